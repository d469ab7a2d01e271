// One engine program as a child process spoken to over pipes: lines to its
// standard input, lines read from its standard output with deadlines, its
// standard error collected on the side. Keeps a short transcript for reports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace QV_NS::Match {

using Clock = std::chrono::steady_clock;

struct ExitStatus {
    bool exited = false;  // false: killed by a signal, or still running when given up on
    int code = -1;        // exit code, or the signal number when !exited
};

class EnginePipe {
public:
    EnginePipe(std::string label, std::string program);
    ~EnginePipe();
    EnginePipe(const EnginePipe&) = delete;
    EnginePipe& operator=(const EnginePipe&) = delete;

    bool start();
    bool running() const { return pid_ > 0 && !status_; }
    // Writes the line and a newline; false when the engine no longer reads.
    bool send(const std::string& line);
    // The next whole output line, waiting at most until the deadline.
    // Nothing at the deadline or at end of output (see at_eof()).
    std::optional<std::string> read_line(Clock::time_point deadline);
    // A whole line already buffered or readable without waiting.
    std::optional<std::string> poll_line();
    bool at_eof() const { return eof_; }
    int output_fd() const { return from_child_; }

    // Closes the input and waits until the deadline for the process to end;
    // kills it after that.
    ExitStatus finish(Clock::time_point deadline);
    // Kills the process at once (after a defect its state is unknown).
    void kill_now();

    const std::string& label() const { return label_; }
    const std::string& program() const { return program_; }
    std::string transcript() const;
    std::string error_tail() const;

private:
    // Reads what is available (waiting until the deadline for the first byte).
    bool fill(Clock::time_point deadline);
    void drain_stderr();
    void note(const char* direction, const std::string& line);
    std::optional<std::string> take_line();

    std::string label_;
    std::string program_;
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int err_from_child_ = -1;
    std::string buffer_;
    bool eof_ = false;
    std::string stderr_text_;
    std::optional<ExitStatus> status_;
    std::deque<std::string> transcript_;
};

// Waits until one of the pipes has a line or has reached end of output, or
// the deadline passes. Returns the index of such a pipe, or -1.
int wait_for_any(const std::vector<EnginePipe*>& pipes, Clock::time_point deadline);

}  // namespace QV_NS::Match
