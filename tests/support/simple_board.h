// A deliberately plain Xiangqi rules model for cross-checking the engine: a
// 90-square array, moves found by walking the board square by square, and
// legality decided by making the move on a copy and asking whether the own
// king could then be captured or the kings face each other. Shares no code
// with the engine's move generation or attack tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"

namespace QV_NS {
class Position;
}

namespace QV_NS::Simple {

struct Board {
    Piece sq[SQUARE_NB] = {};
    Color stm = WHITE;
};

Board from_position(const Position& pos);

// Moves by the piece rules alone (the own king may be left capturable).
std::vector<Move> pseudo_moves(const Board& b);
Board make(const Board& b, Move m);
// Could the side not to move capture the king of colour c, or do the kings face?
bool king_exposed(const Board& b, Color c);
std::vector<Move> legal_moves(const Board& b);
uint64_t perft(const Board& b, int depth);
bool in_check(const Board& b);

// Attack sets by walking the board, for an occupancy given as a square set.
Bitboard rook_walk(Square s, Bitboard occ);
Bitboard cannon_walk(Square s, Bitboard occ);
Bitboard knight_walk(Square s, Bitboard occ);
Bitboard knight_attackers_walk(Square s, Bitboard occ);
Bitboard bishop_walk(Square s, Bitboard occ);

}  // namespace QV_NS::Simple
