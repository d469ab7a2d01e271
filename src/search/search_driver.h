// The main search thread's choice of the thread whose result is played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "board/types.h"

namespace QV_NS::Search {

// What the vote looks at in one thread's first root move.
struct ThreadResult {
    Value score;
    bool bound;  // either bound flag set
    Move move;   // first PV move
    size_t pv_length;
};

// Index of the chosen thread (0 when there is only one). Moves collect
// votes from every thread that prefers them, weighted by score; an exact
// mate overrides the votes. Exact mates compare signed: a win beats
// anything else, a shorter win a longer one, a longer loss a shorter one.
// A win that is only a bound gives way to an exact win alone.
size_t pick_best_thread(std::span<const ThreadResult> results);

}  // namespace QV_NS::Search
