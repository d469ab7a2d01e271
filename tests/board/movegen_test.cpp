/*
 * Checks the move generators twice over: on small hand-made positions with known moves, and on
 * random positions against the plain rules model in Simple. A generator runs through gen, which
 * turns its raw buffer into a vector. Tests then compare vectors where order matters and go
 * through as_set where membership alone does. Random positions arrive as FEN strings and are set
 * up afresh for every comparison, so no state carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "support/random_positions.h"
#include "support/simple_board.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using TestSupport::mv;

using MoveSet = std::set<Move>;

// A generator writes into the caller's array and returns one past the last move, so the count is
// end - list. The moves are copied out before the stack array goes away.
std::vector<Move> gen(Move* (*fn)(const Position&, Move*), const Position& pos) {
    Move list[MAX_MOVES];
    Move* end = fn(pos, list);
    return {list, end};
}

// A set also swallows duplicates, so a set comparison cannot reveal a move generated twice. For
// pseudo-legal lists the strict ordering check covers that.
MoveSet as_set(const std::vector<Move>& v) { return {v.begin(), v.end()}; }

// Rank of a piece type in the generation order.
int type_rank(PieceType pt) {
    // The position in this array is the rank: PAWN gives 0 and KING 6. A type that is not listed
    // would get 7 and sort last.
    constexpr PieceType order[] = {PAWN, BISHOP, ADVISOR, KNIGHT, CANNON, ROOK, KING};
    return int(std::find(std::begin(order), std::end(order), pt) - std::begin(order));
}

// Starting at 1 lets empty and one-move lists pass without computing size() - 1. A failing ASSERT
// leaves this helper, not the test that called it.
void expect_generation_order(const Position& pos, const std::vector<Move>& moves) {
    for (size_t i = 1; i < moves.size(); ++i) {
        const auto key = [&](Move m) {
            return std::make_tuple(type_rank(type_of(pos.piece_on(move_from(m)))), move_from(m), move_to(m));
        };
        // Strictly less, not less-or-equal: two equal neighbours are a duplicate move and fail
        // here.
        ASSERT_LT(key(moves[i - 1]), key(moves[i])) << pos.fen() << " at " << format_move(moves[i]);
    }
}

struct Fixture {
    Position pos;
    StateInfo st;
    // EXPECT is used because a fatal ASSERT cannot return from a constructor. set reports an error
    // as a true value, so false means the FEN was accepted.
    explicit Fixture(const char* fen) { EXPECT_FALSE(pos.set(fen, &st)) << fen; }
};

TEST(MoveGen, StartPosition) {
    Fixture f(TestSupport::START_FEN);
    const auto moves = gen(generate_pseudo_legal, f.pos);
    // Pawns 5, bishops 4, advisors 2, knights 4, cannons 24, rooks 4 and king 1 make 44. A cannon
    // on b2 has 6 moves along its rank and 6 along its file.
    EXPECT_EQ(moves.size(), 44u);
    EXPECT_EQ(gen(generate_legal, f.pos).size(), 44u);
    int captures = 0;
    for (Move m : moves)
        captures += f.pos.capture(m);
    // The cannons jump the enemy cannons on b7 and h7 to take the knights behind them.
    EXPECT_EQ(captures, 2);
    EXPECT_TRUE(as_set(moves).count(mv("b2b9")) && as_set(moves).count(mv("h2h9")));
    expect_generation_order(f.pos, moves);
    EXPECT_EQ(format_move(moves.front()), "a3a4");  // pawns first
    EXPECT_EQ(format_move(moves.back()), "e0e1");   // king last
}

TEST(MoveGen, EvasionCases) {
    struct Case {
        const char* what;
        const char* fen;
        std::vector<const char*> present, absent;
    };
    // Evasions may still be illegal: in all three cases Black's king stands on d9, so e0d0 leaves
    // the kings facing on an open file, yet it must be listed. In the first case e0e1 is absent
    // because the king stays on the cannon's line with the rook on e3 still acting as screen.
    const Case cases[] = {
        {"cannon check with own screen: screen leaves the line, advisor blocks, king sidesteps",
         "3k5/9/9/4c4/9/9/4R4/9/9/4KA3 w - - 0 1",
         {"e3d3", "e3a3", "e3i3", "e3e6", "f0e1", "e0d0"},
         {"e0e1"}},
        {"knight check: a move onto the leg blocks", "3k5/9/9/9/9/9/9/5n3/8R/4K4 w - - 0 1",
         {"i1f1", "e0d0", "e0e1"},
         {"i1h1"}},
        {"rook check along a file: no step further along it", "3k5/9/4r4/9/9/9/9/9/9/4K4 w - - 0 1",
         {"e0d0", "e0f0"},
         {"e0e1"}},
    };
    for (const Case& c : cases) {
        Fixture f(c.fen);
        ASSERT_TRUE(f.pos.checkers()) << c.what;
        const MoveSet ev = as_set(gen(generate_evasions, f.pos));
        for (const char* m : c.present)
            EXPECT_TRUE(ev.count(mv(m))) << c.what << ": " << m;
        for (const char* m : c.absent)
            EXPECT_FALSE(ev.count(mv(m))) << c.what << ": " << m;
    }
}

TEST(MoveGen, DoubleCheckGetsThePseudoLegalList) {
    // The rook on e5 checks down the file and the knight on d2 checks over its free leg on d1.
    // Comparing vectors demands the same order as well as the same moves.
    Fixture f("4k4/9/9/9/4r4/9/9/3n5/9/4K4 w - - 0 1");
    ASSERT_EQ(popcount(f.pos.checkers()), 2);
    EXPECT_EQ(gen(generate_evasions, f.pos), gen(generate_pseudo_legal, f.pos));
}

// The fast generators against the plain rules model, position by position,
// over random playouts and random crowded boards.
TEST(MoveGen, AgreesWithTheSimpleGenerator) {
    const bool slow = TestSupport::slow_build();
    std::vector<std::string> fens = TestSupport::playout_fens(12345, slow ? 16 : 120, slow ? 60 : 150);
    TestSupport::Rng rng{777};
    // The second argument cycles from 4 to 16 as i grows.
    for (int i = 0; i < (slow ? 100 : 1500); ++i)
        fens.push_back(TestSupport::crowded_fen(rng, 4 + i % 13));
    int checks = 0;
    for (const std::string& fen : fens) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(fen, &st)) << fen;
        const Simple::Board simple = Simple::from_position(pos);
        // Agreement on check comes first, since it decides below whether the evasions are compared
        // at all.
        ASSERT_EQ(bool(pos.checkers()), Simple::in_check(simple)) << fen;
        const MoveSet simple_legal = as_set(Simple::legal_moves(simple));
        ASSERT_EQ(as_set(gen(generate_legal, pos)), simple_legal) << fen;
        const auto pseudo = gen(generate_pseudo_legal, pos);
        ASSERT_EQ(as_set(pseudo), as_set(Simple::pseudo_moves(simple))) << fen;
        expect_generation_order(pos, pseudo);
        // Quiets are the pseudo-legal non-captures, in the same order.
        std::vector<Move> quiet_part;
        for (Move m : pseudo)
            if (!pos.capture(m))
                quiet_part.push_back(m);
        // Compared as vectors, so a quiet move in the wrong place fails even if the set is right.
        ASSERT_EQ(gen(generate_quiets, pos), quiet_part) << fen;
        if (pos.checkers()) {
            ++checks;
            const auto ev = gen(generate_evasions, pos);
            // Every legal reply is an evasion and every evasion is pseudo-legal.
            const MoveSet ev_set = as_set(ev), pseudo_set = as_set(pseudo);
            for (Move m : simple_legal)
                ASSERT_TRUE(ev_set.count(m)) << fen << " " << format_move(m);
            for (Move m : ev)
                ASSERT_TRUE(pseudo_set.count(m)) << fen << " " << format_move(m);
        }
    }
    // Guards against a run that passes because hardly any position was in check and the evasion
    // branch was skipped.
    EXPECT_GT(checks, slow ? 5 : 100);
}

// The early-stopping quiet test against the full list.
TEST(MoveGen, HasLegalQuietMatchesTheMoveList) {
    std::vector<std::string> fens = TestSupport::playout_fens(23, 8, 60);
    TestSupport::Rng rng{77};
    for (int i = 0; i < 100; ++i)
        fens.push_back(TestSupport::crowded_fen(rng, 3 + i % 14));
    // The king's two steps are covered by the rooks: nothing to play.
    fens.push_back("4rk3/9/9/9/9/9/9/9/r8/3K5 w - - 0 1");
    int without = 0;
    for (const std::string& fen : fens) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(fen, &st)) << fen;
        bool any = false;
        // Quiets are pseudo-legal, so one counts only after pos.legal accepts it. A position whose
        // legal moves are all captures therefore gives false.
        for (Move m : gen(generate_quiets, pos))
            any = any || pos.legal(m);
        EXPECT_EQ(has_legal_quiet(pos), any) << fen;
        without += !any;
    }
    // The position added by hand ensures that the answer false is exercised too: the rook on a1
    // covers d1 and the one on e9 covers e0.
    EXPECT_GE(without, 1);
}

}  // namespace
}  // namespace QV_NS
