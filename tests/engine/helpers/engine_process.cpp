/*
 * Drives a child program and hands its piped output back as lines. The reading helpers all go
 * through read_line, so they stop at the end of output or at a single wait that outlasts the
 * guard, whichever comes first. run_script feeds the input from a second thread while the calling
 * thread reads, then joins, waits, and only then collects the standard error text.
 */
#include "engine_process.h"

#include <cstdlib>
#include <thread>

namespace EngineTest {

EngineProcess::EngineProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& work_dir, std::chrono::seconds guard)
    : guard_(guard) {
    // A child that cannot be started ends the whole test program here, so the other methods can
    // count on a started child.
    if (!child_.start(program, args, work_dir))
        std::abort();
}

// The child is killed, if still running, by ChildProcess's destructor.
EngineProcess::~EngineProcess() = default;

bool EngineProcess::send_raw(const std::string& bytes) { return child_.write_all(bytes); }

bool EngineProcess::send(const std::string& line) { return send_raw(line + "\n"); }

void EngineProcess::close_input() { child_.close_input(); }

std::optional<std::string> EngineProcess::read_line() {
    // The deadline is counted anew for each line: the guard limits one wait, not the total time of
    // read_until or read_all.
    return child_.read_line(Common::Clock::now() + guard_);
}

std::vector<std::string> EngineProcess::read_until(const std::function<bool(const std::string&)>& done,
                                                   bool* found) {
    std::vector<std::string> lines;
    if (found)
        *found = false;
    while (std::optional<std::string> line = read_line()) {
        lines.push_back(*line);
        if (done(*line)) {
            if (found)
                *found = true;
            break;
        }
    }
    return lines;
}

std::vector<std::string> EngineProcess::read_until_line(const std::string& line, bool* found) {
    return read_until([&](const std::string& l) { return l == line; }, found);
}

std::vector<std::string> EngineProcess::read_all() {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = read_line())
        lines.push_back(*line);
    return lines;
}

ExitStatus EngineProcess::wait() {
    // Sampled before the wait, which ends the child: a child that had already ended is not drained
    // again below.
    const bool was_running = child_.running();
    const ExitStatus status = child_.wait(Common::Clock::now() + guard_);
    // Killed at the guard: keep what it said on the way out.
    if (was_running && !status.exited && status.code == -1)
        child_.drain_stderr(true);
    return status;
}

ScriptResult run_script(const std::string& program, const std::string& script, const std::vector<std::string>& args,
                        const std::string& work_dir, std::chrono::seconds guard) {
    EngineProcess engine(program, args, work_dir, guard);
    // Written from a second thread: a long script must not block on a full
    // input pipe while the engine blocks on a full output pipe.
    std::thread writer([&] {
        engine.send_raw(script);
        engine.close_input();
    });
    ScriptResult result;
    result.lines = engine.read_all();
    // The writer holds references to engine and script, and destroying an unjoined std::thread
    // would terminate the program.
    writer.join();
    result.status = engine.wait();
    result.error_output = engine.error_output();
    result.partial_last_line = engine.unterminated();
    return result;
}

}  // namespace EngineTest
