// The readers of the commands that carry data: "go" limits, "position" with
// its moves, and the texts of "flip" and "d". They report a bad input as the
// reason text instead of ending the process, so the command loop decides what
// a failure means and a fuzzer can drive them directly.
#pragma once

#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "board/position.h"
#include "board/types.h"
#include "search/search_limits.h"

namespace QV_NS {

constexpr const char START_FEN[] = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1";

// The words after "go" into `limits` (start_time is the caller's). On a
// missing or bad value: "Invalid argument for '<keyword>'".
std::optional<std::string> read_go_limits(std::istream& is, Search::LimitsType& limits);

// The words after "position". Leaves `pos` and `states` alone unless the
// first word is "startpos" or "fen"; then `states` is a new list and `pos` is
// set from it. On failure the reason: the FEN error, or "Illegal move: <word>";
// `pos` must then be set again before use. `source` says whose FEN text it
// is: the engine's own may carry counters that play took past the FEN ranges.
std::optional<std::string> read_position(std::istream& is, Position& pos,
                                         std::unique_ptr<std::deque<StateInfo>>& states,
                                         FenSource source = FenSource::USER);

// The position text with colours and board sides swapped: ranks reversed,
// letter cases swapped, the other side to move, counters kept.
std::string flipped_fen(const std::string& fen);

// The "d" board dump (without the final newline).
std::string board_dump(const Position& pos);

}  // namespace QV_NS
