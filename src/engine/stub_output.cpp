// Placeholder until the output module lands; replaced, not extended.
#include <cstdio>

#include "engine/uci_output.h"

namespace QV_NS {

std::mutex& output_mutex() {
    static std::mutex m;
    return m;
}
void write_output_locked(std::string_view text, bool flush) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush)
        std::fflush(stdout);
}
void write_reply(std::string_view line) {
    std::lock_guard lock(output_mutex());
    write_output_locked(line, false);
    write_output_locked("\n", true);
}
void set_output_sink(OutputSink, void*) {}

}  // namespace QV_NS
