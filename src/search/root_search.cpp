// The root node of one aspiration pass: the PV-node procedure at ply 0,
// restricted to the current line's root moves, without shallow-depth
// pruning or extensions, and keeping every root move's statistics.
#include <algorithm>
#include <cstdlib>

#include "board/move_text.h"
#include "board/piece_tables.h"
#include "search/move_picker.h"
#include "search/search_helpers.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace QV_NS::Search {

namespace {

// Searches the root moves of the current line with a null window and opens the full window only
// for the first move or one that beats alpha. Before that loop, ProbCut or a deep enough table
// entry can end the pass early. Parent and child nodes exchange data through the Stack entries
// around ss, so these are set before each child search. Results go to the RootMove records, the
// histories and the table.
constexpr uint64_t CURRMOVE_REPORT_NODES = 10000000;

}  // namespace

// The caller supplies a non-empty range from pv_index to pv_last, a pv buffer in ss, and stack
// entries from six plies before ss to two after it. The result is not clipped to the window. After
// a stop in the move loop it is a bare 0 that carries no score.
Value Worker::search_root(Position& pos, Stack* ss, Value alpha, Value beta, int depth) {
    RootMove& line_move = root_moves[pv_index];
    const auto line_begin = root_moves.begin() + pv_index, line_end = root_moves.begin() + pv_last;

    depth = std::min(depth, MAX_NODE_DEPTH);
    ss->in_check = pos.checkers() != 0;
    ss->move_count = 0;
    ss->follow_pv = true;
    ss->pv->length = 0;
    const Color us = pos.side_to_move;
    if (sel_depth < 1)
        sel_depth = 1;

    if (is_main_thread())
        manager->check_time(*this);

    (ss - 1)->reduction = 0;
    ss->stat_score = 0;
    (ss + 2)->cutoff_count = 0;

    const SharedHistories& sh = shared_histories;
    const int correction = correction_value(*this, pos, ss);

    const Key key = pos.adjusted_key();
    const TTData tt_data = tt.probe(key);
    ss->tt_hit = tt_data.found;
    const Value tt_value = value_from_tt(tt_data.value, 0, pos.rule60());
    ss->tt_pv = true;
    // The line's own leading move is used in place of the table's move, so each line starts from
    // its own best move.
    const Move tt_move = line_move.pv[0];
    const bool tt_capture = pos.capture(tt_move);

    Value unadjusted_eval, eval;
    if (ss->in_check) {
        // Borrowing the value from two plies up makes the comparison for improving an equality, so
        // improving stays false in check.
        ss->static_eval = eval = (ss - 2)->static_eval;
        unadjusted_eval = NONE_VALUE;
    } else if (ss->tt_hit) {
        unadjusted_eval = tt_data.eval != NONE_VALUE ? tt_data.eval : evaluate(pos);
        ss->static_eval = eval = corrected_eval(unadjusted_eval, correction);
        // The table value replaces eval only when its bound points the right way: with eval 50, a
        // lower bound of 80 lifts it to 80, while an upper bound of 80 leaves it at 50.
        // static_eval is not touched.
        if (tt_value != NONE_VALUE && (tt_data.bound & (tt_value > eval ? BOUND_LOWER : BOUND_UPPER)))
            eval = tt_value;
    } else {
        unadjusted_eval = evaluate(pos);
        ss->static_eval = eval = corrected_eval(unadjusted_eval, correction);
        // The evaluation is stored uncorrected, because a later hit applies the correction of that
        // moment to it.
        tt_data.writer->save(key, NONE_VALUE, ss->tt_pv, BOUND_NONE, DEPTH_EVAL_ONLY, NO_MOVE, unadjusted_eval,
                             tt.generation);
    }

    bool improving = ss->static_eval > (ss - 2)->static_eval;

    if (!ss->in_check) {
        improving = improving || ss->static_eval >= beta;

        // The root always follows the previous line, so there is no internal
        // reduction and ProbCut needs depth 3. Only the line's own moves may
        // cut: a move of an earlier line, or one the search was told to
        // leave out, says nothing about this line's score.
        const Value pc_beta = beta + PROBCUT_MARGIN - (improving ? PROBCUT_IMPROVING : 0);
        if (depth >= PROBCUT_MIN_DEPTH && std::abs(beta) < MATE_THRESHOLD &&
            !(tt_value != NONE_VALUE && tt_value < pc_beta)) {
            const int pc_depth = depth - PROBCUT_DEPTH_CUT + (improving ? 0 : PROBCUT_NOT_IMPROVING_DEPTH);
            // A capture has to win what the static evaluation lacks: with static_eval 100 and
            // pc_beta 300 the exchange must yield at least 200.
            MovePicker mp(pos, tt_move, pc_beta - ss->static_eval, &capture_history);
            StateInfo st;
            for (Move m = mp.next_move(); m != NO_MOVE; m = mp.next_move()) {
                if (std::find(line_begin, line_end, m) == line_end || !pos.legal(m))
                    continue;
                do_move(pos, m, st, pos.gives_check(m), ss);
                // The quiescence search is the cheap filter: the deeper search runs only for
                // captures that pass it, and not when pc_depth is zero or less.
                Value v = -qsearch_non_pv(pos, ss + 1, -pc_beta, -pc_beta + 1);
                if (v >= pc_beta && pc_depth > 0)
                    v = -search_non_pv(pos, ss + 1, -pc_beta, -pc_beta + 1, pc_depth, true);
                undo_move(pos, m);
                if (v >= pc_beta) {
                    tt_data.writer->save(key, value_to_tt(v, 0), ss->tt_pv, BOUND_LOWER, pc_depth + 1, m,
                                         unadjusted_eval, tt.generation);
                    // Takes the margin off again: beta 100, pc_beta 300 and v 320 give 120. A mate
                    // score is stored but not returned, and the next capture is tried.
                    if (std::abs(v) < MATE_THRESHOLD)
                        return v - (pc_beta - beta);
                }
            }
        }
    }

    // The root's entry speaks for the first line (the node's result is stored
    // for it alone), so it bounds no later line.
    if (pv_index == 0 && (tt_data.bound & BOUND_LOWER) && tt_data.depth >= depth - SMALL_PROBCUT_DEPTH &&
        std::abs(beta) < MATE_THRESHOLD && tt_value >= beta + SMALL_PROBCUT_MARGIN && std::abs(tt_value) <= EVAL_LIMIT)
        return beta + SMALL_PROBCUT_MARGIN;

    // Entry 0 is one ply up, entry 5 six plies up. The picker keeps a pointer to this array, so it
    // must live as long as mp.
    const PieceToHistory* cont[6];
    for (int i = 0; i < 6; ++i)
        cont[i] = (ss - 1 - i)->continuation_history;
    MovePicker mp(pos, tt_move, depth, 0, &main_history, &low_ply_history, &capture_history, cont, &sh);

    Value best_value = -INFINITE_VALUE;
    Move best_move = NO_MOVE;
    int move_count = 0;
    Move quiets_searched[SEARCHED_MOVE_LIST], captures_searched[SEARCHED_MOVE_LIST];
    int quiet_count = 0, capture_count = 0;
    const int correction_reduction = int(std::abs(correction) / 2 / CORRECTION_REDUCTION_DIV);
    PvBuffer child_pv;
    StateInfo st;

    for (Move m = mp.next_move(); m != NO_MOVE; m = mp.next_move()) {
        if (!pos.legal(m))
            continue;
        // Moves outside the line are skipped before they are counted, so move_count and the
        // reductions built on it cover this line only.
        const auto rm_it = std::find(line_begin, line_end, m);
        if (rm_it == line_end)
            continue;

        ss->move_count = ++move_count;
        (ss + 1)->pv = nullptr;

        if (is_main_thread() && nodes.load(std::memory_order_relaxed) > CURRMOVE_REPORT_NODES) {
            const std::string text = format_move(m);
            main_manager()->updates.iteration_listener(InfoIteration{depth, text, pv_index + move_count});
        }

        const Square to = move_to(m);
        // Read before do_move, after which the destination square holds the moved piece.
        const Piece captured = pos.piece_on(to);
        const Piece moved = pos.moved_piece(m);
        const bool gives_check = pos.gives_check(m);

        // r counts in 1024ths of a ply; the division comes where d is computed.
        int r = reductions[move_count] * reductions[depth];
        if (!improving)
            r += r * LMR_NOT_IMPROVING / 512;
        // The wider the window is relative to root_delta, the smaller the reduction. Raising alpha
        // narrows it, so later moves are reduced more.
        r -= (beta - alpha) * LMR_WINDOW / root_delta;
        r += LMR_TT_PV;
        int new_depth = depth - 1;

        const uint64_t nodes_before = nodes.load(std::memory_order_relaxed);
        do_move(pos, m, st, gives_check, ss);

        r += (tt_value > alpha ? LMR_TT_PV_PV_ABOVE_ALPHA : LMR_TT_PV_PV_BELOW_ALPHA) +
             (tt_data.depth >= depth ? LMR_TT_DEPTH : 0);
        r -= LMR_MOVE_COUNT * move_count + correction_reduction;
        r += tt_capture ? LMR_TT_CAPTURE : LMR_NO_TT_CAPTURE;
        if ((ss + 1)->cutoff_count >= 2)
            r += (ss + 1)->cutoff_count == 2 ? LMR_CUTOFFS_TWO : LMR_CUTOFFS_MORE;
        else if (m == tt_move)
            r += LMR_TT_MOVE;

        if (captured != NO_PIECE)
            ss->stat_score = PIECE_VALUE[pos.state->captured_piece] * STAT_SCORE_CAPTURE_VALUE / 128 +
                             capture_history[moved][to][type_of(captured)];
        else
            ss->stat_score = (STAT_SCORE_MAIN * main_history[us][m] +
                              STAT_SCORE_CONT_1 * load_shared((*(ss - 1)->continuation_history)[moved][to]) +
                              STAT_SCORE_CONT_2 * load_shared((*(ss - 2)->continuation_history)[moved][to])) /
                             1024;
        r -= ss->stat_score * LMR_STAT_SCORE / 8192;
        if (captured == NO_PIECE && std::abs(alpha) < MATE_THRESHOLD)
            r += LMR_ALPHA_EVAL_MUL * std::clamp(alpha - eval, LMR_ALPHA_EVAL_MIN, LMR_ALPHA_EVAL_MAX);

        Value v = -INFINITE_VALUE;
        if (depth >= 2 && move_count > 1) {
            // With new_depth 10, r = 3072 gives 10 - 3 + 1 = 8. A huge r still leaves d at 2, and
            // a very negative one cannot push it past new_depth + 3.
            const int d = std::max(1, std::min(new_depth - r / 1024, new_depth + 2)) + 1;
            ss->reduction = new_depth - d;
            v = -search_non_pv(pos, ss + 1, -(alpha + 1), -alpha, d, true);
            ss->reduction = 0;
            if (v > alpha) {
                // With new_depth 10 and d 8, a clear improvement makes it 11 and a marginal one 9.
                // The search is repeated only if the outcome is deeper than d.
                new_depth += (v > best_value + DEEPER_SEARCH_MARGIN && new_depth > d) -
                             (v < best_value + SHALLOWER_SEARCH_MARGIN);
                if (new_depth > d)
                    v = -search_non_pv(pos, ss + 1, -(alpha + 1), -alpha, new_depth, true);
                update_continuation_histories(ss, moved, to, RESEARCH_CONTINUATION_BONUS);
            }
        } else if (move_count > 1) {
            const int rr = r + (tt_move == NO_MOVE ? FULL_DEPTH_NO_TT_MOVE : 0);
            new_depth -= (rr >= FULL_DEPTH_REDUCE_1) + (rr >= FULL_DEPTH_REDUCE_2 && new_depth >= 3);
            v = -search_non_pv(pos, ss + 1, -(alpha + 1), -alpha, new_depth, true);
        }
        // The first move has had no null-window search yet. child_pv is shared by the root moves,
        // so the previous move's line must be emptied first.
        if (move_count == 1 || v > alpha) {
            child_pv.length = 0;
            (ss + 1)->pv = &child_pv;
            const bool shallow_tt =
                m == tt_move && new_depth < 2 &&
                (tt_data.depth >= 2 || (tt_data.depth == 1 && tt_value != NONE_VALUE && is_mate_score(tt_value)));
            v = -search_pv(pos, ss + 1, -beta, -alpha, shallow_tt ? 1 : new_depth);
        }
        undo_move(pos, m);

        // An interrupted search leaves v meaningless, so this returns before v can reach the root
        // move, the histories or the table. The move is already undone.
        if (threads.stop.load(std::memory_order_relaxed))
            return 0;

        RootMove& rm = *rm_it;
        const uint64_t n = nodes.load(std::memory_order_relaxed) - nodes_before;
        const uint64_t effort_before = rm.effort;
        rm.effort += n;
        // The weight in 32nds of the new score grows with its share of the effort: 1000 nodes
        // after an earlier 1000 give 64000 / 5000 = 12, and 4000 give 23, which wm caps at 16.
        const int w = int(64 * n / (3 * std::max<uint64_t>(effort_before, 1) + 2 * n));
        const int wa = std::clamp(w, 12, 24), wm = std::clamp(w, 12, 16);
        // The first score is taken whole. Later, an average of 100 and v = 132 at weight 12 give
        // (1584 + 2000) / 32 = 112.
        rm.average_score = rm.average_score == -INFINITE_VALUE
                               ? v
                               : Value(floor_div(int64_t(wa) * v + int64_t(32 - wa) * rm.average_score, 32));
        // Squares but keeps the sign: -30 becomes -900.
        const int64_t v_sq = int64_t(v) * std::abs(v);
        rm.mean_squared_score =
            rm.mean_squared_score == -INFINITE_VALUE * INFINITE_VALUE
                ? int32_t(v_sq)
                : int32_t(floor_div(wm * v_sq + int64_t(32 - wm) * rm.mean_squared_score, 32));

        // Other moves only proved a bound in their null window, so they get -INFINITE_VALUE
        // instead of a score.
        if (move_count == 1 || v > alpha) {
            rm.score = rm.uci_score = v;
            rm.sel_depth = sel_depth;
            rm.score_lowerbound = rm.score_upperbound = false;
            if (v >= beta) {
                rm.score_lowerbound = true;
                rm.uci_score = beta;
            } else if (v <= alpha) {
                // Only the first move can get here, since a later one must have v above alpha to
                // enter the outer branch.
                rm.score_upperbound = true;
                rm.uci_score = alpha;
            }
            rm.pv.resize(1);
            if ((ss + 1)->pv)
                rm.pv.insert(rm.pv.end(), child_pv.moves, child_pv.moves + child_pv.length);
            if (move_count > 1 && pv_index == 0)
                best_move_changes.store(best_move_changes.load(std::memory_order_relaxed) + 1,
                                        std::memory_order_relaxed);
        } else
            rm.score = -INFINITE_VALUE;

        Value vv = v;
        // At the first depths an equal score sometimes wins, when the node count modulo 16 is 0 or
        // 1. vv serves the comparisons only; what is stored is v.
        if (v == best_value && root_depth <= 2 && (nodes.load(std::memory_order_relaxed) & 14) == 0 &&
            std::abs(best_value) < EVAL_LIMIT)
            vv = v + 1;
        if (vv > best_value) {
            if (vv > alpha) {
                update_pv(ss->pv, m, (ss + 1)->pv);
                if (v >= beta) {
                    ++ss->cutoff_count;
                    best_move = m;
                    best_value = v;
                    break;
                }
                best_move = m;
                alpha = v;
                best_value = v;
                // The lower depth applies to the remaining moves and also to the history update
                // and table entry after the loop.
                if (depth >= ALPHA_RAISE_DEPTH_MIN && depth <= ALPHA_RAISE_DEPTH_MAX && !is_mate_score(v))
                    depth -= ALPHA_RAISE_DEPTH_DROP;
            } else
                best_value = v;
        }
        // A move that was best for a while is in neither list. The limit on move_count also bounds
        // both counters.
        if (m != best_move && move_count <= SEARCHED_MOVE_LIST) {
            if (captured != NO_PIECE)
                captures_searched[capture_count++] = m;
            else
                quiets_searched[quiet_count++] = m;
        }
    }

    // Draws a fail-high towards beta, less so at greater depth: 200 with beta 100 at depth 9
    // becomes (1800 + 100) / 10 = 190.
    if (best_value >= beta && std::abs(best_value) < MATE_THRESHOLD && std::abs(alpha) < MATE_THRESHOLD)
        best_value = (best_value * depth + beta) / (depth + 1);

    // Having no move loses, whether in check or not.
    if (move_count == 0)
        best_value = -MATE_VALUE;
    else if (best_move != NO_MOVE)
        update_stats_after_node(pos, ss, best_move, SQUARE_NONE, quiets_searched, quiet_count, captures_searched,
                                capture_count, depth, tt_move, true);

    best_value = std::min(best_value, INFINITE_VALUE);
    if (best_value <= alpha)
        ss->tt_pv = ss->tt_pv || (ss - 1)->tt_pv;

    if (pv_index == 0) {
        // best_move is set only by a move that got past alpha, so without one the value is just an
        // upper bound.
        const Bound bound = best_value >= beta ? BOUND_LOWER : best_move != NO_MOVE ? BOUND_EXACT : BOUND_UPPER;
        tt_data.writer->save(key, value_to_tt(best_value, 0), ss->tt_pv, bound,
                             move_count == 0 ? std::min(depth + NO_MOVE_DEPTH_BONUS, MAX_NODE_DEPTH) : depth, best_move,
                             unadjusted_eval, tt.generation);
    }

    // The correction learns only where the result contradicts static_eval in a direction it
    // proves: a best move must score above it, and a fail-low must end at or below it. An upper
    // bound of 30 against a static_eval of 10 teaches nothing.
    if (!ss->in_check && !(best_move != NO_MOVE && pos.capture(best_move)) &&
        (best_move != NO_MOVE) != (best_value <= ss->static_eval)) {
        const int raw = depth * (best_move != NO_MOVE ? CORRECTION_UPDATE_BEST : CORRECTION_UPDATE_NONE) *
                        (best_value - ss->static_eval);
        const int bonus =
            std::clamp(raw / 128, -CORRECTION_UPDATE_MAX, CORRECTION_UPDATE_MAX) * CORRECTION_UPDATE_MUL / 1024;
        update_correction_history(pos, ss, bonus);
    }
    return best_value;
}

}  // namespace QV_NS::Search
