# Runs the build's initialiser-list check (cmake/strip_stream_init.cmake) on
# fixture objects partially linked as an engine copy is, and checks its verdict.
#   cmake -DFIXTURE=object[;object...] -DWORK=... -DLINKER=... -DOBJCOPY=... -DREADELF=...
#         -DCHECK=.../strip_stream_init.cmake [-DBARE_LIST=1] [-DREFUSAL=regex]
#         -P check_stream_init_strip.cmake
# BARE_LIST: replace the initialiser list by one of the same size that no
# relocation fills. REFUSAL: the check must stop the build with a message
# matching it; without it the check must pass and drop the list.
cmake_minimum_required(VERSION 3.25)

file(REMOVE ${WORK})
execute_process(COMMAND ${LINKER} -r -o ${WORK} ${FIXTURE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} -SW ${WORK} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(NOT sections MATCHES "[ \n]\\.init_array[ \n]")
  message(FATAL_ERROR "${FIXTURE}: no initialiser list to check")
endif()
if(BARE_LIST)
  file(WRITE ${WORK}.list "8 bytes.")
  execute_process(COMMAND ${OBJCOPY} -R .init_array --add-section .init_array=${WORK}.list ${WORK}
      COMMAND_ERROR_IS_FATAL ANY)
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DOBJECT=${WORK} -DOBJCOPY=${OBJCOPY} -DREADELF=${READELF}
    -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(DEFINED REFUSAL)
  if(result EQUAL 0)
    message(FATAL_ERROR "the check passed an initialiser list it must refuse")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(NOT flat MATCHES "${REFUSAL}")
    message(FATAL_ERROR "the check failed, but not with \"${REFUSAL}\"")
  endif()
else()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the check refused the standard-stream set-up")
  endif()
  execute_process(COMMAND ${READELF} -SW ${WORK} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
  if(sections MATCHES "[ \n]\\.init_array[ \n]")
    message(FATAL_ERROR "the check passed but left the initialiser list in place")
  endif()
endif()
file(REMOVE ${WORK} ${WORK}.list)
