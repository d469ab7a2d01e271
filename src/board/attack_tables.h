// Run-time board tables: the five attack lookups (rook, cannon, bishop,
// knight, knight attackers), the square-pair tables and the Zobrist keys.
// init_board_tables fills them once, single-threaded, before any other use;
// afterwards they are read-only and shared by every thread without locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/bitboard.h"

#if QV_LEVEL >= 4 && defined(__BMI2__)
#define QV_PEXT_LOOKUPS 1
#include <immintrin.h>
#else
#define QV_PEXT_LOOKUPS 0
#endif

namespace QV_NS {

// Entries of each lookup's packed attack array (the sum over the squares of
// 2^popcount(mask)).
constexpr size_t ROOK_TABLE_SIZE = 1081344;
constexpr size_t CANNON_TABLE_SIZE = 1081344;
constexpr size_t BISHOP_TABLE_SIZE = 552;
constexpr size_t KNIGHT_TABLE_SIZE = 896;
constexpr size_t KNIGHT_ATTACKER_TABLE_SIZE = 992;

#if QV_PEXT_LOOKUPS
// Bit-extraction form: the index gathers the occupancy bits under the mask, and
// an entry is the attack set compressed under the reach mask (at most 16
// squares per word), expanded again by bit deposit.
using AttackEntry = uint32_t;

struct MagicEntry {
    Bitboard mask;
    const AttackEntry* attacks;
    int low_count;   // popcount of the mask's low word
    Bitboard reach;  // every square an entry of this square can hold

    unsigned index(Bitboard occ) const {
        return unsigned(_pext_u64(high_word(occ), high_word(mask)) << low_count)
               | unsigned(_pext_u64(low_word(occ), low_word(mask)));
    }
    Bitboard operator()(Bitboard occ) const {
        const uint32_t w = attacks[index(occ)];
        return make_bitboard(_pdep_u64(w & 0xffff, low_word(reach)), _pdep_u64(w >> 16, high_word(reach)));
    }
};
#else
// Multiplier form: index = top popcount(mask) bits of (occ & mask) x magic
// (mod 2^128). shift is never below 64, so only the product's high word is
// read, and x86 shifts take the count mod 64, making "& 63" free.
using AttackEntry = Bitboard;

struct MagicEntry {
    Bitboard mask;
    const AttackEntry* attacks;
    int shift;  // 128 - popcount(mask)
    Bitboard magic;

    unsigned index(Bitboard occ) const {
        return unsigned(high_word((occ & mask) * magic) >> (shift & 63));
    }
    Bitboard operator()(Bitboard occ) const { return attacks[index(occ)]; }
};
#endif

extern MagicEntry RookMagics[SQUARE_NB];
extern MagicEntry CannonMagics[SQUARE_NB];
extern MagicEntry BishopMagics[SQUARE_NB];
extern MagicEntry KnightMagics[SQUARE_NB];
extern MagicEntry KnightAttackerMagics[SQUARE_NB];

#if QV_PEXT_LOOKUPS
// Rook and cannon lines by rank and file separately: a line's attack pattern
// depends only on that line's occupancy, so one table per position on a line
// serves every line. The tables take 58 KB and stay in the near caches, where
// the whole-mask tables above take 4 MB each and miss on most lookups.
struct LineLookup {
    uint64_t rank_low, rank_high;  // s's rank in the two words of a Bitboard
    uint64_t file_low, file_high;  // s's file likewise
    uint8_t rank_low_count;        // squares of the rank in the low word
    uint8_t file_low_count;        // squares of the file in the low word
    uint8_t file, rank;
};
extern LineLookup LineLookups[SQUARE_NB];
// [position on the line][line occupancy]: the attacked squares of the line.
extern uint16_t RankRookPatterns[FILE_NB][1 << FILE_NB];
extern uint16_t RankCannonPatterns[FILE_NB][1 << FILE_NB];
extern uint16_t FileRookPatterns[RANK_NB][1 << RANK_NB];
extern uint16_t FileCannonPatterns[RANK_NB][1 << RANK_NB];

// The squares of a line (given by its two word masks) as bits 0.. of an index, and back.
[[gnu::always_inline]] inline unsigned line_occupancy(Bitboard occ, uint64_t low, uint64_t high, int low_count) {
    return unsigned(_pext_u64(low_word(occ), low)) | unsigned(_pext_u64(high_word(occ), high)) << low_count;
}
[[gnu::always_inline]] inline Bitboard line_squares(uint64_t pattern, uint64_t low, uint64_t high, int low_count) {
    return make_bitboard(_pdep_u64(pattern, low), _pdep_u64(pattern >> low_count, high));
}

[[gnu::always_inline]] inline Bitboard line_attacks(Square s, Bitboard occ,
                                                    const uint16_t (&rank_patterns)[FILE_NB][1 << FILE_NB],
                                                    const uint16_t (&file_patterns)[RANK_NB][1 << RANK_NB]) {
    const LineLookup& l = LineLookups[s];
    const unsigned rank_occ = line_occupancy(occ, l.rank_low, l.rank_high, l.rank_low_count);
    const unsigned file_occ = line_occupancy(occ, l.file_low, l.file_high, l.file_low_count);
    return line_squares(rank_patterns[l.file][rank_occ], l.rank_low, l.rank_high, l.rank_low_count)
           | line_squares(file_patterns[l.rank][file_occ], l.file_low, l.file_high, l.file_low_count);
}

// Any occupancy is accepted; squares off the board (and s itself) are ignored.
inline Bitboard rook_attacks(Square s, Bitboard occ) {
    return line_attacks(s, occ, RankRookPatterns, FileRookPatterns);
}
inline Bitboard cannon_attacks(Square s, Bitboard occ) {
    return line_attacks(s, occ, RankCannonPatterns, FileCannonPatterns);
}
#else
// Any occupancy is accepted; squares outside the mask (and s itself) are ignored.
inline Bitboard rook_attacks(Square s, Bitboard occ) { return RookMagics[s](occ); }
inline Bitboard cannon_attacks(Square s, Bitboard occ) { return CannonMagics[s](occ); }
#endif
inline Bitboard bishop_attacks(Square s, Bitboard occ) { return BishopMagics[s](occ); }
inline Bitboard knight_attacks(Square s, Bitboard occ) { return KnightMagics[s](occ); }
inline Bitboard knight_attackers(Square s, Bitboard occ) { return KnightAttackerMagics[s](occ); }

// Squares a pawn of colour c on s attacks, and the squares from which a pawn
// of colour c would attack s.
inline Bitboard pawn_attacks(Color c, Square s) { return BoardGeometry[c == WHITE ? GEO_WHITE_PAWN : GEO_BLACK_PAWN][s]; }
inline Bitboard pawn_attackers(Color c, Square s) {
    return BoardGeometry[c == WHITE ? GEO_WHITE_PAWN_ATTACKERS : GEO_BLACK_PAWN_ATTACKERS][s];
}

// Squares a piece on s attacks under occ (occupied or not): rook and cannon
// lines with blockers and screens, knights with legs, bishops with eyes,
// pawns, advisors and kings by their steps (a king's palace steps only, never
// along files). Forced inline: callers mostly know the piece type, so the
// switch folds away.
[[gnu::always_inline]] inline Bitboard piece_attacks(Piece pc, Square s, Bitboard occ) {
    switch (type_of(pc)) {
    case ROOK: return rook_attacks(s, occ);
    case CANNON: return cannon_attacks(s, occ);
    case PAWN: return pawn_attacks(color_of(pc), s);
    case KNIGHT: return knight_attacks(s, occ);
    case BISHOP: return bishop_attacks(s, occ);
    case ADVISOR: return BoardGeometry[GEO_ADVISOR][s];
    case KING: return BoardGeometry[GEO_KING][s];
    default: return 0;
    }
}

// Squares a piece on s moves to without capturing: a cannon that does not
// capture moves like a rook.
[[gnu::always_inline]] inline Bitboard quiet_targets(Piece pc, Square s, Bitboard occ) {
    return (type_of(pc) == CANNON ? rook_attacks(s, occ) : piece_attacks(pc, s, occ)) & ~occ & ALL_SQUARES;
}

// [a][b]: the whole rank or file through two aligned squares, else empty.
extern Bitboard LineSquares[SQUARE_NB][SQUARE_NB];
// [a][b]: b, plus the squares strictly between aligned squares, plus the leg of
// a knight on b moving to a when b is a knight target of a.
extern Bitboard BetweenSquares[SQUARE_NB][SQUARE_NB];
// [a][b]: for aligned squares, the squares of the ray from a through b beyond b.
extern Bitboard ScreenShadow[SQUARE_NB][SQUARE_NB];
// [a][b]: the knight targets of a whose leg is b (b orthogonally next to a), or
// the elephant targets of a whose eye is b (b diagonally next to a).
extern Bitboard LeaperBlocks[SQUARE_NB][SQUARE_NB];

struct ZobristKeyTable {
    uint64_t piece_square[PIECE_NB][SQUARE_NB];  // rows 0 and 8 stay zero
    uint64_t side;                               // XORed in when Black is to move
    uint64_t pawn_key_start;                     // start value of every pawn key
};
extern ZobristKeyTable ZobristKeys;

// Fills every table above. Debug builds then check each lookup against a walk
// of the board for every occupancy subset of its mask and abort on a mismatch.
void init_board_tables();

}  // namespace QV_NS
