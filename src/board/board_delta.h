// What making a move records for the network: the moved and removed pieces,
// whether each perspective must be rebuilt, and every attack relation that
// appears or disappears.
#pragma once

#include <cassert>
#include <cstdint>

#include "board/types.h"

namespace QV_NS {

// One attack relation that is added or removed.
// bits 0-7 attacker square, 8-15 attacked square, 16-19 attacked piece,
// 20-23 attacker piece, 31 set = added.
using ThreatDelta = uint32_t;

constexpr ThreatDelta make_threat_delta(Square from, Square to, Piece attacked, Piece attacker, bool added) {
    return ThreatDelta(from) | ThreatDelta(to) << 8 | ThreatDelta(attacked) << 16 | ThreatDelta(attacker) << 20
           | ThreatDelta(added) << 31;
}
constexpr Square threat_from(ThreatDelta d) { return Square(d & 0xff); }
constexpr Square threat_to(ThreatDelta d) { return Square((d >> 8) & 0xff); }
constexpr Piece threat_attacked(ThreatDelta d) { return Piece((d >> 16) & 0xf); }
constexpr Piece threat_attacker(ThreatDelta d) { return Piece((d >> 20) & 0xf); }
constexpr bool threat_added(ThreatDelta d) { return (d >> 31) != 0; }

// Most threat changes one move can produce; the network's lists of a move's
// threat features are sized from it as well.
//
// One update_piece_threats call at square s emits:
//  - the relations of the piece itself: at most 8 (a knight; others 4, pawn 3);
//  - on each of the four rays from s, at most 2 items for the first piece
//    (a rook or cannon: its view beyond s and its relation to s; a knight on
//    the leg square: its two targets behind the leg; a pawn or king: 1) and 2
//    for the second piece if it is a cannon. With at most 4 rooks and 4
//    cannons on the board this is at most 16 (4 rooks first, 4 cannons second);
//  - 1 per knight a knight's jump away: at most 4 knights in all;
//  - at most 2 for bishops and advisors together: only the two bishops of s's
//    half can have s as eye or target (never both: eyes and bishop squares
//    differ in file parity), only the two advisors of one palace can stand
//    next to s, and no square has both kinds of neighbour.
//  So 8 + 16 + 4 + 2 = 30 items.
// One update_direct_threats call emits the piece's own relations (at most 8)
// and one item per piece attacking s: at most 2 per ray (first piece a rook,
// pawn or king, second a cannon), 4 knights and 2 bishops or advisors, i.e.
// 8 + 8 + 4 + 2 = 22; the two calls of a capture share the attackers.
// A quiet move makes two piece calls (60); a capture makes one piece call and
// two direct calls (30 + 22 + 22 = 74). Pieces stay on their valid squares and
// each side keeps at most 2 rooks, cannons, knights, bishops and advisors.
constexpr int THREAT_DELTA_CAPACITY = 74;

struct ThreatDeltaList {
    ThreatDelta items[THREAT_DELTA_CAPACITY];
    uint64_t count;

    void push(ThreatDelta d) {
        assert(count < uint64_t(THREAT_DELTA_CAPACITY));
        items[count++] = d;
    }
    const ThreatDelta* begin() const { return items; }
    const ThreatDelta* end() const { return items + count; }
};

struct BoardDelta {
    uint8_t piece;           // the moving piece
    uint8_t from;            // its origin
    uint8_t to;              // its destination
    uint8_t removed_square;  // square of the captured piece, SQUARE_NONE without capture
    uint8_t removed_piece;   // the captured piece; set only by captures
    bool needs_refresh[COLOR_NB];
    ThreatDeltaList threats;
};

}  // namespace QV_NS
