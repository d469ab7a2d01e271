// Deterministic pseudo-random network blocks for the replica tests (shared by
// the unit tests and the shared-memory peer helper).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "nnue/network.h"

namespace QV_NS::platform_test {

// Every byte pseudo-random from `seed`, then `loaded` set.
inline std::unique_ptr<Eval::NNUE::Network> make_test_network(uint64_t seed, uint8_t loaded = 1) {
    std::unique_ptr<Eval::NNUE::Network> net(new Eval::NNUE::Network);
    auto* bytes = reinterpret_cast<unsigned char*>(net.get());
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    for (size_t i = 0; i < sizeof(Eval::NNUE::Network); i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const uint64_t v = x * 0x2545F4914F6CDD1DULL;
        std::memcpy(bytes + i, &v, 8);
    }
    net->loaded = loaded;
    return net;
}

}  // namespace QV_NS::platform_test
