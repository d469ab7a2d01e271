// The attack relations a move adds and removes, recorded while the board
// changes so that the network can update its threat inputs incrementally.
#include "board/position.h"

namespace QV_NS {

namespace {

// Appends relations to a list, for one square s whose piece is pc (whether or
// not the board shows it there). Every relation either involves s, and then
// half of its fields is fixed, or involves two other squares, whose pieces
// the board shows. The fields of a record are disjoint bits, so a relation
// with s is its fixed half OR the other half. The count is written back once,
// by finish().
class Emitter {
public:
    Emitter(const Piece* board, Piece pc, Square s, bool added, ThreatDeltaList& list)
        : board_(board), list_(list), out_(list.items + list.count),
          from_s_(make_threat_delta(s, 0, NO_PIECE, pc, added)),
          to_s_(make_threat_delta(0, s, pc, NO_PIECE, added)) {}

    // s -> b, added as the list's sense.
    void from_s(Square b) { push(from_s_ | make_threat_delta(0, b, board_[b], NO_PIECE, false)); }
    // a -> s, likewise.
    void to_s(Square a) { push(to_s_ | make_threat_delta(a, 0, NO_PIECE, board_[a], false)); }
    // a -> b with neither on s.
    void other(Square a, Square b, bool added) { push(make_threat_delta(a, b, board_[b], board_[a], added)); }

    void finish() {
        list_.count = uint64_t(out_ - list_.items);
        assert(list_.count <= uint64_t(THREAT_DELTA_CAPACITY));
    }

private:
    void push(ThreatDelta d) { *out_++ = d; }

    const Piece* board_;
    ThreatDeltaList& list_;
    ThreatDelta* out_;
    ThreatDelta from_s_, to_s_;
};

// The attack set of pc on s when the rook and cannon views of s are known.
[[gnu::always_inline]] inline Bitboard own_attacks(Piece pc, Square s, Bitboard occ, Bitboard rook_view,
                                                   Bitboard cannon_view) {
    switch (type_of(pc)) {
    case ROOK: return rook_view;
    case CANNON: return cannon_view;
    default: return piece_attacks(pc, s, occ);
    }
}

}  // namespace

void Position::update_piece_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const {
    Emitter emit(board, pc, s, added, list);
    const Bitboard occ = pieces();
    const bool removed = !added;

    const Bitboard rook_view = rook_attacks(s, occ);
    const Bitboard cannon_view = cannon_attacks(s, occ);

    // Relations of the piece itself.
    for_each_square(own_attacks(pc, s, occ, rook_view, cannon_view) & occ, [&](Square b) { emit.from_s(b); });

    // Rooks looking at s: their view beyond s closes or opens.
    for_each_square(rook_view & by_type[ROOK], [&](Square r) {
        if (const Bitboard x = ScreenShadow[r][s] & occ & rook_view)
            emit.other(r, lsb(x), removed);
        emit.to_s(r);
    });
    // Cannons attacking s over a screen: their target moves between s and the
    // next piece beyond.
    for_each_square(cannon_view & by_type[CANNON], [&](Square c) {
        if (const Bitboard x = ScreenShadow[c][s] & occ & rook_view)
            emit.other(c, lsb(x), removed);
        emit.to_s(c);
    });
    // Cannons for which s is the first piece: s becomes or stops being their screen.
    for_each_square(rook_view & by_type[CANNON], [&](Square c) {
        const Bitboard beyond = ScreenShadow[c][s] & occ;
        if (const Bitboard x = beyond & rook_view)
            emit.other(c, lsb(x), added);
        if (const Bitboard y = beyond & cannon_view)
            emit.other(c, lsb(y), removed);
    });
    // Knights whose leg and elephants whose eye is s.
    const Bitboard leapers = (BoardGeometry[GEO_ORTHOGONAL][s] & by_type[KNIGHT])
                             | (BoardGeometry[GEO_DIAGONAL][s] & by_type[BISHOP]);
    for_each_square(leapers, [&](Square l) {
        for_each_square(LeaperBlocks[l][s] & occ, [&](Square t) { emit.other(l, t, removed); });
    });
    // Every other piece attacking s.
    for_each_square(step_attackers_to(s, occ), [&](Square a) { emit.to_s(a); });
    emit.finish();
}

void Position::update_direct_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const {
    Emitter emit(board, pc, s, added, list);
    const Bitboard occ = pieces();
    const Bitboard rook_view = rook_attacks(s, occ);
    const Bitboard cannon_view = cannon_attacks(s, occ);

    for_each_square(own_attacks(pc, s, occ, rook_view, cannon_view) & occ, [&](Square b) { emit.from_s(b); });
    const Bitboard attackers =
        step_attackers_to(s, occ) | (rook_view & by_type[ROOK]) | (cannon_view & by_type[CANNON]);
    for_each_square(attackers, [&](Square a) { emit.to_s(a); });
    emit.finish();
}

}  // namespace QV_NS
