/*
 * Turns a seed into a full set of network weights, and a running generator into accumulator
 * states. Both take their values from a TestRng, whose state advances with each draw, so adding,
 * dropping or moving a draw changes what comes after it for the same seed. Weights are first
 * written in logical order and only then passed through the helpers of weight_layout.h, which
 * keeps the draws independent of the storage layout.
 */
#include "nnue/random_network.h"

#include <vector>

#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

// Fills n int8 weights, lane (column) l scaled down by shifts[l % 8].
void fill_rows(TestRng& rng, int8_t* w, size_t rows, int columns, const int* shifts) {
    // One draw supplies eight weights, lowest byte first, so columns must be a multiple of 8 or
    // the last group would run past the row. The signed shift rounds down: byte 0x9C is -100, and
    // a shift of 3 makes it -13.
    for (size_t r = 0; r < rows; ++r)
        for (int c = 0; c < columns; c += 8) {
            uint64_t bits = rng.next();
            for (int i = 0; i < 8; ++i, bits >>= 8)
                w[r * columns + c + i] = int8_t(int8_t(uint8_t(bits)) >> shifts[(c + i) % 8]);
        }
}

int32_t psqt_value(TestRng& rng) {
    // The low four bits choose the case, the upper 32 bits give the value, so the choice does not
    // restrict it. The usual result lies in -65536..65536.
    const uint64_t r = rng.next();
    if ((r & 15) == 0)
        return int32_t(uint32_t(r >> 32));  // anywhere in int32
    return int32_t(int64_t((r >> 32) % 131073) - 65536);
}

// Layer biases: mostly moderate, some large, one per layer close to the int32
// limit so that its sum wraps.
int32_t layer_bias(TestRng& rng, int k, int moderate) {
    // The exact indices are tested before the remainder, because 5 % 4 is also 1.
    if (k == 5)
        return INT32_MAX - int32_t(rng.range(0, 1 << 20));
    if (k == 11)
        return int32_t(uint32_t(rng.next()));
    if (k % 4 == 1)
        return int32_t(rng.range(-(1 << 20), 1 << 20));
    return int32_t(rng.range(-moderate, moderate));
}

}  // namespace

std::string random_network_description(uint64_t seed) {
    return "Quoravel pseudo-random test network, seed " + std::to_string(seed);
}

void fill_random_network(Network& net, uint64_t seed) {
    TestRng rng(seed);
    for (int i = 0; i < TRANSFORMED_LANES; ++i) {
        // Classes 6 and 7 start a lane within 768 of an int16 limit, so a few added rows can wrap
        // it; classes 0 to 4 start it near the 0..255 clamp range.
        const int cls = int(rng.next() % 8);
        int16_t b;
        if (cls == 6)
            b = int16_t(rng.range(32000, 32767));
        else if (cls == 7)
            b = int16_t(rng.range(-32768, -32000));
        else if (cls == 5)
            b = int16_t(rng.range(-32768, 32767));
        else
            b = int16_t(rng.range(-200, 400));
        net.biases[bias_lane_index(i)] = b;
    }
    // Lanes of small and of full-range weights, so that accumulators end up
    // both inside and far outside 0..255.
    static constexpr int FT_SHIFTS[8] = {0, 3, 5, 1, 6, 4, 0, 2};
    fill_rows(rng, &net.threat_weights[0][0], THREAT_FEATURE_COUNT, TRANSFORMED_LANES, FT_SHIFTS);
    // Rearranges the rows in place, so it has to follow the fill, which writes them in logical
    // order.
    store_weight_rows(&net.threat_weights[0][0], THREAT_FEATURE_COUNT);
    for (auto& row : net.threat_psqt)
        for (int32_t& v : row)
            v = psqt_value(rng);
    fill_rows(rng, &net.psq_weights[0][0], PSQ_FEATURE_COUNT, TRANSFORMED_LANES, FT_SHIFTS);
    store_weight_rows(&net.psq_weights[0][0], PSQ_FEATURE_COUNT);
    for (auto& row : net.psq_psqt)
        for (int32_t& v : row)
            v = psqt_value(rng);

    // Logical-order scratch matrices, one row per output, refilled completely for each stack.
    std::vector<int8_t> l1(size_t(L1_OUTPUTS) * TRANSFORMED_LANES), l2(size_t(L2_OUTPUTS) * L2_INPUTS);
    for (LayerStack& s : net.stacks) {
        // Each output row gets its own scale: some reach the activation
        // limits, some stay in their linear range.
        for (int k = 0; k < L1_OUTPUTS; ++k) {
            // Eight equal shifts give the whole row one scale: k = 0 keeps -128..127, k = 6 leaves
            // only -2..1, and k = 7 starts again at full range.
            const int shift[8] = {k % 7, k % 7, k % 7, k % 7, k % 7, k % 7, k % 7, k % 7};
            fill_rows(rng, l1.data() + size_t(k) * TRANSFORMED_LANES, 1, TRANSFORMED_LANES, shift);
            s.l1_biases[k] = layer_bias(rng, k, 1 << 15);
        }
        store_l1_weights(s, l1.data());
        for (int k = 0; k < L2_OUTPUTS; ++k) {
            const int shift[8] = {k % 5, k % 5, k % 5, k % 5, k % 5, k % 5, k % 5, k % 5};
            fill_rows(rng, l2.data() + size_t(k) * L2_INPUTS, 1, L2_INPUTS, shift);
            s.l2_biases[k] = layer_bias(rng, k, 1 << 13);
        }
        store_l2_weights(s, l2.data());
        s.out_bias = int32_t(rng.range(-(1 << 20), 1 << 20));
        static constexpr int OUT_SHIFTS[8] = {0, 0, 1, 2, 0, 3, 0, 1};
        int8_t ow[OUT_INPUTS];
        fill_rows(rng, ow, 1, OUT_INPUTS, OUT_SHIFTS);
        for (int j = 0; j < OUT_INPUTS; ++j)
            s.out_weights[out_weight_index(j)] = ow[j];
    }
}

void fill_random_accumulator(TestRng& rng, int16_t* accumulation, int32_t* psqt) {
    for (int g = 0; g < TRANSFORMED_LANES; g += 4) {
        // Drawn once per group, so four neighbouring lanes share a kind.
        const int mode = int(rng.next() % 8);
        for (int i = 0; i < 4; ++i) {
            int16_t v;
            switch (mode) {
            case 0: v = 0; break;                                           // zero group
            // These lanes clamp to 0, so their products vanish although the lanes themselves are
            // mostly non-zero.
            case 1: v = int16_t(rng.range(-32768, 0)); break;               // non-positive
            // Clamps to 255; two such lanes give 255 * 255 / 512 = 127, the largest transformed
            // byte.
            case 2: v = int16_t(rng.range(256, 32767)); break;              // saturating
            case 3: v = rng.next() & 1 ? int16_t(32767) : int16_t(-32768);  // limits
            default: v = int16_t(rng.range(-20, 300)); break;               // around 0..255
            }
            accumulation[g + i] = v;
        }
    }
    for (int b = 0; b < PSQT_BUCKETS; ++b) {
        // About one sum in eight takes any int32 value, the others stay within -100000..100000.
        const uint64_t r = rng.next();
        psqt[b] = (r & 7) == 0 ? int32_t(uint32_t(r >> 32)) : int32_t(int64_t((r >> 32) % 200001) - 100000);
    }
}

}  // namespace QV_NS::Eval::NNUE
