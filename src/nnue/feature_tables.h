// Index tables of the network's input features. Each perspective sees the
// board turned so that it plays up the board with its king on the d- or
// e-file; a piece-square feature is (king bucket, count bucket, piece, square)
// and a threat feature is (attacker, its square, attacked square, attacked
// piece). All tables are constants except ThreatIndexTable, which the copy's
// static initialiser init_threat_index_table fills.
#pragma once

#include <array>
#include <cstdint>

#include "board/bitboard.h"
#include "board/piece_tables.h"
#include "board/position.h"

namespace QV_NS::Eval::NNUE {

constexpr int PSQ_INDEX_COUNT = 689;   // (piece, square) pairs of the oriented view
constexpr int PSQ_BUCKET_COUNT = 24;   // 6 king buckets x 4 count buckets
constexpr int THREAT_INDEX_NONE = 45547;  // also the number of threat features

// Most active threat relations a position can hold: every knight attacks at
// most 8 pieces and every other piece at most 4 (32 pieces, 4 of them knights).
constexpr int MAX_ACTIVE_THREATS = 4 * 8 + 28 * 4;

namespace detail {

using OrientationTable = std::array<std::array<std::array<uint8_t, SQUARE_NB>, COLOR_NB>, 2>;

constexpr OrientationTable make_orientation() {
    OrientationTable t{};
    for (Square s = 0; s < SQUARE_NB; ++s) {
        const int f = file_of(s), r = rank_of(s);
        t[0][0][s] = uint8_t(s);
        t[0][1][s] = uint8_t((9 - r) * 9 + f);
        t[1][0][s] = uint8_t(r * 9 + (8 - f));
        t[1][1][s] = uint8_t(89 - s);
    }
    return t;
}

}  // namespace detail

// [mirror][perspective][square]: the square as the perspective sees it.
inline constexpr detail::OrientationTable SquareOrientation = detail::make_orientation();

namespace detail {

// A square's part of a ThreatIndexTable position, oriented: as the attacker's
// square and as the attacked square.
struct ThreatSquareOffsets {
    std::array<uint32_t, SQUARE_NB> from;
    std::array<uint16_t, SQUARE_NB> to;
};
using ThreatOffsetTable = std::array<std::array<ThreatSquareOffsets, COLOR_NB>, 2>;

constexpr ThreatOffsetTable make_threat_offsets() {
    ThreatOffsetTable t{};
    for (int mirror = 0; mirror < 2; ++mirror)
        for (int p = 0; p < COLOR_NB; ++p)
            for (Square s = 0; s < SQUARE_NB; ++s) {
                const int o = SquareOrientation[mirror][p][s];
                t[mirror][p].from[s] = uint32_t(o * SQUARE_NB * PIECE_NB);
                t[mirror][p].to[s] = uint16_t(o * PIECE_NB);
            }
    return t;
}

}  // namespace detail

// [mirror][perspective]: element offsets of the oriented squares within an
// attacker's block of ThreatIndexTable.
inline constexpr detail::ThreatOffsetTable ThreatSquareOffset = detail::make_threat_offsets();

struct KingBucketEntry {
    int32_t king_bucket;  // 0..5
    int32_t mirror;       // 0/1: files flipped
};

namespace detail {

constexpr bool in_palace_square(Square s) { return contains(WHITE_PALACE | BLACK_PALACE, s); }

using KingBucketArray = std::array<std::array<std::array<KingBucketEntry, 2>, SQUARE_NB>, SQUARE_NB>;

constexpr KingBucketArray make_king_buckets() {
    KingBucketArray t{};
    for (Square own = 0; own < SQUARE_NB; ++own) {
        if (!in_palace_square(own))
            continue;
        const int q = rank_of(own) <= 2 ? rank_of(own) : 9 - rank_of(own);
        const int f = file_of(own);
        for (Square other = 0; other < SQUARE_NB; ++other)
            for (int balance = 0; balance < 2; ++balance) {
                KingBucketEntry& e = t[own][other][balance];
                e.king_bucket = 2 * q + (f == 4 ? 1 : 0);
                if (f == 3)
                    e.mirror = 0;
                else if (f == 5)
                    e.mirror = 1;
                else
                    e.mirror = file_of(other) == 5 ? 1 : file_of(other) == 4 ? balance : 0;
            }
    }
    return t;
}

using CountBucketArray = std::array<std::array<std::array<int32_t, 3>, 3>, 3>;

constexpr CountBucketArray make_count_buckets() {
    CountBucketArray t{};
    for (int r = 0; r < 3; ++r)
        for (int n = 0; n < 3; ++n)
            for (int c = 0; c < 3; ++c)
                t[r][n][c] = 2 * (r > 0) + (n + c > 0);
    return t;
}

using PsqIndexArray = std::array<std::array<int16_t, SQUARE_NB>, PIECE_NB>;

constexpr PsqIndexArray make_psq_index() {
    PsqIndexArray t{};
    int next = 0;
    for (int pc = 1; pc < PIECE_NB; ++pc) {
        if (pc == 8)
            continue;
        for (Square s = 0; s < SQUARE_NB; ++s)
            if (contains(ValidSquares[pc], s))
                t[pc][s] = int16_t(next++);
    }
    return t;
}

using ThreatPairArray = std::array<std::array<uint8_t, PIECE_NB>, PIECE_NB>;

constexpr ThreatPairArray make_threat_pairs() {
    // Rows: attacker R A C P N B K r a c p n b k; columns in the same order.
    constexpr const char* rows[14] = {
        "11111111111110", "11101001011100", "11111111111110", "00111100111110", "11111111111110",
        "10111111011100", "00000000000000", "11111101111111", "10111001110101", "11111101111111",
        "01111100011110", "11111101111111", "10111001011111", "00111000110110"};
    constexpr int codes[14] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
    ThreatPairArray t{};
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 14; ++j)
            t[codes[i]][codes[j]] = uint8_t(rows[i][j] - '0');
    return t;
}

using LayerStackArray = std::array<uint8_t, 225>;

constexpr LayerStackArray make_layer_stack_buckets() {
    LayerStackArray t{};
    for (int R = 0; R < 3; ++R)
        for (int r = 0; r < 3; ++r)
            for (int M = 0; M < 5; ++M)
                for (int m = 0; m < 5; ++m) {
                    int b;
                    if (R == r)
                        b = 4 * R + 2 * (M + m >= 4) + (M == m ? 1 : 0);
                    else
                        b = R == 0 ? 15 : r == 0 ? 14 : R == 1 ? 13 : 12;
                    t[R * 75 + r * 25 + M * 5 + m] = uint8_t(b);
                }
    return t;
}

using PalaceSlotArray = std::array<uint8_t, SQUARE_NB>;

constexpr PalaceSlotArray make_palace_slots() {
    PalaceSlotArray t{};
    for (Square s = 0; s < SQUARE_NB; ++s) {
        if (!in_palace_square(s))
            continue;
        const int q = rank_of(s) <= 2 ? rank_of(s) : 9 - rank_of(s);
        const int base = file_of(s) == 4 ? 0 : file_of(s) == 5 ? 3 : 6;
        t[s] = uint8_t(base + q);
    }
    return t;
}

}  // namespace detail

// [own king][other king][balance flag], real squares.
inline constexpr detail::KingBucketArray KingBucketTable = detail::make_king_buckets();
// [rooks][knights][cannons] of the perspective's own side: 0..3.
inline constexpr detail::CountBucketArray CountBucket = detail::make_count_buckets();
// [oriented piece][oriented square] -> 0..688.
inline constexpr detail::PsqIndexArray PsqIndex = detail::make_psq_index();
// [oriented attacker][oriented attacked]: 1 when the pair can form a threat feature.
inline constexpr detail::ThreatPairArray ThreatPairs = detail::make_threat_pairs();
// [R x 75 + r x 25 + M x 5 + m]: rooks (R, r) and knights plus cannons (M, m) of
// the side to move and the opponent.
inline constexpr detail::LayerStackArray LayerStackBucket = detail::make_layer_stack_buckets();
// King square -> 0..8 within its palace (e-file 0-2, f-file 3-5, d-file 6-8).
inline constexpr detail::PalaceSlotArray PalaceSlot = detail::make_palace_slots();

// [oriented attacker][oriented from][oriented to][oriented attacked]; 45,547
// where the relation is no feature. Filled by init_threat_index_table.
using ThreatIndexArray = uint16_t[PIECE_NB][SQUARE_NB][SQUARE_NB][PIECE_NB];
extern ThreatIndexArray& ThreatIndexTable;

// Static initialiser: numbers the threat features.
void init_threat_index_table();

// 1 when both kings are on the e-file and this perspective's mirror key is
// the smaller one (ties broken by the other key); it decides the mirror when
// both kings stand on the e-file.
constexpr int balance_flag(MirrorKey own, MirrorKey other) {
    const bool both_negative = int64_t(own) < 0 && int64_t(other) < 0;
    return both_negative
           && (own < MIRROR_KEY_START || (own == MIRROR_KEY_START && other < MIRROR_KEY_START));
}

constexpr Piece oriented_piece(Color p, Piece pc) { return Piece(p == WHITE ? pc : pc ^ 8); }

// King bucket and mirror of perspective p in a position.
inline KingBucketEntry king_bucket_entry(const Position& pos, Color p) {
    const int balance = balance_flag(pos.mirror_key[p], pos.mirror_key[~p]);
    return KingBucketTable[pos.king_square(p)][pos.king_square(~p)][balance];
}

// Count bucket (0..3) of perspective p's own rooks, knights and cannons.
inline int count_bucket(const Position& pos, Color p) {
    return CountBucket[pos.count(p, ROOK)][pos.count(p, KNIGHT)][pos.count(p, CANNON)];
}

// Layer stack (0..15) of a position, from the side to move's point of view.
inline int layer_stack_bucket(const Position& pos) {
    const Color us = pos.side_to_move, them = ~us;
    const int R = pos.count(us, ROOK), r = pos.count(them, ROOK);
    const int M = pos.count(us, KNIGHT) + pos.count(us, CANNON);
    const int m = pos.count(them, KNIGHT) + pos.count(them, CANNON);
    return LayerStackBucket[R * 75 + r * 25 + M * 5 + m];
}

// Piece-square feature of pc on s seen by p (0..16535).
inline int psq_feature(Color p, const KingBucketEntry& e, int count_bucket, Piece pc, Square s) {
    const int bucket = 4 * e.king_bucket + count_bucket;
    return bucket * PSQ_INDEX_COUNT + PsqIndex[oriented_piece(p, pc)][SquareOrientation[e.mirror][p][s]];
}

// Threat feature of an attacker on from attacking the piece on to, seen by p
// with the given mirror; THREAT_INDEX_NONE when the relation is no feature.
inline int threat_feature(Color p, int mirror, Piece attacker, Square from, Square to, Piece attacked) {
    return ThreatIndexTable[oriented_piece(p, attacker)][SquareOrientation[mirror][p][from]]
                           [SquareOrientation[mirror][p][to]][oriented_piece(p, attacked)];
}

// Threat features of one perspective and mirror, looked up straight from a
// move's threat records: one XOR turns both pieces' colours and the
// perspective's ThreatSquareOffset row gives both squares' table offsets
// ready to add, so a record costs no per-field orientation or scaling.
class ThreatFeatureLookup {
public:
    ThreatFeatureLookup(Color p, int mirror)
        : squares_(ThreatSquareOffset[mirror][p]), colour_flip_(p == WHITE ? 0 : PIECE_COLOUR_FLIP) {}

    // Equals threat_feature of the record's attacker, squares and attacked piece.
    int operator()(ThreatDelta d) const {
        d ^= colour_flip_;
        const uint16_t* attacker_block = &ThreatIndexTable[threat_attacker(d)][0][0][0];  // indexed flat
        return attacker_block[squares_.from[threat_from(d)] + squares_.to[threat_to(d)] + threat_attacked(d)];
    }

private:
    // The colour bit of the attacked and the attacker piece field of a record.
    static constexpr ThreatDelta PIECE_COLOUR_FLIP = make_threat_delta(0, 0, Piece(8), Piece(8), false);

    const detail::ThreatSquareOffsets& squares_;
    ThreatDelta colour_flip_;
};

// Writes the active threat features of p (attackers in ascending square
// order, each with its attacked squares in ascending order) into out, which
// holds MAX_ACTIVE_THREATS entries; returns their number.
int active_threat_features(const Position& pos, Color p, uint16_t* out);

}  // namespace QV_NS::Eval::NNUE
