// Cross-copy probes of the network: forward passes, row updates, file bytes.
#include <cstring>
#include <vector>

#include "nnue/evaluation_blend.h"
#include "nnue/forward_pass.h"
#include "nnue/network_allocation.h"
#include "nnue/network_file.h"
#include "nnue/network_writer.h"
#include "nnue/nnue_kernels.h"
#include "nnue/random_network.h"
#include "nnue/reference_kernels.h"
#include "probe_digest.h"
#include "probes.h"

namespace QV_NS {

using namespace Eval::NNUE;

namespace {


// The copy's pseudo-random network, in the copy's own layout (built once).
const Network& probe_network() {
    static NetworkPtr net = [] {
        NetworkPtr n = allocate_network();
        fill_random_network(*n, 99);
        return n;
    }();
    return *net;
}

struct alignas(64) ProbeAccumulators {
    int16_t acc[2][TRANSFORMED_LANES];
    int32_t psqt[2][PSQT_BUCKETS];
};

}  // namespace

// Forward passes and blends on random accumulator states, every bucket.
std::string probe_nnue_forward() {
    const Network& net = probe_network();
    TestRng rng(5);
    ProbeAccumulators s;
    Digest d, blend;
    int mismatches = 0;
    for (int i = 0; i < 4000; ++i) {
        fill_random_accumulator(rng, s.acc[0], s.psqt[0]);
        fill_random_accumulator(rng, s.acc[1], s.psqt[1]);
        const int bucket = int(rng.next() % LAYER_STACK_COUNT);
        const NetworkOutput o = forward_pass(net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
        const NetworkOutput r = Reference::forward_pass(net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
        mismatches += o.psqt != r.psqt || o.positional != r.positional;
        d.add(o.psqt);
        d.add(o.positional);
        const int32_t major = int32_t(rng.range(0, 2 * (2 * 1305 + 2 * 773 + 2 * 720)));
        const int32_t optimism = int32_t(rng.range(-300, 300));
        const int32_t rule60 = int32_t(rng.range(0, 119));
        blend.add(Eval::blend_evaluation(o.psqt, o.positional, major, optimism, rule60));
    }
    return "forward " + d.hex() + " blend " + blend.hex() + " mismatches " + std::to_string(mismatches);
}

// A chain of accumulator updates with rows of both tensors, lists of any length.
std::string probe_nnue_rows() {
    const Network& net = probe_network();
    TestRng rng(6);
    ProbeAccumulators v, r;
    std::memcpy(v.acc[0], net.biases, sizeof(v.acc[0]));
    std::memset(v.psqt[0], 0, sizeof(v.psqt[0]));
    r = v;
    uint16_t idx[4][160];
    Digest d;
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
        size_t counts[4];
        for (int l = 0; l < 4; ++l) {
            counts[l] = size_t(l < 2 ? rng.range(0, 2) : (i % 50 == 0 ? rng.range(65, 160) : rng.range(0, 12)));
            for (size_t k = 0; k < counts[l]; ++k)
                idx[l][k] = uint16_t(rng.range(0, (l < 2 ? PSQ_FEATURE_COUNT : THREAT_FEATURE_COUNT) - 1));
        }
        const RowList added[] = {psq_rows(net, idx[0], counts[0]), threat_rows(net, idx[2], counts[2])};
        const RowList removed[] = {psq_rows(net, idx[1], counts[1]), threat_rows(net, idx[3], counts[3])};
        const int src = i & 1;
        update_accumulator_rows(v.acc[src], v.psqt[src], v.acc[src ^ 1], v.psqt[src ^ 1], added, removed);
        Reference::update_accumulator_rows(r.acc[src], r.psqt[src], r.acc[src ^ 1], r.psqt[src ^ 1], added,
                                           removed);
        mismatches += std::memcmp(v.acc[src ^ 1], r.acc[src ^ 1], sizeof(v.acc[0])) != 0
                      || std::memcmp(v.psqt[src ^ 1], r.psqt[src ^ 1], sizeof(v.psqt[0])) != 0;
        if (i % 16 == 0) {
            d.add(v.acc[src ^ 1]);
            d.add(v.psqt[src ^ 1]);
        }
    }
    return "rows " + d.hex() + " mismatches " + std::to_string(mismatches);
}

// The file bytes of the copy's network (the same for every layout) and the
// read-back into the copy's layout.
std::string probe_nnue_file() {
    const Network& net = probe_network();
    MemorySink sink;
    sink.bytes.reserve(size_t(70) << 20);
    if (!write_network(sink, net, random_network_description(99)))
        return "write failed";
    Digest d;
    d.add(sink.bytes.data(), sink.bytes.size());
    NetworkPtr back = allocate_network();
    std::string description;
    const bool ok = read_network(sink.bytes.data(), sink.bytes.size(), *back, description);
    const bool same = ok && std::memcmp(back.get(), &net, offsetof(Network, reserved)) == 0;
    return "file " + d.hex() + " size " + std::to_string(sink.bytes.size()) + " read " + (ok ? "ok" : "failed")
           + " same " + (same ? "yes" : "no") + " " + description;
}

}  // namespace QV_NS
