// A search environment for the thread, pool and worker tests: options with
// "Threads" and "NumaPolicy", a pool, a table, the per-node history map and
// network replicas over a chosen NUMA layout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/uci_options.h"
#include "platform/numa_config.h"
#include "platform/numa_replicated.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"
#include "support/temp_dir.h"

namespace QV_NS::SearchTesting {

// A layout over CPUs this process may use: nodes of the given sizes over the
// first CPUs of the start-up set; none when there are too few.
std::optional<NumaConfig> layout_of_start_cpus(const std::vector<size_t>& sizes);

struct SearchEnv {
    explicit SearchEnv(NumaConfig layout);

    void set_option(const std::string& name, const std::string& value);
    Search::SharedState shared() { return {options, pool, tt, histories, networks}; }
    // pool.set with this environment's layout.
    void build_pool(size_t thread_count, const std::string& numa_policy);

    TestSupport::TempDir tmp;
    OptionsMap options;
    NumaReplicaRegistry registry;
    LazyNumaReplicatedSystemWide<Eval::NNUE::Network> networks;
    TranspositionTable tt;
    SharedHistoriesMap histories;
    Search::SearchManager::UpdateContext updates;
    ThreadPool pool;  // last: its threads go before what their workers use
};

}  // namespace QV_NS::SearchTesting
