#include "board/movegen.h"

#include "board/position.h"

namespace QV_NS {

namespace {

Move* emit(Square from, Bitboard targets, Move* out) {
    const Move base = make_move(from, 0);
    for_each_square(targets, [&](Square to) { *out++ = Move(base | to); });
    return out;
}

// The moves of one kind of piece; the kind is fixed at compile time so that
// each attack lookup is chosen without a branch.
template <PieceType Pt>
Move* generate_kind(const Position& pos, Color us, Bitboard occ, Bitboard enemy, Bitboard target, Move* out) {
    for_each_square(pos.pieces(us, Pt), [&](Square s) {
        const Bitboard to = Pt == CANNON ? ((cannon_attacks(s, occ) & enemy) | (rook_attacks(s, occ) & ~occ)) & target
                                         : piece_attacks(make_piece(us, Pt), s, occ) & target;
        out = emit(s, to, out);
    });
    return out;
}

// Moves of every piece but the king to `target`, kind by kind (pawns,
// bishops, advisors, knights, cannons, rooks); cannon captures land only on
// enemy pieces of `target` and cannon quiet moves only on its empty squares.
Move* generate_pieces(const Position& pos, Bitboard target, Move* out) {
    const Color us = pos.side_to_move;
    const Bitboard occ = pos.pieces(), enemy = pos.pieces(~us);
    out = generate_kind<PAWN>(pos, us, occ, enemy, target, out);
    out = generate_kind<BISHOP>(pos, us, occ, enemy, target, out);
    out = generate_kind<ADVISOR>(pos, us, occ, enemy, target, out);
    out = generate_kind<KNIGHT>(pos, us, occ, enemy, target, out);
    out = generate_kind<CANNON>(pos, us, occ, enemy, target, out);
    return generate_kind<ROOK>(pos, us, occ, enemy, target, out);
}

}  // namespace

Move* generate_quiets(const Position& pos, Move* out) {
    const Color us = pos.side_to_move;
    const Bitboard empty = ~pos.pieces() & ALL_SQUARES;
    out = generate_pieces(pos, empty, out);
    const Square ksq = pos.king_square(us);
    return emit(ksq, BoardGeometry[GEO_KING][ksq] & empty, out);
}

Move* generate_pseudo_legal(const Position& pos, Move* out) {
    const Color us = pos.side_to_move;
    const Bitboard target = ~pos.pieces(us) & ALL_SQUARES;
    out = generate_pieces(pos, target, out);
    const Square ksq = pos.king_square(us);
    return emit(ksq, BoardGeometry[GEO_KING][ksq] & target, out);
}

Move* generate_evasions(const Position& pos, Move* out) {
    const Bitboard checkers = pos.checkers();
    if (more_than_one(checkers))
        return generate_pseudo_legal(pos, out);

    const Color us = pos.side_to_move;
    const Bitboard own = pos.pieces(us), occ = pos.pieces(), enemy = pos.pieces(~us);
    const Square ksq = pos.king_square(us);
    const Square checker = lsb(checkers);
    const PieceType checker_type = type_of(pos.piece_on(checker));

    // Capture the checker or block its line or its knight's leg.
    out = generate_pieces(pos, BetweenSquares[ksq][checker] & ~own, out);

    Bitboard king_to = BoardGeometry[GEO_KING][ksq] & ~own;
    if (checker_type == ROOK || checker_type == CANNON)
        king_to &= enemy | ~LineSquares[checker][ksq];
    out = emit(ksq, king_to, out);

    if (checker_type == CANNON) {
        // Our own screen may step off the line.
        const Bitboard between = BetweenSquares[ksq][checker] & ~square_bb(checker) & occ & own;
        if (between) {
            const Square screen = lsb(between);
            const Bitboard line = LineSquares[checker][screen];
            const PieceType pt = type_of(pos.piece_on(screen));
            const Bitboard to = pt == CANNON ? (rook_attacks(screen, occ) & ~occ & ~line) | (cannon_attacks(screen, occ) & enemy)
                                             : piece_attacks(pos.piece_on(screen), screen, occ) & ~own & ~line;
            out = emit(screen, to & ALL_SQUARES, out);
        }
    }
    return out;
}

Move* generate_legal(const Position& pos, Move* out) {
    Move* end = pos.checkers() ? generate_evasions(pos, out) : generate_pseudo_legal(pos, out);
    for (Move* it = out; it != end;)
        if (pos.legal(*it))
            ++it;
        else
            *it = *--end;
    return end;
}

bool has_legal_quiet(const Position& pos) {
    const Bitboard occ = pos.pieces();
    for (Bitboard own = pos.pieces(pos.side_to_move); own;) {
        const Square from = pop_lsb(own);
        for (Bitboard to = quiet_targets(pos.piece_on(from), from, occ); to;)
            if (pos.legal(make_move(from, pop_lsb(to))))
                return true;
    }
    return false;
}

}  // namespace QV_NS
