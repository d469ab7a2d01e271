// In-memory order of the dense-layer weights of this engine copy. The network
// file always holds every tensor output-major (row = output, column = input);
// the loader stores each weight at the position given here and the writer reads
// it back from there, so files are interchangeable between copies.
//
// Layouts per copy (QV_LEVEL):
//   1 (x86-64, SSE2): file order everywhere; layer 1 and 2 are computed densely,
//     one output row at a time.
//   2..8 (SSE4.1 and later): `LayerStack::l1_weights` and `LayerStack::l2_weights`
//     grouped by four inputs: the weight of output k for input j sits at
//     (j mod 4) + 4k + 4 * outputs * (j div 4). One group of four inputs thus
//     holds the 32 outputs' weights in 128 consecutive bytes, which is what the
//     sparse kernels multiply one broadcast input dword into (32, 64 or 128
//     bytes per vector, always whole vectors, so no further per-width
//     permutation is needed).
//   3..8 (256- and 512-bit vectors): the transformed input bytes are kept in
//     the order the pack instruction leaves them (it interleaves its two
//     sources per 16-byte lane), and `LayerStack::l1_weights` follows that
//     order: input j's weights sit in the group of its packed position. This
//     saves the cross-lane shuffle after every pack; the scalar reference
//     reads and writes the transformed bytes through the same map.
//   All copies: `LayerStack::out_weights`, the transformer biases, weight rows
//     and PSQT rows stay in file order, so the accumulator lanes keep their
//     natural order and the biases and the weight rows are used as they are.
#pragma once

#include <cstddef>

#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

constexpr bool GROUPED_LAYER_WEIGHTS = QV_LEVEL >= 2;

constexpr size_t grouped_index(int output, int input, int outputs) {
    return size_t(input % 4) + 4 * size_t(output) + 4 * size_t(outputs) * size_t(input / 4);
}

// Bytes the transform packs at a time: two vectors of int16 lanes.
constexpr int TRANSFORM_PACK_BYTES = QV_LEVEL >= 6 ? 64 : QV_LEVEL >= 3 ? 32 : 16;

// Position in the transformed input of logical byte i (lane i of "us" for
// i < 512, lane i - 512 of "them" otherwise). A pack of the int16 vectors a
// (lanes 0..W-1 of a chunk) and b (lanes W..2W-1) leaves, in every 16-byte
// lane q, eight bytes of a (lanes 8q..8q+7) and then eight of b.
constexpr int transformed_position(int i) {
    constexpr int W = TRANSFORM_PACK_BYTES / 2;
    const int chunk = i - i % TRANSFORM_PACK_BYTES, lane = i % TRANSFORM_PACK_BYTES;
    const int from_b = lane >= W, l = lane % W;
    return chunk + 16 * (l / 8) + 8 * from_b + l % 8;
}
static_assert(TRANSFORM_PACK_BYTES != 16 || transformed_position(13) == 13);
static_assert(TRANSFORM_PACK_BYTES != 64 || (transformed_position(8) == 16 && transformed_position(32) == 8
                                             && transformed_position(63) == 63 && transformed_position(71) == 71));

// Position in `LayerStack::l1_weights` of the weight of output k for input j.
constexpr size_t l1_weight_index(int k, int j) {
    return GROUPED_LAYER_WEIGHTS ? grouped_index(k, transformed_position(j), L1_OUTPUTS)
                                 : size_t(k) * TRANSFORMED_LANES + size_t(j);
}

// Position in `LayerStack::l2_weights` of the weight of output k for input j.
constexpr size_t l2_weight_index(int k, int j) {
    return GROUPED_LAYER_WEIGHTS ? grouped_index(k, j, L2_OUTPUTS)
                                 : size_t(k) * L2_INPUTS + size_t(j);
}

// Position in `LayerStack::out_weights` of the weight of input j.
constexpr size_t out_weight_index(int j) { return size_t(j); }

// Position in `Network::biases` of the bias of accumulator lane i.
constexpr size_t bias_lane_index(int i) { return size_t(i); }

// Weight accessors in logical (file) terms.
inline int8_t l1_weight(const LayerStack& s, int k, int j) { return s.l1_weights[l1_weight_index(k, j)]; }
inline int8_t l2_weight(const LayerStack& s, int k, int j) { return s.l2_weights[l2_weight_index(k, j)]; }

// Converters between a file-order tensor and the in-memory array.
inline void store_l1_weights(LayerStack& s, const int8_t* file_order) {
    for (int k = 0; k < L1_OUTPUTS; ++k)
        for (int j = 0; j < TRANSFORMED_LANES; ++j)
            s.l1_weights[l1_weight_index(k, j)] = file_order[k * TRANSFORMED_LANES + j];
}
inline void fetch_l1_weights(const LayerStack& s, int8_t* file_order) {
    for (int k = 0; k < L1_OUTPUTS; ++k)
        for (int j = 0; j < TRANSFORMED_LANES; ++j)
            file_order[k * TRANSFORMED_LANES + j] = s.l1_weights[l1_weight_index(k, j)];
}
inline void store_l2_weights(LayerStack& s, const int8_t* file_order) {
    for (int k = 0; k < L2_OUTPUTS; ++k)
        for (int j = 0; j < L2_INPUTS; ++j)
            s.l2_weights[l2_weight_index(k, j)] = file_order[k * L2_INPUTS + j];
}
inline void fetch_l2_weights(const LayerStack& s, int8_t* file_order) {
    for (int k = 0; k < L2_OUTPUTS; ++k)
        for (int j = 0; j < L2_INPUTS; ++j)
            file_order[k * L2_INPUTS + j] = s.l2_weights[l2_weight_index(k, j)];
}

}  // namespace QV_NS::Eval::NNUE
