/*
 * Ends the process in a fixed order: std::cout is flushed first, as it may pass text on to stdio,
 * then the stdio streams, then the hook runs.
 */
#include "platform/process_exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace QV_NS {

namespace {

std::atomic<void (*)()> immediate_exit_hook{nullptr};

}  // namespace

void set_immediate_exit_hook(void (*hook)()) { immediate_exit_hook.store(hook); }

void exit_process_now(int status) {
    std::cout.flush();
    std::fflush(nullptr);
    if (void (*hook)() = immediate_exit_hook.load())
        hook();
    std::_Exit(status);
}

}  // namespace QV_NS
