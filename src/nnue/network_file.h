// Reading the network file: a zstd stream whose content is the header, the
// feature transformer (biases and PSQT tensors LEB128-compressed) and the 16
// layer stacks. `Network::load` and `Network::load_file` (network.h) are built
// from the pieces declared here.
#pragma once

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Chunk sizes of the streaming decompression (the decoder's recommended sizes).
constexpr size_t ZSTD_INPUT_CHUNK = 131075;
constexpr size_t ZSTD_OUTPUT_CHUNK = 131072;
static_assert(ByteReader::STREAM_WINDOW == ZSTD_OUTPUT_CHUNK);

// The decompressed content of a zstd file, produced on demand: the loader
// parses it as it is decoded, so no copy of the whole content is ever held.
// A decoder error ends the data (what was produced before stays produced);
// non-zstd data thus yields no content.
class ZstdFileSource final : public ByteSource {
public:
    explicit ZstdFileSource(const std::string& path);
    ~ZstdFileSource() override;
    ZstdFileSource(const ZstdFileSource&) = delete;
    ZstdFileSource& operator=(const ZstdFileSource&) = delete;

    // Whether the file could be opened (and the decoder set up).
    bool opened() const { return stream_ != nullptr; }
    size_t produce(uint8_t* dst, size_t n) override;

private:
    std::FILE* file_ = nullptr;
    ZSTD_DStream* stream_ = nullptr;
    std::unique_ptr<uint8_t[]> input_;
    size_t input_size_ = 0, input_pos_ = 0;
    bool input_ended_ = false;  // the file has no more bytes
    bool ended_ = false;        // the decoder has no more output (or failed)
};

// Path of a candidate: an absolute name stands alone; otherwise the directory
// and the name, with a "/" between them when the directory is non-empty and
// does not end in one.
std::string join_network_path(const std::string& dir, const std::string& name);

// Reads one layer stack (its hash first) into the in-memory layout.
bool read_layer_stack(ByteReader& in, LayerStack& stack);

// Parses a complete content into `dest` (any block; it is overwritten part by
// part) and the description; true when everything, and nothing more, was there.
bool parse_network_content(ByteReader& in, Network& dest, std::string& description);

// Parses into a scratch block and copies the weights into `target` only when
// the whole content is valid; on failure `target` is untouched.
bool read_network(ByteReader& in, Network& target, std::string& description);
bool read_network(const uint8_t* data, size_t size, Network& target, std::string& description);
// Parses straight into `fresh`, a zero-filled block with nothing to keep; on
// failure it is zero-filled again (`loaded` aside), as if never written.
bool read_network_in_place(ByteReader& in, Network& fresh, std::string& description);

}  // namespace QV_NS::Eval::NNUE
