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
//   All copies: the transformer's weight rows (piece-square and threat) are
//     split-byte rows (see `row_byte_index`), so that the row update adds whole
//     vectors of weights without sign-extending every byte; the accumulator
//     lanes keep their natural order. `LayerStack::out_weights`, the
//     transformer biases and the PSQT rows stay in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

constexpr bool GROUPED_LAYER_WEIGHTS = QV_LEVEL >= 2;

constexpr size_t grouped_index(int output, int input, int outputs) {
    return size_t(input % 4) + 4 * size_t(output) + 4 * size_t(outputs) * size_t(input / 4);
}

// Bytes of one vector of this copy (the kernels check it against their
// vocabulary): the layouts below are cut to it.
constexpr int COPY_VECTOR_BYTES = QV_LEVEL >= 6 ? 64 : QV_LEVEL >= 3 ? 32 : 16;

// Bytes the transform packs at a time: two vectors of int16 lanes.
constexpr int TRANSFORM_PACK_BYTES = COPY_VECTOR_BYTES;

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

// Bytes of a weight row that hold the lanes of two int16 accumulator vectors:
// one vector of this copy.
constexpr int ROW_CHUNK_BYTES = COPY_VECTOR_BYTES;

// Position in a weight row of lane i's weight. In each chunk of
// ROW_CHUNK_BYTES bytes, 16-bit word k holds lane chunk + k in its low byte and
// lane chunk + ROW_CHUNK_BYTES / 2 + k in its high byte. A row update can then
// add whole words and, shifted right by 8, their high bytes: the low lanes'
// sums are the word sums less 256 times the high sums. That needs the low
// bytes unsigned, so they hold the weight plus 128 (`row_weight` undoes it;
// the update subtracts 128 per row).
constexpr size_t row_byte_index(int i) {
    constexpr int W = ROW_CHUNK_BYTES / 2;
    const int chunk = i - i % ROW_CHUNK_BYTES, lane = i % ROW_CHUNK_BYTES;
    return size_t(chunk + 2 * (lane % W) + lane / W);
}
constexpr bool row_byte_is_offset(int i) { return i % ROW_CHUNK_BYTES < ROW_CHUNK_BYTES / 2; }
static_assert(row_byte_index(ROW_CHUNK_BYTES / 2) == 1 && row_byte_index(ROW_CHUNK_BYTES + 1) == ROW_CHUNK_BYTES + 2);

// The weight of lane i in a weight row.
inline int8_t row_weight(const int8_t* row, int i) {
    const uint8_t b = uint8_t(row[row_byte_index(i)]);
    return int8_t(row_byte_is_offset(i) ? uint8_t(b ^ 0x80) : b);
}

// Converts `count` weight rows from file order to the in-memory order, in place.
inline void store_weight_rows(int8_t* rows, size_t count) {
    int8_t file_order[TRANSFORMED_LANES];
    for (size_t r = 0; r < count; ++r) {
        int8_t* row = rows + r * TRANSFORMED_LANES;
        std::memcpy(file_order, row, sizeof(file_order));
        // Chunk by chunk, so that the loop is an interleave the compiler vectorises.
        for (int c = 0; c < TRANSFORMED_LANES; c += ROW_CHUNK_BYTES)
            for (int k = 0; k < ROW_CHUNK_BYTES / 2; ++k) {
                row[c + 2 * k] = int8_t(uint8_t(file_order[c + k]) ^ 0x80);
                row[c + 2 * k + 1] = file_order[c + ROW_CHUNK_BYTES / 2 + k];
            }
    }
}

// One weight row in file order.
inline void fetch_weight_row(const int8_t* row, int8_t* file_order) {
    for (int i = 0; i < TRANSFORMED_LANES; ++i)
        file_order[i] = row_weight(row, i);
}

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
