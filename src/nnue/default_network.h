// The network supplied beside the engine as "quoravel.nnue" (written by
// `netgen default`): a hand-made material and piece-square evaluation. Only
// the piece-square PSQT weights are set; every other weight is zero, so the
// positional part is 0 and the evaluation is the material part blended.
//
// Material: each piece type's raw value is chosen so that, after the blend's
// damping and its scaling with the heavy material left, one extra piece at
// full material is worth about its PIECE_VALUE. The blend is not linear (the
// damping grows with the value), so the factor from PIECE_VALUE to raw value
// differs per type: about 0.87 for a rook down to about 0.77 for a pawn.
// Piece-square bonuses: small, left-right symmetric, from each side's own view.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board/types.h"
#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

inline constexpr const char DEFAULT_NETWORK_DESCRIPTION[] =
    "Quoravel default network 1: calibrated material and symmetric piece-square values, no layers";

// Major material (rooks, cannons, knights, both colours) of the start position.
int32_t full_major_material();

// The raw material value (internal units, before the blend) of each piece
// type; index by PieceType. Calibrated by inverting the blend.
std::array<int32_t, PIECE_TYPE_NB> default_raw_piece_values();

// Bonus of a piece type on a square seen from its own side (rank 0 = own
// back rank), in raw units; the same for files a..i mirrored.
int32_t default_square_bonus(PieceType pt, Square own_view_square);

// Overwrites every weight of net (not `loaded`) with the default network.
void fill_default_network(Network& net);

}  // namespace QV_NS::Eval::NNUE
