// Iterative deepening: the depth loop every search thread runs, with its
// MultiPV lines and aspiration windows, and on the main thread the reports
// and the decisions of when to stop.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/uci_options.h"
#include "search/search_manager.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace QV_NS::Search {

namespace {

// Tuning of the depth loop.
constexpr int MAX_ROOT_DEPTH = 245;
// Same number as LOW_PLY_HISTORY_START in search/history.h, but this is the constant the fill at
// search start uses, so a change to one needs the other.
constexpr int LOW_PLY_HISTORY_FILL = 99;
constexpr int MAIN_HISTORY_AGEING = 747;  // / 1024 at every search start
constexpr int ASPIRATION_BASE = 10;
constexpr int ASPIRATION_SPREAD_DIVISOR = 39201;
// Integer growth: a half-width of 10 becomes 13, then 17, then 22.
constexpr int ASPIRATION_GROWTH = 44;  // / 128 per failed pass
constexpr int OPTIMISM_SCALE = 92;
constexpr int OPTIMISM_OFFSET = 96;
constexpr uint64_t REPORT_NODES = 10000000;

constexpr int LOSS_SCORE = -MATE_THRESHOLD;  // a score at or below this is a proven loss

// Time decisions.
constexpr double FALLING_EVAL_PREVIOUS = 2.73;
constexpr double FALLING_EVAL_BASE = 16.93;
constexpr double FALLING_EVAL_ITERATION = 0.8;
constexpr double FALLING_EVAL_MIN = 0.61;
constexpr double FALLING_EVAL_MAX = 1.86;
// Spreads the 0.77 between the minimum and maximum over nine depths: the factor is 0.67 up to 8
// depths after the last best-move change and reaches 1.44 at 17.
constexpr double TIME_REDUCTION_SLOPE = 0.77 / 9;
constexpr double TIME_REDUCTION_MIN = 0.67;
constexpr double TIME_REDUCTION_MAX = 1.44;
constexpr double REDUCTION_BASE = 2.1;
constexpr double REDUCTION_DIVISOR = 2.48;
constexpr double INSTABILITY_SLOPE = 1.63;
constexpr double INSTABILITY_BASE = 0.96;
constexpr double EFFORT_PIVOT = 78000;
// An effort of 78000 or less gives 0.96, falling in a straight line to 0.74 at 94000.
constexpr double EFFORT_SLOPE = -0.22 / 16000;
constexpr double EFFORT_MIN = 0.74;
constexpr double EFFORT_MAX = 0.96;
constexpr double INCREASE_DEPTH_SHARE = 0.26;

// -INFINITE_VALUE marks a line without a score. It would otherwise pass as a proven loss, so the
// two score tests below rule it out first.
bool searched(Value v) { return v != -INFINITE_VALUE; }
bool is_mate_score(Value v) { return searched(v) && std::abs(v) >= MATE_THRESHOLD; }
bool searched_loss(Value v) { return searched(v) && v <= LOSS_SCORE; }
bool has_bound(const RootMove& rm) { return rm.score_lowerbound || rm.score_upperbound; }

// A stop was requested while line p > 0 was searched: line p may hold a
// score from an unfinished search that must not be shown as exact.
void repair_interrupted_line(RootMoves& rms, size_t p, size_t multi_pv) {
    // Needs p > 0, since line p is judged against the line before it. The sort puts better moves
    // first, so cur < prev means that cur would move ahead of prev.
    RootMove& cur = rms[p];
    const RootMove& prev = rms[p - 1];
    const bool act = (searched_loss(prev.score) && cur < prev) || (searched_loss(cur.score) && !has_bound(cur));
    if (act) {
        // First choice is the score and line from the previous iteration, provided they were a
        // searched MultiPV line and do not rank above prev. Clearing previous_score marks it as
        // used up.
        if (searched(cur.previous_score) && cur.previous_score <= prev.score && cur.in_multi_pv) {
            cur.score = cur.uci_score = cur.previous_score;
            cur.previous_score = -INFINITE_VALUE;
            cur.pv = cur.previous_pv;
            cur.score_lowerbound = cur.score_upperbound = false;
        } else if (prev.score > LOSS_SCORE) {
            // Reached only when cur is an unbounded loss while prev is not losing: the loss is
            // unproven, so the score stays but is flagged as a lower bound.
            cur.score_lowerbound = true;
            cur.score_upperbound = false;
        } else {
            // prev is itself a loss and there is no usable older score, so cur is capped at prev's
            // score. Only the root move is kept, because the rest of the line does not belong to
            // the borrowed score.
            cur.score = cur.uci_score = prev.score;
            cur.previous_score = -INFINITE_VALUE;
            cur.pv.resize(1);
            cur.score_upperbound = true;
            cur.score_lowerbound = false;
        }
    }
    // Later lines were not reached at this depth, so an exact-looking loss there is flagged as a
    // bound too.
    for (size_t i = p + 1; i < multi_pv; ++i)
        if (searched_loss(rms[i].score) && !has_bound(rms[i]))
            rms[i].score_lowerbound = true;
}

}  // namespace

// Runs on every search thread. The result is true only on the main thread, and only if the last
// full report still matches the root moves; helpers return false.
bool Worker::iterative_deepening() {
    Stack stack[STACK_SIZE];
    Stack* ss = init_search_stack(stack);
    PvBuffer root_pv;
    root_pv.length = 0;
    ss->pv = &root_pv;

    // Null on helper threads, so testing mgr also serves as the main-thread test below.
    SearchManager* mgr = is_main_thread() ? main_manager() : nullptr;
    if (mgr) {
        // INFINITE_VALUE means there is no earlier score, and 0 is used. The fill gives the first
        // four iterations something to be compared with in the falling-score test.
        const Value fill = mgr->best_previous_score == INFINITE_VALUE ? 0 : mgr->best_previous_score;
        std::fill(std::begin(mgr->iteration_values), std::end(mgr->iteration_values), fill);
    }

    std::vector<Move> last_best_pv;
    last_best_pv.reserve(MAX_SEARCH_PLY);
    Value last_best_score = -INFINITE_VALUE;
    int last_best_move_depth = 0;
    double total_best_move_changes = 0.0;
    double time_reduction = 1.0;
    int search_again_counter = 0;
    int iteration_index = 0;
    bool reported_final = false;
    // Set when the main thread has decided to stop while pondering or in an
    // infinite search: it stops deepening but the search goes on until
    // "stop" or "ponderhit".
    bool hold = false;

    size_t multi_pv = size_t(std::max(options["MultiPV"].int_value(), 1));

    std::fill(&low_ply_history[0][0], &low_ply_history[0][0] + sizeof(low_ply_history) / sizeof(int16_t),
              int16_t(LOW_PLY_HISTORY_FILL));
    // Shrinks old counters to about 73 percent, truncating towards zero: 1000 becomes 729 and -5
    // becomes -3.
    for (int16_t* e = &main_history[0][0]; e != &main_history[0][0] + sizeof(main_history) / sizeof(int16_t); ++e)
        *e = int16_t(*e * MAIN_HISTORY_AGEING / 1024);

    // With no root moves this becomes 0, so the line loop is skipped and the depth loop leaves at
    // its empty check.
    multi_pv = std::min(multi_pv, root_moves.size());

    auto stopped = [this] { return threads.stop.load(std::memory_order_relaxed); };
    // Ends the search, or while pondering or searching infinitely only the
    // main thread's deepening, so that no "bestmove" goes out early.
    const SearchManager& main_mgr = *threads.main_manager();
    // Helpers can get here too, through the mate limit. hold is local and ends only the caller's
    // own loop, whereas threads.stop ends every thread's.
    auto stop_search = [&] {
        if (main_mgr.ponder.load(std::memory_order_relaxed) || limits.infinite)
            hold = true;
        else
            threads.stop.exchange(true);
    };

    const Color us = root_pos.side_to_move;
    Value last_value = -INFINITE_VALUE;

    // The depth limit binds only the main thread; helpers keep deepening until stopped, held or at
    // MAX_ROOT_DEPTH.
    while (root_depth < MAX_ROOT_DEPTH && !stopped() && !hold && !(mgr && limits.depth && root_depth >= limits.depth)) {
        ++root_depth;
        // Older best-move changes fade: one counts half after one more iteration and a quarter
        // after two.
        total_best_move_changes *= 0.5;

        // Must run before the search overwrites scores and lines, because repair_interrupted_line
        // falls back on these copies.
        for (size_t i = 0; i < root_moves.size(); ++i) {
            RootMove& rm = root_moves[i];
            rm.previous_score = rm.score;
            rm.previous_pv = rm.pv;
            rm.in_multi_pv = i < multi_pv;
        }
        pv_last = root_moves.size();
        if (mgr)
            reported_final = false;
        // The main thread clears increase_depth once more than 26 percent of the planned time is
        // used. Each iteration begun in that state raises the counter, which lowers the depth
        // actually searched.
        if (!threads.increase_depth.load(std::memory_order_relaxed))
            ++search_again_counter;

        // multi_pv here means that no line was interrupted; otherwise it holds the index of the
        // line at which the stop was seen.
        size_t stopped_line = multi_pv;
        for (pv_index = 0; pv_index < multi_pv; ++pv_index) {
            if (stopped()) {
                stopped_line = pv_index;
                break;
            }
            RootMove& rm = root_moves[pv_index];
            follow_line_length = std::min(rm.pv.size(), size_t(MAX_SEARCH_PLY));
            std::copy_n(rm.pv.begin(), follow_line_length, follow_line);
            sel_depth = 0;

            // Half-width of the window. The thread index varies it so that threads do not all
            // search the same window: thread 3 with a mean square of 392010 gets 10 + 3 + 10 = 23.
            int delta = ASPIRATION_BASE + int(thread_index % 8) + std::abs(rm.mean_squared_score) / ASPIRATION_SPREAD_DIVISOR;
            const Value avg = rm.average_score;
            Value alpha = std::max(avg - delta, -INFINITE_VALUE);
            Value beta = std::min(avg + delta, INFINITE_VALUE);

            // Grows with the average score but stays below 92 in size: an average of 96 gives 96 *
            // 92 / 192 = 46. The other side gets the negated value.
            optimism[us] = avg * OPTIMISM_SCALE / (std::abs(avg) + OPTIMISM_OFFSET);
            optimism[~us] = -optimism[us];
            int failed_high_count = 0;

            // Repeats the line until its score falls inside the window. The depth drops by one per
            // consecutive fail high and by about three quarters of search_again_counter: depth 20
            // with a counter of 4 and no fail high is searched at 17.
            while (true) {
                const int adjusted_depth =
                    std::max(1, root_depth - failed_high_count - (3 * search_again_counter + 3) / 4);
                root_delta = beta - alpha;
                const Value best_value = search_root(root_pos, ss, alpha, beta, std::min(adjusted_depth, MAX_ROOT_DEPTH));
                last_value = best_value;

                // Lines before pv_index are settled and stay out of the sort. It runs before the
                // stop test, so an interrupted search also leaves its moves in order.
                std::stable_sort(root_moves.begin() + pv_index, root_moves.begin() + pv_last);
                if (stopped())
                    break;

                if (mgr && multi_pv == 1 && (best_value <= alpha || best_value >= beta) &&
                    nodes.load(std::memory_order_relaxed) > REPORT_NODES)
                    mgr->report_pv(*this, threads, tt, root_depth);

                if (best_value > alpha && best_value < beta)
                    break;
                // Fail high: with a window of 10 to 30, delta 10 and a score of 35, the next
                // window is 20 to 45. alpha never moves down here.
                if (best_value >= beta) {
                    alpha = std::max(beta - delta, alpha);
                    beta = std::min(best_value + delta, INFINITE_VALUE);
                    ++failed_high_count;
                } else {
                    // Fail low: beta must take the old alpha before alpha is lowered. A score of 5
                    // against 10 to 30 gives -5 to 10, and the depth reduction for fail highs is
                    // dropped.
                    beta = alpha;
                    alpha = std::max(best_value - delta, -INFINITE_VALUE);
                    failed_high_count = 0;
                    // The score has dropped, so an earlier decision to stop is withdrawn; this
                    // also lets the time decisions below run again.
                    if (mgr)
                        mgr->stop_on_ponderhit = false;
                }
                delta += delta * ASPIRATION_GROWTH / 128;
            }

            if (stopped() && pv_index > 0)
                repair_interrupted_line(root_moves, pv_index, multi_pv);

            // A later line may have scored better than an earlier one, so all lines searched so
            // far are ordered again before they are reported.
            std::stable_sort(root_moves.begin(), root_moves.begin() + pv_index + 1);

            if (stopped()) {
                stopped_line = pv_index;
                break;
            }
            if (mgr && (pv_index + 1 == multi_pv || nodes.load(std::memory_order_relaxed) > REPORT_NODES)) {
                mgr->report_pv(*this, threads, tt, root_depth);
                reported_final = pv_index + 1 == multi_pv;
            }
        }

        if (root_moves.empty())
            break;

        // Keep a proven mate of an earlier iteration over a weaker or only
        // bounded result of this one, and never show a loss score of an
        // unfinished first line.
        RootMove& first = root_moves[0];
        // A larger absolute score is a shorter mate, so MATE_VALUE - 5 is kept over MATE_VALUE -
        // 9. Being mated counts as well, since the sign is ignored.
        const bool keep = is_mate_score(last_best_score) &&
                          (std::abs(first.score) < std::abs(last_best_score) || has_bound(first));
        // Only a completed iteration may update the remembered line. last_best_move_depth marks
        // when the first move last differed from it and drives time_reduction.
        if (!stopped()) {
            if (last_best_pv.empty() || last_best_pv[0] != first.pv[0])
                last_best_move_depth = root_depth;
            if (!keep) {
                last_best_pv = first.pv;
                last_best_score = first.score;
            }
        }
        const bool interrupted_loss =
            stopped() && stopped_line == 0 && searched_loss(first.score) && !has_bound(first);
        if (interrupted_loss && last_best_pv.empty())
            first.score_lowerbound = true;
        else if ((interrupted_loss || (keep && searched(first.score))) && !last_best_pv.empty()) {
            auto it = std::find(root_moves.begin(), root_moves.end(), last_best_pv[0]);
            if (it != root_moves.end()) {
                // Brings the remembered move to the front and shifts those before it back by one,
                // keeping their order. The root moves now differ from the last report, hence
                // reported_final is cleared.
                std::rotate(root_moves.begin(), it, it + 1);
                RootMove& restored = root_moves[0];
                restored.score = restored.uci_score = last_best_score;
                restored.pv = last_best_pv;
                restored.score_lowerbound = restored.score_upperbound = false;
                reported_final = false;
            }
        }

        // Scores count plies and the limit counts moves: with a limit of 3, MATE_VALUE - 5 stops
        // the search (5 <= 6) but MATE_VALUE - 7 does not.
        if (limits.mate && !stopped() && is_mate_score(root_moves[0].score) &&
            MATE_VALUE - std::abs(root_moves[0].score) <= 2 * int64_t(limits.mate))
            stop_search();

        if (!mgr)
            continue;

        // Reading and zeroing in one step counts each change once, across all threads.
        for (auto& th : threads.threads)
            total_best_move_changes += double(th->worker->best_move_changes.exchange(0, std::memory_order_relaxed));

        if (limits.use_time_management() && !stopped() && !hold && !mgr->stop_on_ponderhit) {
            const Value bv = last_value;
            const uint64_t node_count = nodes.load(std::memory_order_relaxed);
            // Share of this thread's nodes spent on the best move, scaled to 100000; the max
            // avoids a division by zero.
            const uint64_t nodes_effort = root_moves[0].effort * 100000 / std::max<uint64_t>(node_count, 1);
            // Above 1 when the score is falling. With a previous average of 40, a value of 30 four
            // iterations ago and 10 now: (81.9 + 16.93 + 16) / 100 = 1.15. A steady score gives
            // the minimum, 0.61.
            const double falling_eval =
                std::clamp((double(mgr->best_previous_average_score - bv) * FALLING_EVAL_PREVIOUS + FALLING_EVAL_BASE +
                            double(mgr->iteration_values[iteration_index] - bv) * FALLING_EVAL_ITERATION) /
                               100.0,
                           FALLING_EVAL_MIN, FALLING_EVAL_MAX);
            time_reduction = std::clamp(double(root_depth - last_best_move_depth - 8) * TIME_REDUCTION_SLOPE +
                                            TIME_REDUCTION_MIN,
                                        TIME_REDUCTION_MIN, TIME_REDUCTION_MAX);
            // A long-stable best move raises time_reduction and so shortens the search: after a
            // previous value of 1.0, 0.67 gives about 1.87 and 1.44 about 0.87.
            const double reduction =
                (mgr->previous_time_reduction + REDUCTION_BASE) / (time_reduction * REDUCTION_DIVISOR);
            const double instability =
                total_best_move_changes * INSTABILITY_SLOPE / double(threads.size()) + INSTABILITY_BASE;
            const double effort_factor = std::clamp(
                EFFORT_MAX + (double(nodes_effort) - EFFORT_PIVOT) * EFFORT_SLOPE, EFFORT_MIN, EFFORT_MAX);

            if (root_moves.size() == 1)
                stop_search();

            const TimeBudget& tb = mgr->time_budget;
            // May be a node count instead of milliseconds, so the budget must be in the same unit.
            const double elapsed = tb.use_nodes_as_time ? double(threads.nodes_searched())
                                                        : double(now_ms() - tb.start_time);
            const double total_time =
                double(tb.optimum_time) * falling_eval * reduction * instability * effort_factor;

            const bool ponder = mgr->ponder.load(std::memory_order_relaxed);
            // Besides time, a win within three plies on even the last shown line ends the search,
            // as does being mated in two plies. While pondering, the decision is only recorded.
            if (elapsed > std::min(double(tb.maximum_time), total_time) ||
                root_moves[multi_pv - 1].score > MATE_VALUE - 4 || root_moves[0].score == -(MATE_VALUE - 2)) {
                if (ponder)
                    mgr->stop_on_ponderhit = true;
                else
                    stop_search();
            } else
                threads.increase_depth.exchange(ponder || elapsed <= total_time * INCREASE_DEPTH_SHARE);
        }

        // Written after the time decisions, which read this slot while it still holds the value
        // from four iterations back.
        mgr->iteration_values[iteration_index] = last_value;
        iteration_index = (iteration_index + 1) % 4;
    }

    // Feeds the reduction formula of the next search; it stays 1.0 when no time decision was made.
    if (mgr)
        mgr->previous_time_reduction = time_reduction;
    return mgr ? reported_final : false;
}

}  // namespace QV_NS::Search
