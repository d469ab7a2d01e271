// The history and correction tables: small signed counters that the search
// learns from, all updated by one saturating rule (the gravity update).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "board/types.h"
#include "platform/numa_config.h"

namespace QV_NS {

// Limits of the tables.
constexpr int MAIN_HISTORY_LIMIT = 7183;
constexpr int CAPTURE_HISTORY_LIMIT = 10692;
constexpr int CONTINUATION_HISTORY_LIMIT = 30000;
constexpr int PAWN_HISTORY_LIMIT = 8192;
constexpr int CORRECTION_HISTORY_LIMIT = 1024;
constexpr int TT_MOVE_HISTORY_LIMIT = 8192;

// Start values written by Worker::clear (low-ply history: at every search
// start).
constexpr int MAIN_HISTORY_START = -5;
constexpr int LOW_PLY_HISTORY_START = 99;
constexpr int CAPTURE_HISTORY_START = -604;
constexpr int CONTINUATION_HISTORY_START = -440;
constexpr int PAWN_HISTORY_START = -1262;
constexpr int CORRECTION_HISTORY_START = -6;
constexpr int CONTINUATION_CORRECTION_START = 7;
constexpr int TT_MOVE_HISTORY_START = 0;

constexpr int LOW_PLY_HISTORY_SIZE = 5;
constexpr int CORRECTION_KINDS = 4;

using ButterflyHistory = int16_t[COLOR_NB][65536];
using LowPlyHistory = int16_t[LOW_PLY_HISTORY_SIZE][65536];
using CaptureHistory = int16_t[PIECE_NB][SQUARE_NB][8];
using PieceToHistory = int16_t[PIECE_NB][SQUARE_NB];
using ContinuationHistory = PieceToHistory[PIECE_NB][SQUARE_NB];
// [in check][capture] continuation tables of one node.
using NodeContinuationHistory = ContinuationHistory[2][2];
using PawnHistoryEntry = int16_t[PIECE_NB][SQUARE_NB];
using CorrectionEntry = int16_t[COLOR_NB][CORRECTION_KINDS];

static_assert(sizeof(NodeContinuationHistory) == 16588800);
static_assert(sizeof(PawnHistoryEntry) == 2880);
static_assert(sizeof(CorrectionEntry) == 16);

// entry <- entry + b - entry * |b| / D with b clamped to [-D, D]. The bonus
// arrives in 64 bits, so callers can pass a scaled product without narrowing
// it first, and the product is formed in 64 bits as well.
template <int D>
constexpr int gravity_result(int entry, int64_t bonus) {
    const int b = int(bonus < -D ? -D : bonus > D ? D : bonus);
    return entry + b - int(int64_t(entry) * (b < 0 ? -b : b) / D);
}

// Tables owned by one thread.
template <int D>
inline void gravity_update(int16_t& entry, int64_t bonus) {
    entry = int16_t(gravity_result<D>(entry, bonus));
}

// Tables shared by the threads of a node: relaxed loads and stores, so a
// racing update may be lost but is never undefined; the result is always
// within [-D, D].
template <int D>
inline void gravity_update_shared(int16_t& entry, int64_t bonus) {
    std::atomic_ref<int16_t> ref(entry);
    ref.store(int16_t(gravity_result<D>(ref.load(std::memory_order_relaxed), bonus)), std::memory_order_relaxed);
}

inline int16_t load_shared(const int16_t& entry) {
    return std::atomic_ref<int16_t>(const_cast<int16_t&>(entry)).load(std::memory_order_relaxed);
}

inline void store_shared(int16_t& entry, int16_t value) {
    std::atomic_ref<int16_t>(entry).store(value, std::memory_order_relaxed);
}

// The history tables of one NUMA node, shared by its threads without locks.
// Sized by the node's thread count rounded up to a power of two so that an
// entry is still chosen by masking a key.
struct SharedHistories {
    // factor: the smallest power of two not below the node's thread count.
    explicit SharedHistories(size_t factor);

    // Entries per unit of the size factor, and the block sizes (a correction
    // and a pawn block start with an 8-byte entry count).
    static constexpr size_t CORRECTION_ENTRIES_PER_FACTOR = 65536;
    static constexpr size_t PAWN_HISTORY_ENTRIES_PER_FACTOR = 8192;
    static constexpr size_t BLOCK_HEADER_BYTES = 8;
    static constexpr size_t correction_block_bytes(size_t factor) {
        return BLOCK_HEADER_BYTES + factor * CORRECTION_ENTRIES_PER_FACTOR * sizeof(CorrectionEntry);
    }
    static constexpr size_t continuation_block_bytes() { return sizeof(NodeContinuationHistory); }
    static constexpr size_t pawn_history_block_bytes(size_t factor) {
        return BLOCK_HEADER_BYTES + factor * PAWN_HISTORY_ENTRIES_PER_FACTOR * sizeof(PawnHistoryEntry);
    }
    ~SharedHistories();
    SharedHistories(const SharedHistories&) = delete;
    SharedHistories& operator=(const SharedHistories&) = delete;

    size_t correction_size = 0;
    CorrectionEntry* correction = nullptr;
    NodeContinuationHistory* continuation_history = nullptr;
    size_t pawn_history_size = 0;
    PawnHistoryEntry* pawn_history = nullptr;
    size_t correction_mask = 0;
    size_t pawn_history_mask = 0;

    PawnHistoryEntry& pawn_entry(Key pawn_key) const { return pawn_history[pawn_key & pawn_history_mask]; }
    CorrectionEntry& correction_entry(Key key) const { return correction[key & correction_mask]; }
};

// The engine's per-node tables: one entry for every node with a thread.
using SharedHistoriesMap = std::map<NumaIndex, SharedHistories>;

class Position;

namespace Search {

struct Stack;

// The tables one searcher updates: its own and its node's.
struct HistoryTables {
    ButterflyHistory& main_history;
    LowPlyHistory& low_ply_history;
    CaptureHistory& capture_history;
    ContinuationHistory& continuation_correction_history;
    SharedHistories& shared;
};

// The update procedures behind the worker's members of the same names; each
// acts on the current position, before the move in question is made. Every
// scaled amount is formed in 64 bits.
void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus);
void update_quiet_histories(HistoryTables& t, const Position& pos, Stack* ss, Move m, int bonus);
void update_stats_after_node(HistoryTables& t, const Position& pos, Stack* ss, Move best_move,
                             Square previous_square, const Move* quiets_searched, int quiet_count,
                             const Move* captures_searched, int capture_count, int depth, Move tt_move,
                             bool is_pv_node);
void update_correction_history(HistoryTables& t, const Position& pos, Stack* ss, int bonus);

// Continuation weights by ply (1 to 6) and scale by the number of positive
// entries met so far (0 to 6).
constexpr int CONTINUATION_PLY_WEIGHT[6] = {538, 319, 146, 260, 64, 221};
constexpr int CONTINUATION_COUNT_SCALE[7] = {98, 100, 101, 100, 116, 119, 129};
constexpr int CONTINUATION_PLY1_EXTRA = 83;

// Amount applied to the continuation table `ply` plies up.
constexpr int64_t continuation_amount(int bonus, int positive_count, int ply) {
    const int64_t b =
        int64_t(bonus) * CONTINUATION_COUNT_SCALE[positive_count] * CONTINUATION_PLY_WEIGHT[ply - 1] / 65536;
    return ply == 1 ? b + CONTINUATION_PLY1_EXTRA : b;
}

// Bonus and malus of update_stats_after_node (before their per-table scaling).
constexpr int64_t floor_div(int64_t a, int64_t d) { return a / d - (a % d != 0 && (a < 0) != (d < 0)); }
constexpr int64_t node_stats_bonus(int depth, bool best_is_tt_move, int parent_stat_score, int searched_count,
                                   bool is_pv_node) {
    const int64_t depth_part = int64_t(161) * depth < 1695 ? int64_t(161) * depth : 1695;
    const int64_t b = depth_part + (best_is_tt_move ? 331 : 0) + parent_stat_score / 32 - 87;
    return is_pv_node ? b : b + floor_div(b * searched_count, 256);
}
constexpr int64_t node_stats_malus(int depth) {
    return (int64_t(859) * depth < 2190 ? int64_t(859) * depth : 2190) - 149;
}

}  // namespace Search

}  // namespace QV_NS
