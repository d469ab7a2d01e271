/*
 * Gives platform tests their files, their resource counts and a line-based conversation with a
 * child process. The counts come from /proc/self, so they describe the calling process at that
 * instant, and a test compares a value taken before with one taken after. A child is started with
 * pipes on its standard input and output; lines sent go straight down one pipe, while output
 * collects in a buffer from which whole lines are taken. The process id doubles as state: -1 means
 * there is nothing to wait for or kill.
 */
#include "platform/platform_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace QV_NS::platform_test {

void write_file(const std::string& path, const std::string& content) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

size_t open_descriptor_count() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    (defined(__has_feature) && (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer)))
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif

size_t mapping_count() {
    FILE* f = std::fopen("/proc/self/maps", "r");
    size_t n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        // A sanitizer's runtime maps, grows and splits anonymous regions of
        // its own as the test allocates and starts threads; under one only
        // the memory-file mappings are counted (private blocks are checked
        // through the large-page registry). The plain build counts every line.
        if (UNDER_SANITIZER && !std::strstr(line, "/memfd:"))
            continue;
        ++n;
    }
    std::fclose(f);
    return n;
}

// A missing or unreadable directory sets the error code and ends the loop, giving an empty or
// partial list instead of an exception. The order is that of the directory listing, not sorted.
std::vector<std::string> socket_files_below(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        if (p.size() > 5 && p.compare(p.size() - 5, 5, ".sock") == 0)
            found.push_back(p);
    }
    return found;
}

ChildProcess::~ChildProcess() {
    // Killing comes before closing: a child that saw its input end first could begin its own
    // orderly shutdown.
    kill_now();
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::start(const std::vector<std::string>& argv) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the original pipe ends out of the child, which receives just the
    // duplicates on 0 and 1. If it inherited the write end of its own input, it would never see
    // end of input.
    if (pipe2(to_child, O_CLOEXEC) != 0)
        return false;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    // The parent must drop its copy of the write end, or reading would not report end of file once
    // the child is gone.
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Text after the last newline stays buffered: having read "READY\nDO", this returns "READY" and
// keeps "DO" for the next call. Timeout, end of file and a read error all give nullopt, and an
// unfinished last line is not returned.
std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, size_t(n));
    }
}

// The timeout applies to each line afresh, so three lines at 100 ms may take nearly 300 ms.
// Callers must check the final element to learn whether `last` arrived.
std::vector<std::string> ChildProcess::read_until(const std::string& last, int timeout_ms) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = read_line(timeout_ms)) {
        lines.push_back(*line);
        if (*line == last)
            break;
    }
    return lines;
}

bool ChildProcess::send(const std::string& line) {
    const std::string data = line + "\n";
    return in_ >= 0 && ::write(in_, data.data(), data.size()) == ssize_t(data.size());
}

void ChildProcess::close_input() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

// Returns the raw waitpid status, so exit code 1 appears as 256 and needs WEXITSTATUS. A timeout
// leaves the child running and its id kept, so it can be waited for again or killed.
int ChildProcess::wait(int timeout_ms) {
    if (pid_ < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill_now() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    int status;
    // Reaping here leaves no zombie, and clearing the id afterwards keeps a later call from
    // signalling an unrelated process that reused the number.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string peer_path() { return std::string(QV_BUILD_DIR) + "/platform_shm_peer"; }

}  // namespace QV_NS::platform_test
