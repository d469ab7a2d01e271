// The one way this engine ends the process with a failure status.
#pragma once

namespace QV_NS {

// Ends the process with `status` at once: every stdio stream (standard output
// and with it the debug log) is flushed and the socket files are unlinked,
// but no destructor and no other exit handler runs. Search threads may still
// be running and reading globals that a normal exit would destroy under
// them; this holds whichever thread calls it, and a leak checker that runs at
// exit has nothing to report on a process that ends this way.
[[noreturn]] void exit_process_now(int status);

}  // namespace QV_NS
