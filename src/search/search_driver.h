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
// votes from every thread that prefers them, weighted by score. An exact
// win ranks first, then a win that is only a bound, then an exact loss, then
// the rest. Exact mates compare signed: a shorter win beats a longer one, a
// longer loss a shorter one; the others compare by votes. The order of the
// threads does not matter: it decides only between equals.
size_t pick_best_thread(std::span<const ThreadResult> results);

}  // namespace QV_NS::Search
