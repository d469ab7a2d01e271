// The root node's passes: a line's result comes from the line's own root
// moves only, never from a move of an earlier MultiPV line or one that
// "searchmoves" left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "search/search_constants.h"
#include "search/search_rig.h"

namespace QV_NS::SearchTesting {
namespace {

// White's e5 pawn takes the black rook in front of it; no other white move
// comes close.
constexpr const char* FREE_ROOK_FEN = "2bakab2/9/9/4r4/4P4/9/9/9/9/3AKA2R w - - 0 1";
constexpr const char* CAPTURE = "e5e6";
constexpr int DEPTH = 8;
// How far above the line's own score the window lies: out of reach of the
// line's moves, far below what the capture gives.
constexpr Value LINE_MARGIN = 100;

std::vector<std::string> other_moves(const Position& pos, const std::string& left_out) {
    Move list[MAX_MOVES];
    Move* end = generate_legal(pos, list);
    std::vector<std::string> out;
    for (Move* m = list; m != end; ++m)
        if (format_move(*m) != left_out)
            out.push_back(format_move(*m));
    return out;
}

TEST(RootSearch, LineScoreComesFromItsOwnMoves) {
    struct Case {
        const char* name;
        bool capture_is_line_1;     // else "searchmoves" left it out
        bool line_1_stored_first;   // the root entry holds line 1's exact result
    };
    const Case cases[] = {
        {"MultiPV line 2", true, false},
        {"MultiPV line 2 after line 1's store", true, true},
        {"searchmoves without the capture", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig rig(true);
        PlayedGame game(FREE_ROOK_FEN, {});
        const std::vector<std::string> others = other_moves(game.pos, CAPTURE);
        std::vector<std::string> all{CAPTURE};
        all.insert(all.end(), others.begin(), others.end());

        const std::vector<std::string>& root_moves = c.capture_is_line_1 ? all : others;
        const size_t pv_index = c.capture_is_line_1 ? 1 : 0;
        // A full window allows no ProbCut: the line's own score, and the
        // capture's.
        const Value line_value = rig.root_pass(game, root_moves, pv_index, DEPTH, -INFINITE_VALUE, INFINITE_VALUE);
        rig.clear();
        const Value capture_value = rig.root_pass(game, {CAPTURE}, 0, DEPTH, -INFINITE_VALUE, INFINITE_VALUE);
        const Value beta = line_value + LINE_MARGIN;
        ASSERT_GE(capture_value, beta + Search::SMALL_PROBCUT_MARGIN + LINE_MARGIN) << "the fixture lost its point";

        rig.clear();
        if (c.line_1_stored_first)
            ASSERT_EQ(rig.root_pass(game, all, 0, DEPTH, -INFINITE_VALUE, INFINITE_VALUE), capture_value);
        const Value v = rig.root_pass(game, root_moves, pv_index, DEPTH, beta - 1, beta);
        EXPECT_LT(v, beta) << "line " << line_value << ", capture " << capture_value;
    }
}

}  // namespace
}  // namespace QV_NS::SearchTesting
