#include "search/thread_pool.h"

#include <algorithm>

#include "board/move_text.h"
#include "board/movegen.h"
#include "engine/uci_options.h"

namespace QV_NS {

bool should_bind_search_threads(std::string_view numa_policy, const NumaConfig& config, size_t thread_count) {
    if (numa_policy == "none")
        return false;
    if (numa_policy == "auto") {
        // A custom layout binds even a single thread, which is why this test precedes the thread
        // count.
        if (config.custom_affinity)
            return true;
        if (thread_count <= 1)
            return false;
        return config.should_bind_threads(thread_count);
    }
    // "system", "hardware" or a CPU list: the user asked for a layout.
    return true;
}

std::map<NumaIndex, size_t> threads_per_node(const std::vector<NumaIndex>& bound_thread_to_node,
                                             size_t thread_count) {
    std::map<NumaIndex, size_t> counts;
    // An empty list means unbound threads. Otherwise the list alone decides and thread_count is
    // ignored: {0, 0, 1} gives two threads on node 0 and one on node 1.
    if (bound_thread_to_node.empty()) {
        counts[0] = thread_count;
        return counts;
    }
    for (NumaIndex node : bound_thread_to_node)
        ++counts[node];
    return counts;
}

RootMoves make_root_moves(const Position& pos, const std::vector<std::string>& searchmoves) {
    Move list[MAX_MOVES];
    Move* const end = generate_legal(pos, list);
    // Walking the legal moves, not the words, names each move once: a word
    // given twice must not become two lines of the search.
    RootMoves moves;
    for (const Move* it = list; it != end; ++it)
        if (std::find(searchmoves.begin(), searchmoves.end(), format_move(*it)) != searchmoves.end())
            moves.emplace_back(*it);
    if (moves.empty())
        for (const Move* it = list; it != end; ++it)
            moves.emplace_back(*it);
    return moves;
}

ThreadPool::~ThreadPool() {
    if (threads.empty())
        return;
    // The main search reads the node counters of the other workers through this pool, so it has to
    // finish before any of them is destroyed. Popping from the back then removes thread 0 last.
    main_thread()->wait_until_idle();
    while (!threads.empty())
        threads.pop_back();
}

void ThreadPool::set(const NumaConfig& config, Search::SharedState shared,
                     const Search::SearchManager::UpdateContext& updates) {
    // The old threads go first, before the tables their workers were built with are cleared below.
    if (!threads.empty()) {
        main_thread()->wait_until_idle();
        while (!threads.empty())
            threads.pop_back();
        bound_thread_to_node.clear();
    }

    const size_t n = size_t(std::max(1, shared.options["Threads"].int_value()));
    const bool bind = should_bind_search_threads(shared.options["NumaPolicy"].current_value, config, n);
    if (bind)
        bound_thread_to_node = config.assign_threads_to_nodes(n);
    const std::map<NumaIndex, size_t> counts = threads_per_node(bound_thread_to_node, n);

    // Each node's tables are allocated and zero-filled by a thread of that
    // node, so their pages are placed there.
    shared.shared_histories.clear();
    for (const auto& [node, count] : counts) {
        // Three threads on a node give factor 4, four also give 4, and five give 8.
        const size_t factor = history_size_factor(count);
        // The init-capture copies node because a lambda cannot portably capture a structured
        // binding by name.
        auto create = [&shared, node = node, factor] { shared.shared_histories.try_emplace(node, factor); };
        if (bind)
            config.execute_on_numa_node(node, create);
        else
            create();
    }

    // Counts the threads built so far on each node, which numbers them within it: nodes 0, 0, 1
    // give the indices 0, 1, 0.
    std::map<NumaIndex, size_t> created;
    // Each call of create adds exactly one thread, which is what moves the loop on. When bound,
    // the node list must have an entry for each of the n threads.
    while (threads.size() < n) {
        const size_t i = threads.size();
        const NumaIndex node = bind ? bound_thread_to_node[i] : 0;
        auto create = [&, i, node] {
            std::unique_ptr<Search::ISearchManager> manager;
            // Only thread 0 gets a manager that checks limits and reports; the check of the others
            // does nothing.
            if (i == 0) {
                auto main = std::make_unique<Search::SearchManager>(updates);
                main->time_budget.optimum_time = TimeBudget::UNLIMITED;
                main->time_budget.maximum_time = TimeBudget::UNLIMITED;
                main->time_budget.available_nodes = -1;
                main->time_budget.use_nodes_as_time = false;
                manager = std::move(main);
            } else {
                manager = std::make_unique<Search::NullSearchManager>();
            }
            const OptionalThreadToNumaNodeBinder binder{bind ? &config : nullptr, node};
            const size_t index_in_node = created[node]++;
            threads.push_back(
                std::make_unique<Thread>(shared, std::move(manager), i, index_in_node, counts.at(node), binder));
        };
        if (bind)
            config.execute_on_numa_node(node, create);
        else
            create();
    }

    clear();
    main_thread()->wait_until_idle();
}

void ThreadPool::clear() {
    if (threads.empty())
        return;
    // Queuing for all threads before waiting for any lets the workers clear in parallel.
    for (auto& t : threads)
        t->clear_worker();
    for (auto& t : threads)
        t->wait_until_idle();

    // Touched only after the waits, when thread 0 is idle. The negative original_time_adjust and
    // the -1 in available_nodes are markers that make init_time_budget compute both anew.
    Search::SearchManager* m = main_manager();
    m->previous_time_reduction = 0.85;
    m->calls_until_check = 0;
    m->best_previous_score = INFINITE_VALUE;
    m->best_previous_average_score = INFINITE_VALUE;
    m->original_time_adjust = -1.0;
    m->time_budget.available_nodes = -1;
}

void ThreadPool::start_thinking(const Position& pos, StateListPtr& states, Search::LimitsType limits) {
    set_up_search(pos, states, limits);
    main_thread()->start_searching();
}

void ThreadPool::set_up_search(const Position& pos, StateListPtr& states, const Search::LimitsType& limits) {
    main_thread()->wait_until_idle();

    stop = false;
    Search::SearchManager* m = main_manager();
    m->stop_on_ponderhit = false;
    m->ponder.exchange(limits.ponder_mode);
    increase_depth = true;

    const RootMoves root_moves = make_root_moves(pos, limits.searchmoves);

    // A new game list replaces the old one; without one a repeated search
    // from the same position keeps the list already held.
    if (states)
        setup_states = std::move(states);

    for (auto& t : threads)
        t->run_job([w = t->worker.get(), &limits, &root_moves, &pos] {
            w->limits = limits;
            w->nodes.store(0, std::memory_order_relaxed);
            w->best_move_changes.store(0, std::memory_order_relaxed);
            w->null_move_min_ply = 0;
            w->root_depth = 0;
            // Built afresh rather than copied: a copied vector would not keep
            // the reserved room of each principal variation.
            w->root_moves.clear();
            for (const RootMove& rm : root_moves)
                w->root_moves.emplace_back(rm.pv[0]);
            // A plain copy, not a round trip through FEN text: a position
            // reached by legal moves may carry counters past the FEN's
            // ranges (a long game without a capture), and the copy keeps
            // them, the game ply and the repetition filter exactly. The
            // state copy links back to the game's earlier positions for the
            // repetition checks.
            w->root_pos = pos;
            w->root_state = *pos.state;
            w->root_pos.state = &w->root_state;
        });
    for (auto& t : threads)
        t->wait_until_idle();
}

void ThreadPool::wait_for_non_main_threads() {
    // Starts at 1 because thread 0 may be the caller: waiting for its own job to end would block
    // it forever.
    for (size_t i = 1; i < threads.size(); ++i)
        threads[i]->wait_until_idle();
}

void ThreadPool::ensure_node_replicas() {
    // Uses the node each thread recorded when it bound itself, so a node with several threads is
    // asked several times.
    for (auto& t : threads)
        t->worker->networks.ensure_present(t->worker->numa_node);
}

uint64_t ThreadPool::nodes_searched() const {
    // The counters are read one after another while they may still grow, so the sum is no exact
    // snapshot. The limit check uses it for node limits and as its clock when nodes count as time.
    uint64_t total = 0;
    for (const auto& t : threads)
        total += t->worker->nodes.load(std::memory_order_relaxed);
    return total;
}

}  // namespace QV_NS
