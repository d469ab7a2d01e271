// A child program spoken to over pipes: bytes to its standard input, its
// standard output buffered and handed out line by line, its standard error
// collected on the side. Shared by the match runner and the pipe tests, which
// wrap it with their own deadlines and reporting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Common {

using Clock = std::chrono::steady_clock;

struct ExitStatus {
    bool exited = false;  // false: killed by a signal, or still running when given up on
    int code = -1;        // exit code, or the signal number when !exited
};

// Milliseconds left until the deadline for poll(), rounded up so that a wait
// never ends before the deadline (0 once it has passed).
int remaining_ms(Clock::time_point deadline);

class ChildProcess {
public:
    // error_keep: standard error kept once it grows past four times this
    // many bytes (0: all of it).
    explicit ChildProcess(size_t error_keep = 0) : error_keep_(error_keep) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[1..]) in `work_dir` (empty: the
    // current directory). False when the pipes or the process could not be made.
    bool start(const std::string& program, const std::vector<std::string>& args = {},
               const std::string& work_dir = "");
    bool running() const { return pid_ > 0 && !status_; }
    pid_t pid() const { return pid_; }

    // Writes the bytes as they are; false when the child no longer reads.
    bool write_all(const std::string& bytes);
    // Closes the child's standard input (end of input).
    void close_input();

    // Reads what output is available, waiting until the deadline for the
    // first byte. False at the deadline or at end of output.
    bool fill(Clock::time_point deadline);
    // A whole line already buffered, without its newline.
    std::optional<std::string> take_line();
    // The next whole line, waiting at most until the deadline.
    std::optional<std::string> read_line(Clock::time_point deadline);
    bool at_eof() const { return eof_; }
    int output_fd() const { return from_child_; }
    // Output after the last newline (never handed out as a line).
    const std::string& unterminated() const { return buffer_; }

    // Collects standard error; `block` waits up to a second for each chunk
    // until none comes (after a kill, so that the last words are kept).
    void drain_stderr(bool block);
    const std::string& error_output() const { return stderr_text_; }

    // Waits until the deadline for the child to end, killing it after that
    // (status {false, -1}). Output keeps being read so that a chatty child
    // never blocks on a full pipe.
    ExitStatus wait(Clock::time_point deadline);
    // Kills the child at once (status {false, SIGKILL}).
    void kill_now();

private:
    size_t error_keep_;
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int err_from_child_ = -1;
    std::string buffer_;
    bool eof_ = false;
    std::string stderr_text_;
    std::optional<ExitStatus> status_;
};

}  // namespace Common
