/*
 * Turns a compressed network file into a filled `Network`. Compressed bytes flow from
 * `ZstdFileSource::produce` into a `ByteReader`, and `parse_network_content` takes them strictly
 * in file order, rearranging weights into the in-memory layout as it goes. `read_network` and
 * `read_network_in_place` wrap that parse and differ in what a failure leaves behind. Short reads
 * are mostly not tested one by one: the reader's failed state is tested at checkpoints. `load`
 * tries the directories through `load_file`, and `info.current_file` is the record of success.
 */
#include "nnue/network_file.h"

#include <zstd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "nnue/network_allocation.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

constexpr size_t DESCRIPTION_PIECE = 4096;

// Reads one LEB128 block of `count` values into out (int16 tensors keep the
// low 16 bits of each value). Failures put the stream in the failed state.
template <typename T>
void read_leb128(ByteReader& in, T* out, size_t count) {
    char magic[LEB128_MAGIC_SIZE];
    if (in.read(magic, LEB128_MAGIC_SIZE) != LEB128_MAGIC_SIZE
        || std::memcmp(magic, LEB128_MAGIC, LEB128_MAGIC_SIZE) != 0) {
        in.fail();
        return;
    }
    // The block states its size in bytes, not values. The decoder needs both: `count` says when to
    // stop, `remaining` keeps the reads from running into the next tensor.
    size_t remaining = in.read_u32();
    if (!in.good())
        return;
    uint8_t buffer[LEB128_READ_BUFFER_SIZE];
    size_t buf_pos = 0, buf_len = 0;
    Leb128Decoder decoder;
    size_t produced = 0;
    while (produced < count) {
        // Refill only when the buffer is used up. Running out of stated bytes and running out of
        // stream both give `buf_len` 0, so a block too short for `count` values fails here.
        if (buf_pos == buf_len) {
            const size_t want = remaining < LEB128_READ_BUFFER_SIZE ? remaining : LEB128_READ_BUFFER_SIZE;
            buf_len = want ? in.read(buffer, want) : 0;
            buf_pos = 0;
            remaining -= buf_len;
            if (buf_len == 0) {
                in.fail();
                return;
            }
        }
        int32_t value;
        if (decoder.feed(buffer[buf_pos++], value))
            out[produced++] = T(value);
    }
    // The byte count must match exactly. With two one-byte values and a stated size of 3, the loop
    // stops at `buf_pos` 2 while `buf_len` is 3, and the block is rejected.
    if (buf_pos != buf_len || remaining != 0)
        in.fail();
}

void read_raw(ByteReader& in, void* dst, size_t n) { in.read(dst, n); }

}  // namespace

std::string join_network_path(const std::string& dir, const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    // An empty directory leaves the name relative to the working directory; it must be handled
    // before `dir.back()`, which is undefined on an empty string.
    if (dir.empty())
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

ZstdFileSource::ZstdFileSource(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return;
    input_.reset(new (std::nothrow) uint8_t[ZSTD_INPUT_CHUNK]);
    if (!input_)
        return;
    // Created last, so a non-null `stream_` implies that the file and the input buffer are there
    // too; `opened` and `produce` test nothing else.
    stream_ = ZSTD_createDStream();
    if (stream_)
        ZSTD_initDStream(stream_);
}

ZstdFileSource::~ZstdFileSource() {
    // zstd accepts a null stream here, which is what an unsuccessful constructor leaves.
    ZSTD_freeDStream(stream_);
    if (file_)
        std::fclose(file_);
}

size_t ZstdFileSource::produce(uint8_t* dst, size_t n) {
    if (!stream_)
        return 0;
    ZSTD_outBuffer out = {dst, n, 0};
    // Runs until `dst` is full or the data ends, so a result below `n` means the end was reached.
    // Unused input stays in `input_` between calls, tracked by `input_pos_`.
    while (out.pos < out.size && !ended_) {
        if (input_pos_ == input_size_ && !input_ended_) {
            input_size_ = std::fread(input_.get(), 1, ZSTD_INPUT_CHUNK, file_);
            input_pos_ = 0;
            input_ended_ = input_size_ == 0;
        }
        ZSTD_inBuffer in = {input_.get(), input_size_, input_pos_};
        // Producing nothing is not the end while the file still has bytes, as the decoder may just
        // need more input. After the last byte it can still hold output, so it is called until a
        // round adds none.
        const size_t produced_before = out.pos;
        const size_t rc = ZSTD_decompressStream(stream_, &out, &in);
        input_pos_ = in.pos;
        // An error ends the data; so does a decoder that, with all of the
        // file consumed, has nothing more to give.
        if (ZSTD_isError(rc) || (input_ended_ && out.pos == produced_before))
            ended_ = true;
    }
    return out.pos;
}

bool read_layer_stack(ByteReader& in, LayerStack& stack) {
    if (in.read_u32() != LAYER_STACK_HASH || !in.good())
        return false;
    read_raw(in, stack.l1_biases, sizeof(stack.l1_biases));
    // Weights are viewed in file order and rearranged by the store function, while biases are read
    // directly into place. A null view skips the store, and the `good()` test below decides the
    // result.
    if (const uint8_t* w = in.view(sizeof(stack.l1_weights)))
        store_l1_weights(stack, reinterpret_cast<const int8_t*>(w));
    if (!in.good())
        return false;
    read_raw(in, stack.l2_biases, sizeof(stack.l2_biases));
    if (const uint8_t* w = in.view(sizeof(stack.l2_weights)))
        store_l2_weights(stack, reinterpret_cast<const int8_t*>(w));
    if (!in.good())
        return false;
    read_raw(in, &stack.out_bias, sizeof(stack.out_bias));
    // Byte j of the file lands at `out_weight_index(j)`; `write_layer_stack` gathers through the
    // same index, so the two must stay in step.
    if (const uint8_t* w = in.view(sizeof(stack.out_weights)))
        for (int j = 0; j < OUT_INPUTS; ++j)
            stack.out_weights[out_weight_index(j)] = int8_t(w[j]);
    return in.good();
}

bool parse_network_content(ByteReader& in, Network& dest, std::string& description) {
    NetworkFileHeader header;
    header.version = in.read_u32();
    header.hash = in.read_u32();
    header.description_length = in.read_u32();
    if (header.version != NETWORK_FILE_VERSION || !in.good())
        return false;
    // A length no valid file can carry is refused before anything is read.
    if (header.description_length > MAX_DESCRIPTION_LENGTH)
        return false;
    // The text grows only as bytes really arrive. A length of 5000 is taken as 4096 and then 904.
    for (size_t left = header.description_length; left > 0;) {
        const size_t piece = left < DESCRIPTION_PIECE ? left : DESCRIPTION_PIECE;
        const uint8_t* p = in.view(piece);
        if (!p)
            return false;
        header.description.append(reinterpret_cast<const char*>(p), piece);
        left -= piece;
    }
    // The order of the operands matters: the transformer hash is the next word in the stream and
    // is consumed by this test.
    if (!in.good() || header.hash != NETWORK_FILE_HASH || in.read_u32() != TRANSFORMER_HASH)
        return false;

    // Feature transformer, in file order (threat tensors first).
    static_assert(bias_lane_index(TRANSFORMED_LANES - 1) == TRANSFORMED_LANES - 1,
                  "a permuted bias layout needs a scatter here");
    read_leb128(in, dest.biases, TRANSFORMED_LANES);
    read_raw(in, dest.threat_weights, sizeof(dest.threat_weights));
    // The rows were read in file order into their final place, so this call converts them where
    // they lie and must follow the read.
    store_weight_rows(&dest.threat_weights[0][0], THREAT_FEATURE_COUNT);
    read_leb128(in, &dest.threat_psqt[0][0], size_t(THREAT_FEATURE_COUNT) * PSQT_BUCKETS);
    read_raw(in, dest.psq_weights, sizeof(dest.psq_weights));
    store_weight_rows(&dest.psq_weights[0][0], PSQ_FEATURE_COUNT);
    read_leb128(in, &dest.psq_psqt[0][0], size_t(PSQ_FEATURE_COUNT) * PSQT_BUCKETS);
    // One test for the tensors above, made before the layer stacks are parsed.
    if (!in.good())
        return false;
    for (LayerStack& stack : dest.stacks)
        if (!read_layer_stack(in, stack))
            return false;
    // Leftover content after the last stack makes the file invalid, just as missing content does.
    if (!in.good() || !in.at_end())
        return false;
    description = std::move(header.description);
    return true;
}

bool read_network(ByteReader& in, Network& target, std::string& description) {
    NetworkPtr scratch = allocate_network();
    if (!scratch)
        return false;
    std::string text;
    if (!parse_network_content(in, *scratch, text))
        return false;
    // Reached only after a complete parse. Until here a second full `Network` is held beside
    // `target`.
    copy_network_weights(target, *scratch);
    description = std::move(text);
    return true;
}

bool read_network(const uint8_t* data, size_t size, Network& target, std::string& description) {
    ByteReader in(data, size);
    return read_network(in, target, description);
}

bool read_network_in_place(ByteReader& in, Network& fresh, std::string& description) {
    std::string text;
    if (!parse_network_content(in, fresh, text)) {
        // Only the weights are ever written by the parse.
        std::memset(static_cast<void*>(&fresh), 0, offsetof(Network, reserved));
        return false;
    }
    description = std::move(text);
    return true;
}

void Network::load_file(Network& net, const std::string& dir, const std::string& name,
                        NetworkFileInfo& info, LoadTarget target) {
    // The content is parsed as it is decoded, into a scratch block that is
    // copied to `net` only when all of it was valid, or straight into a
    // fresh block.
    ZstdFileSource source(join_network_path(dir, name));
    // Set before the file is opened, so it is 1 even when nothing could be read; it does not tell
    // whether the weights are valid.
    net.loaded = 1;
    if (!source.opened())
        return;
    ByteReader in(source);
    std::string description;
    const bool ok = target == LoadTarget::FRESH_BLOCK ? read_network_in_place(in, net, description)
                                                      : read_network(in, net, description);
    if (!ok)
        return;
    // Changed only on success. `load` reads this to decide whether to try the next directory, and
    // `save_network` refuses to export without it.
    info.current_file = name;
    info.description = std::move(description);
}

void Network::load(Network& net, const std::string& exe_dir, std::string& name, NetworkFileInfo& info,
                   LoadTarget target) {
    // The name is first tried as given, then under the executable's directory.
    const std::string dirs[2] = {std::string(), exe_dir};
    // `name` is the caller's string, so the default is written back to it.
    if (name.empty())
        name = DEFAULT_NETWORK_NAME;
    // A success makes `current_file` equal `name`, which skips the second directory; a name that
    // is already current is not read again. An absolute name gives the same path twice, so a
    // failed one is tried twice.
    for (const std::string& dir : dirs)
        if (!info.current_file || *info.current_file != name)
            load_file(net, dir, name, info, target);
}

}  // namespace QV_NS::Eval::NNUE
