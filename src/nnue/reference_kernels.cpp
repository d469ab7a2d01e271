/*
 * Computes the network one lane and one output at a time in plain scalar code, from the
 * accumulator update to the final sum. Weights and transformed bytes are reached through the index
 * helpers of weight_layout.h, so the loops run in logical order whatever the storage order is.
 * Sums are collected in uint32_t, where overflow is defined, and turned back into signed values at
 * the end. propagate_layers chains the layers, each reading what the previous one wrote.
 */
#include "nnue/reference_kernels.h"

#include <algorithm>

#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE::Reference {
namespace {

// Wrapping arithmetic without signed overflow.
int16_t wrap16(uint32_t v) { return int16_t(uint16_t(v)); }
// Keeps the bit pattern: 0xFFFFFFFF becomes -1.
int32_t wrap32(uint32_t v) { return int32_t(v); }

}  // namespace

void update_accumulator_rows(const int16_t* prev_acc, const int32_t* prev_psqt, int16_t* next_acc,
                             int32_t* next_psqt, std::span<const RowList> added,
                             std::span<const RowList> removed) {
    for (int lane = 0; lane < TRANSFORMED_LANES; ++lane) {
        // Sign extension to 32 bits leaves the low 16 bits exact, so the lane can be cut back
        // once, after all rows. Each lane is read before it is written, which lets next_acc be
        // prev_acc.
        uint32_t v = uint32_t(prev_acc[lane]);
        for (const RowList& list : removed)
            for (size_t r = 0; r < list.count; ++r)
                v -= uint32_t(int32_t(row_weight(list.weights + size_t(list.indices[r]) * TRANSFORMED_LANES, lane)));
        for (const RowList& list : added)
            for (size_t r = 0; r < list.count; ++r)
                v += uint32_t(int32_t(row_weight(list.weights + size_t(list.indices[r]) * TRANSFORMED_LANES, lane)));
        // For example, 32700 plus a weight of 100 is 32800, stored as -32736.
        next_acc[lane] = wrap16(v);
    }
    for (int b = 0; b < PSQT_BUCKETS; ++b) {
        uint32_t v = uint32_t(prev_psqt[b]);
        for (const RowList& list : removed)
            for (size_t r = 0; r < list.count; ++r)
                v -= uint32_t(list.psqt[size_t(list.indices[r]) * PSQT_BUCKETS + b]);
        for (const RowList& list : added)
            for (size_t r = 0; r < list.count; ++r)
                v += uint32_t(list.psqt[size_t(list.indices[r]) * PSQT_BUCKETS + b]);
        next_psqt[b] = wrap32(v);
    }
}

uint8_t transform_lane(int16_t x, int16_t y) {
    // The product is at most 65025, so the result is 0..127 and fits a byte: 200 and 100 give
    // 20000 / 512 = 39.
    const int cx = std::clamp<int>(x, 0, 255), cy = std::clamp<int>(y, 0, 255);
    return uint8_t(cx * cy / 512);
}

void transform_features(const int16_t* acc_us, const int16_t* acc_them, uint8_t* transformed) {
    constexpr int HALF = TRANSFORMED_LANES / 2;
    for (int i = 0; i < HALF; ++i) {
        // Each output pairs a lane with the one 512 further on, and the us half comes before the
        // them half.
        transformed[transformed_position(i)] = transform_lane(acc_us[i], acc_us[i + HALF]);
        transformed[transformed_position(HALF + i)] = transform_lane(acc_them[i], acc_them[i + HALF]);
    }
}

void layer1(const LayerStack& stack, const uint8_t* transformed, int32_t* l1) {
    for (int k = 0; k < L1_OUTPUTS; ++k) {
        uint32_t sum = uint32_t(stack.l1_biases[k]);
        for (int j = 0; j < TRANSFORMED_LANES; ++j)
            sum += uint32_t(int32_t(l1_weight(stack, k, j)) * int32_t(transformed[transformed_position(j)]));
        l1[k] = wrap32(sum);
    }
}

uint8_t squared_activation(int32_t v, int shift) {
    // v^2 in 64 bits: it does not fit in int32 beyond |v| = 46,340.
    const int64_t sq = int64_t(v) * int64_t(v);
    // The minimum is taken before narrowing, or large squares would lose their high bits. With
    // shift 21 the limit of 127 is reached from |v| = 16320, with shift 19 from 8160.
    return uint8_t(std::min<int64_t>(127, sq >> shift));
}

uint8_t clipped_activation(int32_t v, int shift) {
    // Negative sums give 0. With shift 7 the result reaches 127 at v = 16256, with shift 6 at
    // 8128.
    return uint8_t(std::clamp<int32_t>(v >> shift, 0, 127));  // floor division
}

void activate_layer1(const int32_t* l1, uint8_t* l2_input) {
    for (int k = 0; k < L1_OUTPUTS; ++k) {
        l2_input[k] = squared_activation(l1[k], 21);
        l2_input[L1_OUTPUTS + k] = clipped_activation(l1[k], 7);
    }
}

void layer2(const LayerStack& stack, const uint8_t* l2_input, int32_t* l2) {
    for (int k = 0; k < L2_OUTPUTS; ++k) {
        uint32_t sum = uint32_t(stack.l2_biases[k]);
        for (int j = 0; j < L2_INPUTS; ++j)
            sum += uint32_t(int32_t(l2_weight(stack, k, j)) * int32_t(l2_input[j]));
        l2[k] = wrap32(sum);
    }
}

void activate_layer2(const int32_t* l2, uint8_t* output_input) {
    for (int k = 0; k < L2_OUTPUTS; ++k) {
        // Writing starts behind the layer-2 input, which must survive because the output layer
        // reads it too.
        output_input[L2_INPUTS + k] = squared_activation(l2[k], 19);
        output_input[L2_INPUTS + L2_OUTPUTS + k] = clipped_activation(l2[k], 6);
    }
}

int32_t output_layer(const LayerStack& stack, const uint8_t* output_input) {
    uint32_t sum = uint32_t(stack.out_bias);
    for (int j = 0; j < OUT_INPUTS; ++j)
        sum += uint32_t(int32_t(stack.out_weights[out_weight_index(j)]) * int32_t(output_input[j]));
    return wrap32(sum);
}

int32_t propagate_layers(const LayerStack& stack, const uint8_t* transformed) {
    int32_t l1[L1_OUTPUTS], l2[L2_OUTPUTS];
    uint8_t out_in[OUT_INPUTS];
    // Qualified because the LayerStack argument would otherwise also bring in the kernel of the
    // same name from the enclosing namespace.
    Reference::layer1(stack, transformed, l1);
    Reference::activate_layer1(l1, out_in);  // bytes 0..63 are the layer-2 input
    Reference::layer2(stack, out_in, l2);
    Reference::activate_layer2(l2, out_in);
    const uint32_t out = uint32_t(Reference::output_layer(stack, out_in));
    // The last two layer-1 sums enter here raw, without shift or clamp, besides feeding the
    // activations.
    return wrap32(out + uint32_t(l1[30]) - uint32_t(l1[31]));
}

}  // namespace QV_NS::Eval::NNUE::Reference
