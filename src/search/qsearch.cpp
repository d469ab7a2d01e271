// Quiescence search: captures from the stand-pat score out of check, every
// evasion in check, until the position is quiet.
#include <algorithm>
#include <cstdlib>

#include "board/movegen.h"
#include "board/piece_tables.h"
#include "search/move_picker.h"
#include "search/search_helpers.h"
#include "search/transposition_table.h"

namespace QV_NS::Search {

// Settles a position by playing out captures, or evasions when in check, before a static score is
// trusted. A node first looks for a rule result, then at the table, then takes the corrected
// evaluation as a score the side may keep without moving, and only then loops over the moves from
// MovePicker. Each searched move goes through do_move, a recursive call one stack entry on with
// the window negated and swapped, and undo_move, in that order. PV nodes also hand their line up
// through ss->pv, whose buffer the caller must supply.
template <bool PvNode>
Value Worker::qsearch(Position& pos, Stack* ss, Value alpha, Value beta) {
    const int ply = ss->ply;
    PvBuffer child_pv;
    if (PvNode) {
        child_pv.length = 0;
        (ss + 1)->pv = &child_pv;
        ss->pv->length = 0;
        if (sel_depth <= ply)
            sel_depth = ply + 1;
    }

    ss->in_check = pos.checkers() != 0;

    // Rule adjudication; unlike the main search a draw is exactly 0 here.
    Value result = NONE_VALUE;
    if (pos.adjudicate(result, ply))
        return result;
    // adjudicate returned false but set a bound: a positive result means at least a draw, so alpha
    // rises to it, otherwise beta drops to it. With a window of 20 to 60 and a negative result,
    // beta becomes 0 and alpha, 20, is returned.
    if (result != NONE_VALUE) {
        if (result > 0)
            alpha = std::max(alpha, DRAW_VALUE);
        else
            beta = std::min(beta, DRAW_VALUE);
        if (alpha >= beta)
            return alpha;
    }

    if (ply >= MAX_SEARCH_PLY)
        return ss->in_check ? DRAW_VALUE : evaluate(pos);

    const Key key = pos.adjusted_key();
    const TTData tte = tt.probe(key);
    ss->tt_hit = tte.found;
    const bool pv_hit = tte.found && tte.is_pv;
    const Move tt_move = tte.found ? tte.move : NO_MOVE;
    const Value tt_value = tte.found ? value_from_tt(tte.value, ply, pos.rule60()) : NONE_VALUE;
    const Bound tt_bound = tte.found ? tte.bound : BOUND_NONE;

    // A stored value ends a non-PV node only if its bound points the right way: an upper bound
    // below beta, a lower bound at or above it.
    if (!PvNode && tte.depth >= DEPTH_QS && tt_value != NONE_VALUE
        && (tt_bound & (tt_value < beta ? BOUND_UPPER : BOUND_LOWER)))
        return tt_value;

    // --- stand pat ---
    Value best_value, futility_base, unadjusted_eval;
    if (ss->in_check) {
        best_value = futility_base = -INFINITE_VALUE;
        unadjusted_eval = NONE_VALUE;
    } else {
        unadjusted_eval = tte.found && tte.eval != NONE_VALUE ? tte.eval : evaluate(pos);
        // The table keeps the raw evaluation, so the correction is applied afresh here with the
        // histories as they are now.
        ss->static_eval = best_value = corrected_eval(unadjusted_eval, correction_value(*this, pos, ss));
        if (tte.found && std::abs(tt_value) <= EVAL_LIMIT
            && (tt_bound & (tt_value > best_value ? BOUND_LOWER : BOUND_UPPER)))
            best_value = tt_value;
        if (best_value >= beta) {
            if (!ss->tt_hit)
                tte.writer->save(key, NONE_VALUE, false, BOUND_LOWER, DEPTH_EVAL_ONLY, NO_MOVE, unadjusted_eval,
                                 tt.generation);
            return (QS_STAND_PAT_EVAL * best_value + QS_STAND_PAT_BETA * beta) / 1024;
        }
        alpha = std::max(alpha, best_value);
        futility_base = ss->static_eval + QS_FUTILITY_MARGIN;
    }

    const PieceToHistory* cont_hist[1] = {(ss - 1)->continuation_history};
    MovePicker mp(pos, tt_move, 0, ply, &main_history, &low_ply_history, &capture_history, cont_hist,
                  &shared_histories);

    const Move prev_move = (ss - 1)->current_move;
    const Square prev_sq = real_move(prev_move) ? move_to(prev_move) : SQUARE_NONE;
    Move best_move = NO_MOVE;
    int move_count = 0;
    StateInfo st;

    for (Move move; (move = mp.next_move()) != NO_MOVE;) {
        if (!pos.legal(move))
            continue;
        const Square to = move_to(move);
        const Piece captured = pos.piece_on(to);
        const bool capture = captured != NO_PIECE;
        const bool gives_check = pos.gives_check(move);
        ++move_count;

        // Pruning waits until some score above a loss is known. In check best_value starts at
        // minus infinity, so evasions are searched until one holds.
        if (best_value >= -EVAL_LIMIT) {
            // Only captures that do not lose too much are worth a look.
            if (futility_base < -EVAL_LIMIT || gives_check || to == prev_sq) {
                if (!capture || !pos.see_at_least(move, QS_SEE_THRESHOLD))
                    continue;
            } else {
                if (move_count > QS_MAX_PLAIN_CAPTURES)
                    continue;
                // With futility_base 100, a captured piece worth 200 and alpha 350, fv is 300: the
                // move is skipped, and best_value rises to 300 because that is as much as it was
                // hoped to bring.
                const Value fv = futility_base + PIECE_VALUE[captured];
                if (fv <= alpha) {
                    best_value = std::max(best_value, fv);
                    continue;
                }
                if (!pos.see_at_least(move, alpha - futility_base)) {
                    best_value = std::max(best_value, std::min(alpha, futility_base));
                    continue;
                }
                if (!capture || !pos.see_at_least(move, QS_SEE_THRESHOLD))
                    continue;
            }
        }

        // These XORs give the key after a quiet move: side flipped, piece taken off its origin and
        // put on its target.
        if (!capture)
            __builtin_prefetch(&pos.repetition_filter[(pos.key() ^ ZobristKeys.side
                                                       ^ ZobristKeys.piece_square[pos.moved_piece(move)][move_from(move)]
                                                       ^ ZobristKeys.piece_square[pos.moved_piece(move)][to])
                                                      & REPETITION_FILTER_MASK]);
        do_move(pos, move, st, gives_check, ss);
        const Value v = -qsearch<PvNode>(pos, ss + 1, -beta, -alpha);
        undo_move(pos, move);

        if (v > best_value) {
            best_value = v;
            if (v > alpha) {
                best_move = move;
                if (PvNode)
                    update_pv(ss->pv, move, (ss + 1)->pv);
                if (v < beta)
                    alpha = v;
                else
                    break;
            }
        }
    }

    // No legal move at all: lost, in check or not.
    if (move_count == 0 && (ss->in_check || !has_legal_quiet(pos)))
        return ply - MATE_VALUE;

    if (std::abs(best_value) <= EVAL_LIMIT && best_value > beta)
        best_value = (QS_FAIL_HIGH_VALUE * best_value + QS_FAIL_HIGH_BETA * beta) / 1024;

    // Even a PV node saves only a lower or an upper bound here, not an exact value.
    tte.writer->save(key, value_to_tt(best_value, ply), pv_hit, best_value >= beta ? BOUND_LOWER : BOUND_UPPER,
                     DEPTH_QS, best_move, unadjusted_eval, tt.generation);
    return best_value;
}

template Value Worker::qsearch<true>(Position&, Stack*, Value, Value);
template Value Worker::qsearch<false>(Position&, Stack*, Value, Value);

}  // namespace QV_NS::Search
