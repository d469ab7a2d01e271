// One engine program as a child process spoken to over pipes: lines to its
// standard input, lines read from its standard output with deadlines, its
// standard error collected on the side. Keeps a short transcript for reports.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace QV_NS::Match {

using Clock = Common::Clock;
using ExitStatus = Common::ExitStatus;

class EnginePipe {
public:
    EnginePipe(std::string label, std::string program);
    ~EnginePipe();
    EnginePipe(const EnginePipe&) = delete;
    EnginePipe& operator=(const EnginePipe&) = delete;

    bool start();
    bool running() const { return child_.running(); }
    // Writes the line and a newline; false when the engine no longer reads.
    bool send(const std::string& line);
    // The next whole output line, waiting at most until the deadline.
    // Nothing at the deadline or at end of output (see at_eof()).
    std::optional<std::string> read_line(Clock::time_point deadline);
    // A whole line already buffered or readable without waiting.
    std::optional<std::string> poll_line();
    bool at_eof() const { return child_.at_eof(); }
    int output_fd() const { return child_.output_fd(); }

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
    void note(const char* direction, const std::string& line);
    std::optional<std::string> noted(std::optional<std::string> line);

    std::string label_;
    std::string program_;
    Common::ChildProcess child_;
    std::deque<std::string> transcript_;
};

// Waits until one of the pipes has a line or has reached end of output, or
// the deadline passes. Returns the index of such a pipe, or -1.
int wait_for_any(const std::vector<EnginePipe*>& pipes, Clock::time_point deadline);

}  // namespace QV_NS::Match
