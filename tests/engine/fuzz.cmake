# fuzz_input_readers: libFuzzer with AddressSanitizer and UBSan over the input
# readers. Compiled from the few engine sources the readers need, inside the
# portable copy's namespace, all instrumented.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles(
    "#include <cstdint>
     #include <cstddef>
     extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
    QV_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(QV_HAVE_LIBFUZZER AND NOT QV_SANITIZE AND NOT QV_TSAN)
  file(GLOB _qv_fuzz_board CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/board/*.cpp)
  add_executable(fuzz_input_readers
      ${CMAKE_CURRENT_SOURCE_DIR}/helpers/fuzz_input_readers.cpp
      ${_qv_fuzz_board}
      ${PROJECT_SOURCE_DIR}/src/nnue/feature_tables.cpp
      ${PROJECT_SOURCE_DIR}/src/engine/command_readers.cpp
      ${PROJECT_SOURCE_DIR}/src/engine/uci_options.cpp
      ${PROJECT_SOURCE_DIR}/src/engine/uci_output.cpp
      ${PROJECT_SOURCE_DIR}/src/engine/debug_log.cpp
      ${PROJECT_SOURCE_DIR}/src/platform/process_exit.cpp)
  qv_apply_level(fuzz_input_readers x86_64)
  set(_qv_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(fuzz_input_readers PRIVATE ${QV_WARNINGS} ${_qv_fuzz_flags} -O1 -g)
  target_link_options(fuzz_input_readers PRIVATE ${_qv_fuzz_flags})
  # New inputs go to the first directory (in the build tree); the seeds in
  # tests/data are only read.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus)
  add_test(NAME robustness.fuzz_input_readers
      COMMAND fuzz_input_readers -max_total_time=30 -max_len=512 -timeout=10
              ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus ${PROJECT_SOURCE_DIR}/tests/data/fuzz_readers)
  set_tests_properties(robustness.fuzz_input_readers PROPERTIES LABELS robustness)
endif()
