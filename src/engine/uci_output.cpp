/*
 * Passes engine text under one mutex to the installed sink, or to stdout when there is none, and
 * then hands the same text to the debug log.
 */
#include "engine/uci_output.h"

#include <cstdio>

#include "engine/debug_log.h"

namespace QV_NS {

namespace {

// Both are read and written only under the output lock.
OutputSink current_sink = nullptr;
void* current_context = nullptr;

void write_stdout(std::string_view text, bool flush) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush)
        std::fflush(stdout);
}

}  // namespace

std::mutex& output_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_output_locked(std::string_view text, bool flush) {
    if (current_sink)
        current_sink(text, flush, current_context);
    else
        write_stdout(text, flush);
    DebugLog::copy_output(text, flush);
}

// Both writes share one lock, so no other reply can land between the line and its newline; only
// the second write flushes.
void write_reply(std::string_view line) {
    std::lock_guard lock(output_mutex());
    write_output_locked(line, false);
    write_output_locked("\n", true);
}

// Sink and context change together under the lock, so a writer never pairs one sink with another's
// context.
void set_output_sink(OutputSink sink, void* context) {
    std::lock_guard lock(output_mutex());
    current_sink = sink;
    current_context = context;
}

}  // namespace QV_NS
