/*
 * Joins a child process to a bounded record of the conversation: lines sent and lines received
 * both pass through note(), so a report can show the latest exchange next to the end of standard
 * error. Reading comes in a waiting and a non-waiting form, and wait_for_any() lets one thread
 * sleep on several engines at once. That wait looks at descriptors, not at lines already buffered,
 * so callers must empty poll_line() first.
 */
#include "engine_pipe.h"

#include <poll.h>

#include <cerrno>

namespace QV_NS::Match {

namespace {

constexpr size_t TRANSCRIPT_LINES = 60;
constexpr size_t ERROR_TAIL_BYTES = 2000;

}  // namespace

EnginePipe::EnginePipe(std::string label, std::string program)
    : label_(std::move(label)), program_(std::move(program)), child_(ERROR_TAIL_BYTES) {}

// A crashed engine must not take the runner along: ChildProcess ignores
// SIGPIPE, and its destructor kills an engine still running.
EnginePipe::~EnginePipe() = default;

bool EnginePipe::start() { return child_.start(program_); }

void EnginePipe::note(const char* direction, const std::string& line) {
    // Search reports would crowd out the protocol lines that matter.
    if (line.rfind("info ", 0) == 0 && line.rfind("info string", 0) != 0)
        return;
    transcript_.push_back(std::string(direction) + line);
    if (transcript_.size() > TRANSCRIPT_LINES)
        transcript_.pop_front();
}

std::optional<std::string> EnginePipe::noted(std::optional<std::string> line) {
    if (line)
        note("< ", *line);
    return line;
}

bool EnginePipe::send(const std::string& line) {
    // Noted before the write, so the transcript shows the line even when the engine no longer
    // reads.
    note("> ", line);
    return child_.write_all(line + "\n");
}

std::optional<std::string> EnginePipe::read_line(Clock::time_point deadline) {
    return noted(child_.read_line(deadline));
}

std::optional<std::string> EnginePipe::poll_line() {
    if (std::optional<std::string> line = child_.take_line())
        return noted(std::move(line));
    // A deadline of now makes fill() take what the pipe holds without waiting; an unfinished line
    // stays buffered for a later call.
    child_.fill(Clock::now());
    return noted(child_.take_line());
}

ExitStatus EnginePipe::finish(Clock::time_point deadline) {
    child_.close_input();
    return child_.wait(deadline);
}

void EnginePipe::kill_now() { child_.kill_now(); }

std::string EnginePipe::transcript() const {
    std::string text;
    for (const std::string& line : transcript_)
        text += "    " + line + "\n";
    return text;
}

std::string EnginePipe::error_tail() const {
    const std::string& text = child_.error_output();
    return text.size() > ERROR_TAIL_BYTES ? text.substr(text.size() - ERROR_TAIL_BYTES) : text;
}

int wait_for_any(const std::vector<EnginePipe*>& pipes, Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> fds;
        for (size_t i = 0; i < pipes.size(); ++i) {
            if (pipes[i]->at_eof())
                return int(i);
            fds.push_back({pipes[i]->output_fd(), POLLIN, 0});
        }
        const int r = poll(fds.data(), nfds_t(fds.size()), Common::remaining_ms(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the deadline and a negative value an error other than an interrupting signal;
        // both give -1.
        if (r <= 0)
            return -1;
        for (size_t i = 0; i < pipes.size(); ++i)
            if (fds[i].revents)
                return int(i);
    }
}

}  // namespace QV_NS::Match
