// Writing a network back out in the file format (the content only, without
// zstd compression), and the checks and messages of "export_net". The command
// itself (reading its word, taking the working copy from replica 0, printing
// under the output lock and re-replicating) wraps `save_network`.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "nnue/byte_stream.h"
#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

// Writes to a C stream; the stream stays owned by the caller.
class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* file) : file_(file), good_(file != nullptr) {}
    bool write(const void* data, size_t n) override {
        if (good_ && n && std::fwrite(data, 1, n, file_) != n)
            good_ = false;
        return good_;
    }
    bool good() const override { return good_; }

private:
    std::FILE* file_;
    bool good_;
};

// Writes the header with `description`, the transformer and the 16 stacks, in
// file order whatever this copy's in-memory layout. False once the sink fails.
bool write_network(ByteSink& out, const Network& net, const std::string& description);
bool write_layer_stack(ByteSink& out, const LayerStack& stack);

enum class ExportOutcome { NoNetworkLoaded, NameRequired, WriteFailed, Saved };

struct ExportResult {
    ExportOutcome outcome;
    std::string message;  // the one line "export_net" prints
};

// Everything "export_net" does between taking the working copy and printing:
// picks the file name (the given word, else the default name when the default
// network is loaded), writes `net` with the recorded description and reports
// which message applies.
ExportResult save_network(const Network& net, const NetworkFileInfo& info,
                          const std::optional<std::string>& file_name);

}  // namespace QV_NS::Eval::NNUE
