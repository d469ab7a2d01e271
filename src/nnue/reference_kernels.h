// Portable scalar reference of every kernel of nnue_kernels.h: the definition
// of the network's integer arithmetic, written to read like the formulas. The
// same code is compiled into every copy (reading weights through the copy's
// in-memory layout), and every copy's vector kernels must give the same bits.
#pragma once

#include <cstdint>
#include <span>

#include "nnue/nnue_kernels.h"

namespace QV_NS::Eval::NNUE::Reference {

void update_accumulator_rows(const int16_t* prev_acc, const int32_t* prev_psqt, int16_t* next_acc,
                             int32_t* next_psqt, std::span<const RowList> added,
                             std::span<const RowList> removed);
uint8_t transform_lane(int16_t x, int16_t y);
void transform_features(const int16_t* acc_us, const int16_t* acc_them, uint8_t* transformed);
void layer1(const LayerStack& stack, const uint8_t* transformed, int32_t* l1);
uint8_t squared_activation(int32_t v, int shift);  // min(127, v^2 / 2^shift)
uint8_t clipped_activation(int32_t v, int shift);  // clamp(floor(v / 2^shift), 0, 127)
void activate_layer1(const int32_t* l1, uint8_t* l2_input);
void layer2(const LayerStack& stack, const uint8_t* l2_input, int32_t* l2);
void activate_layer2(const int32_t* l2, uint8_t* output_input);
int32_t output_layer(const LayerStack& stack, const uint8_t* output_input);
int32_t propagate_layers(const LayerStack& stack, const uint8_t* transformed);

}  // namespace QV_NS::Eval::NNUE::Reference
