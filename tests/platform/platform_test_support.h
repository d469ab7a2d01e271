// Helpers for the platform tests: private temporary trees, descriptor and
// mapping counts, and a running peer process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "board/types.h"
#include "support/temp_dir.h"

namespace QV_NS::platform_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
using TestSupport::TempDir;

// Writes `content` to `path`, creating parent directories.
void write_file(const std::string& path, const std::string& content);

size_t open_descriptor_count();  // entries of /proc/self/fd
size_t mapping_count();          // lines of /proc/self/maps
// Files ending in ".sock" anywhere below `dir`.
std::vector<std::string> socket_files_below(const std::string& dir);

// A child process with its standard input and output on pipes. Killed and
// reaped when dropped if it is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // The next line of output without its newline; no value on end of output
    // or after `timeout_ms` (a guard against hangs, not a measurement).
    std::optional<std::string> read_line(int timeout_ms = 30000);
    // Lines up to and including the one equal to `last`.
    std::vector<std::string> read_until(const std::string& last, int timeout_ms = 30000);
    bool send(const std::string& line);
    void close_input();
    // Exit status (as waitpid reports it); -1 on timeout.
    int wait(int timeout_ms = 30000);
    void kill_now();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

std::string peer_path();  // the shared-memory peer helper executable

}  // namespace QV_NS::platform_test
