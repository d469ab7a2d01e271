/*
 * Serializes a network into the uncompressed content that `parse_network_content` reads, and
 * handles the export around it. `save_network` settles the file name, opens the file and hands a
 * `FileSink` to `write_network`, which emits header, transformer and layer stacks. The order of
 * the writes is the format, so a change here needs the same change in the reader. Weights pass
 * through small buffers that undo the in-memory layout, leaving the network itself unmodified.
 */
#include "nnue/network_writer.h"

#include "nnue/leb128.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

// Writes one LEB128 block: tag, exact byte count, values through a fixed buffer.
template <typename T>
bool write_leb128(ByteSink& out, const T* values, size_t count) {
    // The byte count precedes the data, so a first pass adds up the encoded sizes. Values 5 and
    // 300 take 1 and 2 bytes, giving 3. The reader rejects a block whose count differs from what
    // the second pass writes.
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes += leb128_size(values[i]);
    out.write(LEB128_MAGIC, LEB128_MAGIC_SIZE);
    out.write_u32(uint32_t(bytes));
    uint8_t buffer[LEB128_WRITE_BUFFER_SIZE];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t encoded[LEB128_MAX_INT32_BYTES];
        const size_t n = leb128_encode(values[i], encoded);
        // Copied byte by byte, so a value may straddle two writes; flushing as soon as the buffer
        // is full keeps `used` in range.
        for (size_t b = 0; b < n; ++b) {
            buffer[used++] = encoded[b];
            if (used == LEB128_WRITE_BUFFER_SIZE) {
                out.write(buffer, used);
                used = 0;
            }
        }
    }
    // The tail, which may be empty. Results of the writes above are dropped, and `good()` reports
    // a failure of any of them.
    out.write(buffer, used);
    return out.good();
}

// Writes weight rows in file order, a few rows at a time through a buffer.
void write_weight_rows(ByteSink& out, const int8_t* rows, size_t count) {
    constexpr size_t BUFFER_ROWS = 16;
    int8_t buffer[BUFFER_ROWS * TRANSFORMED_LANES];
    for (size_t r = 0; r < count; r += BUFFER_ROWS) {
        // The last batch may be short: 20 rows go out as 16 and then 4.
        const size_t n = count - r < BUFFER_ROWS ? count - r : BUFFER_ROWS;
        for (size_t i = 0; i < n; ++i)
            fetch_weight_row(rows + (r + i) * TRANSFORMED_LANES, buffer + i * TRANSFORMED_LANES);
        out.write(buffer, n * TRANSFORMED_LANES);
    }
}

}  // namespace

bool write_layer_stack(ByteSink& out, const LayerStack& stack) {
    out.write_u32(LAYER_STACK_HASH);
    out.write(stack.l1_biases, sizeof(stack.l1_biases));
    // A temporary is needed because the weights in memory may be grouped differently from the
    // file; `fetch_l1_weights` restores file order.
    int8_t l1[sizeof(stack.l1_weights)];
    fetch_l1_weights(stack, l1);
    if (!out.write(l1, sizeof(l1)))
        return false;
    out.write(stack.l2_biases, sizeof(stack.l2_biases));
    int8_t l2[sizeof(stack.l2_weights)];
    fetch_l2_weights(stack, l2);
    if (!out.write(l2, sizeof(l2)))
        return false;
    out.write(&stack.out_bias, sizeof(stack.out_bias));
    int8_t ow[OUT_INPUTS];
    // The inverse of the scatter in `read_layer_stack`.
    for (int j = 0; j < OUT_INPUTS; ++j)
        ow[j] = stack.out_weights[out_weight_index(j)];
    return out.write(ow, sizeof(ow));
}

bool write_network(ByteSink& out, const Network& net, const std::string& description) {
    out.write_u32(NETWORK_FILE_VERSION);
    out.write_u32(NETWORK_FILE_HASH);
    out.write_u32(uint32_t(description.size()));
    if (!out.write(description.data(), description.size()))
        return false;
    out.write_u32(TRANSFORMER_HASH);
    // The biases and PSQT rows are kept in file order in memory (see
    // weight_layout.h), so they are written without a temporary copy.
    static_assert(bias_lane_index(TRANSFORMED_LANES - 1) == TRANSFORMED_LANES - 1);
    // This result and those of the next calls are not tested, since a failed sink stays failed and
    // the check after the last tensor catches it.
    write_leb128(out, net.biases, TRANSFORMED_LANES);
    write_weight_rows(out, &net.threat_weights[0][0], THREAT_FEATURE_COUNT);
    write_leb128(out, &net.threat_psqt[0][0], size_t(THREAT_FEATURE_COUNT) * PSQT_BUCKETS);
    write_weight_rows(out, &net.psq_weights[0][0], PSQ_FEATURE_COUNT);
    if (!write_leb128(out, &net.psq_psqt[0][0], size_t(PSQ_FEATURE_COUNT) * PSQT_BUCKETS))
        return false;
    for (const LayerStack& stack : net.stacks)
        if (!write_layer_stack(out, stack))
            return false;
    return out.good();
}

ExportResult save_network(const Network& net, const NetworkFileInfo& info,
                          const std::optional<std::string>& file_name) {
    const ExportResult failed = {ExportOutcome::WriteFailed, "Failed to export a net"};
    // Without a loaded file there is no description to write and no name to compare with the
    // default.
    if (!info.current_file)
        return {ExportOutcome::NoNetworkLoaded,
                "Failed to export a net. No network file is currently loaded. Please load a network "
                "file first."};
    // A given name wins for any network. Without one, only the default network has a name to fall
    // back on; another is refused here, before a file is opened.
    std::string name;
    if (file_name)
        name = *file_name;
    else if (*info.current_file == DEFAULT_NETWORK_NAME)
        name = DEFAULT_NETWORK_NAME;
    else
        return {ExportOutcome::NameRequired,
                "Failed to export a net. A non-embedded net can only be saved if the filename is "
                "specified"};
    // Opening truncates an existing file, so the refusals above must come first.
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file)
        return failed;
    FileSink sink(file);
    // The result is kept rather than acted on at once, so that the file is closed on failure too;
    // the sink does not own it.
    const bool written = write_network(sink, net, info.description);
    // Data still buffered when the file is closed can fail too (disk full);
    // that must not be reported as saved.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        return failed;
    return {ExportOutcome::Saved, "Network saved successfully to " + name};
}

}  // namespace QV_NS::Eval::NNUE
