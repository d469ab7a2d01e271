// The search threads and the flags all of them read during a search.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.h"
#include "platform/numa_config.h"
#include "search/search_limits.h"
#include "search/search_manager.h"
#include "search/thread.h"
#include "search/worker.h"

namespace QV_NS {

using StateListPtr = std::unique_ptr<std::deque<StateInfo>>;

// Whether the pool binds thread_count threads to the nodes of config under
// the "NumaPolicy" text: never for "none"; for "auto" with a custom layout,
// else as the layout decides for two or more threads; always otherwise.
bool should_bind_search_threads(std::string_view numa_policy, const NumaConfig& config, size_t thread_count);
// Threads per node, ascending by node: from the node list when bound, else
// every thread on node 0.
std::map<NumaIndex, size_t> threads_per_node(const std::vector<NumaIndex>& bound_thread_to_node,
                                             size_t thread_count);
// Size factor of a node's shared histories: the smallest power of two not
// below its thread count.
constexpr size_t history_size_factor(size_t thread_count) {
    size_t f = 1;
    while (f < thread_count)
        f *= 2;
    return f;
}
// The root moves of a search: the legal moves that the search-move words
// name, each once, in generation order; every legal move when the words name
// none.
RootMoves make_root_moves(const Position& pos, const std::vector<std::string>& searchmoves);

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
    // start_thinking up to the start of the main thread: when it returns,
    // every worker holds the limits, root moves and root position.
    void set_up_search(const Position& pos, StateListPtr& states, const Search::LimitsType& limits);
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
