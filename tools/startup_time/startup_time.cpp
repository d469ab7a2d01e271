// Measures the time from process start to the "uciok" line: starts the engine
// N times with "uci" on its standard input and reports the best, median and
// worst times. On a loaded machine the best run is the figure to compare.
//
//   startup_time [engine path] [runs]   (defaults: ./quoravel, 20)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One run: milliseconds from just before the spawn to the end of "uciok",
// or a negative value when the engine never said it.
double one_run(const char* engine) {
    int to_engine[2], from_engine[2];
    if (pipe2(to_engine, O_CLOEXEC) != 0 || pipe2(from_engine, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_engine[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_engine[1], 1);
    char* argv[] = {const_cast<char*>(engine), nullptr};
    // "uci" is in the pipe before the process starts: the engine answers as
    // soon as its start-up is done.
    const char request[] = "uci\n";
    if (write(to_engine[1], request, sizeof request - 1) != ssize_t(sizeof request - 1))
        return -1;
    const Clock::time_point start = Clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, engine, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_engine[0]);
    close(from_engine[1]);
    if (rc != 0)
        return -1;
    std::string seen;
    double ms = -1;
    char buf[4096];
    while (true) {
        const ssize_t n = read(from_engine[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, size_t(n));
        if (seen.find("uciok\n") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    const char quit[] = "quit\n";
    if (write(to_engine[1], quit, sizeof quit - 1) < 0) {
        // the engine is gone already; waitpid below collects it
    }
    close(to_engine[1]);
    while (read(from_engine[0], buf, sizeof buf) > 0) {
    }
    close(from_engine[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const char* engine = argc > 1 ? argv[1] : "./quoravel";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_run(engine);
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no \"uciok\" from %s\n", i + 1, engine);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: %d runs, process start to \"uciok\": best %.1f ms, median %.1f ms, worst %.1f ms\n", engine,
                runs, times.front(), times[times.size() / 2], times.back());
    return 0;
}
