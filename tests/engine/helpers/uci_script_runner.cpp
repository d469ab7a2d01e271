// Runs the real program many times on random and mutated command scripts and
// checks how each run ends: status 0, or status 1 with one of the engine's
// fatal texts as the last thing it wrote. A signal, any other status, a hang
// or a sanitizer report fails the run; its script is kept for reproduction.
//
//   uci_script_runner PROGRAM RUNS SEED [JOBS] [SECONDS]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"

namespace {

using EngineTest::ScriptResult;

// Starting points for position(). The first is the normal start position, the sixth leaves the
// side to move without a legal move, and the last is crowded with pieces. any() takes the length
// from the array, so entries can be added without touching a count.
const char* const FENS[] = {
    "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
    "r1bakab1r/9/1cn3nc1/p1p1p1p1p/9/9/P1P1P1P1P/1CN3NC1/9/R1BAKAB1R w - - 0 1",
    "2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12",
    "2rak4/4a4/4b4/p3c4/9/2R6/P8/4C4/4A4/3AK4 w - - 0 30",
    "3k5/4a4/4b4/9/2p6/9/9/4B4/4A4/3AK4 w - - 0 40",
    "4k4/9/9/9/9/9/9/9/4r4/3K5 w - - 0 1",
    "3ak4/4a4/9/9/9/4C4/9/9/4c4/4K4 b - - 0 1",
    "2PcN2R1/3ka4/3abNr2/P4PC2/1Pbcp4/n2C1R1p1/4P3p/r2K4B/4A1p2/1n1A1pB2 w - - 0 1",
};

// Legal lines from the start position.
const char* const LINES[] = {
    "h2e2 h9g7 h0g2 i9h9",
    "b2e2 b9c7 b0c2 a9b9 a0a1",
    "c3c4 c6c5 b0c2 b9c7",
    "h2e2 b7e7 e2e6 e7e3",
};

// Valid and invalid values are mixed on purpose: 99999999999, for one, does not fit in 32 bits.
// mutate() puts an x before an edited line that still starts with setoption, so an edited number
// is not sent as a thread count or hash size.
const char* const OPTION_LINES[] = {
    "setoption name Threads value 1", "setoption name Threads value 2", "setoption name Threads value 4",
    "setoption name Hash value 1", "setoption name Hash value 8", "setoption name Clear Hash",
    "setoption name MultiPV value 3", "setoption name MultiPV value 1", "setoption name UCI_ShowWDL value true",
    "setoption name Ponder value true", "setoption name Move Overhead value 0", "setoption name nodestime value 50",
    "setoption name NumaPolicy value none", "setoption name NumaPolicy value auto",
    "setoption name NumaPolicy value x", "setoption name NumaPolicy value 0:0",
    "setoption name EvalFile value quoravel.nnue", "setoption name EvalFile value missing.nnue",
    "setoption name Debug Log File value log.txt", "setoption name Debug Log File value <empty>",
    "setoption name Nope value 1", "setoption name hash value 0", "setoption name Threads value 99999999999",
};

const char* const PLAIN[] = {"uci", "isready", "ucinewgame", "stop", "ponderhit", "d", "flip", "eval",
                             "compiler", "help", "", "# note", "export_net /dev/null", "quit"};

// Builds one script from one seed. All choices draw from the same rng in sequence, so adding,
// removing or reordering a pick() changes the scripts a seed gives, and an old seed and run number
// no longer lead to the same script.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng(seed) {}

    std::string script() {
        std::string s;
        const int n = int(pick(30)) + 1;
        for (int i = 0; i < n; ++i)
            s += command() + "\n";
        // At least one command was added above, so s is not empty and its last character is the
        // newline dropped here.
        if (pick(4) == 0)
            s.pop_back();  // a last line without its newline
        return s;
    }

private:
    // Uniform over 0 to n - 1. n must not be 0: n - 1 would wrap and the result would span the
    // full 64-bit range.
    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); }
    template <typename T, size_t N>
    const char* any(T (&list)[N]) {
        return list[pick(N)];
    }

    std::string square() { return std::string(1, char('a' + pick(9))) + char('0' + pick(10)); }

    std::string go() {
        static const char* const limits[] = {"depth 1", "depth 2", "depth 3", "nodes 300", "nodes 2000",
                                             "movetime 5", "movetime 30", "wtime 100 btime 100",
                                             "wtime 0 btime 0 winc 10 binc 10", "movestogo 5 wtime 200 btime 200",
                                             "mate 1 depth 3", "perft 1", "perft 2", "perft 3", "infinite",
                                             "ponder wtime 100 btime 100", "depth 2 searchmoves h2e2 b0c2",
                                             "depth 2 searchmoves zz"};
        return std::string("go ") + any(limits);
    }

    std::string position() {
        std::string s = pick(2) ? "position startpos" : std::string("position fen ") + any(FENS);
        // A quarter of all positions get a line from LINES, which fits the start position only. Of
        // the rest, half get "moves" with 0 to 3 random square pairs that need not be legal; with
        // 0 the word stands alone.
        if (s == "position startpos" && pick(2))
            return s + " moves " + any(LINES);
        if (pick(2)) {
            s += " moves";
            for (int k = int(pick(4)); k > 0; --k)
                s += " " + square() + square();
        }
        return s;
    }

    std::string mutate(std::string line) {
        const int edits = int(pick(4)) + 1;
        for (int e = 0; e < edits; ++e) {
            // Drawn again for each edit because the length changes. It may equal the length: an
            // insertion then appends, while overwriting and erasing find nothing there and leave
            // the line as it is.
            const size_t at = line.empty() ? 0 : pick(line.size() + 1);
            switch (pick(5)) {
            case 0:
                if (!line.empty() && at < line.size())
                    line[at] = char(pick(256));
                break;
            case 1:
                if (at < line.size())
                    line.erase(at, pick(8) + 1);
                break;
            // The 40 is the number of characters in the literal and must follow it if the alphabet
            // changes.
            case 2: line.insert(at, 1, " /-0123456789abcdefghijkrnbakcpRNBAKCPw#"[pick(40)]); break;
            case 3: line.insert(at, " "); break;
            default: line = line.substr(0, at); break;
            }
        }
        // Lines must stay lines; a zero byte ends the text.
        for (char& c : line)
            if (c == '\n' || c == '\r' || c == 0)
                c = ' ';
        // Mutations must not ask for days of work or for all the memory:
        // the first word of such lines is replaced.
        // The first word as the engine reads it (leading blanks skipped).
        const size_t start = std::min(line.find_first_not_of(" \t"), line.size());
        // In "  go depth 2" start is 2 and the next blank is at 4, so the length is 2 and the word
        // is "go". Without a later blank the length is huge and substr() cuts it at the end; a
        // blank line gives an empty word.
        const std::string first = line.substr(start, line.find_first_of(" \t", start) - start);
        if (first == "setoption" || first == "bench" || first == "speedtest")
            line = "x" + line;
        // An edit could turn "perft 3" into "perft 39", so a go line holding either word is
        // disabled. Any other go line is capped at 500 nodes on both sides of its edited words:
        // "go depth 29" becomes "go nodes 500  depth 29 nodes 500".
        if (first == "go" && (line.find("nodes") != std::string::npos || line.find("perft") != std::string::npos))
            line = "x" + line;
        else if (first == "go")
            line = "go nodes 500 " + line.substr(start + 2) + " nodes 500";
        return line;
    }

    std::string command() {
        std::string c;
        // Out of 8 draws, two give a position, two a search, one an option and three a plain
        // command.
        switch (pick(8)) {
        case 0:
        case 1: c = position(); break;
        case 2:
        case 3: c = go(); break;
        case 4: c = any(OPTION_LINES); break;
        default: c = any(PLAIN); break;
        }
        return pick(5) == 0 ? mutate(c) : c;
    }

    std::mt19937_64 rng;
};

// from_end counts from 1, the last line; 0 would index past the end. The size test comes first so
// that the subtraction cannot wrap, and rfind() from position 0 matches only at the start of the
// line.
bool ends_with_line(const std::vector<std::string>& lines, size_t from_end, const std::string& prefix) {
    return lines.size() >= from_end && lines[lines.size() - from_end].rfind(prefix, 0) == 0;
}

// Empty when the run ended acceptably, else what was wrong.
std::string judge(const ScriptResult& r) {
    if (!r.status.exited)
        return r.status.code < 0 ? "hang" : "killed by signal " + std::to_string(r.status.code);
    // Tested before the status because status 1 can pass below on the opening words of standard
    // error alone, whatever follows them.
    const bool sanitizer = r.error_output.find("Sanitizer") != std::string::npos
                           || r.error_output.find("runtime error") != std::string::npos;
    if (sanitizer)
        return "sanitizer report";
    if (r.status.code == 0)
        return r.error_output.empty() ? "" : "unexpected standard error";
    if (r.status.code != 1)
        return "exit status " + std::to_string(r.status.code);
    if (!r.partial_last_line.empty())
        return "text after the fatal message";
    // An empty line follows this message, so its text is second from the end. back() is reached
    // only after ends_with_line() has shown that there are two lines.
    const bool command_error = ends_with_line(r.lines, 2, "info string CRITICAL ERROR: Command `")
                               && r.lines.back().empty();
    const bool network_error = ends_with_line(r.lines, 1, "info string ERROR: The engine will be terminated now.");
    const bool log_error = r.error_output.rfind("Unable to open debug log file \"", 0) == 0;
    const bool alloc_error = r.error_output.rfind("Failed to allocate ", 0) == 0;
    if ((command_error || network_error) && r.error_output.empty())
        return "";
    if (log_error || alloc_error)
        return "";
    return "status 1 without a fatal message";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGRAM RUNS SEED [JOBS] [SECONDS]\n", argv[0]);
        return 2;
    }
    // Absolute: the engine runs in its own working directory.
    char* resolved = realpath(argv[1], nullptr);
    if (!resolved) {
        std::fprintf(stderr, "no such program: %s\n", argv[1]);
        return 2;
    }
    // With a null buffer realpath() allocates its result with malloc, so it is copied here and
    // then freed.
    const std::string program = resolved;
    std::free(resolved);
    const int runs = std::atoi(argv[2]);
    const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
    const int jobs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    const int seconds = argc > 5 ? std::atoi(argv[5]) : 0;
    // Without SECONDS, or with 0 or less, the limit is 2^30 seconds, about 34 years, which amounts
    // to none.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 1 << 30);

    // The engine may write files (debug log, exported network) in its
    // working directory: a private one.
    char dir_template[] = "/tmp/quoravel-scripts-XXXXXX";
    // mkdtemp() fills in the X characters in place and returns the same array, so work_dir lives
    // as long as dir_template. All workers share this directory.
    const char* work_dir = mkdtemp(dir_template);
    if (!work_dir)
        return 2;

    std::atomic<int> next{0}, failures{0}, done{0};
    std::mutex report;
    auto worker = [&] {
        // next++ gives each run number to one worker. The deadline is looked at only between runs,
        // so a started script is finished, and done can end below runs.
        for (int i; (i = next++) < runs && std::chrono::steady_clock::now() < give_up;) {
            // The seed depends on the run number, not on the thread that takes it: seed 2, run 5
            // gives 2000011.
            Generator gen(seed * 1000003 + uint64_t(i));
            const std::string script = gen.script();
            const ScriptResult r = EngineTest::run_script(program, script, {}, work_dir, std::chrono::seconds(20));
            const std::string verdict = judge(r);
            ++done;
            if (verdict.empty())
                continue;
            ++failures;
            std::lock_guard lock(report);
            const std::string kept = "/tmp/quoravel-script-failure-" + std::to_string(seed) + "-" + std::to_string(i) + ".txt";
            // The temporary stream closes at the end of this statement, so the script is written
            // before the message names it.
            std::ofstream(kept) << script;
            std::fprintf(stderr, "run %d: %s (script kept in %s)\n%s\n", i, verdict.c_str(), kept.c_str(),
                         r.error_output.substr(0, 2000).c_str());
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
        threads.emplace_back(worker);
    // The workers use locals of main() by reference and run the engine in work_dir, so they must
    // end before it is removed.
    for (std::thread& t : threads)
        t.join();
    std::system(("rm -rf " + std::string(work_dir)).c_str());
    std::printf("%d scripts run, %d failed\n", done.load(), failures.load());
    return failures ? 1 : 0;
}
