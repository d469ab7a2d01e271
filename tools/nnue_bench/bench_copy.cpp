// The benchmark body, compiled inside every engine copy.
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/static_init.h"
#include "nnue/forward_pass.h"
#include "nnue/network_allocation.h"
#include "nnue/nnue_kernels.h"
#include "nnue/random_network.h"

namespace QV_NS {

using namespace Eval::NNUE;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct alignas(64) BenchAccumulators {
    int16_t acc[2][TRANSFORMED_LANES];
    int32_t psqt[2][PSQT_BUCKETS];
};

// One move's feature changes: a piece leaves a square and enters another, a
// few attack relations appear and disappear.
struct MoveRows {
    uint16_t psq_added[2], psq_removed[2], threat_added[8], threat_removed[8];
    size_t n_psq_added, n_psq_removed, n_threat_added, n_threat_removed;
};

}  // namespace

// results[0] forward passes/s, [1] accumulator updates/s, [2] rows/s,
// [3] a checksum of the outputs (so nothing is optimised away).
void nnue_bench_run(double seconds, double* results) {
    run_static_initialisers();
    NetworkPtr net = allocate_network();
    if (!net) {
        results[0] = results[1] = results[2] = results[3] = 0;
        return;
    }
    fill_random_network(*net, 1);
    TestRng rng(2);

    constexpr int STATES = 64;
    std::vector<BenchAccumulators> states(STATES);
    for (BenchAccumulators& s : states) {
        fill_random_accumulator(rng, s.acc[0], s.psqt[0]);
        fill_random_accumulator(rng, s.acc[1], s.psqt[1]);
    }
    int64_t checksum = 0;
    uint64_t passes = 0;
    Clock::time_point t0 = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 1024; ++i, ++passes) {
            const BenchAccumulators& s = states[passes % STATES];
            const NetworkOutput o = forward_pass(*net, int(passes % LAYER_STACK_COUNT), s.acc[0], s.acc[1],
                                                 s.psqt[0], s.psqt[1]);
            checksum += o.psqt + o.positional;
        }
        elapsed = seconds_since(t0);
    } while (elapsed < seconds);
    results[0] = double(passes) / elapsed;

    constexpr int MOVES = 256;
    std::vector<MoveRows> moves(MOVES);
    for (MoveRows& m : moves) {
        m.n_psq_added = 1;
        m.n_psq_removed = 1 + (rng.next() % 4 == 0);  // a capture now and then
        m.n_threat_added = size_t(rng.range(0, 8));
        m.n_threat_removed = size_t(rng.range(0, 8));
        for (uint16_t& i : m.psq_added) i = uint16_t(rng.range(0, PSQ_FEATURE_COUNT - 1));
        for (uint16_t& i : m.psq_removed) i = uint16_t(rng.range(0, PSQ_FEATURE_COUNT - 1));
        for (uint16_t& i : m.threat_added) i = uint16_t(rng.range(0, THREAT_FEATURE_COUNT - 1));
        for (uint16_t& i : m.threat_removed) i = uint16_t(rng.range(0, THREAT_FEATURE_COUNT - 1));
    }
    BenchAccumulators& a = states[0];
    uint64_t updates = 0, rows = 0;
    t0 = Clock::now();
    do {
        for (int i = 0; i < 1024; ++i, ++updates) {
            const MoveRows& m = moves[updates % MOVES];
            const RowList added[] = {psq_rows(*net, m.psq_added, m.n_psq_added),
                                     threat_rows(*net, m.threat_added, m.n_threat_added)};
            const RowList removed[] = {psq_rows(*net, m.psq_removed, m.n_psq_removed),
                                       threat_rows(*net, m.threat_removed, m.n_threat_removed)};
            const int src = int(updates & 1);
            update_accumulator_rows(a.acc[src], a.psqt[src], a.acc[src ^ 1], a.psqt[src ^ 1], added, removed);
            rows += m.n_psq_added + m.n_psq_removed + m.n_threat_added + m.n_threat_removed;
        }
        elapsed = seconds_since(t0);
    } while (elapsed < seconds);
    results[1] = double(updates) / elapsed;
    results[2] = double(rows) / elapsed;
    checksum += a.acc[0][17] + a.psqt[1][3];
    results[3] = double(checksum);
}

}  // namespace QV_NS
