// The time budget of one search, worked out from the clock, the increment,
// the moves to go and the options before the search starts. Kept a pure
// function of its inputs so that the whole budget can be tabled in tests.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "search/search_limits.h"

namespace QV_NS {

// The option values the budget reads.
struct TimeOptions {
    int64_t move_overhead = 10;  // "Move Overhead", ms
    int64_t nodes_time = 0;      // "nodestime": nodes per ms, 0 = real time
    bool ponder = false;         // "Ponder"
};

// Fills budget for the side us at game ply `ply`. Also what carries over
// between searches: budget.available_nodes (nodes as time) and
// original_time_adjust, fixed at the first timed search without
// "movestogo". When nodes count as time, the limits' move time, remaining
// time, increment and nodes_per_ms are converted to nodes here.
void init_time_budget(TimeBudget& budget, double& original_time_adjust, Search::LimitsType& limits, Color us,
                      int ply, const TimeOptions& options);

}  // namespace QV_NS
