// The shared transposition table: its data layout and the cluster addressing
// that making a move uses to prefetch. Probing, storing, sizing and clearing
// belong to the search.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace QV_NS {

struct TTEntry {
    uint16_t key;       // low 16 bits of the key stored under
    uint8_t depth;      // stored depth + 3; 0 = empty
    uint8_t gen_bound;  // bits 0-4 generation, 5-6 bound, 7 pv flag
    uint16_t move;
    int16_t value;
    int16_t eval;
};

struct Cluster {
    TTEntry entry[3];
    uint8_t padding[2];
};

static_assert(sizeof(TTEntry) == 10);
static_assert(sizeof(Cluster) == 32);

struct TranspositionTable {
    uint64_t cluster_count = 0;
    Cluster* table = nullptr;
    uint8_t generation = 0;

    // The high 64 bits of key x cluster_count spread keys evenly over any
    // cluster count.
    Cluster* cluster_of(Key key) const {
        return table + uint64_t((unsigned __int128)key * cluster_count >> 64);
    }
};

}  // namespace QV_NS
