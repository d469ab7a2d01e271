// The alpha-beta search: node entry, the pruning before the move loop, the
// move loop and the node's result, for every node below the root. PV and
// non-PV nodes share one routine.
#include <algorithm>
#include <cstdlib>

#include "board/piece_tables.h"
#include "search/move_picker.h"
#include "search/search_helpers.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"

namespace QV_NS::Search {

// Returns a value for the node at ss by ordered exits: adjudication, table cutoff, eval-based
// pruning, then a move loop that recurses with negated windows. The Stack entries carry data
// between plies: a node reads its parent's move, reduction, evaluation and scores from ss - 1, and
// leaves its own for its children. Two verification searches re-enter this routine on the same ss,
// one without null moves and one with ss->excluded_move set, so code that keys on those fields
// must tell the nested call from the outer one. Each move made is undone before the next is tried
// and before any return. On the way out the node updates the histories, the table and the
// evaluation correction, in that order.
template <bool PvNode>
Value Worker::search(Position& pos, Stack* ss, Value alpha, Value beta, int depth, bool cut_node) {
    const int ply = ss->ply;

    // Taken from the root move now being searched, not from this node. It changes the futility
    // depth limit and switches singular extensions off.
    const bool high_root_score =
        root_depth >= HIGH_ROOT_SCORE_DEPTH && std::abs(root_moves[pv_index].score) >= HIGH_ROOT_SCORE_VALUE;

    // Callers pass reduced depths without clamping, so zero and negative values end here. Below
    // this line depth starts at 1 or more.
    if (depth <= 0)
        return qsearch<PvNode>(pos, ss, alpha, beta);

    // --- set-up ---
    depth = std::min(depth, MAX_NODE_DEPTH);
    // One StateInfo serves the table-move check, the null move, ProbCut and the move loop. That
    // works because each of them undoes its move before the next one starts.
    StateInfo st;
    const Color us = pos.side_to_move;
    ss->in_check = pos.checkers() != 0;
    ss->move_count = 0;
    const bool prior_capture = pos.state->captured_piece != NO_PIECE;
    // The flag passes down one ply at a time: at ply 3 the parent must itself be on the line and
    // its move must equal follow_line[2]. One deviation clears it for the whole subtree.
    ss->follow_pv = (ss - 1)->follow_pv && size_t(ply - 1) < follow_line_length
                    && (ss - 1)->current_move == follow_line[ply - 1];
    // ply counts from zero at the root, hence the + 1 when it is recorded as a depth.
    if (PvNode && sel_depth <= ply)
        sel_depth = ply + 1;

    if (is_main_thread())
        manager->check_time(*this);

    // Rule adjudication: a decided game ends the node; a known bound
    // (a draw at worst or at best) narrows the window.
    Value result = NONE_VALUE;
    // A true return means the game is decided. A false return may still fill in result as a bound,
    // which the next test picks up.
    if (pos.adjudicate(result, ply))
        return result != 0 ? result : draw_value(*this);
    if (result != NONE_VALUE) {
        // With the window (-31, -30) and a draw at worst, alpha becomes -1, which is above beta,
        // so the alpha >= beta test below returns -1 without a search.
        if (result > 0)
            alpha = std::max(alpha, -1);
        else
            beta = std::min(beta, 1);
    }

    // The stop flag and the ply limit share this exit. Only the ply limit outside check returns an
    // evaluation; the value given on a stop is thrown away by the move loop, which tests the flag
    // again after undoing its move.
    if (threads.stop.load(std::memory_order_relaxed) || ply >= MAX_SEARCH_PLY)
        return ply >= MAX_SEARCH_PLY && !ss->in_check ? evaluate(pos) : draw_value(*this);

    // Mate distance: no line from here can beat a mate already found
    // closer to the root.
    alpha = std::max(alpha, ply - MATE_VALUE);
    // The best possible result here is to mate with the next move, one ply further down. At ply 4
    // the window is therefore held between 4 - MATE_VALUE and MATE_VALUE - 5.
    beta = std::min(beta, MATE_VALUE - 1 - ply);
    if (alpha >= beta)
        return alpha;

    // --- bookkeeping ---
    const Move prev_move = (ss - 1)->current_move;
    // SQUARE_NONE doubles as the sign that there is no previous move to credit, so the later
    // history updates test it before they index by square.
    const Square prev_sq = real_move(prev_move) ? move_to(prev_move) : SQUARE_NONE;
    // The parent's reduction is read once and then cleared. A verification search that re-enters
    // on this ss sees 0 and does not adjust the depth a second time.
    const int prior_reduction = (ss - 1)->reduction;
    (ss - 1)->reduction = 0;
    // The counter cleared next lies two plies down: it gathers cutoffs from all grandchildren of
    // this node, and each child reads it as (ss + 1)->cutoff_count.
    ss->stat_score = 0;
    (ss + 2)->cutoff_count = 0;

    // Computed once and used four times: in the corrected evaluation, the futility margin, the
    // singular margins and the reductions.
    const int correction = correction_value(*this, pos, ss);

    // --- transposition table ---
    const Move excluded = ss->excluded_move;
    // A search with an excluded move uses the same key as the full node. That is why the table
    // cutoff and the final save both require excluded to be NO_MOVE.
    const Key key = pos.adjusted_key();
    const TTData tte = tt.probe(key);
    ss->tt_hit = tte.found;
    const Value tt_value = value_from_tt(tte.value, ply, pos.rule60());
    const int tt_depth = tte.depth;
    const Bound tt_bound = tte.bound;
    const Move tt_move = tte.move;
    // The excluded-move search shares ss, so it keeps the flag that the outer call set.
    if (excluded == NO_MOVE)
        ss->tt_pv = PvNode || (tte.found && tte.is_pv);
    const bool tt_capture = tt_move != NO_MOVE && pos.capture(tt_move);

    // --- static evaluation ---
    Value unadjusted_eval, eval;
    if (ss->in_check) {
        // There is no evaluation of its own in check, so the one from two plies earlier is carried
        // forward. The comparison for improving below is then between equal values and gives
        // false.
        ss->static_eval = eval = (ss - 2)->static_eval;
        unadjusted_eval = NONE_VALUE;
    } else if (excluded != NO_MOVE) {
        // The outer call has already filled in ss->static_eval for this very position.
        unadjusted_eval = eval = ss->static_eval;
    } else if (ss->tt_hit) {
        unadjusted_eval = tte.eval != NONE_VALUE ? tte.eval : evaluate(pos);
        ss->static_eval = eval = corrected_eval(unadjusted_eval, correction);
        // The stored score replaces eval only if its bound points the right way: with eval 50 and
        // a stored 80, a lower bound lifts eval to 80, while an upper bound says nothing new.
        // ss->static_eval keeps the corrected evaluation.
        if (tt_value != NONE_VALUE && (tt_bound & (tt_value > eval ? BOUND_LOWER : BOUND_UPPER)))
            eval = tt_value;
    } else {
        unadjusted_eval = evaluate(pos);
        ss->static_eval = eval = corrected_eval(unadjusted_eval, correction);
        // Keeps the raw evaluation for later visits. BOUND_NONE ensures that the entry cannot
        // cause a cutoff, and the uncorrected value is stored because the correction changes as
        // the search learns.
        tte.writer->save(key, NONE_VALUE, ss->tt_pv, BOUND_NONE, DEPTH_EVAL_ONLY, NO_MOVE, unadjusted_eval,
                         tt.generation);
    }

    bool improving = ss->static_eval > (ss - 2)->static_eval;
    // The parent's evaluation is from the other side's view, hence the minus sign. Two plies back
    // it is the same side, so improving needs none.
    const bool opponent_worsening = ss->static_eval > -(ss - 1)->static_eval;
    if (prior_reduction >= PRIOR_REDUCTION_EXTEND && !opponent_worsening)
        ++depth;
    // The two evaluations have opposite views, so their sum is what the last move cost the
    // opponent: 120 here and -40 there give 80. The depth >= 2 test keeps depth at 1 or more.
    if (prior_reduction >= PRIOR_REDUCTION_SHRINK && depth >= 2
        && ss->static_eval + (ss - 1)->static_eval >= EVAL_SUM_SHRINK)
        --depth;

    // --- table cutoff ---
    if (!PvNode && excluded == NO_MOVE && tt_value != NONE_VALUE && tt_depth > depth - (tt_value <= beta ? 1 : 0)) {
        // The depth test above is stricter for scores over beta: at depth 8 an entry of depth 8 is
        // enough when its value is at most beta, but a higher value needs depth 9.
        const bool fail_high = tt_value >= beta;
        // The bound must prove the side of beta that the value is on. At lower depths the result
        // must also match what was expected of the node, a fail high at a cut node or a fail low
        // elsewhere.
        if ((tt_bound & (fail_high ? BOUND_LOWER : BOUND_UPPER))
            && (cut_node == fail_high || depth >= TT_CUTOFF_ANY_NODE_DEPTH)) {
            if (fail_high && tt_move != NO_MOVE) {
                if (!tt_capture)
                    update_quiet_histories(pos, ss, tt_move,
                                           std::min(TT_CUTOFF_QUIET_BONUS_PER_DEPTH * depth, TT_CUTOFF_QUIET_BONUS_MAX));
                // The opponent's last quiet move is adjusted only if it was among the first two
                // its node tried.
                if (prev_sq != SQUARE_NONE && !prior_capture && (ss - 1)->move_count <= 2)
                    update_continuation_histories(ss - 1, pos.piece_on(prev_sq), prev_sq, TT_CUTOFF_PRIOR_MALUS);
            }
            // Close to the 60-move limit a stored result may no longer hold.
            if (pos.rule60() <= RULE60_NO_TT_CUTOFF) {
                if (depth < TT_CUTOFF_CHILD_CHECK_DEPTH || tt_move == NO_MOVE)
                    return tt_value;
                // The stored move need not fit this position, so it has to be verified before
                // do_move may play it.
                if (!pos.pseudo_legal(tt_move) || !pos.legal(tt_move))
                    return tt_value;
                if (std::abs(tt_value) > EVAL_LIMIT)
                    return tt_value;
                // A deep cutoff is taken only when the child's own entry
                // does not contradict it.
                pos.do_move(tt_move, st);
                const TTData child = tt.probe(pos.adjusted_key());
                // Undone before the comparison, so that all the paths below leave with the
                // position restored.
                pos.undo_move(tt_move);
                if (child.value == NONE_VALUE)
                    return tt_value;
                // The child's value is negated to this side's view. With beta 30 and a fail high,
                // a child value of -45 reads as 45 and confirms the cutoff; -10 reads as 10,
                // contradicts it, and the node is searched normally.
                if (fail_high != (-child.value < beta))
                    return tt_value;
            }
        } else if (depth >= TT_CUTOFF_ANY_NODE_DEPTH && tt_bound == (fail_high ? BOUND_UPPER : BOUND_LOWER)) {
            // The entry says the opposite of what it would need to: trust it
            // a little less from now on.
            std::atomic_ref<uint8_t> stored(tte.writer->depth);
            // Other threads use the same entry, hence the atomic access. The load and the store
            // are separate steps, so a concurrent write can be overwritten.
            const uint8_t d = stored.load(std::memory_order_relaxed);
            // Without this test the unsigned byte would wrap from 0 to 255 and turn the entry into
            // the deepest one.
            if (d > 0)
                stored.store(uint8_t(d - 1), std::memory_order_relaxed);
        }
    }

    if (!ss->in_check) {
        // --- evaluation-difference history ---
        if (prev_sq != SQUARE_NONE && !prior_capture && !(ss - 1)->in_check) {
            // Negative when the last move helped the side that made it. With 40 here and -100
            // before it, s is -60, and below the split the bonus is min(60, EVAL_DIFF_MAX) plus
            // the offset.
            const int s = ss->static_eval + (ss - 1)->static_eval;
            const int b = s < EVAL_DIFF_SPLIT ? std::min(-s, EVAL_DIFF_MAX) + EVAL_DIFF_OFFSET : EVAL_DIFF_HIGH;
            gravity_update<MAIN_HISTORY_LIMIT>(main_history[~us][prev_move], EVAL_DIFF_MAIN_WEIGHT * b);
            const Piece prev_pc = pos.piece_on(prev_sq);
            // Without a table hit the position counts as new, so revisits do not add to this
            // shared table again.
            if (!ss->tt_hit && type_of(prev_pc) != PAWN)
                gravity_update_shared<PAWN_HISTORY_LIMIT>(
                    shared_histories.pawn_entry(pos.state->pawn_key)[prev_pc][prev_sq], EVAL_DIFF_PAWN_WEIGHT * b);
        }

        // --- razoring ---
        if (!PvNode && eval < alpha - RAZOR_MARGIN * depth * depth)
            return qsearch<false>(pos, ss, alpha, beta);

        // --- futility (static null move) ---
        if (!ss->tt_pv && depth < (high_root_score ? FUTILITY_DEPTH_HIGH_ROOT : FUTILITY_DEPTH) && eval >= beta
            && beta >= -EVAL_LIMIT && (tt_move == NO_MOVE || tt_capture) && eval <= EVAL_LIMIT) {
            // m is the margin for one ply and itself grows with depth, so the total margin grows
            // roughly with depth squared. The improving and worsening discounts are fractions of
            // m, not of the total.
            const int m = FUTILITY_M_PER_DEPTH * depth + FUTILITY_M_BASE - (ss->tt_hit ? 0 : FUTILITY_M_NO_TT_HIT);
            const int margin = m * depth
                               - ((improving ? FUTILITY_IMPROVING : 0) + (opponent_worsening ? FUTILITY_OPP_WORSENING : 0))
                                     * m / 1024
                               + std::abs(correction) / FUTILITY_CORRECTION_DIV;
            if (eval - margin >= beta)
                return (FUTILITY_BETA_WEIGHT * beta + FUTILITY_EVAL_WEIGHT * eval) / 1024;
        }

        // --- null move ---
        if (!PvNode && cut_node && excluded == NO_MOVE
            && ss->static_eval >= beta - NULL_MOVE_DEPTH_MARGIN * depth + NULL_MOVE_MARGIN
                                      - (improving ? NULL_MOVE_IMPROVING : 0)
            && pos.state->major_material[us] != 0 && beta >= NULL_MOVE_MIN_BETA && ply >= null_move_min_ply) {
            // The evaluation term is floored at 0, because the entry test also admits evaluations
            // below beta, which would otherwise lower the reduction.
            const int r = NULL_MOVE_BASE_R + depth * NULL_MOVE_R_DEPTH_MUL / 512
                          + std::max(0, (ss->static_eval - beta) / NULL_MOVE_R_EVAL_DIV);
            do_null_move(pos, st, ss);
            const Value v = -search<false>(pos, ss + 1, -beta, -beta + 1, depth - r, false);
            undo_null_move(pos);
            // A score above EVAL_LIMIT is not accepted from a null move; the node then goes on to
            // the ordinary search.
            if (v >= beta && v <= EVAL_LIMIT) {
                // A non-zero null_move_min_ply means that a verification is already running higher
                // up. There is only one such limit per worker, so verifications are not nested.
                if (null_move_min_ply != 0 || depth < NULL_MOVE_VERIFY_DEPTH)
                    return v;
                // Deep null-move cutoffs are verified with null moves
                // forbidden for the first part of the reduced search.
                null_move_min_ply = ply + 3 * (depth - r) / 4;
                // Searches this same node again on the same ss. At ply 6 with depth - r equal to
                // 8, null moves stay forbidden until ply 12, which also stops this call from
                // repeating the null move.
                const Value w = search<false>(pos, ss, beta - 1, beta, depth - r, false);
                // Must be cleared before either outcome, or null moves would stay blocked in the
                // rest of the tree.
                null_move_min_ply = 0;
                if (w >= beta)
                    return v;
            }
        }

        // Widened only now: futility and null move above used the strict comparison, while
        // ProbCut, move-count pruning and the reductions below use this looser one.
        improving = improving || ss->static_eval >= beta;

        // --- internal reduction and ProbCut ---
        const bool iir = !ss->follow_pv && depth >= IIR_DEPTH && (PvNode || cut_node);
        // Without a table move the ordering is poor, so a ply is saved. The iir flag also opens
        // ProbCut below its usual minimum depth.
        if (iir && tt_move == NO_MOVE)
            --depth;

        const Value pc_beta = beta + PROBCUT_MARGIN - (improving ? PROBCUT_IMPROVING : 0);
        // A stored value below pc_beta already suggests that the attempt would fail, so it is
        // skipped.
        if ((iir || depth >= PROBCUT_MIN_DEPTH) && std::abs(beta) < MATE_THRESHOLD
            && !(tt_value != NONE_VALUE && tt_value < pc_beta)) {
            const int pc_depth = depth - PROBCUT_DEPTH_CUT + (improving ? 0 : PROBCUT_NOT_IMPROVING_DEPTH);
            // The third argument is the gain still needed: with pc_beta 250 and a static
            // evaluation of 100 it is 150.
            MovePicker mp(pos, tt_move, pc_beta - ss->static_eval, &capture_history);
            for (Move move; (move = mp.next_move()) != NO_MOVE;) {
                if (move == excluded || !pos.legal(move))
                    continue;
                do_move(pos, move, st, pos.gives_check(move), ss);
                // The quiescence search is a cheap filter; only moves that pass it get the reduced
                // search. When pc_depth is zero or less, its result stands alone.
                Value v = -qsearch<false>(pos, ss + 1, -pc_beta, -pc_beta + 1);
                if (v >= pc_beta && pc_depth > 0)
                    v = -search<false>(pos, ss + 1, -pc_beta, -pc_beta + 1, pc_depth, PvNode ? true : !cut_node);
                undo_move(pos, move);
                if (v >= pc_beta) {
                    // The extra ply in the stored depth accounts for the move itself, since
                    // pc_depth was searched below it.
                    tte.writer->save(key, value_to_tt(v, ply), ss->tt_pv, BOUND_LOWER, pc_depth + 1, move,
                                     unadjusted_eval, tt.generation);
                    // The margin is taken off again: with beta 100, pc_beta 250 and v 270 the node
                    // returns 120, still at or above beta. After a mate score the loop goes on to
                    // the next capture instead.
                    if (!is_mate_score(v))
                        return v - (pc_beta - beta);
                }
            }
        }
    }

    // --- small ProbCut: a stored lower bound far above beta ---
    if ((tt_bound & BOUND_LOWER) && tt_depth >= depth - SMALL_PROBCUT_DEPTH && std::abs(beta) < MATE_THRESHOLD
        && tt_value >= beta + SMALL_PROBCUT_MARGIN && std::abs(tt_value) <= EVAL_LIMIT)
        return beta + SMALL_PROBCUT_MARGIN;

    // --- move loop ---
    const PieceToHistory* cont_hist[6] = {(ss - 1)->continuation_history, (ss - 2)->continuation_history,
                                          (ss - 3)->continuation_history, (ss - 4)->continuation_history,
                                          (ss - 5)->continuation_history, (ss - 6)->continuation_history};
    MovePicker mp(pos, tt_move, depth, ply, &main_history, &low_ply_history, &capture_history, cont_hist,
                  &shared_histories);

    // The larger the correction, the less certain the evaluation, and the wider both singular
    // margins. The tables are indexed by tt_capture, 0 or 1.
    const int c = std::abs(correction) / MARGIN_CORRECTION_DIV;
    const int margin_2 = c + (PvNode ? SINGULAR_MARGIN_2_PV : SINGULAR_MARGIN_2_NONPV)[tt_capture];
    const int margin_3 = c + (PvNode ? SINGULAR_MARGIN_3_PV : SINGULAR_MARGIN_3_NONPV)[tt_capture];
    const int negative_extension =
        (tt_value >= beta || (!PvNode && cut_node)) ? NEGATIVE_EXTENSION : 0;
    // This and the next terms depend on the node alone, so they are worked out once, outside the
    // loop.
    const int cut_node_reduction =
        !PvNode && cut_node ? (tt_move != NO_MOVE ? LMR_CUT_NODE_TT_MOVE : LMR_CUT_NODE_NO_TT_MOVE) : 0;
    const int non_cut_cutoff_reduction = !PvNode && !cut_node ? LMR_NON_CUT_CUTOFFS : 0;
    const int tt_depth_reduction = !PvNode && cut_node ? LMR_TT_DEPTH_CUT_NODE : LMR_TT_DEPTH;
    const int correction_reduction = std::abs(correction) / 2 / CORRECTION_REDUCTION_DIV;

    // Starting this low also protects the first moves: shallow pruning needs best_value >=
    // -EVAL_LIMIT, so nothing is pruned until some move has avoided a lost score.
    Value best_value = -INFINITE_VALUE;
    Move best_move = NO_MOVE;
    int move_count = 0;
    Move quiets_searched[SEARCHED_MOVE_LIST], captures_searched[SEARCHED_MOVE_LIST];
    int quiet_count = 0, capture_count = 0;
    PvBuffer child_pv;
    Value v = -INFINITE_VALUE;

    for (Move move; (move = mp.next_move()) != NO_MOVE;) {
        if (move == excluded)
            continue;
        if (!pos.legal(move))
            continue;

        // Legal moves are counted before any pruning, so a count of zero after the loop really
        // means that there was no legal move, apart from an excluded one.
        ss->move_count = ++move_count;
        if (PvNode)
            (ss + 1)->pv = nullptr;

        const Square to = move_to(move);
        // Captured piece, moved piece and check status are read here because do_move changes the
        // board they are read from.
        const Piece captured = pos.piece_on(to);
        const Piece moved = pos.moved_piece(move);
        const bool capture = captured != NO_PIECE;
        const bool gives_check = pos.gives_check(move);

        // --- base reduction, in 1/1024 ply ---
        int r = reductions[move_count] * reductions[depth];
        if (!improving)
            r += r * LMR_NOT_IMPROVING / 512;
        // A null window takes off almost nothing, while a window as wide as root_delta takes off
        // the full LMR_WINDOW.
        r -= (beta - alpha) * LMR_WINDOW / root_delta;
        r += ss->tt_pv ? LMR_TT_PV : LMR_NOT_TT_PV;
        int new_depth = depth - 1;

        // --- shallow-depth pruning ---
        if (pos.state->major_material[us] != 0 && best_value >= -EVAL_LIMIT) {
            // At depth 4 the limit is 16 + LMP_BASE, halved when not improving. The flag stays set
            // for the remaining moves but affects quiets only, and the current move still goes
            // through the tests below.
            if (move_count >= (depth * depth + LMP_BASE) >> (improving ? 0 : 1))
                mp.skip_quiets = true;
            // An estimate of the depth the move would get after reduction. It can be negative.
            int lmr_depth = new_depth - r / SHALLOW_LMR_DIV;
            if (capture || gives_check) {
                const int h = capture_history[moved][to][type_of(captured)];
                if (!gives_check && lmr_depth < CAPTURE_FUTILITY_MAX_DEPTH
                    && ss->static_eval + CAPTURE_FUTILITY_BASE + PIECE_VALUE[captured]
                               + CAPTURE_FUTILITY_PER_DEPTH * lmr_depth + CAPTURE_FUTILITY_HISTORY * h / 1024
                           <= alpha)
                    continue;
                if (!pos.see_at_least(move, CAPTURE_SEE_PER_DEPTH * depth + CAPTURE_SEE_HISTORY * h / 1024))
                    continue;
            } else if (!(PvNode && ss->follow_pv)) {
                int h = load_shared((*(ss - 1)->continuation_history)[moved][to])
                        + load_shared((*(ss - 2)->continuation_history)[moved][to])
                        + load_shared(shared_histories.pawn_entry(pos.state->pawn_key)[moved][to]);
                if (h < QUIET_HISTORY_PRUNE * depth)
                    continue;
                // Added after the history test above, so that test sees only the continuation and
                // pawn histories, while the depth estimate sees all four.
                h += QUIET_MAIN_HISTORY * main_history[us][move] / 32;
                // The divisor table covers depths 1 to 16: depth 3 uses index 2, and depth 20
                // shares index 15.
                lmr_depth += h / LMR_HISTORY_DIVISOR[std::min(depth, 16) - 1];
                const int fv = ss->static_eval + QUIET_FUTILITY_PER_DEPTH * lmr_depth
                               + (ss->static_eval > alpha ? QUIET_FUTILITY_ABOVE_ALPHA : 0);
                if (!ss->in_check && lmr_depth <= QUIET_FUTILITY_MAX_DEPTH && fv + QUIET_FUTILITY_MARGIN <= alpha) {
                    // The skipped move might have scored about this much, so the node's fail-low
                    // value is raised to the estimate. The outer condition keeps it at or below
                    // alpha.
                    if (best_value <= fv + QUIET_FUTILITY_MARGIN && best_value < MATE_THRESHOLD
                        && fv < QUIET_FUTILITY_RAISE_LIMIT)
                        best_value = fv + QUIET_FUTILITY_MARGIN;
                    continue;
                }
                // Squaring a negative estimate would turn -3 into 9, as if the move were deep; the
                // clamp makes it 0.
                const int ld = std::max(lmr_depth, 0);
                if (!pos.see_at_least(move, QUIET_SEE * ld * ld))
                    continue;
            }
        }

        // --- singular extension and multi-cut ---
        int extension = 0;
        if (move == tt_move && excluded == NO_MOVE && depth >= SINGULAR_MIN_DEPTH + (ss->tt_pv ? 1 : 0)
            && std::abs(tt_value) < MATE_THRESHOLD && (tt_bound & BOUND_LOWER)
            && tt_depth >= depth - SINGULAR_TT_DEPTH_MARGIN && !is_back_and_forth(tt_move, ss, pos)
            && !high_root_score) {
            const int k = SINGULAR_BETA_BASE + (!PvNode && ss->tt_pv ? SINGULAR_BETA_TT_PV : 0);
            const Value singular_beta = tt_value - k * depth / SINGULAR_BETA_DIV;
            const int singular_depth = new_depth / 2;
            // The nested call runs on this ss and skips the table move. The field must be cleared
            // right afterwards, or the rest of this node would behave like an exclusion search.
            ss->excluded_move = move;
            const Value sv =
                search<false>(pos, ss, singular_beta - 1, singular_beta, singular_depth, PvNode ? false : cut_node);
            ss->excluded_move = NO_MOVE;
            // No other move comes near the table move's score. The extension is one ply, plus one
            // for each of the two margins met, so three at most.
            if (sv < singular_beta) {
                const int later = ply > root_depth ? 1 : 0;
                extension = 1
                            + (sv < singular_beta + margin_3 + SINGULAR_MARGIN_3_LATER * later
                                        + SINGULAR_MARGIN_3_TT_PV * (ss->tt_pv ? 1 : 0)
                                   ? 1
                                   : 0)
                            + (sv < singular_beta + margin_2
                                        + tt_move_history * SINGULAR_TT_MOVE_HISTORY_MUL / SINGULAR_TT_MOVE_HISTORY_DIV
                                        + SINGULAR_MARGIN_2_LATER * later
                                   ? 1
                                   : 0);
                ++depth;
            } else if (sv >= beta && !is_mate_score(sv)) {
                // Multi-cut: even without the table move this node fails high.
                gravity_update<TT_MOVE_HISTORY_LIMIT>(
                    tt_move_history,
                    std::clamp(MULTI_CUT_HISTORY_PER_DEPTH * depth + MULTI_CUT_HISTORY_BASE, -TT_MOVE_HISTORY_LIMIT,
                               TT_MOVE_HISTORY_LIMIT));
                // In check there is no evaluation of this position to correct. Both returns come
                // before do_move, so nothing has to be undone.
                if (ss->in_check)
                    return sv;
                if (sv > ss->static_eval)
                    update_correction_history(
                        pos, ss,
                        std::min(singular_depth * (sv - ss->static_eval) * MULTI_CUT_CORRECTION_MUL / 1024,
                                 MULTI_CUT_CORRECTION_MAX));
                return sv;
            } else
                extension = negative_extension;
        }

        do_move(pos, move, st, gives_check, ss);

        // --- reduction adjustments ---
        if (ss->tt_pv) {
            if (PvNode)
                r += (tt_value > alpha ? LMR_TT_PV_PV_ABOVE_ALPHA : LMR_TT_PV_PV_BELOW_ALPHA)
                     + (tt_depth >= depth ? LMR_TT_DEPTH : 0);
            else
                r += LMR_TT_PV_NONPV + (tt_value > alpha ? LMR_TT_PV_NONPV_ABOVE_ALPHA : 0)
                     + (tt_depth >= depth ? tt_depth_reduction : 0);
        }
        r -= LMR_MOVE_COUNT * move_count + correction_reduction;
        r += (tt_capture ? LMR_TT_CAPTURE : LMR_NO_TT_CAPTURE) + cut_node_reduction;
        // Many cutoffs among the replies suggest that this node's moves are being refuted, so
        // later ones are reduced more. The table move gets its own term only when the count is
        // below 2.
        if ((ss + 1)->cutoff_count >= 2)
            r += ((ss + 1)->cutoff_count == 2 ? LMR_CUTOFFS_TWO : LMR_CUTOFFS_MORE) + non_cut_cutoff_reduction;
        else if (move == tt_move)
            r += LMR_TT_MOVE;
        // The score is kept in ss as well, because the child uses it to size the bonus for this
        // move when all its replies fail.
        if (capture)
            ss->stat_score = PIECE_VALUE[pos.state->captured_piece] * STAT_SCORE_CAPTURE_VALUE / 128
                             + capture_history[moved][to][type_of(captured)];
        else
            ss->stat_score = (STAT_SCORE_MAIN * main_history[us][move]
                              + STAT_SCORE_CONT_1 * load_shared((*(ss - 1)->continuation_history)[moved][to])
                              + STAT_SCORE_CONT_2 * load_shared((*(ss - 2)->continuation_history)[moved][to]))
                             / 1024;
        r -= ss->stat_score * LMR_STAT_SCORE / 8192;
        if (!capture && std::abs(alpha) < MATE_THRESHOLD)
            r += LMR_ALPHA_EVAL_MUL * std::clamp(alpha - eval, LMR_ALPHA_EVAL_MIN, LMR_ALPHA_EVAL_MAX);
        // Enlarges r by a share of itself that fades with depth: the divisor is 511 at depth 1 and
        // 1279 at depth 4.
        if (!PvNode && !cut_node)
            r += LMR_ALL_NODE_MUL * r / (256 * depth + 255);

        // new_depth still holds depth - 1 from before a singular raise: the
        // raise serves the remaining moves, the extension this one.
        new_depth += extension;

        // --- search the move ---
        if (depth >= 2 && move_count > 1) {
            // With new_depth 9, r = 3100 removes 3 plies and gives 6. A negative r may extend, but
            // by at most 2: r = -4000 would give 12 and is held at 11. PV nodes add one more.
            const int d = std::max(1, std::min(new_depth - r / 1024, new_depth + 2)) + (PvNode ? 1 : 0);
            // The child reads this as prior_reduction. It is reset after the call because a child
            // that returns early never clears it.
            ss->reduction = new_depth - d;
            v = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, d, true);
            ss->reduction = 0;
            if (v > alpha) {
                // A score well above the best so far earns a ply, one barely above it loses a ply.
                // The null-window search is repeated only if the result is deeper than d.
                new_depth += (v > best_value + DEEPER_SEARCH_MARGIN && new_depth > d ? 1 : 0)
                             - (v < best_value + SHALLOWER_SEARCH_MARGIN ? 1 : 0);
                if (new_depth > d)
                    v = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, new_depth, PvNode ? true : !cut_node);
                update_continuation_histories(ss, moved, to, RESEARCH_CONTINUATION_BONUS);
            }
        } else if (!PvNode || move_count > 1) {
            // Reached by the first move of a non-PV node, and by any move when depth is below 2.
            // Here r only decides whether one or two plies are dropped.
            const int r2 = r + (tt_move == NO_MOVE ? FULL_DEPTH_NO_TT_MOVE : 0);
            // The new_depth >= 3 test sees the value before the subtraction, so a depth of 3 can
            // fall to 1 but not to 0 or less.
            new_depth -= (r2 >= FULL_DEPTH_REDUCE_1 ? 1 : 0) + (r2 >= FULL_DEPTH_REDUCE_2 && new_depth >= 3 ? 1 : 0);
            v = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, new_depth, PvNode ? true : !cut_node);
        }
        // The first move has no score to compare with, and a later one over alpha has only a
        // null-window bound, so both need the full window.
        if (PvNode && (move_count == 1 || v > alpha)) {
            child_pv.length = 0;
            (ss + 1)->pv = &child_pv;
            const bool tt_deep = tt_depth >= 2 || (tt_depth == 1 && tt_value != NONE_VALUE && is_mate_score(tt_value));
            // Keeps the table move from dropping straight into quiescence: when its entry is deep
            // enough, a new_depth of 0 becomes 1.
            const int n = move == tt_move && new_depth < 2 && tt_deep ? 1 : new_depth;
            v = -search<true>(pos, ss + 1, -beta, -alpha, n, false);
        }

        undo_move(pos, move);

        // After a stop the child's value means nothing, so the node leaves before it can reach the
        // PV, the histories or the table.
        if (threads.stop.load(std::memory_order_relaxed))
            return 0;

        // --- result of the move ---
        // Now and then a later move of equal score replaces the best one.
        const Value v2 = v == best_value && ply + 2 >= root_depth && (nodes.load(std::memory_order_relaxed) & 14) == 0
                                 && std::abs(best_value) < EVAL_LIMIT
                             ? v + 1
                             : v;
        // v2 only decides the comparison; v is what gets stored. The mask 14 tests three bits of
        // the node count, so an equal score gets the extra point for 2 counts in 16.
        if (v2 > best_value) {
            if (v2 > alpha) {
                if (PvNode)
                    update_pv(ss->pv, move, (ss + 1)->pv);
                if (v >= beta) {
                    // Non-PV cutoffs by moves extended two plies or more are left out of the count
                    // that the parent reads.
                    if (PvNode || extension < 2)
                        ++ss->cutoff_count;
                    best_move = move;
                    best_value = v;
                    break;
                }
                best_move = move;
                alpha = v;
                best_value = v;
                // Once a good move is known, the remaining ones are searched less deeply. The
                // lowered depth also goes into the statistics and the table entry.
                if (depth >= ALPHA_RAISE_DEPTH_MIN && depth <= ALPHA_RAISE_DEPTH_MAX && !is_mate_score(v))
                    depth -= ALPHA_RAISE_DEPTH_DROP;
            } else
                best_value = v;
        }
        // A move that was best when tried is not listed, even if a later one replaces it. Since
        // move_count is capped here, neither array can overflow.
        if (move != best_move && move_count <= SEARCHED_MOVE_LIST) {
            if (capture)
                captures_searched[capture_count++] = move;
            else
                quiets_searched[quiet_count++] = move;
        }
    }

    // --- end of the node ---
    if (best_value >= beta && !is_mate_score(best_value) && !is_mate_score(alpha))
        best_value = (best_value * depth + beta) / (depth + 1);

    // If the excluded move was the only legal one, returning alpha makes the singular test fail
    // low, so that move is extended.
    if (move_count == 0)
        best_value = excluded != NO_MOVE ? alpha : ply - MATE_VALUE;  // no legal move loses, in check or not
    else if (best_move != NO_MOVE) {
        update_stats_after_node(pos, ss, best_move, prev_sq, quiets_searched, quiet_count, captures_searched,
                                capture_count, depth, tt_move, PvNode);
        if (!PvNode)
            gravity_update<TT_MOVE_HISTORY_LIMIT>(tt_move_history,
                                                  best_move == tt_move ? TT_MOVE_HISTORY_BEST : TT_MOVE_HISTORY_OTHER);
    } else if (prev_sq != SQUARE_NONE && !prior_capture) {
        // The previous move refuted everything here: reward it.
        const int s = -(ss - 1)->stat_score / PRIOR_STAT_SCORE_DIV + std::min(PRIOR_DEPTH_MUL * depth, PRIOR_DEPTH_MAX)
                      + ((ss - 1)->move_count >= PRIOR_MOVE_COUNT ? PRIOR_MOVE_COUNT_BONUS : 0)
                      + (!ss->in_check && best_value <= ss->static_eval - PRIOR_BELOW_EVAL ? PRIOR_BELOW_EVAL_BONUS : 0)
                      + (!(ss - 1)->in_check && best_value <= -(ss - 1)->static_eval - PRIOR_BELOW_PARENT
                             ? PRIOR_BELOW_PARENT_BONUS
                             : 0)
                      + PRIOR_BASE;
        // Floored at 0, so the previous move is never penalised here. The 64-bit type leaves room
        // for the products that follow.
        const int64_t scale = std::max(0, s);
        const int64_t b =
            scale * (std::min(PRIOR_BONUS_PER_DEPTH * depth, PRIOR_BONUS_MAX) + PRIOR_BONUS_OFFSET);
        const Piece prev_pc = pos.piece_on(prev_sq);
        update_continuation_histories(ss - 1, prev_pc, prev_sq, int(b * PRIOR_CONT_MUL / 16384));
        gravity_update<MAIN_HISTORY_LIMIT>(main_history[~us][prev_move], int(b * PRIOR_MAIN_MUL / 32768));
        if (type_of(prev_pc) != PAWN)
            gravity_update_shared<PAWN_HISTORY_LIMIT>(shared_histories.pawn_entry(pos.state->pawn_key)[prev_pc][prev_sq],
                                                      int(b * PRIOR_PAWN_MUL / 8192));
    } else if (prev_sq != SQUARE_NONE && prior_capture)
        gravity_update<CAPTURE_HISTORY_LIMIT>(
            capture_history[pos.piece_on(prev_sq)][prev_sq][type_of(pos.state->captured_piece)], PRIOR_CAPTURE_BONUS);

    if (PvNode)
        best_value = std::min(best_value, INFINITE_VALUE);

    // A fail low below a parent with the flag takes it over. This has to come before the save,
    // which stores it.
    if (best_value <= alpha)
        ss->tt_pv = ss->tt_pv || (ss - 1)->tt_pv;

    // A result found without one of the moves must not be stored under the full position's key.
    if (excluded == NO_MOVE) {
        // A null window can only prove a bound, so BOUND_EXACT is kept for PV nodes that found a
        // best move. With no legal moves the result is final, and the entry is stored deeper, up
        // to MAX_NODE_DEPTH.
        const Bound bound = best_value >= beta                   ? BOUND_LOWER
                            : PvNode && best_move != NO_MOVE ? BOUND_EXACT
                                                               : BOUND_UPPER;
        tte.writer->save(key, value_to_tt(best_value, ply), ss->tt_pv, bound,
                         move_count == 0 ? std::min(depth + NO_MOVE_DEPTH_BONUS, MAX_NODE_DEPTH) : depth, best_move,
                         unadjusted_eval, tt.generation);
    }

    // Learn how far the static evaluation was off: after a fail high above
    // it, or a fail low at or below it.
    if (!ss->in_check && !(best_move != NO_MOVE && pos.capture(best_move))
        && (best_move != NO_MOVE) != (best_value <= ss->static_eval)) {
        const int raw = depth * (best_move != NO_MOVE ? CORRECTION_UPDATE_BEST : CORRECTION_UPDATE_NONE)
                        * (best_value - ss->static_eval);
        // The clamp comes before the last scaling, so the largest step is CORRECTION_UPDATE_MAX *
        // CORRECTION_UPDATE_MUL / 1024 in either direction.
        const int bonus =
            std::clamp(raw / 128, -CORRECTION_UPDATE_MAX, CORRECTION_UPDATE_MAX) * CORRECTION_UPDATE_MUL / 1024;
        update_correction_history(pos, ss, bonus);
    }

    return best_value;
}

// The template body lives in this source file, so both versions are instantiated here for other
// translation units to link against.
template Value Worker::search<true>(Position&, Stack*, Value, Value, int, bool);
template Value Worker::search<false>(Position&, Stack*, Value, Value, int, bool);

}  // namespace QV_NS::Search
