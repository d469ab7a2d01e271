// Deterministic pseudo-random networks and accumulator states for tests,
// benchmarks and the test-network generator. The values are drawn in file
// order and stored through this copy's layout, so one seed gives the same
// logical network in every copy. The mix of value ranges reaches every weight
// path, wraps int16 accumulator lanes and drives every activation to both of
// its limits.
#pragma once

#include <cstdint>
#include <string>

#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

// SplitMix64: small, fast and fully specified.
class TestRng {
public:
    explicit TestRng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }

private:
    uint64_t state_;
};

// The description a generated network carries.
std::string random_network_description(uint64_t seed);

// Overwrites every weight of net (not `loaded`).
void fill_random_network(Network& net, uint64_t seed);

// One perspective's accumulator state with lanes of every kind: whole zero
// groups, negative, 0..255, above 255 and at the int16 limits; PSQT sums up to
// the int32 limits.
void fill_random_accumulator(TestRng& rng, int16_t* accumulation, int32_t* psqt);

}  // namespace QV_NS::Eval::NNUE
