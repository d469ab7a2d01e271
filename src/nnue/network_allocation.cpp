#include "nnue/network_allocation.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace QV_NS::Eval::NNUE {

void NetworkDeleter::operator()(Network* net) const { std::free(net); }

NetworkPtr allocate_network() {
    void* mem = std::aligned_alloc(alignof(Network), sizeof(Network));
    if (!mem)
        return NetworkPtr();
    std::memset(mem, 0, sizeof(Network));
    return NetworkPtr(static_cast<Network*>(mem));
}

void copy_network_weights(Network& dst, const Network& src) {
    // The weights are everything in front of the reserved bytes.
    std::memcpy(static_cast<void*>(&dst), &src, offsetof(Network, reserved));
}

}  // namespace QV_NS::Eval::NNUE
