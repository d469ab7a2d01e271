/*
 * Tests the thread wrapper and the CPU facts gathered at start-up. The wrapper tests follow a job
 * object through creation, moves, running and destruction, including a creation that fails, and
 * read the results after joining. The affinity tests compare a fresh reading with the stored set,
 * then repeat it in a child limited to two CPUs.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>

#include "platform/native_thread.h"
#include "platform/startup_cpus.h"

using namespace QV_NS;

namespace {

// Atomic because the job may run and be destroyed on the new thread while the counters live in the
// test's frame.
struct Counters {
    std::atomic<int> runs{0};
    std::atomic<int> destructions{0};
};

// A job object that records its run and its destruction.
struct CountingJob {
    Counters* counters;
    bool armed = true;
    explicit CountingJob(Counters* c) : counters(c) {}
    // Moving disarms the source, so however often the job is moved on its way to the thread, only
    // the final holder counts as destroyed.
    CountingJob(CountingJob&& o) noexcept : counters(o.counters) { o.armed = false; }
    ~CountingJob() {
        if (armed)
            counters->destructions++;
    }
    void operator()() const { counters->runs++; }
};

TEST(NativeThread, RunsTheJobOnceAndDeletesItOnce) {
    Counters c;
    NativeThread t = NativeThread::start_job(0, CountingJob(&c));
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(c.runs, 1);
    EXPECT_EQ(c.destructions, 1);
}

TEST(NativeThread, FailedCreationDeletesTheJobWithoutRunningIt) {
    Counters c;
    // No system can give a thread a stack this large.
    NativeThread t = NativeThread::start_job(size_t(1) << 62, CountingJob(&c));
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(c.runs, 0);
    EXPECT_EQ(c.destructions, 1);
    EXPECT_FALSE(NativeThread::start(nullptr).joinable());
}

TEST(NativeThread, JoiningANonJoinableThreadDoesNothing) {
    NativeThread t;
    EXPECT_FALSE(t.joinable());
    t.join();
    t.join();
    EXPECT_FALSE(t.joinable());
}

TEST(NativeThread, MemberFunctionJobAndMoves) {
    struct Target {
        int value = 0;
        void bump() { value += 5; }
    } target;
    // The job holds only a pointer to target, which must therefore outlive the thread; the join
    // through b ensures that.
    NativeThread a = NativeThread::start_job(0, &Target::bump, &target);
    NativeThread b = std::move(a);
    EXPECT_FALSE(a.joinable());
    ASSERT_TRUE(b.joinable());
    b.join();
    EXPECT_EQ(target.value, 5);
}

TEST(NativeThread, StackSizeIsApplied) {
    std::atomic<size_t> seen{0};
    NativeThread t = NativeThread::start_job(8u << 20, [&seen] {
        pthread_attr_t attr;
        size_t size = 0;
        // Asked from inside the new thread, since this reports the attributes the running thread
        // really has.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        seen = size;
    });
    t.join();
    // At least, not exactly: the system may round the stack size up.
    EXPECT_GE(seen.load(), size_t(8u << 20));
}

TEST(StartupCpus, CountAndAffinityAreBuilt) {
    EXPECT_GE(LOGICAL_CPU_COUNT, 1u);
    // A count of zero or below, as a failed system query gives, becomes 1.
    EXPECT_EQ(logical_cpu_count_from(0), 1u);
    EXPECT_EQ(logical_cpu_count_from(-3), 1u);
    EXPECT_EQ(logical_cpu_count_from(12), 12u);
    ASSERT_TRUE(STARTUP_AFFINITY.constructed());
    EXPECT_FALSE(STARTUP_AFFINITY.get().empty());
    EXPECT_EQ(read_process_affinity(), STARTUP_AFFINITY.get());
}

TEST(StartupCpus, AffinityOfARestrictedProcess) {
    const CpuSet& start = STARTUP_AFFINITY.get();
    if (start.size() < 2)
        GTEST_SKIP() << "needs two CPUs";
    // The lowest and highest CPU of the set, which differ because it has at least two.
    const CpuIndex a = *start.begin(), b = *start.rbegin();
    if (b >= CPU_SETSIZE)
        GTEST_SKIP() << "CPU numbers beyond a fixed cpu_set_t";
    // The restriction must stay in the child; other tests compare this process's affinity with the
    // start-up set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child: restrict the process to two CPUs and read the set back.
    EXPECT_EXIT(
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(a, &set);
            CPU_SET(b, &set);
            sched_setaffinity(0, sizeof set, &set);
            std::optional<CpuSet> seen = read_process_affinity();
            std::exit(seen && *seen == CpuSet{a, b} ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
