# Run on one partially linked engine copy: the C runtime must run none of a
# copy's code, so the copy's own initialiser list (.init_array) is dropped.
# It may hold only the standard-stream set-ups that <iostream> puts into
# every source that includes it (the program's main initialises the streams
# once for all copies); anything else there is a global built outside the
# copy's static-initialiser table, and the build stops.
#   cmake -DOBJECT=... -DOBJCOPY=... -DREADELF=... -P strip_stream_init.cmake
#
# Everything is read through `readelf -W`, whose section, symbol and
# relocation tables GNU and LLVM readelf print alike. Each count read is
# checked against the count the tool reports, so a layout this script does
# not understand stops the build instead of passing it.
#
# A partial link keeps more than one .init_array (and .text.startup) when a
# source defines an inline variable or a template's static member with a
# dynamic initialiser: the compiler gives that initialiser a list and code
# section of its own in the variable's COMDAT group. `objcopy -R` drops every
# section of the name, so every one is read here, as one list.
#
# A stream set-up is the initialiser of one `static std::ios_base::Init`
# object (_ZStL8__ioinit, local to its source): it constructs that object and
# registers its destructor, so its code refers to exactly the object,
# ios_base::Init's constructor and destructor, __dso_handle and __cxa_atexit.

cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${OBJECT}: ${text}")
endfunction()

execute_process(COMMAND ${READELF} -SW ${OBJECT} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(NOT sections MATCHES "\\[ *[0-9]+\\] \\.text ")
  fail("no section table read from `${READELF} -SW`")
endif()
if(sections MATCHES "[ \n](\\.ctors|\\.dtors|\\.preinit_array|\\.fini_array|\\.init_array\\.[0-9]+)[ \n]")
  fail("section ${CMAKE_MATCH_1} runs copy code outside main")
endif()
string(REGEX MATCHALL "[ \n]\\.init_array[ \n]" init_names "${sections}")
if(NOT init_names)
  return()
endif()
string(REGEX MATCHALL "\\[ *[0-9]+\\] \\.init_array +[A-Z_]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ "
    init_lists "${sections}")
list(LENGTH init_names list_count)
list(LENGTH init_lists sized_count)
if(NOT sized_count EQUAL list_count)
  fail("the size of .init_array could not be read")
endif()
set(init_slots 0)
foreach(line IN LISTS init_lists)
  string(REGEX MATCH "([0-9a-f]+) $" _ "${line}")
  math(EXPR init_slots "${init_slots} + 0x${CMAKE_MATCH_1} / 8")
endforeach()

execute_process(COMMAND ${READELF} -rW ${OBJECT} OUTPUT_VARIABLE relocations COMMAND_ERROR_IS_FATAL ANY)

# The relocations of every section of one name as a list of "TYPE SYMBOL
# ADDEND" (addend in decimal); fails unless every entry that readelf counts
# was parsed.
function(read_relocations section out)
  set(entries)
  set(reported 0)
  set(rest "${relocations}")
  while(TRUE)
    string(FIND "${rest}" "Relocation section '.rela${section}'" start)
    if(start EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" ${start} -1 block)
    string(SUBSTRING "${block}" 1 -1 rest)
    string(FIND "${rest}" "Relocation section '" next)
    if(NOT next EQUAL -1)
      math(EXPR next "${next} + 1")
      string(SUBSTRING "${block}" 0 ${next} block)
    endif()
    if(NOT block MATCHES "contains ([0-9]+) entr")
      fail("no entry count in the relocations of ${section}")
    endif()
    math(EXPR reported "${reported} + ${CMAKE_MATCH_1}")
    string(REGEX MATCHALL
        "\n[0-9a-f]+ +[0-9a-f]+ +R_X86_64_[A-Z0-9_]+ +[0-9a-f]+ +[^ \n]+ +[-+] +[0-9a-f]+"
        lines "${block}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "(R_X86_64_[A-Z0-9_]+) +[0-9a-f]+ +([^ \n]+) +([-+]) +([0-9a-f]+)$" _ "${line}")
      math(EXPR addend "${CMAKE_MATCH_3}0x${CMAKE_MATCH_4}")
      list(APPEND entries "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${addend}")
    endforeach()
  endwhile()
  list(LENGTH entries parsed)
  if(NOT parsed EQUAL reported)
    fail("read ${parsed} of the ${reported} relocations of ${section}")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

read_relocations(.init_array init_entries)
list(LENGTH init_entries init_count)
if(NOT init_count EQUAL init_slots)
  fail(".init_array holds ${init_slots} initialisers but ${init_count} relocations were read")
endif()
if(init_count EQUAL 0)
  execute_process(COMMAND ${OBJCOPY} -R .init_array ${OBJECT} COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()
foreach(entry IN LISTS init_entries)
  if(NOT entry MATCHES "^R_X86_64_64 \\.text\\.startup [0-9]+$")
    fail("initialiser outside .text.startup: ${entry}")
  endif()
endforeach()

# The stream objects: local _ZStL8__ioinit objects in .bss, by offset.
if(NOT sections MATCHES "\\[ *([0-9]+)\\] \\.bss ")
  fail("initialisers but no .bss for their stream objects")
endif()
set(bss_index ${CMAKE_MATCH_1})
execute_process(COMMAND ${READELF} -sW ${OBJECT} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n *[0-9]+: [0-9a-f]+ +[0-9]+ +OBJECT +LOCAL +[A-Z]+ +${bss_index} +[^\n]+"
    local_objects "${symbols}")
set(stream_objects)
foreach(line IN LISTS local_objects)
  if(NOT line MATCHES ": ([0-9a-f]+) .* _ZStL8__ioinit$")
    continue()
  endif()
  math(EXPR offset "0x${CMAKE_MATCH_1}")
  list(APPEND stream_objects ${offset})
endforeach()

read_relocations(.text.startup code_entries)
set(constructs 0)
set(destructs 0)
set(dso_refs 0)
set(atexit_calls 0)
set(objects_built)
foreach(entry IN LISTS code_entries)
  string(REPLACE " " ";" fields "${entry}")
  list(GET fields 0 type)
  list(GET fields 1 symbol)
  list(GET fields 2 addend)
  if(symbol STREQUAL "_ZNSt8ios_base4InitC1Ev")
    math(EXPR constructs "${constructs} + 1")
  elseif(symbol STREQUAL "_ZNSt8ios_base4InitD1Ev")
    math(EXPR destructs "${destructs} + 1")
  elseif(symbol STREQUAL "__dso_handle")
    math(EXPR dso_refs "${dso_refs} + 1")
  elseif(symbol STREQUAL "__cxa_atexit")
    math(EXPR atexit_calls "${atexit_calls} + 1")
  elseif(symbol STREQUAL ".bss" AND type MATCHES "^R_X86_64_(PC32|32S?|64)$")
    # A stream object's address: rip-relative (the field ends the
    # instruction) or absolute. Any other object of .bss is a copy global.
    set(target ${addend})
    if(type STREQUAL "R_X86_64_PC32")
      math(EXPR target "${addend} + 4")
    endif()
    if(NOT target IN_LIST stream_objects)
      fail("a global of the copy is built outside its static-initialiser table "
           "(an initialiser refers to .bss at offset ${target}, which is no stream object)")
    endif()
    list(APPEND objects_built ${target})
  else()
    fail("a global of the copy is built outside its static-initialiser table "
         "(an initialiser refers to ${symbol})")
  endif()
endforeach()
list(REMOVE_DUPLICATES objects_built)
list(LENGTH objects_built object_count)
foreach(count IN ITEMS ${object_count} ${constructs} ${destructs} ${dso_refs} ${atexit_calls})
  if(NOT count EQUAL init_count)
    fail("${init_count} initialisers but ${object_count} stream objects, ${constructs} "
         "constructions, ${destructs} destructors, ${dso_refs} __dso_handle uses and "
         "${atexit_calls} __cxa_atexit calls: not only stream set-ups")
  endif()
endforeach()

execute_process(COMMAND ${OBJCOPY} -R .init_array ${OBJECT} COMMAND_ERROR_IS_FATAL ANY)
