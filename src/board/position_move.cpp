// Making and unmaking moves: incremental keys, counters, the network's delta
// and refresh flags, and the table prefetch.
#include <cstring>

#include "board/position.h"
#include "nnue/feature_tables.h"
#include "search/history.h"
#include "search/transposition_table.h"

namespace QV_NS {

namespace {

int mirror_entry(const Position& pos, Color p) { return Eval::NNUE::king_bucket_entry(pos, p).mirror; }

}  // namespace

void Position::do_move(Move m, StateInfo& new_state) {
    // Threat records are appended at the list's current count, so it must go back to 0 before each
    // move that reuses the scratch delta.
    scratch_delta.threats.count = 0;
    do_move(m, new_state, gives_check(m), scratch_delta, nullptr, nullptr);
}

void Position::do_move(Move m, StateInfo& ns, bool gives_check, BoardDelta& delta, const TranspositionTable* tt,
                       const SharedHistories* histories) {
    const Square from = move_from(m), to = move_to(m);
    const Color us = side_to_move, them = ~us;
    const Piece mover = board[from], captured = board[to];
    StateInfo* const old = state;

    // Counts the position being left, not the one reached, so a nonzero slot for the new key
    // points to an earlier position. undo_move lowers the same slot.
    repetition_filter[old->key & REPETITION_FILTER_MASK]++;
    // Copies only the fields before key; the later ones that matter are set below. The record
    // stays linked through state, so it must outlive the move until undo_move.
    std::memcpy(static_cast<void*>(&ns), old, STATE_COPY_BYTES);
    ns.previous = old;
    state = &ns;
    ns.move = m;
    ++game_ply;

    // Once a side has given more than 10 checks since the last capture, its
    // checks and the replies to them raise its check count instead of the
    // 60-move counter.
    bool counted = false;
    // The increment happens on every check, but only from the eleventh does it replace the rule60
    // step: a count going from 9 to 10 still advances rule60, one going from 10 to 11 does not.
    if (gives_check)
        counted = ++ns.check_count[us] >= 11;
    if (!counted) {
        if (ns.check_count[them] >= 11 && old->checkers)
            ++ns.check_count[them];
        else
            ++ns.rule60;
    }
    ++ns.plies_since_null;

    delta.piece = uint8_t(mover);
    delta.from = uint8_t(from);
    delta.to = uint8_t(to);
    Key k = old->key ^ ZobristKeys.side;

    if (captured != NO_PIECE) {
        const uint64_t c = ZobristKeys.piece_square[captured][to];
        const PieceType cpt = type_of(captured);
        if (cpt == PAWN)
            ns.pawn_key ^= c;
        else
            ns.non_pawn_key[them] ^= c;
        if (cpt == ROOK || cpt == CANNON || cpt == KNIGHT)
            ns.major_material[them] -= PIECE_VALUE[captured];
        if (cpt == CANNON || cpt == KNIGHT)
            ns.knight_cannon_key ^= c;
        delta.removed_piece = uint8_t(captured);
        delta.removed_square = uint8_t(to);
        // Runs after the counting above and overrides it, so a capture that gives check also
        // leaves both counts and rule60 at 0.
        ns.check_count[WHITE] = ns.check_count[BLACK] = 0;
        ns.rule60 = 0;
        k ^= c;
    } else {
        // Marks a move without capture; removed_piece keeps its old value in that case.
        delta.removed_square = uint8_t(SQUARE_NONE);
    }

    const uint64_t move_keys = ZobristKeys.piece_square[mover][from] ^ ZobristKeys.piece_square[mover][to];
    k ^= move_keys;

    // The new key is known: start the table access now so that it overlaps
    // the rest of the move.
    if (tt)
        __builtin_prefetch(tt->cluster_of(adjusted_key(k, ns.rule60, repetition_filter)));

    ns.key = k;
    const PieceType pt = type_of(mover);
    if (pt == PAWN)
        ns.pawn_key ^= move_keys;
    else {
        ns.non_pawn_key[us] ^= move_keys;
        if (pt == KNIGHT || pt == CANNON)
            ns.knight_cannon_key ^= move_keys;
    }

    // The child's shared-history entries, now that its sub-keys are known.
    if (histories) {
        __builtin_prefetch(&histories->pawn_entry(ns.pawn_key)[mover][to]);
        __builtin_prefetch(&histories->correction_entry(ns.pawn_key));
        __builtin_prefetch(&histories->correction_entry(ns.knight_cannon_key));
        __builtin_prefetch(&histories->correction_entry(ns.non_pawn_key[WHITE]));
        __builtin_prefetch(&histories->correction_entry(ns.non_pawn_key[BLACK]));
    }

    // Must be read before the board changes; the loop after the update compares these with the new
    // entries and asks for a refresh where they differ.
    const int mirror_before[COLOR_NB] = {mirror_entry(*this, WHITE), mirror_entry(*this, BLACK)};
    delta.needs_refresh[them] = false;
    delta.needs_refresh[us] = pt == KING;

    if (captured != NO_PIECE) {
        const int bucket_before = Eval::NNUE::count_bucket(*this, them);
        // Order matters: the mover's relations, including its attack on the captured piece, are
        // withdrawn while it still stands on from. With it gone, the second call cannot record
        // that attack again. The destination is occupied before and after, so lines through it do
        // not change and the direct relations are enough there.
        update_piece_threats(mover, false, from, delta.threats);
        remove_piece(from);
        remove_piece(to);
        update_direct_threats(captured, false, to, delta.threats);
        put_piece(mover, to);
        update_direct_threats(mover, true, to, delta.threats);
        delta.needs_refresh[them] |= bucket_before != Eval::NNUE::count_bucket(*this, them);
    } else {
        // Here both squares change occupancy, so each needs the full update: from before the piece
        // leaves, to after it arrives.
        update_piece_threats(mover, false, from, delta.threats);
        move_piece(from, to);
        update_piece_threats(mover, true, to, delta.threats);
    }

    for (Color p : {WHITE, BLACK})
        delta.needs_refresh[p] |= mirror_before[p] != mirror_entry(*this, p);

    ns.captured_piece = captured;
    // Relies on the updated board, and on the caller's gives_check: a wrong false would leave
    // checkers empty.
    ns.checkers = gives_check ? attackers_of_colour(us, king_square(them)) : 0;
    ns.check_info_ready = false;
    side_to_move = them;
}

void Position::undo_move(Move m) {
    const Square from = move_from(m), to = move_to(m);
    side_to_move = ~side_to_move;
    // The mover has to leave the destination before the captured piece returns, because move_piece
    // takes its piece from board[to] and then clears that square.
    move_piece(to, from);
    if (state->captured_piece != NO_PIECE)
        put_piece(state->captured_piece, to);
    // Keys and counters come back with the older record, nothing is recomputed. The filter line
    // below needs this step first, since it must use the key do_move counted.
    state = state->previous;
    --game_ply;
    repetition_filter[state->key & REPETITION_FILTER_MASK]--;
}

void Position::do_null_move(StateInfo& ns) {
    repetition_filter[state->key & REPETITION_FILTER_MASK]++;
    // Copies the whole record, checkers included, which fits the new side to move only if nobody
    // is in check. rule60 and game_ply do not advance.
    std::memcpy(static_cast<void*>(&ns), state, sizeof(StateInfo));
    ns.previous = state;
    state = &ns;
    ns.key ^= ZobristKeys.side;
    ns.plies_since_null = 0;
    ns.captured_piece = NO_PIECE;
    ns.check_info_ready = false;
    side_to_move = ~side_to_move;
}

void Position::undo_null_move() {
    state = state->previous;
    side_to_move = ~side_to_move;
    repetition_filter[state->key & REPETITION_FILTER_MASK]--;
}

Key Position::key_after_move(Move m) const {
    const Square from = move_from(m), to = move_to(m);
    const Piece mover = board[from], captured = board[to];
    Key k = state->key ^ ZobristKeys.side ^ ZobristKeys.piece_square[mover][from] ^ ZobristKeys.piece_square[mover][to];
    // A capture resets the counter to 0, so no rule60 mixing applies.
    if (captured != NO_PIECE)
        return k ^ ZobristKeys.piece_square[captured][to];
    // Assumes the child's counter is one higher and ignores check exemptions.
    const int r = state->rule60;
    // The limit is 13 because the child's counter is r + 1: r = 21 gives step 1, as adjusted_key
    // does for 22.
    const Key mixed = r >= 13 ? k ^ rule60_mix((r - 13) / 8) : k;
    return mixed ^ (repetition_filter[k & REPETITION_FILTER_MASK] ? REPETITION_MIX : 0);
}

}  // namespace QV_NS
