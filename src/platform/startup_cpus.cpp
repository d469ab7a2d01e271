/*
 * Captures the process's affinity mask and processor count into two globals. The mask goes from
 * sched_getaffinity through a temporary C bitmap into an ordered set, which init_startup_affinity
 * then moves into deferred storage.
 */
#include "platform/startup_cpus.h"

#include <sched.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/process_exit.h"

namespace QV_NS {

constinit StaticStorage<CpuSet> STARTUP_AFFINITY;
constinit uint64_t LOGICAL_CPU_COUNT = 0;

namespace {
constinit std::once_flag CPU_COUNT_ONCE;
}

void init_logical_cpu_count() {
    std::call_once(CPU_COUNT_ONCE, [] {
        // hardware_concurrency() may return 0 when the count is unknown; that becomes 1.
        LOGICAL_CPU_COUNT = logical_cpu_count_from(long(std::thread::hardware_concurrency()));
    });
}

std::optional<CpuSet> read_process_affinity() {
    cpu_set_t* mask = CPU_ALLOC(MAX_AFFINITY_CPUS);
    if (!mask)
        return std::nullopt;
    const size_t bytes = CPU_ALLOC_SIZE(MAX_AFFINITY_CPUS);
    CPU_ZERO_S(bytes, mask);
    if (sched_getaffinity(0, bytes, mask) != 0) {
        CPU_FREE(mask);
        return std::nullopt;
    }
    CpuSet cpus;
    // Ascending order makes the end() hint right, so each insertion is amortised constant time.
    for (CpuIndex c = 0; c < MAX_AFFINITY_CPUS; ++c)
        if (CPU_ISSET_S(c, bytes, mask))
            cpus.insert(cpus.end(), c);
    CPU_FREE(mask);
    return cpus;
}

void init_startup_affinity() {
    std::optional<CpuSet> cpus = read_process_affinity();
    if (!cpus)
        exit_process_now(1);
    STARTUP_AFFINITY.construct(std::move(*cpus));
    std::atexit([] { STARTUP_AFFINITY.destroy(); });
}

}  // namespace QV_NS
