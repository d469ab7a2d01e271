// The one place that fixes the order of static initialisation. Every global
// with a dynamic initialiser is built here, in this order; nothing in the list
// reads anything that a later entry builds. Every other table is constexpr,
// constinit or filled later by init_board_tables.
#include "engine/static_init.h"
#include "nnue/feature_tables.h"

#define QV_STRINGIFY2(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY2(x)
#define QV_CONCAT2(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT2(a, b)

// Bounds of the section, provided by the linker (weak: absent while empty).
extern "C" {
extern const QV_NS::StaticInitFn QV_CONCAT(__start_, QV_INIT_SECTION)[] __attribute__((weak));
extern const QV_NS::StaticInitFn QV_CONCAT(__stop_, QV_INIT_SECTION)[] __attribute__((weak));
}

namespace QV_NS {

// In start-up order: socket unlink list, logical CPU count, start-up CPU set,
// threat-feature index table, bench position lists, large-page registry,
// MAX_THREAD_COUNT. Each entry goes in its place as its subsystem adds it.
[[gnu::used, gnu::section(QV_STRINGIFY(QV_INIT_SECTION))]]
const StaticInitFn STATIC_INIT_TABLE[] = {
    Eval::NNUE::init_threat_index_table,
};

void run_static_initialisers() {
    const StaticInitFn* first = QV_CONCAT(__start_, QV_INIT_SECTION);
    const StaticInitFn* last = QV_CONCAT(__stop_, QV_INIT_SECTION);
    if (!first)
        return;
    for (const StaticInitFn* f = first; f != last; ++f)
        (*f)();
}

}  // namespace QV_NS
