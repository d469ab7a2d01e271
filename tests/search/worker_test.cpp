/*
 * Checks what a worker's clear leaves behind, and how the search stack is prepared. The tests
 * build a pool, overwrite tables with marker values, have a pool thread clear its worker, wait for
 * it, and compare each counter with its starting value. A worker has tables of its own and shares
 * others with the threads of its node; of the shared ones, two are cleared in slices and one by
 * the node's first thread alone. The marker values differ from the cleared ones, so a table that
 * was left out shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "search/search_test_support.h"
#include "search/worker.h"

using namespace QV_NS;
using namespace QV_NS::SearchTesting;

namespace {

// Views a nested array as one flat run of counters. This holds only for tables made up of int16_t
// and nothing else.
template <typename Table>
const int16_t* first(const Table& t) {
    return reinterpret_cast<const int16_t*>(&t);
}
// Needs the array itself and not a pointer to it, since sizeof would then give the size of the
// pointer. That is why the continuation history is dereferenced by its callers.
template <typename Table>
size_t count_of(const Table&) {
    return sizeof(Table) / sizeof(int16_t);
}
// Whether every counter of [p, p + n) holds v.
bool all_equal(const int16_t* p, size_t n, int16_t v) {
    return std::all_of(p, p + n, [v](int16_t x) { return x == v; });
}
template <typename Table>
bool all_equal(const Table& t, int16_t v) {
    return all_equal(first(t), count_of(t), v);
}

// The correction and pawn tables get their length at run time, so their counters are numbered as
// entries x counters per entry.
constexpr size_t CORRECTION_INTS = sizeof(CorrectionEntry) / 2;
constexpr size_t PAWN_INTS = sizeof(PawnHistoryEntry) / 2;

// Dirties every table a clear must reset.
void scribble(Search::Worker& w) {
    std::fill_n(&w.main_history[0][0], count_of(w.main_history), int16_t(1));
    std::fill_n(&w.capture_history[0][0][0], count_of(w.capture_history), int16_t(2));
    std::fill_n(&w.continuation_correction_history[0][0][0][0], count_of(w.continuation_correction_history),
                int16_t(3));
    w.tt_move_history = 99;
    std::memset(w.reductions, 0x55, sizeof(w.reductions));
}
void scribble(SharedHistories& h) {
    std::fill_n(&h.correction[0][0][0], h.correction_size * CORRECTION_INTS, int16_t(11));
    std::fill_n(&h.pawn_history[0][0][0], h.pawn_history_size * PAWN_INTS, int16_t(12));
    std::fill_n(reinterpret_cast<int16_t*>(h.continuation_history), count_of(*h.continuation_history), int16_t(13));
}

// The clear runs on the pool thread itself. Waiting until it is idle keeps the checks, and the
// next scribble, from touching the tables while they are being written.
void clear_thread(ThreadPool& pool, size_t i) {
    pool.threads[i]->clear_worker();
    pool.threads[i]->wait_until_idle();
}

void expect_cleared_worker(const Search::Worker& w) {
    EXPECT_TRUE(all_equal(w.main_history, -5));
    EXPECT_TRUE(all_equal(w.capture_history, -604));
    EXPECT_TRUE(all_equal(w.continuation_correction_history, 7));
    EXPECT_EQ(w.tt_move_history, 0);
}

// A lone thread is also its node's first, so its one clear must cover the shared tables in full.
TEST(WorkerClear, OneThreadResetsEveryTable) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(1, "none");
    Search::Worker& w = *env.pool.threads[0]->worker;
    SharedHistories& h = env.histories.at(0);
    for (int round = 0; round < 2; ++round) {  // after construction, then after a clear
        expect_cleared_worker(w);
        EXPECT_TRUE(all_equal(&h.correction[0][0][0], h.correction_size * CORRECTION_INTS, -6));
        EXPECT_TRUE(all_equal(&h.pawn_history[0][0][0], h.pawn_history_size * PAWN_INTS, -1262));
        EXPECT_TRUE(all_equal(*h.continuation_history, -440));
        scribble(w);
        scribble(h);
        clear_thread(env.pool, 0);
    }
}

TEST(WorkerClear, ThreeThreadsOfANodeClearDisjointSlices) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(3, "none");
    SharedHistories& h = env.histories.at(0);
    // The bounds below fit these sizes alone, and with smaller tables the checks would read past
    // the end. Hence ASSERT and not EXPECT.
    ASSERT_EQ(h.correction_size, 262144u);
    ASSERT_EQ(h.pawn_history_size, 32768u);
    const size_t correction_bounds[] = {0, 87381, 174762, 262144};
    // Slice s starts at s x size / 3, multiplied before dividing: 2 x 32768 / 3 = 21845, whereas 2
    // x (32768 / 3) would give 21844. Neighbouring slices share a bound, so there is no gap or
    // overlap.
    const size_t pawn_bounds[] = {0, 10922, 21845, 32768};

    // The tables come out of build_pool already cleared, so without the markers a clear that did
    // nothing would pass.
    scribble(h);
    // Thread by thread: each one's slice changes, nothing else; only the
    // node's first thread refills the continuation table.
    for (size_t i : {1, 2, 0}) {
        scribble(*env.pool.threads[i]->worker);
        clear_thread(env.pool, i);
        expect_cleared_worker(*env.pool.threads[i]->worker);
        for (size_t s = 0; s < 3; ++s) {
            // Follows the order 1, 2, 0: slice 1 is done after the first clear, slices 1 and 2
            // after the second, and all three once thread 0 has run.
            const bool done = s == i || (i == 0) || (i == 2 && s == 1);
            const size_t cb = correction_bounds[s], ce = correction_bounds[s + 1];
            const size_t pb = pawn_bounds[s], pe = pawn_bounds[s + 1];
            EXPECT_TRUE(all_equal(&h.correction[cb][0][0], (ce - cb) * CORRECTION_INTS, done ? -6 : 11))
                << "after thread " << i << ", slice " << s;
            EXPECT_TRUE(all_equal(&h.pawn_history[pb][0][0], (pe - pb) * PAWN_INTS, done ? -1262 : 12))
                << "after thread " << i << ", slice " << s;
        }
        // Thread 0 comes last so that the marker has to survive the clears of the other two
        // threads.
        EXPECT_TRUE(all_equal(*h.continuation_history, i == 0 ? -440 : 13)) << "after thread " << i;
    }
}

// The table grows like a logarithm: going from 10 to 100, its square, doubles the value from 39 to
// 78. Entries 0 and 1 are both 0, and the table must not fall anywhere.
TEST(WorkerClear, ReductionsTable) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(1, "none");
    const Search::Worker& w = *env.pool.threads[0]->worker;
    const struct {
        int i, value;
    } cases[] = {{0, 0}, {1, 0}, {2, 11}, {3, 18}, {10, 39}, {100, 78}, {255, 94}};
    for (const auto& c : cases)
        EXPECT_EQ(w.reductions[c.i], c.value) << c.i;
    for (int i = 2; i < REDUCTION_ENTRIES; ++i)
        EXPECT_GE(w.reductions[i], w.reductions[i - 1]) << i;
}

TEST(WorkerClear, RefreshCacheHoldsTheBiases) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(1, "none");
    Search::Worker& w = *env.pool.threads[0]->worker;
    const Eval::NNUE::Network& net = env.networks.replica(0);
    std::memset(&w.refresh_cache, 0x33, sizeof(w.refresh_cache));
    clear_thread(env.pool, 0);
    // An entry with no pieces has to hold the bare biases, the accumulation of an empty board. The
    // two must match, or a refresh that adds the pieces missing from the entry would start from a
    // wrong sum.
    for (const auto& slot : w.refresh_cache.entries)
        for (const auto& e : slot) {
            ASSERT_EQ(std::memcmp(e.accumulation, net.biases, sizeof(e.accumulation)), 0);
            ASSERT_EQ(e.pieces, Bitboard(0));
        }
    EXPECT_EQ(w.accumulator_stack.count, 1u);
}

// The first seven entries are sentinels in front of the root, so looking back up to seven plies
// from the root stays inside the array. They point to real tables, while the entries from the root
// on start with null pointers.
TEST(WorkerStack, SentinelsAndPlies) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(1, "none");
    Search::Worker& w = *env.pool.threads[0]->worker;
    static Search::Stack stack[STACK_SIZE];
    // Non-zero junk, so that the zeros and null pointers checked below must have been written by
    // init_search_stack.
    std::memset(stack, 0x7f, sizeof(stack));
    Search::Stack* root = w.init_search_stack(stack);
    EXPECT_EQ(root, stack + 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(stack[i].continuation_history, &(*w.continuation_history)[0][0][0][0]);
        EXPECT_EQ(stack[i].continuation_correction_history, &w.continuation_correction_history[0][0]);
        EXPECT_EQ(stack[i].static_eval, NONE_VALUE);
        EXPECT_EQ(stack[i].current_move, NO_MOVE);
        EXPECT_EQ(stack[i].pv, nullptr);
    }
    for (int i = 7; i < STACK_SIZE; ++i) {
        EXPECT_EQ(stack[i].ply, i - 7);
        EXPECT_EQ(stack[i].continuation_history, nullptr);
        EXPECT_EQ(stack[i].current_move, NO_MOVE);
        EXPECT_EQ(stack[i].static_eval, 0);
        EXPECT_FALSE(stack[i].in_check || stack[i].tt_pv || stack[i].tt_hit || stack[i].follow_pv);
    }
    // 255 - 7 = 248, which also ties the test to a stack of 256 entries.
    EXPECT_EQ(stack[STACK_SIZE - 1].ply, 248);
}

}  // namespace
