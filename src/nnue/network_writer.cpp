#include "nnue/network_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nnue/leb128.h"
#include "nnue/network_file.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

// Names tried for the temporary file before giving up (one of this
// process's names stays taken only by what the clearing of left-overs
// leaves alone, such as a directory of that name).
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
constexpr mode_t PERMISSION_BITS = 07777;
// Temporary files are named ".quoravel-export-<pid>-<n>.tmp".
constexpr char TEMPORARY_PREFIX[] = ".quoravel-export-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";

// One export at a time in this process: while one runs, no other temporary
// file of this process is in use, so one named after this process is a
// left-over of an earlier process that had the same id.
std::mutex export_lock;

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

// The file that a write to `path` replaces: `path` itself, or the file that a
// symbolic link there names, so that the link survives. `mode` is the
// permissions of the file replaced (none for a new file).
struct Target {
    std::string path;
    std::optional<mode_t> mode;
};

std::optional<Target> replacement_target(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::optional<Target>(Target{path, std::nullopt}) : std::nullopt;
    Target target{path, std::nullopt};
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0)
            return std::nullopt;
        char* real = realpath(path.c_str(), nullptr);
        if (!real)
            return std::nullopt;
        target.path = real;
        std::free(real);
    }
    // Renaming over a directory or a device would destroy it.
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    // The rename needs only the directory's permission: a file the user may
    // not write is refused here, as opening it for writing would be.
    if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::nullopt;
    target.mode = st.st_mode & PERMISSION_BITS;
    return target;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Reads a decimal number written without sign or leading zero; `p` moves
// past it. False when there is none or it exceeds `max`.
bool read_decimal(const char*& p, unsigned long max, unsigned long& value) {
    if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9'))
        return false;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (max - unsigned(*p - '0')) / 10)
            return false;
        value = value * 10 + unsigned(*p - '0');
    }
    return true;
}

// The process that a name of this writer's temporary files names, or 0 for
// any other name.
pid_t temporary_owner(const char* name) {
    if (std::strncmp(name, TEMPORARY_PREFIX, sizeof(TEMPORARY_PREFIX) - 1) != 0)
        return 0;
    const char* p = name + sizeof(TEMPORARY_PREFIX) - 1;
    unsigned long pid, number;
    if (!read_decimal(p, INT_MAX, pid) || pid == 0 || *p++ != '-' || !read_decimal(p, UINT_MAX, number)
        || std::strcmp(p, TEMPORARY_SUFFIX) != 0)
        return 0;
    return pid_t(pid);
}

// Removes from the directory the temporary files of exports whose process is
// gone: killed between creating one and renaming it, they would stay for
// good. Files of live processes, other names and anything not a regular
// file are left alone; a directory that cannot be read is not cleared.
void remove_leftovers(int dir_fd) {
    const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (!dir) {
        if (list_fd >= 0)
            close(list_fd);
        return;
    }
    const pid_t self = getpid();
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = temporary_owner(entry->d_name);
        if (owner == 0 || (owner != self && (kill(owner, 0) == 0 || errno != ESRCH)))
            continue;
        struct stat st;
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dir_fd, entry->d_name, 0);
    }
    closedir(dir);
}

std::string temporary_name() {
    static std::atomic<unsigned> counter{0};
    return TEMPORARY_PREFIX + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1))
           + TEMPORARY_SUFFIX;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file being written: unnamed until it is complete (nothing to leave
// behind when the process dies), or, where the file system has no unnamed
// files, created under its temporary name at once. `name` is empty while
// the file has none.
struct Temporary {
    int fd = -1;
    std::string name;
};

bool open_unnamed(int dir_fd, Temporary& temp) {
    const int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // It is linked in through /proc (a link from the descriptor itself needs
    // a privilege); without /proc it could never be named.
    struct stat own, listed;
    if (fstat(fd, &own) != 0 || stat(descriptor_path(fd).c_str(), &listed) != 0 || own.st_dev != listed.st_dev
        || own.st_ino != listed.st_ino) {
        close(fd);
        return false;
    }
    temp = {fd, ""};
    return true;
}

bool create_named(int dir_fd, Temporary& temp) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        const std::string name = temporary_name();
        const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = {fd, name};
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Gives the complete unnamed file its temporary name, never over another file.
bool link_in(int dir_fd, Temporary& temp) {
    if (!temp.name.empty())
        return true;
    const std::string source = descriptor_path(temp.fd);
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        const std::string name = temporary_name();
        if (linkat(AT_FDCWD, source.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp.name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Writes the compressed file into the temporary file, waits until it is on
// disk, names it and renames it over `target` in the directory. On failure
// the temporary file is gone and the target as it was.
bool replace_file(int dir_fd, const std::string& target, const std::optional<mode_t>& mode, const Network& net,
                  const std::string& description) {
    Temporary temp;
    if (!open_unnamed(dir_fd, temp) && !create_named(dir_fd, temp))
        return false;
    bool ok = false;
    if (std::FILE* file = fdopen(temp.fd, "wb")) {
        // The new file keeps the permissions of the one it replaces.
        ok = !mode || fchmod(temp.fd, *mode) == 0;
        if (ok) {
            FileSink file_sink(file);
            ZstdSink sink(file_sink);
            ok = write_network(sink, net, description) && sink.finish();
        }
        ok = ok && std::fflush(file) == 0 && fsync(temp.fd) == 0 && link_in(dir_fd, temp);
        // Data still buffered when the file is closed can fail too (disk full).
        ok = std::fclose(file) == 0 && ok;
    } else {
        close(temp.fd);
    }
    if (ok && renameat(dir_fd, temp.name.c_str(), dir_fd, target.c_str()) == 0)
        return true;
    if (!temp.name.empty())
        unlinkat(dir_fd, temp.name.c_str(), 0);
    return false;
}

}  // namespace

ZstdSink::ZstdSink(ByteSink& out, int level)
    : out_(out), cctx_(ZSTD_createCCtx()), buffer_(ZSTD_CStreamOutSize()) {
    good_ = cctx_ && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level));
}

ZstdSink::~ZstdSink() { ZSTD_freeCCtx(cctx_); }

bool ZstdSink::pump(const void* data, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in = {data, n, 0};
    for (;;) {
        ZSTD_outBuffer out = {buffer_.data(), buffer_.size(), 0};
        const size_t left = ZSTD_compressStream2(cctx_, &out, &in, mode);
        if (ZSTD_isError(left) || (out.pos && !out_.write(buffer_.data(), out.pos)))
            return good_ = false;
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
            return true;
    }
}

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

bool write_network_file(const std::string& path, const Network& net, const std::string& description) {
    const std::optional<Target> target = replacement_target(path);
    if (!target)
        return false;
    const std::lock_guard<std::mutex> one_at_a_time(export_lock);
    // Everything happens in the target's directory, through one descriptor.
    const int dir_fd = open(directory_of(target->path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return false;
    remove_leftovers(dir_fd);
    const bool saved = replace_file(dir_fd, base_name(target->path), target->mode, net, description);
    close(dir_fd);
    return saved;
}

ExportResult save_network(const Network& net, const NetworkFileInfo& info,
                          const std::optional<std::string>& file_name) {
    const ExportResult failed = {ExportOutcome::WriteFailed, "Failed to export a net"};
    if (!info.current_file)
        return {ExportOutcome::NoNetworkLoaded,
                "Failed to export a net. No network file is currently loaded. Please load a network "
                "file first."};
    std::string name;
    if (file_name)
        name = *file_name;
    else if (*info.current_file == DEFAULT_NETWORK_NAME)
        name = DEFAULT_NETWORK_NAME;
    else
        return {ExportOutcome::NameRequired,
                "Failed to export a net. A non-embedded net can only be saved if the filename is "
                "specified"};
    if (!write_network_file(name, net, info.description))
        return failed;
    return {ExportOutcome::Saved, "Network saved successfully to " + name};
}

}  // namespace QV_NS::Eval::NNUE
