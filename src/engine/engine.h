// The engine facade: the one object owning the NUMA layout and its replica
// registry, the root position, the options, the search threads, the
// transposition table, the network and its per-node replicas, the search
// listeners and the per-node history tables. Every operation runs on the UCI
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "board/position.h"
#include "board/types.h"
#include "engine/command_readers.h"
#include "engine/uci_options.h"
#include "nnue/network.h"
#include "platform/numa_config.h"
#include "platform/process_exit.h"
#include "platform/numa_replicated.h"
#include "search/history.h"
#include "search/search_limits.h"
#include "search/search_manager.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"

namespace QV_NS {

// The network size the check reports, in MiB.
constexpr int NETWORK_SIZE_MIB = 64;

class Engine {
public:
    using NetworkListener = std::function<void(std::string_view)>;

    explicit Engine(std::optional<std::string> executable_path);
    // Waits until the main search thread is idle without stopping it, then
    // the members go in reverse order.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void rebuild_threads();
    void resize_hash(size_t size_mb);
    // Prints the network and replica lines, or the error lines and exits 1.
    void verify_network_or_exit();
    std::string thread_allocation_text() const;
    std::string thread_binding_text() const;
    void start_search(const Search::LimitsType& limits);
    // The "eval" breakdown (written with the evaluation trace).
    void print_eval_trace();

    // A running search that only "stop" or "ponderhit" can end (one that
    // does not end by itself, below, or is still pondering) is stopped and
    // waited for, so that its "bestmove" comes first. Commands that wait for
    // an idle engine call this first: the loop must never block on a search
    // that only it could end.
    void stop_unbounded_search();
    void wait_until_main_thread_idle();
    // Waits until every search thread is idle: the NUMA layout, the replica
    // registry and the replicas may be replaced only then.
    void wait_until_all_threads_idle();
    // Drops every replica and rebuilds them from `source`, all threads idle.
    void replace_network(const Eval::NNUE::Network& source);

    Search::SharedState shared_state() {
        return Search::SharedState{options, threads, tt, shared_histories, networks};
    }

    std::string binary_directory;
    NumaReplicaRegistry replica_registry;
    Position pos;
    StateListPtr states;
    OptionsMap options;
    ThreadPool threads;
    TranspositionTable tt;
    Eval::NNUE::NetworkFileInfo network_info;
    LazyNumaReplicatedSystemWide<Eval::NNUE::Network> networks;
    Search::SearchManager::UpdateContext updates;
    NetworkListener network_verification_listener;
    SharedHistoriesMap shared_histories;

private:
    void add_options();
    std::optional<std::string> on_numa_policy(const Option& o);
    std::optional<std::string> on_eval_file(const Option& o);
    void clear_hash();

    // Whether the last search started ends only on "stop" (ponder is read
    // from the main manager, where "ponderhit" clears it).
    bool last_search_unbounded = false;
};

// Whether a search with these limits, `us` to move at the root, stops without
// "stop": it has a depth, node or move-time limit, or a clock for the side to
// move, and is not "infinite". A clock, increment or moves-to-go for the
// other side, or a mate limit, alone bounds nothing. Pondering is not read
// here: it holds every search until "ponderhit".
bool search_ends_by_itself(const Search::LimitsType& limits, Color us);

// The "export_net" command: writes the network of replica 0 to a file and
// rebuilds the replicas from the working copy.
void export_network(Engine& engine, std::istream& is);

}  // namespace QV_NS
