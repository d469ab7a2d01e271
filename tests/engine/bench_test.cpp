// The bench's command list from its arguments and position sources, and the
// built-in positions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "board/position.h"
#include "engine/bench.h"
#include "engine/command_readers.h"
#include "engine/bench_positions.h"
#include "support/temp_dir.h"

namespace QV_NS {
namespace {

using Commands = std::vector<std::string>;

// The default "current-fen" is no real position. It passes through as plain text, which shows that
// building the list does not parse it.
BenchCommands commands_for(const std::string& args, const std::string& current = "current-fen") {
    std::istringstream is(args);
    return bench_commands(is, current);
}

// The two option changes and the new game that open every bench.
Commands opening(const std::string& threads, const std::string& hash) {
    // Threads come before Hash here, although the bench arguments name the hash size first.
    return {"setoption name Threads value " + threads, "setoption name Hash value " + hash, "ucinewgame"};
}

// Two commands per position, the setup and then the search, in list order.
Commands over_builtin_positions(const std::string& search) {
    Commands out;
    for (const std::string& p : BENCH_POSITIONS.get()) {
        out.push_back("position fen " + p);
        out.push_back(search);
    }
    return out;
}

// Takes a by value, so the caller's list stays unchanged.
Commands concat(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BenchPositions, FortyNineLegalPositionsOfTwoFields) {
    const std::vector<std::string>& list = BENCH_POSITIONS.get();
    ASSERT_EQ(list.size(), BENCH_POSITION_COUNT);
    EXPECT_EQ(list.front(), "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w");
    EXPECT_EQ(list.back(), "CnN1k1b2/c3a4/4ba3/9/2nr5/9/9/4C4/4A4/4KA3 w");
    for (const std::string& text : list) {
        // One space means two fields: placement and side to move, with no counters.
        EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1) << text;
        // Read the way the bench hands it over: "position fen " + text.
        Position pos;
        // Handed to read_position together with pos and kept alive beside it while the position is
        // queried below.
        std::unique_ptr<std::deque<StateInfo>> states;
        std::istringstream is("fen " + text);
        ASSERT_FALSE(read_position(is, pos, states)) << text;
        // The placement and side read back unchanged, the rest defaulted.
        EXPECT_EQ(pos.fen(), text + " - - 0 1");
        // The side to move must not be able to take the enemy king at once, which would mean the
        // previous move was illegal.
        EXPECT_FALSE(pos.attackers_of_colour(pos.side_to_move, pos.king_square(~pos.side_to_move))) << text;
    }
}

TEST(BenchCommands, TableOfArgumentLists) {
    struct Case {
        const char* args;
        Commands expected;
        size_t searches;
    };
    // Arguments are hash, threads, limit, position source and kind of search, with defaults 16, 1,
    // 13, the built-in list and depth. For "64 4 20" that gives Hash 64, Threads 4 and "go depth
    // 20" for every built-in position. With eval the limit of 1 appears in no command, yet the 49
    // evaluations still count as searches.
    const Case cases[] = {
        {"", concat(opening("1", "16"), over_builtin_positions("go depth 13")), 49},
        {"64 4 20", concat(opening("4", "64"), over_builtin_positions("go depth 20")), 49},
        {"32", concat(opening("1", "32"), over_builtin_positions("go depth 13")), 49},
        {"16 1 13 current", concat(opening("1", "16"), {"position fen current-fen", "go depth 13"}), 1},
        {"16 1 1 default eval", concat(opening("1", "16"), over_builtin_positions("eval")), 49},
        {"16 1 3 default perft", concat(opening("1", "16"), over_builtin_positions("go perft 3")), 49},
        {"16 2 5000 current nodes", concat(opening("2", "16"), {"position fen current-fen", "go nodes 5000"}), 1},
        // Nothing checks the words here: "go" reports a bad value later.
        {"x y z current", concat(opening("y", "x"), {"position fen current-fen", "go depth z"}), 1},
    };
    for (const Case& c : cases) {
        const BenchCommands b = commands_for(c.args);
        EXPECT_FALSE(b.unopened_file) << c.args;
        EXPECT_EQ(b.commands, c.expected) << c.args;
        EXPECT_EQ(b.search_count, c.searches) << c.args;
    }
    // 3 opening commands plus 2 for each of 49 positions make 101.
    EXPECT_EQ(commands_for("").commands.size(), 101u);
}

TEST(BenchCommands, PositionFileLinesAndSetoptionLines) {
    TestSupport::TempDir dir("quoravel-bench-test");
    const std::string file = dir.file("positions.txt");
    // The empty line is dropped. Lines whose first word is setoption pass through with their
    // leading spaces. Lines that contain setoption elsewhere, after a FEN or as part of a longer
    // word, are dropped altogether. A line of three spaces is not empty, so it becomes a position
    // command with no position text.
    std::ofstream(file) << "3k5/9/9/9/9/9/9/9/9/4K4 w\n"
                           "\n"
                           "setoption name Hash value 8\n"
                           "  setoption name Threads value 2\n"
                           "3k5/9/9/9/9/9/9/9/9/4K4 b setoption name Hash value 1\n"
                           "setoptionname\n"
                           "   \n"
                           "4k4/9/9/9/9/9/9/9/9/3K5 b - - 5 9";  // no final line end
    const BenchCommands b = commands_for("16 1 2 " + file);
    const Commands expected = concat(opening("1", "16"), {
                                                             "position fen 3k5/9/9/9/9/9/9/9/9/4K4 w",
                                                             "go depth 2",
                                                             "setoption name Hash value 8",
                                                             "  setoption name Threads value 2",
                                                             "position fen    ",
                                                             "go depth 2",
                                                             "position fen 4k4/9/9/9/9/9/9/9/9/3K5 b - - 5 9",
                                                             "go depth 2",
                                                         });
    EXPECT_EQ(b.commands, expected);
    // Counts the go commands alone, not the setoption lines, and includes the one for the blank
    // position.
    EXPECT_EQ(b.search_count, 3u);
}

TEST(BenchCommands, EmptyFileAndOnlySetoptionLinesRunTheOpeningAlone) {
    TestSupport::TempDir dir("quoravel-bench-test");
    // Creating and closing the stream is enough to leave an empty file on disk.
    std::ofstream(dir.file("empty.txt")).flush();
    // The second line is dropped because setoption is not its first word, so no search remains.
    std::ofstream(dir.file("options.txt")) << "setoption name Hash value 4\nfen setoption\n";
    EXPECT_EQ(commands_for("16 1 13 " + dir.file("empty.txt")).commands, opening("1", "16"));
    const BenchCommands b = commands_for("16 1 13 " + dir.file("options.txt"));
    EXPECT_EQ(b.commands, concat(opening("1", "16"), {"setoption name Hash value 4"}));
    EXPECT_EQ(b.search_count, 0u);
}

TEST(BenchCommands, UnopenableFileIsReported) {
    const BenchCommands b = commands_for("16 1 13 /nonexistent/quoravel/positions.txt");
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(b.unopened_file);
    EXPECT_EQ(*b.unopened_file, "/nonexistent/quoravel/positions.txt");
    // Not even the opening is returned, so a mistyped path changes no option and starts no new
    // game.
    EXPECT_TRUE(b.commands.empty());
}

TEST(BenchCommands, FirstWord) {
    // Leading spaces and tabs are skipped, and text without any word gives an empty string rather
    // than an error.
    const std::pair<const char*, const char*> cases[] = {
        {"go depth 3", "go"}, {"  setoption name x", "setoption"}, {"eval", "eval"}, {"", ""}, {"   ", ""},
        {"\tposition fen", "position"},
    };
    for (const auto& [text, word] : cases)
        EXPECT_EQ(first_word(text), word) << text;
}

}  // namespace
}  // namespace QV_NS
