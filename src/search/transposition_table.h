// The shared transposition table: 32-byte clusters of three 10-byte entries,
// read and written by every search thread without locks. Each field is
// accessed with relaxed atomic loads and stores (plain moves on x86-64), so a
// racing write can tear an entry but never makes the table misbehave; the
// search validates every move it takes from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/types.h"

namespace QV_NS {

class ThreadPool;

enum Bound : uint8_t { BOUND_NONE = 0, BOUND_UPPER = 1, BOUND_LOWER = 2, BOUND_EXACT = 3 };

struct TTEntry {
    uint16_t key;       // low 16 bits of the key stored under
    uint8_t depth;      // stored depth + 3; 0 = empty
    uint8_t gen_bound;  // bits 0-4 generation, 5-6 bound, 7 pv flag
    uint16_t move;
    int16_t value;
    int16_t eval;

    void save(Key k, Value v, bool pv, Bound b, int d, Move m, Value ev, uint8_t generation);
};

struct Cluster {
    TTEntry entry[3];
    uint8_t padding[2];
};

static_assert(sizeof(TTEntry) == 10);
static_assert(sizeof(Cluster) == 32);

// What a probe returns.
struct TTData {
    bool found;
    Move move;
    Value value;
    Value eval;
    int depth;
    Bound bound;
    bool is_pv;
    TTEntry* writer;
};

struct TranspositionTable {
    uint64_t cluster_count = 0;
    Cluster* table = nullptr;
    uint8_t generation = 0;

    TranspositionTable() = default;
    ~TranspositionTable();
    TranspositionTable(const TranspositionTable&) = delete;
    TranspositionTable& operator=(const TranspositionTable&) = delete;

    // The high 64 bits of key x cluster_count spread keys evenly over any
    // cluster count.
    Cluster* cluster_of(Key key) const {
        return table + uint64_t((unsigned __int128)key * cluster_count >> 64);
    }

    // Frees the old table, allocates size_mb MiB and clears it on the pool's
    // threads; does not return on failure.
    void resize(size_t size_mb, ThreadPool& pool);
    // Zeroes the table in slices on the pool's threads; generation 0.
    void clear(ThreadPool& pool);
    void advance_generation() { generation = uint8_t((generation + 1) & 31); }
    TTData probe(Key key) const;
    // Per-mille fill of the first 1,000 clusters, counting entries at most
    // max_age generations old.
    int hashfull(int max_age) const;
    // Zeroes slice i of n (the clearing job of one thread).
    void clear_slice(size_t i, size_t n);
};

// Clusters [begin, end) that slice i of n zeroes: equal slices of
// cluster_count / n, the last one also taking the remainder.
struct ClusterRange {
    uint64_t begin;
    uint64_t end;
};
ClusterRange clear_slice_range(uint64_t cluster_count, size_t i, size_t n);

// The threads in the order they receive the slices: pool order, stably
// sorted by node when every thread is bound, so that a node's threads zero
// adjacent memory.
std::vector<size_t> clear_thread_order(size_t thread_count, const std::vector<size_t>& bound_thread_to_node);

// Distinct nodes among the bound threads; 1 when the threads are not bound.
size_t nodes_in_use(const std::vector<size_t>& bound_thread_to_node);

// 1 GiB pages only for a table of at least 8 GiB per node in use.
constexpr uint64_t TT_1GIB_PAGES_PER_NODE = uint64_t(8) << 30;
constexpr bool tt_wants_1gib_pages(uint64_t bytes, size_t node_count) {
    return bytes >= node_count * TT_1GIB_PAGES_PER_NODE;
}

}  // namespace QV_NS
