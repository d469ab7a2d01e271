#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "support/random_positions.h"
#include "support/simple_board.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using TestSupport::sq;
using TestSupport::mv;

struct Fixture {
    Position pos;
    StateInfo st;
    explicit Fixture(const char* fen) { EXPECT_FALSE(pos.set(fen, &st)) << fen; }
    std::vector<Move> legal_from(const char* from) const {
        Move list[MAX_MOVES];
        std::vector<Move> out;
        for (Move* it = list, *end = generate_legal(pos, list); it != end; ++it)
            if (move_from(*it) == sq(from))
                out.push_back(*it);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(CheckInfo, Cases) {
    {  // The only piece between the kings shields both; it may not leave the file.
        Fixture f("4k4/9/9/9/9/4N4/9/9/9/4K4 w - - 0 1");
        EXPECT_TRUE(contains(f.st.king_blockers[WHITE], sq("e4")));
        EXPECT_TRUE(contains(f.st.king_blockers[BLACK], sq("e4")));
        EXPECT_EQ(f.st.pinners[BLACK], square_bb(sq("e9")));
        EXPECT_EQ(f.st.pinners[WHITE], 0);
        EXPECT_TRUE(f.legal_from("e4").empty());
        EXPECT_FALSE(f.st.need_slow_legal);
    }
    {  // Two pieces between the king and an enemy cannon are both blockers.
        Fixture f("3k5/9/4c4/9/9/4P4/9/4N4/9/4K4 w - - 0 1");
        EXPECT_EQ(f.st.king_blockers[WHITE], square_bb(sq("e4")) | square_bb(sq("e2")));
        EXPECT_EQ(f.st.pinners[BLACK], square_bb(sq("e7")));
        EXPECT_FALSE(f.st.checkers);
        EXPECT_TRUE(f.st.need_slow_legal);
        EXPECT_TRUE(f.legal_from("e4") == std::vector<Move>{mv("e4e5")});
    }
    {  // With one piece between, the cannon checks.
        Fixture f("3k5/9/4c4/9/9/9/9/4N4/9/4K4 w - - 0 1");
        EXPECT_EQ(f.st.checkers, square_bb(sq("e7")));
        EXPECT_TRUE(f.st.need_slow_legal);
    }
    {  // A piece on the leg of a knight that would check may only take the knight.
        Fixture f("3k5/9/9/9/9/9/9/5n3/5R3/4K4 w - - 0 1");
        EXPECT_TRUE(contains(f.st.king_blockers[WHITE], sq("f1")));
        EXPECT_EQ(f.st.pinners[BLACK], square_bb(sq("f2")));
        EXPECT_TRUE(f.legal_from("f1") == std::vector<Move>{mv("f1f2")});
    }
    {  // Check squares of advisors and bishops: only screen squares of an open cannon line.
        Fixture start(TestSupport::START_FEN);
        EXPECT_EQ(start.st.check_squares[ADVISOR], 0);
        EXPECT_EQ(start.st.check_squares[BISHOP], 0);
        EXPECT_EQ(start.st.check_squares[KING], 0);
        Fixture f("4k4/9/9/9/9/9/4C4/9/9/3K5 w - - 0 1");
        Bitboard expected = 0;
        for (const char* s : {"e4", "e5", "e6", "e7", "e8", "e9"})
            expected |= square_bb(sq(s));
        EXPECT_EQ(f.st.check_squares[ADVISOR], expected);
        EXPECT_EQ(f.st.check_squares[BISHOP], expected);
        EXPECT_TRUE(f.pos.gives_check(mv("d0d1")) == false);
    }
    {  // Flying general: the king may not step onto the enemy king's open file.
        Fixture f("4k4/9/9/9/9/9/9/9/9/3K5 w - - 0 1");
        EXPECT_TRUE(f.legal_from("d0") == std::vector<Move>{mv("d0d1")});
        EXPECT_FALSE(f.pos.legal(mv("d0e0")));
        EXPECT_FALSE(f.pos.legal_uncached(mv("d0e0")));
    }
}

TEST(PseudoLegal, Cases) {
    Fixture f(TestSupport::START_FEN);
    EXPECT_FALSE(f.pos.pseudo_legal(NO_MOVE));
    EXPECT_FALSE(f.pos.pseudo_legal(NULL_MOVE));
    EXPECT_FALSE(f.pos.pseudo_legal(mv("e4e5")));  // from an empty square
    EXPECT_FALSE(f.pos.pseudo_legal(mv("b2b8")));  // a quiet cannon move over a piece
    EXPECT_FALSE(f.pos.pseudo_legal(mv("a9a8")));  // the other side's piece
    EXPECT_FALSE(f.pos.pseudo_legal(mv("a0b0")));  // onto an own piece
    EXPECT_TRUE(f.pos.pseudo_legal(mv("b2b9")));
    EXPECT_TRUE(f.pos.pseudo_legal(mv("h2e2")));
    // Corrupt values whose squares are off the board.
    EXPECT_FALSE(f.pos.pseudo_legal(Move(127 * 128 + 0)));
    EXPECT_FALSE(f.pos.pseudo_legal(Move(0 * 128 + 127)));
    EXPECT_FALSE(f.pos.pseudo_legal(Move(0xffff)));
}

// Every 16-bit value, in many positions in and out of check, against
// membership in the generated list (evasions when in check).
TEST(PseudoLegal, EveryValueMatchesTheGeneratedList) {
    const bool slow = TestSupport::slow_build();
    std::vector<std::string> fens = TestSupport::playout_fens(99, slow ? 3 : 16, slow ? 10 : 40);
    TestSupport::Rng rng{5};
    for (int i = 0; i < (slow ? 10 : 60); ++i)
        fens.push_back(TestSupport::crowded_fen(rng, 6 + i % 11));
    int in_check = 0;
    for (const std::string& fen : fens) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(fen, &st));
        Move list[MAX_MOVES];
        Move* end = pos.checkers() ? generate_evasions(pos, list) : generate_pseudo_legal(pos, list);
        std::vector<bool> member(65536, false);
        for (Move* it = list; it != end; ++it)
            member[*it] = true;
        in_check += pos.checkers() != 0;
        for (uint32_t v = 0; v < 65536; ++v)
            ASSERT_EQ(pos.pseudo_legal(Move(v)), member[v]) << fen << " value " << v;
    }
    EXPECT_GT(in_check, slow ? 0 : 10);
}

// legal, legal_uncached and gives_check against the rules model and against
// the position after the move.
TEST(Legality, AgreesWithMakingTheMove) {
    const bool slow = TestSupport::slow_build();
    std::vector<std::string> fens = TestSupport::playout_fens(4242, slow ? 8 : 60, slow ? 40 : 120);
    TestSupport::Rng rng{6};
    for (int i = 0; i < (slow ? 50 : 600); ++i)
        fens.push_back(TestSupport::crowded_fen(rng, 5 + i % 12));
    uint64_t checks = 0;
    for (const std::string& fen : fens) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(fen, &st));
        const Simple::Board simple = Simple::from_position(pos);
        Move list[MAX_MOVES];
        Move* end = generate_pseudo_legal(pos, list);
        for (Move* it = list; it != end; ++it) {
            const Move m = *it;
            const bool expected = !Simple::king_exposed(Simple::make(simple, m), pos.side_to_move);
            ASSERT_EQ(pos.legal_uncached(m), expected) << fen << " " << format_move(m);
            if (pos.checkers())
                continue;  // legal() takes pseudo-legal moves, which in check means evasions
            ASSERT_EQ(pos.legal(m), expected) << fen << " " << format_move(m);
            if (!expected)
                continue;
            const bool check = pos.gives_check(m);
            StateInfo next;
            pos.do_move(m, next);
            ASSERT_EQ(check, bool(pos.checkers())) << fen << " " << format_move(m);
            ASSERT_EQ(check, Simple::in_check(Simple::from_position(pos))) << fen << " " << format_move(m);
            checks += check;
            pos.undo_move(m);
        }
        if (pos.checkers()) {
            end = generate_evasions(pos, list);
            for (Move* it = list; it != end; ++it) {
                const bool expected = !Simple::king_exposed(Simple::make(simple, *it), pos.side_to_move);
                ASSERT_EQ(pos.legal(*it), expected) << fen << " " << format_move(*it);
                if (!expected)
                    continue;
                const bool check = pos.gives_check(*it);
                StateInfo next;
                pos.do_move(*it, next);
                ASSERT_EQ(check, bool(pos.checkers())) << fen << " " << format_move(*it);
                pos.undo_move(*it);
            }
        }
    }
    EXPECT_GT(checks, slow ? 10u : 500u);
}

}  // namespace
}  // namespace QV_NS
