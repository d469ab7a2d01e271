// The copy's side of the all-copies test binary: its table of tests and the
// preparation a test's main does before any test touches the copy.
#include <cstddef>

#include "board/attack_tables.h"
#include "engine/static_init.h"
#include "support/copy_test.h"

#define QV_COPY_TEST_CAT2(a, b) a##b
#define QV_COPY_TEST_CAT(a, b) QV_COPY_TEST_CAT2(a, b)

// Bounds of the section, provided by the linker (weak: absent while empty).
extern "C" {
extern const QV_NS::CopyTestEntry QV_COPY_TEST_CAT(__start_, QV_COPY_TEST_SECTION)[] __attribute__((weak));
extern const QV_NS::CopyTestEntry QV_COPY_TEST_CAT(__stop_, QV_COPY_TEST_SECTION)[] __attribute__((weak));
}

namespace QV_NS {

const CopyTestEntry* copy_tests_list(size_t* count) {
    const CopyTestEntry* first = QV_COPY_TEST_CAT(__start_, QV_COPY_TEST_SECTION);
    const CopyTestEntry* last = QV_COPY_TEST_CAT(__stop_, QV_COPY_TEST_SECTION);
    *count = first ? size_t(last - first) : 0;
    return first;
}

void copy_tests_prepare() {
    run_static_initialisers();
    init_board_tables();
}

}  // namespace QV_NS
