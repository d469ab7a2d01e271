/*
 * Checks the transposition table from single entries up to the whole block: how a key finds its
 * cluster, what a probe reports, when a save may overwrite, and how the table is sized, cleared
 * and aged. The usual path is probe, which hands back a writer entry, then save on that entry; the
 * rule tests call save on a chosen entry instead. Depth is stored as a byte of depth + 3, so byte
 * 0 marks an empty entry. Small hand-built tables serve for the rules, while a real thread pool is
 * used for resizing and clearing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/large_pages.h"
#include "search/search_test_support.h"
#include "search/transposition_table.h"

namespace QV_NS {
namespace {

// That makes 32 bytes a cluster, and 2^15 clusters mean that the top 15 bits of a key choose the
// cluster.
constexpr uint64_t TEST_CLUSTERS = 32768;  // 1 MiB, a power of two

// A table of its own, built without a thread pool: the clearing jobs are run
// here slice by slice.
struct Table {
    TranspositionTable tt;
    Table() {
        // The block is used as it comes. EmptyProbe expects an empty entry without any clear, so
        // the tests count on new memory being zero.
        tt.table = static_cast<Cluster*>(allocate_large_pages(TEST_CLUSTERS * sizeof(Cluster), false));
        tt.cluster_count = TEST_CLUSTERS;
    }
    // Runs the slices one after another on the calling thread. Slices 0 to slices - 1 must cover
    // the table between them whatever their number, and the generation returns to 0 as in a clear
    // on the pool.
    void clear_all(size_t slices = 3) {
        tt.generation = 0;
        for (size_t i = 0; i < slices; ++i)
            tt.clear_slice(i, slices);
    }
};

// A key of cluster c with the given 16-bit part (cluster count 2^15).
Key key_in(uint64_t cluster, uint16_t low) { return cluster << 49 | low; }

TEST(TranspositionTable, IndexSpreadsTheWholeKeyRange) {
    Table t;
    EXPECT_EQ(t.tt.cluster_of(0), t.tt.table);
    // The index is the high 64 bits of key x cluster count: (5 << 49) x 2^15 = 5 << 64 gives
    // cluster 5, and the low 16 bits are too small to change it.
    EXPECT_EQ(t.tt.cluster_of(key_in(5, 0xffff)), t.tt.table + 5);
    // The largest key must land on the last cluster and not one past it.
    EXPECT_EQ(t.tt.cluster_of(~Key(0)), t.tt.table + TEST_CLUSTERS - 1);
    t.tt.cluster_count = 3;  // any count, no power of two needed
    // 2^63 x 3 / 2^64 = 1.5, cut down to 1.
    EXPECT_EQ(t.tt.cluster_of(Key(1) << 63), t.tt.table + 1);
}

TEST(TranspositionTable, EmptyProbe) {
    Table t;
    const TTData d = t.tt.probe(key_in(7, 0x1234));
    EXPECT_FALSE(d.found);
    EXPECT_EQ(d.move, NO_MOVE);
    EXPECT_EQ(d.value, NONE_VALUE);
    EXPECT_EQ(d.eval, NONE_VALUE);
    // The zero byte of an empty entry less the offset of 3, one below the lowest depth that is
    // saved here.
    EXPECT_EQ(d.depth, -3);
    EXPECT_EQ(d.bound, BOUND_NONE);
    EXPECT_FALSE(d.is_pv);
    // A miss still returns a place to write. With three equally empty entries it is the first.
    EXPECT_EQ(d.writer, &t.tt.table[7].entry[0]);
}

TEST(TranspositionTable, SaveThenProbeReadsEveryField) {
    Table t;
    t.tt.generation = 9;
    const Key k = key_in(3, 0xbeef);
    // The entry keeps just the low 16 bits of the key, here 0xbeef. The cluster position stands
    // for the top bits.
    t.tt.probe(k).writer->save(k, -31990, true, BOUND_LOWER, 17, make_move(10, 20), -1234, t.tt.generation);
    const TTData d = t.tt.probe(k);
    EXPECT_TRUE(d.found);
    EXPECT_EQ(d.move, make_move(10, 20));
    EXPECT_EQ(d.value, -31990);
    EXPECT_EQ(d.eval, -1234);
    EXPECT_EQ(d.depth, 17);
    EXPECT_EQ(d.bound, BOUND_LOWER);
    EXPECT_TRUE(d.is_pv);
    // One byte packs three fields: the generation in bits 0 to 4, the bound in bits 5 and 6, and
    // the PV flag in bit 7. The generation must therefore stay below 32.
    EXPECT_EQ(d.writer->gen_bound, uint8_t(BOUND_LOWER << 5 | 1 << 7 | 9));
    // An entry holding only a static evaluation.
    const Key e = key_in(3, 0x0001);
    // Same cluster as k but other low bits, so the probe misses and offers an empty entry instead
    // of the one holding k. Depth -2 becomes byte 1, which still counts as occupied.
    t.tt.probe(e).writer->save(e, NONE_VALUE, false, BOUND_NONE, -2, NO_MOVE, 77, t.tt.generation);
    const TTData s = t.tt.probe(e);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.depth, -2);
    EXPECT_EQ(s.eval, 77);
    EXPECT_EQ(s.value, NONE_VALUE);
}

// The move follows a rule of its own, apart from the depth rule: it is written when the save
// brings a move or when the key differs. A save without a move thus cannot wipe out a known move
// of the same position.
TEST(TranspositionTable, MoveFirstRule) {
    struct Case {
        uint16_t second_key;
        Move second_move;
        Move expected;
    };
    const Move first = make_move(1, 2), other = make_move(3, 4);
    const Case cases[] = {
        {0x1111, NO_MOVE, first},  // same position, no move: the old one survives
        {0x1111, other, other},    // same position, a new move replaces it
        {0x2222, NO_MOVE, NO_MOVE},  // another position: its (missing) move
        {0x2222, other, other},
    };
    for (const Case& c : cases) {
        Table t;
        TTEntry& e = t.tt.table[0].entry[0];
        e.save(0x1111, 0, false, BOUND_LOWER, 10, first, 0, 0);
        // A shallow save that the depth rule refuses still writes its move.
        e.save(c.second_key, 0, false, BOUND_UPPER, 1, c.second_move, 0, 0);
        EXPECT_EQ(e.move, c.expected) << c.second_key << " " << c.second_move;
    }
}

// A save takes the entry if its bound is exact, if the key or the generation differs, or if depth
// + 3, plus 2 for a PV node, is greater than the stored byte - 4. One passing condition is enough;
// the cases vary them around the limit of 13 - 4 = 9.
TEST(TranspositionTable, OverwriteRule) {
    // Stored: depth 10 (byte 13), lower bound, generation 4, key 0x5555.
    struct Case {
        uint16_t key;
        int depth;
        bool pv;
        Bound bound;
        uint8_t generation;
        bool overwritten;
    };
    const Case cases[] = {
        {0x5555, 6, false, BOUND_LOWER, 4, false},   // 6 + 3 <= 13 - 4
        {0x5555, 7, false, BOUND_LOWER, 4, true},    // 7 + 3 > 9
        {0x5555, 4, true, BOUND_UPPER, 4, false},    // 4 + 2 + 3 <= 9
        {0x5555, 5, true, BOUND_UPPER, 4, true},     // 5 + 2 + 3 > 9
        {0x5555, -2, false, BOUND_EXACT, 4, true},   // exact always
        {0x5555, 0, false, BOUND_LOWER, 5, true},    // another search
        {0x5556, 0, false, BOUND_LOWER, 4, true},    // another position
        {0x5555, -2, false, BOUND_NONE, 4, false},
    };
    for (const Case& c : cases) {
        Table t;
        TTEntry& e = t.tt.table[0].entry[1];
        // The zeroed entry has key 0, so this first save counts as another position and is
        // accepted.
        e.save(0x5555, 100, false, BOUND_LOWER, 10, NO_MOVE, 50, 4);
        e.save(c.key, 200, c.pv, c.bound, c.depth, NO_MOVE, 60, c.generation);
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " pv " << c.pv << " bound " << int(c.bound));
        if (c.overwritten) {
            EXPECT_EQ(e.key, c.key);
            EXPECT_EQ(e.depth, uint8_t(c.depth + 3));
            EXPECT_EQ(e.gen_bound, uint8_t(c.bound << 5 | int(c.pv) << 7 | c.generation));
            EXPECT_EQ(e.value, 200);
            EXPECT_EQ(e.eval, 60);
        } else {
            // After a refusal the old fields must survive together. A mix of old depth and new
            // value would claim a depth that the value was not searched to.
            EXPECT_EQ(e.depth, 13);
            EXPECT_EQ(e.gen_bound, uint8_t(BOUND_LOWER << 5 | 4));
            EXPECT_EQ(e.value, 100);
            EXPECT_EQ(e.eval, 50);
        }
    }
}

// A refused save lowers the stored byte by one when the value is at least 31754 in magnitude, the
// bound is not exact and the byte is at least 8. A deep mate bound thus gets easier to replace
// with each refusal, and ageing stops at byte 7, where a save of depth 1 passes: 1 + 3 > 7 - 4.
TEST(TranspositionTable, RefusedSavesAgeNonExactMateEntries) {
    struct Case {
        int stored_depth;
        Value value;
        Bound bound;
        int expected_byte;
    };
    const Case cases[] = {
        {10, 31800, BOUND_LOWER, 12},  {10, -31754, BOUND_UPPER, 12}, {10, 32000, BOUND_LOWER, 12},
        {10, -32000, BOUND_UPPER, 12}, {5, 31900, BOUND_LOWER, 7},    // byte 8: the shallowest aged
        {4, 31900, BOUND_LOWER, 7},                                   // byte 7: never aged
        {10, 31753, BOUND_LOWER, 13},  {10, -31753, BOUND_UPPER, 13}, // not a mate score
        {10, 31800, BOUND_EXACT, 13},  {10, 500, BOUND_LOWER, 13},
    };
    for (const Case& c : cases) {
        Table t;
        TTEntry& e = t.tt.table[0].entry[2];
        e.save(0x7777, c.value, false, c.bound, c.stored_depth, NO_MOVE, 0, 0);
        e.save(0x7777, 0, false, BOUND_UPPER, -2, NO_MOVE, 0, 0);  // refused: -2 + 3 <= byte - 4
        EXPECT_EQ(e.depth, c.expected_byte) << c.stored_depth << " " << c.value;
        EXPECT_EQ(e.value, c.value);
    }
    // Every refused save takes one more ply.
    Table t;
    TTEntry& e = t.tt.table[0].entry[0];
    e.save(0x7777, 31999, false, BOUND_LOWER, 8, NO_MOVE, 0, 0);
    for (int i = 0; i < 3; ++i)
        e.save(0x7777, 0, false, BOUND_LOWER, -2, NO_MOVE, 0, 0);
    // Byte 11 goes to 10, 9 and 8. It is still at least 8 before each of the three steps, so none
    // is skipped.
    EXPECT_EQ(e.depth, 11 - 3);
}

TEST(TranspositionTable, MissReplacesTheLeastWorthEntry) {
    // worth = stored byte - 8 x relative age; ties keep the earlier entry.
    struct Case {
        int bytes[3];
        uint8_t generations[3];
        int victim;
    };
    const Case cases[] = {
        {{5, 5, 5}, {0, 0, 0}, 0},    {{6, 5, 5}, {0, 0, 0}, 1},  {{6, 6, 5}, {0, 0, 0}, 2},
        {{5, 6, 5}, {0, 0, 0}, 0},
        {{20, 13, 13}, {0, 1, 1}, 0},  // 20 - 16 = 4 beats 13 - 8 = 5 twice
        {{20, 13, 3}, {0, 1, 2}, 2},   // 3 - 0 < 20 - 16
        {{4, 12, 12}, {2, 1, 1}, 0},   // 4 everywhere: the earliest stays the victim
        {{40, 40, 40}, {2, 2, 1}, 2},  // one search old
        {{40, 40, 40}, {3, 2, 2}, 0},  // written "next" search: 31 searches old
    };
    for (const Case& c : cases) {
        Table t;
        // Age is counted back from this generation modulo 32. An entry of generation 1 is one
        // search old, while one of generation 3 is 2 - 3 + 32 = 31 old and worth 40 - 8 x 31 =
        // -208.
        t.tt.generation = 2;
        for (int i = 0; i < 3; ++i)
            t.tt.table[0].entry[i].save(0x100 + i, 0, false, BOUND_LOWER, c.bytes[i] - 3, NO_MOVE, 0,
                                        c.generations[i]);
        // The top bits of 0x4242 are zero, so the probe looks at cluster 0. The keys there are
        // 0x100 to 0x102, hence a miss, and the writer is the victim.
        EXPECT_EQ(t.tt.probe(0x4242).writer, &t.tt.table[0].entry[c.victim]) << c.bytes[0] << c.bytes[1] << c.bytes[2];
    }
}

// The size is shared out over the distinct nodes that threads are bound to, and each share must
// reach 8 GiB. For example 24576 MiB on nodes 0, 2 and 4 gives 8192 MiB each and passes, while
// 24575 MiB falls just short.
TEST(TranspositionTable, OneGibPagesFromEightGibPerNode) {
    struct Case {
        size_t size_mb;
        std::vector<size_t> bound;
        bool huge;
    };
    const Case cases[] = {
        {16384, {0, 1}, true}, {16383, {0, 1}, false}, {8192, {}, true},       {8191, {}, false},
        {8192, {0, 0}, true},  {24576, {0, 2, 4}, true}, {24575, {4, 2, 0}, false},
        {1, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tt_wants_1gib_pages(uint64_t(c.size_mb) << 20, nodes_in_use(c.bound)), c.huge) << c.size_mb;
    // No binding counts as one node, which also keeps the division by the node count valid.
    EXPECT_EQ(nodes_in_use({}), 1u);
    // Repeated nodes count once, however many threads share them.
    EXPECT_EQ(nodes_in_use({3, 3, 3}), 1u);
    EXPECT_EQ(nodes_in_use({0, 1, 0, 2}), 3u);
}

// Slices are half-open ranges of clusters / n clusters, with the last one stretched to the end.
// With fewer clusters than slices the quotient is 0: for 2 clusters in 3 slices the first two are
// empty and the last clears both.
TEST(TranspositionTable, ClearSlices) {
    struct Case {
        uint64_t clusters;
        size_t n;
        std::vector<ClusterRange> slices;
    };
    const Case cases[] = {
        {12, 3, {{0, 4}, {4, 8}, {8, 12}}},
        {14, 3, {{0, 4}, {4, 8}, {8, 14}}},  // the last takes the remainder
        {5, 1, {{0, 5}}},
        {2, 3, {{0, 0}, {0, 0}, {0, 2}}},
    };
    for (const Case& c : cases)
        for (size_t i = 0; i < c.n; ++i) {
            const ClusterRange r = clear_slice_range(c.clusters, i, c.n);
            EXPECT_EQ(r.begin, c.slices[i].begin) << c.clusters << "/" << c.n << " slice " << i;
            EXPECT_EQ(r.end, c.slices[i].end) << c.clusters << "/" << c.n << " slice " << i;
        }

    // An uneven split on a real table: only the last slice reaches the end.
    Table t;
    // 1001 / 4 = 250, so slice 3 covers 750 to 1000. Cluster 1001 is filled as well but lies past
    // the count, as a guard that must keep its 0xff bytes.
    t.tt.cluster_count = 1001;
    std::memset(static_cast<void*>(t.tt.table), 0xff, 1002 * sizeof(Cluster));
    t.tt.clear_slice(3, 4);
    for (uint64_t i = 0; i < 1002; ++i)
        EXPECT_EQ(t.tt.table[i].entry[0].key, i >= 750 && i < 1001 ? 0 : 0xffff) << i;
    // The last slice has already run, so this also shows that the slices do not depend on their
    // order.
    for (size_t i = 0; i < 3; ++i)
        t.tt.clear_slice(i, 4);
    for (uint64_t i = 0; i < 1001; ++i)
        ASSERT_EQ(t.tt.table[i].entry[2].eval, 0) << i;
    EXPECT_EQ(t.tt.table[1001].entry[0].key, 0xffff);
}

// The result lists thread indexes, sorted by node and in index order within a node. For the nodes
// {2, 0, 1, 0, 2} threads 1 and 3 come first for node 0, then 2 for node 1, then 0 and 4 for node
// 2. Without a binding the order stays as it is.
TEST(TranspositionTable, ClearOrderGroupsBoundThreadsByNode) {
    using Order = std::vector<size_t>;
    EXPECT_EQ(clear_thread_order(4, {}), (Order{0, 1, 2, 3}));
    EXPECT_EQ(clear_thread_order(4, {1, 0, 1, 0}), (Order{1, 3, 0, 2}));
    EXPECT_EQ(clear_thread_order(5, {2, 0, 1, 0, 2}), (Order{1, 3, 2, 0, 4}));
    EXPECT_EQ(clear_thread_order(1, {0}), (Order{0}));
}

TEST(TranspositionTable, Hashfull) {
    Table t;
    // Junk first, so that the zero counts below are the work of the clear and not of fresh memory.
    std::memset(static_cast<void*>(t.tt.table), 0xff, TEST_CLUSTERS * sizeof(Cluster));
    t.clear_all();
    EXPECT_EQ(t.tt.hashfull(0), 0);
    EXPECT_EQ(t.tt.hashfull(999), 0);

    // One entry in every cluster: a third.
    for (uint64_t c = 0; c < 1000; ++c) {
        const Key k = key_in(c, 1);
        t.tt.probe(k).writer->save(k, 0, false, BOUND_LOWER, 0, NO_MOVE, 0, t.tt.generation);
    }
    // 1000 of the 3000 entries sampled, in thousandths and rounded down.
    EXPECT_EQ(t.tt.hashfull(0), 333);
    for (uint64_t c = 0; c < 1000; ++c)
        for (uint16_t low = 2; low <= 3; ++low) {
            const Key k = key_in(c, low);
            const TTData d = t.tt.probe(k);
            ASSERT_FALSE(d.found);
            // Entries saved so far have byte 3 or 1 and free ones byte 0, so each miss is offered
            // a free entry. The cluster fills up without an eviction.
            d.writer->save(k, 0, false, BOUND_LOWER, -2, NO_MOVE, 0, t.tt.generation);
        }
    EXPECT_EQ(t.tt.hashfull(0), 1000);
    // Entries beyond the first 1,000 clusters are not looked at.
    const Key far = key_in(5000, 9);
    t.tt.probe(far).writer->save(far, 0, false, BOUND_LOWER, 3, NO_MOVE, 0, t.tt.generation);
    EXPECT_EQ(t.tt.hashfull(0), 1000);

    t.tt.advance_generation();
    EXPECT_EQ(t.tt.hashfull(0), 0);
    // The argument is the greatest age, in searches, that still counts. One advance makes the
    // entries one search old, so 0 leaves them out and 1 takes them in.
    EXPECT_EQ(t.tt.hashfull(1), 1000);
    EXPECT_EQ(t.tt.hashfull(999), 1000);
    // With the advance above this makes 32, which wraps the five-bit generation back to 0.
    for (int i = 0; i < 31; ++i)
        t.tt.advance_generation();
    EXPECT_EQ(t.tt.generation, 0);
    EXPECT_EQ(t.tt.hashfull(0), 1000);  // 32 searches old counts as new again

    // 32768 = 7 x 4681 + 1, so here too the last slice has to pick up a remainder.
    t.clear_all(7);
    EXPECT_EQ(t.tt.hashfull(999), 0);
}

// The real thing: slices zeroed by the pool's threads, three of them, so
// that the split is uneven (1 MiB = 32768 clusters).
TEST(TranspositionTable, ResizeAndClearOnThePool) {
    SearchTesting::SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(3, "none");
    // Other live blocks may be registered too, so the test compares with this starting count.
    const size_t blocks = registered_large_page_count();
    env.tt.resize(1, env.pool);
    EXPECT_EQ(env.tt.cluster_count, TEST_CLUSTERS);
    EXPECT_EQ(registered_large_page_count(), blocks + 1);
    // At least, because a block may be longer than what was asked for.
    EXPECT_GE(registered_large_page_length(env.tt.table).value_or(0), TEST_CLUSTERS * sizeof(Cluster));

    std::memset(static_cast<void*>(env.tt.table), 0x5a, TEST_CLUSTERS * sizeof(Cluster));
    env.tt.generation = 17;
    // The bytes are read straight after this call with no wait, so clear must not return before
    // the pool's threads have finished their slices.
    env.tt.clear(env.pool);
    EXPECT_EQ(env.tt.generation, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(env.tt.table);
    EXPECT_EQ(std::count(bytes, bytes + TEST_CLUSTERS * sizeof(Cluster), 0), ptrdiff_t(TEST_CLUSTERS * sizeof(Cluster)));
    EXPECT_EQ(env.tt.hashfull(999), 0);

    // A new size replaces the block; the old one is gone.
    env.tt.resize(3, env.pool);
    EXPECT_EQ(env.tt.cluster_count, 3 * TEST_CLUSTERS);
    EXPECT_EQ(registered_large_page_count(), blocks + 1);
    const Key k = ~Key(0);
    env.tt.probe(k).writer->save(k, 5, false, BOUND_EXACT, 4, NO_MOVE, 6, env.tt.generation);
    // 98304 clusters are no power of two. The largest key still maps to the last one, and the save
    // above shows that the end of the new block can be written.
    EXPECT_EQ(env.tt.cluster_of(k), env.tt.table + 3 * TEST_CLUSTERS - 1);
    EXPECT_TRUE(env.tt.probe(k).found);
}

// Threads probing and saving the same clusters at once: torn entries are
// allowed, undefined behaviour is not (run under ThreadSanitizer).
TEST(TranspositionTable, ConcurrentProbesAndSaves) {
    Table t;
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back([&t, id] {
            for (int i = 0; i < 20000; ++i) {
                // Each thread uses two keys per cluster and the four threads use different ones,
                // so eight keys compete for three entries and evictions go on throughout. For
                // cluster 0, thread 0 uses the low parts 1 and 9, thread 1 uses 2 and 10.
                const Key k = key_in(uint64_t(i % 8), uint16_t(1 + (i * 7 + id) % 16));
                TTData d = t.tt.probe(k);
                d.writer->save(k, i % 3000, id & 1, Bound(1 + i % 3), i % 20, Move(i), -i % 3000,
                               t.tt.generation);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_LE(t.tt.hashfull(999), 1000);
}

}  // namespace
}  // namespace QV_NS
