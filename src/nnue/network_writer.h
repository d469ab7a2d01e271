// Writing a network back out in the file format, and the checks and messages
// of "export_net". The command itself (reading its word, taking the working
// copy from replica 0, printing under the output lock and re-replicating)
// wraps `save_network`.
#pragma once

#include <zstd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "nnue/byte_stream.h"
#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

// zstd level of the files this engine writes: fast, and the mostly-zero
// default network still shrinks to a few kilobytes.
constexpr int NETWORK_COMPRESSION_LEVEL = 3;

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

// Compresses everything written into one zstd frame and passes the
// compressed bytes on to `out`. The frame is complete only after `finish`.
class ZstdSink final : public ByteSink {
public:
    explicit ZstdSink(ByteSink& out, int level = NETWORK_COMPRESSION_LEVEL);
    ~ZstdSink() override;
    ZstdSink(const ZstdSink&) = delete;
    ZstdSink& operator=(const ZstdSink&) = delete;

    bool write(const void* data, size_t n) override { return good_ && pump(data, n, ZSTD_e_continue); }
    bool good() const override { return good_ && out_.good(); }
    // Ends the frame; false when it, or anything before, failed.
    bool finish() { return good_ && pump(nullptr, 0, ZSTD_e_end); }

private:
    bool pump(const void* data, size_t n, ZSTD_EndDirective mode);

    ByteSink& out_;
    ZSTD_CCtx* cctx_;
    std::vector<char> buffer_;
    bool good_;
};

// Writes the header with `description`, the transformer and the 16 stacks, in
// file order whatever this copy's in-memory layout. False once the sink fails.
bool write_network(ByteSink& out, const Network& net, const std::string& description);
bool write_layer_stack(ByteSink& out, const LayerStack& stack);

// Writes `net` as a network file (zstd-compressed) at `path`, replacing a
// regular file there only once the new one is complete and on disk: it is
// written to a fresh file beside the target (unnamed until complete, where
// the file system allows) and renamed over it. On any failure the target is
// as it was and no temporary file is left; the temporary files that exports
// killed part-way left in that directory are removed first. A target that
// exists but is not a regular file (a directory, a device), or that the user
// may not write, is refused; a symbolic link is followed to the file it names.
bool write_network_file(const std::string& path, const Network& net, const std::string& description);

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
