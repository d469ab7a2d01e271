// "bench", "speedtest" and "eval" through the built program over real pipes:
// the progress and report on standard error, the searches' own replies on
// standard output, the options they leave behind, and the bench signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "board/position.h"
#include "engine/bench_positions.h"
#include "engine/command_readers.h"
#include "engine/eval_trace.h"
#include "pipe_test_support.h"
#include "nnue/network.h"
#include "nnue/network_allocation.h"
#include "support/temp_dir.h"

namespace QV_NS {
namespace {

using namespace PipeTest;

// Reached from the test data directory set at build time, so the working directory of the test run
// does not matter.
const std::string README = std::string(QV_TEST_DATA_DIR) + "/../../README.md";

// The bench signature recorded in the README ("Bench signature: N").
uint64_t readme_signature() {
    // A file that cannot be opened yields no lines and ends in the failure below.
    std::ifstream in(README);
    const std::regex line("Bench signature: ([0-9]+)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // The search matches anywhere in a line, so text around the phrase does no harm; the first
        // hit wins.
        if (std::regex_search(l, m, line))
            return std::stoull(m[1]);
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and 0 returned.
    ADD_FAILURE() << "no bench signature in " << README;
    return 0;
}

// The numbers stay 0 when no report was found.
struct BenchReport {
    uint64_t time_ms = 0, nodes = 0, nps = 0;
    // An entry is the total, a space and the FEN, as in "1 4k4/... w - - 0 1"; the running number
    // is checked while parsing and then dropped.
    std::vector<std::string> progress;  // the text inside "Position: i/N (...)"
};

// Parses the bench's standard error: progress lines, then exactly the report.
BenchReport parse_bench_report(const std::string& err) {
    BenchReport r;
    // Groups 1 to 3 are time, nodes and rate. The newline in front belongs to the report, so the
    // text before the match ends with the last progress block.
    const std::regex report(
        "\n===========================\nTotal time \\(ms\\) : ([0-9]+)\nNodes searched  : ([0-9]+)\n"
        "Nodes/second    : ([0-9]+)\n$");
    std::smatch m;
    // The message shows the last 400 characters, where the report is due; the size test keeps the
    // unsigned subtraction from wrapping on shorter text.
    EXPECT_TRUE(std::regex_search(err, m, report)) << err.substr(err.size() > 400 ? err.size() - 400 : 0);
    // EXPECT does not leave the function, and converting an empty group with stoull would throw.
    if (m.empty())
        return r;
    r.time_ms = std::stoull(m[1]);
    r.nodes = std::stoull(m[2]);
    r.nps = std::stoull(m[3]);
    EXPECT_GE(r.time_ms, 1u);
    // Whole-number division: 5000 nodes in 3 ms must read 1666666.
    EXPECT_EQ(r.nps, 1000 * r.nodes / r.time_ms);

    // Before the report: "\nPosition: i/N (fen)\n" blocks and nothing else.
    const std::string head = err.substr(0, size_t(m.position(0)));
    const std::regex block("\nPosition: ([0-9]+)/([0-9]+) \\(([^)]*)\\)\n");
    // End of the last block seen. A block that starts anywhere else has stray text in front of it,
    // which the iterator alone would skip silently.
    size_t at = 0;
    for (std::sregex_iterator it(head.begin(), head.end(), block), end; it != end; ++it) {
        EXPECT_EQ(size_t(it->position(0)), at) << "unexpected text on standard error";
        at = size_t(it->position(0) + it->length(0));
        // Compared before the entry is added, so the numbering must run 1, 2, 3 without gaps.
        EXPECT_EQ(std::stoul((*it)[1]), r.progress.size() + 1);
        r.progress.push_back((*it)[2].str() + " " + (*it)[3].str());
    }
    // Catches text after the last block; with no block at all, nothing may stand before the
    // report.
    EXPECT_EQ(at, head.size()) << "unexpected text on standard error";
    return r;
}

// Sum over the searches of the node count of each search's last full info
// line before its bestmove.
uint64_t nodes_of_last_info_lines(const Lines& lines) {
    // The variable last is overwritten by each count and added at the bestmove: counts 20, 90,
    // bestmove, 50, bestmove give 90 + 50 = 140. The reset to 0 keeps a search without a count
    // from adding the previous one's again. An info line without a nodes field changes nothing.
    uint64_t total = 0, last = 0;
    const std::regex nodes(" nodes ([0-9]+) ");
    for (const std::string& l : lines) {
        std::smatch m;
        if (starts_with(l, "info depth ") && std::regex_search(l, m, nodes))
            last = std::stoull(m[1]);
        else if (starts_with(l, "bestmove ")) {
            total += last;
            last = 0;
        }
    }
    return total;
}

std::string write_file(const TestSupport::TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the engine is started with the path.
    std::ofstream(path) << text;
    return path;
}

TEST(BenchPipe, PlainBenchSearchesTheFortyNinePositionsAndMatchesTheSignature) {
    // The command goes in as a program argument with an empty input script; other tests send it
    // over standard input.
    const ScriptResult r = run_script(ENGINE, "", {"bench"});
    ASSERT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);

    // Fatal, because the loop below indexes 49 entries.
    ASSERT_EQ(report.progress.size(), 49u);
    for (size_t i = 0; i < 49; ++i)
        EXPECT_EQ(report.progress[i], "49 " + BENCH_POSITIONS.get()[i] + " - - 0 1");

    // 101 commands: the two option changes (one "Using 1 thread" reply), the
    // new game, then a position and a depth-13 search per position.
    EXPECT_EQ(count_prefix(r.lines, "info string Using 1 thread"), 1u);
    // One search per position. In the count of commands above, these are 49 of the 49 x 2 + 3 =
    // 101.
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 49u);
    EXPECT_EQ(count_prefix(r.lines, "info string Available processors"), 0u);
    for (const std::string& l : r.lines)
        if (starts_with(l, "info depth ") && l.find(" pv") != std::string::npos)
            EXPECT_EQ(l.find("info depth 14 "), std::string::npos) << l;
    // Lines are counted here, not searches, so this is a lower bound and not an exact number.
    EXPECT_GE(count_prefix(r.lines, "info depth 13 "), 40u);

    // The total is the sum of each search's last report.
    EXPECT_EQ(report.nodes, nodes_of_last_info_lines(r.lines));
    EXPECT_EQ(report.nodes, readme_signature())
        << "the search changed: re-record the signature with tools/record_bench_signature.sh";
}

TEST(BenchPipe, ArgumentsTakeEffectAndStayAfterTheBench) {
    TestSupport::TempDir dir("quoravel-bench-pipe");
    const std::string file =
        write_file(dir, "one.txt", "4k4/4a4/9/9/9/9/9/9/4A4/3AK4 w\n");
    // Here 4 is the thread count and 20 the depth. The "go" carries no options of its own, so what
    // it shows was left behind by the bench.
    const ScriptResult r = run_script(ENGINE, "bench 64 4 20 " + file + "\ngo depth 1\n");
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);
    ASSERT_EQ(report.progress.size(), 1u);
    // The file gives only placement and side; the rest of the FEN is filled in.
    EXPECT_EQ(report.progress[0], "1 4k4/4a4/9/9/9/9/9/9/4A4/3AK4 w - - 0 1");
    EXPECT_EQ(count_prefix(r.lines, "info string Using 4 threads"), 2u);  // the bench's, then the later go's
    // The bench's search reached depth 20; the later "go" runs on 4 threads
    // from the bench's last position.
    EXPECT_GE(count_prefix(r.lines, "info depth 20 "), 1u);
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 2u);
}

TEST(BenchPipe, CurrentPositionIsTheOneSearched) {
    const ScriptResult r = run_script(ENGINE, "position startpos moves h2e2 h9g7\nbench 16 1 4 current\n");
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);
    ASSERT_EQ(report.progress.size(), 1u);
    // The expected FEN comes from running the same words through read_position, which takes what
    // follows "position". The states must stay alive as long as pos is used, hence the same scope.
    Position pos;
    std::unique_ptr<std::deque<StateInfo>> states;
    std::istringstream is("startpos moves h2e2 h9g7");
    ASSERT_FALSE(read_position(is, pos, states));
    EXPECT_EQ(report.progress[0], "1 " + pos.fen());
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 1u);
    // Shows that the third argument, 4, was taken as the depth.
    EXPECT_GE(count_prefix(r.lines, "info depth 4 "), 1u);
}

TEST(BenchPipe, PositionFileSetoptionLinesRunInTheirPlace) {
    TestSupport::TempDir dir("quoravel-bench-pipe");
    // Five lines: a position, a blank line, an option line, a position with "setoption" behind it,
    // and a plain position.
    const std::string file = write_file(dir, "mixed.txt",
                                        "2bak4/9/3a5/p2Np3p/3n1P3/3pc3P/P4r1c1/B2CC2R1/4A4/3AK1B2 b\n"
                                        "\n"
                                        "setoption name MultiPV value 2\n"
                                        "4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w setoption name MultiPV value 1\n"
                                        "4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w\n");
    const ScriptResult r = run_script(ENGINE, "bench 16 1 5 " + file + "\n");
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);
    // Two of the five lines are searched, and the total shown in the progress counts just those
    // two. The blank line, the option line and the mixed line are not in it.
    ASSERT_EQ(report.progress.size(), 2u);
    EXPECT_EQ(report.progress[0], "2 2bak4/9/3a5/p2Np3p/3n1P3/3pc3P/P4r1c1/B2CC2R1/4A4/3AK1B2 b - - 0 1");
    EXPECT_EQ(report.progress[1], "2 4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w - - 0 1");

    // MultiPV 2 only after the setoption line; the line that merely holds
    // "setoption" after a FEN ran nothing, so it stays 2.
    const auto first_bestmove = std::find_if(r.lines.begin(), r.lines.end(),
                                             [](const std::string& l) { return starts_with(l, "bestmove "); });
    // Fatal, because the split below steps one past this iterator, which must not be the end.
    ASSERT_NE(first_bestmove, r.lines.end());
    // Cuts the output at the end of the first search: what comes before ran without the option
    // line, what comes after ran with it.
    const Lines before(r.lines.begin(), first_bestmove), after(first_bestmove + 1, r.lines.end());
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string& l) { return l.find(" multipv 2 ") != std::string::npos; }),
              0);
    // A second line for each depth from 1 to 5.
    EXPECT_GE(std::count_if(after.begin(), after.end(),
                            [](const std::string& l) { return l.find(" multipv 2 ") != std::string::npos; }),
              5);
    // The total must also hold when a depth reports two lines; the last one before the bestmove
    // counts.
    EXPECT_EQ(report.nodes, nodes_of_last_info_lines(r.lines));
}

TEST(BenchPipe, EmptyAndUnopenableFiles) {
    TestSupport::TempDir dir("quoravel-bench-pipe");
    const std::string empty = write_file(dir, "empty.txt", "");
    // An empty file is no error: the bench ends normally and still prints its report, with a time
    // of at least 1 ms as the parser demands.
    const ScriptResult e = run_script(ENGINE, "bench 16 1 13 " + empty + "\n");
    EXPECT_EQ(e.status.code, 0);
    const BenchReport report = parse_bench_report(e.error_output);
    EXPECT_TRUE(report.progress.empty());
    EXPECT_EQ(report.nodes, 0u);

    // A directory opens as a stream but is no file of positions.
    for (const std::string& name : {dir.file("missing.txt"), dir.path()}) {
        // The "isready" behind the bench would be answered if the program read on, so the missing
        // "readyok" below shows that it ended at the error.
        const ScriptResult missing = run_script(ENGINE, "bench 16 1 13 " + name + "\nisready\n");
        ASSERT_TRUE(missing.status.exited) << name;
        EXPECT_EQ(missing.status.code, 1) << name;
        // The comparison is exact, so neither progress nor a report was printed.
        EXPECT_EQ(missing.error_output, "Unable to open file " + name + "\n");
        EXPECT_EQ(count_prefix(missing.lines, "readyok"), 0u) << name;
    }
}

TEST(BenchPipe, PositionFileWithCrlfLineEnds) {
    TestSupport::TempDir dir("quoravel-bench-pipe");
    const std::string file = write_file(dir, "crlf.txt",
                                        "4k4/4a4/9/9/9/9/9/9/4A4/3AK4 w\r\n"
                                        "\r\n"
                                        "setoption name MultiPV value 2\r\n"
                                        "3k5/9/9/9/9/9/9/9/4A4/4K4 b\r\n");
    const ScriptResult r = run_script(ENGINE, "", {"bench", "16", "1", "3", file});
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);
    // The expected texts hold no carriage return, so it must be gone from the end of the side
    // field. The total of 2 shows that the line holding only a carriage return counted as blank.
    EXPECT_EQ(report.progress, (std::vector<std::string>{"2 4k4/4a4/9/9/9/9/9/9/4A4/3AK4 w - - 0 1",
                                                         "2 3k5/9/9/9/9/9/9/9/4A4/4K4 b - - 0 1"}));
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 2u);
    // The option line took effect for the second search.
    EXPECT_TRUE(std::any_of(r.lines.begin(), r.lines.end(),
                            [](const std::string& l) { return l.find(" multipv 2 ") != std::string::npos; }));
}

TEST(BenchPipe, LimitsThatCannotEndASearchAreRefusedBeforeAnySearch) {
    const std::string generic =
        "it needs a depth, nodes or movetime limit, or a clock for the side to move; a limit of 0 or a negative "
        "node count sets no limit";
    // The first built-in position with Black to move.
    std::string black_fen;
    // The loop runs to the end, but the empty() test keeps the first match. An entry ends with its
    // side letter, and the refusal quotes the completed FEN.
    for (const std::string& p : BENCH_POSITIONS.get())
        if (black_fen.empty() && p.back() == 'b')
            black_fen = p + " - - 0 1";
    // The args follow the word "bench"; the line is the refusal without its prefix.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The third argument is the limit's value, the fourth the positions and the fifth the kind of
    // limit, which is depth when left out. The refusal quotes the two as a "go" command, even
    // where the number means nothing, as in "infinite 1". An increment or a move count alone gives
    // no clock, so both get the general reason. The wtime row is refused although White's
    // positions could run: one position without a clock for its mover refuses the whole bench.
    const Case cases[] = {
        {{"16", "1", "0"}, "`go depth 0` cannot end by itself (" + generic + ")"},
        {{"16", "1", "0", "default", "nodes"}, "`go nodes 0` cannot end by itself (" + generic + ")"},
        {{"16", "1", "-1", "current", "nodes"}, "`go nodes -1` cannot end by itself (" + generic + ")"},
        {{"16", "1", "0", "current", "movetime"}, "`go movetime 0` cannot end by itself (" + generic + ")"},
        {{"16", "1", "0", "default", "perft"}, "`go perft 0` cannot end by itself (" + generic + ")"},
        {{"16", "1", "50", "default", "winc"}, "`go winc 50` cannot end by itself (" + generic + ")"},
        {{"16", "1", "5", "default", "movestogo"}, "`go movestogo 5` cannot end by itself (" + generic + ")"},
        {{"16", "1", "1", "default", "searchmoves"}, "`go searchmoves 1` cannot end by itself (" + generic + ")"},
        {{"16", "1", "1", "default", "unknown"}, "`go unknown 1` cannot end by itself (" + generic + ")"},
        {{"16", "1", "1", "default", "infinite"},
         "`go infinite 1` cannot end by itself (an infinite search waits for stop)"},
        {{"16", "1", "1", "default", "ponder"},
         "`go ponder 1` cannot end by itself (a pondering search waits for ponderhit)"},
        {{"16", "1", "2", "current", "mate"},
         "`go mate 2` cannot end by itself (a mate search without another limit ends only when it finds the mate)"},
        // One side's clock: the default list has positions of either side.
        {{"16", "1", "1000", "default", "wtime"},
         "`go wtime 1000` cannot end by itself (Black is to move in " + black_fen + " and has no clock)"},
        {{"16", "1", "1000", "current", "btime"},
         "`go btime 1000` cannot end by itself (White is to move in " + std::string(START_FEN) + " and has no clock)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"bench"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ScriptResult r = run_script(ENGINE, "", args);
        // A process that did not exit by itself has no exit code to compare.
        ASSERT_TRUE(r.status.exited) << c.line;
        EXPECT_EQ(r.status.code, 1) << c.line;
        // The whole of standard error is this one line, so no position was announced before the
        // refusal.
        EXPECT_EQ(r.error_output, "Bench refused: " + c.line + "\n");
        // The banner alone: no option was set and nothing searched.
        EXPECT_EQ(r.lines.size(), 1u) << c.line;
    }
    // The clock of the side to move ends the search.
    const ScriptResult own_clock = run_script(ENGINE, "", {"bench", "16", "1", "200", "current", "wtime"});
    // Without an earlier position command, "current" is the start position with White to move, so
    // wtime is the mover's clock. The same run with btime is among the refusals above.
    EXPECT_EQ(own_clock.status.code, 0);
    EXPECT_EQ(parse_bench_report(own_clock.error_output).progress.size(), 1u);
    EXPECT_EQ(count_prefix(own_clock.lines, "bestmove "), 1u);
}

TEST(BenchPipe, PerftLimitTotalsTheBoardsCounts) {
    // Depth-3 counts of tests/data/perft.txt.
    std::ifstream data(std::string(QV_TEST_DATA_DIR) + "/perft.txt");
    std::string positions;
    uint64_t expected = 0;
    for (std::string l; std::getline(data, l);) {
        if (l.empty() || l[0] == '#')
            continue;
        // A data line is a FEN followed by entries such as ";3:" and a count.
        const size_t semi = l.find(';'), d3 = l.find(";3:");
        // A line without a depth-3 entry is left out of both the positions and the sum, which
        // keeps the two in step.
        if (d3 == std::string::npos)
            continue;
        positions += l.substr(0, semi) + "\n";
        // The conversion stops at the first character that is no digit, so entries after this one
        // do no harm.
        expected += std::stoull(l.substr(d3 + 3));
    }
    // With no data the checks below would compare 0 with 0 and pass.
    ASSERT_FALSE(positions.empty());
    TestSupport::TempDir dir("quoravel-bench-pipe");
    const std::string file = write_file(dir, "perft.txt", positions);
    // The last word turns the 3 from a search depth into a perft depth.
    const ScriptResult r = run_script(ENGINE, "bench 16 1 3 " + file + " perft\n");
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);
    // Each position was written with one newline, so the newlines give the number of positions.
    EXPECT_EQ(report.progress.size(), size_t(std::count(positions.begin(), positions.end(), '\n')));
    EXPECT_EQ(report.nodes, expected);
    EXPECT_EQ(count_prefix(r.lines, "Nodes searched: "), report.progress.size());
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 0u);
}

TEST(BenchPipe, EvalLimitEvaluatesEveryPositionWithoutNodes) {
    const ScriptResult r = run_script(ENGINE, "", {"bench", "16", "1", "1", "default", "eval"});
    EXPECT_EQ(r.status.code, 0);
    const BenchReport report = parse_bench_report(r.error_output);
    EXPECT_EQ(report.progress.size(), 49u);
    EXPECT_EQ(report.nodes, 0u);
    // Follows from 0 nodes: 1000 x 0 divided by the time.
    EXPECT_EQ(report.nps, 0u);
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 0u);
    // One table or in-check reply per position.
    EXPECT_EQ(count_prefix(r.lines, "NNUE network contributions ") + count_prefix(r.lines, "Final evaluation: none"),
              49u);
}

TEST(BenchPipe, BenchDuringAnInfiniteSearchStopsItFirst) {
    // No "stop" is sent, so the bench itself has to end the infinite search; otherwise the run
    // would not finish.
    const ScriptResult r = run_script(ENGINE, "go infinite\nbench 16 1 3 current\n");
    ASSERT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
    // One from the stopped search and one from the bench's single position.
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 2u);
    const BenchReport report = parse_bench_report(r.error_output);
    EXPECT_EQ(report.progress.size(), 1u);
    // The infinite search's bestmove comes before the bench's first reply.
    const auto first_bestmove = std::find_if(r.lines.begin(), r.lines.end(),
                                             [](const std::string& l) { return starts_with(l, "bestmove "); });
    // The first "Using 1 thread" is the "go" command's, the second the bench's.
    auto is_using = [](const std::string& l) { return starts_with(l, "info string Using 1 thread"); };
    const auto go_reply = std::find_if(r.lines.begin(), r.lines.end(), is_using);
    ASSERT_NE(go_reply, r.lines.end());
    // Starts behind the first reply, since the same text would otherwise be found again.
    const auto bench_reply = std::find_if(go_reply + 1, r.lines.end(), is_using);
    ASSERT_NE(bench_reply, r.lines.end());
    // Both iterators point into the same list, so the smaller one is the earlier line.
    EXPECT_LT(first_bestmove, bench_reply);
}

TEST(BenchPipe, SpeedtestDuringAPonderSearchStopsItFirst) {
    const ScriptResult r = run_script(ENGINE, "go ponder\nspeedtest 1 16 1\n");
    ASSERT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 1u);  // the ponder search's alone
    // The speedtest sends no bestmove of its own, so this line of its report is the proof that it
    // ran to the end.
    EXPECT_NE(r.error_output.find("Nodes/second               : "), std::string::npos);
}

// --- speedtest --------------------------------------------------------------

TEST(SpeedtestPipe, SmokeRunReportsEveryLabel) {
    // Input stays open until the later search has ended: end of input would stop it.
    EngineTest::EngineProcess engine(ENGINE);
    engine.send("speedtest 1 16 1");
    // Sent at once and read by the engine after the speedtest; its output shows that replies are
    // switched on again.
    engine.send("go depth 2");
    bool found = false;
    // Stops at the first bestmove, which must be the later search's because the speedtest prints
    // none.
    const Lines out = engine.read_until([](const std::string& l) { return starts_with(l, "bestmove "); }, &found);
    ASSERT_TRUE(found);
    engine.send("quit");
    const EngineTest::ExitStatus status = engine.wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    // Taken after wait(), when the process has ended and can write no more.
    const std::string& err = engine.error_output();

    // The carriage returns redraw one terminal line; the newline comes only after the last step.
    const std::string warmup = "\rWarmup position 1/3\rWarmup position 2/3\rWarmup position 3/3\n";
    ASSERT_TRUE(starts_with(err, warmup)) << err.substr(0, 200);
    std::string progress;
    // No newline is added after 258/258, since the one that follows there is the first character
    // of the report pattern.
    for (int p = 1; p <= 258; ++p)
        progress += "\rPosition " + std::to_string(p) + "/258";
    ASSERT_EQ(err.substr(warmup.size(), progress.size()), progress);
    // The two assertions above have shown that the text is at least this long, so the start offset
    // is in range.
    const std::string report = err.substr(warmup.size() + progress.size());

    // The whole report must match, so an extra, missing or reordered line fails. Groups 1 and 2
    // are maximum and average of the hash use for a single search, 3 and 4 the same for a single
    // game, then nodes, seconds and rate. The "Large pages" line is fixed to yes, so the test
    // needs a machine where the engine gets them.
    const std::regex form(
        "\n===========================\n"
        "Version                    : Quoravel [^\n]+\n"
        "Compiled by                : [^\n]+\n"
        "Compilation architecture   : [^\n]+\n"
        "Compilation settings       : [^\n]+\n"
        "Compiler __VERSION__ macro : [^\n]+\n"
        "Large pages                : yes\n"
        "User invocation            : speedtest 1 16 1\n"
        "Filled invocation          : speedtest 1 16 1\n"
        "Available processors       : [0-9,:\\-]+\n"
        "Thread count               : 1\n"
        "Thread binding             : [^\n]+\n"
        "TT size \\[MiB\\]              : 16\n"
        "Hash max, avg \\[per mille\\]  : \n"
        "    single search          : ([0-9]+), ([0-9]+)\n"
        "    single game            : ([0-9]+), ([0-9]+)\n"
        "Total nodes searched       : ([0-9]+)\n"
        "Total search time \\[s\\]      : ([0-9.e+]+)\n"
        "Nodes/second               : ([0-9]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m, form)) << report;
    EXPECT_LE(std::stoi(m[2]), std::stoi(m[1]));
    EXPECT_LE(std::stoi(m[4]), std::stoi(m[3]));
    EXPECT_LE(std::stoi(m[1]), std::stoi(m[3]));  // the current generation is part of everything
    const uint64_t nodes = std::stoull(m[5]);
    const double seconds = std::stod(m[6]);
    EXPECT_GT(nodes, 0u);
    // 258 searches of 1 to 8 ms: about the budget of one second.
    EXPECT_GT(seconds, 0.2);
    // Rounded, not truncated: a product just below a whole number, such as 1000.9999, must give
    // 1001 or the rate below would differ.
    const uint64_t ms = uint64_t(std::llround(seconds * 1000));
    EXPECT_EQ(std::stoull(m[7]), 1000 * nodes / ms);

    // Nothing of its searches on standard output; the later "go" reports again.
    const auto using_line =
        std::find_if(out.begin(), out.end(), [](const std::string& l) { return starts_with(l, "info string Using"); });
    // This reply can only come from the later "go", as the speedtest's own output is silenced.
    ASSERT_NE(using_line, out.end());
    EXPECT_EQ(count_prefix(out, "bestmove "), 1u);
    EXPECT_GE(count_prefix(out, "info depth 2 "), 1u);
}

TEST(SpeedtestPipe, OutOfRangeArgumentsAreClampedWithWarnings) {
    const ScriptResult r = run_script(ENGINE, "", {"speedtest", "0", "-5", "0"});
    ASSERT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
    // The upper limit depends on the machine: 64 hardware threads give max(1024, 256) = 1024, and
    // 512 give 2048.
    const std::string max_threads = std::to_string(std::max(1024, 4 * int(std::thread::hardware_concurrency())));
    const std::string warnings = "info string speedtest: threads 0 is outside [1, " + max_threads + "]; using 1\n"
                                 "info string speedtest: hash -5 is outside [1, 33554432]; using 1\n"
                                 "info string speedtest: seconds 0 is outside [1, 2147483]; using 1\n";
    // The warnings come before all other text and in the order of the arguments.
    ASSERT_TRUE(starts_with(r.error_output, warnings)) << r.error_output.substr(0, 400);
    // Even the user's invocation is shown with the clamped values, not as "0 -5 0".
    EXPECT_NE(r.error_output.find("\nUser invocation            : speedtest 1 1 1\n"), std::string::npos);
    EXPECT_NE(r.error_output.find("\nTT size [MiB]              : 1\n"), std::string::npos);
    EXPECT_NE(r.error_output.find("\rPosition 258/258\n"), std::string::npos);
}

// --- eval --------------------------------------------------------------------

const Eval::NNUE::Network& default_network() {
    // Loaded on the first call and kept for later ones. The expected texts can match only if the
    // engine evaluates with the same network as this file from the build directory.
    static Eval::NNUE::NetworkPtr net = [] {
        Eval::NNUE::NetworkPtr n = Eval::NNUE::allocate_network();
        std::string name = std::string(QV_BUILD_DIR) + "/quoravel.nnue";
        Eval::NNUE::NetworkFileInfo info;
        Eval::NNUE::Network::load_file(*n, "", name, info);
        // The lambda returns a value, so a fatal assertion is not possible here; a failed load is
        // recorded and the test goes on.
        EXPECT_TRUE(info.current_file);
        return n;
    }();
    return *net;
}

TEST(EvalPipe, TablesAndInCheckRepliesAsTheNetworkComputesThem) {
    const char* const fens[] = {
        "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
        "2bak4/9/3a5/p2Np3p/3n1P3/3pc3P/P4r1c1/B2CC2R1/4A4/3AK1B2 b - - 0 1",
        "3ak1b2/4a4/2n1b1R2/p1N1pc2p/7r1/2PN1r3/P3P3P/3RB4/4A4/1C2KAB1c w - - 50 30",
        "3k5/9/9/9/9/9/9/9/4r4/4K4 w - - 0 1",  // in check
        "4k4/9/9/9/9/9/9/9/4R4/3K5 b - - 3 10",  // in check
    };
    // Script and expected text grow in the same loop, so the replies must come in the order of the
    // positions.
    std::string script, expected;
    for (const char* fen : fens) {
        script += std::string("position fen ") + fen + "\neval\n";
        auto pos = std::make_unique<Position>();
        StateInfo st{};
        ASSERT_FALSE(pos->set(fen, &st));
        // Computed in this process by the function that formats the trace, so the comparison
        // covers the text as well as the numbers.
        expected += eval_trace_text(*pos, default_network());
    }
    script += "isready\n";
    const ScriptResult r = run_script(ENGINE, script);
    EXPECT_EQ(r.status.code, 0);
    // Everything between the banner and "readyok", less the network check's lines.
    std::string got;
    for (const std::string& l : r.lines) {
        // Drops the banner, the info strings and the final reply; whatever else the engine prints
        // stays in and would break the comparison.
        if (starts_with(l, "Quoravel ") || starts_with(l, "info string ") || l == "readyok")
            continue;
        // The lines were split at their newlines, which are put back to match the expected text.
        got += l + "\n";
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(count_prefix(r.lines, "Final evaluation: none (in check)"), 2u);
    // One such line for each of the five "eval" commands, the two in check included.
    EXPECT_EQ(count_prefix(r.lines, "info string NNUE evaluation using "), 5u);
}

}  // namespace
}  // namespace QV_NS
