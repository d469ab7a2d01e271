// The feature transformer's sums, kept incrementally per ply of the search
// line (AccumulatorStack) and rebuilt from a per-thread snapshot cache of the
// piece-square part (AccumulatorCache) when a perspective's bucket or mirror
// changes. A state is brought up to date lazily, at the next evaluation, from
// the nearest computed state below it or by a refresh; a refresh also fills
// every state back to its base so that popping there costs nothing.
//
// Ownership: one stack and one cache per search worker (or per private user
// such as the evaluation trace), used by one thread at a time. Both are large
// (about 1.15 MB and 269 KB); allocate them on the heap.
//
// Use by a search:
//   stack.reset();                       // at every search start
//   cache.reset(net);                    // when the worker is cleared
//   BoardDelta& d = stack.push();        // before every do_move
//   pos.do_move(m, st, gives_check, d, tt, histories);
//   ... Network::evaluate(net, pos, stack, cache) ...
//   pos.undo_move(m); stack.pop();
// A null move pushes nothing.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "board/board_delta.h"
#include "board/types.h"
#include "nnue/feature_tables.h"
#include "nnue/network.h"

namespace QV_NS {
class Position;
}

namespace QV_NS::Eval::NNUE {

// One state per ply of the longest line plus the root.
constexpr int ACCUMULATOR_STACK_SIZE = MAX_SEARCH_PLY + 1;
// Cache slots per perspective: 15 king placements x 4 count buckets.
constexpr int ACCUMULATOR_CACHE_SLOTS = 60;
// Most pieces a board holds: a refresh changes at most this many piece-square
// features in each direction.
constexpr int MAX_BOARD_PIECES = 32;
// A move removes at most two piece-square features and adds one (applied
// backwards: adds two, removes one).
constexpr int MAX_MOVE_PSQ_CHANGES = 2;

// Feature indices, appended in order. Threat feature lists skip the "no
// feature" value; appending never writes past the capacity (asserted).
template <int Capacity>
struct FeatureIndexList {
    uint16_t values[Capacity];
    uint64_t count;

    void push(int index) {
        if (index == THREAT_INDEX_NONE)
            return;
        assert(count < uint64_t(Capacity));
        values[count++] = uint16_t(index);
    }
    static constexpr int capacity() { return Capacity; }
};

// A move's piece-square changes in one direction.
using MovePsqFeatures = FeatureIndexList<MAX_MOVE_PSQ_CHANGES>;
// A move's threat features in one direction: at most every threat change of the move.
using MoveThreatFeatures = FeatureIndexList<THREAT_DELTA_CAPACITY>;
// A refresh's piece-square changes against a cache snapshot, in one direction.
using RefreshPsqFeatures = FeatureIndexList<MAX_BOARD_PIECES>;
// Every active threat feature of a position.
using ActiveThreatFeatures = FeatureIndexList<MAX_ACTIVE_THREATS>;

// Which piece-square and threat numbering a perspective's sums use.
struct SumsNumbering {
    uint8_t king_bucket;   // 0..5
    uint8_t mirror;        // 0/1
    uint8_t count_bucket;  // 0..3
};

// The sums of one ply.
struct AccumulatorState {
    alignas(64) int16_t accumulation[COLOR_NB][TRANSFORMED_LANES];  // biases + active rows
    alignas(64) int32_t psqt[COLOR_NB][PSQT_BUCKETS];              // PSQT rows of active features
    bool computed[COLOR_NB];  // per perspective: the sums above are valid
    SumsNumbering numbering[COLOR_NB];  // per computed perspective: the numbering of its sums
    BoardDelta delta;         // the move that led here; filled by Position::do_move
};

// How much work the updates did; cumulative until the caller clears it.
// Evaluation traces and tests read it; the search ignores it.
struct AccumulatorStats {
    uint64_t refreshes;        // perspectives rebuilt from the cache and the board
    uint64_t forward_steps;    // perspective-states computed from their predecessor
    uint64_t backward_steps;   // perspective-states computed from their successor after a refresh
    uint64_t carried;          // refreshes done by carrying a lower state up (also in refreshes)
};

struct AccumulatorStack {
    AccumulatorState states[ACCUMULATOR_STACK_SIZE];  // states[0] is the root
    uint64_t count;                                   // states in use; the top is states[count - 1]
    AccumulatorStats stats;

    // Back to the root alone, nothing computed (at every search start).
    void reset();
    // A new top state for the move about to be made; returns the delta that
    // Position::do_move must fill.
    BoardDelta& push() {
        assert(count < uint64_t(ACCUMULATOR_STACK_SIZE));
        AccumulatorState& s = states[count++];
        s.computed[WHITE] = s.computed[BLACK] = false;
        s.delta.threats.count = 0;
        return s.delta;
    }
    // Drops the top state (after the matching undo_move).
    void pop() {
        assert(count > 1);
        --count;
    }
    AccumulatorState& top() { return states[count - 1]; }
    const AccumulatorState& top() const { return states[count - 1]; }
};

// Biases plus the piece-square rows of one remembered board, for the fixed
// king bucket, count bucket and mirror of its slot.
struct AccumulatorCacheEntry {
    alignas(64) int16_t accumulation[TRANSFORMED_LANES];
    alignas(64) int32_t psqt[PSQT_BUCKETS];
    uint8_t board[SQUARE_NB];  // Piece codes of the snapshot
    Bitboard pieces;           // its occupied squares
};

struct AccumulatorCache {
    AccumulatorCacheEntry entries[ACCUMULATOR_CACHE_SLOTS][COLOR_NB];

    // Every entry an empty board with the network's biases (when the worker
    // is cleared and whenever the network changes).
    void reset(const Network& net);
};

// Cache slot (0..59) of perspective p in pos.
int accumulator_cache_slot(const Position& pos, Color p);

// Brings both perspectives of the top state up to date. pos is the position
// of the top state.
void update_accumulators(AccumulatorStack& stack, const Position& pos, const Network& net,
                         AccumulatorCache& cache);

// Brings perspective p of states base..count-1 up to date: forward from base
// when it is computed, else a refresh of the top and a walk back to base.
// No delta above base may have p's refresh flag set.
void update_accumulator_side(AccumulatorStack& stack, Color p, const Position& pos, const Network& net,
                             AccumulatorCache& cache, size_t base);

// next's sums of p = previous's with the removed rows subtracted and the added
// rows added.
void apply_feature_deltas(Color p, const Network& net, const AccumulatorState& previous, AccumulatorState& next,
                          const MovePsqFeatures& added_psq, const MovePsqFeatures& removed_psq,
                          const MoveThreatFeatures& added_threats, const MoveThreatFeatures& removed_threats);

// Maps a move's threat changes to p's features (with p's mirror), in list
// order, replacing the lists' contents, and starts fetching each feature's
// weight rows (each row's first half as its index is appended, the second
// halves when the lists are complete: the order the row update reads them).
void collect_threat_indices(const Network& net, Color p, int mirror, const ThreatDeltaList& deltas,
                            MoveThreatFeatures& added, MoveThreatFeatures& removed);

}  // namespace QV_NS::Eval::NNUE
