#include "nnue/network_allocation.h"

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
    std::memcpy(dst.biases, src.biases, sizeof(dst.biases));
    std::memcpy(dst.psq_weights, src.psq_weights, sizeof(dst.psq_weights));
    std::memcpy(dst.threat_weights, src.threat_weights, sizeof(dst.threat_weights));
    std::memcpy(dst.psq_psqt, src.psq_psqt, sizeof(dst.psq_psqt));
    std::memcpy(dst.threat_psqt, src.threat_psqt, sizeof(dst.threat_psqt));
    for (int b = 0; b < LAYER_STACK_COUNT; ++b) {
        LayerStack& d = dst.stacks[b];
        const LayerStack& s = src.stacks[b];
        std::memcpy(d.l1_biases, s.l1_biases, sizeof(d.l1_biases));
        std::memcpy(d.l1_weights, s.l1_weights, sizeof(d.l1_weights));
        std::memcpy(d.l2_biases, s.l2_biases, sizeof(d.l2_biases));
        std::memcpy(d.l2_weights, s.l2_weights, sizeof(d.l2_weights));
        d.out_bias = s.out_bias;
        std::memcpy(d.out_weights, s.out_weights, sizeof(d.out_weights));
    }
}

}  // namespace QV_NS::Eval::NNUE
