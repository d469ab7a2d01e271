// The board state of one game position and the chain of per-ply records
// behind it: set-up from FEN, making and unmaking moves with incremental keys,
// check information, legality, exchange evaluation and the threat changes the
// network consumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/attack_tables.h"
#include "board/bitboard.h"
#include "board/board_delta.h"
#include "board/piece_tables.h"

namespace QV_NS {

struct TranspositionTable;
struct SharedHistories;

// What cannot be recomputed cheaply when a move is taken back, one per ply.
struct StateInfo {
    // Copied into the next ply's record by do_move (everything before `key`).
    uint64_t pawn_key;
    uint64_t knight_cannon_key;
    uint64_t non_pawn_key[COLOR_NB];
    int32_t major_material[COLOR_NB];  // rooks, cannons and knights
    int16_t check_count[COLOR_NB];     // checks given since the last capture
    int32_t rule60;                    // plies counted by the 60-move rule
    int32_t plies_since_null;
    // Computed afresh for every position.
    Key key;
    Bitboard checkers;
    StateInfo* previous;
    Piece captured_piece;
    Move move;
    // Check information, filled by Position::check_info on first use: many
    // positions are left (table cut-offs, stand-pat) before anything reads it.
    bool check_info_ready;
    bool need_slow_legal;
    Bitboard king_blockers[COLOR_NB];
    Bitboard pinners[COLOR_NB];
    Bitboard check_squares[PIECE_TYPE_NB];
};

constexpr size_t STATE_COPY_BYTES = offsetof(StateInfo, key);

class PositionSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whose text Position::set reads. A FEN from outside keeps the FEN's counter
// ranges; the engine's own text of a position it reached by legal moves
// carries the counters that play reached, which may lie past those ranges
// (a long game without a capture).
enum class FenSource { USER, ENGINE };

constexpr size_t REPETITION_FILTER_SIZE = 16384;
constexpr Key REPETITION_FILTER_MASK = REPETITION_FILTER_SIZE - 1;

// Key under which the transposition table stores a position: the Zobrist key
// mixed with the 60-move counter (changing once every 8 plies from 14 on) and
// with a mark for positions whose filter slot shows an earlier occurrence.
constexpr Key rule60_mix(int step) { return Key(step) * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL; }
constexpr Key REPETITION_MIX = 0xe880d5f9279475c5ULL;

// The board field of a FEN text: ranks 9 down to 0, runs of empty squares as
// digits, pieces as their letters.
std::string fen_placement(const Piece board[SQUARE_NB]);

// Plain record of the position; no virtual functions, copied by assignment
// where a private copy is needed. The fields always agree with each other:
// by_type[0] is the union of by_color, piece_count[0] and [8] are the colours'
// totals, and each colour has exactly one king (the White one below square 64,
// the Black one at 64 or above).
class Position {
public:
    Piece board[SQUARE_NB];
    Bitboard by_type[PIECE_TYPE_NB];
    Bitboard by_color[COLOR_NB];
    int32_t piece_count[PIECE_NB];
    MirrorKey mirror_key[COLOR_NB];
    StateInfo* state;
    int32_t game_ply;
    Color side_to_move;
    uint8_t repetition_filter[REPETITION_FILTER_SIZE];
    int32_t piece_ids[SQUARE_NB];  // only meaningful in the adjudicator's private copy
    BoardDelta scratch_delta;      // for callers of do_move without accumulators

    // Set-up and text. On failure the position is partly filled and must be
    // set again before use.
    std::optional<PositionSetError> set(std::string_view fen, StateInfo* st, FenSource source = FenSource::USER);
    std::string fen() const;
    // Keys, material, checkers and check information from the board.
    void recompute_state();

    // Plain accessors.
    Piece piece_on(Square s) const { return board[s]; }
    bool empty(Square s) const { return board[s] == NO_PIECE; }
    Bitboard pieces() const { return by_type[ALL_PIECES]; }
    Bitboard pieces(Color c) const { return by_color[c]; }
    Bitboard pieces(PieceType pt) const { return by_type[pt]; }
    Bitboard pieces(PieceType a, PieceType b) const { return by_type[a] | by_type[b]; }
    Bitboard pieces(Color c, PieceType pt) const { return by_color[c] & by_type[pt]; }
    Bitboard pieces(Color c, PieceType a, PieceType b) const { return by_color[c] & (by_type[a] | by_type[b]); }
    int count(Piece pc) const { return piece_count[pc]; }
    int count(Color c, PieceType pt) const { return piece_count[make_piece(c, pt)]; }
    Square king_square(Color c) const {
        return c == WHITE ? Square(__builtin_ctzll(low_word(by_type[KING])))
                          : Square(64 + __builtin_ctzll(high_word(by_type[KING])));
    }
    Key key() const { return state->key; }
    Bitboard checkers() const { return state->checkers; }
    int rule60() const { return state->rule60; }
    bool capture(Move m) const { return board[move_to(m)] != NO_PIECE; }
    Piece moved_piece(Move m) const { return board[move_from(m)]; }
    Key adjusted_key() const { return adjusted_key(state->key, state->rule60, repetition_filter); }
    static Key adjusted_key(Key k, int rule60, const uint8_t* filter);

    // Making and unmaking moves. m must be pseudo-legal and legal, gives_check
    // must equal gives_check(m), and delta.threats.count must be 0.
    void do_move(Move m, StateInfo& new_state, bool gives_check, BoardDelta& delta,
                 const TranspositionTable* tt, const SharedHistories* histories);
    void do_move(Move m, StateInfo& new_state);
    void undo_move(Move m);
    void do_null_move(StateInfo& new_state);
    void undo_null_move();
    // A prediction of the child's table key, for prefetching only.
    Key key_after_move(Move m) const;

    // Threat changes (appended to the list) for a square whose occupancy
    // changes, and for a piece exchanged on an occupied square.
    void update_piece_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const;
    void update_direct_threats(Piece pc, bool added, Square s, ThreatDeltaList& list) const;

    // Checks and legality.
    Bitboard attackers_of_colour(Color c, Square s) const { return attackers_of_colour(c, s, pieces()); }
    Bitboard attackers_of_colour(Color c, Square s, Bitboard occ) const;
    // Pieces of both colours attacking s under occ, kings by their palace
    // steps only (no flying-general view).
    [[gnu::always_inline]] Bitboard attackers_to(Square s, Bitboard occ) const {
        return step_attackers_to(s, occ) | (rook_attacks(s, occ) & by_type[ROOK])
               | (cannon_attacks(s, occ) & by_type[CANNON]);
    }
    // The same without the line pieces (rooks and cannons). Each leaper lookup
    // is made only when a piece of its kind stands close enough to need it:
    // cheaper where most squares have none.
    [[gnu::always_inline]] Bitboard step_attackers_to(Square s, Bitboard occ) const {
        Bitboard b = (pawn_attackers(WHITE, s) & pieces(WHITE, PAWN)) | (pawn_attackers(BLACK, s) & pieces(BLACK, PAWN))
                     | (BoardGeometry[GEO_ADVISOR][s] & by_type[ADVISOR]) | (BoardGeometry[GEO_KING][s] & by_type[KING]);
        if (BoardGeometry[GEO_KNIGHT][s] & by_type[KNIGHT])
            b |= knight_attackers(s, occ) & by_type[KNIGHT];
        if (BoardGeometry[GEO_BISHOP][s] & by_type[BISHOP])
            b |= bishop_attacks(s, occ) & by_type[BISHOP];
        return b;
    }
    // The current state with its check information filled in. The record is
    // written through the state pointer, so only the thread that owns it may call this.
    const StateInfo& check_info() const {
        if (!state->check_info_ready)
            compute_check_info(*state);
        return *state;
    }
    // Fills st's check information for this board and side to move (st.checkers must be set).
    void compute_check_info(StateInfo& st) const;
    bool legal(Move m) const;
    bool legal_uncached(Move m) const;
    bool pseudo_legal(Move m) const;
    bool gives_check(Move m) const;

    // Does the exchange on m's destination win at least threshold for the mover?
    bool see_at_least(Move m, int threshold) const;

    // Rule adjudication (repetitions, perpetual check and chase, 60-move rule,
    // bare material), in adjudication.cpp.
    bool adjudicate(Value& result, int ply);
    uint32_t chased_pieces(Color c);

private:
    // Adjudication helpers (adjudication.cpp).
    Value cycle_verdict(int cycle, int ply, bool them_checking, bool us_checking) const;
    Value chase_verdict(int cycle, int ply) const;
    bool cycle_repeats_cleanly(int cycle) const;
    bool material_verdict(Value& result, int ply);
    bool mate_test(Value& result, int ply);
    bool recapture_exists(Square to);
    void take_back_on_copy();

    void put_piece(Piece pc, Square s);
    void remove_piece(Square s);
    void move_piece(Square from, Square to);
};

// Inline: the move making code and the table prefetch run these on every move.
inline Key Position::adjusted_key(Key k, int rule60, const uint8_t* filter) {
    // The filter slot is chosen by the plain key, before any mixing.
    const bool repeated = filter[k & REPETITION_FILTER_MASK] != 0;
    if (rule60 >= 14)
        k ^= rule60_mix((rule60 - 14) / 8);
    return repeated ? k ^ REPETITION_MIX : k;
}

inline void Position::put_piece(Piece pc, Square s) {
    board[s] = pc;
    const Bitboard b = square_bb(s);
    by_type[ALL_PIECES] |= b;
    by_type[type_of(pc)] |= b;
    by_color[color_of(pc)] |= b;
    piece_count[pc]++;
    piece_count[make_piece(color_of(pc), NO_PIECE_TYPE)]++;
    mirror_key[color_of(pc)] += MIRROR_KEY_TABLE[pc][s];
}

inline void Position::remove_piece(Square s) {
    const Piece pc = board[s];
    const Bitboard b = square_bb(s);
    by_type[ALL_PIECES] ^= b;
    by_type[type_of(pc)] ^= b;
    by_color[color_of(pc)] ^= b;
    board[s] = NO_PIECE;
    piece_count[pc]--;
    piece_count[make_piece(color_of(pc), NO_PIECE_TYPE)]--;
    mirror_key[color_of(pc)] -= MIRROR_KEY_TABLE[pc][s];
}

inline void Position::move_piece(Square from, Square to) {
    const Piece pc = board[from];
    const Bitboard b = square_bb(from) | square_bb(to);
    by_type[ALL_PIECES] ^= b;
    by_type[type_of(pc)] ^= b;
    by_color[color_of(pc)] ^= b;
    board[from] = NO_PIECE;
    board[to] = pc;
    mirror_key[color_of(pc)] += MIRROR_KEY_TABLE[pc][to] - MIRROR_KEY_TABLE[pc][from];
}

}  // namespace QV_NS
