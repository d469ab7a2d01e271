// Hands the search the moves of one node one at a time, most promising
// first, generating them lazily in stages: the table move, captures that do
// not lose material, quiet moves by history, then what looked bad. Four stage
// sequences: ordinary nodes, nodes in check, ProbCut and quiescence.
// Moves are pseudo-legal; the caller tests legality and skips its excluded
// move itself.
#pragma once

#include <cstdint>

#include "board/movegen.h"
#include "board/types.h"
#include "search/history.h"

namespace QV_NS {

class Position;

struct ScoredMove {
    Move move;
    int32_t value;
};

enum PickerStage : int32_t {
    MAIN_TT_MOVE,
    MAIN_CAPTURES_GEN,
    MAIN_GOOD_CAPTURES,
    MAIN_QUIETS_GEN,
    MAIN_GOOD_QUIETS,
    MAIN_BAD_CAPTURES,
    MAIN_BAD_QUIETS,
    EVASION_TT_MOVE,
    EVASIONS_GEN,
    EVASIONS_ALL,
    PROBCUT_TT_MOVE,
    PROBCUT_CAPTURES_GEN,
    PROBCUT_CAPTURES,
    QSEARCH_TT_MOVE,
    QSEARCH_CAPTURES_GEN,
    QSEARCH_CAPTURES,
};

// Ordering constants.
constexpr int32_t EVASION_CAPTURE_BONUS = 1 << 28;  // every capturing evasion first
constexpr int CAPTURE_VICTIM_WEIGHT = 7;
constexpr int GOOD_CAPTURE_DIVISOR = -18;     // exchange threshold = value / this
constexpr int QUIET_CHECK_BONUS = 16384;
constexpr int QUIET_CHECK_SEE_THRESHOLD = -75;
constexpr int QUIET_THREAT_WEIGHT = 20;
constexpr int QUIET_SORT_LIMIT_PER_DEPTH = -3330;
constexpr int32_t GOOD_QUIET_LIMIT = -14000;  // quiets at or below it are bad
constexpr int LOW_PLY_ORDERING_WEIGHT = 8;
// Most nodes stop after a few quiet moves: that many are found one at a time
// by selection before the rest of the quiets is sorted at once.
constexpr int QUIET_SELECTIONS = 3;

// Continuation tables a picker reads: entry k-1 is the table of the record k
// plies up (six entries in the main search, one in the quiescence search).
using ContinuationTables = const PieceToHistory* const*;

class MovePicker {
public:
    // Main search (depth > 0) and quiescence search (depth <= 0).
    MovePicker(const Position& position, Move table_move, int search_depth, int node_ply,
               const ButterflyHistory* main, const LowPlyHistory* low_ply, const CaptureHistory* captures,
               ContinuationTables continuation, const SharedHistories* shared);
    // ProbCut: captures passing the exchange test at the threshold.
    MovePicker(const Position& position, Move table_move, int exchange_threshold, const CaptureHistory* captures);
    MovePicker(const MovePicker&) = delete;
    MovePicker& operator=(const MovePicker&) = delete;

    // The next move, or NO_MOVE once the node has none left.
    Move next_move();

    const Position* pos;
    const ButterflyHistory* main_history = nullptr;
    const LowPlyHistory* low_ply_history = nullptr;
    const CaptureHistory* capture_history;
    ContinuationTables continuation_histories = nullptr;
    const SharedHistories* pawn_history = nullptr;
    Move tt_move;
    ScoredMove* cur;
    ScoredMove* end_moves;
    ScoredMove* end_bad_captures;
    ScoredMove* end_bad_quiets;
    // The quiets from cur on to here are not yet in their sorted order.
    ScoredMove* end_unsorted;
    int32_t selections_left = QUIET_SELECTIONS;
    int32_t stage;
    int32_t threshold = 0;
    int32_t depth = 0;
    int32_t ply = 0;
    // Set by the search: no further quiet moves.
    bool skip_quiets = false;
    // Bad captures, then the quiets behind them; bounded by the pseudo-legal
    // move count of any position.
    ScoredMove moves[MAX_MOVES];

private:
    ScoredMove* score_captures(ScoredMove* out);
    ScoredMove* score_quiets(ScoredMove* out);
    ScoredMove* score_evasions(ScoredMove* out);
    void sort_next_quiet();
};

// Descending by value, stable; entries below limit stay unsorted behind the
// sorted ones (the first entry always counts as sorted).
void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit);

// The same split without the sort: the entries the sort would order, in
// their given order, in front (returns their end), and the others behind
// them exactly where partial_insertion_sort leaves them.
ScoredMove* partition_for_sort(ScoredMove* begin, ScoredMove* end, int limit);

}  // namespace QV_NS
