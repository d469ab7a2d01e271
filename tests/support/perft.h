// Leaf count of every legal move sequence of `depth` plies, depth 1 included
// (the engine's counter starts below a root move, at depth 2).
#pragma once

#include <cstdint>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"

namespace QV_NS::TestSupport {

inline uint64_t perft(Position& pos, int depth) {
    if (depth == 1) {
        Move list[MAX_MOVES];
        return uint64_t(generate_legal(pos, list) - list);
    }
    return perft_count_below_root(pos, depth);
}

}  // namespace QV_NS::TestSupport
