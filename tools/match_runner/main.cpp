// Plays games between two engine programs over their UCI pipes under a clock
// kept here, and checks every reply; exits 1 on any defect.
//
//   match_runner [options] ENGINE1 [ENGINE2]     (ENGINE2 defaults to ENGINE1)
//     --games N            games to play (10)
//     --tc BASE+INC        clock in seconds, e.g. 5+0.05 (the default) or 1+0.01
//     --tolerance MS       how far a reply may pass the clock (100)
//     --hang MS            limit for replies without a clock: readyok, stop (10000)
//     --plies N            games longer than this are drawn (300)
//     --opening N          random plies before the engines play (4)
//     --endgames           games start from endgame positions instead of the start
//     --threads A[,B]      "Threads" of engine 1 and engine 2 (1)
//     --hash MB            "Hash" (16); --hash-change: a different size every game
//     --threads-change     a different "Threads" (1 to 4) every game
//     --ponder             "Ponder" on, ponder searches with ponderhit and stop
//     --pipelined          no isready after a move; on a ponder miss "stop",
//                          "position" and "go" go out together
//     --multipv K          "MultiPV"
//     --analysis K         K short probe searches per engine before every game
//                          (infinite, ponder, depth, movetime, nodes)
//     --option NAME=VALUE  any further option for both engines (repeatable)
//     --quit-while-searching  engine 1 gets "quit" during an infinite search at the end
//     --seed S, --verbose
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/attack_tables.h"
#include "engine/static_init.h"
#include "match.h"

namespace QV_NS::Match {
namespace {

bool parse_tc(const std::string& text, Settings& s) {
    const size_t plus = text.find('+');
    char* end = nullptr;
    const double base = std::strtod(text.c_str(), &end);
    const double inc = plus == std::string::npos ? 0.0 : std::strtod(text.c_str() + plus + 1, nullptr);
    if (end == text.c_str() || base <= 0 || inc < 0)
        return false;
    s.base_ms = int64_t(base * 1000 + 0.5);
    s.inc_ms = int64_t(inc * 1000 + 0.5);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: match_runner [--games N] [--tc BASE+INC] [--tolerance MS] [--hang MS] [--plies N]\n"
                         "  [--opening N] [--endgames] [--threads A[,B]] [--hash MB] [--hash-change] [--threads-change] [--ponder] [--pipelined] [--multipv K]\n"
                         "  [--analysis K] [--option NAME=VALUE] [--quit-while-searching] [--seed S] [--verbose] ENGINE1 [ENGINE2]\n");
    return 2;
}

int run(int argc, char** argv) {
    Settings s;
    int programs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        auto value = [&]() { return std::string(argv[++i]); };
        if (a == "--games" && has_value)
            s.games = std::atoi(value().c_str());
        else if (a == "--tc" && has_value) {
            if (!parse_tc(value(), s))
                return usage();
        } else if (a == "--tolerance" && has_value)
            s.tolerance_ms = std::atoll(value().c_str());
        else if (a == "--hang" && has_value)
            s.hang_ms = std::atoll(value().c_str());
        else if (a == "--plies" && has_value)
            s.max_plies = std::atoi(value().c_str());
        else if (a == "--opening" && has_value)
            s.random_plies = std::atoi(value().c_str());
        else if (a == "--threads" && has_value) {
            const std::string v = value();
            s.threads[0] = std::atoi(v.c_str());
            const size_t comma = v.find(',');
            s.threads[1] = comma == std::string::npos ? s.threads[0] : std::atoi(v.c_str() + comma + 1);
        } else if (a == "--hash" && has_value)
            s.hash_mb = std::atoi(value().c_str());
        else if (a == "--hash-change")
            s.hash_change = true;
        else if (a == "--endgames")
            s.endgames = true;
        else if (a == "--threads-change")
            s.threads_change = true;
        else if (a == "--pipelined")
            s.pipelined = true;
        else if (a == "--ponder")
            s.ponder = true;
        else if (a == "--multipv" && has_value)
            s.multipv = std::atoi(value().c_str());
        else if (a == "--analysis" && has_value)
            s.analysis = std::atoi(value().c_str());
        else if (a == "--option" && has_value)
            s.extra_options.push_back(value());
        else if (a == "--quit-while-searching")
            s.quit_while_searching = true;
        else if (a == "--seed" && has_value)
            s.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--verbose")
            s.verbose = true;
        else if (a.rfind("--", 0) != 0 && programs < 2)
            s.program[programs++] = a;
        else
            return usage();
    }
    if (programs == 0 || s.games < 0 || s.threads[0] < 1 || s.threads[1] < 1)
        return usage();
    if (programs == 1)
        s.program[1] = s.program[0];

    std::printf("match: %d games, %.3f+%.3f s, tolerance %" PRId64 " ms, threads %d/%d, hash %d%s%s, multipv %d, "
                "analysis %d, seed %" PRIu64 "\n",
                s.games, double(s.base_ms) / 1000, double(s.inc_ms) / 1000, s.tolerance_ms, s.threads[0],
                s.threads[1], s.hash_mb, s.hash_change ? " (changing)" : "", s.ponder ? ", ponder" : "", s.multipv,
                s.analysis, s.seed);
    std::fflush(stdout);
    const Summary sum = run_match(s);

    std::printf("games %d: engine1 %d wins, engine2 %d wins, %d draws\n", sum.games, sum.wins[0], sum.wins[1],
                sum.draws);
    for (const auto& [how, n] : sum.endings)
        std::printf("  %-14s %d\n", how.c_str(), n);
    std::printf("moves %" PRId64 ", ponderhits %" PRId64 ", ponder misses %" PRId64 ", probes %" PRId64 "\n",
                sum.moves, sum.ponderhits, sum.ponder_misses, sum.probes);
    if (sum.moves)
        std::printf("clock: worst overrun %" PRId64 " ms, late moves %" PRId64 ", lowest time left %" PRId64
                    " ms\n",
                    sum.worst_overrun_ms, sum.late_moves, sum.lowest_clock_ms);
    std::printf("slowest stop %" PRId64 " ms, slowest readyok %" PRId64 " ms\n", sum.slowest_stop_ms,
                sum.slowest_ready_ms);
    std::printf("defects %zu\n", sum.defects.size());
    for (const Defect& d : sum.defects)
        std::printf("  %s %s: %s: %s\n", where(d.game, d.ply).c_str(), d.engine.c_str(), d.kind.c_str(),
                    d.detail.c_str());
    return sum.defects.empty() ? 0 : 1;
}

}  // namespace
}  // namespace QV_NS::Match

int main(int argc, char** argv) {
    QV_NS::run_static_initialisers();
    QV_NS::init_board_tables();
    return QV_NS::Match::run(argc, argv);
}
