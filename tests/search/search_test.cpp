// The search proper through a fixed-depth search: mates found and proven by
// brute force, lost positions without legal moves, the game rules inside the
// tree, mate scores through the table, and reproducible node counts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "search/search_helpers.h"
#include "search/search_rig.h"
#include "support/random_positions.h"

namespace QV_NS::SearchTesting {
namespace {

struct MateCase {
    int moves;
    bool quiet;
    int depth;
    std::string fen;
};

std::vector<MateCase> mate_cases() {
    std::vector<MateCase> out;
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/search_mates.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        MateCase c;
        std::string kind;
        words >> c.moves >> kind >> c.depth;
        c.quiet = kind == "quiet";
        std::getline(words >> std::ws, c.fen);
        out.push_back(c);
    }
    return out;
}

Value mate_in_plies(int plies) { return MATE_VALUE - plies; }

std::vector<std::string> texts(const std::vector<Move>& moves) {
    std::vector<std::string> out;
    for (Move m : moves)
        out.push_back(format_move(m));
    return out;
}

TEST(Search, MateFixturesAreExactMateDistances) {
    const std::vector<MateCase> cases = mate_cases();
    ASSERT_EQ(cases.size(), 5u);
    for (const MateCase& c : cases) {
        SCOPED_TRACE(c.fen);
        PlayedGame game(c.fen, {});
        EXPECT_TRUE(forces_mate_within(game.pos, c.moves));
        EXPECT_FALSE(forces_mate_within(game.pos, c.moves - 1));
        if (c.quiet) {
            Move list[MAX_MOVES];
            Move* end = generate_legal(game.pos, list);
            int mating = 0;
            for (Move* m = list; m != end; ++m) {
                StateInfo st;
                const bool check = game.pos.gives_check(*m);
                game.pos.do_move(*m, st);
                if (no_legal_move(game.pos)) {
                    ++mating;
                    EXPECT_FALSE(check) << format_move(*m);
                }
                game.pos.undo_move(*m);
            }
            EXPECT_GT(mating, 0);
        }
    }
}

TEST(Search, FindsMatesInOneTwoAndThree) {
    SearchRig rig(true);
    for (const MateCase& c : mate_cases()) {
        SCOPED_TRACE(c.fen);
        rig.clear();
        const int plies = 2 * c.moves - 1;
        const SearchResult r = rig.search(c.fen, {}, c.depth);
        EXPECT_EQ(r.score, mate_in_plies(plies));
        EXPECT_EQ(rig.bestmove_text, format_move(r.best));
        // The line is the mate itself: every White move keeps the mate
        // forced, and the line ends without a legal move for Black.
        ASSERT_EQ(r.pv.size(), size_t(plies));
        PlayedGame line(c.fen, texts(r.pv));
        EXPECT_TRUE(no_legal_move(line.pos));
        PlayedGame after_first(c.fen, {format_move(r.best)});
        if (c.moves > 1)
            EXPECT_FALSE(no_legal_move(after_first.pos));
        PlayedGame root(c.fen, {});
        StateInfo st;
        root.pos.do_move(r.best, st);
        Move replies[MAX_MOVES];
        Move* end = generate_legal(root.pos, replies);
        for (Move* m = replies; m != end; ++m) {
            StateInfo st2;
            root.pos.do_move(*m, st2);
            EXPECT_TRUE(forces_mate_within(root.pos, c.moves - 1)) << format_move(*m);
            root.pos.undo_move(*m);
        }
    }
}

// The positions at the end of the first two fixtures: Black checkmated, and
// Black not in check but without a legal move.
const char* const CHECKMATED = "4k2R1/R8/9/9/9/9/9/9/9/3K5 b - - 1 1";
const char* const STALEMATED = "4k4/9/4P4/9/9/9/9/B8/5R3/3K5 b - - 1 1";

TEST(Search, NoLegalMoveLosesInCheckOrNot) {
    SearchRig rig;
    for (const char* fen : {CHECKMATED, STALEMATED}) {
        SCOPED_TRACE(fen);
        PlayedGame game(fen, {});
        ASSERT_TRUE(no_legal_move(game.pos));
        EXPECT_EQ(game.pos.checkers() != 0, fen == CHECKMATED);
        for (int ply : {1, 4, 7}) {
            EXPECT_EQ(rig.node(game, ply, 3, -INFINITE_VALUE + 1, INFINITE_VALUE - 1), ply - MATE_VALUE);
            EXPECT_EQ(rig.quiescence(game, ply, -INFINITE_VALUE + 1, INFINITE_VALUE - 1), ply - MATE_VALUE);
        }
    }
}

// Games from the adjudication fixtures whose final position repeats an
// earlier one inside the tree (judged at ply 5): the node routines return the
// verdict, with the +-1 draw value in the main search and exactly 0 in the
// quiescence search.
struct RuleCase {
    const char* what;
    const char* fen;
    std::vector<std::string> moves;
    Value verdict;  // for the side to move; 0 = draw
};

const std::vector<RuleCase>& rule_cases() {
    static const std::vector<RuleCase> cases = {
        {"perpetual check by White", "4k4/R8/9/9/9/9/9/9/9/3K5 w - - 0 1",
         {"a8a9", "e9e8", "a9a8", "e8e9", "a8a9"}, 31995},
        {"perpetual check, checker to move", "R3k4/9/9/9/9/9/9/9/9/3K5 b - - 0 1",
         {"e9e8", "a9a8", "e8e9", "a8a9", "e9e8"}, -31995},
        {"perpetual chase of an unprotected knight", "5k3/9/9/n8/9/9/2R6/9/9/3K5 w - - 0 1",
         {"c3a3", "a6c7", "a3c3", "c7a6", "c3a3"}, 31995},
        {"plain repetition", "4k4/9/9/4p4/9/9/4P4/9/9/4K4 w - - 0 1",
         {"e0e1", "e9e8", "e1e0", "e8e9", "e0e1"}, 0},
        {"rook following a rook that can take it back", "5k3/9/9/7r1/9/9/1R7/9/9/3K5 w - - 0 1",
         {"b3h3", "h6b6", "h3b3", "b6h6", "b3h3"}, 0},
    };
    return cases;
}

TEST(Search, RulesInsideTheTree) {
    SearchRig rig;
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.what);
        PlayedGame game(c.fen, c.moves);
        const Value v = rig.node(game, 5, 4, -INFINITE_VALUE + 1, INFINITE_VALUE - 1);
        if (c.verdict)
            EXPECT_EQ(v, c.verdict);
        else
            EXPECT_TRUE(v == 1 || v == -1) << v;
        EXPECT_EQ(rig.quiescence(game, 5, -INFINITE_VALUE + 1, INFINITE_VALUE - 1), c.verdict);
    }
}

// A whole search whose root move completes a cycle for the third time: a
// perpetual check or chase loses for the side that keeps it up, a plain
// repetition is a draw. Without the history the same move is fine.
TEST(Search, RepeatingRootMoveIsJudgedByTheRules) {
    struct Case {
        const char* what;
        const char* fen;
        std::vector<std::string> cycle;  // four plies, played twice
        bool loses;
    };
    const Case cases[] = {
        {"perpetual check", "4k4/R8/9/9/9/9/9/9/9/3K5 w - - 0 1", {"a8a9", "e9e8", "a9a8", "e8e9"}, true},
        {"perpetual chase", "5k3/9/9/n8/9/9/2R6/9/9/3K5 w - - 0 1", {"c3a3", "a6c7", "a3c3", "c7a6"}, true},
        {"plain repetition", "4k4/9/9/4p4/9/9/4P4/9/9/4K4 w - - 0 1", {"e0e1", "e9e8", "e1e0", "e8e9"}, false},
    };
    SearchRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> history = c.cycle;
        history.insert(history.end(), c.cycle.begin(), c.cycle.end());
        rig.clear();
        const SearchResult repeated = rig.search(c.fen, history, 4, {c.cycle[0]});
        if (c.loses)
            EXPECT_EQ(repeated.score, -mate_in_plies(1));
        else
            EXPECT_TRUE(repeated.score == 1 || repeated.score == -1) << repeated.score;
        rig.clear();
        const SearchResult fresh = rig.search(c.fen, {}, 4, {c.cycle[0]});
        EXPECT_GT(std::abs(fresh.score - repeated.score), 1);
    }
}

// Mate in 2 for White without captures: from 60-move counter 118 the counter
// reaches 120 on Black's reply and the game is drawn before the mate; from
// 117 the mate lands exactly at 120 and still counts.
TEST(Search, SixtyMoveRuleDrawsALateMate) {
    const std::string placement = "N8/C4k3/9/9/9/9/9/4K4/9/9 w - - ";
    SearchRig rig(true);
    const SearchResult early = rig.search(placement + "0 1", {}, 6);
    EXPECT_EQ(early.score, mate_in_plies(3));
    rig.clear();
    const SearchResult in_time = rig.search(placement + "117 1", {}, 6);
    EXPECT_EQ(in_time.score, mate_in_plies(3));
    rig.clear();
    const SearchResult late = rig.search(placement + "118 1", {}, 6);
    EXPECT_LT(std::abs(late.score), MATE_THRESHOLD);
}

TEST(Search, MateScoresToAndFromTheTable) {
    using Search::value_from_tt;
    using Search::value_to_tt;
    struct Case {
        Value stored;
        int ply, rule60;
        Value read;
    };
    const Case cases[] = {
        {31990, 3, 110, 31987},   {31990, 3, 111, EVAL_LIMIT}, {-31990, 3, 110, -31987},
        {-31990, 3, 111, -EVAL_LIMIT}, {NONE_VALUE, 7, 0, NONE_VALUE}, {31753, 9, 119, 31753},
        {-250, 9, 119, -250},     {32000, 0, 119, 32000},      {31754, 2, 0, EVAL_LIMIT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_from_tt(c.stored, c.ply, c.rule60), c.read) << c.stored << " " << c.ply << " " << c.rule60;
    for (int ply = 0; ply < 40; ply += 3)
        for (Value v : {31999 - ply, -(31999 - ply), 31890 - ply, -(31890 - ply), 500, -17})
            EXPECT_EQ(value_from_tt(value_to_tt(v, ply), ply, 0), v);
    // A mate stored relative to its node reads back at the node's own ply.
    EXPECT_EQ(value_to_tt(31990, 6), 31996);
    EXPECT_EQ(value_from_tt(31996, 2, 0), 31994);
}

// After a search of a mate in 2, the table holds the mate relative to each
// node; searching the position after White's first move (Black to move, a
// ply further from the mate) must read it back as one ply shorter.
TEST(Search, MateScoresReadBackAtAnotherPly) {
    const std::string fen = "N8/C4k3/9/9/9/9/9/4K4/9/9 w - - 0 1";
    SearchRig rig(true);
    const SearchResult first = rig.search(fen, {}, 6);
    ASSERT_EQ(first.score, mate_in_plies(3));
    for (int depth : {1, 2, 6}) {
        SCOPED_TRACE(depth);
        const SearchResult child = rig.search(fen, {format_move(first.best)}, depth);
        EXPECT_EQ(child.score, -mate_in_plies(2));
    }
}

TEST(Search, RepeatedSearchesAreIdentical) {
    const int depth = TestSupport::slow_build() ? 6 : 9;
    for (bool network : {false, true}) {
        SearchRig rig(network);
        for (const char* fen : {TestSupport::START_FEN,
                                "r1bakab1r/9/1cn4c1/p1p1p3p/6p2/2P6/P3P1P1P/1C2C1N2/9/RNBAKAB1R b - - 0 1"}) {
            SCOPED_TRACE(fen);
            rig.clear();
            const SearchResult a = rig.search(fen, {}, depth);
            rig.clear();
            const SearchResult b = rig.search(fen, {}, depth);
            EXPECT_EQ(a.nodes, b.nodes);
            EXPECT_EQ(a.best, b.best);
            EXPECT_EQ(a.score, b.score);
            EXPECT_EQ(a.pv, b.pv);
            EXPECT_GT(a.nodes, uint64_t(depth));
        }
    }
}

}  // namespace
}  // namespace QV_NS::SearchTesting
