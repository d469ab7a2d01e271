/*
 * Turns the words after "bench" into a flat list of command strings and runs them in order against
 * the engine, adding up the nodes. bench_commands builds the list as text, endless_search then
 * rehearses it on a Position of its own, and UCIEngine::bench executes it only if that rehearsal
 * finds nothing to refuse. The list carries everything a run needs, including whose FEN rules
 * apply, so both readers interpret its positions alike. Node counts do not come back from the
 * search call: they arrive through the engine's full-info listener, which is replaced for the
 * duration of the run.
 */
#include "engine/bench.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/bench_positions.h"
#include "engine/command_readers.h"
#include "engine/uci_engine.h"
#include "platform/debug_extremes.h"

namespace QV_NS {

namespace {

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first word: "setoption" lines of a position file run in their place;
// a line that only mentions it somewhere else is no command and no position.
void add_entry(std::vector<std::string>& commands, const std::string& entry, const std::string& search) {
    if (entry.find("setoption") != std::string::npos) {
        if (first_word(entry) == "setoption")
            commands.push_back(entry);
        return;
    }
    // Any other line is wrapped as FEN text, so a file line reading "go" or "ucinewgame" never
    // runs as a command. The search must directly follow its position, because it works on
    // whatever was set last.
    commands.push_back("position fen " + entry);
    commands.push_back(search);
}

}  // namespace

// The result points into the caller's characters, so that text must outlive it. An empty or blank
// command gives an empty view.
std::string_view first_word(std::string_view command) {
    const char* blanks = " \t\n\v\f\r";
    const size_t start = command.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    const size_t end = command.find_first_of(blanks, start);
    return command.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

BenchCommands bench_commands(std::istream& args, const std::string& current_fen) {
    std::string words[5] = {"16", "1", "13", "default", "depth"};
    for (std::string& w : words) {
        std::string word;
        if (!(args >> word))
            break;
        // Copied only after a successful read, so the first missing word leaves its default and
        // all later ones in place.
        w = word;
    }
    const std::string& hash = words[0];
    const std::string& threads = words[1];
    const std::string& limit = words[2];
    const std::string& source = words[3];
    const std::string& limit_type = words[4];

    // With no arguments this is "go depth 13"; "bench 64 2 100000 default nodes" gives "go nodes
    // 100000". For "eval" the limit word is read but not used.
    const std::string search = limit_type == "eval" ? std::string("eval") : "go " + limit_type + " " + limit;

    std::vector<std::string> entries;
    if (source == "default")
        entries.assign(BENCH_POSITIONS.get().begin(), BENCH_POSITIONS.get().end());
    else if (source == "current")
        entries.push_back(current_fen);
    else {
        // A directory opens as a stream on Linux but yields no line.
        std::error_code error;
        std::ifstream file;
        if (!std::filesystem::is_directory(source, error))
            file.open(source);
        if (!file.is_open()) {
            BenchCommands failed;
            failed.unopened_file = source;
            return failed;
        }
        for (std::string line; std::getline(file, line);) {
            // Stripped before the emptiness test, so that a blank CRLF line is skipped and does
            // not become an empty position.
            if (!line.empty() && line.back() == '\r')  // a file with CRLF line ends
                line.pop_back();
            if (!line.empty())
                entries.push_back(line);
        }
    }

    BenchCommands out;
    if (source == "current")
        out.fen_source = FenSource::ENGINE;
    // ucinewgame comes after the options because running it restarts the clock, which keeps the
    // cost of applying Threads and Hash out of the reported time.
    out.commands = {"setoption name Threads value " + threads, "setoption name Hash value " + hash, "ucinewgame"};
    for (const std::string& entry : entries)
        add_entry(out.commands, entry, search);
    for (const std::string& c : out.commands) {
        const std::string_view w = first_word(c);
        out.search_count += w == "go" || w == "eval";
    }
    return out;
}

// Follows the position commands on a scratch board, since whether a clock ends a search depends on
// the side to move. The first search that cannot end is reported; nullopt means the list may run.
std::optional<std::string> endless_search(const BenchCommands& list) {
    auto pos = std::make_unique<Position>();
    StateListPtr states;
    bool pos_set = false;
    for (const std::string& command : list.commands) {
        std::istringstream cs(command);
        std::string token;
        cs >> token;
        // The side to move of each search. A position that cannot be set, or
        // limits that cannot be read, fail in the run with their own error.
        if (token == "position") {
            // read_position returns a value on failure. After a failed set, searches are passed
            // over until a later position succeeds.
            pos_set = !read_position(cs, *pos, states, list.fen_source);
            continue;
        }
        Search::LimitsType limits;
        if (token != "go" || !pos_set || read_go_limits(cs, limits) || limits.perft)
            continue;
        const Color us = pos->side_to_move;
        std::string why;
        if (limits.ponder_mode)
            why = "a pondering search waits for ponderhit";
        else if (limits.infinite)
            why = "an infinite search waits for stop";
        else if (search_ends_by_itself(limits, us))
            continue;
        else if (search_ends_by_itself(limits, ~us))
            why = std::string(us == WHITE ? "White" : "Black") + " is to move in " + pos->fen() + " and has no clock";
        else if (limits.mate > 0)
            why = "a mate search without another limit ends only when it finds the mate";
        else
            why = "it needs a depth, nodes or movetime limit, or a clock for the side to move; a limit of 0 or a "
                  "negative node count sets no limit";
        return "Bench refused: `" + command + "` cannot end by itself (" + why + ")";
    }
    return std::nullopt;
}

void UCIEngine::bench(std::istream& is) {
    // The nodes of the current search: its last full-info record's count.
    uint64_t search_nodes = 0;
    engine.updates.full_info_listener = [this, &search_nodes](const Search::InfoFull& info) {
        search_nodes = info.nodes;
        print_full_info(info, engine.options["UCI_ShowWDL"].int_value() != 0);
    };

    // The current position's text is taken here, before any command of the list can replace that
    // position.
    const BenchCommands list = bench_commands(is, engine.pos.fen());
    if (list.unopened_file) {
        std::cerr << "Unable to open file " << *list.unopened_file << std::endl;
        exit_process_now(1);
    }
    // Nothing could stop such a search: the bench reads no input.
    if (std::optional<std::string> refusal = endless_search(list)) {
        std::cerr << *refusal << std::endl;
        exit_process_now(1);
    }

    // A failing command names itself in the fatal error, not the whole bench.
    const std::string bench_command = current_command;
    uint64_t total_nodes = 0;
    size_t counter = 1;
    int64_t start = steady_ms();
    for (const std::string& command : list.commands) {
        current_command = command;
        std::istringstream cs(command);
        std::string token;
        cs >> std::skipws >> token;

        // The same two words are counted into search_count, so the progress numbers run from 1 to
        // that total.
        if (token == "go" || token == "eval") {
            std::cerr << "\nPosition: " << counter << '/' << list.search_count << " (" << engine.pos.fen() << ")"
                      << std::endl;
            ++counter;
            if (token == "go") {
                const Search::LimitsType limits = parse_go_limits(cs);
                if (limits.perft)
                    total_nodes += perft(limits);
                else {
                    engine.start_search(limits);
                    engine.wait_until_main_thread_idle();
                    // Read only after the main thread is idle, when the last record has arrived.
                    // Records of 500, 2000 and 9000 nodes add 9000, not their sum. The reset keeps
                    // a search without any record from adding the previous one's count again.
                    total_nodes += search_nodes;
                    search_nodes = 0;
                }
            } else
                engine.print_eval_trace();
        } else if (token == "setoption") {
            engine.wait_until_main_thread_idle();
            engine.options.setoption(cs);
        } else if (token == "position")
            position_command(cs, list.fen_source);
        else if (token == "ucinewgame") {
            engine.wait_until_main_thread_idle();
            engine.tt.clear(engine.threads);
            engine.threads.clear();
            // The list holds a single ucinewgame, ahead of every search, so no counted nodes fall
            // outside the measured time.
            start = steady_ms();  // the clearing is not part of the timed work
        }
    }
    current_command = bench_command;

    // The added millisecond keeps the speed division from dividing by zero: 2000000 nodes in 1999
    // ms are reported as 2000 ms and 1000000 nodes per second.
    const int64_t elapsed = steady_ms() - start + 1;
    print_debug_extremes();
    std::cerr << "\n===========================" << "\nTotal time (ms) : " << elapsed
              << "\nNodes searched  : " << total_nodes << "\nNodes/second    : " << 1000 * total_nodes / uint64_t(elapsed)
              << std::endl;

    // The listener used during the run holds a reference to the local search_nodes, so it must be
    // replaced before this method returns.
    engine.updates.full_info_listener = [this](const Search::InfoFull& info) {
        print_full_info(info, engine.options["UCI_ShowWDL"].int_value() != 0);
    };
}

}  // namespace QV_NS
