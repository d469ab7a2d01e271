#include "search/move_picker.h"

#include "board/position.h"

namespace QV_NS {

namespace {

// The captures of one kind of piece, by origin, then destination; the kind
// is fixed at compile time so that each attack lookup is chosen without a branch.
template <PieceType Pt>
Move* generate_kind_captures(const Position& pos, Color us, Bitboard occ, Bitboard enemy, Move* out) {
    const Piece pc = make_piece(us, Pt);
    for (Bitboard b = pos.pieces(us, Pt); b;) {
        const Square from = pop_lsb(b);
        for (Bitboard to = piece_attacks(pc, from, occ) & enemy; to;)
            *out++ = make_move(from, pop_lsb(to));
    }
    return out;
}

// Captures of the side to move, pieces that capture cheaply first: pawns,
// bishops, advisors, knights, cannons (over exactly one screen), rooks, king.
Move* generate_captures(const Position& pos, Move* out) {
    const Color us = pos.side_to_move;
    const Bitboard occ = pos.pieces(), enemy = pos.pieces(~us);
    out = generate_kind_captures<PAWN>(pos, us, occ, enemy, out);
    out = generate_kind_captures<BISHOP>(pos, us, occ, enemy, out);
    out = generate_kind_captures<ADVISOR>(pos, us, occ, enemy, out);
    out = generate_kind_captures<KNIGHT>(pos, us, occ, enemy, out);
    out = generate_kind_captures<CANNON>(pos, us, occ, enemy, out);
    out = generate_kind_captures<ROOK>(pos, us, occ, enemy, out);
    return generate_kind_captures<KING>(pos, us, occ, enemy, out);
}

// Squares attacked by the opponent's pieces of lower value than the mover,
// by the moving kind.
struct ThreatSets {
    Bitboard for_advisor_bishop;  // pawns
    Bitboard for_knight_cannon;   // pawns, advisors, bishops
    Bitboard for_rook;            // pawns, advisors, bishops, knights, cannons
};

ThreatSets threat_sets(const Position& pos) {
    const Color them = ~pos.side_to_move;
    const Bitboard occ = pos.pieces();
    Bitboard pawns = 0, advisors = 0, bishops = 0, knights = 0, cannons = 0;
    for (Bitboard b = pos.pieces(them, PAWN); b;)
        pawns |= pawn_attacks(them, pop_lsb(b));
    for (Bitboard b = pos.pieces(them, ADVISOR); b;)
        advisors |= BoardGeometry[GEO_ADVISOR][pop_lsb(b)];
    for (Bitboard b = pos.pieces(them, BISHOP); b;)
        bishops |= bishop_attacks(pop_lsb(b), occ);
    for (Bitboard b = pos.pieces(them, KNIGHT); b;)
        knights |= knight_attacks(pop_lsb(b), occ);
    for (Bitboard b = pos.pieces(them, CANNON); b;)
        cannons |= cannon_attacks(pop_lsb(b), occ);
    const Bitboard minors = pawns | advisors | bishops;
    return {pawns, minors, minors | knights | cannons};
}

Bitboard threatened_for(const ThreatSets& t, PieceType pt) {
    switch (pt) {
    case ROOK: return t.for_rook;
    case CANNON:
    case KNIGHT: return t.for_knight_cannon;
    case ADVISOR:
    case BISHOP: return t.for_advisor_bishop;
    default: return 0;
    }
}

int continuation_entry(ContinuationTables tables, int plies_up, Piece pc, Square to) {
    return load_shared((*tables[plies_up - 1])[pc][to]);
}

}  // namespace

void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit) {
    if (end - begin < 2)
        return;
    for (ScoredMove *sorted_end = begin, *p = begin + 1; p < end; ++p)
        if (p->value >= limit) {
            const ScoredMove tmp = *p;
            *p = *++sorted_end;
            ScoredMove* q = sorted_end;
            for (; q != begin && (q - 1)->value < tmp.value; --q)
                *q = *(q - 1);
            *q = tmp;
        }
}

MovePicker::MovePicker(const Position& position, Move table_move, int search_depth, int node_ply,
                       const ButterflyHistory* main, const LowPlyHistory* low_ply, const CaptureHistory* captures,
                       ContinuationTables continuation, const SharedHistories* shared)
    : pos(&position), main_history(main), low_ply_history(low_ply), capture_history(captures),
      continuation_histories(continuation), pawn_history(shared), tt_move(table_move), cur(moves), end_moves(moves),
      end_bad_captures(moves), end_bad_quiets(moves), depth(search_depth), ply(node_ply) {
    const int base = position.checkers() ? EVASION_TT_MOVE : search_depth > 0 ? MAIN_TT_MOVE : QSEARCH_TT_MOVE;
    stage = base + !(table_move != NO_MOVE && position.pseudo_legal(table_move));
}

MovePicker::MovePicker(const Position& position, Move table_move, int exchange_threshold,
                       const CaptureHistory* captures)
    : pos(&position), capture_history(captures), tt_move(table_move), cur(moves), end_moves(moves),
      end_bad_captures(moves), end_bad_quiets(moves), threshold(exchange_threshold) {
    // Validate first: an arbitrary table value may name no square at all.
    const bool usable = table_move != NO_MOVE && position.pseudo_legal(table_move) && position.capture(table_move);
    stage = usable ? PROBCUT_TT_MOVE : PROBCUT_CAPTURES_GEN;
}

ScoredMove* MovePicker::score_captures(ScoredMove* out) {
    Move list[MAX_MOVES];
    Move* const end = generate_captures(*pos, list);
    for (const Move* it = list; it != end; ++it) {
        const Square to = move_to(*it);
        const Piece captured = pos->piece_on(to);
        *out++ = {*it, CAPTURE_VICTIM_WEIGHT * PIECE_VALUE[captured]
                           + (*capture_history)[pos->moved_piece(*it)][to][type_of(captured)]};
    }
    return out;
}

ScoredMove* MovePicker::score_quiets(ScoredMove* out) {
    Move list[MAX_MOVES];
    Move* const end = generate_quiets(*pos, list);
    const Color us = pos->side_to_move;
    const Square enemy_king = pos->king_square(~us);
    const ThreatSets threats = threat_sets(*pos);
    const StateInfo& st = pos->check_info();

    // Everything that does not depend on the move, read once: the loop's
    // stores into `out` would otherwise force these to be reloaded per move.
    const int16_t* const main_row = (*main_history)[us];
    const PawnHistoryEntry& pawn_entry = pawn_history->pawn_entry(st.pawn_key);
    const PieceToHistory& c1 = *continuation_histories[0];
    const PieceToHistory& c2 = *continuation_histories[1];
    const PieceToHistory& c3 = *continuation_histories[2];
    const PieceToHistory& c4 = *continuation_histories[3];
    const PieceToHistory& c6 = *continuation_histories[5];
    const int16_t* const low_ply_row = ply < LOW_PLY_HISTORY_SIZE ? (*low_ply_history)[ply] : nullptr;
    const int low_ply_divisor = ply + 1;
    Bitboard threatened[PIECE_TYPE_NB];
    for (int pt = 0; pt < PIECE_TYPE_NB; ++pt)
        threatened[pt] = threatened_for(threats, PieceType(pt));

    for (const Move* it = list; it != end; ++it) {
        const Move m = *it;
        const Square from = move_from(m), to = move_to(m);
        const Piece pc = pos->moved_piece(m);
        const PieceType pt = type_of(pc);

        int value = 2 * main_row[m] + 2 * load_shared(pawn_entry[pc][to]);
        value += load_shared(c1[pc][to]) + load_shared(c2[pc][to]) + load_shared(c3[pc][to])
                 + load_shared(c4[pc][to]) + load_shared(c6[pc][to]);

        // A cannon moving along its line to the king cannot give check there.
        Bitboard check_squares = st.check_squares[pt];
        if (pt == CANNON)
            check_squares &= ~LineSquares[from][enemy_king];
        if (contains(check_squares, to) && pos->see_at_least(m, QUIET_CHECK_SEE_THRESHOLD))
            value += QUIET_CHECK_BONUS;

        value += QUIET_THREAT_WEIGHT * PIECE_VALUE[pt]
                 * (int(contains(threatened[pt], from)) - int(contains(threatened[pt], to)));

        if (low_ply_row)
            value += LOW_PLY_ORDERING_WEIGHT * low_ply_row[m] / low_ply_divisor;

        *out++ = {m, value};
    }
    return out;
}

ScoredMove* MovePicker::score_evasions(ScoredMove* out) {
    Move list[MAX_MOVES];
    Move* const end = generate_evasions(*pos, list);
    const Color us = pos->side_to_move;
    for (const Move* it = list; it != end; ++it) {
        const Move m = *it;
        const Square to = move_to(m);
        const Piece captured = pos->piece_on(to);
        const int value = captured != NO_PIECE
                              ? EVASION_CAPTURE_BONUS + PIECE_VALUE[captured]
                              : (*main_history)[us][m] + continuation_entry(continuation_histories, 1, pos->moved_piece(m), to);
        *out++ = {m, value};
    }
    return out;
}

Move MovePicker::next_move() {
    for (;;)
        switch (stage) {
        case MAIN_TT_MOVE:
        case EVASION_TT_MOVE:
        case PROBCUT_TT_MOVE:
        case QSEARCH_TT_MOVE:
            ++stage;
            return tt_move;

        case MAIN_CAPTURES_GEN:
        case PROBCUT_CAPTURES_GEN:
        case QSEARCH_CAPTURES_GEN:
            cur = end_bad_captures = moves;
            end_moves = score_captures(moves);
            partial_insertion_sort(cur, end_moves, INT32_MIN);
            ++stage;
            break;

        case MAIN_GOOD_CAPTURES:
            while (cur < end_moves) {
                const ScoredMove sm = *cur++;
                if (sm.move == tt_move)
                    continue;
                // A high-valued capture may lose a little in the exchange, a
                // poorly rated one must win something.
                if (pos->see_at_least(sm.move, sm.value / GOOD_CAPTURE_DIVISOR))
                    return sm.move;
                *end_bad_captures++ = sm;
            }
            ++stage;
            break;

        case MAIN_QUIETS_GEN:
            if (!skip_quiets) {
                cur = end_bad_quiets = end_bad_captures;
                end_moves = score_quiets(cur);
                partial_insertion_sort(cur, end_moves, QUIET_SORT_LIMIT_PER_DEPTH * depth);
            }
            ++stage;
            break;

        case MAIN_GOOD_QUIETS:
            if (!skip_quiets)
                while (cur < end_moves) {
                    const ScoredMove sm = *cur++;
                    if (sm.move == tt_move)
                        continue;
                    if (sm.value > GOOD_QUIET_LIMIT)
                        return sm.move;
                    *end_bad_quiets++ = sm;
                }
            cur = moves;
            end_moves = end_bad_captures;
            ++stage;
            break;

        case MAIN_BAD_CAPTURES:
            while (cur < end_moves) {
                const Move m = cur++->move;
                if (m != tt_move)
                    return m;
            }
            cur = end_bad_captures;
            end_moves = end_bad_quiets;
            ++stage;
            break;

        case MAIN_BAD_QUIETS:
            if (!skip_quiets)
                while (cur < end_moves) {
                    const Move m = cur++->move;
                    if (m != tt_move)
                        return m;
                }
            return NO_MOVE;

        case EVASIONS_GEN:
            cur = moves;
            end_moves = score_evasions(moves);
            partial_insertion_sort(cur, end_moves, INT32_MIN);
            ++stage;
            break;

        case EVASIONS_ALL:
        case QSEARCH_CAPTURES:
            while (cur < end_moves) {
                const Move m = cur++->move;
                if (m != tt_move)
                    return m;
            }
            return NO_MOVE;

        case PROBCUT_CAPTURES:
            while (cur < end_moves) {
                const Move m = cur++->move;
                if (m != tt_move && pos->see_at_least(m, threshold))
                    return m;
            }
            return NO_MOVE;

        default:
            return NO_MOVE;
        }
}

}  // namespace QV_NS
