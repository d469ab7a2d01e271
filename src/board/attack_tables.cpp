/*
 * Fills the attack, square-pair and hash-key tables by walking the board, so that a later query
 * costs an index and a few loads. For each square, build_lookup completes a MagicEntry, gives it
 * the next stretch of a static array and stores every result through that entry's own index(), so
 * writing and reading use the same mapping. The builders take their data from the walks and from
 * BoardGeometry, not from each other's tables, so BoardGeometry must hold its values before
 * init_board_tables runs.
 */
#include "board/attack_tables.h"

#include <cstdio>
#include <cstdlib>

#include "board/attack_walk.h"
#include "board/magic_constants.h"

namespace QV_NS {

MagicEntry RookMagics[SQUARE_NB];
MagicEntry CannonMagics[SQUARE_NB];
MagicEntry BishopMagics[SQUARE_NB];
MagicEntry KnightMagics[SQUARE_NB];
MagicEntry KnightAttackerMagics[SQUARE_NB];

Bitboard LineSquares[SQUARE_NB][SQUARE_NB];
Bitboard BetweenSquares[SQUARE_NB][SQUARE_NB];
Bitboard ScreenShadow[SQUARE_NB][SQUARE_NB];
Bitboard LeaperBlocks[SQUARE_NB][SQUARE_NB];

ZobristKeyTable ZobristKeys;
#if QV_PEXT_LOOKUPS
LineLookup LineLookups[SQUARE_NB];
uint16_t RankRookPatterns[FILE_NB][1 << FILE_NB];
uint16_t RankCannonPatterns[FILE_NB][1 << FILE_NB];
uint16_t FileRookPatterns[RANK_NB][1 << RANK_NB];
uint16_t FileCannonPatterns[RANK_NB][1 << RANK_NB];
#endif

namespace {

// Static storage: no allocation at start-up.
AttackEntry RookTable[ROOK_TABLE_SIZE];
AttackEntry CannonTable[CANNON_TABLE_SIZE];
AttackEntry BishopTable[BISHOP_TABLE_SIZE];
AttackEntry KnightTable[KNIGHT_TABLE_SIZE];
AttackEntry KnightAttackerTable[KNIGHT_ATTACKER_TABLE_SIZE];

// A multiplier only has to keep the subsets of a mask apart, whatever attacks they stand for, so
// rook and cannon can share one array as long as their masks match.
[[maybe_unused]] const Bitboard* multipliers(Walk::Table t) {
    switch (t) {
    case Walk::ROOK_TABLE:
    case Walk::CANNON_TABLE: return Magics::ROOK_CANNON_MAGICS;
    case Walk::BISHOP_TABLE: return Magics::BISHOP_MAGICS;
    case Walk::KNIGHT_TABLE: return Magics::KNIGHT_MAGICS;
    default: return Magics::KNIGHT_ATTACKER_MAGICS;
    }
}

AttackEntry encode([[maybe_unused]] const MagicEntry& e, Bitboard attacks) {
#if QV_PEXT_LOOKUPS
    // Packs each word's attacks into 16 bits, low word in the lower half, which operator() expands
    // again through the same reach. An attacked square missing from reach would be dropped here,
    // so e.reach must be set before the first call.
    return uint32_t(_pext_u64(low_word(attacks), low_word(e.reach)))
           | uint32_t(_pext_u64(high_word(attacks), high_word(e.reach))) << 16;
#else
    return attacks;
#endif
}

// The squares of one ray from s, to the edge of the board.
Bitboard ray_from(Square s, const int (&step)[2]) {
    // Starts one step away, so s itself is not part of the ray.
    Bitboard b = 0;
    for (int f = file_of(s) + step[0], r = rank_of(s) + step[1]; detail::on_board(f, r);
         f += step[0], r += step[1])
        b |= square_bb(make_square(f, r));
    return b;
}

// Rook and cannon entries: the four rays from a square never interact, so the
// attacks under a subset are the union of each ray's attacks under its own
// part of the subset. Each ray's few subsets are walked once, and the entries
// (over a million per table) are put together from them, instead of walking
// the board for every one.
void fill_slider_square(Walk::Table t, Square s, const MagicEntry& e, AttackEntry* out) {
    constexpr int MAX_RAY_SUBSETS = 1 << 8;  // at most 8 mask squares on one ray
    Bitboard subsets[4][MAX_RAY_SUBSETS], attacks[4][MAX_RAY_SUBSETS];
    int counts[4];
    for (int d = 0; d < 4; ++d) {
        const Bitboard ray = ray_from(s, Walk::ORTHOGONAL_STEPS[d]);
        const Bitboard part = e.mask & ray;
        int n = 0;
        Bitboard sub = 0;
        do {
            subsets[d][n] = sub;
            attacks[d][n++] = Walk::attacks(t, s, sub) & ray;
            // Steps to the next subset of part and returns to 0 after the full one. For part = 101
            // in binary, sub runs 000, 001, 100, 101. The do-while also records the empty subset,
            // so a ray without mask squares still counts one and the product below never collapses
            // to nothing.
            sub = (sub - part) & part;
        } while (sub);
        counts[d] = n;
    }
    for (int a = 0; a < counts[0]; ++a)
        for (int b = 0; b < counts[1]; ++b) {
            const Bitboard sub_ab = subsets[0][a] | subsets[1][b];
            const Bitboard att_ab = attacks[0][a] | attacks[1][b];
            for (int c = 0; c < counts[2]; ++c) {
                const Bitboard sub_abc = sub_ab | subsets[2][c];
                const Bitboard att_abc = att_ab | attacks[2][c];
                // The four parts are disjoint and together make up the mask, so each subset of it
                // is formed exactly once. A corner has 7 and 8 mask squares on its two rays,
                // giving 128 x 256 = 32768 entries.
                for (int d = 0; d < counts[3]; ++d)
                    out[e.index(sub_abc | subsets[3][d])] = encode(e, att_abc | attacks[3][d]);
            }
        }
}

void build_lookup(Walk::Table t, MagicEntry* entries, AttackEntry* table, [[maybe_unused]] size_t size) {
    const bool slider = t == Walk::ROOK_TABLE || t == Walk::CANNON_TABLE;
    AttackEntry* next = table;
    for (Square s = 0; s < SQUARE_NB; ++s) {
        MagicEntry& e = entries[s];
        // Mask, index fields and reach must all be set before the filling below, because index()
        // and encode() read them.
        e.mask = Walk::mask(t, s);
        e.attacks = next;
#if QV_PEXT_LOOKUPS
        e.low_count = __builtin_popcountll(low_word(e.mask));
        e.reach = Walk::reach(t, s);
#else
        // Leaves exactly popcount(mask) index bits: with 15 mask squares the shift is 113, taken
        // mod 64 as 49, and the high word shifted by 49 keeps 15 bits.
        e.shift = 128 - popcount(e.mask);
        e.magic = multipliers(t)[s];
#endif
        if (slider)
            fill_slider_square(t, s, e, next);
        else {
            Bitboard sub = 0;
            do {
                next[e.index(sub)] = encode(e, Walk::attacks(t, s, sub));
                sub = (sub - e.mask) & e.mask;
            } while (sub);
        }
        // Squares have blocks of different sizes, packed without gaps in square order.
        next += size_t(1) << popcount(e.mask);
    }
#ifndef NDEBUG
    // A wrong multiplier lets two subsets share an entry: the later one
    // overwrites the earlier, which this read-back catches.
    if (size_t(next - table) != size) {
        std::fprintf(stderr, "attack table %d has %zu entries, expected %zu\n", int(t), size_t(next - table), size);
        std::abort();
    }
    // Reads through operator(), so the index and, in the bit-extraction form, the packing are both
    // checked against the walk.
    for (Square s = 0; s < SQUARE_NB; ++s) {
        Bitboard sub = 0;
        do {
            if (entries[s](sub) != Walk::attacks(t, s, sub)) {
                std::fprintf(stderr, "attack table %d is wrong at square %d\n", int(t), s);
                std::abort();
            }
            sub = (sub - entries[s].mask) & entries[s].mask;
        } while (sub);
    }
#endif
}

#if QV_PEXT_LOOKUPS
// The line patterns are read off the board walk on rank 0 and on file 0:
// every rank and every file looks the same from inside.
void build_line_lookups() {
    for (Square s = 0; s < SQUARE_NB; ++s) {
        Bitboard file = 0, rank = 0;
        for (int r = 0; r < RANK_NB; ++r)
            file |= square_bb(make_square(file_of(s), r));
        for (int f = 0; f < FILE_NB; ++f)
            rank |= square_bb(make_square(f, rank_of(s)));
        LineLookup& l = LineLookups[s];
        l.rank_low = low_word(rank);
        l.rank_high = high_word(rank);
        l.file_low = low_word(file);
        l.file_high = high_word(file);
        // A rank can straddle the two words: rank 7 is squares 63 to 71, with one square in the
        // low word and eight in the high. The count tells where the high word's bits join the
        // index.
        l.rank_low_count = uint8_t(__builtin_popcountll(l.rank_low));
        l.file_low_count = uint8_t(__builtin_popcountll(l.file_low));
        l.file = uint8_t(file_of(s));
        l.rank = uint8_t(rank_of(s));
    }
    constexpr unsigned RANK_BITS = (1u << FILE_NB) - 1;
    for (int f = 0; f < FILE_NB; ++f)
        for (unsigned occ = 0; occ < (1u << FILE_NB); ++occ) {
            const Bitboard o = Bitboard(occ);
            // Rank 0 occupies the lowest nine bits, so occ serves directly as a board, and
            // RANK_BITS cuts off the attacks along the file. With f = 0 and occ = 4, the rook
            // pattern is 6 (files 1 and 2) and the cannon pattern 504 (files 3 to 8).
            RankRookPatterns[f][occ] = uint16_t(low_word(Walk::rook(make_square(f, 0), o)) & RANK_BITS);
            RankCannonPatterns[f][occ] = uint16_t(low_word(Walk::cannon(make_square(f, 0), o)) & RANK_BITS);
        }
    for (int r = 0; r < RANK_NB; ++r)
        for (unsigned occ = 0; occ < (1u << RANK_NB); ++occ) {
            // Squares of a file are not adjacent bits, so occupancy is spread out by rank here and
            // the attacks are gathered back the same way, bit i standing for rank i.
            Bitboard o = 0;
            for (int i = 0; i < RANK_NB; ++i)
                if (occ & (1u << i))
                    o |= square_bb(make_square(0, i));
            const Bitboard rook = Walk::rook(make_square(0, r), o), cannon = Walk::cannon(make_square(0, r), o);
            uint16_t rp = 0, cp = 0;
            for (int i = 0; i < RANK_NB; ++i) {
                rp |= uint16_t(contains(rook, make_square(0, i)) ? 1u << i : 0);
                cp |= uint16_t(contains(cannon, make_square(0, i)) ? 1u << i : 0);
            }
            FileRookPatterns[r][occ] = rp;
            FileCannonPatterns[r][occ] = cp;
        }
}
#endif

void build_square_pairs() {
    for (Square a = 0; a < SQUARE_NB; ++a)
        for (Square b = 0; b < SQUARE_NB; ++b) {
            LineSquares[a][b] = BetweenSquares[a][b] = ScreenShadow[a][b] = LeaperBlocks[a][b] = 0;
            if (contains(BoardGeometry[GEO_ROOK_LINES][a], b)) {
                // The crosses of two aligned squares meet only on their shared line; a and b are
                // added explicitly.
                LineSquares[a][b] = square_bb(a) | square_bb(b)
                                    | (BoardGeometry[GEO_ROOK_LINES][a] & BoardGeometry[GEO_ROOK_LINES][b]);
                // Each walk stops at the other square, so their intersection holds only what lies
                // strictly between.
                BetweenSquares[a][b] = Walk::rook(a, square_bb(b)) & Walk::rook(b, square_bb(a));
                ScreenShadow[a][b] = Walk::cannon(a, square_bb(b));
            }
            if (contains(BoardGeometry[GEO_KNIGHT][a], b)) {
                // The leg of a knight on b moving to a.
                const int df = file_of(a) - file_of(b), dr = rank_of(a) - rank_of(b);
                // The leg lies beside the knight's starting square, so [a][b] and [b][a] differ.
                // With a at file 0, rank 0 and b at file 1, rank 2, the leg is file 1, rank 1;
                // swapped, it is file 0, rank 1.
                BetweenSquares[a][b] |= square_bb(Walk::knight_leg(file_of(b), rank_of(b), df, dr));
            }
            // Added for every pair, so no entry is empty, even for unrelated squares or a == b.
            BetweenSquares[a][b] |= square_bb(b);
            if (contains(BoardGeometry[GEO_ORTHOGONAL][a], b))
                LeaperBlocks[a][b] = BoardGeometry[GEO_KNIGHT][a] & BoardGeometry[GEO_DIAGONAL][b];
            else if (contains(BoardGeometry[GEO_DIAGONAL][a], b))
                LeaperBlocks[a][b] = BoardGeometry[GEO_BISHOP][a] & BoardGeometry[GEO_DIAGONAL][b];
        }
}

// The fixed seed and drawing order give the same keys in every run; adding or moving a draw
// changes all keys after it. The seed must not be zero, since xorshift would then yield only
// zeros.
void build_zobrist() {
    uint64_t state = 1070372;
    auto draw = [&state] {  // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    };
    ZobristKeys = {};
    for (int pc = 1; pc < PIECE_NB; ++pc) {
        // Skipped rows use up no draws and stay zero, so XORing them in leaves a key unchanged.
        if (pc == 8)
            continue;
        for (Square s = 0; s < SQUARE_NB; ++s)
            ZobristKeys.piece_square[pc][s] = draw();
    }
    ZobristKeys.side = draw();
    ZobristKeys.pawn_key_start = draw();
}

}  // namespace

void init_board_tables() {
    build_lookup(Walk::ROOK_TABLE, RookMagics, RookTable, ROOK_TABLE_SIZE);
    build_lookup(Walk::CANNON_TABLE, CannonMagics, CannonTable, CANNON_TABLE_SIZE);
    build_lookup(Walk::BISHOP_TABLE, BishopMagics, BishopTable, BISHOP_TABLE_SIZE);
    build_lookup(Walk::KNIGHT_TABLE, KnightMagics, KnightTable, KNIGHT_TABLE_SIZE);
    build_lookup(Walk::KNIGHT_ATTACKER_TABLE, KnightAttackerMagics, KnightAttackerTable,
                 KNIGHT_ATTACKER_TABLE_SIZE);
#if QV_PEXT_LOOKUPS
    // In this form rook_attacks and cannon_attacks read these line tables instead of RookMagics
    // and CannonMagics.
    build_line_lookups();
#endif
    build_square_pairs();
    build_zobrist();
}

}  // namespace QV_NS
