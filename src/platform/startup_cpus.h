// What the process learns about its processors once, before main: the CPUs
// of its affinity mask at start and the number of online logical processors.
// Both are read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "board/types.h"
#include "platform/static_storage.h"

namespace QV_NS {

using CpuIndex = uint64_t;
using CpuSet = std::set<CpuIndex>;

// Affinity masks are queried with room for this many CPUs (8,192 bytes);
// higher CPU numbers are never seen and never bound.
constexpr CpuIndex MAX_AFFINITY_CPUS = 65536;

// CPUs of the process's affinity mask at start, ascending.
extern constinit StaticStorage<CpuSet> STARTUP_AFFINITY;
// Online logical processors, at least 1 (0 until its initialiser ran).
extern constinit uint64_t LOGICAL_CPU_COUNT;

// The CPU count rule: a system reporting 0 or less counts as 1.
constexpr uint64_t logical_cpu_count_from(long reported) {
    return reported <= 0 ? 1 : uint64_t(reported);
}

// The calling process's affinity mask as a set; no value when the mask
// cannot be allocated or queried.
std::optional<CpuSet> read_process_affinity();

// Static initialisers (run once each from the copy's table).
void init_logical_cpu_count();
void init_startup_affinity();  // exits with status 1, silently, on failure

}  // namespace QV_NS
