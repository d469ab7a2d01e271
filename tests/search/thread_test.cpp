#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "platform/large_pages.h"
#include "search/search_test_support.h"
#include "search/thread.h"

using namespace QV_NS;
using namespace QV_NS::SearchTesting;

namespace {

// One search thread on node 0 of a one-node layout, unbound.
struct ThreadEnv {
    SearchEnv env{NumaConfig::all_logical_cpus()};
    std::unique_ptr<Thread> thread;

    ThreadEnv() {
        env.histories.try_emplace(0, 1);
        thread = std::make_unique<Thread>(env.shared(), std::make_unique<Search::NullSearchManager>(), 0, 0, 1,
                                          OptionalThreadToNumaNodeBinder{});
    }
};

// Long enough for a thread that should not get past a wait to show that it
// did; a slow machine can only hide such a fault, never invent one.
void give_other_threads_a_chance() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// A job that holds its thread until released.
struct Gate {
    std::latch started{1};
    std::atomic<bool> open{false};
    std::atomic<bool> done{false};

    std::function<void()> job() {
        return [this] {
            started.count_down();
            while (!open.load())
                std::this_thread::yield();
            done = true;
        };
    }
};

TEST(SearchThread, FreshThreadIsIdleWithAWorker) {
    ThreadEnv t;
    t.thread->wait_until_idle();
    ASSERT_NE(t.thread->worker, nullptr);
    EXPECT_EQ(t.thread->numa_node, 0u);
    EXPECT_EQ(t.thread->worker->thread_index, 0u);
    EXPECT_EQ(t.thread->worker->numa_node, 0u);
    EXPECT_EQ(&t.thread->worker->shared_histories, &t.env.histories.at(0));
    // The worker lives in a block of its own.
    EXPECT_TRUE(registered_large_page_length(t.thread->worker.get()).has_value());
}

TEST(SearchThread, RunsOnAnEightMebibyteStack) {
    ThreadEnv t;
    size_t stack_size = 0;
    t.thread->run_job([&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack_size);
            pthread_attr_destroy(&attr);
        }
    });
    t.thread->wait_until_idle();
    EXPECT_GE(stack_size, SEARCH_THREAD_STACK_SIZE);
    EXPECT_EQ(SEARCH_THREAD_STACK_SIZE, 8388608u);
}

TEST(SearchThread, JobsRunInOrder) {
    ThreadEnv t;
    std::vector<int> order;  // touched by the jobs, read after wait_until_idle
    for (int i = 0; i < 200; ++i)
        t.thread->run_job([&order, i] { order.push_back(i); });
    t.thread->wait_until_idle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SearchThread, WaitUntilIdleWaitsForTheRunningJob) {
    ThreadEnv t;
    Gate gate;
    t.thread->run_job(gate.job());
    gate.started.wait();
    std::atomic<bool> returned{false};
    bool job_done_at_return = false;
    std::thread waiter([&] {
        t.thread->wait_until_idle();
        job_done_at_return = gate.done.load();
        returned = true;
    });
    give_other_threads_a_chance();
    EXPECT_FALSE(returned.load());
    gate.open = true;
    waiter.join();
    EXPECT_TRUE(job_done_at_return);
}

TEST(SearchThread, RunJobOnABusyThreadBlocksUntilTheJobEnds) {
    ThreadEnv t;
    Gate gate;
    t.thread->run_job(gate.job());
    gate.started.wait();
    std::atomic<bool> queued{false};
    bool first_done_when_second_ran = false;
    std::thread caller([&] {
        t.thread->run_job([&] { first_done_when_second_ran = gate.done.load(); });
        queued = true;
    });
    give_other_threads_a_chance();
    EXPECT_FALSE(queued.load());
    gate.open = true;
    caller.join();
    t.thread->wait_until_idle();
    EXPECT_TRUE(first_done_when_second_ran);
}

TEST(SearchThread, EmptyJobIsSkipped) {
    ThreadEnv t;
    t.thread->run_job(nullptr);
    t.thread->wait_until_idle();
    bool ran = false;
    t.thread->run_job([&] { ran = true; });
    t.thread->wait_until_idle();
    EXPECT_TRUE(ran);
}

// Destroying an idle thread queues the search job on its way out; the loop
// must not run it (a search without limits or root moves).
TEST(SearchThread, DestroyingAnIdleThreadRunsNoSearch) {
    const size_t blocks = registered_large_page_count();
    for (int i = 0; i < 5; ++i) {
        ThreadEnv t;
        t.thread.reset();
    }
    EXPECT_EQ(registered_large_page_count(), blocks);  // every worker block freed
}

TEST(SearchThread, DestroyingABusyThreadWaitsForItsJob) {
    ThreadEnv t;
    Gate gate;
    t.thread->run_job(gate.job());
    gate.started.wait();
    std::atomic<bool> destroyed{false};
    bool job_done_at_destruction = false;
    std::thread destroyer([&] {
        t.thread.reset();
        job_done_at_destruction = gate.done.load();
        destroyed = true;
    });
    give_other_threads_a_chance();
    EXPECT_FALSE(destroyed.load());
    gate.open = true;
    destroyer.join();
    EXPECT_TRUE(job_done_at_destruction);
}

// Many callers waiting for idleness at once next to a thread taking new jobs:
// every wake-up reaches the loop as well as the waiters.
TEST(SearchThread, ManyWaitersAndJobsNeverHang) {
    ThreadEnv t;
    std::atomic<int> runs{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < 4; ++w)
        waiters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                t.thread->run_job([&] { ++runs; });
                t.thread->wait_until_idle();
            }
        });
    for (auto& w : waiters)
        w.join();
    t.thread->wait_until_idle();
    EXPECT_EQ(runs.load(), 800);
}

}  // namespace
