// Searches driven over real pipes: every limit word, stop, ponder, quit and
// end of input during a search, and whole output lines under load.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

#include <cstdio>

#include "pipe_test_support.h"

namespace QV_NS {
namespace {

using namespace PipeTest;

// Matches "bestmove (none)" as well as a real move. It also serves as the predicate that ends
// read_until().
bool is_bestmove(const std::string& l) { return starts_with(l, "bestmove "); }

// Every line a search session may print, as a whole line.
bool is_well_formed(const std::string& l) {
    // Static, so the expressions are compiled once and not for each line. regex_match() must cover
    // the whole line, so "readyokreadyok" matches no form, and neither does an empty line. The
    // search form accepts pv without moves; the depth 0 mate has its own entry because it lacks
    // seldepth and the later fields.
    static const std::regex forms[] = {
        std::regex("Quoravel .*"),
        std::regex("readyok"),
        std::regex("bestmove ([a-i][0-9]){2}( ponder ([a-i][0-9]){2})?|bestmove \\(none\\)"),
        std::regex("info string .+"),
        std::regex("info depth -?[0-9]+ seldepth [0-9]+ multipv [0-9]+ score (cp|mate) -?[0-9]+"
                   "( lowerbound| upperbound)?( wdl [0-9]+ [0-9]+ [0-9]+)? nodes [0-9]+ nps [0-9]+ hashfull [0-9]+"
                   " tbhits [0-9]+ time [0-9]+ pv( (([a-i][0-9]){2}( ([a-i][0-9]){2})*)?)?"),
        std::regex("info depth [0-9]+ currmove ([a-i][0-9]){2} currmovenumber [0-9]+"),
        std::regex("info depth 0 score mate 0"),
        std::regex("Network saved successfully to .*|Failed to export a net.*"),
    };
    return std::any_of(std::begin(forms), std::end(forms), [&](const std::regex& r) { return std::regex_match(l, r); });
}

// Uses EXPECT, so one run names each malformed line instead of stopping at the first.
void expect_well_formed(const Lines& lines) {
    for (const std::string& l : lines)
        EXPECT_TRUE(is_well_formed(l)) << "malformed line: '" << l << "'";
}

// Sends the script, reads until `bestmoves` searches have ended (so that
// end of input, which stops a search, comes only afterwards), then closes the
// input and collects the rest.
ScriptResult search(const std::string& script, size_t bestmoves = 1) {
    EngineProcess engine(ENGINE);
    engine.send_raw(script);
    ScriptResult r;
    // One read_until() call for each expected bestmove; the parts are joined so that r.lines keeps
    // the output in order. If a bestmove does not come the loop ends early, and the exact count
    // below reports it.
    for (size_t seen = 0; seen < bestmoves;) {
        bool found = false;
        const Lines part = engine.read_until(is_bestmove, &found);
        r.lines.insert(r.lines.end(), part.begin(), part.end());
        if (!found)
            break;
        ++seen;
    }
    engine.close_input();
    // Read to the end before waiting: a process blocked on a full pipe would not exit.
    const Lines rest = engine.read_all();
    r.lines.insert(r.lines.end(), rest.begin(), rest.end());
    r.status = engine.wait();
    r.error_output = engine.error_output();
    r.partial_last_line = engine.unterminated();
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0) << script;
    // Exact, so an extra bestmove printed after the input closed fails too. ASSERT cannot be used
    // in this function, because it returns without a value.
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), bestmoves) << script;
    expect_well_formed(r.lines);
    return r;
}

TEST(UciSearchPipe, EveryFiniteLimitEndsWithOneBestmove) {
    const char* gos[] = {
        "go depth 3",
        "go nodes 2000",
        "go movetime 50",
        "go wtime 2000 btime 2000 winc 20 binc 20 movestogo 30",
        "go wtime 0 btime 0",  // a clock with nothing left is still a clock
        "go btime 300 wtime 300",
        "go mate 2 depth 4",
        "go depth 2 searchmoves h2e2 b0c2",
        "go unknownword depth 2",
    };
    for (const char* go : gos) {
        // "isready" after "go" waits for nothing; the search ends by itself.
        EngineProcess engine(ENGINE);
        // Replaced by the next position, so the search starts with white to move; h2e2 and b0c2 in
        // the searchmoves entry are white's moves.
        engine.send("position startpos moves h2e2");
        engine.send("position startpos");
        engine.send(go);
        bool found = false;
        const Lines lines = engine.read_until(is_bestmove, &found);
        ASSERT_TRUE(found) << go;
        expect_well_formed(lines);
        EXPECT_GE(count_prefix(lines, "info depth "), 1u) << go;
        engine.send("quit");
        const Lines rest = engine.read_all();
        // The prefix has no trailing blank, so a bare "bestmove" is counted as well.
        EXPECT_EQ(count_prefix(rest, "bestmove"), 0u) << go;
        EXPECT_EQ(engine.wait().code, 0) << go;
    }
}

// "go" values at the edges of their types. Each is searched twice in one
// process (so the node budget carried from search to search is exercised
// too) and must end with one bestmove, with no arithmetic overflow: in CI
// the program runs sanitised and stops at the first one. Limits that leave
// a search practically unbounded are stopped.
TEST(UciSearchPipe, GoValuesAtTheEdgesOfTheirTypesAreTakenSafely) {
    constexpr const char* MATE_IN_ONE = "position fen 3k5/9/9/9/9/9/9/9/4R4/4K4 w - - 0 1";
    constexpr const char* NODES_AS_TIME = "setoption name nodestime value 10000";
    struct Case {
        const char* setup;
        const char* go;
        bool stop;
    };
    const Case cases[] = {
        {"", "go wtime 1000 btime 1000 winc 9223372036854775807 binc 9223372036854775807", false},
        {"", "go wtime 9223372036854775807 btime 9223372036854775807 winc 9223372036854775807", true},
        {"", "go wtime 9223372036854775807 winc -9223372036854775808 movestogo 1", true},
        {"", "go wtime -9223372036854775808 btime -1 winc -9223372036854775808", false},
        {"", "go wtime 1000 movestogo -2147483648 winc 1000000000000000000", false},
        {"", "go wtime 1000 movestogo 2147483647 winc -1000", false},
        {"", "go ponder wtime 9223372036854775807 winc 9223372036854775807 movestogo 1", true},
        {"setoption name Move Overhead value 5000", "go wtime 9223372036854775807 winc 9223372036854775807", true},
        {"", "go movetime -9223372036854775808", false},
        {"", "go movetime 9223372036854775807", true},
        {"", "go depth 2147483647", true},
        {"", "go depth -2147483648", false},
        {"", "go nodes 18446744073709551615", true},
        {MATE_IN_ONE, "go mate 2147483647", false},
        {MATE_IN_ONE, "go mate -2147483648 depth 4", false},
        {NODES_AS_TIME, "go wtime 9223372036854775807 btime 1000", true},
        {NODES_AS_TIME, "go wtime 1000 btime 1000 winc 9223372036854775807", true},
        {NODES_AS_TIME, "go wtime -9223372036854775808 winc -9223372036854775808", false},
        {NODES_AS_TIME, "go movetime 9223372036854775807", true},
        {NODES_AS_TIME, "go movetime -9223372036854775808", false},
    };
    auto run = [](const Case& c) {
        const std::string what = std::string(c.setup) + " / " + c.go;
        EngineProcess engine(ENGINE);
        if (*c.setup)
            engine.send(c.setup);
        for (int search = 0; search < 2; ++search) {
            engine.send(c.go);
            if (c.stop)
                engine.send("stop");
            bool found = false;
            const Lines lines = engine.read_until(is_bestmove, &found);
            ASSERT_TRUE(found) << what << "\n" << engine.error_output();
            expect_well_formed(lines);
        }
        engine.send("quit");
        EXPECT_EQ(count_prefix(engine.read_all(), "bestmove"), 0u) << what;
        const auto status = engine.wait();
        EXPECT_TRUE(status.exited && status.code == 0) << what << "\n" << engine.error_output();
        EXPECT_EQ(engine.error_output().find("runtime error"), std::string::npos) << what << "\n"
                                                                                 << engine.error_output();
    };
    for (const Case& c : cases)
        run(c);
}

TEST(UciSearchPipe, SearchmovesRestrictsTheRoot) {
    // The move is given in capitals and expected back in lower case. Checking back() also shows
    // that nothing is printed after the bestmove.
    const Lines lines = search("go depth 3 searchmoves B0C2\n").lines;
    EXPECT_EQ(lines.back(), "bestmove b0c2");
    // No legal move among the words: every move is searched.
    search("go depth 2 searchmoves zz a0a0\n");
}

TEST(UciSearchPipe, SearchmovesNamesEachMoveOnce) {
    // Three words naming two moves: two lines at every depth, never a third
    // line repeating the first.
    const Lines lines = search("setoption name MultiPV value 3\ngo depth 3 searchmoves h2e2 h2e2 b2e2\n").lines;
    const std::regex line_form("info depth ([0-9]+) seldepth [0-9]+ multipv ([0-9]+) .* pv (([a-i][0-9]){2}).*");
    std::map<int, std::set<std::string>> first_moves_by_depth;
    size_t line_count = 0;
    for (const std::string& l : lines) {
        std::smatch m;
        if (!std::regex_match(l, m, line_form))
            continue;
        ++line_count;
        EXPECT_NE(m[2].str(), "3") << l;
        first_moves_by_depth[std::stoi(m[1].str())].insert(m[3].str());
    }
    EXPECT_GE(line_count, 6u);
    ASSERT_EQ(first_moves_by_depth.size(), 3u);
    for (const auto& [depth, moves] : first_moves_by_depth)
        EXPECT_EQ(moves, (std::set<std::string>{"b2e2", "h2e2"})) << "depth " << depth;
}

// With a search running: "isready" is answered without a bestmove, then
// `command` ends the search with one.
void expect_readyok_then_bestmove_after(EngineProcess& engine, const std::string& command) {
    engine.send("isready");
    bool found = false;
    const Lines lines = engine.read_until_line("readyok", &found);
    // A fatal failure leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(found);
    // No bestmove before readyok means the search had not reported its end when isready was
    // answered.
    EXPECT_EQ(count_prefix(lines, "bestmove"), 0u);
    engine.send(command);
    engine.read_until(is_bestmove, &found);
    ASSERT_TRUE(found);
}

TEST(UciSearchPipe, IsreadyAnswersDuringAnInfiniteSearchAndStopEndsIt) {
    EngineProcess engine(ENGINE);
    engine.send("go infinite");
    ASSERT_NO_FATAL_FAILURE(expect_readyok_then_bestmove_after(engine, "stop"));
    engine.close_input();
    EXPECT_EQ(count_prefix(engine.read_all(), "bestmove"), 0u);
    EXPECT_EQ(engine.wait().code, 0);
}

TEST(UciSearchPipe, PonderhitTurnsPonderingIntoANormalSearch) {
    EngineProcess engine(ENGINE);
    engine.send("setoption name Ponder value true");
    // ponderhit carries no limits, so the clock has to come with this command; it is what lets the
    // search end by itself afterwards.
    engine.send("go ponder wtime 500 btime 500");
    ASSERT_NO_FATAL_FAILURE(expect_readyok_then_bestmove_after(engine, "ponderhit"));
    engine.send("quit");
    EXPECT_EQ(count_prefix(engine.read_all(), "bestmove"), 0u);
    EXPECT_EQ(engine.wait().code, 0);
}

TEST(UciSearchPipe, QuitAndEndOfInputDuringASearchGiveOneBestmoveAndStatusZero) {
    for (const char* ending : {"quit\n", ""}) {
        // search() would not do here: it closes the input only after a bestmove, and an infinite
        // search gives none until it is stopped. With the empty ending, the end of input is what
        // stops it.
        const ScriptResult r = run_script(ENGINE, std::string("go infinite\n") + ending);
        EXPECT_EQ(r.status.code, 0);
        expect_well_formed(r.lines);
        EXPECT_EQ(count_prefix(r.lines, "bestmove "), 1u) << ending;
        EXPECT_TRUE(is_bestmove(r.lines.back())) << ending;
    }
}

TEST(UciSearchPipe, CommandsThatNeedAnIdleEngineStopAnInfiniteSearchFirst) {
    const char* commands[] = {
        "setoption name Hash value 2",
        "ucinewgame",
        "go depth 1",
        "setoption name Threads value 2",
        "bench 16 1 1 current",  // one depth-1 search of its own
        "speedtest 1 16 1",      // its searches print nothing
        "export_net /dev/null",
    };
    for (const char* command : commands) {
        // None of these four searches has a limit, so it is the command under test that has to end
        // them. With seven commands this starts 28 engine processes.
        for (const char* search_kind : {"go infinite", "go ponder", "go", "go searchmoves h2e2"}) {
            const std::string c = command;
            // One bestmove comes from the stopped search and a second from a go or bench that
            // reports its own. Too low a number would close the input early; too high a number
            // would wait for a line that does not come.
            const size_t expected = c == "go depth 1" || c.rfind("bench", 0) == 0 ? 2 : 1;
            const ScriptResult r = search(std::string(search_kind) + "\n" + command + "\nisready\n", expected);
            const Lines& lines = r.lines;
            // isready follows the command in the script, so the place of readyok marks the point
            // by which the stopped search must have reported.
            const auto first_best = std::find_if(lines.begin(), lines.end(), is_bestmove);
            ASSERT_NE(first_best, lines.end()) << search_kind << " / " << command;
            // The stopped search prints its bestmove before the command acts.
            EXPECT_LT(first_best - lines.begin(), std::find(lines.begin(), lines.end(), "readyok") - lines.begin())
                << command;
        }
    }
}

TEST(UciSearchPipe, SearchesWithoutALimitOfTheirOwnAreStoppedBeforeACommandWaits) {
    // Only the clock of the side to move bounds a search; the other side's
    // clock, increments, moves to go, a mate limit alone and a negative node
    // count do not. A "setoption" that waited for such a search would never
    // read the "stop".
    const char* searches[] = {
        "position startpos moves h2e2\ngo wtime 1000",
        "position startpos\ngo btime 1000 binc 100",
        "position startpos\ngo winc 1000 movestogo 5",
        "position startpos\ngo mate 1",
        "position startpos\ngo nodes -1",
        "position startpos\ngo ponder btime 1000\nponderhit",
    };
    EngineProcess engine(ENGINE);
    for (const char* search : searches) {
        engine.send(std::string(search) + "\nsetoption name Hash value 32\nstop\nisready");
        bool found = false;
        const Lines lines = engine.read_until_line("readyok", &found);
        ASSERT_TRUE(found) << search;
        EXPECT_EQ(count_prefix(lines, "bestmove "), 1u) << search;
        expect_well_formed(lines);
    }
    engine.send("quit");
    EXPECT_EQ(count_prefix(engine.read_all(), "bestmove"), 0u);
    EXPECT_EQ(engine.wait().code, 0);
}

TEST(UciSearchPipe, FatalCommandErrorRightAfterStopKeepsTheStoppedSearchsBestmove) {
    // "stop" and the bad command in one write: the search has been told to
    // stop and owes its move, which comes before the error. Repeated, since
    // the search may or may not have printed it by the time the error comes.
    for (const char* search : {"go infinite", "go ponder", "go depth 60"})
        for (int run = 0; run < 8; ++run) {
            const ScriptResult r = run_script(ENGINE, std::string(search) + "\nstop\nposition startpos moves zzzz\n");
            ASSERT_TRUE(r.status.exited) << search;
            EXPECT_EQ(r.status.code, 1) << search;
            ASSERT_GE(r.lines.size(), 3u) << search;
            EXPECT_TRUE(is_bestmove(r.lines[r.lines.size() - 3])) << search << " run " << run;
            EXPECT_EQ(count_prefix(r.lines, "bestmove "), 1u) << search << " run " << run;
            EXPECT_EQ(r.lines[r.lines.size() - 2], "info string CRITICAL ERROR: Command `position startpos moves zzzz` "
                                                   "failed. Reason: Illegal move: zzzz");
            EXPECT_EQ(r.lines.back(), "");
        }
}

TEST(UciSearchPipe, ThreadsChangesBetweenSearches) {
    const ScriptResult r = search(
        "setoption name Threads value 4\ngo depth 4\nsetoption name Threads value 1\ngo depth 3\n"
        "setoption name Threads value 15\ngo nodes 20000\nsetoption name NumaPolicy value none\ngo depth 2\n"
        "setoption name Threads value 3\nsetoption name NumaPolicy value auto\ngo depth 2\n", 5);
    // The count is still 15 when NumaPolicy changes to none, so the line is expected once after
    // each of the two options.
    EXPECT_GE(count_prefix(r.lines, "info string Using 15 threads"), 2u);
}

TEST(UciSearchPipe, MultiPVShowsSeveralLines) {
    const ScriptResult r = search("setoption name MultiPV value 3\ngo depth 4\n");
    // An iteration reports its three lines together, multipv 1 to 3.
    bool triple = false;
    // Written as i + 2 < size because size - 2 would wrap with fewer than two lines. The blanks
    // around each number keep "multipv 1" from matching 10.
    for (size_t i = 0; i + 2 < r.lines.size(); ++i)
        triple = triple || (r.lines[i].find(" multipv 1 ") != std::string::npos
                            && r.lines[i + 1].find(" multipv 2 ") != std::string::npos
                            && r.lines[i + 2].find(" multipv 3 ") != std::string::npos);
    EXPECT_TRUE(triple);
    EXPECT_GE(count_prefix(r.lines, "info depth "), 3u);
    // A new process, so the option set above does not carry over and the default of one line is
    // seen.
    const Lines single = search("go depth 4\n").lines;
    for (const std::string& l : single)
        EXPECT_EQ(l.find(" multipv 2 "), std::string::npos) << l;
}

TEST(UciSearchPipe, ShowWdlAddsTheWdlField) {
    Lines lines = search("go depth 3\n").lines;
    for (const std::string& l : lines)
        EXPECT_EQ(l.find(" wdl "), std::string::npos) << l;
    lines = search("setoption name UCI_ShowWDL value true\ngo depth 3\n").lines;
    size_t with_wdl = 0;
    // The condition adds 0 or 1 for each line.
    for (const std::string& l : lines)
        with_wdl += starts_with(l, "info depth ") && l.find(" wdl ") != std::string::npos;
    EXPECT_GE(with_wdl, 1u);
}

TEST(UciSearchPipe, MoveOverheadAndNodestimeChangeNothingVisible) {
    const ScriptResult r = search(
        "setoption name Move Overhead value 100\nsetoption name nodestime value 100\ngo wtime 3000 btime 3000\n"
        "setoption name nodestime value 0\ngo movetime 20\n", 2);
    // The two depth lines are a minimum for both searches together, not for each.
    EXPECT_GE(count_prefix(r.lines, "info depth "), 2u);
}

TEST(UciSearchPipe, FatalCommandErrorDuringASearchIsTheLastLine) {
    // run_script() is used because search() expects status 0 and rejects an empty line. The last
    // isready comes after the failing command: a readyok printed for it would move the message
    // from its place and fail the checks below.
    const ScriptResult r = run_script(ENGINE, "go infinite\nisready\nposition fen bad\nisready\n");
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 1);
    // Stops the test here if there are fewer than two lines, since the index below would wrap.
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_TRUE(starts_with(r.lines[r.lines.size() - 2],
                            "info string CRITICAL ERROR: Command `position fen bad` failed. Reason: "));
    // An empty last line with no partial text after it means that the output ended in two
    // newlines, the same form that judge() in the script runner accepts.
    EXPECT_EQ(r.lines.back(), "");
    EXPECT_EQ(r.partial_last_line, "");
    EXPECT_EQ(r.error_output, "");
}

TEST(UciSearchPipe, CommandLineGoSearchesOnceAndExitsZero) {
    // The search comes from the arguments alone. The isready on standard input must stay
    // unanswered, which the readyok count of 0 checks.
    const ScriptResult r = run_script(ENGINE, "isready\n", {"go", "depth", "3"});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(count_prefix(r.lines, "bestmove "), 1u);
    EXPECT_TRUE(is_bestmove(r.lines.back()));
    EXPECT_EQ(count_prefix(r.lines, "readyok"), 0u);
}

TEST(UciSearchPipe, NoLegalMoveGivesMateZeroAndNone) {
    // The king on d0 is not attacked but cannot move: the rook on e1 covers both d1 and e0, and c0
    // is outside the palace. In xiangqi a side without a legal move has lost, hence a mate score
    // and not a draw.
    const ScriptResult r = search("position fen 4k4/9/9/9/9/9/9/9/4r4/3K5 w - - 0 1\ngo depth 3\n");
    EXPECT_EQ(count_prefix(r.lines, "info depth 0 score mate 0"), 1u);
    EXPECT_EQ(r.lines.back(), "bestmove (none)");
}

TEST(UciSearchPipe, FloodOfIsreadyNeverSplitsALine) {
    std::string script;
    const int searches = 60;
    for (int i = 0; i < searches; ++i) {
        script += i % 2 ? "go depth 3\n" : "go nodes 3000\n";
        for (int k = 0; k < 40; ++k)
            script += "isready\n";
    }
    const ScriptResult r = search(script, searches);
    // 60 searches with 40 isready each make 2400 answers, sent while searches print their own
    // lines. A readyok glued to another one would match no form in search() and would also leave
    // this count short.
    EXPECT_EQ(count_prefix(r.lines, "readyok"), size_t(searches * 40));
}

}  // namespace
}  // namespace QV_NS

namespace QV_NS {
namespace {

// Every handler that replaces the NUMA layout, the threads or the replicas,
// sent while searches run: each waits until every search thread is idle (a
// ThreadSanitizer build of the program reports any overlap on standard
// error, which must stay empty).
TEST(UciSearchPipe, LayoutThreadAndNetworkChangesWaitForIdleThreads) {
    // The process id keeps test processes that run at the same time from writing the same file.
    const std::string exported = "/tmp/quoravel-export-" + std::to_string(getpid()) + ".bin";
    // Seven go lines, hence seven bestmoves. The infinite and ponder searches have no end of their
    // own, so the option or export_net after each must stop it. The bounded ones may have finished
    // or may still be running when the next command arrives; both must work.
    const ScriptResult r = search(
        "setoption name Threads value 4\ngo infinite\nsetoption name Threads value 3\n"
        "go depth 5\nsetoption name NumaPolicy value none\n"
        "go infinite\nsetoption name EvalFile value quoravel.nnue\n"
        "go infinite\nexport_net " + exported + "\n"
        "go nodes 5000\nsetoption name NumaPolicy value 0:1\nsetoption name Threads value 4\n"
        "go ponder\nsetoption name NumaPolicy value auto\ngo depth 3\n",
        7);
    // The engine has exited by now, because search() waits for it, so nothing writes the file
    // again.
    std::remove(exported.c_str());
    EXPECT_EQ(r.error_output, "");
    EXPECT_EQ(count_prefix(r.lines, "Network saved successfully to "), 1u);
}

}  // namespace
}  // namespace QV_NS
