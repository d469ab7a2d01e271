// Piece identities for the chase test: the adjudicator numbers the pieces of a
// private copy before walking a repeated cycle backwards, so that a chase is
// recognised as the same victim being attacked again and again.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace QV_NS {

class Position;

// A chase mask holds one bit per id of one colour; a side has at most 16 pieces.
constexpr uint32_t ALL_PIECE_IDS = 0xffff;

// Numbers each colour's pieces 0, 1, 2, ... in increasing square order
// (White and Black separately); empty squares get 0.
void assign_piece_ids(Position& pos);

}  // namespace QV_NS
