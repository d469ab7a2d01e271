// A fixed table of debugging statistics (count, maximum, minimum per slot)
// and its print. Nothing records into it in normal builds; a developer
// chasing a value adds a recording call while investigating.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

#include "board/types.h"

namespace QV_NS {

constexpr int DEBUG_EXTREME_SLOTS = 32;

struct DebugExtremeSlot {
    int64_t count = 0;
    int64_t maximum = std::numeric_limits<int64_t>::min();
    int64_t minimum = std::numeric_limits<int64_t>::max();
};

struct DebugExtremes {
    DebugExtremeSlot slots[DEBUG_EXTREME_SLOTS];
};

extern constinit DebugExtremes DEBUG_EXTREMES;

// Writes "Extremity #<i>: Total <count> Min <min> Max <max>" for every slot
// with a non-zero count, one flushed line each. No lock.
void print_debug_extremes();
void print_debug_extremes(const DebugExtremes& table, std::FILE* out);

}  // namespace QV_NS
