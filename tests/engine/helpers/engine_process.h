// The built engine as a child process spoken to over real pipes: commands go
// to its standard input, replies are read line by line from its standard
// output. Waits have a generous deadline that only guards against a hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace EngineTest {

// Hang guard for every wait; never reached by a working engine.
constexpr std::chrono::seconds HANG_GUARD{120};

// exited false: killed by a signal (or still running at the guard).
using ExitStatus = Common::ExitStatus;

class EngineProcess {
public:
    // Starts `program` with `args` (argv[1..]) in `work_dir` (empty: the
    // current directory). Standard error is collected separately.
    EngineProcess(const std::string& program, const std::vector<std::string>& args = {},
                                const std::string& work_dir = "", std::chrono::seconds guard = HANG_GUARD);
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Writes the text and a newline (false when the engine no longer reads).
    bool send(const std::string& line);
    // Writes raw bytes as they are.
    bool send_raw(const std::string& bytes);
    // Closes the engine's standard input (end of input).
    void close_input();

    // The next whole line of output, or nothing at end of output or guard.
    std::optional<std::string> read_line();
    // Reads lines until one satisfies `done`; returns every line read,
    // including that one. `found` tells whether it was seen.
    std::vector<std::string> read_until(const std::function<bool(const std::string&)>& done,
                                        bool* found = nullptr);
    std::vector<std::string> read_until_line(const std::string& line, bool* found = nullptr);
    // Everything up to the end of output.
    std::vector<std::string> read_all();

    // Waits for the process to end (killing it at the guard).
    ExitStatus wait();
    // What the engine wrote to standard error (complete after wait()).
    const std::string& error_output() const { return child_.error_output(); }
    pid_t pid() const { return child_.pid(); }
    // Output after the last newline (read_line never returns it).
    const std::string& unterminated() const { return child_.unterminated(); }

private:
    std::chrono::seconds guard_;
    Common::ChildProcess child_;
};

// Runs a whole script (lines joined with newlines, input then closed) and
// collects output and status.
struct ScriptResult {
    std::vector<std::string> lines;
    std::string partial_last_line;  // text after the last newline, if any
    ExitStatus status;
    std::string error_output;
};
ScriptResult run_script(const std::string& program, const std::string& script,
                        const std::vector<std::string>& args = {}, const std::string& work_dir = "",
                        std::chrono::seconds guard = HANG_GUARD);

}  // namespace EngineTest
