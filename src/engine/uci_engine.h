// The front-end object of the process: the engine, the command line, and the
// UCI command loop with its commands and output.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "board/types.h"
#include "engine/engine.h"
#include "search/search_limits.h"

namespace QV_NS {

struct CommandLine {
    int argc;
    char** argv;
};

class UCIEngine {
public:
    UCIEngine(int argc, char** argv);

    // Reads and runs commands until "quit", the end of input, or after the
    // one command given on the command line.
    void loop();

    // Output (uci_listeners.cpp).
    void init_search_update_listeners();
    // Each non-blank line as an "info string" line; no flush.
    static void print_info_string(std::string_view text);
    static void print_full_info(const Search::InfoFull& info, bool show_wdl);

    // Commands that carry data (uci_commands.cpp).
    void position_command(std::istream& is, FenSource source = FenSource::USER);
    Search::LimitsType parse_go_limits(std::istream& is);
    uint64_t perft(const Search::LimitsType& limits);
    // "info string CRITICAL ERROR: ..." and an empty line, then exit 1.
    [[noreturn]] void fatal_command_error(std::string_view reason);

    // "bench" and "speedtest" (bench.cpp, speedtest.cpp).
    void bench(std::istream& is);
    void benchmark(std::istream& is);

    Engine engine;
    CommandLine cli;
    std::string current_command;

private:
    void go_command(std::istream& is);
    void flip_command();
};

std::string format_mate_score(int plies);
std::string format_cp_score(int value);
std::string format_score(const Score& score);

// Start-up, the loop and teardown of this copy; the exit status.
int engine_main(int argc, char** argv);

}  // namespace QV_NS
