// Bit operations on 128-bit square sets and the board geometry that is fixed
// at build time: the relation rows, the squares each piece may stand on and
// the king-distance table.
#pragma once

#include <array>
#include <cstdint>

#include "board/types.h"

namespace QV_NS {

namespace detail {
constexpr std::array<Bitboard, SQUARE_NB> make_square_sets() {
    std::array<Bitboard, SQUARE_NB> t{};
    for (Square s = 0; s < SQUARE_NB; ++s)
        t[s] = Bitboard(1) << s;
    return t;
}
inline constexpr std::array<Bitboard, SQUARE_NB> SquareSets = make_square_sets();
}  // namespace detail

// A load from a small table: cheaper than a 128-bit shift by a variable count.
constexpr Bitboard square_bb(Square s) { return detail::SquareSets[s]; }
constexpr uint64_t low_word(Bitboard b) { return uint64_t(b); }
constexpr uint64_t high_word(Bitboard b) { return uint64_t(b >> 64); }
constexpr Bitboard make_bitboard(uint64_t lo, uint64_t hi) { return (Bitboard(hi) << 64) | lo; }

constexpr Bitboard ALL_SQUARES = make_bitboard(~0ULL, (1ULL << (SQUARE_NB - 64)) - 1);

inline int popcount(Bitboard b) {
    return __builtin_popcountll(low_word(b)) + __builtin_popcountll(high_word(b));
}
constexpr bool more_than_one(Bitboard b) { return (b & (b - 1)) != 0; }
// One word picked and shifted: cheaper than shifting all 128 bits by s.
constexpr bool contains(Bitboard b, Square s) {
    return (((s & 64) ? high_word(b) : low_word(b)) >> (s & 63) & 1) != 0;
}

// Lowest square of a non-empty set.
inline Square lsb(Bitboard b) {
    const uint64_t lo = low_word(b);
    return lo ? Square(__builtin_ctzll(lo)) : Square(64 + __builtin_ctzll(high_word(b)));
}
inline Square pop_lsb(Bitboard& b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}
// Calls f on each square of b in increasing order. One loop per word costs
// fewer instructions than popping squares off the 128-bit value.
template <typename F>
[[gnu::always_inline]] inline void for_each_square(Bitboard b, F&& f) {
    for (uint64_t w = low_word(b); w; w &= w - 1)
        f(Square(__builtin_ctzll(w)));
    for (uint64_t w = high_word(b); w; w &= w - 1)
        f(Square(64 + __builtin_ctzll(w)));
}

// Rows of BoardGeometry.
enum GeometryRow : int {
    GEO_WHITE_PAWN = 0,            // squares a White pawn on s attacks
    GEO_ROOK_LINES = 1,            // the rest of s's rank and file
    GEO_ADVISOR = 2,               // diagonal steps inside a palace
    GEO_DIAGONAL = 3,              // diagonal neighbours
    GEO_BLACK_PAWN = 4,            // squares a Black pawn on s attacks
    GEO_KNIGHT = 5,                // knight targets, legs ignored
    GEO_BISHOP = 6,                // elephant targets in s's half, eyes ignored
    GEO_KING = 7,                  // orthogonal steps inside a palace
    GEO_WHITE_PAWN_ATTACKERS = 8,  // White pawns that would attack s
    GEO_BLACK_PAWN_ATTACKERS = 9,  // Black pawns that would attack s
    GEO_ORTHOGONAL = 10,           // orthogonal neighbours
    GEO_SQUARE = 11,               // s itself
    GEO_ROW_NB = 12
};

namespace detail {

constexpr bool on_board(int file, int rank) {
    return file >= 0 && file < FILE_NB && rank >= 0 && rank < RANK_NB;
}
constexpr bool in_palace(int file, int rank) {
    return file >= 3 && file <= 5 && (rank <= 2 || rank >= 7);
}
constexpr bool white_half(int rank) { return rank <= 4; }

constexpr Bitboard add_if(Bitboard b, int file, int rank) {
    return on_board(file, rank) ? b | square_bb(make_square(file, rank)) : b;
}

constexpr Bitboard pawn_row(Color c, Square s) {
    const int f = file_of(s), r = rank_of(s);
    Bitboard b = 0;
    if (c == WHITE) {
        b = add_if(b, f, r + 1);
        if (r >= 5)
            b = add_if(add_if(b, f - 1, r), f + 1, r);
    } else {
        b = add_if(b, f, r - 1);
        if (r <= 4)
            b = add_if(add_if(b, f - 1, r), f + 1, r);
    }
    return b;
}

constexpr Bitboard geometry_row(int row, Square s) {
    const int f = file_of(s), r = rank_of(s);
    constexpr int orth[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    constexpr int diag[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    constexpr int knight[8][2] = {{1, 2}, {-1, 2}, {1, -2}, {-1, -2},
                                  {2, 1}, {-2, 1}, {2, -1}, {-2, -1}};
    Bitboard b = 0;
    switch (row) {
    case GEO_WHITE_PAWN:
        return pawn_row(WHITE, s);
    case GEO_BLACK_PAWN:
        return pawn_row(BLACK, s);
    case GEO_ROOK_LINES:
        for (int t = 0; t < SQUARE_NB; ++t)
            if (t != s && (file_of(t) == f || rank_of(t) == r))
                b |= square_bb(t);
        return b;
    case GEO_ADVISOR:
        if (in_palace(f, r))
            for (auto& d : diag)
                if (on_board(f + d[0], r + d[1]) && in_palace(f + d[0], r + d[1]))
                    b = add_if(b, f + d[0], r + d[1]);
        return b;
    case GEO_DIAGONAL:
        for (auto& d : diag)
            b = add_if(b, f + d[0], r + d[1]);
        return b;
    case GEO_KNIGHT:
        for (auto& d : knight)
            b = add_if(b, f + d[0], r + d[1]);
        return b;
    case GEO_BISHOP:
        for (auto& d : diag)
            if (on_board(f + 2 * d[0], r + 2 * d[1]) && white_half(r + 2 * d[1]) == white_half(r))
                b = add_if(b, f + 2 * d[0], r + 2 * d[1]);
        return b;
    case GEO_KING:
        if (in_palace(f, r))
            for (auto& d : orth)
                if (on_board(f + d[0], r + d[1]) && in_palace(f + d[0], r + d[1]))
                    b = add_if(b, f + d[0], r + d[1]);
        return b;
    case GEO_WHITE_PAWN_ATTACKERS:
    case GEO_BLACK_PAWN_ATTACKERS:
        for (int t = 0; t < SQUARE_NB; ++t)
            if (contains(pawn_row(row == GEO_WHITE_PAWN_ATTACKERS ? WHITE : BLACK, t), s))
                b |= square_bb(t);
        return b;
    case GEO_ORTHOGONAL:
        for (auto& d : orth)
            b = add_if(b, f + d[0], r + d[1]);
        return b;
    default:
        return square_bb(s);
    }
}

using GeometryTable = std::array<std::array<Bitboard, SQUARE_NB>, GEO_ROW_NB>;

constexpr GeometryTable make_geometry() {
    GeometryTable t{};
    for (int row = 0; row < GEO_ROW_NB; ++row)
        for (Square s = 0; s < SQUARE_NB; ++s)
            t[row][s] = geometry_row(row, s);
    return t;
}

constexpr Bitboard squares_of(const char* list) {
    // A list of square names such as "d0 f0 e1".
    Bitboard b = 0;
    for (int i = 0; list[i] && list[i + 1]; i += list[i + 2] ? 3 : 2)
        b |= square_bb(make_square(list[i] - 'a', list[i + 1] - '0'));
    return b;
}

constexpr Bitboard ranks_from(int first, int last) {
    Bitboard b = 0;
    for (Square s = 0; s < SQUARE_NB; ++s)
        if (rank_of(s) >= first && rank_of(s) <= last)
            b |= square_bb(s);
    return b;
}

using ValidSquareTable = std::array<Bitboard, PIECE_NB>;

constexpr ValidSquareTable make_valid_squares() {
    ValidSquareTable t{};
    for (int c = 0; c < 2; ++c) {
        t[make_piece(Color(c), ROOK)] = ALL_SQUARES;
        t[make_piece(Color(c), CANNON)] = ALL_SQUARES;
        t[make_piece(Color(c), KNIGHT)] = ALL_SQUARES;
    }
    t[W_ADVISOR] = squares_of("d0 f0 e1 d2 f2");
    t[W_BISHOP] = squares_of("c0 g0 a2 e2 i2 c4 g4");
    t[W_PAWN] = squares_of("a3 c3 e3 g3 i3 a4 c4 e4 g4 i4") | ranks_from(5, 9);
    t[W_KING] = squares_of("d0 e0 d1 e1 d2 e2");
    t[B_ADVISOR] = squares_of("d9 f9 e8 d7 f7");
    t[B_BISHOP] = squares_of("c9 g9 a7 e7 i7 c5 g5");
    t[B_PAWN] = squares_of("a6 c6 e6 g6 i6 a5 c5 e5 g5 i5") | ranks_from(0, 4);
    t[B_KING] = squares_of("d7 e7 f7 d8 e8 f8 d9 e9 f9");
    return t;
}

using DistanceTable = std::array<std::array<uint8_t, SQUARE_NB>, SQUARE_NB>;

constexpr DistanceTable make_distance() {
    DistanceTable t{};
    for (Square a = 0; a < SQUARE_NB; ++a)
        for (Square b = 0; b < SQUARE_NB; ++b) {
            const int df = file_of(a) > file_of(b) ? file_of(a) - file_of(b) : file_of(b) - file_of(a);
            const int dr = rank_of(a) > rank_of(b) ? rank_of(a) - rank_of(b) : rank_of(b) - rank_of(a);
            t[a][b] = uint8_t(df > dr ? df : dr);
        }
    return t;
}

}  // namespace detail

inline constexpr detail::GeometryTable BoardGeometry = detail::make_geometry();
inline constexpr detail::ValidSquareTable ValidSquares = detail::make_valid_squares();
inline constexpr detail::DistanceTable ChebyshevDistance = detail::make_distance();

// Both palaces and the White palace alone (the White king may stand on any of
// its nine squares, although ValidSquares lists only six).
inline constexpr Bitboard WHITE_PALACE = detail::squares_of("d0 e0 f0 d1 e1 f1 d2 e2 f2");
inline constexpr Bitboard BLACK_PALACE = detail::squares_of("d7 e7 f7 d8 e8 f8 d9 e9 f9");
inline constexpr Bitboard WHITE_HALF = detail::ranks_from(0, 4);
inline constexpr Bitboard BLACK_HALF = detail::ranks_from(5, 9);

}  // namespace QV_NS
