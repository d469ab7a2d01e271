// Constant per-piece tables of the position: material values and the mirror
// key contributions that tell the network on which side of the board each
// colour's pieces mostly stand.
#pragma once

#include <array>
#include <cstdint>

#include "board/types.h"

namespace QV_NS {

inline constexpr std::array<int32_t, PIECE_NB> PIECE_VALUE = {
    0, 1305, 219, 773, 144, 720, 187, 0,   // White: -, R, A, C, P, N, B, K
    0, 1305, 219, 773, 144, 720, 187, 0};  // Black

// Per colour: MIRROR_KEY_START plus the MIRROR_KEY_TABLE entries of its pieces.
// Negative (as a signed number) exactly when that colour's king is on the e-file.
using MirrorKey = uint64_t;
inline constexpr MirrorKey MIRROR_KEY_START = 0xa4a92a74e989d3a7ULL;

namespace detail {

using MirrorKeyTable = std::array<std::array<uint64_t, SQUARE_NB>, PIECE_NB>;

constexpr MirrorKeyTable make_mirror_keys() {
    // Count bit C and sum bit S by piece type (rook .. bishop, king unused).
    constexpr int count_bit[PIECE_TYPE_NB] = {0, 44, 60, 47, 53, 50, 57, 0};
    constexpr int sum_bit[PIECE_TYPE_NB] = {0, 0, 36, 7, 21, 14, 29, 0};
    MirrorKeyTable t{};
    for (int pc = 0; pc < PIECE_NB; ++pc) {
        const PieceType pt = type_of(Piece(pc));
        if (pt == NO_PIECE_TYPE)
            continue;
        for (Square s = 0; s < SQUARE_NB; ++s) {
            const int f = file_of(s);
            if (f == 4)
                continue;
            if (pt == KING) {
                t[pc][s] = 1ULL << 63;
                continue;
            }
            const int r = color_of(Piece(pc)) == WHITE ? rank_of(s) : 9 - rank_of(s);
            const int dist = f > 4 ? f - 4 : 4 - f;
            const uint64_t v = (1ULL << count_bit[pt]) + uint64_t(10 * (dist - 1) + r) * (1ULL << sum_bit[pt]);
            t[pc][s] = f < 4 ? v : uint64_t(0) - v;
        }
    }
    return t;
}

}  // namespace detail

inline constexpr detail::MirrorKeyTable MIRROR_KEY_TABLE = detail::make_mirror_keys();

}  // namespace QV_NS
