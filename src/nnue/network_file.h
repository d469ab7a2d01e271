// Reading the network file: a zstd stream whose content is the header, the
// feature transformer (biases and PSQT tensors LEB128-compressed) and the 16
// layer stacks. `Network::load` and `Network::load_file` (network.h) are built
// from the pieces declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nnue/byte_stream.h"
#include "nnue/leb128.h"
#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

// Sizes of the file content, in bytes.
constexpr size_t LAYER_STACK_FILE_SIZE = 4 + sizeof(LayerStack::l1_biases) + sizeof(LayerStack::l1_weights)
                                         + sizeof(LayerStack::l2_biases) + sizeof(LayerStack::l2_weights) + 4
                                         + sizeof(LayerStack::out_weights);
static_assert(LAYER_STACK_FILE_SIZE == 35208);

// Longest description the loader accepts (the writer never produces longer
// ones: it only writes descriptions that were loaded).
constexpr size_t MAX_DESCRIPTION_LENGTH = 1 << 20;

constexpr size_t leb128_block_max_size(size_t values, size_t max_bytes) {
    return LEB128_MAGIC_SIZE + 4 + values * max_bytes;
}

// The largest content a valid network can have: the longest accepted
// description and every LEB128 value at its longest encoding. Decompression
// stops with a failure beyond this, so no file can exhaust memory.
constexpr size_t MAX_NETWORK_CONTENT_SIZE =
    12 + MAX_DESCRIPTION_LENGTH + 4
    + leb128_block_max_size(TRANSFORMED_LANES, LEB128_MAX_INT16_BYTES)
    + size_t(THREAT_FEATURE_COUNT) * TRANSFORMED_LANES
    + leb128_block_max_size(size_t(THREAT_FEATURE_COUNT) * PSQT_BUCKETS, LEB128_MAX_INT32_BYTES)
    + size_t(PSQ_FEATURE_COUNT) * TRANSFORMED_LANES
    + leb128_block_max_size(size_t(PSQ_FEATURE_COUNT) * PSQT_BUCKETS, LEB128_MAX_INT32_BYTES)
    + LAYER_STACK_COUNT * LAYER_STACK_FILE_SIZE;
static_assert(MAX_NETWORK_CONTENT_SIZE == 70154687);

// Chunk sizes of the streaming decompression (the decoder's recommended sizes).
constexpr size_t ZSTD_INPUT_CHUNK = 131075;
constexpr size_t ZSTD_OUTPUT_CHUNK = 131072;

// Decompressed file content.
struct DecompressedFile {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    bool opened = false;     // the file could be opened
    bool too_large = false;  // decompression stopped at MAX_NETWORK_CONTENT_SIZE
};

// Path of a candidate: an absolute name stands alone; otherwise the directory
// and the name, with a "/" between them when the directory is non-empty and
// does not end in one.
std::string join_network_path(const std::string& dir, const std::string& name);

// Decompresses a whole zstd file. A decoder error ends decompression and keeps
// what was produced so far; non-zstd data thus yields no content.
DecompressedFile decompress_network_file(const std::string& path);

// Reads one layer stack (its hash first) into the in-memory layout.
bool read_layer_stack(ByteReader& in, LayerStack& stack);

// Parses a complete content into `dest` (any block; it is overwritten part by
// part) and the description; true when everything, and nothing more, was there.
bool parse_network_content(ByteReader& in, Network& dest, std::string& description);

// Parses into a scratch block and copies the weights into `target` only when
// the whole content is valid; on failure `target` is untouched.
bool read_network(const uint8_t* data, size_t size, Network& target, std::string& description);

}  // namespace QV_NS::Eval::NNUE
