// The vector kernels of the network, compiled with this copy's instructions:
// the feature-transform output, the three dense layers with their activations,
// and the accumulator row update. The scalar reference of every kernel, which
// each copy must match bit for bit, is in reference_kernels.h.
//
// Arithmetic: accumulator lanes are int16 wrapping modulo 2^16, PSQT sums int32
// wrapping modulo 2^32; layer sums are formed modulo 2^32 (they equal the exact
// sums whenever those fit in int32, which holds for all but extreme biases).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

// Rows of one tensor, picked by index: row i is weights[i * 1024 ..] (in the
// split-byte order of weight_layout.h) with its PSQT row psqt[i * 16 ..].
struct RowList {
    const int8_t* weights;
    const int32_t* psqt;
    const uint16_t* indices;
    size_t count;
};

inline RowList psq_rows(const Network& net, const uint16_t* indices, size_t count) {
    return {&net.psq_weights[0][0], &net.psq_psqt[0][0], indices, count};
}
inline RowList threat_rows(const Network& net, const uint16_t* indices, size_t count) {
    return {&net.threat_weights[0][0], &net.threat_psqt[0][0], indices, count};
}

// next = previous - every removed row + every added row, for the 1,024 lanes
// (int8 weights sign-extended, modulo 2^16) and the 16 PSQT sums (modulo
// 2^32). Any number of lists and rows. The lanes are processed in blocks of
// registers, each block taking all rows before the next. next may equal
// previous.
void update_accumulator_rows(const int16_t* prev_acc, const int32_t* prev_psqt, int16_t* next_acc,
                             int32_t* next_psqt, std::span<const RowList> added,
                             std::span<const RowList> removed);

// Feature-transform output: logical byte i = clamp(x,0,255) * clamp(y,0,255) / 512
// for x = us[i], y = us[i + 512] (bytes 0..511) and the same for them (bytes
// 512..1023), stored at transformed[transformed_position(i)] (weight_layout.h:
// the order this copy's pack instruction leaves).
void transform_features(const int16_t* acc_us, const int16_t* acc_them, uint8_t* transformed);

// Layer 1: l1[k] = bias + sum of weight * input over the 1,024 transformed bytes.
void layer1(const LayerStack& stack, const uint8_t* transformed, int32_t* l1);
// Activation 1: squared parts to l2_input[0..31], clipped parts to [32..63].
void activate_layer1(const int32_t* l1, uint8_t* l2_input);
// Layer 2 over the 64 activation bytes.
void layer2(const LayerStack& stack, const uint8_t* l2_input, int32_t* l2);
// Activation 2 into output_input[64..127] (bytes 0..63 are the layer-2 input).
void activate_layer2(const int32_t* l2, uint8_t* output_input);
// Output layer over the 128 bytes: bias + dot product.
int32_t output_layer(const LayerStack& stack, const uint8_t* output_input);

// The whole layer stack on a transformed input: the output layer plus
// l1[30] - l1[31] (modulo 2^32).
int32_t propagate_layers(const LayerStack& stack, const uint8_t* transformed);

// The transform and the layer stack in one: the transform notes the non-zero
// input groups as it writes them. Equals propagate_layers on the transformed
// input of acc_us and acc_them.
int32_t transform_and_propagate(const LayerStack& stack, const int16_t* acc_us, const int16_t* acc_them);

}  // namespace QV_NS::Eval::NNUE
