/*
 * Turns the recorded games into a list of UCI-style commands and plays that list through the
 * engine, measuring as it goes. speedtest_setup reads the arguments and gives each position a
 * movetime; benchmark then sets the options, runs a short warm-up, clears the state and replays
 * the whole list. Counting is done by listeners that the search calls, and their totals are read
 * only after the main search thread is idle. Progress and results go to standard error.
 */
#include "engine/speedtest.h"

#include <chrono>
#include <iostream>
#include <sstream>

#include "engine/bench.h"
#include "engine/bench_positions.h"
#include "engine/thread_limit.h"
#include "engine/uci_engine.h"
#include "engine/version.h"
#include "platform/debug_extremes.h"
#include "platform/startup_cpus.h"

namespace QV_NS {

namespace {

// A game's i-th position (from 1) gets this share of the budget: the early,
// open positions more than the late ones.
double time_weight(int i) { return 50000.0 / (i + 15); }

// The weights summed as the budget is spread: each rounded to single
// precision and accumulated in single precision.
float time_weight_total() {
    // The sum stays in float on purpose: a double total could differ slightly and shift some
    // movetimes by a millisecond after truncation.
    float total = 0.0f;
    for (const BenchmarkGame& game : BENCHMARK_GAMES.get())
        for (size_t i = 1; i <= game.size(); ++i)
            total += float(time_weight(int(i)));
    return total;
}

// Milliseconds per unit of weight. SPEEDTEST_MAX_SECONDS is the largest whole number of seconds
// whose milliseconds still fit in an int32_t.
double time_scale(int32_t seconds) { return double(float(int64_t(seconds) * 1000) / time_weight_total()); }

// The steady clock does not jump when the system time is changed. Its zero point is arbitrary, so
// only differences between two readings mean anything.
int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int32_t speedtest_clamp(const char* name, int64_t value, int64_t maximum) {
    const int64_t result = value < 1 ? 1 : value > maximum ? maximum : value;
    if (result != value)
        std::cerr << "info string speedtest: " << name << ' ' << value << " is outside [" << 1 << ", " << maximum
                  << "]; using " << result << std::endl;
    // The narrowing loses nothing as long as maximum fits in an int32_t, as the three limits used
    // in this file do.
    return int32_t(result);
}

// The fraction is cut off. If the weights summed to 150000, a budget of 150 s would give a scale
// of 1: position 1 gets 50000 / 16 = 3125 ms and position 35 gets 50000 / 50 = 1000 ms.
int32_t speedtest_movetime(int i, int32_t seconds) { return int32_t(time_weight(i) * time_scale(seconds)); }

SpeedtestSetup speedtest_setup(std::istream& args, int64_t processors) {
    SpeedtestSetup s;
    int64_t value = 0;
    bool reading = bool(args >> value);
    if (reading) {
        s.threads = speedtest_clamp("threads", value, MAX_THREAD_COUNT);
        s.user_invocation = std::to_string(s.threads);
    } else
        s.threads = int32_t(processors);

    // Once a read has failed, reading stays false and later arguments are not tried. "4 x 60"
    // gives 4 threads, then the defaults 4 * 128 = 512 MiB and 150 s; the 60 is ignored.
    reading = reading && bool(args >> value);
    if (reading) {
        s.hash_mib = speedtest_clamp("hash", value, SPEEDTEST_MAX_HASH_MIB);
        s.user_invocation += " " + std::to_string(s.hash_mib);
    } else
        s.hash_mib = speedtest_clamp("hash", int64_t(s.threads) * SPEEDTEST_HASH_MIB_PER_THREAD, SPEEDTEST_MAX_HASH_MIB);

    reading = reading && bool(args >> value);
    if (reading) {
        s.seconds = speedtest_clamp("seconds", value, SPEEDTEST_MAX_SECONDS);
        s.user_invocation += " " + std::to_string(s.seconds);
    } else
        s.seconds = int32_t(SPEEDTEST_DEFAULT_SECONDS);

    s.filled_invocation =
        std::to_string(s.threads) + " " + std::to_string(s.hash_mib) + " " + std::to_string(s.seconds);

    // Computed once for the whole list, since time_scale walks all the games to sum the weights.
    // The product below must stay the same as in speedtest_movetime.
    const double scale = time_scale(s.seconds);
    for (const BenchmarkGame& game : BENCHMARK_GAMES.get()) {
        // Each game starts from cleared tables, so no game profits from the one before.
        s.commands.push_back("ucinewgame");
        for (size_t i = 1; i <= game.size(); ++i) {
            s.commands.push_back("position fen " + game[i - 1]);
            s.commands.push_back("go movetime " + std::to_string(int32_t(time_weight(int(i)) * scale)));
        }
    }
    // rfind with position 0 tests only for the prefix. Each position has one "go", so this is the
    // number of positions.
    for (const std::string& c : s.commands)
        s.search_count += c.rfind("go ", 0) == 0;
    return s;
}

void UCIEngine::benchmark(std::istream& is) {
    // Silences the search's normal output for the warm-up; some of these listeners are replaced by
    // counting ones before the timed run.
    Search::SearchManager::UpdateContext& u = engine.updates;
    u.full_info_listener = [](const Search::InfoFull&) {};
    u.iteration_listener = [](const Search::InfoIteration&) {};
    u.no_moves_listener = [](const Search::InfoShort&) {};
    u.bestmove_listener = [](std::string_view, std::string_view) {};
    engine.network_verification_listener = [](std::string_view) {};

    const SpeedtestSetup setup = speedtest_setup(is, int64_t(LOGICAL_CPU_COUNT));

    engine.wait_until_main_thread_idle();
    {
        // The option is set from text, as a "setoption" command would be, so its change handler
        // runs too.
        std::istringstream option("name Threads value " + std::to_string(setup.threads));
        engine.options.setoption(option);
    }
    engine.wait_until_main_thread_idle();
    {
        std::istringstream option("name Hash value " + std::to_string(setup.hash_mib));
        engine.options.setoption(option);
    }

    // The same steps as "ucinewgame" in UCIEngine::loop; the tables may be cleared only while no
    // search is using them.
    auto new_game = [this] {
        engine.wait_until_main_thread_idle();
        engine.tt.clear(engine.threads);
        engine.threads.clear();
    };
    // Blocks until the search is over, which makes it safe for the caller to read the listeners'
    // totals and the table fill.
    auto search = [this](std::istream& cs) {
        engine.start_search(parse_go_limits(cs));
        engine.wait_until_main_thread_idle();
    };
    // Runs one command of the list; a "go" searches and then calls on_search.
    auto run = [&](const std::string& command, auto&& on_search) {
        std::istringstream cs(command);
        std::string token;
        cs >> token;
        if (token == "ucinewgame")
            new_game();
        else if (token == "position")
            position_command(cs);
        else if (token == "go")
            on_search(cs);
    };

    // Warm-up: the first searches untimed, so that the timed run starts with
    // the memory touched and the processors awake.
    int k = 1;
    for (const std::string& command : setup.commands) {
        // k grows only after a "go", so the loop leaves at the first command after the third
        // search.
        if (k > SPEEDTEST_WARMUP_SEARCHES)
            break;
        run(command, [&](std::istream& cs) {
            std::cerr << "\rWarmup position " << k << '/' << SPEEDTEST_WARMUP_SEARCHES << std::flush;
            search(cs);
            ++k;
        });
    }
    std::cerr << "\n";

    // Drops what the warm-up left in the tables, which would otherwise speed up the first timed
    // searches.
    new_game();
    // Written by the main search thread, read here only after it is idle.
    int64_t total_time_ns = 0, search_start_ns = 0;
    uint64_t search_nodes = 0, total_nodes = 0;
    // Each report overwrites the last, so the final one of a search gives its node count.
    u.full_info_listener = [&search_nodes](const Search::InfoFull& info) { search_nodes = info.nodes; };
    u.search_start_listener = [&search_start_ns, &search_nodes] {
        search_start_ns = steady_ns();
        // Without this, a search that sends no full report would add the previous search's nodes
        // again.
        search_nodes = 0;
    };
    u.bestmove_listener = [&](std::string_view, std::string_view) {
        // Only the span from search start to best move is counted; clearing tables and setting up
        // positions between searches is left out.
        total_time_ns += steady_ns() - search_start_ns;
        total_nodes += search_nodes;
    };

    int max_search_fill = 0, max_game_fill = 0;
    int64_t search_fill_sum = 0, game_fill_sum = 0, samples = 0;
    size_t p = 1;
    for (const std::string& command : setup.commands) {
        run(command, [&](std::istream& cs) {
            std::cerr << "\rPosition " << p << '/' << setup.search_count << std::flush;
            search(cs);
            ++p;
            // Sampled after every search, before the next "ucinewgame" empties the table. The
            // first figure is reported as the fill of a single search, the second as that of the
            // game so far.
            const int s = engine.tt.hashfull(0), g = engine.tt.hashfull(999);
            max_search_fill = std::max(max_search_fill, s);
            max_game_fill = std::max(max_game_fill, g);
            search_fill_sum += s;
            game_fill_sum += g;
            ++samples;
        });
    }

    int64_t elapsed_ms = total_time_ns / 1000000;
    // Keeps the divisor of the speed figure above zero. For example, 3000000 nodes in 1500 ms give
    // 1000 * 3000000 / 1500 = 2000000 nodes per second.
    if (elapsed_ms < 2)
        elapsed_ms = 1;

    print_debug_extremes();
    std::cerr << "\n";

    std::string binding = engine.thread_binding_text();
    if (binding.empty())
        binding = "none";
    const int64_t n = samples ? samples : 1;

    std::cerr << "==========================="
              << "\nVersion                    : " << version_string() << compiler_report()
              << "Large pages                : " << "yes"
              << "\nUser invocation            : " << "speedtest" << " " << setup.user_invocation
              << "\nFilled invocation          : " << "speedtest" << " " << setup.filled_invocation
              << "\nAvailable processors       : " << engine.replica_registry.config.to_text()
              << "\nThread count               : " << setup.threads
              << "\nThread binding             : " << binding
              << "\nTT size [MiB]              : " << setup.hash_mib
              << "\nHash max, avg [per mille]  : "
              << "\n    single search          : " << max_search_fill << ", " << search_fill_sum / n
              << "\n    single game            : " << max_game_fill << ", " << game_fill_sum / n
              << "\nTotal nodes searched       : " << total_nodes
              << "\nTotal search time [s]      : " << double(elapsed_ms) / 1000.0
              << "\nNodes/second               : " << 1000 * total_nodes / uint64_t(elapsed_ms) << "\n"
              << std::flush;

    // The counting listeners refer to local variables of this function and must not be called
    // after it returns; the constructor sets up its listeners with this same call.
    init_search_update_listeners();
}

}  // namespace QV_NS
