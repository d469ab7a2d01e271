/*
 * Counts move trees and compares them with stored numbers, with the plain model and with a sum
 * built by hand from do_move and undo_move. The stored numbers come from a text file that is
 * parsed into PerftLine records, and budgets decide which of them are run. The last test covers
 * the text form of moves, which must survive formatting followed by parsing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "support/random_positions.h"
#include "support/simple_board.h"

namespace QV_NS {
namespace {

// One data line: a position and its (depth, count) pairs in file order.
struct PerftLine {
    std::string fen;
    std::vector<std::pair<int, uint64_t>> counts;
};

// A file that cannot be opened yields an empty list rather than an error. The caller's check on
// the number of lines turns that into a failure.
std::vector<PerftLine> read_perft_file() {
    std::vector<PerftLine> lines;
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/perft.txt");
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::stringstream ss(text);
        PerftLine line;
        std::getline(ss, line.fen, ';');
        // Fields after the FEN read depth:count, so "2:1920" becomes {2, 1920}. A trailing
        // semicolon adds no field, but a field that does not start with a number makes stoi throw.
        for (std::string field; std::getline(ss, field, ';');) {
            const size_t colon = field.find(':');
            line.counts.emplace_back(std::stoi(field.substr(0, colon)), std::stoull(field.substr(colon + 1)));
        }
        lines.push_back(line);
    }
    return lines;
}

// Counts within a budget that keeps the suite fast; the deepest counts run
// in build/perft_bench.
TEST(Perft, CountsFromTheDataFile) {
    const uint64_t budget = TestSupport::slow_build() ? 100000 : 4000000;
    // The plain model gets a much smaller limit, so it confirms just the smaller counts.
    const uint64_t simple_budget = TestSupport::slow_build() ? 2000 : 40000;
    const auto lines = read_perft_file();
    ASSERT_GE(lines.size(), 10u);
    int checked = 0;
    for (const PerftLine& line : lines) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(line.fen, &st)) << line.fen;
        for (auto [depth, count] : line.counts) {
            // Skips this count alone; later pairs on the line are still looked at, whatever their
            // order.
            if (count > budget)
                continue;
            EXPECT_EQ(perft_count(pos, depth), count) << line.fen << " depth " << depth;
            ++checked;
            if (count <= simple_budget)
                EXPECT_EQ(Simple::perft(Simple::from_position(pos), depth), count) << line.fen << " depth " << depth;
        }
        EXPECT_EQ(pos.fen(), line.fen);  // the counts left the position as it was
    }
    // Fails if the budget or a shortened file leaves too few counts to mean anything.
    EXPECT_GT(checked, 30);
}

TEST(Perft, DepthTwoIsTheSumOfTheReplies) {
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    Move list[MAX_MOVES];
    Move* end = generate_legal(pos, list);
    uint64_t sum = 0;
    for (Move* it = list; it != end; ++it) {
        // The state for the move must stay alive until undo_move, so it is declared inside the
        // loop body.
        StateInfo next;
        pos.do_move(*it, next);
        Move replies[MAX_MOVES];
        sum += uint64_t(generate_legal(pos, replies) - replies);
        pos.undo_move(*it);
    }
    EXPECT_EQ(perft_count_below_root(pos, 2), sum);
    // The fixed number catches an error that both ways of counting share.
    EXPECT_EQ(sum, 1920u);
}

TEST(MoveText, FormatAndParse) {
    EXPECT_EQ(format_move(NULL_MOVE), "0000");
    EXPECT_EQ(format_move(NO_MOVE), "(none)");
    // Squares are rank * 9 + file: 19 is 2 * 9 + 1, b2, and 22 is 2 * 9 + 4, e2.
    EXPECT_EQ(format_move(make_move(19, 22)), "b2e2");
    // Formatting does not ask whether a move is possible: these are the first and last squares of
    // the board.
    EXPECT_EQ(format_move(make_move(0, 89)), "a0i9");
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    EXPECT_EQ(parse_move(pos, "b2e2"), make_move(19, 22));
    EXPECT_EQ(parse_move(pos, "h9g7"), NO_MOVE);  // the other side's move
    // Parsing is exact about case, length and spaces. "b2b8" is well formed but illegal, since a
    // cannon may not jump to an empty square, and the texts written for NULL_MOVE and NO_MOVE do
    // not read back as moves.
    for (const char* bad : {"B2E2", "b2e", "b2e2 ", " b2e2", "b2b8", "", "0000", "(none)", "z9z9", "b2e2x"})
        EXPECT_EQ(parse_move(pos, bad), NO_MOVE) << bad;
    // Every legal move reads back from its text.
    Move list[MAX_MOVES];
    for (Move* it = list, *end = generate_legal(pos, list); it != end; ++it)
        EXPECT_EQ(parse_move(pos, format_move(*it)), *it);
}

}  // namespace
}  // namespace QV_NS
