// Attack sets computed by walking the board square by square, and the masks
// of occupancy squares that can change them. These define the lookup tables:
// init_board_tables stores the walks under every subset of the masks, and the
// offline multiplier search (tools/magic_finder) uses the same definitions.
// Far too slow for play; used only while building and checking tables.
#pragma once

#include "board/bitboard.h"

namespace QV_NS::Walk {

enum Table : int { ROOK_TABLE, CANNON_TABLE, BISHOP_TABLE, KNIGHT_TABLE, KNIGHT_ATTACKER_TABLE, TABLE_NB };

constexpr bool occupied(Bitboard occ, int file, int rank) {
    return contains(occ, make_square(file, rank));
}

constexpr int sign(int x) { return (x > 0) - (x < 0); }

// The leg of a knight on square (f, r) jumping by (df, dr): the square next to
// it towards the target, along the axis of the two-step.
constexpr Square knight_leg(int f, int r, int df, int dr) {
    return (dr == 2 || dr == -2) ? make_square(f, r + sign(dr)) : make_square(f + sign(df), r);
}

constexpr int KNIGHT_STEPS[8][2] = {{1, 2}, {-1, 2}, {1, -2}, {-1, -2}, {2, 1}, {-2, 1}, {2, -1}, {-2, -1}};
constexpr int ORTHOGONAL_STEPS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int DIAGONAL_STEPS[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

constexpr Bitboard rook(Square s, Bitboard occ) {
    Bitboard b = 0;
    for (auto& d : ORTHOGONAL_STEPS)
        for (int f = file_of(s) + d[0], r = rank_of(s) + d[1]; detail::on_board(f, r); f += d[0], r += d[1]) {
            b |= square_bb(make_square(f, r));
            if (occupied(occ, f, r))
                break;
        }
    return b;
}

constexpr Bitboard cannon(Square s, Bitboard occ) {
    Bitboard b = 0;
    for (auto& d : ORTHOGONAL_STEPS) {
        bool screen = false;
        for (int f = file_of(s) + d[0], r = rank_of(s) + d[1]; detail::on_board(f, r); f += d[0], r += d[1]) {
            if (!screen) {
                screen = occupied(occ, f, r);
                continue;
            }
            b |= square_bb(make_square(f, r));
            if (occupied(occ, f, r))
                break;
        }
    }
    return b;
}

constexpr Bitboard knight(Square s, Bitboard occ) {
    Bitboard b = 0;
    const int f = file_of(s), r = rank_of(s);
    for (auto& d : KNIGHT_STEPS)
        if (detail::on_board(f + d[0], r + d[1]) && !contains(occ, knight_leg(f, r, d[0], d[1])))
            b |= square_bb(make_square(f + d[0], r + d[1]));
    return b;
}

// Squares from which a knight reaches s with its own leg empty.
constexpr Bitboard knight_attackers(Square s, Bitboard occ) {
    Bitboard b = 0;
    const int f = file_of(s), r = rank_of(s);
    for (auto& d : KNIGHT_STEPS) {
        const int cf = f - d[0], cr = r - d[1];
        if (detail::on_board(cf, cr) && !contains(occ, knight_leg(cf, cr, d[0], d[1])))
            b |= square_bb(make_square(cf, cr));
    }
    return b;
}

constexpr Bitboard bishop(Square s, Bitboard occ) {
    Bitboard b = 0;
    const int f = file_of(s), r = rank_of(s);
    for (auto& d : DIAGONAL_STEPS) {
        const int tf = f + 2 * d[0], tr = r + 2 * d[1];
        if (detail::on_board(tf, tr) && detail::white_half(tr) == detail::white_half(r)
            && !occupied(occ, f + d[0], r + d[1]))
            b |= square_bb(make_square(tf, tr));
    }
    return b;
}

constexpr Bitboard attacks(Table t, Square s, Bitboard occ) {
    switch (t) {
    case ROOK_TABLE: return rook(s, occ);
    case CANNON_TABLE: return cannon(s, occ);
    case BISHOP_TABLE: return bishop(s, occ);
    case KNIGHT_TABLE: return knight(s, occ);
    default: return knight_attackers(s, occ);
    }
}

// Occupancy squares that can change the table's entry for s.
constexpr Bitboard mask(Table t, Square s) {
    const int f = file_of(s), r = rank_of(s);
    Bitboard b = 0;
    switch (t) {
    case ROOK_TABLE:
    case CANNON_TABLE:
        // The last square of a ray never changes what the ray reaches.
        for (Square x = 0; x < SQUARE_NB; ++x) {
            if (!contains(BoardGeometry[GEO_ROOK_LINES][s], x))
                continue;
            const int xf = file_of(x), xr = rank_of(x);
            if ((xr == 0 && r != 0) || (xr == 9 && r != 9) || (xf == 0 && f != 0) || (xf == 8 && f != 8))
                continue;
            b |= square_bb(x);
        }
        return b;
    case BISHOP_TABLE:
        for (auto& d : DIAGONAL_STEPS)
            if (detail::on_board(f + 2 * d[0], r + 2 * d[1])
                && detail::white_half(r + d[1]) == detail::white_half(r))
                b |= square_bb(make_square(f + d[0], r + d[1]));
        return b;
    case KNIGHT_TABLE:
        for (auto& d : KNIGHT_STEPS)
            if (detail::on_board(f + d[0], r + d[1]))
                b |= square_bb(knight_leg(f, r, d[0], d[1]));
        return b;
    default:
        for (auto& d : KNIGHT_STEPS) {
            const int cf = f - d[0], cr = r - d[1];
            if (detail::on_board(cf, cr))
                b |= square_bb(knight_leg(cf, cr, d[0], d[1]));
        }
        return b;
    }
}

// Every square an entry of the table for s can contain.
constexpr Bitboard reach(Table t, Square s) {
    switch (t) {
    case ROOK_TABLE:
    case CANNON_TABLE: return BoardGeometry[GEO_ROOK_LINES][s];
    case BISHOP_TABLE: return BoardGeometry[GEO_BISHOP][s];
    default: return BoardGeometry[GEO_KNIGHT][s];
    }
}

}  // namespace QV_NS::Walk
