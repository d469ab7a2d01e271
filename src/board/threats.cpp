// The attack relations a move adds and removes, recorded while the board
// changes so that the network can update its threat inputs incrementally.
#include "board/position.h"

namespace QV_NS {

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
    for (Bitboard b = piece_attacks(pc, s, occ) & occ; b;)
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
    for (Bitboard others = step_attackers_to(s, occ); others;)
        emit(pop_lsb(others), s, added);
}

void Position::update_direct_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const {
    const Emitter emit{board, pc, s, list};
    const Bitboard occ = pieces();

    for (Bitboard b = piece_attacks(pc, s, occ) & occ; b;)
        emit(s, pop_lsb(b), added);

    for (Bitboard attackers = attackers_to(s, occ); attackers;)
        emit(pop_lsb(attackers), s, added);
}

}  // namespace QV_NS
