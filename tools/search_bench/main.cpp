// Fixed-depth search speed: each middlegame position searched to the given
// depth with one thread, a fresh 64 MiB table and cleared histories, on the
// default network written by the build. Prints nodes, time and nodes per
// second per position and in total.
//   search_bench [depth, default 13] [network file, default <build>/quoravel.nnue]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "board/attack_tables.h"
#include "board/move_text.h"
#include "board/position.h"
#include "common/search_setup.h"
#include "engine/static_init.h"
#include "engine/uci_options.h"
#include "nnue/network_allocation.h"
#include "platform/numa_config.h"
#include "platform/numa_replicated.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"

namespace QV_NS {
namespace {

// The totals cover this whole list, so they compare only between runs that use the same positions.
const char* const POSITIONS[] = {
    "r1bakab1r/9/1cn4c1/p1p1p3p/6p2/2P6/P3P1P1P/1C2C1N2/9/RNBAKAB1R b - - 0 1",
    "r1bakabr1/9/1cn3nc1/p1p1p1p1p/9/2P6/P3P1P1P/1CN1C1N2/9/R1BAKAB1R w - - 0 1",
    "2bakab2/9/1cn1c1n2/p1p1r1p1p/9/2P3P2/P3P3P/1CN1C1N2/4A4/2B1KAB2 w - - 0 1",
    "r2akab2/4r4/1cn1b1n2/p1p1c3p/6p2/2P1P4/P5P1P/1CN1B1NC1/4A4/R2AK1B1R w - - 0 1",
    "3akab2/9/2n1b4/p3p1p1p/2p6/6P2/P1P1P3P/2N1B4/4A4/2BAK4 w - - 0 1",
};

int run(int depth, const std::string& network_path) {
    run_static_initialisers();
    init_board_tables();

    Eval::NNUE::NetworkPtr net = Eval::NNUE::allocate_network();
    std::string name = network_path;
    Eval::NNUE::NetworkFileInfo info;
    Eval::NNUE::Network::load_file(*net, "", name, info);
    // Success is judged by info alone: with no current file set, the run stops here with status 1,
    // before any thread pool exists.
    if (!info.current_file) {
        std::fprintf(stderr, "search_bench: cannot load %s\n", network_path.c_str());
        return 1;
    }

    OptionsMap options;
    // The second argument is the thread count, and the heading printed below states the same
    // number as fixed text.
    Tools::add_search_options(options, 1);

    NumaReplicaRegistry registry(NumaConfig::all_logical_cpus());
    LazyNumaReplicatedSystemWide<Eval::NNUE::Network> networks(registry);
    networks.prepare_replicate_from(*net);
    TranspositionTable tt;
    SharedHistoriesMap histories;
    const Search::SearchManager::UpdateContext updates = Tools::silent_updates();
    {
        // The inner block ends the pool's life before that of the options, table, histories,
        // networks and updates handed to pool.set, so no worker can outlast what it refers to.
        ThreadPool pool;
        pool.set(registry.config, Search::SharedState{options, pool, tt, histories, networks}, updates);
        // The resize takes the pool as an argument, so it comes after pool.set.
        tt.resize(64, pool);

        std::printf("copy %s, depth %d, 1 thread\n", QV_BENCH_LEVEL, depth);
        uint64_t total_nodes = 0;
        double total_seconds = 0;
        for (const char* fen : POSITIONS) {
            // Table and histories are emptied for each position so that one search cannot help the
            // next, and a position's node count does not hang on its place in the list.
            tt.clear(pool);
            pool.clear();
            // Waiting here, ahead of t0, keeps work still running on the main thread out of the
            // measured time.
            pool.main_thread()->wait_until_idle();
            Position pos;
            // The list starts with one element, which pos.set fills for the root. A deque keeps
            // its elements in place when more are added at the end, so pointers to them stay good.
            StateListPtr states = std::make_unique<std::deque<StateInfo>>(1);
            if (pos.set(fen, &states->back())) {
                std::fprintf(stderr, "search_bench: bad position %s\n", fen);
                return 1;
            }
            Search::LimitsType limits;
            limits.depth = depth;
            limits.start_time = now_ms();
            const auto t0 = std::chrono::steady_clock::now();
            pool.start_thinking(pos, states, limits);
            // The search runs on the pool's threads, so the clock, the node count and the root
            // moves are read only after the main thread is idle again.
            pool.main_thread()->wait_until_idle();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const uint64_t n = pool.nodes_searched();
            // The first root move and the first move of its line are read without a check, so
            // every position in the list needs at least one legal move.
            const RootMove& rm = pool.main_thread()->worker->root_moves[0];
            std::printf("%10llu nodes %8.3f s %10.0f nps  best %s score %d\n", (unsigned long long)n, s, n / s,
                        format_move(rm.pv[0]).c_str(), rm.score);
            total_nodes += n;
            total_seconds += s;
        }
        // The total rate is all nodes over all seconds, not the mean of the rates: 100 nodes in 1
        // s and 900 in 3 s give 250, where the mean would be 200.
        std::printf("total %llu nodes %.3f s %.0f nps\n", (unsigned long long)total_nodes, total_seconds,
                    total_nodes / total_seconds);
    }
    return 0;
}

}  // namespace
}  // namespace QV_NS

int main(int argc, char** argv) {
    const int depth = argc > 1 ? std::atoi(argv[1]) : 13;
    const std::string path = argc > 2 ? argv[2] : std::string(QV_BUILD_DIR) + "/quoravel.nnue";
    // Text that is not a number becomes 0 through atoi and is turned away here. Status 2 marks bad
    // usage, while run returns 1 for a failed load or position.
    if (depth < 1 || depth > 245) {
        std::fprintf(stderr, "usage: search_bench [depth] [network file]\n");
        return 2;
    }
    return QV_NS::run(depth, path);
}
