/*
 * Holds the board's precomputed tables to two standards: a square-by-square walk of the same
 * board, and small positions with the answer written out by hand. The masks come first, since they
 * fix how many entries each lookup table has and which occupancies need trying. The lookups are
 * then fed random boards and, mask by mask, the subsets of the squares that matter. The remaining
 * tests read the square-pair, geometry and hash-key tables directly and compare single entries.
 */
#include <gtest/gtest.h>

#include "board/attack_tables.h"
#include "board/attack_walk.h"
#include "support/random_positions.h"
#include "support/simple_board.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using TestSupport::sq;

Bitboard squares(std::initializer_list<const char*> names) {
    Bitboard b = 0;
    for (const char* n : names)
        b |= square_bb(sq(n));
    return b;
}

TEST(AttackTables, ArrayLengthsFollowFromTheMasks) {
    // Indexed by t below, so the order has to follow the values of Walk::Table.
    const size_t expected[] = {ROOK_TABLE_SIZE, CANNON_TABLE_SIZE, BISHOP_TABLE_SIZE, KNIGHT_TABLE_SIZE,
                               KNIGHT_ATTACKER_TABLE_SIZE};
    EXPECT_EQ(ROOK_TABLE_SIZE, 1081344u);
    EXPECT_EQ(BISHOP_TABLE_SIZE, 552u);
    EXPECT_EQ(KNIGHT_TABLE_SIZE, 896u);
    EXPECT_EQ(KNIGHT_ATTACKER_TABLE_SIZE, 992u);
    for (int t = 0; t < Walk::TABLE_NB; ++t) {
        size_t total = 0;
        // A mask of n squares has 2^n subsets and each needs its own slot: four mask squares take
        // 16, an empty mask still takes one.
        for (Square s = 0; s < SQUARE_NB; ++s)
            total += size_t(1) << popcount(Walk::mask(Walk::Table(t), s));
        EXPECT_EQ(total, expected[t]) << "table " << t;
    }
}

// Every lookup against an independent walk of the board, for random
// occupancies of several densities on every square, and for every subset of
// the small masks.
TEST(AttackTables, LookupsEqualABoardWalk) {
    TestSupport::Rng rng{0x9e3779b97f4a7c15ULL};
    const int per_square = TestSupport::slow_build() ? 60 : 600;
    for (Square s = 0; s < SQUARE_NB; ++s)
        for (int i = 0; i < per_square; ++i) {
            // The two random words can set bits beyond the 90 squares, so those are dropped. About
            // half the squares stay occupied; i % 4 further rounds halve that each time, so i = 3
            // leaves one square in 16, roughly six pieces, and with them the long open lines that
            // a half-full board hardly ever has.
            Bitboard occ = make_bitboard(rng.next(), rng.next()) & ALL_SQUARES;
            for (int thin = i % 4; thin > 0; --thin)
                occ &= make_bitboard(rng.next(), rng.next());
            ASSERT_EQ(rook_attacks(s, occ), Simple::rook_walk(s, occ)) << s;
            ASSERT_EQ(cannon_attacks(s, occ), Simple::cannon_walk(s, occ)) << s;
            ASSERT_EQ(knight_attacks(s, occ), Simple::knight_walk(s, occ)) << s;
            ASSERT_EQ(knight_attackers(s, occ), Simple::knight_attackers_walk(s, occ)) << s;
            ASSERT_EQ(bishop_attacks(s, occ), Simple::bishop_walk(s, occ)) << s;
        }
    for (Square s = 0; s < SQUARE_NB; ++s)
        for (int t : {Walk::BISHOP_TABLE, Walk::KNIGHT_TABLE, Walk::KNIGHT_ATTACKER_TABLE}) {
            const Bitboard mask = Walk::mask(Walk::Table(t), s);
            Bitboard sub = 0;
            do {
                const Bitboard got = t == Walk::BISHOP_TABLE   ? bishop_attacks(s, sub)
                                     : t == Walk::KNIGHT_TABLE ? knight_attacks(s, sub)
                                                               : knight_attackers(s, sub);
                const Bitboard want = t == Walk::BISHOP_TABLE   ? Simple::bishop_walk(s, sub)
                                      : t == Walk::KNIGHT_TABLE ? Simple::knight_walk(s, sub)
                                                                : Simple::knight_attackers_walk(s, sub);
                ASSERT_EQ(got, want) << "table " << t << " square " << s;
                // Steps to the next subset of mask through unsigned wrap-around, the borrow
                // running through the bits outside the mask. With mask 1010 the values are 0000,
                // 0010, 1000, 1010 and then 0000 again, which ends the loop.
                sub = (sub - mask) & mask;
            } while (sub);
        }
}

// Every entry of the rook and cannon lookups (every subset of every mask)
// against an independent walk: the tables are put together ray by ray, and a
// slip in joining the rays would show only under some subsets.
TEST(AttackTables, EverySliderEntryEqualsABoardWalk) {
    const int square_step = TestSupport::slow_build() ? 7 : 1;
    for (Square s = 0; s < SQUARE_NB; s += square_step) {
        const Bitboard mask = Walk::mask(Walk::ROOK_TABLE, s);
        // One enumeration serves both pieces only while their masks are equal; otherwise some
        // cannon entries would go untried.
        ASSERT_EQ(mask, Walk::mask(Walk::CANNON_TABLE, s));
        Bitboard sub = 0;
        do {
            ASSERT_EQ(rook_attacks(s, sub), Simple::rook_walk(s, sub)) << s;
            ASSERT_EQ(cannon_attacks(s, sub), Simple::cannon_walk(s, sub)) << s;
            sub = (sub - mask) & mask;
        } while (sub);
    }
}

TEST(AttackTables, PieceRulesOnSmallBoards) {
    struct Case {
        const char* what;
        Bitboard got, want;
    };
    // A cannon's set starts behind the first piece on a ray and ends with the next one, so empty
    // squares in between belong to it: a5 and a7 occupied gives a6 and a7. The elephant on e4 has
    // only c2 and g2, because c6 and g6 lie across the river. For knight_attackers the leg is next
    // to the attacker, not the target: d1 stops knights on c1 and d2 from reaching e0, which
    // leaves f2 and g1.
    const Case cases[] = {
        {"cannon a0, a5 occupied", cannon_attacks(sq("a0"), squares({"a5"})), squares({"a6", "a7", "a8", "a9"})},
        {"cannon a0, a5 a7 occupied", cannon_attacks(sq("a0"), squares({"a5", "a7"})), squares({"a6", "a7"})},
        {"cannon a0, empty lines", cannon_attacks(sq("a0"), 0), 0},
        {"elephant e4", bishop_attacks(sq("e4"), 0), squares({"c2", "g2"})},
        {"elephant c3", bishop_attacks(sq("c3"), 0), squares({"a1", "e1"})},
        {"elephant e2, eye d1 blocked", bishop_attacks(sq("e2"), squares({"d1"})), squares({"g0", "c4", "g4"})},
        {"knight b0, b1 occupied", knight_attacks(sq("b0"), squares({"b1"})), squares({"d1"})},
        {"knight b0, c0 occupied", knight_attacks(sq("b0"), squares({"c0"})), squares({"a2", "c2"})},
        {"knights attacking e0 with d1 occupied", knight_attackers(sq("e0"), squares({"d1"})),
         squares({"f2", "g1"})},
        {"rook e4 boxed in", rook_attacks(sq("e4"), squares({"e5", "e3", "d4", "f4"})),
         squares({"e5", "e3", "d4", "f4"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(AttackTables, SquarePairTables) {
    // The between set leaves out the first square and keeps the second, hence ranks 1 to 9.
    Bitboard e_file_between = 0;
    for (int r = 1; r <= 9; ++r)
        e_file_between |= square_bb(make_square(4, r));
    EXPECT_EQ(BetweenSquares[sq("e0")][sq("e9")], e_file_between);
    // A knight move a -> b: b plus the leg of a knight on b moving to a.
    EXPECT_EQ(BetweenSquares[sq("b0")][sq("c2")], squares({"c2", "c1"}));
    EXPECT_EQ(BetweenSquares[sq("b0")][sq("d1")], squares({"d1", "c1"}));
    EXPECT_EQ(BetweenSquares[sq("a0")][sq("e5")], squares({"e5"}));
    EXPECT_EQ(BetweenSquares[sq("e4")][sq("e4")], squares({"e4"}));
    EXPECT_EQ(ScreenShadow[sq("e0")][sq("e5")], squares({"e6", "e7", "e8", "e9"}));
    EXPECT_EQ(ScreenShadow[sq("e0")][sq("e9")], 0);
    EXPECT_EQ(ScreenShadow[sq("a0")][sq("b1")], 0);
    EXPECT_EQ(LineSquares[sq("c3")][sq("c7")], LineSquares[sq("c0")][sq("c9")]);
    EXPECT_EQ(popcount(LineSquares[sq("c3")][sq("h3")]), 9);
    EXPECT_EQ(LineSquares[sq("c3")][sq("d4")], 0);
    EXPECT_EQ(LineSquares[sq("c3")][sq("c3")], 0);
    // Indexed by a leaper's square and a neighbouring one: the targets lost when that neighbour is
    // occupied. Straight neighbours are knight legs (e5 stops e4 to d6 and f6), diagonal ones
    // elephant eyes (d3 stops e2 to c4).
    EXPECT_EQ(LeaperBlocks[sq("e4")][sq("e5")], squares({"d6", "f6"}));
    EXPECT_EQ(LeaperBlocks[sq("e2")][sq("d3")], squares({"c4"}));
    EXPECT_EQ(LeaperBlocks[sq("e4")][sq("d5")], 0);  // the target would be across the river
    EXPECT_EQ(LeaperBlocks[sq("e4")][sq("e6")], 0);
}

TEST(AttackTables, GeometryRows) {
    EXPECT_EQ(BoardGeometry[GEO_WHITE_PAWN][sq("e0")], squares({"e1"}));
    EXPECT_EQ(BoardGeometry[GEO_WHITE_PAWN][sq("e5")], squares({"e6", "d5", "f5"}));
    EXPECT_EQ(BoardGeometry[GEO_WHITE_PAWN][sq("a9")], squares({"b9"}));
    EXPECT_EQ(BoardGeometry[GEO_BLACK_PAWN][sq("e4")], squares({"e3", "d4", "f4"}));
    EXPECT_EQ(BoardGeometry[GEO_ADVISOR][sq("e1")], squares({"d0", "f0", "d2", "f2"}));
    EXPECT_EQ(BoardGeometry[GEO_ADVISOR][sq("d1")], squares({"e0", "e2"}));
    EXPECT_EQ(BoardGeometry[GEO_ADVISOR][sq("c1")], 0);
    EXPECT_EQ(BoardGeometry[GEO_KING][sq("d7")], squares({"e7", "d8"}));
    EXPECT_EQ(BoardGeometry[GEO_WHITE_PAWN_ATTACKERS][sq("e6")], squares({"e5", "d6", "f6"}));
    EXPECT_EQ(BoardGeometry[GEO_WHITE_PAWN_ATTACKERS][sq("e4")], squares({"e3"}));
    EXPECT_EQ(BoardGeometry[GEO_BISHOP][sq("c5")], squares({"a7", "e7"}));
    // Eight other squares on the rank and nine on the file; s itself is not counted.
    for (Square s = 0; s < SQUARE_NB; ++s)
        EXPECT_EQ(popcount(BoardGeometry[GEO_ROOK_LINES][s]), 17);
    // Five files on each of ranks 3 and 4 before the river, then all 45 squares beyond it: 10 + 45
    // = 55.
    EXPECT_EQ(popcount(ValidSquares[W_PAWN]), 55);
    EXPECT_EQ(popcount(ValidSquares[B_PAWN]), 55);
    EXPECT_EQ(popcount(ValidSquares[W_KING]), 6);
    EXPECT_EQ(popcount(ValidSquares[B_KING]), 9);
    EXPECT_EQ(ValidSquares[NO_PIECE], 0);
    EXPECT_EQ(ChebyshevDistance[sq("a0")][sq("i9")], 9);
    EXPECT_EQ(ChebyshevDistance[sq("e4")][sq("f6")], 2);
}

TEST(AttackTables, ZobristKeys) {
    EXPECT_EQ(ZobristKeys.side, 0x3d8e77f794a3bc25ULL);
    EXPECT_EQ(ZobristKeys.pawn_key_start, 0xec6682fd9960dff5ULL);
    for (Square s = 0; s < SQUARE_NB; ++s) {
        // An empty square must add nothing to a key, so XORing NO_PIECE in or out leaves the key
        // as it was.
        EXPECT_EQ(ZobristKeys.piece_square[NO_PIECE][s], 0u);
        EXPECT_EQ(ZobristKeys.piece_square[8][s], 0u);
        EXPECT_NE(ZobristKeys.piece_square[W_ROOK][s], ZobristKeys.piece_square[B_ROOK][s]);
    }
}

}  // namespace
}  // namespace QV_NS
