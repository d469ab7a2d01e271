#include "engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace EngineTest {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

EngineProcess::EngineProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& work_dir, std::chrono::seconds guard)
    : guard_(guard) {
    // A child that has gone must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        std::abort();
    // Built before fork: the child of a threaded parent may not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!work_dir.empty() && chdir(work_dir.c_str()) != 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    err_from_child_ = err[0];
    fcntl(err_from_child_, F_SETFL, O_NONBLOCK);
}

EngineProcess::~EngineProcess() {
    if (!status_) {
        kill(pid_, SIGKILL);
        wait();
    }
    for (int fd : {to_child_, from_child_, err_from_child_})
        if (fd >= 0)
            close(fd);
}

bool EngineProcess::send_raw(const std::string& bytes) {
    if (to_child_ < 0)
        return false;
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

bool EngineProcess::send(const std::string& line) { return send_raw(line + "\n"); }

void EngineProcess::close_input() {
    if (to_child_ >= 0)
        close(to_child_);
    to_child_ = -1;
}

void EngineProcess::drain_stderr(bool block) {
    char chunk[4096];
    for (;;) {
        if (block) {
            pollfd p{err_from_child_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                return;
        }
        const ssize_t n = read(err_from_child_, chunk, sizeof chunk);
        if (n > 0)
            stderr_text_.append(chunk, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

bool EngineProcess::fill(Clock::time_point deadline) {
    if (eof_)
        return false;
    for (;;) {
        pollfd p[2] = {{from_child_, POLLIN, 0}, {err_from_child_, POLLIN, 0}};
        const int r = poll(p, 2, remaining_ms(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;  // guard reached
        if (p[1].revents)
            drain_stderr(false);
        if (p[0].revents) {
            char chunk[65536];
            const ssize_t n = read(from_child_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            buffer_.append(chunk, size_t(n));
            return true;
        }
    }
}

std::optional<std::string> EngineProcess::read_line() {
    const auto deadline = Clock::now() + guard_;
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (!fill(deadline))
            return std::nullopt;
    }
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
    if (status_)
        return *status_;
    const auto deadline = Clock::now() + guard_;
    int raw = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_)
            break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            status_ = ExitStatus{false, -1};
            drain_stderr(true);
            return *status_;
        }
        // Keep the pipes flowing so that a chatty child never blocks.
        pollfd p[2] = {{from_child_, POLLIN, 0}, {err_from_child_, POLLIN, 0}};
        if (poll(p, 2, 20) > 0) {
            if (p[1].revents)
                drain_stderr(false);
            if (p[0].revents && !eof_) {
                char chunk[65536];
                const ssize_t n = read(from_child_, chunk, sizeof chunk);
                if (n > 0)
                    buffer_.append(chunk, size_t(n));
                else if (n == 0)
                    eof_ = true;
            }
        }
    }
    drain_stderr(false);
    status_ = WIFEXITED(raw) ? ExitStatus{true, WEXITSTATUS(raw)} : ExitStatus{false, WTERMSIG(raw)};
    return *status_;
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
    writer.join();
    result.status = engine.wait();
    result.error_output = engine.error_output();
    result.partial_last_line = engine.unterminated();
    return result;
}

}  // namespace EngineTest
