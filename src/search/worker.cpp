/*
 * Brings one search thread's tables to their start values and lays out its search stack. The
 * constructor binds the worker to the histories and network replica of its NUMA node, then ends in
 * clear(). Private tables are filled whole, but node-wide ones are split by numa_thread_index, so
 * they are fully reset only once every thread of the node has run clear(). init_search_stack then
 * points the sentinel records into the continuation tables.
 */
#include "search/worker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QV_NS::Search {

namespace {

// Fills a table of int16 counters, whatever its shape, with one value.
template <typename Table>
void fill_table(Table& table, int value) {
    static_assert(sizeof(Table) % sizeof(int16_t) == 0);
    std::fill_n(reinterpret_cast<int16_t*>(&table), sizeof(Table) / sizeof(int16_t), int16_t(value));
}

// [begin, end) of this thread's share of a table of `size` entries; the last
// thread takes the rest, so the shares cover the table exactly once.
struct Slice {
    size_t begin, end;
};
Slice thread_slice(size_t size, size_t index, size_t count) {
    // Size 10 over 3 threads gives [0,3), [3,6) and [6,10): each end is computed like the next
    // begin, so no gap or overlap arises.
    return {size * index / count, index + 1 == count ? size : size * (index + 1) / count};
}

}  // namespace

Worker::Worker(const SharedState& shared, std::unique_ptr<ISearchManager> search_manager, size_t thread_index,
               size_t numa_thread_index, size_t numa_thread_count, size_t numa_node)
    : shared_histories(shared.shared_histories.at(numa_node)),
      continuation_history(shared_histories.continuation_history),
      thread_index(thread_index),
      numa_thread_index(numa_thread_index),
      numa_thread_count(numa_thread_count),
      numa_node(numa_node),
      manager(std::move(search_manager)),
      options(shared.options),
      threads(shared.threads),
      tt(shared.tt),
      networks(shared.networks) {
    // clear() fills from entry 1, since ln(0) is not finite, so entry 0 gets its value here.
    reductions[0] = 0;
    accumulator_stack.reset();
    networks.ensure_present(numa_node);
    refresh_cache.reset(networks.replica(numa_node));
    clear();
}

void Worker::clear() {
    fill_table(main_history, MAIN_HISTORY_START);
    fill_table(capture_history, CAPTURE_HISTORY_START);

    // The node's threads clear disjoint slices of the shared tables at the
    // same time.
    const Slice c = thread_slice(shared_histories.correction_size, numa_thread_index, numa_thread_count);
    std::fill_n(&shared_histories.correction[c.begin][0][0], (c.end - c.begin) * COLOR_NB * CORRECTION_KINDS,
                int16_t(CORRECTION_HISTORY_START));
    const Slice p = thread_slice(shared_histories.pawn_history_size, numa_thread_index, numa_thread_count);
    std::fill_n(&shared_histories.pawn_history[p.begin][0][0], (p.end - p.begin) * PIECE_NB * SQUARE_NB,
                int16_t(PAWN_HISTORY_START));
    // This table is not sliced: the node's first thread fills it alone.
    if (numa_thread_index == 0)
        fill_table(*continuation_history, CONTINUATION_HISTORY_START);

    tt_move_history = int16_t(TT_MOVE_HISTORY_START);
    fill_table(continuation_correction_history, CONTINUATION_CORRECTION_START);

    // Entry 1 is 0; entry 10 is 17.13 x 2.3026 = 39.44, stored as 39.
    for (int i = 1; i < REDUCTION_ENTRIES; ++i)
        reductions[i] = int32_t(REDUCTION_SCALE * std::log(double(i)));

    networks.ensure_present(numa_node);
    refresh_cache.reset(networks.replica(numa_node));
}

Stack* Worker::init_search_stack(Stack (&stack)[STACK_SIZE]) {
    // The parameter is a reference to the array, so sizeof covers all the records, not a pointer.
    std::memset(stack, 0, sizeof(stack));
    for (int i = 0; i < STACK_SENTINELS; ++i) {
        stack[i].continuation_history = &(*continuation_history)[0][0][0][0];
        stack[i].continuation_correction_history = &continuation_correction_history[0][0];
        stack[i].static_eval = NONE_VALUE;
        stack[i].current_move = NO_MOVE;
    }
    // Record 7 is the root with ply 0; record 255 gets ply 248.
    for (int i = STACK_SENTINELS; i < STACK_SIZE; ++i)
        stack[i].ply = i - STACK_SENTINELS;
    return stack + STACK_SENTINELS;
}

}  // namespace QV_NS::Search
