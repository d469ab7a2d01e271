#include "search/thread.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/large_pages.h"
#include "platform/process_exit.h"

namespace QV_NS {

void WorkerDeleter::operator()(Search::Worker* w) const {
    if (!w)
        return;
    w->~Worker();
    free_large_pages(w);
}

Thread::Thread(const Search::SharedState& shared, std::unique_ptr<Search::ISearchManager> manager, size_t index,
               size_t index_in_node, size_t node_thread_count, OptionalThreadToNumaNodeBinder binder)
    : index(index), index_in_node(index_in_node), node_thread_count(node_thread_count) {
    // A failed job allocation and a failed thread creation both come back
    // as a thread that is not joinable.
    native = NativeThread::start_job(SEARCH_THREAD_STACK_SIZE, &Thread::idle_loop, this);
    if (!native.joinable()) {
        std::fputs("Failed to create search thread\n", stderr);
        exit_process_now(1);
    }
    wait_until_idle();

    // The worker is built on the new thread after it bound itself, so the
    // pages it first touches lie on its node. The references stay valid:
    // this constructor waits for the job below.
    run_job([this, &binder, &shared, &manager] {
        numa_node = binder.bind_calling_thread();
        void* block = allocate_large_pages(sizeof(Search::Worker), false);
        if (!block)
            report_allocation_failure(sizeof(Search::Worker));
        worker.reset(new (block) Search::Worker(shared, std::move(manager), this->index, this->index_in_node,
                                                this->node_thread_count, numa_node));
    });
    wait_until_idle();
}

Thread::~Thread() {
    // Written under the mutex: the idle loop reads it there.
    {
        std::lock_guard<std::mutex> lock(mutex);
        exit = true;
    }
    // Waits for a running job, then wakes the loop, which sees the exit flag
    // and returns without running the queued search job.
    start_searching();
    native.join();
}

void Thread::idle_loop() {
    while (true) {
        std::unique_lock<std::mutex> lock(mutex);
        searching = false;
        // Callers waiting for idleness share this condition variable with
        // the loop: wake every waiter so none of them swallows the wake-up.
        cv.notify_all();
        cv.wait(lock, [this] { return searching; });
        if (exit)
            return;
        std::function<void()> local = std::exchange(job, nullptr);
        lock.unlock();
        if (local)
            local();
    }
}

void Thread::run_job(std::function<void()> new_job) {
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return !searching; });
        job = std::move(new_job);
        searching = true;
    }
    cv.notify_all();
}

void Thread::wait_until_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return !searching; });
}

bool Thread::wait_until_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [this] { return !searching; });
}

void Thread::start_searching() {
    run_job([this] { worker->start_searching(); });
}

void Thread::clear_worker() {
    run_job([this] { worker->clear(); });
}

}  // namespace QV_NS
