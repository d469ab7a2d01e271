# The launcher reads feature bits of the compiler runtime's processor record
# by the runtime's feature numbers, some of them beyond what clang 14's
# __builtin_cpu_supports knows, straight from __cpu_features2 (see
# src/launcher/cpu_rules.cpp). Those numbers are those of the record whose
# __cpu_features2 is an array of at least three words; a shorter record is
# an older layout, where the bits read would lie past its end. The size is
# read from the symbol table of a program linked as the launcher is.

set(QV_CPU_RECORD_WORDS 3)

set(_qv_probe ${PROJECT_BINARY_DIR}/cpu_record_probe)
try_compile(_qv_record_linked
    SOURCES ${PROJECT_SOURCE_DIR}/cmake/cpu_record_probe.cpp
    COPY_FILE ${_qv_probe}
    OUTPUT_VARIABLE _qv_record_log)
if(NOT _qv_record_linked)
  message(FATAL_ERROR "A program reading the compiler runtime's __cpu_features2 "
                      "does not link:\n${_qv_record_log}")
endif()
execute_process(COMMAND ${CMAKE_READELF} -sW ${_qv_probe}
    OUTPUT_VARIABLE _qv_probe_symbols COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${_qv_probe})
if(NOT _qv_probe_symbols MATCHES "[0-9a-f]+ +([0-9]+) +OBJECT +[A-Z]+ +[A-Z]+ +[0-9]+ +__cpu_features2\n")
  message(FATAL_ERROR "The compiler runtime's __cpu_features2 has no size in the "
                      "symbol table of a program that links it")
endif()
math(EXPR _qv_record_words "${CMAKE_MATCH_1} / 4")
if(_qv_record_words LESS QV_CPU_RECORD_WORDS)
  message(FATAL_ERROR "The compiler runtime's __cpu_features2 holds ${_qv_record_words} "
                      "words, fewer than the ${QV_CPU_RECORD_WORDS} whose feature numbers "
                      "the launcher reads")
endif()
message(STATUS "Compiler runtime's __cpu_features2: ${_qv_record_words} words")
