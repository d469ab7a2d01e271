/*
 * Builds the networks, byte buffers, files and working directory that the network tests run on. A
 * network comes either from the fixed seed, shared and read-only, or as a fresh zero-weight block
 * owned by the caller. It can then pass through serialise, zstd_compress and write_file to become
 * a file for a load. The helpers that build a network or compress abort on failure, while the two
 * file helpers report it through their result.
 */
#include "support/nnue_test_support.h"

#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nnue/network_writer.h"
#include "nnue/random_network.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE::Testing {

const Network& shared_random_network() {
    // The static local runs the fill once, on the first call, and later calls return the same
    // object, so tests must not expect a fresh copy.
    static NetworkPtr net = [] {
        NetworkPtr n = allocate_network();
        if (!n)
            std::abort();
        fill_random_network(*n, TEST_NETWORK_SEED);
        return n;
    }();
    return *net;
}

bool same_weights(const Network& a, const Network& b) {
    if (std::memcmp(a.biases, b.biases, sizeof(a.biases)) || std::memcmp(a.psq_weights, b.psq_weights, sizeof(a.psq_weights))
        || std::memcmp(a.threat_weights, b.threat_weights, sizeof(a.threat_weights))
        || std::memcmp(a.psq_psqt, b.psq_psqt, sizeof(a.psq_psqt))
        || std::memcmp(a.threat_psqt, b.threat_psqt, sizeof(a.threat_psqt)))
        return false;
    for (int i = 0; i < LAYER_STACK_COUNT; ++i) {
        // Members are compared one by one, so padding between the arrays of a stack cannot make
        // equal weights look different.
        const LayerStack &x = a.stacks[i], &y = b.stacks[i];
        if (std::memcmp(x.l1_biases, y.l1_biases, sizeof(x.l1_biases))
            || std::memcmp(x.l1_weights, y.l1_weights, sizeof(x.l1_weights))
            || std::memcmp(x.l2_biases, y.l2_biases, sizeof(x.l2_biases))
            || std::memcmp(x.l2_weights, y.l2_weights, sizeof(x.l2_weights)) || x.out_bias != y.out_bias
            || std::memcmp(x.out_weights, y.out_weights, sizeof(x.out_weights)))
            return false;
    }
    return true;
}

bool all_weights_zero(const Network& net) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&net);
    // The scan stops where the reserved member begins, so bytes from there on do not affect the
    // answer.
    for (size_t i = 0; i < offsetof(Network, reserved); ++i)
        if (p[i])
            return false;
    return true;
}

NetworkPtr zero_network() {
    NetworkPtr net = allocate_network();
    if (!net)
        std::abort();
    // These two tables need their in-memory form even for zero weights; the other tensors stay as
    // allocate_network left them.
    store_weight_rows(&net->threat_weights[0][0], THREAT_FEATURE_COUNT);
    store_weight_rows(&net->psq_weights[0][0], PSQ_FEATURE_COUNT);
    return net;
}

std::vector<uint8_t> serialise(const Network& net, const std::string& description) {
    MemorySink sink;
    sink.bytes.reserve(70u << 20);
    write_network(sink, net, description);
    // The move is spelled out because a member of a local is not moved implicitly on return;
    // without it the whole buffer would be copied.
    return std::move(sink.bytes);
}

std::vector<uint8_t> zstd_compress(const std::vector<uint8_t>& bytes) {
    // ZSTD_compressBound gives the worst-case size, so the output cannot run out of room; the
    // buffer is cut to the real length afterwards.
    std::vector<uint8_t> out(ZSTD_compressBound(bytes.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
    if (ZSTD_isError(n))
        std::abort();
    out.resize(n);
    return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and a failed final
    // flush also counts as failure.
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f)
        return bytes;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

WorkingDir::WorkingDir(const std::string& dir) {
    char buf[4096];
    // The old directory is read before chdir, since the destructor needs it to go back.
    if (!getcwd(buf, sizeof(buf)) || chdir(dir.c_str()) != 0)
        std::abort();
    previous_ = buf;
}

WorkingDir::~WorkingDir() {
    if (chdir(previous_.c_str()) != 0)
        std::abort();
}

}  // namespace QV_NS::Eval::NNUE::Testing
