#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/process_exit.h"

using namespace QV_NS;

namespace {

std::atomic<bool> keep_spinning{true};

// A global that a normal exit would destroy under the running thread.
struct Watched {
    std::atomic<int> value{1};
    ~Watched() { value.store(0); }
};
Watched watched;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The exit runs no handler and no destructor while another thread still
// reads a global, gives exactly the status asked for, and flushes buffered
// stdio output on the way.
TEST(ProcessExitDeathTest, ExitsAtOnceWithFlushedStreamsWhileAThreadRuns) {
    // Forked without a new start, so that the child writes the file made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    char path[] = "/tmp/quoravel-exit-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("handler ran\n", stderr); });
            std::FILE* f = std::fopen(path, "w");
            std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
            std::fputs("buffered tail", f);
            std::thread reader([] {
                while (keep_spinning.load())
                    if (watched.value.load() != 1)
                        std::fputs("global gone\n", stderr);
            });
            reader.detach();
            std::fputs("last words\n", stderr);
            exit_process_now(1);
        },
        testing::ExitedWithCode(1), "^last words\n$");
    EXPECT_EQ(read_file(path), "buffered tail");
    std::remove(path);
}

TEST(ProcessExitDeathTest, StatusIsPassedThroughUnchanged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int status : {0, 1, 3})
        EXPECT_EXIT(exit_process_now(status), testing::ExitedWithCode(status), "^$");
}

TEST(ProcessExitDeathTest, RunsTheImmediateExitHook) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_immediate_exit_hook([] { std::fputs("sockets unlinked\n", stderr); });
            exit_process_now(1);
        },
        testing::ExitedWithCode(1), "^sockets unlinked\n$");
}
