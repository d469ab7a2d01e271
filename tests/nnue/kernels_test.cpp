// This copy's vector kernels against the scalar reference, on random
// accumulator states that hit zero, negative, above-255 and saturated lanes
// and on a network whose layer sums reach the activation limits and wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nnue/forward_pass.h"
#include "nnue/nnue_kernels.h"
#include "nnue/random_network.h"
#include "nnue/reference_kernels.h"
#include "nnue/weight_layout.h"
#include "support/copy_test.h"
#include "support/nnue_test_support.h"

namespace QV_NS::Eval::NNUE {
namespace {

// In the forward test the two halves are the two perspectives; the wrap test uses them as the
// state before and after an update.
struct alignas(64) AccPair {
    int16_t acc[2][TRANSFORMED_LANES];
    int32_t psqt[2][PSQT_BUCKETS];
};

// Each step is fed the reference's output of the step before, not the kernel's own, so a mismatch
// points at the step that caused it. The combined calls at the end then check that the steps are
// chained correctly.
QV_COPY_TEST(NnueKernels, EveryForwardStepMatchesTheReference) {
    const Network& net = Testing::shared_random_network();
    TestRng rng(7);
    AccPair s;
    // How often the interesting cases occurred, so the test shows it reached them.
    int saturated_squares = 0, clipped_zero = 0, clipped_max = 0, mid_values = 0, empty_groups = 0;
    for (int iter = 0; iter < 1500; ++iter) {
        fill_random_accumulator(rng, s.acc[0], s.psqt[0]);
        fill_random_accumulator(rng, s.acc[1], s.psqt[1]);
        // Happens at iterations 0, 100, up to 1400: 15 of the 1500. The case below takes another
        // 15.
        if (iter % 100 == 0)  // an all-zero input
            std::memset(s.acc, 0, sizeof(s.acc));
        if (iter % 100 == 50)  // "us" zero: empty mask words before non-empty ones
            std::memset(s.acc[0], 0, sizeof(s.acc[0]));
        // Goes round all layer stacks, so the weights of each one are used.
        const int bucket = iter % LAYER_STACK_COUNT;
        const LayerStack& stack = net.stacks[bucket];

        alignas(64) uint8_t tv[TRANSFORMED_LANES], tr[TRANSFORMED_LANES];
        transform_features(s.acc[0], s.acc[1], tv);
        Reference::transform_features(s.acc[0], s.acc[1], tr);
        ASSERT_EQ(0, std::memcmp(tv, tr, sizeof(tv))) << "iteration " << iter;
        // Inputs are taken in groups of four bytes, and a group counts as empty only when all four
        // are zero. A kernel that passes over such groups must still reach the same sums.
        for (int g = 0; g < TRANSFORMED_LANES; g += 4)
            empty_groups += !(tr[g] | tr[g + 1] | tr[g + 2] | tr[g + 3]);

        alignas(64) int32_t l1v[L1_OUTPUTS], l1r[L1_OUTPUTS], l2v[L2_OUTPUTS], l2r[L2_OUTPUTS];
        alignas(64) uint8_t av[OUT_INPUTS], ar[OUT_INPUTS];
        layer1(stack, tr, l1v);
        Reference::layer1(stack, tr, l1r);
        ASSERT_EQ(0, std::memcmp(l1v, l1r, sizeof(l1v))) << "iteration " << iter;
        activate_layer1(l1r, av);
        Reference::activate_layer1(l1r, ar);
        // Only the first L2_INPUTS bytes are compared, because the rest of both buffers is not
        // filled until activate_layer2.
        ASSERT_EQ(0, std::memcmp(av, ar, L2_INPUTS)) << "iteration " << iter;
        // The squared activations start at 0 and the clipped ones at 32, both with 127 as their
        // upper limit.
        for (int k = 0; k < L1_OUTPUTS; ++k) {
            saturated_squares += ar[k] == 127;
            clipped_zero += ar[32 + k] == 0;
            clipped_max += ar[32 + k] == 127;
            mid_values += ar[k] > 0 && ar[k] < 127;
        }
        layer2(stack, ar, l2v);
        Reference::layer2(stack, ar, l2r);
        ASSERT_EQ(0, std::memcmp(l2v, l2r, sizeof(l2v))) << "iteration " << iter;
        // Writes behind the layer 1 activations and leaves them in place, so ar then holds the
        // full input of the output layer.
        activate_layer2(l2r, av);
        Reference::activate_layer2(l2r, ar);
        ASSERT_EQ(0, std::memcmp(av + L2_INPUTS, ar + L2_INPUTS, OUT_INPUTS - L2_INPUTS));
        ASSERT_EQ(output_layer(stack, ar), Reference::output_layer(stack, ar));
        ASSERT_EQ(propagate_layers(stack, tr), Reference::propagate_layers(stack, tr));

        const NetworkOutput v = forward_pass(net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
        const NetworkOutput r = Reference::forward_pass(net, bucket, s.acc[0], s.acc[1], s.psqt[0], s.psqt[1]);
        ASSERT_EQ(v.psqt, r.psqt);
        ASSERT_EQ(v.positional, r.positional);
    }
    // These floors keep the comparisons meaningful: if the random states stopped reaching the
    // limits, the test would fail instead of passing on easy inputs.
    EXPECT_GT(saturated_squares, 1000);
    EXPECT_GT(clipped_zero, 1000);
    EXPECT_GT(clipped_max, 1000);
    EXPECT_GT(mid_values, 100);
    EXPECT_GT(empty_groups, 1000);
}

// A small weight tensor stands in for the network's: the kernel takes any rows.
struct RowTensor {
    static constexpr int ROWS = 300;
    alignas(64) int8_t weights[ROWS][TRANSFORMED_LANES];
    alignas(64) int32_t psqt[ROWS][PSQT_BUCKETS];
};

// Indices are drawn independently, so a row can occur twice in a list or be both added and
// removed; each occurrence has to count.
QV_COPY_TEST(NnueKernels, RowUpdatesMatchTheReferenceForAnyRowCount) {
    auto tensor = std::make_unique<RowTensor>();
    TestRng rng(11);
    for (auto& row : tensor->weights)
        for (int8_t& w : row)
            w = int8_t(rng.next());
    for (auto& row : tensor->psqt)
        for (int32_t& w : row)
            w = int32_t(uint32_t(rng.next()));
    AccPair prev, next_v, next_r;
    uint16_t idx[4][200];
    for (int iter = 0; iter < 300; ++iter) {
        fill_random_accumulator(rng, prev.acc[0], prev.psqt[0]);
        // List sizes from empty to well beyond the 64 of one move.
        size_t counts[4];
        for (int l = 0; l < 4; ++l) {
            // Every tenth iteration makes all four lists long. Otherwise lists 0 and 1 stay at two
            // rows or fewer and lists 2 and 3 reach up to 70. The upper limit of 200 is the size
            // of idx.
            counts[l] = iter % 10 == 0 ? size_t(rng.range(100, 200)) : size_t(rng.range(0, l < 2 ? 2 : 70));
            for (size_t i = 0; i < counts[l]; ++i)
                idx[l][i] = uint16_t(rng.range(0, RowTensor::ROWS - 1));
        }
        // Lists 0 and 2 are added, 1 and 3 removed, so each call gets a short and a longer list on
        // both sides.
        const RowList added[] = {{&tensor->weights[0][0], &tensor->psqt[0][0], idx[0], counts[0]},
                                 {&tensor->weights[0][0], &tensor->psqt[0][0], idx[2], counts[2]}};
        const RowList removed[] = {{&tensor->weights[0][0], &tensor->psqt[0][0], idx[1], counts[1]},
                                   {&tensor->weights[0][0], &tensor->psqt[0][0], idx[3], counts[3]}};
        // Both calls read the same prev, so they must come before the in-place call, which
        // overwrites it.
        update_accumulator_rows(prev.acc[0], prev.psqt[0], next_v.acc[0], next_v.psqt[0], added, removed);
        Reference::update_accumulator_rows(prev.acc[0], prev.psqt[0], next_r.acc[0], next_r.psqt[0], added,
                                           removed);
        ASSERT_EQ(0, std::memcmp(next_v.acc[0], next_r.acc[0], sizeof(next_v.acc[0]))) << iter;
        ASSERT_EQ(0, std::memcmp(next_v.psqt[0], next_r.psqt[0], sizeof(next_v.psqt[0]))) << iter;
        // In place gives the same.
        update_accumulator_rows(prev.acc[0], prev.psqt[0], prev.acc[0], prev.psqt[0], added, removed);
        ASSERT_EQ(0, std::memcmp(prev.acc[0], next_r.acc[0], sizeof(prev.acc[0]))) << iter;
        ASSERT_EQ(0, std::memcmp(prev.psqt[0], next_r.psqt[0], sizeof(prev.psqt[0]))) << iter;
    }
}

QV_COPY_TEST(NnueKernels, RowUpdatesWrapAndCancel) {
    auto tensor = std::make_unique<RowTensor>();
    for (int lane = 0; lane < TRANSFORMED_LANES; ++lane) {
        tensor->weights[0][lane] = 127;
        tensor->weights[1][lane] = -128;
    }
    // Brings the rows into the layout in which this copy keeps its weights. The random rows of the
    // previous test can do without, since both kernels there read the same stored bytes.
    store_weight_rows(&tensor->weights[0][0], 2);
    for (int b = 0; b < PSQT_BUCKETS; ++b) {
        tensor->psqt[0][b] = INT32_MAX;
        tensor->psqt[1][b] = INT32_MIN;
    }
    AccPair s{};
    for (int lane = 0; lane < TRANSFORMED_LANES; ++lane)
        s.acc[0][lane] = int16_t(32767 - lane % 3);
    // Named after the row index, not the length: row 0 five times and row 1 three times.
    std::vector<uint16_t> zeros(5, 0), ones(3, 1);
    // + 5 * 127 on lanes near the top wraps to the negative end.
    const RowList add[] = {{&tensor->weights[0][0], &tensor->psqt[0][0], zeros.data(), zeros.size()}};
    update_accumulator_rows(s.acc[0], s.psqt[0], s.acc[1], s.psqt[1], add, {});
    // For lane 0, 32767 + 635 = 33402, which wraps to 33402 - 65536 = -32134. A saturating add
    // would stay at 32767.
    for (int lane = 0; lane < TRANSFORMED_LANES; ++lane)
        ASSERT_EQ(s.acc[1][lane], int16_t(uint16_t(32767 - lane % 3 + 5 * 127))) << lane;
    // The state starts at zero, so this is five times INT32_MAX modulo 2^32, which is 2147483643.
    EXPECT_EQ(s.psqt[1][3], int32_t(uint32_t(INT32_MAX) * 5u));
    // Adding and removing the same rows restores the state exactly.
    const RowList mixed[] = {{&tensor->weights[0][0], &tensor->psqt[0][0], zeros.data(), zeros.size()},
                             {&tensor->weights[0][0], &tensor->psqt[0][0], ones.data(), ones.size()}};
    // Each lane gains 5 * 127 - 3 * 128 = 251 and loses it again. This overwrites the earlier
    // result in the second half, and the source half is what it must equal.
    update_accumulator_rows(s.acc[0], s.psqt[0], s.acc[1], s.psqt[1], mixed, mixed);
    EXPECT_EQ(0, std::memcmp(s.acc[0], s.acc[1], sizeof(s.acc[0])));
    EXPECT_EQ(0, std::memcmp(s.psqt[0], s.psqt[1], sizeof(s.psqt[0])));
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
