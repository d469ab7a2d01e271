// Nodes per second of the whole search for a list of thread counts, each a
// fixed-time search from a few positions with the default network.
// Usage: thread_scaling [milliseconds per position] [thread counts...]
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/attack_tables.h"
#include "board/position.h"
#include "common/search_setup.h"
#include "engine/static_init.h"
#include "engine/uci_options.h"
#include "nnue/default_network.h"
#include "nnue/network_allocation.h"
#include "platform/numa_config.h"
#include "platform/numa_replicated.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"

namespace QV_NS {
namespace {

const char* const POSITIONS[] = {
    "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
    "r1bakab1r/9/1cn3nc1/p1p1p1p1p/9/9/P1P1P1P1P/1CN3NC1/9/R1BAKAB1R w - - 0 1",
    "2bakab2/9/2n1c1n2/p1p1p3p/6p2/2P6/P3P1P1P/1CN1B1N2/9/3AKAB2 w - - 0 1",
};

// Returns nodes per second over all positions together. Options, network copy, table, histories
// and pool are built anew on each call, so nothing carries over from one thread count to the next.
double measure(size_t threads, int64_t ms) {
    OptionsMap options;
    Tools::add_search_options(options, int(threads));

    NumaReplicaRegistry registry{NumaConfig{}};
    LazyNumaReplicatedSystemWide<Eval::NNUE::Network> networks(registry);
    Eval::NNUE::NetworkPtr net = Eval::NNUE::allocate_network();
    if (!net)
        std::abort();
    Eval::NNUE::fill_default_network(*net);
    networks.prepare_replicate_from(*net);

    TranspositionTable tt;
    SharedHistoriesMap histories;
    const Search::SearchManager::UpdateContext updates = Tools::silent_updates();
    // Declared after everything its shared state refers to, so it is destroyed first.
    ThreadPool pool;
    pool.set(registry.config, {options, pool, tt, histories, networks}, updates);
    // The table has the same size for every thread count, which leaves the number of threads as
    // the thing that varies.
    tt.resize(512, pool);

    uint64_t nodes = 0;
    int64_t elapsed = 0;
    for (const char* fen : POSITIONS) {
        pool.clear();
        Position pos;
        StateListPtr states = std::make_unique<std::deque<StateInfo>>(1);
        if (pos.set(fen, &states->back())) {
            std::fprintf(stderr, "bad position %s\n", fen);
            std::exit(1);
        }
        Search::LimitsType limits;
        limits.movetime = ms;
        limits.start_time = now_ms();
        pool.start_thinking(pos, states, limits);
        pool.main_thread()->wait_until_idle();
        // The time really spent is added up, not the requested ms, since a search may stop a
        // little before or after its limit.
        elapsed += now_ms() - limits.start_time;
        nodes += pool.nodes_searched();
    }
    // Times are in milliseconds, hence the factor: 6000000 nodes in 15000 ms give 400000 per
    // second. The lower bound of 1 avoids a division by zero.
    return double(nodes) * 1000.0 / double(std::max<int64_t>(elapsed, 1));
}

int run(int argc, char** argv) {
    run_static_initialisers();
    init_board_tables();
    const int64_t ms = argc > 1 ? std::atoll(argv[1]) : 5000;
    std::vector<size_t> counts;
    // Thread counts start at the second argument, so the time per position must be given before
    // them.
    for (int i = 2; i < argc; ++i)
        counts.push_back(size_t(std::atoll(argv[i])));
    if (counts.empty())
        counts = {1, 2, 4, 8, 15};
    double base = 0;
    for (size_t n : counts) {
        const double nps = measure(n, ms);
        // The first count in the list sets the per-thread base, with 0 meaning not yet set. If 1
        // thread reaches 500000 and 4 reach 1600000, the second row shows a speed-up of 3.20. A
        // list starting at 4 shows 4.00 in its first row, whatever the real gain.
        if (base == 0)
            base = nps / double(n);
        std::printf("threads %3zu  nps %12.0f  per thread %10.0f  speed-up %6.2f\n", n, nps, nps / double(n),
                    nps / base);
        // With the defaults a row takes about 15 seconds, three positions of 5000 ms, so each is
        // pushed out as soon as it is known.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace QV_NS

int main(int argc, char** argv) { return QV_NS::run(argc, argv); }
