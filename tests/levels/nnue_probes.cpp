// Cross-copy probes of the network: forward passes, row updates, file bytes.
#include <cstring>
#include <memory>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/feature_tables.h"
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
#include "../support/random_positions.h"

namespace QV_NS {

using namespace Eval::NNUE;

namespace {


// The copy's pseudo-random network, in the copy's own layout (built once).
const Network& probe_network() {
    // Built at the first call and then shared by all the probes here. The seed 99 must match the
    // one given to random_network_description in the file probe.
    static NetworkPtr net = [] {
        NetworkPtr n = allocate_network();
        fill_random_network(*n, 99);
        return n;
    }();
    return *net;
}

// Aligned to 64 bytes, the width of an AVX-512 register. The first index is a perspective in the
// forward probe, and the source or destination slot in the rows probe.
struct alignas(64) ProbeAccumulators {
    int16_t acc[2][TRANSFORMED_LANES];
    int32_t psqt[2][PSQT_BUCKETS];
};

// One perspective's sums from scratch through the scalar reference kernel.
void reference_sums(const Network& net, const Position& pos, Color p, int16_t* acc, int32_t* psqt) {
    const KingBucketEntry e = king_bucket_entry(pos, p);
    const int cb = count_bucket(pos, p);
    // Room for one feature per piece, with 32 pieces on a full board.
    uint16_t psq[32];
    size_t n = 0;
    for (Bitboard b = pos.pieces(); b;) {
        const Square s = pop_lsb(b);
        psq[n++] = uint16_t(psq_feature(p, e, cb, pos.piece_on(s), s));
    }
    uint16_t threats[MAX_ACTIVE_THREATS];
    const int t = active_threat_features(pos, p, threats);
    // The lane sums start from the biases, while the bucket sums start from zero.
    std::memcpy(acc, net.biases, sizeof(net.biases));
    std::memset(psqt, 0, PSQT_BUCKETS * sizeof(int32_t));
    const RowList added[] = {psq_rows(net, psq, n), threat_rows(net, threats, size_t(t))};
    // Source and destination are the same buffers, so the rows are added in place; nothing is
    // removed.
    Reference::update_accumulator_rows(acc, psqt, acc, psqt, added, {});
}

}  // namespace

// Fixed pseudo-random games evaluated incrementally through an accumulator
// stack and refresh cache (lazy stretches, pops, king moves, captures), with
// every output checked against the scalar reference from scratch.
std::string probe_nnue_eval() {
    const Network& net = probe_network();
    auto stack = std::make_unique<AccumulatorStack>();
    auto cache = std::make_unique<AccumulatorCache>();
    stack->reset();
    cache->reset(net);
    const char* fens[] = {
        "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
        "2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12",
        "5Pb2/4ak3/3arcP1b/7nP/5N3/2PRC1ppC/4P1N1R/3cBr2B/3pAp1n1/3AKp3 w - - 0 1",
        "3ak4/4a4/9/4p4/1c5n1/1N5C1/4P4/9/4A4/4KA3 w - - 0 1",
        "4k4/9/9/9/2r1n4/2R1N4/9/9/9/4K4 w - - 0 1",
    };
    TestSupport::Rng rng{0x2545F4914F6CDD1DULL};
    auto next = [&rng] { return rng.next(); };
    Digest d;
    int evaluations = 0, mismatches = 0;
    // Indexed by the number of moves on the line, with the root at 0. A game has 110 steps and so
    // reaches index 110 at most.
    std::vector<StateInfo> states(ACCUMULATOR_STACK_SIZE + 1);
    struct alignas(64) Sums {
        int16_t acc[COLOR_NB][TRANSFORMED_LANES];
        int32_t psqt[COLOR_NB][PSQT_BUCKETS];
    };
    auto sums = std::make_unique<Sums>();
    for (int g = 0; g < 40; ++g) {
        // Games 3, 7, 11 and so on start with a cold cache. The others inherit entries left by
        // earlier games, which must still lead to correct sums.
        if (g % 4 == 3)
            cache->reset(net);
        Position pos;
        if (pos.set(fens[g % 5], &states[0]))
            return "bad fen";
        stack->reset();
        std::vector<Move> line;
        for (int step = 0; step < 110; ++step) {
            Move list[MAX_MOVES];
            const int n = int(generate_legal(pos, list) - list);
            // Of ten values, six play a move, two take moves back and two evaluate. Without a
            // legal move the first six take back instead, and with nothing to take back the step
            // evaluates.
            const uint64_t r = next() % 10;
            if (r < 6 && n > 0) {
                const Move m = list[next() % uint64_t(n)];
                // The pushed entry's delta is filled by do_move. Push and do_move must stay
                // paired, as must undo_move and pop below, or the stack no longer describes the
                // position.
                BoardDelta& delta = stack->push();
                pos.do_move(m, states[line.size() + 1], pos.gives_check(m), delta, nullptr, nullptr);
                line.push_back(m);
            } else if (r < 8 && !line.empty()) {
                // Takes back one to three moves, stopping at the root.
                for (uint64_t k = 1 + next() % 3; k > 0 && !line.empty(); --k) {
                    pos.undo_move(line.back());
                    line.pop_back();
                    stack->pop();
                }
            } else {
                // Cycles through -100, -50, 0, 50 and 100: step 7 gives 2 * 50 - 100 = 0.
                const int32_t optimism = int32_t(step % 5) * 50 - 100;
                const NetworkOutput o = Network::evaluate(net, pos, *stack, *cache);
                const Value v = Eval::evaluate_position(net, pos, *stack, *cache, optimism);
                // These sums use neither the stack nor the cache, so an error in the incremental
                // path cannot carry over into the reference.
                reference_sums(net, pos, WHITE, sums->acc[WHITE], sums->psqt[WHITE]);
                reference_sums(net, pos, BLACK, sums->acc[BLACK], sums->psqt[BLACK]);
                const Color us = pos.side_to_move, them = ~us;
                // The side to move comes first in both pairs of sums; swapping them would evaluate
                // for the other side.
                const NetworkOutput ref = Reference::forward_pass(net, layer_stack_bucket(pos), sums->acc[us],
                                                                  sums->acc[them], sums->psqt[us], sums->psqt[them]);
                const StateInfo& st = *pos.state;
                const Value ref_v = Eval::blend_evaluation(ref.psqt, ref.positional,
                                                           st.major_material[WHITE] + st.major_material[BLACK],
                                                           optimism, st.rule60);
                // Counts an evaluation once, even if several of its values differ. The blended
                // value is checked as well as the two network outputs.
                mismatches += o.psqt != ref.psqt || o.positional != ref.positional || v != ref_v;
                ++evaluations;
                d.add(o.psqt);
                d.add(o.positional);
                d.add(v);
                // The raw bucket sums are hashed too, so differences that the final outputs would
                // hide still change the digest.
                d.add(stack->top().psqt);
            }
        }
    }
    return "eval " + d.hex() + " evaluations " + std::to_string(evaluations) + " mismatches "
           + std::to_string(mismatches);
}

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
        // Both passes get the same sums and bucket, which leaves the kernels as the only source of
        // a difference.
        const NetworkOutput o = forward_pass(net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
        const NetworkOutput r = Reference::forward_pass(net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
        mismatches += o.psqt != r.psqt || o.positional != r.positional;
        d.add(o.psqt);
        d.add(o.positional);
        // The upper bound works out as 2 * (2610 + 1546 + 1440) = 11192.
        const int32_t major = int32_t(rng.range(0, 2 * (2 * 1305 + 2 * 773 + 2 * 720)));
        const int32_t optimism = int32_t(rng.range(-300, 300));
        const int32_t rule60 = int32_t(rng.range(0, 119));
        // Kept in a digest of its own: if only this one differs between copies, the blend is at
        // fault and not the forward pass.
        blend.add(Eval::blend_evaluation(o.psqt, o.positional, major, optimism, rule60));
    }
    return "forward " + d.hex() + " blend " + blend.hex() + " mismatches " + std::to_string(mismatches);
}

// A chain of accumulator updates with rows of both tensors, lists of any length.
std::string probe_nnue_rows() {
    const Network& net = probe_network();
    TestRng rng(6);
    ProbeAccumulators v, r;
    // Only slot 0 needs a starting value. Step 0 reads slot 0 and writes slot 1 before step 1
    // reads slot 1.
    std::memcpy(v.acc[0], net.biases, sizeof(v.acc[0]));
    std::memset(v.psqt[0], 0, sizeof(v.psqt[0]));
    r = v;
    // Lists 0 and 1 hold piece-square rows to add and to remove, lists 2 and 3 the same for threat
    // rows. The size 160 is the largest count drawn below.
    uint16_t idx[4][160];
    Digest d;
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
        size_t counts[4];
        for (int l = 0; l < 4; ++l) {
            // Piece-square lists get up to 2 rows and threat lists up to 12, but steps 0, 50, 100
            // and so on draw 65 to 160 threat rows, to reach the handling of long lists. A count
            // of 0 is allowed.
            counts[l] = size_t(l < 2 ? rng.range(0, 2) : (i % 50 == 0 ? rng.range(65, 160) : rng.range(0, 12)));
            for (size_t k = 0; k < counts[l]; ++k)
                idx[l][k] = uint16_t(rng.range(0, (l < 2 ? PSQ_FEATURE_COUNT : THREAT_FEATURE_COUNT) - 1));
        }
        const RowList added[] = {psq_rows(net, idx[0], counts[0]), threat_rows(net, idx[2], counts[2])};
        const RowList removed[] = {psq_rows(net, idx[1], counts[1]), threat_rows(net, idx[3], counts[3])};
        // Alternates the slots, so each step builds on the result of the one before.
        const int src = i & 1;
        update_accumulator_rows(v.acc[src], v.psqt[src], v.acc[src ^ 1], v.psqt[src ^ 1], added, removed);
        Reference::update_accumulator_rows(r.acc[src], r.psqt[src], r.acc[src ^ 1], r.psqt[src ^ 1], added,
                                           removed);
        mismatches += std::memcmp(v.acc[src ^ 1], r.acc[src ^ 1], sizeof(v.acc[0])) != 0
                      || std::memcmp(v.psqt[src ^ 1], r.psqt[src ^ 1], sizeof(v.psqt[0])) != 0;
        // Every 16th step is hashed, 188 in all. These steps are even, so the slot hashed is slot
        // 1. The comparison with the reference above still covers every step.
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
    // Reserves 73400320 bytes up front to avoid repeated growth while writing; it is not a limit
    // on the size.
    sink.bytes.reserve(size_t(70) << 20);
    if (!write_network(sink, net, random_network_description(99)))
        return "write failed";
    Digest d;
    d.add(sink.bytes.data(), sink.bytes.size());
    NetworkPtr back = allocate_network();
    std::string description;
    const bool ok = read_network(sink.bytes.data(), sink.bytes.size(), *back, description);
    // Compared only after a successful read, and only up to the reserved member, so whatever lies
    // from there on does not count.
    const bool same = ok && std::memcmp(back.get(), &net, offsetof(Network, reserved)) == 0;
    return "file " + d.hex() + " size " + std::to_string(sink.bytes.size()) + " read " + (ok ? "ok" : "failed")
           + " same " + (same ? "yes" : "no") + " " + description;
}

}  // namespace QV_NS
