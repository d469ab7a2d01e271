#include "nnue/feature_tables.h"

#include <sys/mman.h>

#include <cassert>
#include <cstddef>

#include "platform/large_pages.h"

namespace QV_NS::Eval::NNUE {

namespace {

// The search reads the table at random on every move it makes: backed by two
// transparent huge pages instead of a thousand small ones, those reads cost no
// TLB misses. The storage fills whole huge pages, so that the advice given
// before the first write can cover every byte of the table.
struct alignas(TWO_MIB) ThreatIndexStorage {
    ThreatIndexArray table;
    uint8_t padding[(sizeof(ThreatIndexArray) + TWO_MIB - 1) / TWO_MIB * TWO_MIB
                    - sizeof(ThreatIndexArray)];
};
ThreatIndexStorage threat_index_storage;

constexpr int ORIENTED_PIECES[14] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};

// Attack set of an oriented piece on an empty board (own pieces play up).
Bitboard empty_board_attacks(Piece pc, Square s) {
    switch (type_of(pc)) {
    case ROOK: return BoardGeometry[GEO_ROOK_LINES][s];
    case ADVISOR: return BoardGeometry[GEO_ADVISOR][s];
    case KNIGHT: return BoardGeometry[GEO_KNIGHT][s];
    case BISHOP: return BoardGeometry[GEO_BISHOP][s];
    case KING: return BoardGeometry[GEO_KING][s];
    case PAWN: return pawn_attacks(color_of(pc), s);
    case CANNON: {
        // Every square of the rank and file beyond the neighbouring one.
        Bitboard b = BoardGeometry[GEO_ROOK_LINES][s] & ~BoardGeometry[GEO_ORTHOGONAL][s];
        return b;
    }
    default: return 0;
    }
}

}  // namespace

ThreatIndexArray& ThreatIndexTable = threat_index_storage.table;

void init_threat_index_table() {
    madvise(&threat_index_storage, sizeof(threat_index_storage), MADV_HUGEPAGE);
    for (auto& a : ThreatIndexTable)
        for (auto& b : a)
            for (auto& c : b)
                for (auto& d : c)
                    d = THREAT_INDEX_NONE;
    int counter = 0;
    for (int attacker : ORIENTED_PIECES) {
        const Piece A = Piece(attacker);
        for (Square s = 0; s < SQUARE_NB; ++s) {
            if (!contains(ValidSquares[A], s))
                continue;
            const Bitboard reach = empty_board_attacks(A, s);
            for (int attacked : ORIENTED_PIECES) {
                const Piece B = Piece(attacked);
                if (!ThreatPairs[A][B])
                    continue;
                for (Bitboard targets = reach & ValidSquares[B]; targets;) {
                    const Square t = pop_lsb(targets);
                    bool numbered = type_of(A) != type_of(B) || type_of(A) == KNIGHT || t < s;
                    if (!numbered && type_of(A) == PAWN)
                        numbered = color_of(A) == color_of(B) ? rank_of(t) != rank_of(s) : file_of(t) != file_of(s);
                    if (numbered)
                        ThreatIndexTable[A][s][t][B] = uint16_t(counter++);
                }
            }
        }
    }
}

int active_threat_features(const Position& pos, Color p, uint16_t* out) {
    // Orientation chosen once; each attacker's slice of the table once.
    const uint8_t* orient = SquareOrientation[king_bucket_entry(pos, p).mirror][p].data();
    const int colour_flip = p == WHITE ? 0 : 8;
    const Bitboard occ = pos.pieces();
    int n = 0;
    for (Bitboard pieces = occ; pieces;) {
        const Square s = pop_lsb(pieces);
        const Piece x = pos.piece_on(s);
        const auto& from_row = ThreatIndexTable[x ^ colour_flip][orient[s]];
        for (Bitboard targets = piece_attacks(x, s, occ) & occ; targets;) {
            const Square t = pop_lsb(targets);
            const int f = from_row[orient[t]][pos.piece_on(t) ^ colour_flip];
            if (f != THREAT_INDEX_NONE) {
                assert(n < MAX_ACTIVE_THREATS);
                out[n++] = uint16_t(f);
            }
        }
    }
    return n;
}

}  // namespace QV_NS::Eval::NNUE
