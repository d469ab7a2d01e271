/*
 * Runs a heap-allocated job on a POSIX thread and joins it through a movable handle. Ownership of
 * the job passes to the start call, which deletes it on failure; once the thread exists, its entry
 * function deletes the job after running it.
 */
#include "platform/native_thread.h"

namespace QV_NS {

extern "C" void* native_thread_entry(void* callable) {
    auto* job = static_cast<ThreadCallableBase*>(callable);
    job->run();
    delete job;
    return nullptr;
}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
    if (this != &other) {
        // The thread held so far must finish first, as overwriting its handle would leave it
        // impossible to join.
        join();
        handle_ = other.handle_;
        joinable_ = other.joinable_;
        other.joinable_ = false;
    }
    return *this;
}

NativeThread NativeThread::start(ThreadCallableBase* job, size_t stack_size) {
    NativeThread t;
    if (!job)
        return t;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete job;
        return t;
    }
    bool ok = true;
    if (stack_size != 0)
        ok = pthread_attr_setstacksize(&attr, stack_size) == 0;
    if (ok)
        ok = pthread_create(&t.handle_, &attr, native_thread_entry, job) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        delete job;
        return t;
    }
    t.joinable_ = true;
    return t;
}

void NativeThread::join() {
    if (!joinable_)
        return;
    pthread_join(handle_, nullptr);
    joinable_ = false;
}

}  // namespace QV_NS
