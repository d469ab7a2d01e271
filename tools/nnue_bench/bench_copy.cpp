// The benchmark body, compiled inside every engine copy. Every figure is the
// best of several timed runs, in time-stamp-counter ticks per operation.
#include <x86intrin.h>

#include <cstring>
#include <memory>
#include <vector>

#include "board/attack_tables.h"
#include "board/movegen.h"
#include "board/position.h"
#include "engine/static_init.h"
#include "nnue/accumulator.h"
#include "nnue/forward_pass.h"
#include "nnue/network_allocation.h"
#include "nnue/nnue_kernels.h"
#include "nnue/random_network.h"
#include "platform/large_pages.h"

namespace QV_NS {

using namespace Eval::NNUE;

constexpr int NNUE_BENCH_RESULTS = 7;

namespace {

// How long and how often each measurement runs.
struct BenchTiming {
    uint64_t ticks_per_run;  // time-stamp-counter ticks of one timed run
    int runs;
};

// Runs `batch` (which does some operations and returns how many) until one
// run's ticks are used up, `runs` times; returns the fewest ticks per
// operation of any run.
template <typename Batch>
double best_ticks_per_op(const BenchTiming& t, Batch&& batch) {
    double best = 0;
    for (int r = 0; r < t.runs; ++r) {
        uint64_t ops = 0;
        const uint64_t t0 = __rdtsc();
        uint64_t elapsed = 0;
        do {
            ops += batch();
            elapsed = __rdtsc() - t0;
        } while (elapsed < t.ticks_per_run);
        const double per_op = double(elapsed) / double(ops);
        if (r == 0 || per_op < best)
            best = per_op;
    }
    return best;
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

// A fixed line of play from the start position (pseudo-random legal moves),
// long enough to pass through captures, checks and king moves.
std::vector<Move> bench_line(int plies) {
    Position pos;
    std::vector<StateInfo> states(size_t(plies) + 1);
    pos.set("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1", &states[0]);
    std::vector<Move> line;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (int ply = 0; ply < plies; ++ply) {
        Move list[MAX_MOVES];
        const int n = int(generate_legal(pos, list) - list);
        if (!n)
            break;
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const Move m = list[(s >> 33) % uint64_t(n)];
        pos.do_move(m, states[size_t(ply) + 1]);
        line.push_back(m);
    }
    return line;
}

// Incremental updates (do_move, then both perspectives brought up to date
// from the previous ply, refreshing where a move demands it) and forced
// refreshes (the stack reset at every ply of the line, warm cache).
void bench_accumulators(const Network& net, const BenchTiming& timing, double* update_ticks,
                        double* refresh_ticks, int64_t& checksum) {
    const std::vector<Move> line = bench_line(160);
    auto stack = std::make_unique<AccumulatorStack>();
    auto cache = std::make_unique<AccumulatorCache>();
    cache->reset(net);
    std::vector<StateInfo> states(line.size() + 1);
    Position pos;
    pos.set("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1", &states[0]);

    *update_ticks = best_ticks_per_op(timing, [&] {
        stack->reset();
        update_accumulators(*stack, pos, net, *cache);
        for (size_t i = 0; i < line.size(); ++i) {
            BoardDelta& delta = stack->push();
            pos.do_move(line[i], states[i + 1], pos.gives_check(line[i]), delta, nullptr, nullptr);
            update_accumulators(*stack, pos, net, *cache);
        }
        checksum += stack->top().accumulation[0][5] + stack->top().psqt[1][7];
        for (size_t i = line.size(); i-- > 0;) {
            pos.undo_move(line[i]);
            stack->pop();
        }
        return uint64_t(line.size());
    });
    *refresh_ticks = best_ticks_per_op(timing, [&] {
        for (size_t i = 0; i < line.size(); ++i) {
            pos.do_move(line[i], states[i + 1]);
            stack->reset();
            update_accumulators(*stack, pos, net, *cache);
            checksum += stack->top().accumulation[1][9];
        }
        for (size_t i = line.size(); i-- > 0;)
            pos.undo_move(line[i]);
        return uint64_t(line.size());
    });
}

}  // namespace

// In time-stamp-counter ticks per operation, each the best of `runs` runs of
// `ticks_per_run` ticks: results[0] a forward pass with one fixed layer stack
// (as in a search, where the stack changes only with material), [1] a forward
// pass cycling through all 16 stacks, [2] an accumulator row update of a
// move-sized feature list, [3] the rows such an update applies on average,
// [4] an incremental position update (do_move + both perspectives), [5] a
// forced refresh (both perspectives of a position), [6] a checksum of the
// outputs (so nothing is optimised away). The network is pseudo-random.
void nnue_bench_run(double ticks_per_run, int runs, double* results) {
    run_static_initialisers();
    init_board_tables();
    // The network in large pages, as the engine's replicas hold it: with 4 KB
    // pages nearly every row of the 62 MB of weights would also miss the TLB.
    struct LargePageDeleter {
        void operator()(Network* n) const { free_large_pages(n); }
    };
    std::unique_ptr<Network, LargePageDeleter> net(
        static_cast<Network*>(allocate_large_pages(sizeof(Network), false)));
    if (!net) {
        for (int i = 0; i < NNUE_BENCH_RESULTS; ++i)
            results[i] = 0;
        return;
    }
    const BenchTiming timing{uint64_t(ticks_per_run), runs};
    fill_random_network(*net, 1);
    TestRng rng(2);

    constexpr int STATES = 64;
    constexpr int PASSES_PER_BATCH = 1024;
    constexpr int FIXED_BUCKET = 11;  // the start position's
    std::vector<BenchAccumulators> states(STATES);
    for (BenchAccumulators& s : states) {
        fill_random_accumulator(rng, s.acc[0], s.psqt[0]);
        fill_random_accumulator(rng, s.acc[1], s.psqt[1]);
    }
    int64_t checksum = 0;
    for (int cycling = 0; cycling < 2; ++cycling) {
        uint64_t passes = 0;
        results[cycling] = best_ticks_per_op(timing, [&] {
            for (int i = 0; i < PASSES_PER_BATCH; ++i, ++passes) {
                const BenchAccumulators& s = states[passes % STATES];
                const int bucket = cycling ? int(passes % LAYER_STACK_COUNT) : FIXED_BUCKET;
                const NetworkOutput o = forward_pass(*net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
                checksum += o.psqt + o.positional;
            }
            return uint64_t(PASSES_PER_BATCH);
        });
    }

    constexpr int MOVES = 256;
    std::vector<MoveRows> moves(MOVES);
    uint64_t total_rows = 0;
    for (MoveRows& m : moves) {
        m.n_psq_added = 1;
        m.n_psq_removed = 1 + (rng.next() % 4 == 0);  // a capture now and then
        m.n_threat_added = size_t(rng.range(0, 8));
        m.n_threat_removed = size_t(rng.range(0, 8));
        for (uint16_t& i : m.psq_added) i = uint16_t(rng.range(0, PSQ_FEATURE_COUNT - 1));
        for (uint16_t& i : m.psq_removed) i = uint16_t(rng.range(0, PSQ_FEATURE_COUNT - 1));
        for (uint16_t& i : m.threat_added) i = uint16_t(rng.range(0, THREAT_FEATURE_COUNT - 1));
        for (uint16_t& i : m.threat_removed) i = uint16_t(rng.range(0, THREAT_FEATURE_COUNT - 1));
        total_rows += m.n_psq_added + m.n_psq_removed + m.n_threat_added + m.n_threat_removed;
    }
    BenchAccumulators& a = states[0];
    uint64_t updates = 0;
    results[2] = best_ticks_per_op(timing, [&] {
        for (int i = 0; i < MOVES; ++i, ++updates) {
            const MoveRows& m = moves[updates % MOVES];
            const RowList added[] = {psq_rows(*net, m.psq_added, m.n_psq_added),
                                     threat_rows(*net, m.threat_added, m.n_threat_added)};
            const RowList removed[] = {psq_rows(*net, m.psq_removed, m.n_psq_removed),
                                       threat_rows(*net, m.threat_removed, m.n_threat_removed)};
            const int src = int(updates & 1);
            update_accumulator_rows(a.acc[src], a.psqt[src], a.acc[src ^ 1], a.psqt[src ^ 1], added, removed);
        }
        return uint64_t(MOVES);
    });
    results[3] = double(total_rows) / MOVES;
    checksum += a.acc[0][17] + a.psqt[1][3];
    bench_accumulators(*net, timing, &results[4], &results[5], checksum);
    results[6] = double(checksum);
}

}  // namespace QV_NS
