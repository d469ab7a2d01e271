// The built `quoravel` program driven over real pipes: every reply is read
// from its standard output exactly as a GUI reads it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/position.h"
#include "engine/command_readers.h"
#include "pipe_test_support.h"
#include "support/long_games.h"
#include "support/temp_dir.h"

namespace QV_NS {
namespace {

using namespace PipeTest;

const std::string NETGEN = std::string(QV_BUILD_DIR) + "/netgen";

// The replies after the banner line.
Lines replies(const ScriptResult& r) {
    // Only a first line that starts with the program name is dropped. If the engine dies before
    // its banner, the list comes back as it is, so a failed start shows up in the caller's
    // comparisons instead of losing a real reply.
    Lines lines = r.lines;
    if (!lines.empty() && starts_with(lines.front(), "Quoravel "))
        lines.erase(lines.begin());
    return lines;
}

// Lines that the network check and the thread report print before a search
// or perft, dropped so that a test sees what follows.
Lines without_go_preamble(const Lines& lines) {
    // The filter works on the whole list, not just its head, because a script with several "go"
    // commands can print these lines before each one. The order of the remaining lines is kept, so
    // callers may index the result.
    Lines out;
    for (const std::string& l : lines)
        if (!starts_with(l, "info string Available processors: ") && !starts_with(l, "info string Using ")
            && !starts_with(l, "info string NNUE evaluation using ") && !starts_with(l, "info string Network replica "))
            out.push_back(l);
    return out;
}

// The expected FEN comes from read_position running inside the test process, so callers compare
// the built program with the same reader linked in directly. An empty move list is allowed: the
// command then ends in "moves" and the result is the FEN read back.
std::string expected_fen(const std::string& fen, const std::vector<std::string>& moves) {
    Position pos;
    std::unique_ptr<std::deque<StateInfo>> states;
    std::string command = "fen " + fen + " moves";
    for (const std::string& m : moves)
        command += " " + m;
    std::istringstream is(command);
    EXPECT_FALSE(read_position(is, pos, states));
    return pos.fen();
}

// Gives the exact reason text for a FEN that must be refused, so tests need not repeat the
// wording. EXPECT_TRUE does not stop the function, which is why the return still guards against
// reading an empty optional.
std::string fen_error(const std::string& fen) {
    Position pos;
    StateInfo st{};
    std::optional<PositionSetError> e = pos.set(fen, &st);
    EXPECT_TRUE(e) << fen;
    return e ? e->what() : "";
}

// This has to agree with the maximum the engine prints for Threads. Up to 256 hardware threads the
// result is 1024, while 320 would give 1280. hardware_concurrency may return 0 when the number is
// unknown, and the floor of 1024 covers that too.
int max_thread_count() { return std::max(1024, 4 * int(std::thread::hardware_concurrency())); }

// --- start-up, uci and the plain replies -----------------------------------

TEST(UciPipe, BannerComesFirstThenUciListsElevenOptionsInOrder) {
    // The script has no "quit": the end of standard input alone must finish the engine with code
    // 0. Many tests below rely on this.
    const ScriptResult r = run_script(ENGINE, "uci\n");
    ASSERT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
    ASSERT_GE(r.lines.size(), 1u);
    EXPECT_TRUE(starts_with(r.lines[0], "Quoravel 2026-09-06 by ")) << r.lines[0];
    // The list lines up with replies(r), which has lost the banner, so reply 1 is r.lines[2]. The
    // author line is copied from the output to let the rest be compared as a whole; the size check
    // keeps a short output from being read past its end.
    const Lines expected = {
        "id name Quoravel 2026-09-06",
        r.lines.size() > 2 ? r.lines[2] : "",  // the author line, checked below
        "",
        "option name Debug Log File type string default <empty>",
        "option name NumaPolicy type string default auto",
        "option name Threads type spin default 1 min 1 max " + std::to_string(max_thread_count()),
        "option name Hash type spin default 16 min 1 max 33554432",
        "option name Clear Hash type button",
        "option name Ponder type check default false",
        "option name MultiPV type spin default 1 min 1 max 128",
        "option name Move Overhead type spin default 10 min 0 max 5000",
        "option name nodestime type spin default 0 min 0 max 10000",
        "option name UCI_ShowWDL type check default false",
        "option name EvalFile type string default quoravel.nnue",
        "uciok",
    };
    EXPECT_EQ(replies(r), expected);
    EXPECT_TRUE(starts_with(expected[1], "id author ")) << expected[1];
}

// Comparing the full list proves the silence as well: a reply to a blank line or a comment would
// add an entry. The cases also fix that commands are case sensitive, that "go1" is not taken as
// "go", that inner and leading spaces are kept in the quote, and that words after "isready" are
// ignored.
TEST(UciPipe, UnknownCommandsAreQuotedExactlyAndCommentsAndEmptyLinesAreSilent) {
    const ScriptResult r = run_script(ENGINE,
                                      "foo  bar\n"
                                      "UCI\n"
                                      "go1 depth 1\n"
                                      "   leading\n"
                                      "\n"
                                      "      \n"
                                      "# a comment\n"
                                      "   #another\n"
                                      "isready and more words\n");
    EXPECT_EQ(r.status.code, 0);
    const Lines expected = {
        "Unknown command: 'foo  bar'. Type help for more information.",
        "Unknown command: 'UCI'. Type help for more information.",
        "Unknown command: 'go1 depth 1'. Type help for more information.",
        "Unknown command: '   leading'. Type help for more information.",
        "readyok",
    };
    EXPECT_EQ(replies(r), expected);
}

TEST(UciPipe, HelpAndCompilerReplies) {
    for (const char* word : {"help", "--help", "license", "--license"}) {
        const Lines lines = replies(run_script(ENGINE, std::string(word) + "\n"));
        // Four lines are the least that hold an empty first line, an empty last line and text at
        // index 1. The assertion must come first because front(), back() and lines[1] are
        // undefined on a list that is too short.
        ASSERT_GE(lines.size(), 4u) << word;
        EXPECT_EQ(lines.front(), "") << word;
        EXPECT_EQ(lines.back(), "") << word;
        EXPECT_NE(lines[1].find("Xiangqi"), std::string::npos) << word;
    }
    const Lines lines = replies(run_script(ENGINE, "compiler\n"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    // The compiler, architecture and word size are fixed here, so this test passes only for a
    // clang++ build for 64-bit x86-64. Only the prefixes are compared, which leaves version and
    // feature details free.
    EXPECT_TRUE(starts_with(lines[1], "Compiled by                : clang++ ")) << lines[1];
    EXPECT_TRUE(starts_with(lines[2], "Compilation architecture   : x86-64")) << lines[2];
    EXPECT_TRUE(starts_with(lines[3], "Compilation settings       : 64bit")) << lines[3];
    EXPECT_TRUE(starts_with(lines[4], "Compiler __VERSION__ macro : ")) << lines[4];
    EXPECT_EQ(lines[5], "");
}

TEST(UciPipe, BoardDumpOfTheStartPosition) {
    const Lines lines = replies(run_script(ENGINE, "d\n"));
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], " +---+---+---+---+---+---+---+---+---+");
    EXPECT_EQ(lines[2], " | r | n | b | a | k | a | b | n | r | 9");
    EXPECT_EQ(lines[4], " |   |   |   |   |   |   |   |   |   | 8");
    EXPECT_EQ(lines[20], " | R | N | B | A | K | A | B | N | R | 0");
    EXPECT_EQ(lines[22], "   a   b   c   d   e   f   g   h   i");
    EXPECT_EQ(lines[23], "");
    EXPECT_EQ(lines[24], std::string("Fen: ") + START_FEN);
    // Five characters for "Key: " and sixteen upper-case hexadecimal digits, so a 64-bit key must
    // be padded with leading zeros. The search for a foreign character starts at 5 to skip the
    // label.
    ASSERT_EQ(lines[25].size(), 5u + 16u);
    EXPECT_TRUE(starts_with(lines[25], "Key: "));
    EXPECT_EQ(lines[25].find_first_not_of("0123456789ABCDEF", 5), std::string::npos) << lines[25];
    EXPECT_EQ(lines[26], "Checkers: ");
}

TEST(UciPipe, CheckersAreListed) {
    // The red cannon on e4 attacks the black king on e9 over exactly one piece, the advisor on e8,
    // so it is the sole checker. The dump puts a space after each square, hence the trailing space
    // in the expected line.
    const Lines lines = replies(run_script(ENGINE, "position fen 3ak4/4a4/9/9/9/4C4/9/9/4c4/4K4 b - - 0 1\nd\n"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Checkers: e4 ");
}

TEST(UciPipe, FlipSwapsColoursAndTwiceRestores) {
    // Black is to move and the counters are 4 and 12, neither a default value, so the test can see
    // that flip changes the side to move but carries both counters over.
    const std::string fen = "2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12";
    const Lines once = replies(run_script(ENGINE, "position fen " + fen + "\nflip\nd\n"));
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(once[24], "Fen: " + flipped_fen(fen));
    EXPECT_NE(once[24].find(" w - - 4 12"), std::string::npos) << once[24];
    const Lines start = replies(run_script(ENGINE, "flip\nd\n"));
    // The start position mirrors onto itself when the colours are swapped, so only the side to
    // move differs from START_FEN.
    EXPECT_EQ(start[24], "Fen: rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR b - - 0 1");
    const Lines twice = replies(run_script(ENGINE, "position fen " + fen + "\nflip\nflip\nd\n"));
    ASSERT_EQ(twice.size(), 27u);
    EXPECT_EQ(twice[24], "Fen: " + fen);
}

TEST(UciPipe, PositionWithMoves) {
    struct Case {
        std::string command;
        std::string fen;
    };
    const std::string mid = "r1bakab1r/9/1cn3nc1/p1p1p1p1p/9/9/P1P1P1P1P/1CN3NC1/9/R1BAKAB1R w - - 0 1";
    // The word after "startpos" is dropped whatever it is, so "anything" serves as well as "moves"
    // and h2e2 is still played. In the next case h2e2 itself is the dropped word and no move
    // follows. A bare "moves" plays nothing, and an unknown kind of position leaves the start
    // position in place.
    const Case cases[] = {
        {"position startpos moves h2e2 h9g7", expected_fen(START_FEN, {"h2e2", "h9g7"})},
        {"position startpos anything h2e2", expected_fen(START_FEN, {"h2e2"})},
        {"position startpos h2e2", START_FEN},  // the word after startpos is dropped
        {"position fen " + mid + " moves a3a4 a6a5 b2b6", expected_fen(mid, {"a3a4", "a6a5", "b2b6"})},
        {"position fen " + mid + " moves", mid},
        {"position nonsense", START_FEN},
    };
    for (const Case& c : cases) {
        const Lines lines = replies(run_script(ENGINE, c.command + "\nd\n"));
        ASSERT_EQ(lines.size(), 27u) << c.command;
        EXPECT_EQ(lines[24], "Fen: " + c.fen) << c.command;
    }
}

// A game of 121 plies without a capture: its 60-move counter lies past the
// FEN's range, which only a FEN from the user must keep. Search, perft, flip,
// "d" and "eval" all work on the position the game reached.
TEST(UciPipe, AGamePastTheFenCounterRangeStaysUsable) {
    std::string game = "position startpos moves";
    for (const std::string& word : TestSupport::game_past_fen_counter_range())
        game += " " + word;
    const std::string board = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C2C4/9/RNBAKABNR";
    // The counters follow from the 121 plies: none was a capture, so the first is 121, and Black
    // has completed 60 moves from move number 1, which gives 61 with Black to move.
    const std::string fen = board + " b - - 121 61";

    // The same board with a counter a FEN may carry, for the counts and the
    // network's own evaluation, which do not read the counter.
    const Lines reference = replies(run_script(ENGINE, "position fen " + board + " b - - 0 61\ngo perft 2\neval\n"));
    // Returns an empty string when no line matches, so callers must check for that before they
    // compare two results, or two missing lines would count as equal.
    auto first_with = [](const Lines& lines, const std::string& prefix) {
        for (const std::string& l : lines)
            if (starts_with(l, prefix))
                return l;
        return std::string();
    };
    const std::string perft_total = first_with(reference, "Nodes searched: ");
    const std::string nnue = first_with(reference, "NNUE evaluation ");
    ASSERT_FALSE(perft_total.empty());
    ASSERT_FALSE(nnue.empty());

    // This test needs a live process instead of run_script, because each reply is awaited before
    // the next command is sent.
    EngineProcess engine(ENGINE);
    Lines seen;
    // Every line read is also kept in `seen`, so that the check for critical errors at the end
    // covers the whole session and not just the lines looked at on the way.
    auto read_until_prefix = [&](const std::string& prefix) {
        bool found = false;
        const Lines part = engine.read_until([&](const std::string& l) { return starts_with(l, prefix); }, &found);
        seen.insert(seen.end(), part.begin(), part.end());
        EXPECT_TRUE(found) << prefix;
        return part;
    };
    // "Checkers: " is the last line of the dump. Reading up to it consumes the dump completely,
    // and the next read starts with the reply to the next command.
    auto dumped_fen = [&] {
        engine.send("d");
        return first_with(read_until_prefix("Checkers: "), "Fen: ");
    };

    engine.send(game);
    EXPECT_EQ(dumped_fen(), "Fen: " + fen);
    engine.send("go depth 4");
    // Waiting for "bestmove" makes sure the search is over before the next command goes out. The
    // depth 4 line then shows that the search really ran to the requested depth.
    const Lines search = read_until_prefix("bestmove ");
    EXPECT_FALSE(first_with(search, "info depth 4 ").empty());
    engine.send("go perft 2");
    // The total must equal the one from the position with counter 0: perft counts legal move
    // sequences, and a high counter must not cut any of them off.
    EXPECT_EQ(first_with(read_until_prefix("Nodes searched: "), "Nodes searched: "), perft_total);
    engine.send("eval");
    const Lines eval = read_until_prefix("Final evaluation ");
    // The whole line is compared, figures included, with the one printed for the same board at
    // counter 0. The final evaluation is used only as the end mark and is not compared.
    EXPECT_EQ(first_with(eval, "NNUE evaluation "), nnue);

    engine.send("flip");
    // The flipped position carries the counter 121 as well, so flip must rebuild it without
    // applying the limit meant for a user's FEN. The second flip further down has to restore the
    // original text exactly.
    EXPECT_EQ(dumped_fen(), "Fen: " + flipped_fen(fen));
    engine.send("go depth 3");
    read_until_prefix("bestmove ");
    engine.send("go perft 1");
    read_until_prefix("Nodes searched: ");
    engine.send("flip");
    EXPECT_EQ(dumped_fen(), "Fen: " + fen);
    // The bench of the current position sets it from the engine's own text.
    engine.send("bench 16 1 2 current");
    read_until_prefix("bestmove ");
    EXPECT_EQ(dumped_fen(), "Fen: " + fen);

    engine.send("quit");
    // After "quit" the remaining output is drained before the wait, so an error printed at the
    // very end still reaches the scan below.
    const Lines rest = engine.read_all();
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(engine.wait().code, 0) << engine.error_output();
    for (const std::string& l : seen)
        EXPECT_EQ(l.find("CRITICAL ERROR"), std::string::npos) << l;

    // The user's FEN with that counter is still refused.
    const ScriptResult user = run_script(ENGINE, "position fen " + fen + "\n");
    // The same text that the engine printed itself through "d" ends the process with code 1 when
    // it arrives in a "position fen" command.
    EXPECT_EQ(user.status.code, 1);
    EXPECT_EQ(first_with(replies(user), "info string CRITICAL ERROR"),
              "info string CRITICAL ERROR: Command `position fen " + fen +
                  "` failed. Reason: Unsupported position. Rule60 counter out of range.");
}

// --- fatal command errors --------------------------------------------------

TEST(UciPipe, FatalCommandErrorsPrintOneLineAnEmptyLineAndExitOne) {
    struct Case {
        std::string command;
        std::string reason;
    };
    // The FEN cases expect the reason for a text with a space at its end, because the words of the
    // command are joined again with a space after each. Eleven digits exceed a 32-bit depth, and
    // twenty nines exceed even 64 bits. The second h2e2 is illegal since Black is to move by then,
    // and H2E2 shows that move text is case sensitive.
    const std::vector<Case> cases = {
        {"position fen", fen_error("")},
        {"position fen moves h2e2", fen_error("")},
        {"position fen rnbakabnr/9/1c5c1 w - - 0 1", fen_error("rnbakabnr/9/1c5c1 w - - 0 1 ")},
        {"position fen rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNX w - - 0 1",
         fen_error("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNX w - - 0 1 ")},
        {"position fen 4k4/9/9/9/9/9/9/9/9/9 w - - 0 1", fen_error("4k4/9/9/9/9/9/9/9/9/9 w - - 0 1 ")},
        {"position fen rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR x - - 0 1",
         fen_error("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR x - - 0 1 ")},
        {"position startpos moves h2e2 zz", "Illegal move: zz"},
        {"position startpos moves H2E2", "Illegal move: H2E2"},
        {"position startpos moves h2e2 h2e2", "Illegal move: h2e2"},
        {"go depth", "Invalid argument for 'depth'"},
        {"go depth x", "Invalid argument for 'depth'"},
        {"go depth 12345678901", "Invalid argument for 'depth'"},
        {"go nodes", "Invalid argument for 'nodes'"},
        {"go wtime abc", "Invalid argument for 'wtime'"},
        {"go movetime 99999999999999999999", "Invalid argument for 'movetime'"},
        {"go perft", "Invalid argument for 'perft'"},
        {"   go   movestogo -", "Invalid argument for 'movestogo'"},
    };
    for (const Case& c : cases) {
        // Commands after the fatal one are never read.
        const ScriptResult r = run_script(ENGINE, c.command + "\nisready\nd\n");
        const Lines lines = replies(r);
        ASSERT_TRUE(r.status.exited) << c.command;
        EXPECT_EQ(r.status.code, 1) << c.command;
        // Two lines are required before the unsigned lines.size() - 2 below, which would wrap
        // round on a shorter list. The error is the last text line and the empty line follows it.
        ASSERT_GE(lines.size(), 2u) << c.command;
        EXPECT_EQ(lines[lines.size() - 2],
                  "info string CRITICAL ERROR: Command `" + c.command + "` failed. Reason: " + c.reason)
            << c.command;
        EXPECT_EQ(lines.back(), "") << c.command;
        // An empty partial line means the output ended with a newline, so the message was written
        // out completely before the exit. The reason goes to standard output only; standard error
        // must stay empty.
        EXPECT_EQ(r.partial_last_line, "") << c.command;
        EXPECT_EQ(count_prefix(lines, "readyok"), 0u) << c.command;
        EXPECT_EQ(r.error_output, "") << c.command;
    }
}

TEST(UciPipe, LongValuesThatFitTheirTypeAreAccepted) {
    // Eleven digits fit a node count but not a depth; a depth followed by
    // letters is read up to the letters.
    const Lines lines = replies(run_script(ENGINE, "go nodes 12345678901 perft 1\ngo perft 1x\n"));
    // Both commands must reach perft and count the 44 first moves. 12345678901 is above
    // 2147483647, the largest 32-bit signed value, so the node limit has to be read into a wider
    // type.
    EXPECT_EQ(count_prefix(lines, "Nodes searched: 44"), 2u);
}

// --- perft -------------------------------------------------------------------

TEST(UciPipe, PerftTotalsMatchTheBoardData) {
    // Each data line is a FEN followed by fields of depth and count, all split at semicolons:
    // "FEN;1:44;2:1920" gives counts[1] = 44 and counts[2] = 1920. Empty lines and lines starting
    // with '#' are skipped.
    std::ifstream data(std::string(QV_TEST_DATA_DIR) + "/perft.txt");
    ASSERT_TRUE(data);
    std::string line;
    int positions = 0;
    while (std::getline(data, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string fen, item;
        std::getline(fields, fen, ';');
        std::map<int, uint64_t> counts;
        while (std::getline(fields, item, ';'))
            counts[std::stoi(item.substr(0, item.find(':')))] = std::stoull(item.substr(item.find(':') + 1));
        std::string script = "position fen " + fen + "\n";
        for (int depth = 1; depth <= 3; ++depth)
            script += "go perft " + std::to_string(depth) + "\n";
        const ScriptResult r = run_script(ENGINE, script);
        EXPECT_EQ(r.status.code, 0);
        const Lines lines = replies(r);
        // All three totals come from one run, so a line is expected once for each depth. A
        // position without moves prints the same zero total for all three commands, which is why
        // its line is expected three times.
        for (int depth = 1; depth <= 3; ++depth)
            EXPECT_EQ(count_line(lines, "Nodes searched: " + std::to_string(counts[depth])),
                      counts[1] ? 1u : 3u)  // the stalemate counts 0 at every depth
                << fen << " depth " << depth;
        // Depth 1 (the first block): one line per legal move, each ": 1".
        const Lines body = without_go_preamble(lines);
        // Counting stops at the first total, because the move lines of depths 2 and 3 come after
        // it and may also end in ": 1". The length test keeps substr from starting before the
        // beginning of a short line, such as the empty one.
        size_t ones = 0;
        for (const std::string& l : body) {
            if (starts_with(l, "Nodes searched: "))
                break;
            ones += l.size() > 3 && l.substr(l.size() - 3) == ": 1";
        }
        EXPECT_EQ(ones, counts[1]) << fen;
        ++positions;
    }
    // A data file that is empty or holds only comments would otherwise pass without checking a
    // single position.
    EXPECT_GE(positions, 10);
}

TEST(UciPipe, PerftPrintsThePreambleMoveLinesAndTheTotal) {
    const Lines lines = replies(run_script(ENGINE, "go perft 2\n"));
    // Four preamble lines, 44 moves and three closing lines: empty, total, empty. It is only a
    // lower bound here, enough to index the preamble; the exact count is checked once the preamble
    // has been removed.
    ASSERT_GE(lines.size(), 4u + 44u + 3u);
    EXPECT_TRUE(starts_with(lines[0], "info string Available processors: ")) << lines[0];
    EXPECT_EQ(lines[1], "info string Using 1 thread");
    EXPECT_EQ(lines[2], "info string NNUE evaluation using quoravel.nnue (64MiB, (62083, 1024, 32, 32, 1))");
    EXPECT_TRUE(starts_with(lines[3], "info string Network replica 1: ")) << lines[3];
    const Lines body = without_go_preamble(lines);
    ASSERT_EQ(body.size(), 44u + 3u);
    // The counts behind the moves must add up to the printed total, so the split by first move is
    // checked independently of the total itself. The number starts two characters after the
    // position of ": ".
    uint64_t sum = 0;
    for (size_t i = 0; i < 44; ++i)
        sum += std::stoull(body[i].substr(body[i].find(": ") + 2));
    EXPECT_EQ(sum, 1920u);
    EXPECT_EQ(body[44], "");
    EXPECT_EQ(body[45], "Nodes searched: 1920");
    EXPECT_EQ(body[46], "");
}

TEST(UciPipe, CommandLineFormRunsOneCommand) {
    // "isready" is waiting on standard input so that its missing reply proves the input is left
    // unread when arguments are given.
    ScriptResult r = run_script(ENGINE, "isready\n", {"go", "perft", "1"});
    EXPECT_EQ(r.status.code, 0);
    Lines lines = replies(r);
    EXPECT_EQ(count_prefix(lines, "Nodes searched: 44"), 1u);
    EXPECT_EQ(count_prefix(lines, "readyok"), 0u);  // standard input is not read

    r = run_script(ENGINE, "", {"foo", "bar"});
    EXPECT_EQ(r.status.code, 0);
    // The arguments are joined with a space after each, which shows as the space before the
    // closing quote. An unknown command is not fatal, so the exit code is 0.
    EXPECT_EQ(replies(r), Lines{"Unknown command: 'foo bar '. Type help for more information."});
}

// --- the network check -------------------------------------------------------

class NetworkCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the program in a directory without a network, run there.
        std::filesystem::copy_file(ENGINE, dir.file("quoravel"));
        std::filesystem::permissions(dir.file("quoravel"), std::filesystem::perms::owner_all);
    }
    // The program's own directory and the working directory are both the temporary one, so the
    // default network is found in neither.
    ScriptResult run_alone(const std::string& script) { return run_script(dir.file("quoravel"), script, {}, dir.path()); }

    TestSupport::TempDir dir{"quoravel-netcheck"};
};

// Checks the end of a run that failed for lack of a network: five error lines, `name` being the
// file asked for, then exit code 1. Only the last five replies are examined, so earlier answers
// are left to the caller. The fourth line is matched by its prefix and the default file name
// alone.
void expect_network_errors(const ScriptResult& r, const std::string& name) {
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 1);
    const Lines lines = replies(r);
    ASSERT_GE(lines.size(), 5u);
    const Lines last(lines.end() - 5, lines.end());
    EXPECT_EQ(last[0], "info string ERROR: Network evaluation parameters compatible with the engine must be available.");
    EXPECT_EQ(last[1], "info string ERROR: The network file " + name + " was not loaded successfully.");
    EXPECT_EQ(last[2],
              "info string ERROR: The UCI option EvalFile might need to specify the full path, including the "
              "directory name, to the network file.");
    EXPECT_TRUE(starts_with(last[3], "info string ERROR: ")) << last[3];
    EXPECT_NE(last[3].find("quoravel.nnue"), std::string::npos) << last[3];
    EXPECT_EQ(last[4], "info string ERROR: The engine will be terminated now.");
    EXPECT_EQ(r.partial_last_line, "");
}

TEST_F(NetworkCheck, MissingDefaultNetworkAnswersUciThenFailsAtTheFirstGo) {
    // Perft needs no evaluation to count moves, yet it must fail in the same way, as the network
    // check comes before either kind of "go". The second "isready" must get no answer.
    for (const char* go : {"go depth 1", "go perft 1"}) {
        const ScriptResult r = run_alone(std::string("uci\nisready\n") + go + "\nisready\n");
        const Lines lines = replies(r);
        EXPECT_EQ(count_prefix(lines, "uciok"), 1u);
        EXPECT_EQ(count_prefix(lines, "readyok"), 1u);  // the one before "go"
        EXPECT_EQ(count_prefix(lines, "Nodes searched"), 0u);
        expect_network_errors(r, "quoravel.nnue");
    }
}

TEST_F(NetworkCheck, EvalFileSwitchesNetworksAndBack) {
    const std::string other = dir.file("other.nnue");
    // The fixed seed makes the generated network the same on each run. Its output is silenced so
    // that only a failure shows, through the exit status.
    ASSERT_EQ(std::system((NETGEN + " random --seed 7 --output " + other + " > /dev/null").c_str()), 0);
    const ScriptResult r = run_script(ENGINE,
                                      "setoption name EvalFile value " + other + "\ngo perft 1\n"
                                      "setoption name EvalFile value quoravel.nnue\ngo perft 1\n"
                                      "setoption name EvalFile value <empty>\ngo perft 1\n");
    EXPECT_EQ(r.status.code, 0);
    const Lines lines = replies(r);
    const std::string figures = " (64MiB, (62083, 1024, 32, 32, 1))";
    EXPECT_EQ(count_prefix(lines, "info string NNUE evaluation using " + other + figures), 1u);
    // Two of the three runs use the default network: one after it is named, one after "<empty>",
    // which selects the default again. This test runs ENGINE from the build directory, since the
    // copy in `dir` has no default network.
    EXPECT_EQ(count_prefix(lines, "info string NNUE evaluation using quoravel.nnue" + figures), 2u);
    EXPECT_EQ(count_prefix(lines, "info string Network replica 1: "), 3u);
}

TEST_F(NetworkCheck, CorruptEvalFileKeepsTheWeightsInUseUntilTheCheck) {
    const std::string bad = dir.file("bad.nnue");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the engine opens it.
    std::ofstream(bad) << "not a network";
    // Asking for the loaded name again reads nothing: the old weights serve.
    ScriptResult r = run_script(ENGINE, "setoption name EvalFile value " + bad + "\nisready\n"
                                        "setoption name EvalFile value quoravel.nnue\ngo perft 1\n");
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(count_prefix(replies(r), "readyok"), 1u);
    EXPECT_EQ(count_prefix(replies(r), "Nodes searched: 44"), 1u);

    r = run_script(ENGINE, "setoption name EvalFile value " + bad + "\nisready\ngo perft 1\n");
    // "readyok" shows that setting the bad name alone does not end the engine; the failure comes
    // at "go", and the error names the file last asked for, not the one still loaded.
    EXPECT_EQ(count_prefix(replies(r), "readyok"), 1u);
    expect_network_errors(r, bad);

    r = run_script(ENGINE, "setoption name EvalFile value " + dir.file("absent.nnue") + "\ngo depth 1\n");
    expect_network_errors(r, dir.file("absent.nnue"));
}

// --- option handlers ---------------------------------------------------------

// The replies to one setoption, closed by an isready.
Lines option_replies(const std::string& setoptions) {
    // The argument must end with a newline, or "isready" would join the last command. Because
    // "readyok" is the last reply, whatever precedes it belongs to the options, and an empty
    // result means they printed nothing.
    const ScriptResult r = run_script(ENGINE, setoptions + "isready\n");
    EXPECT_EQ(r.status.code, 0) << setoptions;
    Lines lines = replies(r);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines.back(), "readyok");
        lines.pop_back();
    }
    return lines;
}

// The CPUs this process may run on, in ascending order. The engine is a child process and inherits
// the same set. If the call fails the set stays empty, which the caller asserts against.
std::vector<int> startup_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

TEST(UciPipe, ThreadsOption) {
    for (int n : {4, 15, 1}) {
        const Lines lines = option_replies("setoption name Threads value " + std::to_string(n) + "\n");
        ASSERT_EQ(lines.size(), 1u) << n;
        const std::string text = n == 1 ? "info string Using 1 thread" : "info string Using " + std::to_string(n) + " threads";
        // Whether threads are bound depends on the machine's NUMA layout, so the report may end
        // after the count or go on with the binding. The singular for 1 has to match exactly.
        EXPECT_TRUE(lines[0] == text || starts_with(lines[0], text + " with NUMA node thread binding: ")) << lines[0];
    }
    // Above the maximum: ignored without a word, the thread count stays.
    EXPECT_EQ(option_replies("setoption name Threads value " + std::to_string(max_thread_count() + 1) + "\n"), Lines{});
    EXPECT_EQ(option_replies("setoption name Threads value 0\n"), Lines{});
    const Lines go = replies(run_script(ENGINE, "setoption name Threads value 3\ngo perft 1\n"));
    // One report comes from setoption and the other from the preamble of "go", which shows that
    // the new count is still in force there.
    EXPECT_EQ(count_prefix(go, "info string Using 3 threads"), 2u);
}

TEST(UciPipe, HashAndClearHashPrintNothing) {
    EXPECT_EQ(option_replies("setoption name Hash value 1\n"), Lines{});
    EXPECT_EQ(option_replies("setoption name Hash value 2048\nsetoption name Clear Hash\n"), Lines{});
    // Neither value is accepted: 0 lies below the minimum of 1, and "12x" is not a whole number.
    // The silence also shows that option names ignore case, since an unknown name would be
    // reported.
    EXPECT_EQ(option_replies("setoption name hash value 0\nsetoption name Hash value 12x\n"), Lines{});
    EXPECT_EQ(option_replies("ucinewgame\nsetoption name Clear Hash\n"), Lines{});
}

TEST(UciPipe, NumaPolicyOption) {
    const std::vector<int> cpus = startup_cpus();
    ASSERT_FALSE(cpus.empty());
    Lines lines = option_replies("setoption name NumaPolicy value none\n");
    ASSERT_EQ(lines.size(), 2u);
    // With "none" the range covers all online processors from 0, so 8 of them print as "0-7", and
    // the thread line carries no binding.
    EXPECT_EQ(lines[0], "info string Available processors: 0-" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN) - 1));
    EXPECT_EQ(lines[1], "info string Using 1 thread");

    // Two nodes of one CPU each need two CPUs, so this part is left out on a smaller set. In
    // "a::b" the empty node between the colons vanishes. The binding reads threads/CPUs for each
    // node: one thread gives 1/1:0/1, and four spread evenly as 2/1:2/1.
    if (cpus.size() >= 2) {
        const std::string a = std::to_string(cpus[0]), b = std::to_string(cpus[1]);
        lines = option_replies("setoption name NumaPolicy value " + a + "::" + b + "\n");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "info string Available processors: " + a + ":" + b);
        EXPECT_EQ(lines[1], "info string Using 1 thread with NUMA node thread binding: 1/1:0/1");
        lines = option_replies("setoption name NumaPolicy value " + a + ":" + b + "\nsetoption name Threads value 4\n");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "info string Using 4 threads with NUMA node thread binding: 2/1:2/1");
    }
    for (const char* v : {"auto", "system", "hardware"}) {
        lines = option_replies(std::string("setoption name NumaPolicy value ") + v + "\n");
        ASSERT_EQ(lines.size(), 2u) << v;
        EXPECT_TRUE(starts_with(lines[0], "info string Available processors: ")) << v;
        EXPECT_TRUE(starts_with(lines[1], "info string Using 1 thread")) << v;
    }
    // A CPU may appear only once in the whole policy, whether repeated inside a node as in "0-3,2"
    // or across nodes as in "0:0". The full comparison also shows that a refused value reports no
    // new processors or threads.
    for (const std::string v : {"0-3,2", "0:0", "x", ":", ""}) {
        lines = option_replies("setoption name NumaPolicy value " + v + "\n");
        EXPECT_EQ(lines, Lines{"info string NumaPolicy: invalid value '" + v + "', keeping previous config."}) << v;
    }
}

TEST(UciPipe, DebugLogFileCopiesBothDirections) {
    TestSupport::TempDir dir("quoravel-log");
    const std::string log = dir.file("log.txt");
    const ScriptResult r = run_script(ENGINE, "setoption name Debug Log File value " + log
                                                  + "\nisready\nsetoption name Debug Log File value <empty>\nisready\n");
    EXPECT_EQ(r.status.code, 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // Input is logged behind ">> " and output behind "<< ". Matching both lines in one string
    // proves that they stand next to each other and in the right order.
    EXPECT_NE(text.str().find(">> isready\n<< readyok\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(">> setoption name Debug Log File value <empty>"), std::string::npos);
    // The second reply comes after the log was stopped.
    EXPECT_EQ(text.str().find("readyok"), text.str().rfind("readyok")) << text.str();

    // The parent directories do not exist, so the file cannot be created. This error is fatal and
    // goes to standard error, unlike the command errors above, and the "isready" after it is never
    // answered.
    const ScriptResult bad = run_script(ENGINE, "setoption name Debug Log File value " + dir.file("no/such/dir") + "\nisready\n");
    EXPECT_EQ(bad.status.code, 1);
    EXPECT_EQ(bad.error_output, "Unable to open debug log file \"" + dir.file("no/such/dir") + "\"\n");
    EXPECT_EQ(count_prefix(replies(bad), "readyok"), 0u);
}

TEST(UciPipe, UnknownOptionIsNamed) {
    // The name is rebuilt from its words with single spaces, so the double space is lost in the
    // reply, unlike in the quote of an unknown command. An unknown option is not fatal:
    // option_replies also checks for exit code 0.
    EXPECT_EQ(option_replies("setoption name No Such  Thing value 3\n"), Lines{"No such option: No Such Thing"});
    EXPECT_EQ(option_replies("setoption\n"), Lines{"No such option: "});
}

}  // namespace
}  // namespace QV_NS
