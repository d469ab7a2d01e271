// The one sink of everything the engine writes to standard output, and the
// output lock every reply takes. Tests capture the sink.
#pragma once

#include <mutex>
#include <string_view>

#include "board/types.h"

namespace QV_NS {

// The output lock: held while one reply is written.
std::mutex& output_mutex();

// Writes text to the sink (and the debug log's copy); the caller holds the
// output lock. flush: push it out now.
void write_output_locked(std::string_view text, bool flush);

// Takes the lock, writes text and a newline, flushes.
void write_reply(std::string_view line);

// Test seam: where output goes instead of standard output (null restores it).
using OutputSink = void (*)(std::string_view text, bool flush, void* context);
void set_output_sink(OutputSink sink, void* context);

}  // namespace QV_NS
