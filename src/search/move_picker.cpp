#include "search/move_picker.h"

#include "board/position.h"

namespace QV_NS {

namespace {

// Captures of one kind of piece, scored as they are generated: by origin,
// then destination; the kind is fixed at compile time so that each attack
// lookup is chosen without a branch.
template <PieceType Pt>
ScoredMove* score_kind_captures(const Position& pos, Color us, Bitboard occ, Bitboard enemy,
                                const CaptureHistory& history, ScoredMove* out) {
    const Piece pc = make_piece(us, Pt);
    const int16_t(*const row)[8] = history[pc];
    for (Bitboard b = pos.pieces(us, Pt); b;) {
        const Square from = pop_lsb(b);
        // Knights and bishops mostly have no enemy among their few targets:
        // that test is cheaper than the lookup of their blocked moves.
        if constexpr (Pt == KNIGHT || Pt == BISHOP)
            if (!(BoardGeometry[Pt == KNIGHT ? GEO_KNIGHT : GEO_BISHOP][from] & enemy))
                continue;
        for (Bitboard to_set = piece_attacks(pc, from, occ) & enemy; to_set;) {
            const Square to = pop_lsb(to_set);
            const Piece captured = pos.piece_on(to);
            *out++ = {make_move(from, to), CAPTURE_VICTIM_WEIGHT * PIECE_VALUE[captured] + row[to][type_of(captured)]};
        }
    }
    return out;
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

// What every quiet move of one node is scored with, read once: the stores of
// the scored moves would otherwise force these to be reloaded per move.
struct QuietScoring {
    const Position& pos;
    Color us;
    Square enemy_king;
    Bitboard occ;
    const int16_t* main_row;
    const PawnHistoryEntry* pawn_entry;
    const PieceToHistory* continuation[5];  // plies 1, 2, 3, 4 and 6
    ThreatSets threats;
    const Bitboard* check_squares;
};

// The squares attacked by cheaper enemy pieces, which the moving kind should
// leave and avoid (pawns and the king ignore them).
template <PieceType Pt>
Bitboard threatened_for(const ThreatSets& t) {
    if constexpr (Pt == ROOK)
        return t.for_rook;
    else if constexpr (Pt == CANNON || Pt == KNIGHT)
        return t.for_knight_cannon;
    else if constexpr (Pt == ADVISOR || Pt == BISHOP)
        return t.for_advisor_bishop;
    else
        return 0;
}

// Scores the quiet moves of the piece pc on from to each square of targets,
// in increasing order of destination (low word first, as pop_lsb does).
template <PieceType Pt>
ScoredMove* score_piece_quiets(const QuietScoring& q, Piece pc, Square from, Bitboard targets, ScoredMove* out) {
    constexpr bool FEELS_THREATS = Pt != PAWN && Pt != KING;
    constexpr int THREAT_VALUE = QUIET_THREAT_WEIGHT * PIECE_VALUE[Pt];
    const Bitboard threatened = threatened_for<Pt>(q.threats);
    const int from_value = FEELS_THREATS && contains(threatened, from) ? THREAT_VALUE : 0;

    // A cannon moving along its line to the king cannot give check there.
    Bitboard checks = Pt == KING ? 0 : q.check_squares[Pt] & targets;
    if (Pt == CANNON)
        checks &= ~LineSquares[from][q.enemy_king];

    const int16_t* const main = q.main_row + make_move(from, 0);
    const int16_t* const pawn = (*q.pawn_entry)[pc];
    const int16_t* const c1 = (*q.continuation[0])[pc];
    const int16_t* const c2 = (*q.continuation[1])[pc];
    const int16_t* const c3 = (*q.continuation[2])[pc];
    const int16_t* const c4 = (*q.continuation[3])[pc];
    const int16_t* const c6 = (*q.continuation[4])[pc];

    ScoredMove* const first = out;
    for (int word = 0; word < 2; ++word) {
        const Square base = 64 * word;
        uint64_t to_bits = word ? high_word(targets) : low_word(targets);
        const uint64_t threat_bits = FEELS_THREATS ? (word ? high_word(threatened) : low_word(threatened)) : 0;
        while (to_bits) {
            const uint64_t bit = to_bits & (0 - to_bits);
            to_bits ^= bit;
            const Square to = base + __builtin_ctzll(bit);
            int value = 2 * main[to] + 2 * load_shared(pawn[to]);
            value += load_shared(c1[to]) + load_shared(c2[to]) + load_shared(c3[to]) + load_shared(c4[to])
                     + load_shared(c6[to]);
            if (FEELS_THREATS)
                value += from_value - ((threat_bits & bit) ? THREAT_VALUE : 0);
            *out++ = {make_move(from, to), value};
        }
    }

    // Checks are rare: found afterwards by their place among the targets.
    while (checks) {
        const Bitboard check = checks & (0 - checks);
        checks ^= check;
        ScoredMove& sm = first[popcount(targets & (check - 1))];
        if (q.pos.see_at_least(sm.move, QUIET_CHECK_SEE_THRESHOLD))
            sm.value += QUIET_CHECK_BONUS;
    }
    return out;
}

// The quiet moves of one kind of piece, in the order generate_quiets lists
// them: by origin, then destination.
template <PieceType Pt>
ScoredMove* score_kind_quiets(const QuietScoring& q, ScoredMove* out) {
    const Piece pc = make_piece(q.us, Pt);
    for (Bitboard b = q.pos.pieces(q.us, Pt); b;) {
        const Square from = pop_lsb(b);
        out = score_piece_quiets<Pt>(q, pc, from, quiet_targets(pc, from, q.occ), out);
    }
    return out;
}

int continuation_entry(ContinuationTables tables, int plies_up, Piece pc, Square to) {
    return load_shared((*tables[plies_up - 1])[pc][to]);
}

// Descending by value, stable: partial_insertion_sort without a limit.
void insertion_sort(ScoredMove* begin, ScoredMove* end) {
    if (end - begin < 2)
        return;
    for (ScoredMove* p = begin + 1; p < end; ++p) {
        const ScoredMove tmp = *p;
        ScoredMove* q = p;
        for (; q != begin && (q - 1)->value < tmp.value; --q)
            *q = *(q - 1);
        *q = tmp;
    }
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

ScoredMove* partition_for_sort(ScoredMove* begin, ScoredMove* end, int limit) {
    if (begin == end)
        return end;
    // Nothing moves before the first entry below the limit.
    ScoredMove* p = begin + 1;
    while (p < end && p->value >= limit)
        ++p;
    ScoredMove* sorted_end = p - 1;
    for (; p < end; ++p)
        if (p->value >= limit) {
            const ScoredMove tmp = *p;
            *p = *++sorted_end;
            *sorted_end = tmp;
        }
    return sorted_end + 1;
}

MovePicker::MovePicker(const Position& position, Move table_move, int search_depth, int node_ply,
                       const ButterflyHistory* main, const LowPlyHistory* low_ply, const CaptureHistory* captures,
                       ContinuationTables continuation, const SharedHistories* shared)
    : pos(&position), main_history(main), low_ply_history(low_ply), capture_history(captures),
      continuation_histories(continuation), pawn_history(shared), tt_move(table_move), cur(moves), end_moves(moves),
      end_bad_captures(moves), end_bad_quiets(moves), end_unsorted(moves), depth(search_depth), ply(node_ply) {
    const int base = position.checkers() ? EVASION_TT_MOVE : search_depth > 0 ? MAIN_TT_MOVE : QSEARCH_TT_MOVE;
    stage = base + !(table_move != NO_MOVE && position.pseudo_legal(table_move));
}

MovePicker::MovePicker(const Position& position, Move table_move, int exchange_threshold,
                       const CaptureHistory* captures)
    : pos(&position), capture_history(captures), tt_move(table_move), cur(moves), end_moves(moves),
      end_bad_captures(moves), end_bad_quiets(moves), end_unsorted(moves), threshold(exchange_threshold) {
    // Validate first: an arbitrary table value may name no square at all.
    // The table move is held to the same exchange test as every other
    // capture here.
    const bool usable = table_move != NO_MOVE && position.pseudo_legal(table_move) && position.capture(table_move)
                        && position.see_at_least(table_move, exchange_threshold);
    stage = usable ? PROBCUT_TT_MOVE : PROBCUT_CAPTURES_GEN;
}

// Pieces that capture cheaply first: pawns, bishops, advisors, knights,
// cannons (over exactly one screen), rooks, king.
ScoredMove* MovePicker::score_captures(ScoredMove* out) {
    const Color us = pos->side_to_move;
    const Bitboard occ = pos->pieces(), enemy = pos->pieces(~us);
    const CaptureHistory& h = *capture_history;
    out = score_kind_captures<PAWN>(*pos, us, occ, enemy, h, out);
    out = score_kind_captures<BISHOP>(*pos, us, occ, enemy, h, out);
    out = score_kind_captures<ADVISOR>(*pos, us, occ, enemy, h, out);
    out = score_kind_captures<KNIGHT>(*pos, us, occ, enemy, h, out);
    out = score_kind_captures<CANNON>(*pos, us, occ, enemy, h, out);
    out = score_kind_captures<ROOK>(*pos, us, occ, enemy, h, out);
    return score_kind_captures<KING>(*pos, us, occ, enemy, h, out);
}

// Generated and scored in one pass, in generate_quiets' order (which breaks
// the ties of the sort): pawns, bishops, advisors, knights, cannons, rooks,
// king.
ScoredMove* MovePicker::score_quiets(ScoredMove* out) {
    const Color us = pos->side_to_move;
    const StateInfo& st = pos->check_info();
    const QuietScoring q{*pos,
                         us,
                         pos->king_square(~us),
                         pos->pieces(),
                         (*main_history)[us],
                         &pawn_history->pawn_entry(st.pawn_key),
                         {continuation_histories[0], continuation_histories[1], continuation_histories[2],
                          continuation_histories[3], continuation_histories[5]},
                         threat_sets(*pos),
                         st.check_squares};
    ScoredMove* const begin = out;
    out = score_kind_quiets<PAWN>(q, out);
    out = score_kind_quiets<BISHOP>(q, out);
    out = score_kind_quiets<ADVISOR>(q, out);
    out = score_kind_quiets<KNIGHT>(q, out);
    out = score_kind_quiets<CANNON>(q, out);
    out = score_kind_quiets<ROOK>(q, out);
    out = score_kind_quiets<KING>(q, out);
    // Few nodes are this close to the root: a pass of their own keeps the
    // term out of the loops above.
    if (ply < LOW_PLY_HISTORY_SIZE)
        for (ScoredMove* sm = begin; sm != out; ++sm)
            sm->value += LOW_PLY_ORDERING_WEIGHT * (*low_ply_history)[ply][sm->move] / (ply + 1);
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

// Brings the quiet that partial_insertion_sort would place at cur there. The
// unsorted quiets keep their given order, so the first of the highest is the
// next one of the stable order, and sorting what is left at any point
// completes that order.
void MovePicker::sort_next_quiet() {
    if (selections_left == 0) {
        insertion_sort(cur, end_unsorted);
        end_unsorted = cur;
        return;
    }
    --selections_left;
    ScoredMove* best = cur;
    int32_t best_value = cur->value;
    for (ScoredMove* p = cur + 1; p < end_unsorted; ++p)
        if (p->value > best_value) {
            best = p;
            best_value = p->value;
        }
    const ScoredMove next = *best;
    for (ScoredMove* p = best; p != cur; --p)
        *p = *(p - 1);
    *cur = next;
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
            insertion_sort(cur, end_moves);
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
                end_unsorted = partition_for_sort(cur, end_moves, QUIET_SORT_LIMIT_PER_DEPTH * depth);
            }
            ++stage;
            break;

        case MAIN_GOOD_QUIETS:
            if (!skip_quiets)
                while (cur < end_moves) {
                    if (cur < end_unsorted)
                        sort_next_quiet();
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
            insertion_sort(cur, end_moves);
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
