# The eight instruction-set levels the engine is compiled for, from the most
# portable to the most demanding. Each level is one complete copy of the engine
# in its own namespace; only explicit -m flags are used, never -march=native.

set(QV_LEVELS
    x86_64
    x86_64_sse41_popcnt
    x86_64_avx2
    x86_64_bmi2
    x86_64_avxvnni
    x86_64_avx512
    x86_64_vnni512
    x86_64_avx512icl)

set(_qv_base -march=x86-64 -mtune=generic)
set(_qv_sse41 -msse4.1 -mssse3 -mpopcnt)
set(_qv_avx512 -mavx512f -mavx512vl -mavx512bw)

set(QV_FLAGS_x86_64 ${_qv_base} -msse2)
set(QV_FLAGS_x86_64_sse41_popcnt ${_qv_base} ${_qv_sse41})
set(QV_FLAGS_x86_64_avx2 ${_qv_base} ${_qv_sse41} -mavx2)
set(QV_FLAGS_x86_64_bmi2 ${QV_FLAGS_x86_64_avx2} -mbmi2)
set(QV_FLAGS_x86_64_avxvnni ${QV_FLAGS_x86_64_bmi2} -mavxvnni)
set(QV_FLAGS_x86_64_avx512 ${QV_FLAGS_x86_64_bmi2} ${_qv_avx512})
set(QV_FLAGS_x86_64_vnni512 ${QV_FLAGS_x86_64_avx512} -mavx512vnni)
set(QV_FLAGS_x86_64_avx512icl ${QV_FLAGS_x86_64_vnni512}
    -mavx512vbmi -mavx512ifma -mavx512vpopcntdq -mavx512vbmi2
    -mgfni -mvpclmulqdq -mavx512bitalg -mvaes)

# Level number (1..8) of a level name.
function(qv_level_index level out)
  list(FIND QV_LEVELS ${level} idx)
  if(idx LESS 0)
    message(FATAL_ERROR "unknown instruction-set level ${level}")
  endif()
  math(EXPR idx "${idx} + 1")
  set(${out} ${idx} PARENT_SCOPE)
endfunction()

# Compile settings shared by every target compiled as part of one copy
# (engine sources, that copy's tests, tools built against it).
function(qv_apply_level target level)
  qv_level_index(${level} idx)
  target_compile_options(${target} PRIVATE ${QV_FLAGS_${level}})
  target_compile_definitions(${target} PRIVATE
      QV_NS=Marrowbay_${level}
      QV_LEVEL=${idx}
      QV_INIT_SECTION=${level}_init)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

# One copy of the engine: an object library of every engine source compiled
# for the level. Target name: qv_engine_<level>.
function(qv_add_engine_copy level)
  if(TARGET qv_engine_${level})
    return()
  endif()
  add_library(qv_engine_${level} OBJECT ${QV_ENGINE_SOURCES})
  qv_apply_level(qv_engine_${level} ${level})
  # A global built by a constructor would be built by the C runtime in every
  # copy, chosen or not: every such global goes through the copy's
  # static-initialiser table instead. An error whatever QV_WERROR says
  # (clang's warning; the initialiser-list check stops any compiler's).
  target_compile_options(qv_engine_${level} PRIVATE ${QV_WARNINGS}
      $<$<CXX_COMPILER_ID:Clang>:-Werror=global-constructors>)
endfunction()

# Partially links object libraries into one relocatable object and makes every
# defined symbol local except those matching KEEP (wildcards). COMDAT groups are
# dissolved first, so template code of the standard library instantiated with
# one copy's flags can never be picked by another copy's caller.
#
# STRIP_STREAM_INIT: also drop the object's own initialiser list, which may
# hold only the standard-stream set-ups of <iostream> (checked; see
# strip_stream_init.cmake), so that the C runtime runs none of its code.
function(qv_partial_link out_object)
  cmake_parse_arguments(PL "STRIP_STREAM_INIT" "" "OBJECT_LIBS;KEEP" ${ARGN})
  set(objs)
  set(deps)
  foreach(lib IN LISTS PL_OBJECT_LIBS)
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
    list(APPEND deps ${lib} $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(keep)
  foreach(k IN LISTS PL_KEEP)
    list(APPEND keep --keep-global-symbol=${k})
  endforeach()
  set(strip)
  if(PL_STRIP_STREAM_INIT)
    set(strip COMMAND ${CMAKE_COMMAND} -DOBJECT=${out_object}
        -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
        -P ${PROJECT_SOURCE_DIR}/cmake/strip_stream_init.cmake)
    list(APPEND deps ${PROJECT_SOURCE_DIR}/cmake/strip_stream_init.cmake)
  endif()
  add_custom_command(
      OUTPUT ${out_object}
      COMMAND ${CMAKE_LINKER} -r -o ${out_object}.tmp ${objs}
      COMMAND ${CMAKE_OBJCOPY} -R .group -w ${keep} ${out_object}.tmp ${out_object}
      COMMAND ${CMAKE_COMMAND} -E remove ${out_object}.tmp
      ${strip}
      DEPENDS ${deps}
      COMMAND_EXPAND_LISTS
      VERBATIM)
  set_source_files_properties(${out_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
endfunction()

# An executable holding every built copy: PER_COPY sources (optional) are
# compiled inside each copy and partially linked with that copy's engine
# objects, keeping only the copy's symbols whose names contain KEEP global;
# MAIN sources are compiled once, outside every copy, and see the list of
# copies as the macro QV_BUILT_LEVEL_LIST = X(level)X(level)...
# STRIP_STREAM_INIT: see qv_partial_link. The copy objects and the list are
# kept on the target for qv_add_sibling_multi_copy_executable.
function(qv_add_multi_copy_executable name)
  cmake_parse_arguments(MC "STRIP_STREAM_INIT" "KEEP" "PER_COPY;MAIN;DEFINITIONS" ${ARGN})
  set(objects)
  set(level_list "")
  set(strip)
  if(MC_STRIP_STREAM_INIT)
    set(strip STRIP_STREAM_INIT)
  endif()
  foreach(level IN LISTS QV_BUILT_LEVELS)
    set(libs qv_engine_${level})
    if(MC_PER_COPY)
      set(lib qv_${name}_${level})
      add_library(${lib} OBJECT ${MC_PER_COPY})
      qv_apply_level(${lib} ${level})
      target_compile_options(${lib} PRIVATE ${QV_WARNINGS})
      target_include_directories(${lib} PRIVATE ${ZSTD_INCLUDE_DIR})
      target_compile_definitions(${lib} PRIVATE ${MC_DEFINITIONS})
      list(APPEND libs ${lib})
    endif()
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}_${level}.o)
    string(LENGTH "Marrowbay_${level}" ns_len)
    qv_partial_link(${obj}
        OBJECT_LIBS ${libs}
        KEEP "_ZN${ns_len}Marrowbay_${level}*${MC_KEEP}*"
        ${strip})
    list(APPEND objects ${obj})
    string(APPEND level_list "X(${level})")
  endforeach()
  add_executable(${name} ${MC_MAIN} ${objects})
  _qv_multi_copy_main_settings(${name} "${level_list}")
  set_target_properties(${name} PROPERTIES QV_COPY_OBJECTS "${objects}" QV_COPY_LEVEL_LIST "${level_list}")
endfunction()

function(_qv_multi_copy_main_settings name level_list)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_compile_definitions(${name} PRIVATE "QV_BUILT_LEVEL_LIST=${level_list}")
  target_link_libraries(${name} PRIVATE ${ZSTD_LIBRARY} Threads::Threads)
endfunction()

# Another executable made of the same copy objects as the multi-copy
# executable `base`, with MAIN sources of its own (for example a test program
# that runs a named copy).
function(qv_add_sibling_multi_copy_executable name base)
  cmake_parse_arguments(SC "" "" "MAIN" ${ARGN})
  get_target_property(objects ${base} QV_COPY_OBJECTS)
  get_target_property(level_list ${base} QV_COPY_LEVEL_LIST)
  add_executable(${name} ${SC_MAIN} ${objects})
  # The objects are made by custom commands attached to the base target.
  add_dependencies(${name} ${base})
  _qv_multi_copy_main_settings(${name} "${level_list}")
endfunction()
