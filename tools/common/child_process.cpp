/*
 * Runs a program with its three standard streams on pipes and reads its output line by line under
 * a deadline. start forks and keeps the parent's pipe ends; read_line takes from buffer_ and calls
 * fill when no full line is there. fill and wait also empty stderr, so a child that writes much to
 * it is not stuck on a full pipe. The exit status is stored once the child is reaped, and later
 * calls to wait return that stored value.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace Common {

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so one is added: with 2.7 ms left the result is 3, and a poll does
    // not wake just before the deadline. Under one millisecond gives 0.
    return left > 0 ? int(left) + 1 : 0;
}

ChildProcess::~ChildProcess() {
    // A child still running is killed and reaped before its pipes are closed.
    if (running())
        kill_now();
    for (int fd : {to_child_, from_child_, err_from_child_})
        if (fd >= 0)
            close(fd);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& work_dir) {
    // A child that has gone must not take the parent along with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other programs started later; an inherited write end
    // would hold back end of file. The copies made by dup2 in the child do not carry the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return false;
    // Built before fork: the child of a threaded parent may not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        return false;
    }
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!work_dir.empty() && chdir(work_dir.c_str()) != 0)
            _exit(127);
        // execv returns only on failure. start has then already reported success in the parent, so
        // a bad program or work_dir shows up as exit code 127. A relative program path is resolved
        // after the chdir.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop the child's ends, or its own copy of the write ends would keep read
    // from ever seeing end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    err_from_child_ = err[0];
    // fill and drain_stderr read until nothing is left or poll for more, which needs reads that
    // return at once.
    fcntl(from_child_, F_SETFL, O_NONBLOCK);
    fcntl(err_from_child_, F_SETFL, O_NONBLOCK);
    return true;
}

bool ChildProcess::write_all(const std::string& bytes) {
    if (to_child_ < 0)
        return false;
    size_t done = 0;
    // A pipe may accept part of the data, so the loop goes on from done; a signal before any byte
    // was written just repeats the call.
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

void ChildProcess::close_input() {
    if (to_child_ >= 0)
        close(to_child_);
    // The -1 keeps a second call and the destructor from closing a descriptor number that may
    // since belong to something else.
    to_child_ = -1;
}

void ChildProcess::drain_stderr(bool block) {
    char chunk[4096];
    for (;;) {
        if (block) {
            pollfd p{err_from_child_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                break;
        }
        const ssize_t n = read(err_from_child_, chunk, sizeof chunk);
        if (n > 0)
            stderr_text_.append(chunk, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    // Trimming waits until the text exceeds four times the limit, so the erase is rare: with
    // error_keep_ 1000, a text of 4001 bytes is cut to its last 1000. Zero keeps the whole text.
    if (error_keep_ > 0 && stderr_text_.size() > 4 * error_keep_)
        stderr_text_.erase(0, stderr_text_.size() - error_keep_);
}

bool ChildProcess::fill(Clock::time_point deadline) {
    // False means end of file, the deadline or an error; eof_ tells the first apart. With a
    // deadline already past, one read is still tried.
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
            drain_stderr(false);
        // Output on stderr alone may wake the poll again and again, so the deadline is checked
        // here as well.
        if (!p[0].revents && Clock::now() >= deadline)
            return false;
    }
}

std::optional<std::string> ChildProcess::take_line() {
    const size_t nl = buffer_.find('\n');
    if (nl == std::string::npos)
        return std::nullopt;
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
}

std::optional<std::string> ChildProcess::read_line(Clock::time_point deadline) {
    for (;;) {
        // Buffered lines are served first, even past the deadline or after end of file. Text
        // without a final newline stays in buffer_.
        if (std::optional<std::string> line = take_line())
            return line;
        if (!fill(deadline))
            return std::nullopt;
    }
}

ExitStatus ChildProcess::wait(Clock::time_point deadline) {
    // The child can be reaped once, so a repeated call must not reach waitpid again.
    if (status_)
        return *status_;
    int raw = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_)
            break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            // A child killed for overrunning the deadline gets code -1, which sets it apart from
            // one ended by a signal, whose code is the signal number.
            status_ = ExitStatus{false, -1};
            return *status_;
        }
        pollfd p[2] = {{from_child_, POLLIN, 0}, {err_from_child_, POLLIN, 0}};
        // Reading while waiting lets a child blocked on a full pipe finish; the 10 ms limit brings
        // the loop back to waitpid.
        if (poll(p, 2, 10) > 0) {
            if (p[1].revents)
                drain_stderr(false);
            if (p[0].revents)
                fill(Clock::now());
        }
    }
    // Collects what the child wrote just before it ended; fill takes one chunk here, and read_line
    // can fetch the rest.
    drain_stderr(false);
    fill(Clock::now());
    status_ = WIFEXITED(raw) ? ExitStatus{true, WEXITSTATUS(raw)} : ExitStatus{false, WTERMSIG(raw)};
    return *status_;
}

void ChildProcess::kill_now() {
    if (!running())
        return;
    kill(pid_, SIGKILL);
    int raw = 0;
    // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie behind.
    waitpid(pid_, &raw, 0);
    drain_stderr(false);
    status_ = ExitStatus{false, SIGKILL};
}

}  // namespace Common
