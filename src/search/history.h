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

// entry <- entry + b - entry * |b| / D with b clamped to [-D, D]; the
// product is formed in 64 bits so no bonus can overflow it.
template <int D>
constexpr int gravity_result(int entry, int bonus) {
    const int b = bonus < -D ? -D : bonus > D ? D : bonus;
    return entry + b - int(int64_t(entry) * (b < 0 ? -b : b) / D);
}

// Tables owned by one thread.
template <int D>
inline void gravity_update(int16_t& entry, int bonus) {
    entry = int16_t(gravity_result<D>(entry, bonus));
}

// Tables shared by the threads of a node: relaxed loads and stores, so a
// racing update may be lost but is never undefined; the result is always
// within [-D, D].
template <int D>
inline void gravity_update_shared(int16_t& entry, int bonus) {
    std::atomic_ref<int16_t> ref(entry);
    ref.store(int16_t(gravity_result<D>(ref.load(std::memory_order_relaxed), bonus)), std::memory_order_relaxed);
}

inline int16_t load_shared(const int16_t& entry) {
    return std::atomic_ref<int16_t>(const_cast<int16_t&>(entry)).load(std::memory_order_relaxed);
}

// The history tables of one NUMA node, shared by its threads without locks.
// Sized by the node's thread count rounded up to a power of two so that an
// entry is still chosen by masking a key.
struct SharedHistories {
    // factor: the smallest power of two not below the node's thread count.
    explicit SharedHistories(size_t factor);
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

}  // namespace QV_NS
