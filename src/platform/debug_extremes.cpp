/*
 * Defines the shared table, constant-initialised and so usable before any dynamic initialiser
 * runs, and prints its used slots.
 */
#include "platform/debug_extremes.h"

#include <cinttypes>

namespace QV_NS {

constinit DebugExtremes DEBUG_EXTREMES{};

void print_debug_extremes(const DebugExtremes& table, std::FILE* out) {
    for (int i = 0; i < DEBUG_EXTREME_SLOTS; ++i) {
        const DebugExtremeSlot& s = table.slots[i];
        // An unused slot still holds its inverted limits, minimum INT64_MAX and maximum INT64_MIN.
        if (s.count == 0)
            continue;
        std::fprintf(out, "Extremity #%d: Total %" PRId64 " Min %" PRId64 " Max %" PRId64 "\n", i,
                     s.count, s.minimum, s.maximum);
        std::fflush(out);
    }
}

void print_debug_extremes() { print_debug_extremes(DEBUG_EXTREMES, stderr); }

}  // namespace QV_NS
