// The one place that fixes the order of static initialisation. Every global
// with a dynamic initialiser is built here, in this order; nothing in the list
// reads anything that a later entry builds. Every other table is constexpr,
// constinit or filled later by init_board_tables.
#include "engine/static_init.h"
#include "engine/thread_limit.h"
#include "nnue/feature_tables.h"
#include "platform/large_pages.h"
#include "platform/shared_memory.h"
#include "platform/startup_cpus.h"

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

[[gnu::used, gnu::section(QV_STRINGIFY(QV_INIT_SECTION))]]
const StaticInitFn STATIC_INIT_TABLE[] = {
    shm::init_cleanup_path_list,          // 1 socket paths to unlink at exit
    init_logical_cpu_count,               // 2 logical processor count
    init_startup_affinity,                // 3 start-up CPU set
    Eval::NNUE::init_threat_index_table,  // 4 threat-feature index table
    // 5 bench positions, then speed-test games
    init_large_page_registry,             // 6 large-page registry
    init_max_thread_count,                // 7 MAX_THREAD_COUNT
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
