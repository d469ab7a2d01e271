// The search job of every thread and, on thread 0, the driver of the whole
// search: budget, helpers, own deepening, the wait while pondering, the
// vote, the ponder move and the best-move report.
#include "search/search_driver.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "engine/uci_options.h"
#include "search/thread_pool.h"
#include "search/time_management.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace QV_NS::Search {

namespace {

// Added to every vote, so the thread with the lowest score still counts for its move.
constexpr int64_t VOTE_BASE = 14;

// -INFINITE_VALUE has a mate-sized magnitude but is excluded, so it never passes as a mate.
bool is_mate(Value s) { return std::abs(s) >= MATE_THRESHOLD && s != -INFINITE_VALUE; }

// Busy wait without sleeping or yielding, so that "stop" and "ponderhit"
// take effect at once; the pause hint spares the sibling hyperthread.
void wait_for_stop_or_ponderhit(const ThreadPool& threads, const SearchManager& manager, const LimitsType& limits) {
    // With limits.infinite set only "stop" ends the loop; clearing ponder is enough otherwise.
    while (!threads.stop.load(std::memory_order_acquire) &&
           (manager.ponder.load(std::memory_order_acquire) || limits.infinite))
        __builtin_ia32_pause();
}

}  // namespace

size_t pick_best_thread(std::span<const ThreadResult> results) {
    if (results.empty())
        return 0;
    Value min_score = INFINITE_VALUE;
    for (const ThreadResult& r : results)
        min_score = std::min(min_score, r.score);

    std::unordered_map<Move, int64_t> votes;
    for (const ThreadResult& r : results)
        votes[r.move] += int64_t(r.score) - min_score + VOTE_BASE;

    // A strict ranking, so that the order of the threads cannot change the
    // choice: an exact win, a bounded win, an exact loss, then the rest.
    // Exact mates compare signed (the shorter win, the longer loss); bounded
    // wins and the rest by votes, then PV length, and in the rest a score
    // below the evaluation range ranks under any within it.
    const auto rank_class = [](const ThreadResult& r) {
        if (!is_mate(r.score))
            return 3;
        if (r.bound)
            return r.score > 0 ? 1 : 3;
        return r.score > 0 ? 0 : 2;
    };
    const auto better = [&](const ThreadResult& t, const ThreadResult& b) {
        const int tc = rank_class(t), bc = rank_class(b);
        if (tc != bc)
            return tc < bc;
        if (tc == 0 || tc == 2)
            return t.score > b.score;
        if (tc == 3 && (t.score >= -EVAL_LIMIT) != (b.score >= -EVAL_LIMIT))
            return t.score >= -EVAL_LIMIT;
        const int64_t tv = votes[t.move], bv = votes[b.move];
        return tv > bv || (tv == bv && t.pv_length > b.pv_length);
    };

    size_t best = 0;
    for (size_t i = 1; i < results.size(); ++i)
        if (better(results[i], results[best]))
            best = i;
    return best;
}

void Worker::start_searching() {
    accumulator_stack.reset();
    // Helpers only deepen; everything after this branch runs once per search, on thread 0.
    if (!is_main_thread()) {
        iterative_deepening();
        return;
    }

    SearchManager& mgr = *main_manager();
    const Color us = root_pos.side_to_move;
    TimeOptions time_options;
    time_options.move_overhead = options["Move Overhead"].int_value();
    time_options.nodes_time = options["nodestime"].int_value();
    time_options.ponder = options["Ponder"].int_value() != 0;
    init_time_budget(mgr.time_budget, mgr.original_time_adjust, limits, us, root_pos.game_ply, time_options);

    tt.advance_generation();
    mgr.updates.search_start_listener();

    // Returning here, before helpers start, is what lets the code below read root_moves[0].
    if (root_moves.empty()) {
        mgr.updates.no_moves_listener(InfoShort{0, Score{Score::Mate{0}}});
        // The protocol allows no "bestmove" before "stop" or "ponderhit".
        wait_for_stop_or_ponderhit(threads, mgr, limits);
        mgr.updates.bestmove_listener("(none)", "");
        return;
    }

    for (auto& th : threads.threads)
        if (th.get() != threads.main_thread())
            th->start_searching();

    bool reported = iterative_deepening();

    // Deepening may finish by itself while still pondering, so the result is held back here.
    wait_for_stop_or_ponderhit(threads, mgr, limits);
    // Stop is raised before waiting so that helpers end their search; their node counts and root
    // moves are read only after the wait.
    threads.stop.exchange(true);
    threads.wait_for_non_main_threads();

    // Nodes serve as the clock: 500000 available plus an increment of 2000 minus 300000 searched
    // leaves 202000, and an overdrawn budget becomes 0.
    if (limits.nodes_per_ms)
        mgr.time_budget.available_nodes =
            std::max<int64_t>(0, mgr.time_budget.available_nodes + limits.inc[us] - int64_t(threads.nodes_searched()));

    Worker* best = this;
    // A depth-limited search keeps thread 0's result. Each thread adds one entry in pool order, so
    // the voted index also addresses threads.threads.
    if (!limits.depth && threads.size() > 1) {
        std::vector<ThreadResult> results;
        results.reserve(threads.size());
        for (auto& th : threads.threads) {
            const RootMove& rm = th->worker->root_moves[0];
            results.push_back({rm.score, rm.score_lowerbound || rm.score_upperbound, rm.pv[0], rm.pv.size()});
        }
        best = threads.threads[pick_best_thread(results)]->worker.get();
    }

    // A reference into the winning worker, so a ponder move appended below also shows up in
    // report_pv.
    RootMove& chosen = best->root_moves[0];
    mgr.best_previous_score = chosen.score;
    mgr.best_previous_average_score = chosen.average_score;

    if (chosen.pv.size() == 1) {
        const Move m = chosen.pv[0];
        StateInfo st;
        root_pos.do_move(m, st);
        Value result = NONE_VALUE;
        // No ponder move is sought if the game is over after the best move. A table move is
        // appended only if it is legal here, since an entry may stem from another position.
        if (!root_pos.adjudicate(result, 1)) {
            const TTData data = tt.probe(root_pos.adjusted_key());
            if (data.found) {
                Move legal[MAX_MOVES];
                Move* end = generate_legal(root_pos, legal);
                if (std::find(legal, end, data.move) != end)
                    chosen.pv.push_back(data.move);
            }
        }
        root_pos.undo_move(m);
        // An extended PV differs from the line already reported, so it must be reported again.
        reported = reported && chosen.pv.size() <= 1;
    }

    if (best != this || !reported)
        mgr.report_pv(*best, threads, tt, best->root_depth);

    const std::string best_text = format_move(chosen.pv[0]);
    const std::string ponder_text = chosen.pv.size() >= 2 ? format_move(chosen.pv[1]) : std::string();
    mgr.updates.bestmove_listener(best_text, ponder_text);
}

}  // namespace QV_NS::Search
