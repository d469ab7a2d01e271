// Static exchange evaluation on Bitboards only.
#include "board/position.h"

namespace QV_NS {

bool Position::see_at_least(Move m, int threshold) const {
    const Square from = move_from(m), to = move_to(m);
    int swap = PIECE_VALUE[board[to]] - threshold;
    if (swap < 0)
        return false;
    swap = PIECE_VALUE[board[from]] - swap;
    if (swap <= 0)
        return true;

    Bitboard occ = pieces() & ~square_bb(from) & ~square_bb(to);
    const Bitboard rooks = by_type[ROOK], cannons = by_type[CANNON], kings = by_type[KING];
    Bitboard attackers = attackers_to(to, occ);
    // A king next to the square brings the flying-general rule into play.
    const Bitboard line_pieces = (attackers & kings) ? rooks | kings : rooks;
    if (attackers & kings)
        attackers |= rook_attacks(to, occ) & kings;

    const StateInfo& st = check_info();
    // Attackers enter in this order; the cannon comes before the cheaper knight.
    constexpr PieceType ORDER[] = {PAWN, BISHOP, ADVISOR, CANNON, KNIGHT, ROOK};
    Color stm = ~side_to_move;
    int res = 1;
    while (true) {
        Bitboard stm_attackers = attackers & occ & pieces(stm);
        if (!stm_attackers)
            break;
        if (st.pinners[~stm] & occ) {
            stm_attackers &= ~st.king_blockers[stm];
            if (!stm_attackers)
                break;
        }
        res ^= 1;

        PieceType pt = NO_PIECE_TYPE;
        Bitboard found = 0;
        for (PieceType t : ORDER)
            if ((found = stm_attackers & by_type[t])) {
                pt = t;
                break;
            }
        if (pt == NO_PIECE_TYPE)  // only the king is left: it may take only an undefended piece
            return (attackers & occ & pieces(~stm)) ? res ^ 1 : res;

        swap = PIECE_VALUE[make_piece(WHITE, pt)] - swap;
        if (swap < res)
            break;
        occ ^= square_bb(lsb(found));
        switch (pt) {
        case PAWN:
        case ROOK:
            attackers |= rook_attacks(to, occ) & line_pieces;
            attackers = (attackers & ~cannons) | (cannon_attacks(to, occ) & cannons);
            break;
        case CANNON:
            attackers = (attackers & ~cannons) | (cannon_attacks(to, occ) & cannons);
            break;
        case ADVISOR:
            attackers |= knight_attackers(to, occ) & by_type[KNIGHT];
            break;
        default:
            break;
        }
        stm = ~stm;
    }
    return res != 0;
}

}  // namespace QV_NS
