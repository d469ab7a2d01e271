// Small pieces every search node uses: the draw value, the mate-score
// conversions to and from the table, the correction sum, PV bookkeeping and
// the back-and-forth test.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "board/position.h"
#include "board/types.h"
#include "search/history.h"
#include "search/search_constants.h"
#include "search/worker.h"

namespace QV_NS::Search {

// A draw inside the tree is scored +1 or -1 by one bit of the node count, so
// that the search does not settle into one fixed line of equal draws.
inline Value draw_value(const Worker& w) { return (w.nodes.load(std::memory_order_relaxed) & 2) ? 1 : -1; }

inline bool real_move(Move m) { return m != NO_MOVE && m != NULL_MOVE; }
inline bool is_mate_score(Value v) { return v >= MATE_THRESHOLD || v <= -MATE_THRESHOLD; }

// Mate scores are kept in the table relative to the node that stores them.
inline Value value_to_tt(Value v, int ply) {
    return v >= MATE_THRESHOLD ? v + ply : v <= -MATE_THRESHOLD ? v - ply : v;
}

// Back to the root's view. A mate further away than the 60-move counter still
// allows cannot be played out, so it reads as the largest ordinary score.
inline Value value_from_tt(Value v, int ply, int rule60) {
    if (v == NONE_VALUE)
        return v;
    if (v >= MATE_THRESHOLD)
        return MATE_VALUE - v > RULE60_LIMIT - rule60 ? EVAL_LIMIT : v - ply;
    if (v <= -MATE_THRESHOLD)
        return v + MATE_VALUE > RULE60_LIMIT - rule60 ? -EVAL_LIMIT : v + ply;
    return v;
}

inline Value clamp_eval(Value v) { return std::clamp(v, -EVAL_LIMIT, EVAL_LIMIT); }

// How far the network is believed to be off in this kind of position, in
// 1/CORRECTION_SCALE units of the evaluation.
inline int correction_value(const Worker& w, const Position& pos, const Stack* ss) {
    const StateInfo& st = *pos.state;
    const Color us = pos.side_to_move;
    const SharedHistories& sh = w.shared_histories;
    const Move prev = (ss - 1)->current_move;
    int cont = CORRECTION_NO_PREVIOUS_MOVE;
    if (real_move(prev)) {
        const Square sq = move_to(prev);
        const Piece pc = pos.piece_on(sq);
        cont = CORRECTION_CONTINUATION_WEIGHT
               * ((*(ss - 2)->continuation_correction_history)[pc][sq]
                  + (*(ss - 4)->continuation_correction_history)[pc][sq]);
    }
    return CORRECTION_PAWN_WEIGHT * load_shared(sh.correction_entry(st.pawn_key)[us][0])
           + CORRECTION_KNIGHT_CANNON_WEIGHT * load_shared(sh.correction_entry(st.knight_cannon_key)[us][1])
           + CORRECTION_NON_PAWN_WEIGHT
                 * (load_shared(sh.correction_entry(st.non_pawn_key[WHITE])[us][2])
                    + load_shared(sh.correction_entry(st.non_pawn_key[BLACK])[us][3]))
           + cont;
}

// The static evaluation with the correction applied, kept below mate scores.
inline Value corrected_eval(Value unadjusted, int correction) {
    return clamp_eval(unadjusted + correction / CORRECTION_SCALE);
}

// pv = m followed by the child's line (none when child is null).
inline void update_pv(PvBuffer* pv, Move m, const PvBuffer* child) {
    pv->moves[0] = m;
    int64_t n = 1;
    if (child)
        for (int64_t i = 0; i < child->length && n < PV_BUFFER_MOVES; ++i)
            pv->moves[n++] = child->moves[i];
    pv->length = n;
}

// The same piece moved on each of the side's last two moves and m would move
// it a third time, in a quiet phase with enough plies behind it: such a
// shuffle earns no singular extension.
inline bool is_back_and_forth(Move m, const Stack* ss, const Position& pos) {
    const StateInfo& st = *pos.state;
    return pos.empty(move_to(m)) && st.rule60 >= 10 && st.plies_since_null >= 6 && ss->ply >= 20
           && move_from(m) == move_to((ss - 2)->current_move)
           && move_from((ss - 2)->current_move) == move_to((ss - 4)->current_move);
}

}  // namespace QV_NS::Search
