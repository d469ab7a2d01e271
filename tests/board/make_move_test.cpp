/*
 * Plays chosen moves on small boards and checks what do_move leaves behind: counters, keys, the
 * repetition filter, the delta record and the refresh flags. Most tests go through a small holder
 * that keeps a Position together with the StateInfo objects it points to, so a line of moves can
 * be played and taken back. Check counts wanted at the start are written into the first state by
 * hand, before the first move. The last test makes no moves and asks the exchange evaluation for
 * yes or no at a threshold.
 */
#include <gtest/gtest.h>

#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "search/history.h"
#include "search/transposition_table.h"
#include "support/random_positions.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using TestSupport::sq;
using TestSupport::mv;

struct Line {
    Position pos;
    // Room for the root and 31 moves. pos points into this vector, so it must not be resized while
    // a line is being played.
    std::vector<StateInfo> states = std::vector<StateInfo>(32);
    size_t ply = 0;
    explicit Line(const char* fen) { EXPECT_FALSE(pos.set(fen, &states[0])) << fen; }
    BoardDelta play(const char* text) {
        const Move m = parse_move(pos, text);
        EXPECT_NE(m, NO_MOVE) << text << " in " << pos.fen();
        BoardDelta delta{};
        pos.do_move(m, states[++ply], pos.gives_check(m), delta, nullptr, nullptr);
        return delta;
    }
};

TEST(MakeMove, CaptureResetsTheCounters) {
    Line l("3k5/9/9/9/r8/9/9/9/9/R3K4 w - - 50 30");
    // Nonzero check counts and a rule60 of 50 make the reset visible. plies_since_null is no part
    // of it and simply goes on to 1.
    l.states[0].check_count[WHITE] = 4;
    l.states[0].check_count[BLACK] = 7;
    l.play("a0a5");
    EXPECT_EQ(l.pos.rule60(), 0);
    EXPECT_EQ(l.pos.state->check_count[WHITE], 0);
    EXPECT_EQ(l.pos.state->check_count[BLACK], 0);
    EXPECT_EQ(l.pos.state->captured_piece, B_ROOK);
    EXPECT_EQ(l.pos.state->plies_since_null, 1);
}

TEST(MakeMove, ChecksBeyondTenStopTheSixtyMoveCounter) {
    Line l("4k4/9/9/9/9/9/9/9/R8/3K5 w - - 5 30");
    // The check makes the count 11 and rule60 holds at 5; the evasion makes it 12 and still holds
    // it. A count above ten does not stop the counter by itself: the quiet d0d1 raises rule60 to 6
    // although the count is still 12.
    l.states[0].check_count[WHITE] = 10;
    l.play("a1a9");  // check
    EXPECT_EQ(l.pos.state->check_count[WHITE], 11);
    EXPECT_EQ(l.pos.rule60(), 5);
    l.play("e9e8");  // the evasion
    EXPECT_EQ(l.pos.state->check_count[WHITE], 12);
    EXPECT_EQ(l.pos.rule60(), 5);
    l.play("d0d1");  // quiet, no check
    EXPECT_EQ(l.pos.state->check_count[WHITE], 12);
    EXPECT_EQ(l.pos.rule60(), 6);
    l.play("e8f8");
    EXPECT_EQ(l.pos.rule60(), 7);
}

TEST(MakeMove, CheckCountBelowElevenKeepsCounting) {
    Line l("4k4/9/9/9/9/9/9/9/R8/3K5 w - - 5 30");
    l.states[0].check_count[WHITE] = 3;
    l.play("a1a9");
    EXPECT_EQ(l.pos.state->check_count[WHITE], 4);
    EXPECT_EQ(l.pos.rule60(), 6);
}

TEST(MakeMove, AdjustedKey) {
    // An all-zero filter reports no repetition, which leaves the rule60 part by itself. The key is
    // unchanged below 14 and then changes in steps of eight: 14 to 21 share rule60_mix(0), 22 to
    // 29 share another value, and 30 gives (30 - 14) / 8 = 2, the index in the last check.
    const uint8_t zero_filter[REPETITION_FILTER_SIZE] = {};
    const Key k = 0x123456789abcdef0ULL;
    for (int r = 0; r < 14; ++r)
        EXPECT_EQ(Position::adjusted_key(k, r, zero_filter), k) << r;
    for (int r = 15; r <= 21; ++r)
        EXPECT_EQ(Position::adjusted_key(k, r, zero_filter), Position::adjusted_key(k, 14, zero_filter)) << r;
    for (int r = 23; r <= 29; ++r)
        EXPECT_EQ(Position::adjusted_key(k, r, zero_filter), Position::adjusted_key(k, 22, zero_filter)) << r;
    EXPECT_NE(Position::adjusted_key(k, 14, zero_filter), k);
    EXPECT_NE(Position::adjusted_key(k, 22, zero_filter), Position::adjusted_key(k, 21, zero_filter));
    EXPECT_EQ(Position::adjusted_key(k, 14, zero_filter), k ^ rule60_mix(0));
    std::vector<uint8_t> filter(REPETITION_FILTER_SIZE, 0);
    filter[k & REPETITION_FILTER_MASK] = 1;
    EXPECT_EQ(Position::adjusted_key(k, 3, filter.data()), k ^ REPETITION_MIX);
    EXPECT_EQ(Position::adjusted_key(k, 30, filter.data()), k ^ rule60_mix(2) ^ REPETITION_MIX);
}

TEST(MakeMove, RepetitionFilterCountsEarlierPositions) {
    Line l("4k4/9/9/9/9/9/9/9/R8/3K5 w - - 0 1");
    const Key start = l.pos.key();
    EXPECT_EQ(l.pos.adjusted_key(), start);
    for (const char* m : {"a1b1", "e9e8", "b1a1", "e8e9"})
        l.play(m);
    EXPECT_EQ(l.pos.key(), start);
    // The count is 1, not 2: it covers the earlier visit and not the position now on the board,
    // which is why the first adjusted_key() equalled the plain key.
    EXPECT_EQ(l.pos.repetition_filter[start & REPETITION_FILTER_MASK], 1);
    EXPECT_EQ(l.pos.adjusted_key(), start ^ REPETITION_MIX);
    for (size_t i = 4; i > 0; --i)
        l.pos.undo_move(l.states[i].move);
    for (size_t i = 0; i < REPETITION_FILTER_SIZE; ++i)
        ASSERT_EQ(l.pos.repetition_filter[i], 0) << i;
}

TEST(MakeMove, KeyAfterMovePredictsTheChild) {
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    Move list[MAX_MOVES];
    for (Move* it = list, *end = generate_legal(pos, list); it != end; ++it) {
        const Key predicted = pos.key_after_move(*it);
        StateInfo next;
        pos.do_move(*it, next);
        EXPECT_EQ(predicted, pos.adjusted_key()) << format_move(*it);
        pos.undo_move(*it);
    }
    // From 13 on the prediction mixes in the child's counter.
    ASSERT_FALSE(pos.set("4k4/9/9/9/9/9/9/9/R8/3K5 w - - 13 9", &st));
    // A quiet move takes the counter from 13 to 14, where mixing begins. A prediction made with
    // the parent's 13 would leave the key unmixed.
    const Move m = mv("a1b1");
    const Key predicted = pos.key_after_move(m);
    StateInfo next;
    pos.do_move(m, next);
    EXPECT_EQ(pos.rule60(), 14);
    EXPECT_EQ(predicted, pos.adjusted_key());
}

TEST(MakeMove, RefreshFlags) {
    struct Case {
        const char* what;
        const char* fen;
        const char* move;
        bool white, black;
    };
    // The flags name the perspectives expected to need a refresh. Losing the last rook, or the
    // last of knights and cannons taken together, flags the side that lost it; with a cannon left,
    // a lost knight flags nobody.
    const Case cases[] = {
        {"king move", "3k5/9/9/9/9/9/9/9/9/4K4 w - - 0 1", "e0e1", true, false},
        {"last rook taken", "3k5/9/9/9/r8/9/9/9/9/R3K4 w - - 0 1", "a0a5", false, true},
        {"last knight taken, no cannon", "3k5/9/9/9/n8/9/9/9/9/R3K4 w - - 0 1", "a0a5", false, true},
        {"a knight taken while a cannon is left", "3k4c/9/9/9/n8/9/9/9/9/R3K4 w - - 0 1", "a0a5", false, false},
        {"quiet rook move", "3k5/9/9/9/9/9/9/9/9/R3K4 w - - 0 1", "a0a5", false, false},
        // The black king leaves the e-file while the white king stands on it:
        // the white perspective's mirror decision may change.
        {"king changes file", "4k4/9/9/9/9/9/9/9/4R4/4K4 b - - 0 1", "e9f9", true, true},
        {"king changes file, other king off the e-file", "4k4/9/9/9/9/9/9/9/9/3K5 b - - 0 1", "e9f9", false, true},
    };
    for (const Case& c : cases) {
        Line l(c.fen);
        const BoardDelta d = l.play(c.move);
        EXPECT_EQ(d.needs_refresh[WHITE], c.white) << c.what;
        EXPECT_EQ(d.needs_refresh[BLACK], c.black) << c.what;
    }
}

TEST(MakeMove, DeltaRecordsTheMove) {
    Line l("3k5/9/9/9/r8/9/9/9/9/R3K4 w - - 0 1");
    BoardDelta d = l.play("a0a5");
    EXPECT_EQ(d.piece, W_ROOK);
    EXPECT_EQ(d.from, sq("a0"));
    EXPECT_EQ(d.to, sq("a5"));
    EXPECT_EQ(d.removed_square, sq("a5"));
    EXPECT_EQ(d.removed_piece, B_ROOK);
    d = l.play("d9d8");
    EXPECT_EQ(d.removed_square, SQUARE_NONE);
}

TEST(MakeMove, PrefetchesTheTableCluster) {
    std::vector<Cluster> clusters(1000);
    TranspositionTable tt;
    tt.cluster_count = clusters.size();
    tt.table = clusters.data();
    // The key is scaled to the table size: these points fit key * 1000 / 2^64 rounded down, so the
    // highest key lands on 999 and 2^63 on 500.
    EXPECT_EQ(tt.cluster_of(0), clusters.data());
    EXPECT_EQ(tt.cluster_of(~Key(0)), clusters.data() + 999);
    EXPECT_EQ(tt.cluster_of(Key(1) << 63), clusters.data() + 500);
    Position pos;
    StateInfo st, next;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    const Move m = mv("h2e2");
    BoardDelta delta{};
    pos.do_move(m, next, pos.gives_check(m), delta, &tt, nullptr);
    EXPECT_EQ(pos.fen(), "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C2C4/9/RNBAKABNR b - - 1 1");
    // With the node's shared histories as well; the reply is a pawn move, so
    // the pawn-history entry of the new pawn key is touched too.
    SharedHistories histories(1);
    StateInfo third;
    const Move reply = mv("c6c5");
    BoardDelta reply_delta{};
    pos.do_move(reply, third, pos.gives_check(reply), reply_delta, &tt, &histories);
    EXPECT_EQ(pos.fen(), "rnbakabnr/9/1c5c1/p3p1p1p/2p6/9/P1P1P1P1P/1C2C4/9/RNBAKABNR w - - 2 2");
    // The clusters are borrowed: the table must not free them.
    tt.table = nullptr;
}

TEST(MakeMove, NullMove) {
    Line l("3k5/9/9/9/r8/9/9/9/9/R3K4 w - - 17 30");
    const Key key = l.pos.key();
    StateInfo ns;
    l.pos.do_null_move(ns);
    EXPECT_EQ(l.pos.key(), key ^ ZobristKeys.side);
    EXPECT_EQ(l.pos.rule60(), 17);
    // Move 30 with White to play is ply 2 * (30 - 1) = 58, and the null move does not advance it.
    EXPECT_EQ(l.pos.game_ply, 58);
    EXPECT_EQ(l.pos.state->plies_since_null, 0);
    EXPECT_EQ(l.pos.side_to_move, BLACK);
    EXPECT_EQ(l.pos.repetition_filter[key & REPETITION_FILTER_MASK], 1);
    l.pos.undo_null_move();
    EXPECT_EQ(l.pos.key(), key);
    EXPECT_EQ(l.pos.repetition_filter[key & REPETITION_FILTER_MASK], 0);
}

// Captures change the occupancy, and the verdict has to follow: once the rook has left e3, the
// cannon on e1 has no screen and cannot recapture on e5. Likewise the knight on d7 counts as a
// recapturer only when no rook on d0 pins it.
TEST(Exchange, Cases) {
    struct Case {
        const char* what;
        const char* fen;
        const char* move;
        int threshold;
        bool expected;
    };
    // Neighbouring thresholds pin the piece values: a rook lost for nothing passes at -1305 but
    // not at -1304, a knight won for nothing passes at 720 but not at 721. In the king cases the
    // knight takes a rook and the cannon on h2 takes it back over g2: 1305 - 720 = 585, which
    // fails 600 and passes 0. With a pawn closing the e-file the king may capture on e2 in turn,
    // and 600 is met.
    const Case cases[] = {
        {"rook takes a defended pawn", "3kr4/9/9/4p4/9/9/4R4/9/9/5K3 w - - 0 1", "e3e6", 0, false},
        {"rook takes a defended pawn, low threshold", "3kr4/9/9/4p4/9/9/4R4/9/9/5K3 w - - 0 1", "e3e6", -1200,
         true},
        {"rook steps next to a pawn", "3k5/9/9/4p4/R8/9/9/9/9/5K3 w - - 0 1", "a5e5", 1, false},
        {"rook steps next to a pawn, threshold 0", "3k5/9/9/4p4/R8/9/9/9/9/5K3 w - - 0 1", "a5e5", 0, false},
        {"rook steps next to a pawn, threshold -1304", "3k5/9/9/4p4/R8/9/9/9/9/5K3 w - - 0 1", "a5e5", -1304,
         false},
        {"rook steps next to a pawn, threshold -1305", "3k5/9/9/4p4/R8/9/9/9/9/5K3 w - - 0 1", "a5e5", -1305,
         true},
        {"the origin was the cannon's only screen", "5k3/9/9/9/4n4/9/4R4/9/4c4/3K5 w - - 0 1", "e3e5", 720,
         true},
        {"the origin was the cannon's only screen, more than the knight", "5k3/9/9/9/4n4/9/4R4/9/4c4/3K5 w - - 0 1",
         "e3e5", 721, false},
        {"the cannon recaptures over another screen", "5k3/9/9/9/R3n4/9/4P4/9/4c4/3K5 w - - 0 1", "a5e5", 0,
         false},
        {"king may not recapture under the enemy king's eye", "4k4/9/9/9/9/9/2N6/3Kr1Nc1/9/9 w - - 0 1", "c3e2",
         600, false},
        {"king recaptures when the file is closed", "4k4/9/9/9/4p4/9/2N6/3Kr1Nc1/9/9 w - - 0 1", "c3e2", 600,
         true},
        {"a pinned recapturer is not used", "3k5/9/3n5/9/R1p6/9/9/9/9/3RK4 w - - 0 1", "a5c5", 0, true},
        {"an unpinned recapturer is used", "3k5/9/3n5/9/R1p6/9/9/9/9/4K4 w - - 0 1", "a5c5", 0, false},
        {"winning a rook with a knight", "4k4/9/9/9/9/9/2N6/3Kr1Nc1/9/9 w - - 0 1", "c3e2", 0, true},
    };
    for (const Case& c : cases) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(c.fen, &st)) << c.what;
        const Move m = parse_move(pos, c.move);
        ASSERT_NE(m, NO_MOVE) << c.what;
        EXPECT_EQ(pos.see_at_least(m, c.threshold), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace QV_NS
