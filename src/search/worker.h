// The complete private state of one searcher: its history tables, a view of
// its node's shared tables, the limits, root position and root moves of the
// current search, counters, and the network accumulators.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/position.h"
#include "board/types.h"
#include "nnue/accumulator.h"
#include "platform/numa_replicated.h"
#include "search/history.h"
#include "search/search_limits.h"
#include "search/search_manager.h"

namespace QV_NS {

class OptionsMap;
class ThreadPool;
struct TranspositionTable;

constexpr int STACK_SIZE = 256;       // search stack records
constexpr int STACK_SENTINELS = 7;    // records below the root
constexpr int PV_BUFFER_MOVES = 248;  // moves a node's PV buffer holds

// Late-move-reduction base: entry i is REDUCTION_SCALE x ln(i), truncated.
constexpr double REDUCTION_SCALE = 17.13;
constexpr int REDUCTION_ENTRIES = 256;

namespace Search {

// The principal-variation buffer of a node that collects one.
struct PvBuffer {
    Move moves[PV_BUFFER_MOVES];
    int64_t length;
};

// One ply of the search.
struct Stack {
    PvBuffer* pv;
    PieceToHistory* continuation_history;
    PieceToHistory* continuation_correction_history;
    int32_t ply;
    Move current_move;
    Move excluded_move;
    int32_t static_eval;
    int32_t stat_score;
    int32_t move_count;
    bool in_check;
    bool tt_pv;
    bool tt_hit;
    bool follow_pv;
    int32_t cutoff_count;
    int32_t reduction;
};

// The references every worker receives.
struct SharedState {
    const OptionsMap& options;
    ThreadPool& threads;
    TranspositionTable& tt;
    SharedHistoriesMap& shared_histories;
    LazyNumaReplicatedSystemWide<Eval::NNUE::Network>& networks;
};

}  // namespace Search

// One legal root move with its scores and principal variation.
struct RootMove {
    explicit RootMove(Move m) {
        pv.reserve(MAX_SEARCH_PLY);
        previous_pv.reserve(MAX_SEARCH_PLY);
        pv.push_back(m);
    }

    // Higher score first, then higher previous score (sorted stably).
    bool operator<(const RootMove& other) const {
        return other.score != score ? other.score < score : other.previous_score < previous_score;
    }
    bool operator==(Move m) const { return pv[0] == m; }

    uint64_t effort = 0;
    int32_t score = -INFINITE_VALUE;
    int32_t previous_score = -INFINITE_VALUE;
    int32_t average_score = -INFINITE_VALUE;
    int32_t mean_squared_score = -INFINITE_VALUE * INFINITE_VALUE;
    int32_t uci_score = -INFINITE_VALUE;
    bool score_lowerbound = false;
    bool score_upperbound = false;
    bool in_multi_pv = false;
    int32_t sel_depth = 0;
    std::vector<Move> pv;
    std::vector<Move> previous_pv;
};

using RootMoves = std::vector<RootMove>;

namespace Search {

// Lives in one large-page block allocated and first written by its own
// thread after binding; never copied or moved.
class Worker {
public:
    Worker(const SharedState& shared, std::unique_ptr<ISearchManager> manager, size_t thread_index,
           size_t numa_thread_index, size_t numa_thread_count, size_t numa_node);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Every table of the worker and its slice of the node's tables back to
    // its start value.
    void clear();

    // Zeroes a search stack, makes records 0 to STACK_SENTINELS - 1 the
    // sentinels below the root (no move, no evaluation, continuation tables
    // at entry [0][0][0][0] and [0][0]) and numbers the plies from the root
    // record on; returns the root record.
    Stack* init_search_stack(Stack (&stack)[STACK_SIZE]);

    bool is_main_thread() const { return thread_index == 0; }
    SearchManager* main_manager() const { return static_cast<SearchManager*>(manager.get()); }
    const Eval::NNUE::Network& network() const { return networks.replica(numa_node); }

    // The search job of this thread: on thread 0 the driver of the whole
    // search, elsewhere iterative deepening alone.
    void start_searching();
    // Returns whether the last completed line was reported.
    bool iterative_deepening();
    // One aspiration pass of the root node over the current line's root
    // moves; the nodes below it are search_pv and search_non_pv.
    Value search_root(Position& pos, Stack* ss, Value alpha, Value beta, int depth);

    // --- history updates (on the current position, before the move) ---
    void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus);
    void update_quiet_histories(const Position& pos, Stack* ss, Move m, int bonus);
    void update_stats_after_node(const Position& pos, Stack* ss, Move best_move, Square previous_square,
                                 const Move* quiets_searched, int quiet_count, const Move* captures_searched,
                                 int capture_count, int depth, Move tt_move, bool is_pv_node);
    void update_correction_history(const Position& pos, Stack* ss, int bonus);

    // --- the search proper (node entry, move loop, quiescence, helpers) ---
    template <bool PvNode>
    Value search(Position& pos, Stack* ss, Value alpha, Value beta, int depth, bool cut_node);
    template <bool PvNode>
    Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta);
    Value search_pv(Position& pos, Stack* ss, Value alpha, Value beta, int depth) {
        return search<true>(pos, ss, alpha, beta, depth, false);
    }
    Value search_non_pv(Position& pos, Stack* ss, Value alpha, Value beta, int depth, bool cut_node) {
        return search<false>(pos, ss, alpha, beta, depth, cut_node);
    }
    Value qsearch_pv(Position& pos, Stack* ss, Value alpha, Value beta) { return qsearch<true>(pos, ss, alpha, beta); }
    Value qsearch_non_pv(Position& pos, Stack* ss, Value alpha, Value beta) {
        return qsearch<false>(pos, ss, alpha, beta);
    }
    // Static evaluation of pos for its side to move, without the search's
    // correction (the nodes add that themselves).
    Value evaluate(const Position& pos);
    void do_move(Position& pos, Move m, StateInfo& st, bool gives_check, Stack* ss);
    void undo_move(Position& pos, Move m);
    void do_null_move(Position& pos, StateInfo& st, Stack* ss);
    void undo_null_move(Position& pos);

    // --- tables ---
    alignas(64) ButterflyHistory main_history;
    LowPlyHistory low_ply_history;
    CaptureHistory capture_history;
    ContinuationHistory continuation_correction_history;
    int16_t tt_move_history;
    SharedHistories& shared_histories;
    NodeContinuationHistory* continuation_history;

    // --- the current search ---
    LimitsType limits;
    size_t pv_index = 0;
    size_t pv_last = 0;
    // Read by the main thread while this thread counts.
    std::atomic<uint64_t> nodes{0};
    std::atomic<uint64_t> best_move_changes{0};
    int32_t sel_depth = 0;
    int32_t null_move_min_ply = 0;
    int32_t optimism[COLOR_NB] = {0, 0};
    Position root_pos;
    StateInfo root_state;
    RootMoves root_moves;
    int32_t root_depth = 0;
    int32_t root_delta = 0;
    Move follow_line[MAX_SEARCH_PLY];
    size_t follow_line_length = 0;

    const size_t thread_index;
    const size_t numa_thread_index;
    const size_t numa_thread_count;
    const size_t numa_node;
    int32_t reductions[REDUCTION_ENTRIES];
    std::unique_ptr<ISearchManager> manager;

    const OptionsMap& options;
    ThreadPool& threads;
    TranspositionTable& tt;
    LazyNumaReplicatedSystemWide<Eval::NNUE::Network>& networks;

    alignas(64) Eval::NNUE::AccumulatorStack accumulator_stack;
    alignas(64) Eval::NNUE::AccumulatorCache refresh_cache;
};

// Counts one node; relaxed, since only this thread writes the counter.
inline void count_node(Worker& w) {
    w.nodes.store(w.nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace Search
}  // namespace QV_NS
