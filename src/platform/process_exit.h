// The one way this engine ends the process with a failure status.
#pragma once

namespace QV_NS {

// Ends the process with `status` at once: every stdio stream (standard output
// and with it the debug log) is flushed and the immediate-exit hook runs, but
// no destructor and no other exit handler runs. Search threads may still be
// running and reading globals that a normal exit would destroy under them;
// this holds whichever thread calls it, and a leak checker that runs at exit
// has nothing to report on a process that ends this way.
[[noreturn]] void exit_process_now(int status);

// Sets the one piece of clean-up that must happen on an immediate exit too
// (the shared-memory socket files, which would otherwise stay behind). It
// must be safe to call from any thread at any time.
void set_immediate_exit_hook(void (*hook)());

}  // namespace QV_NS
