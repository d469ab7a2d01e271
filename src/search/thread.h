// One search thread: a native thread with an 8 MiB stack idling until a job
// is handed to it under its own mutex, and the thread's search worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/native_thread.h"
#include "platform/numa_config.h"
#include "search/worker.h"

namespace QV_NS {

constexpr size_t SEARCH_THREAD_STACK_SIZE = 8388608;

// Destroys a worker built in a large-page block and frees the block.
struct WorkerDeleter {
    void operator()(Search::Worker* w) const;
};

class Thread {
public:
    Thread(const Search::SharedState& shared, std::unique_ptr<Search::ISearchManager> manager, size_t index,
           size_t index_in_node, size_t node_thread_count, OptionalThreadToNumaNodeBinder binder);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits until idle, queues the job and wakes the thread; does not wait
    // for the job.
    void run_job(std::function<void()> job);
    // Returns once no job is queued or running.
    void wait_until_idle();
    // The same, giving up after `limit`; whether the thread is idle.
    bool wait_until_idle_for(std::chrono::milliseconds limit);
    void start_searching();
    void clear_worker();

    std::unique_ptr<Search::Worker, WorkerDeleter> worker;

private:
    void idle_loop();

    std::function<void()> job;
    std::mutex mutex;
    std::condition_variable cv;

public:
    const size_t index;
    const size_t index_in_node;
    const size_t node_thread_count;

private:
    bool exit = false;       // guarded by mutex
    bool searching = true;   // guarded by mutex
    NativeThread native;

public:
    NumaIndex numa_node = 0;
};

}  // namespace QV_NS
