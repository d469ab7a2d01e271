#include "search/transposition_table.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/large_pages.h"
#include "platform/process_exit.h"
#include "search/thread_pool.h"

namespace QV_NS {

namespace {

// Every search thread reads and writes entries at once: each field is one
// relaxed access, so a race can tear an entry but is never undefined.
template <typename T>
T load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

constexpr int GENERATION_MASK = 31;
constexpr int BOUND_SHIFT = 5;
constexpr int PV_SHIFT = 7;
constexpr int DEPTH_OFFSET = 3;
// A save this much shallower than the stored entry of the same position is
// refused (within one search, for non-exact bounds).
constexpr int REPLACE_DEPTH_MARGIN = 4;
// Refused saves age deep non-exact mate entries by one ply each.
constexpr int AGEING_MIN_STORED_DEPTH = 8;
constexpr int HASHFULL_CLUSTERS = 1000;

int relative_age(uint8_t table_generation, uint8_t gen_bound) {
    return (int(table_generation) - int(gen_bound & GENERATION_MASK)) & GENERATION_MASK;
}

// Lower is the better victim.
int worth(const TTEntry& e, uint8_t generation) {
    return int(load(e.depth)) - 8 * relative_age(generation, load(e.gen_bound));
}

}  // namespace

void TTEntry::save(Key k, Value v, bool pv, Bound b, int d, Move m, Value ev, uint8_t generation) {
    const uint16_t k16 = uint16_t(k);
    const uint16_t old_key = load(key);

    // A save without a move keeps the move already known for this position.
    if (m != NO_MOVE || old_key != k16)
        store(move, m);

    const int stored_depth = load(depth);
    const uint8_t old_gen_bound = load(gen_bound);
    if (b == BOUND_EXACT || old_key != k16 || d + 2 * int(pv) + DEPTH_OFFSET > stored_depth - REPLACE_DEPTH_MARGIN
        || (old_gen_bound & GENERATION_MASK) != generation) {
        store(key, k16);
        store(depth, uint8_t(d + DEPTH_OFFSET));
        store(gen_bound, uint8_t(int(b) << BOUND_SHIFT | int(pv) << PV_SHIFT | generation));
        store(value, int16_t(v));
        store(eval, int16_t(ev));
        return;
    }

    // A deep mate bound that keeps being refused would otherwise stay forever.
    const int old_value = load(value);
    const int magnitude = old_value < 0 ? -old_value : old_value;
    if (stored_depth >= AGEING_MIN_STORED_DEPTH && Bound((old_gen_bound >> BOUND_SHIFT) & 3) != BOUND_EXACT
        && magnitude >= MATE_THRESHOLD && magnitude <= MATE_VALUE)
        store(depth, uint8_t(stored_depth - 1));
}

TranspositionTable::~TranspositionTable() { free_large_pages(table); }

TTData TranspositionTable::probe(Key key) const {
    Cluster* const c = cluster_of(key);
    const uint16_t k16 = uint16_t(key);
    for (TTEntry& e : c->entry)
        if (load(e.key) == k16) {
            const uint8_t d = load(e.depth);
            const uint8_t gb = load(e.gen_bound);
            return TTData{d != 0,
                          load(e.move),
                          Value(load(e.value)),
                          Value(load(e.eval)),
                          int(d) - DEPTH_OFFSET,
                          Bound((gb >> BOUND_SHIFT) & 3),
                          bool(gb >> PV_SHIFT),
                          &e};
        }

    TTEntry* victim = worth(c->entry[0], generation) <= worth(c->entry[1], generation) ? &c->entry[0] : &c->entry[1];
    if (worth(c->entry[2], generation) < worth(*victim, generation))
        victim = &c->entry[2];
    return TTData{false, NO_MOVE, NONE_VALUE, NONE_VALUE, -DEPTH_OFFSET, BOUND_NONE, false, victim};
}

void TranspositionTable::resize(size_t size_mb, ThreadPool& pool) {
    // The old block goes first so that both never need to fit at once; no
    // pointer to it survives, whatever happens next.
    free_large_pages(table);
    table = nullptr;
    cluster_count = 0;

    const uint64_t bytes = uint64_t(size_mb) << 20;
    void* block = allocate_large_pages(bytes, tt_wants_1gib_pages(bytes, nodes_in_use(pool.bound_thread_to_node)));
    if (!block) {
        std::fprintf(stderr, "Failed to allocate %zuMB for transposition table.\n", size_mb);
        std::fflush(stderr);
        exit_process_now(1);
    }
    table = static_cast<Cluster*>(block);
    cluster_count = bytes / sizeof(Cluster);
    clear(pool);
}

ClusterRange clear_slice_range(uint64_t cluster_count, size_t i, size_t n) {
    const uint64_t s = cluster_count / n;
    return {i * s, i + 1 == n ? cluster_count : i * s + s};
}

std::vector<size_t> clear_thread_order(size_t thread_count, const std::vector<size_t>& bound_thread_to_node) {
    std::vector<size_t> order(thread_count);
    for (size_t i = 0; i < thread_count; ++i)
        order[i] = i;
    if (bound_thread_to_node.size() == thread_count)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return bound_thread_to_node[a] < bound_thread_to_node[b];
        });
    return order;
}

size_t nodes_in_use(const std::vector<size_t>& bound_thread_to_node) {
    if (bound_thread_to_node.empty())
        return 1;
    return std::set<size_t>(bound_thread_to_node.begin(), bound_thread_to_node.end()).size();
}

void TranspositionTable::clear_slice(size_t i, size_t n) {
    const ClusterRange r = clear_slice_range(cluster_count, i, n);
    std::memset(static_cast<void*>(table + r.begin), 0, (r.end - r.begin) * sizeof(Cluster));
}

void TranspositionTable::clear(ThreadPool& pool) {
    generation = 0;
    const size_t n = pool.size();
    const std::vector<size_t> order = clear_thread_order(n, pool.bound_thread_to_node);
    for (size_t i = 0; i < n; ++i)
        pool.threads[order[i]]->run_job([this, i, n] { clear_slice(i, n); });
    for (auto& thread : pool.threads)
        thread->wait_until_idle();
}

int TranspositionTable::hashfull(int max_age) const {
    const uint64_t clusters = std::min<uint64_t>(HASHFULL_CLUSTERS, cluster_count);
    int count = 0;
    for (uint64_t i = 0; i < clusters; ++i)
        for (const TTEntry& e : table[i].entry)
            count += load(e.depth) != 0 && relative_age(generation, load(e.gen_bound)) <= max_age;
    return count / 3;
}

}  // namespace QV_NS
