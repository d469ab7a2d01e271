# Run on one partially linked engine copy: the C runtime must run none of a
# copy's code, so the copy's own initialiser list (.init_array) is dropped.
# It may hold only the standard-stream initialisers that <iostream> puts into
# every source that includes it (the program's main initialises the streams
# once for all copies); anything else there is a global built outside the
# copy's static-initialiser table, and the build stops.
#   cmake -DOBJECT=... -DOBJDUMP=... -DOBJCOPY=... -DREADELF=... -P strip_stream_init.cmake

execute_process(COMMAND ${READELF} -SW ${OBJECT} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(sections MATCHES "[ \n](\\.ctors|\\.preinit_array|\\.init_array\\.[0-9]+)[ \n]")
  message(FATAL_ERROR "${OBJECT}: section ${CMAKE_MATCH_1} runs copy code before main")
endif()
if(NOT sections MATCHES "[ \n]\\.init_array[ \n]")
  return()
endif()

execute_process(COMMAND ${OBJDUMP} -r -j .init_array ${OBJECT}
    OUTPUT_VARIABLE init_relocs COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "R_X86_64_[A-Z0-9]+ +[^\n]+" entries "${init_relocs}")
list(LENGTH entries entry_count)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^R_X86_64_64 +\\.text\\.startup(\\+0x[0-9a-f]+)?$")
    message(FATAL_ERROR "${OBJECT}: initialiser outside .text.startup: ${entry}")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -r -j .text.startup ${OBJECT}
    OUTPUT_VARIABLE code_relocs COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "R_X86_64_[A-Z0-9_]+ +[^\n]+" refs "${code_relocs}")
set(stream_inits 0)
foreach(ref IN LISTS refs)
  string(REGEX REPLACE "^R_X86_64_[A-Z0-9_]+ +" "" target "${ref}")
  string(REGEX REPLACE "[-+]0x[0-9a-f]+$" "" target "${target}")
  if(target STREQUAL "_ZNSt8ios_base4InitC1Ev")
    math(EXPR stream_inits "${stream_inits} + 1")
  elseif(NOT target MATCHES "^(\\.bss|_ZNSt8ios_base4InitD1Ev|__cxa_atexit|__dso_handle)$")
    message(FATAL_ERROR "${OBJECT}: a global of the copy is built outside its "
                        "static-initialiser table (its initialiser refers to ${target})")
  endif()
endforeach()
if(NOT stream_inits EQUAL entry_count)
  message(FATAL_ERROR "${OBJECT}: ${entry_count} initialisers but ${stream_inits} stream set-ups")
endif()

execute_process(COMMAND ${OBJCOPY} -R .init_array ${OBJECT} COMMAND_ERROR_IS_FATAL ANY)
