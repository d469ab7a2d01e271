// Blocks for networks outside the replication: the engine's first load, the
// working copies of "EvalFile" and "export_net", the loader's scratch block,
// tools and tests. Zero-filled like every new block, mapped straight from
// the kernel.
#pragma once

#include <memory>

#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

struct NetworkDeleter {
    void operator()(Network* net) const;
};
using NetworkPtr = std::unique_ptr<Network, NetworkDeleter>;

// A zero-filled, 64-byte-aligned block; empty when memory is short.
NetworkPtr allocate_network();

// Copies every weight tensor of src into dst (with the alignment padding
// between them); `loaded` and the reserved bytes are left as they are.
void copy_network_weights(Network& dst, const Network& src);

}  // namespace QV_NS::Eval::NNUE
