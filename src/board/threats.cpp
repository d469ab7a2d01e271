// The attack relations a move adds and removes, recorded while the board
// changes so that the network can update its threat inputs incrementally.
#include "board/position.h"

namespace QV_NS {

Bitboard Position::attack_set(Piece pc, Square s, Bitboard occ) const {
    switch (type_of(pc)) {
    case ROOK: return rook_attacks(s, occ);
    case CANNON: return cannon_attacks(s, occ);
    case PAWN: return BoardGeometry[color_of(pc) == WHITE ? GEO_WHITE_PAWN : GEO_BLACK_PAWN][s];
    case KNIGHT: return knight_attacks(s, occ);
    case BISHOP: return bishop_attacks(s, occ);
    case ADVISOR: return BoardGeometry[GEO_ADVISOR][s];
    case KING: return BoardGeometry[GEO_KING][s];  // palace steps only, never along files
    default: return 0;
    }
}

namespace {

// Appends (a -> b) with the pieces on those squares, taking pc for square s.
struct Emitter {
    const Piece* board;
    Piece pc;
    Square s;
    ThreatDeltaList& list;

    Piece at(Square x) const { return x == s ? pc : board[x]; }
    void operator()(Square a, Square b, bool added) const {
        list.push(make_threat_delta(a, b, at(b), at(a), added));
    }
};

}  // namespace

void Position::update_piece_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const {
    const Emitter emit{board, pc, s, list};
    const Bitboard occ = pieces();
    const bool removed = !added;

    // Relations of the piece itself.
    for (Bitboard b = attack_set(pc, s, occ) & occ; b;)
        emit(s, pop_lsb(b), added);

    const Bitboard rook_view = rook_attacks(s, occ);
    const Bitboard cannon_view = cannon_attacks(s, occ);

    // Rooks looking at s: their view beyond s closes or opens.
    for (Bitboard b = rook_view & by_type[ROOK]; b;) {
        const Square r = pop_lsb(b);
        if (const Bitboard x = ScreenShadow[r][s] & occ & rook_view)
            emit(r, lsb(x), removed);
        emit(r, s, added);
    }
    // Cannons attacking s over a screen: their target moves between s and the
    // next piece beyond.
    for (Bitboard b = cannon_view & by_type[CANNON]; b;) {
        const Square c = pop_lsb(b);
        if (const Bitboard x = ScreenShadow[c][s] & occ & rook_view)
            emit(c, lsb(x), removed);
        emit(c, s, added);
    }
    // Cannons for which s is the first piece: s becomes or stops being their screen.
    for (Bitboard b = rook_view & by_type[CANNON]; b;) {
        const Square c = pop_lsb(b);
        if (const Bitboard x = ScreenShadow[c][s] & occ & rook_view)
            emit(c, lsb(x), added);
        if (const Bitboard y = ScreenShadow[c][s] & occ & cannon_view)
            emit(c, lsb(y), removed);
    }
    // Knights whose leg and elephants whose eye is s.
    const Bitboard leapers = (BoardGeometry[GEO_ORTHOGONAL][s] & by_type[KNIGHT])
                             | (BoardGeometry[GEO_DIAGONAL][s] & by_type[BISHOP]);
    for (Bitboard b = leapers; b;) {
        const Square l = pop_lsb(b);
        for (Bitboard t = LeaperBlocks[l][s] & occ; t;)
            emit(l, pop_lsb(t), removed);
    }
    // Every other piece attacking s.
    Bitboard others = (BoardGeometry[GEO_WHITE_PAWN_ATTACKERS][s] & pieces(WHITE, PAWN))
                      | (BoardGeometry[GEO_BLACK_PAWN_ATTACKERS][s] & pieces(BLACK, PAWN))
                      | (knight_attackers(s, occ) & by_type[KNIGHT]) | (bishop_attacks(s, occ) & by_type[BISHOP])
                      | (BoardGeometry[GEO_ADVISOR][s] & by_type[ADVISOR]) | (BoardGeometry[GEO_KING][s] & by_type[KING]);
    while (others)
        emit(pop_lsb(others), s, added);
}

void Position::update_direct_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const {
    const Emitter emit{board, pc, s, list};
    const Bitboard occ = pieces();

    for (Bitboard b = attack_set(pc, s, occ) & occ; b;)
        emit(s, pop_lsb(b), added);

    Bitboard attackers = (rook_attacks(s, occ) & by_type[ROOK]) | (cannon_attacks(s, occ) & by_type[CANNON])
                         | (knight_attackers(s, occ) & by_type[KNIGHT])
                         | (BoardGeometry[GEO_WHITE_PAWN_ATTACKERS][s] & pieces(WHITE, PAWN))
                         | (BoardGeometry[GEO_BLACK_PAWN_ATTACKERS][s] & pieces(BLACK, PAWN))
                         | (bishop_attacks(s, occ) & by_type[BISHOP]) | (BoardGeometry[GEO_ADVISOR][s] & by_type[ADVISOR])
                         | (BoardGeometry[GEO_KING][s] & by_type[KING]);
    while (attackers)
        emit(pop_lsb(attackers), s, added);
}

}  // namespace QV_NS
