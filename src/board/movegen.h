// Move generation for the side to move. Moves come out in a fixed order that
// move ordering ties, perft output and root lists depend on: pawns, bishops,
// advisors, knights, cannons, rooks, king; within a type by increasing origin,
// and for one piece by increasing destination.
#pragma once

#include "board/types.h"

namespace QV_NS {

class Position;

// Enough for any position: with every piece placed to move as freely as
// possible a side has at most 2 x 17 rook, 2 x 17 cannon, 2 x 8 knight, 5 x 3
// pawn, 5 advisor, 8 bishop and 4 king moves (116); evasions of a single check
// may repeat a few screen moves but stay far below a double check's full list.
constexpr int MAX_MOVES = 160;

// Every non-capture.
Move* generate_quiets(const Position& pos, Move* out);
// Every move to a square not held by the mover (cannons capture over exactly one screen).
Move* generate_pseudo_legal(const Position& pos, Move* out);
// Replies to a check (the position must be in check); with two or more
// checkers the pseudo-legal list. May hold a move twice.
Move* generate_evasions(const Position& pos, Move* out);
// Whether the side to move has a legal move that captures nothing; stops at
// the first one found.
bool has_legal_quiet(const Position& pos);
// The legal moves: evasions in check, else pseudo-legal moves, filtered by
// Position::legal. A rejected move is replaced by the list's last entry.
Move* generate_legal(const Position& pos, Move* out);

}  // namespace QV_NS
