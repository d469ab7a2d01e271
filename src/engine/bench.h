// "bench": a fixed series of searches (or evaluations, or perft counts) on
// the built-in positions, the current one or the lines of a position file,
// with the node total, the time and the speed reported on standard error.
// UCIEngine::bench runs it; what it runs is built here.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.h"
#include "board/types.h"

namespace QV_NS {

struct BenchCommands {
    std::vector<std::string> commands;
    // Commands that search or evaluate (numbered by the progress lines).
    size_t search_count = 0;
    // Set when the position file could not be opened (commands then empty).
    std::optional<std::string> unopened_file;
    // Whose FEN texts the position commands carry: "current" gives the
    // engine's own, which keeps counters that play took past the FEN ranges.
    FenSource fen_source = FenSource::USER;
};

// The words after "bench": table size, threads, limit value, position source
// ("default", "current" or a file name) and limit type (a "go" keyword or
// "eval"); a missing word and every one after it take the defaults 16, 1, 13,
// "default", "depth". current_fen is the engine's position for "current".
BenchCommands bench_commands(std::istream& args, const std::string& current_fen);

// The refusal line when a search of the list could not end by itself (no
// limit that ends it, "infinite", "ponder", or a clock only for the side not
// to move in a position searched); checked before anything runs.
std::optional<std::string> endless_search(const BenchCommands& list);

// The first word of a command.
std::string_view first_word(std::string_view command);

}  // namespace QV_NS
