// Helpers of the network tests: one shared pseudo-random network per test
// process, serialised content, zstd compression, scratch directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nnue/network.h"
#include "nnue/network_allocation.h"

namespace QV_NS::Eval::NNUE::Testing {

constexpr uint64_t TEST_NETWORK_SEED = 20240611;

// The pseudo-random network of TEST_NETWORK_SEED, built on first use.
const Network& shared_random_network();

// Whether every weight tensor of a and b is equal.
bool same_weights(const Network& a, const Network& b);
// Whether every byte of net's weights is zero: a block no load has written
// (in memory a zero weight row is not all zero bytes; see zero_network).
bool all_weights_zero(const Network& net);
// A network whose weights are all zero.
NetworkPtr zero_network();

// The file content (uncompressed) of net with a description.
std::vector<uint8_t> serialise(const Network& net, const std::string& description);
std::vector<uint8_t> zstd_compress(const std::vector<uint8_t>& bytes);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// Changes the working directory for the object's lifetime.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::string previous_;
};

}  // namespace QV_NS::Eval::NNUE::Testing
