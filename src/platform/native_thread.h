// An operating-system thread that runs exactly one heap-allocated job and
// deletes it on the thread when the job returns, so whatever the job owns
// (descriptors, for instance) is released there. The owner joins.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <new>
#include <tuple>
#include <utility>

#include "board/types.h"

namespace QV_NS {

class ThreadCallableBase {
public:
    virtual ~ThreadCallableBase() = default;
    virtual void run() = 0;
};

// Stores a function object (or a member-function pointer) and its arguments.
template <typename F, typename... Args>
class ThreadCallable final : public ThreadCallableBase {
public:
    explicit ThreadCallable(F fn, Args... args)
        : fn_(std::move(fn)), args_(std::move(args)...) {}
    void run() override { std::apply(fn_, args_); }

private:
    F fn_;
    std::tuple<Args...> args_;
};

// Start routine: runs the job, deletes it, returns null.
extern "C" void* native_thread_entry(void* callable);

class NativeThread {
public:
    NativeThread() = default;
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;
    NativeThread(NativeThread&& other) noexcept { *this = std::move(other); }
    NativeThread& operator=(NativeThread&& other) noexcept;
    // Owners join before dropping a thread; joining here too keeps a
    // forgotten join from leaving a thread that outlives what it uses.
    ~NativeThread() { join(); }

    // Starts a thread running `job` (null counts as a failed allocation).
    // `stack_size` 0 keeps the system's default stack. When the thread cannot
    // be created the job is deleted at once and the result is not joinable.
    static NativeThread start(ThreadCallableBase* job, size_t stack_size = 0);

    // Allocates a ThreadCallable for `fn` and `args` without throwing and
    // starts it.
    template <typename F, typename... Args>
    static NativeThread start_job(size_t stack_size, F fn, Args... args) {
        auto* job = new (std::nothrow) ThreadCallable<F, Args...>(std::move(fn), std::move(args)...);
        return start(job, stack_size);
    }

    bool joinable() const { return joinable_; }
    pthread_t handle() const { return handle_; }
    // Waits for the thread when it is joinable; otherwise does nothing.
    void join();

private:
    pthread_t handle_{};
    bool joinable_ = false;
};

}  // namespace QV_NS
