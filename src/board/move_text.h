// Moves as protocol text (origin and destination squares, e.g. "h2e2") and
// the perft count below a root move.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/types.h"

namespace QV_NS {

class Position;

std::string format_square(Square s);
// "(none)" for NO_MOVE, "0000" for NULL_MOVE, else the two squares.
std::string format_move(Move m);
// The legal move whose text equals `text` exactly, or NO_MOVE.
Move parse_move(const Position& pos, std::string_view text);
// The deepest perft counted: it recurses once per ply, so a far deeper
// request would run out of stack. Its counts wrap far sooner (some forty
// moves a ply pass 2^64 by ply 13), and no deeper count could ever finish.
constexpr int MAX_PERFT_DEPTH = 64;
// Leaf positions of all legal move sequences of length depth (>= 2).
uint64_t perft_count_below_root(Position& pos, int depth);
// The same for any depth >= 1 (depth 1 is the legal move count).
uint64_t perft_count(Position& pos, int depth);

}  // namespace QV_NS
