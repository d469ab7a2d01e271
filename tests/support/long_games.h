// A legal game whose 60-move counter passes what a FEN may carry: Red's
// cannon to the centre, then both sides' right knights out and back thirty
// times, 121 plies without a capture, Black to move.
#pragma once

#include <string>
#include <vector>

#include "board/types.h"

namespace QV_NS::TestSupport {

inline std::vector<std::string> game_past_fen_counter_range() {
    std::vector<std::string> moves = {"h2e2"};
    for (int i = 0; i < 30; ++i)
        moves.insert(moves.end(), {"h9g7", "h0g2", "g7h9", "g2h0"});
    return moves;
}

}  // namespace QV_NS::TestSupport
