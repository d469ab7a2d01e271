// Rule adjudication: repetitions (with perpetual check and perpetual chase),
// the 60-move rule and draws by lack of material.
#include "board/adjudication.h"

#include <algorithm>
#include <cstring>

#include "board/movegen.h"
#include "board/position.h"

namespace QV_NS {

namespace {

// Id of a captured piece put back while a cycle is taken back on the private
// copy. The walk never reaches back past a capture, so this is only a guard:
// the id lies outside every chase mask.
constexpr int RESTORED_PIECE_ID = 16;

constexpr int SIXTY_MOVE_PLIES = 120;

bool has_legal_move(const Position& pos) {
    Move list[MAX_MOVES];
    return generate_legal(pos, list) != list;
}

}  // namespace

void assign_piece_ids(Position& pos) {
    int next[COLOR_NB] = {0, 0};
    for (Square s = 0; s < SQUARE_NB; ++s)
        pos.piece_ids[s] = pos.board[s] == NO_PIECE ? 0 : next[color_of(pos.board[s])]++;
}

// Is there a piece of the side to move that attacks `to` and may legally take
// the piece standing there? Kings count by their palace steps only.
bool Position::recapture_exists(Square to) {
    const Color us = side_to_move;
    for (Bitboard defenders = attackers_to(to, pieces()) & by_color[us]; defenders;)
        if (legal_uncached(make_move(pop_lsb(defenders), to)))
            return true;
    return false;
}

uint32_t Position::chased_pieces(Color c) {
    const Color w = ~c;
    // An earlier position of the game may never have needed its check
    // information: it is then computed into a local record, since the game's
    // records are shared with other threads.
    StateInfo local;
    const StateInfo* st = state;
    if (!st->check_info_ready) {
        local.checkers = st->checkers;
        compute_check_info(local);
        st = &local;
    }
    const Color saved_side = side_to_move;
    side_to_move = c;
    const Bitboard occ = pieces();
    // Kings are never chased (attacking one is a check), nor pawns that have
    // not crossed the river. A piece shielding its own king may only chase
    // the pieces that pin something of c.
    const Bitboard own_half = w == WHITE ? WHITE_HALF : BLACK_HALF;
    const Bitboard free_victims = pieces(w) & ~by_type[KING] & ~(by_type[PAWN] & own_half);
    const Bitboard pinner_victims = st->pinners[w] & ~by_type[KING];

    uint32_t chased = 0;
    for (Bitboard chasers = pieces(c) & ~pieces(PAWN, KING); chasers;) {
        const Square m = pop_lsb(chasers);
        const Piece chaser = board[m];
        const PieceType pt = type_of(chaser);
        Bitboard victims = (contains(st->king_blockers[c], m) ? pinner_victims : free_victims) & piece_attacks(chaser, m, occ);
        while (victims) {
            const Square b = pop_lsb(victims);
            const Piece victim = board[b];
            const PieceType vt = type_of(victim);
            if (!legal_uncached(make_move(m, b)))
                continue;

            bool is_chase;
            if ((pt == KNIGHT || pt == CANNON) && vt == ROOK)
                is_chase = true;
            else if ((pt == ADVISOR || pt == BISHOP) && (vt == ROOK || vt == CANNON || vt == KNIGHT))
                is_chase = true;
            else {
                // Protected? Make the capture and look for a legal recapture.
                const int chaser_id = piece_ids[m], victim_id = piece_ids[b];
                remove_piece(b);
                move_piece(m, b);
                piece_ids[b] = chaser_id;
                side_to_move = w;
                const bool is_protected = recapture_exists(b);
                move_piece(b, m);
                put_piece(victim, b);
                piece_ids[m] = chaser_id;
                piece_ids[b] = victim_id;

                if (is_protected)
                    is_chase = false;
                else if (pt != vt)
                    is_chase = true;
                else {
                    // Equal pieces attacking each other: no chase when the
                    // victim may simply take the chaser.
                    const bool leg_blocked = pt == KNIGHT && !contains(knight_attacks(b, occ), m);
                    is_chase = leg_blocked || !legal_uncached(make_move(b, m));
                }
                side_to_move = c;
            }
            if (is_chase)
                chased |= 1u << piece_ids[b];
        }
    }
    side_to_move = saved_side;
    return chased;
}

// Takes the last move back on the adjudicator's private copy: board and ids
// only, no repetition filter.
void Position::take_back_on_copy() {
    const Square from = move_from(state->move), to = move_to(state->move);
    side_to_move = ~side_to_move;
    move_piece(to, from);
    piece_ids[from] = piece_ids[to];
    if (state->captured_piece != NO_PIECE) {
        put_piece(state->captured_piece, to);
        piece_ids[to] = RESTORED_PIECE_ID;
    }
    state = state->previous;
    --game_ply;
}

// The chase test of a repeated cycle of `cycle` plies ending in the current
// position: a side loses when every one of its moves in the cycle newly
// attacked one and the same enemy piece, and the other side's moves did not.
[[gnu::noinline]] Value Position::chase_verdict(int cycle, int ply) const {
    Position copy;  // board part only: the walk never touches the filter or the delta
    std::memcpy(copy.board, board, sizeof(board));
    std::memcpy(copy.by_type, by_type, sizeof(by_type));
    std::memcpy(copy.by_color, by_color, sizeof(by_color));
    std::memcpy(copy.piece_count, piece_count, sizeof(piece_count));
    std::memcpy(copy.mirror_key, mirror_key, sizeof(mirror_key));
    copy.state = state;
    copy.game_ply = game_ply;
    copy.side_to_move = side_to_move;
    assign_piece_ids(copy);

    uint32_t mask[COLOR_NB] = {ALL_PIECE_IDS, ALL_PIECE_IDS};
    for (int k = 0; k < cycle; ++k) {
        if (copy.state->checkers)
            return DRAW_VALUE;  // a cycle with some checks but not all of one side's
        const Color mover = ~copy.side_to_move;
        if (mask[mover]) {
            const uint32_t after = copy.chased_pieces(mover);
            copy.take_back_on_copy();
            const uint32_t before = copy.chased_pieces(mover);
            mask[mover] &= after & ~before;
        } else if (!mask[~mover])
            break;
        else
            copy.take_back_on_copy();
    }

    const Color us = side_to_move;
    if (bool(mask[us]) == bool(mask[~us]))
        return DRAW_VALUE;
    return mask[us] ? ply - MATE_VALUE : MATE_VALUE - ply;
}

Value Position::cycle_verdict(int cycle, int ply, bool them_checking, bool us_checking) const {
    if (them_checking && us_checking)
        return DRAW_VALUE;
    if (them_checking)
        return MATE_VALUE - ply;
    if (us_checking)
        return ply - MATE_VALUE;
    return chase_verdict(cycle, ply);
}

// A won or lost cycle seen for the second time is taken as settled when the
// position before it repeated too and no position inside it occurred twice.
// The earlier occurrence may be the first position of the known history:
// then there is no position before it to compare, and the cycle is not settled.
bool Position::cycle_repeats_cleanly(int cycle) const {
    const StateInfo* s = state->previous;  // S_1
    const Key before_last = s->key;
    for (int j = 2; j < cycle; ++j) {
        s = s->previous;
        if (repetition_filter[s->key & REPETITION_FILTER_MASK] >= 2)
            return false;
    }
    const StateInfo* const earliest = s->previous->previous;  // S_(cycle+1)
    return earliest && earliest->key == before_last;
}

[[gnu::noinline]] bool Position::mate_test(Value& result, int ply) {
    Move moves[MAX_MOVES];
    Move* const end = generate_legal(*this, moves);
    if (end == moves) {
        result = ply - MATE_VALUE;
        return true;
    }
    for (const Move* m = moves; m != end; ++m) {
        StateInfo st;
        BoardDelta delta;
        delta.threats.count = 0;
        do_move(*m, st, gives_check(*m), delta, nullptr, nullptr);
        const bool reply_exists = has_legal_move(*this);
        undo_move(*m);
        if (!reply_exists)
            return false;  // a win is still on the board
    }
    result = DRAW_VALUE;
    return true;
}

// Positions without pawns in which neither side can force a win.
bool Position::material_verdict(Value& result, int ply) {
    if (by_type[PAWN])
        return false;
    const int white = state->major_material[WHITE], black = state->major_material[BLACK];
    const int cannon = PIECE_VALUE[W_CANNON];
    if (white + black == 0) {
        result = DRAW_VALUE;
        return true;
    }
    if (white + black == cannon) {
        const Color strong = white ? WHITE : BLACK, weak = ~strong;
        if (count(strong, ADVISOR))
            return false;
        const int weak_advisors = count(weak, ADVISOR);
        const bool strong_bishop = count(strong, BISHOP) > 0;
        if (weak_advisors == 0 || (weak_advisors == 1 && !strong_bishop)) {
            result = DRAW_VALUE;
            return true;
        }
        if (weak_advisors == 2 && strong_bishop)
            return false;
        return mate_test(result, ply);
    }
    if (white == cannon && black == cannon && !by_type[ADVISOR]) {
        if (!by_type[BISHOP]) {
            result = DRAW_VALUE;
            return true;
        }
        return mate_test(result, ply);
    }
    return false;
}

bool Position::adjudicate(Value& result, int ply) {
    const StateInfo* const st = state;
    // The plies since the last capture (counting those the 60-move counter
    // skipped for checks), but never past a null move or the set-up.
    const int limit = std::min(st->plies_since_null, st->rule60 + std::max(10, int(st->check_count[WHITE]))
                                                         + std::max(10, int(st->check_count[BLACK])) - 20);
    const int earlier = repetition_filter[st->key & REPETITION_FILTER_MASK];

    if (limit > 3 && earlier) {
        // S_k is the state k plies back. them_checking: the other side gave
        // check with each of its moves so far; us_checking: we did.
        const StateInfo* const s1 = st->previous;
        const StateInfo* const s2 = s1->previous;
        const StateInfo* const s3 = s2->previous;
        bool them_checking = st->checkers && s2->checkers;
        bool us_checking = s1->checkers && s3->checkers;
        bool seen = false;
        const StateInfo* odd = s3;  // S_(i-1)
        for (int i = 4; i <= limit; i += 2) {
            const StateInfo* const si = odd->previous;
            them_checking &= si->checkers != 0;
            if (si->key == st->key) {
                if (i >= ply && !seen)
                    // Reaches back to the search root or beyond: only a
                    // further occurrence decides.
                    seen = true;
                else {
                    const Value verdict = cycle_verdict(i, ply, them_checking, us_checking);
                    if (verdict == DRAW_VALUE) {
                        result = DRAW_VALUE;
                        return true;
                    }
                    result = verdict;  // also a hint for the caller when undecided
                    if (seen)
                        return true;
                    seen = true;
                    if (earlier < 2) {
                        // The 60-move rule, when due, outranks a second
                        // occurrence; otherwise the cycle must be settled.
                        if (st->rule60 < SIXTY_MOVE_PLIES && cycle_repeats_cleanly(i))
                            return true;
                        break;
                    }
                    // Further occurrences may exist: keep walking.
                }
            }
            odd = si->previous;  // S_(i+1); null when S_i starts the chain
            if (i < limit)
                us_checking &= odd->checkers != 0;
        }
    }

    if (st->rule60 >= SIXTY_MOVE_PLIES) {
        result = has_legal_move(*this) ? DRAW_VALUE : ply - MATE_VALUE;
        return true;
    }
    return material_verdict(result, ply);
}

}  // namespace QV_NS
