#include "engine_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace QV_NS::Match {

namespace {

constexpr size_t TRANSCRIPT_LINES = 60;
constexpr size_t ERROR_TAIL_BYTES = 2000;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) + 1 : 0;
}

}  // namespace

EnginePipe::EnginePipe(std::string label, std::string program)
    : label_(std::move(label)), program_(std::move(program)) {}

EnginePipe::~EnginePipe() {
    if (running())
        kill_now();
    for (int fd : {to_child_, from_child_, err_from_child_})
        if (fd >= 0)
            close(fd);
}

bool EnginePipe::start() {
    signal(SIGPIPE, SIG_IGN);  // a crashed engine must not take the runner along
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return false;
    char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(program_.c_str(), argv);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    err_from_child_ = err[0];
    fcntl(from_child_, F_SETFL, O_NONBLOCK);
    fcntl(err_from_child_, F_SETFL, O_NONBLOCK);
    return true;
}

void EnginePipe::note(const char* direction, const std::string& line) {
    // Search reports would crowd out the protocol lines that matter.
    if (line.rfind("info ", 0) == 0 && line.rfind("info string", 0) != 0)
        return;
    transcript_.push_back(std::string(direction) + line);
    if (transcript_.size() > TRANSCRIPT_LINES)
        transcript_.pop_front();
}

bool EnginePipe::send(const std::string& line) {
    note("> ", line);
    if (to_child_ < 0)
        return false;
    const std::string bytes = line + "\n";
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(to_child_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void EnginePipe::drain_stderr() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(err_from_child_, chunk, sizeof chunk);
        if (n > 0)
            stderr_text_.append(chunk, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (stderr_text_.size() > 4 * ERROR_TAIL_BYTES)
        stderr_text_.erase(0, stderr_text_.size() - ERROR_TAIL_BYTES);
}

bool EnginePipe::fill(Clock::time_point deadline) {
    if (eof_)
        return false;
    for (;;) {
        char chunk[65536];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, size_t(n));
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        pollfd p[2] = {{from_child_, POLLIN, 0}, {err_from_child_, POLLIN, 0}};
        const int r = poll(p, 2, remaining_ms(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        if (p[1].revents)
            drain_stderr();
        if (!p[0].revents && Clock::now() >= deadline)
            return false;
    }
}

std::optional<std::string> EnginePipe::take_line() {
    const size_t nl = buffer_.find('\n');
    if (nl == std::string::npos)
        return std::nullopt;
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    note("< ", line);
    return line;
}

std::optional<std::string> EnginePipe::read_line(Clock::time_point deadline) {
    for (;;) {
        if (std::optional<std::string> line = take_line())
            return line;
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::optional<std::string> EnginePipe::poll_line() {
    if (std::optional<std::string> line = take_line())
        return line;
    fill(Clock::now());
    return take_line();
}

ExitStatus EnginePipe::finish(Clock::time_point deadline) {
    if (status_)
        return *status_;
    if (to_child_ >= 0)
        close(to_child_);
    to_child_ = -1;
    int raw = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_)
            break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            status_ = ExitStatus{false, -1};
            return *status_;
        }
        // Keep reading so that a chatty engine never blocks on a full pipe.
        pollfd p[2] = {{from_child_, POLLIN, 0}, {err_from_child_, POLLIN, 0}};
        if (poll(p, 2, 10) > 0) {
            if (p[1].revents)
                drain_stderr();
            if (p[0].revents)
                fill(Clock::now());
        }
    }
    drain_stderr();
    fill(Clock::now());
    status_ = WIFEXITED(raw) ? ExitStatus{true, WEXITSTATUS(raw)} : ExitStatus{false, WTERMSIG(raw)};
    return *status_;
}

void EnginePipe::kill_now() {
    if (!running())
        return;
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    drain_stderr();
    status_ = ExitStatus{false, SIGKILL};
}

std::string EnginePipe::transcript() const {
    std::string text;
    for (const std::string& line : transcript_)
        text += "    " + line + "\n";
    return text;
}

std::string EnginePipe::error_tail() const {
    return stderr_text_.size() > ERROR_TAIL_BYTES ? stderr_text_.substr(stderr_text_.size() - ERROR_TAIL_BYTES)
                                                  : stderr_text_;
}

int wait_for_any(const std::vector<EnginePipe*>& pipes, Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> fds;
        for (size_t i = 0; i < pipes.size(); ++i) {
            if (pipes[i]->at_eof())
                return int(i);
            fds.push_back({pipes[i]->output_fd(), POLLIN, 0});
        }
        const int r = poll(fds.data(), nfds_t(fds.size()), remaining_ms(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        for (size_t i = 0; i < pipes.size(); ++i)
            if (fds[i].revents)
                return int(i);
    }
}

}  // namespace QV_NS::Match
