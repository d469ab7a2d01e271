// The search threads and the flags all of them read during a search.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "board/position.h"
#include "platform/numa_config.h"
#include "search/search_limits.h"
#include "search/search_manager.h"
#include "search/thread.h"
#include "search/worker.h"

namespace QV_NS {

using StateListPtr = std::unique_ptr<std::deque<StateInfo>>;

class ThreadPool {
public:
    ThreadPool() = default;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Destroys every thread and builds the configured number anew, bound to
    // NUMA nodes when the policy says so, with one set of shared histories
    // per node in use.
    void set(const NumaConfig& config, Search::SharedState shared,
             const Search::SearchManager::UpdateContext& updates);
    // Clears every worker and the main manager's memory of earlier searches.
    void clear();
    // Hands every thread the limits, the root moves and the root position and
    // starts the main thread; returns at once.
    void start_thinking(const Position& pos, StateListPtr& states, Search::LimitsType limits);
    void wait_for_non_main_threads();
    void ensure_node_replicas();

    Thread* main_thread() const { return threads.front().get(); }
    Search::SearchManager* main_manager() const { return main_thread()->worker->main_manager(); }
    // Nodes of all threads together (momentary during a search).
    uint64_t nodes_searched() const;
    size_t size() const { return threads.size(); }

    std::atomic<bool> stop{false};
    std::atomic<bool> increase_depth{false};
    StateListPtr setup_states;
    std::vector<std::unique_ptr<Thread>> threads;
    std::vector<NumaIndex> bound_thread_to_node;
};

}  // namespace QV_NS
