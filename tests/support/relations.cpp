/*
 * Derives the attack relations of a position by walking the board, and replays a move's threat
 * list on such a set. A test can take the set before a move, apply the list, and compare with the
 * set computed afresh after it. Both sides use relation_of to form the key, so the added bit never
 * takes part in the comparison.
 */
#include "support/relations.h"

#include <string>

#include "board/move_text.h"
#include "support/simple_board.h"

namespace QV_NS::TestSupport {

namespace {

Bitboard palace_steps(Square s, bool diagonal) {
    const int f = file_of(s), r = rank_of(s);
    auto in_palace = [](int ff, int rr) { return ff >= 3 && ff <= 5 && (rr <= 2 || rr >= 7); };
    if (!in_palace(f, r))
        return 0;
    Bitboard b = 0;
    for (int df = -1; df <= 1; ++df)
        for (int dr = -1; dr <= 1; ++dr) {
            // Keeps steps of the wanted kind: with diagonal true, (1, 1) passes and (1, 0) is
            // skipped; with false it is the other way round.
            if ((df == 0 && dr == 0) || diagonal != (df != 0 && dr != 0))
                continue;
            // The rank test is needed because in_palace also accepts ranks such as -1 and 10. From
            // file 4, rank 0, the diagonal steps are files 3 and 5 on rank 1.
            if (in_palace(f + df, r + dr) && r + dr >= 0 && r + dr <= 9)
                b |= square_bb(make_square(f + df, r + dr));
        }
    return b;
}

Bitboard pawn_targets(Color c, Square s) {
    const int f = file_of(s), r = rank_of(s), fwd = c == WHITE ? 1 : -1;
    const bool crossed = c == WHITE ? r >= 5 : r <= 4;
    Bitboard b = 0;
    if (r + fwd >= 0 && r + fwd <= 9)
        b |= square_bb(make_square(f, r + fwd));
    if (crossed) {
        // The file guards stop a wrap to the next rank: square 45 is file 0 of rank 5, and 44
        // would be file 8 of rank 4.
        if (f > 0)
            b |= square_bb(s - 1);
        if (f < 8)
            b |= square_bb(s + 1);
    }
    return b;
}

}  // namespace

RelationSet relations_from_board(const Position& pos) {
    RelationSet set;
    const Bitboard occ = pos.pieces();
    for (Square s = 0; s < SQUARE_NB; ++s) {
        const Piece x = pos.piece_on(s);
        if (x == NO_PIECE)
            continue;
        Bitboard a = 0;
        switch (type_of(x)) {
        case ROOK: a = Simple::rook_walk(s, occ); break;
        case CANNON: a = Simple::cannon_walk(s, occ); break;
        case KNIGHT: a = Simple::knight_walk(s, occ); break;
        case BISHOP: a = Simple::bishop_walk(s, occ); break;
        case PAWN: a = pawn_targets(color_of(x), s); break;
        case ADVISOR: a = palace_steps(s, true); break;
        case KING: a = palace_steps(s, false); break;
        default: break;
        }
        // Targets of either colour count, so a piece defending its own side is a relation too;
        // empty squares are dropped by the mask.
        for (Square t = 0; t < SQUARE_NB; ++t)
            if (contains(a & occ, t))
                set.insert(relation_of(make_threat_delta(s, t, pos.piece_on(t), x, false)));
    }
    return set;
}

// On failure the set keeps the changes applied so far, and why is written in that case alone.
bool apply_threat_deltas(RelationSet& set, const ThreatDeltaList& list, std::string* why) {
    for (ThreatDelta d : list) {
        const Relation r = relation_of(d);
        const std::string text = format_square(threat_from(d)) + "->" + format_square(threat_to(d));
        if (threat_added(d)) {
            if (!set.insert(r).second) {
                *why = "added twice: " + text;
                return false;
            }
        } else if (!set.erase(r)) {
            *why = "removed but absent: " + text;
            return false;
        }
    }
    return true;
}

}  // namespace QV_NS::TestSupport
