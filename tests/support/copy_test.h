// Tests that run in every engine copy of the all-copies test binary
// (tests/nnue/helpers), and as ordinary tests in the per-copy unit tests.
//
// In the all-copies binary (QV_COPY_TEST_SECTION defined) a test becomes a
// function listed in a linker section of its copy: the table is constant data,
// so nothing of a copy runs before the binary's main has checked that the
// processor has the copy's instructions; main then registers every listed test
// under the copy's name.
#pragma once

#include <gtest/gtest.h>

#include "board/types.h"

#if defined(QV_COPY_TEST_SECTION)

namespace QV_NS {

struct CopyTestEntry {
    const char* suite;
    const char* name;
    void (*body)();
};

}  // namespace QV_NS

#define QV_COPY_TEST_STR2(x) #x
#define QV_COPY_TEST_STR(x) QV_COPY_TEST_STR2(x)
#define QV_COPY_TEST(suite, name)                                                                    \
    void suite##_##name##_body();                                                                    \
    [[gnu::used, gnu::section(QV_COPY_TEST_STR(QV_COPY_TEST_SECTION))]]                              \
    const ::QV_NS::CopyTestEntry suite##_##name##_entry = {#suite, #name, &suite##_##name##_body};   \
    void suite##_##name##_body()

#else

#define QV_COPY_TEST(suite, name) TEST(suite, name)

#endif
