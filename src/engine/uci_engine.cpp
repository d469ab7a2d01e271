/*
 * Reads UCI commands as lines of text and dispatches them on the reading thread, while searches
 * run on the engine's own threads. The constructor wires up the listeners before loop() runs. Each
 * line is kept in current_command, which fatal_command_error quotes, and wrapped in a stream: its
 * first word picks the branch, and the handler reads its arguments from what is left. A branch
 * that needs the search threads idle first ends an unbounded search, then waits.
 */
#include "engine/uci_engine.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "engine/command_readers.h"
#include "engine/uci_output.h"
#include "engine/version.h"

namespace QV_NS {

namespace {

// The text ends in a newline and write_reply adds another, so a blank line follows it.
constexpr const char HELP_TEXT[] =
    "\nQuoravel is a Xiangqi (Chinese chess) engine for playing and analysing games.\n"
    "It is free software; see the licence terms that come with its source.\n"
    "Quoravel is normally used with a graphical user interface (GUI) and speaks the\n"
    "UCI protocol with a GUI, a match runner or any other program.\n"
    "Project page: the Quoravel repository the program was built from.\n"
    "Documentation: README.md, which comes with the program.\n";

std::optional<std::string> executable_path(int argc, char** argv) {
    if (argc >= 1 && argv && argv[0])
        return std::string(argv[0]);
    return std::nullopt;
}

}  // namespace

// The engine member is declared before cli and so is built first; the path therefore comes from
// the parameters, not from cli, which does not exist yet.
UCIEngine::UCIEngine(int argc, char** argv) : engine(executable_path(argc, argv)), cli{argc, argv} {
    engine.options.info_listener = [](std::optional<std::string> text) {
        if (text)
            print_info_string(*text);
    };
    init_search_update_listeners();
}

void UCIEngine::loop() {
    std::string command;
    // Arguments are joined into one line: "go" "depth" "5" becomes "go depth 5 ". The trailing
    // blank does not affect parsing.
    if (cli.argc >= 2)
        for (int i = 1; i < cli.argc; ++i)
            command += std::string(cli.argv[i]) + " ";

    std::string token;
    do {
        // With arguments present, standard input is not touched and the loop ends after one pass.
        // End of input acts as "quit", so a running search is told to stop.
        if (cli.argc < 2 && !std::getline(std::cin, command))
            command = "quit";

        current_command = command;
        std::istringstream is(command);
        // On a blank line the extraction fails and leaves the string as it was; without this the
        // previous command would run again.
        token.clear();
        is >> std::skipws >> token;

        if (token == "uci") {
            {
                // The inner block releases the lock before "uciok": write_reply takes the same
                // non-recursive mutex and would deadlock.
                std::lock_guard lock(output_mutex());
                write_output_locked("id name " + engine_banner(true) + "\n" + engine.options.listing() + "\n",
                                    true);
            }
            write_reply("uciok");
        } else if (token == "isready")
            write_reply("readyok");
        else if (token == "setoption") {
            // Stop before waiting: after "go infinite" the reverse order would block here for
            // good. The option then changes between searches.
            engine.stop_unbounded_search();
            engine.wait_until_main_thread_idle();
            engine.options.setoption(is);
        } else if (token == "ucinewgame") {
            engine.stop_unbounded_search();
            engine.wait_until_main_thread_idle();
            engine.tt.clear(engine.threads);
            engine.threads.clear();
        } else if (token == "position")
            position_command(is);
        else if (token == "go")
            go_command(is);
        else if (token == "stop" || token == "quit")
            engine.threads.stop.exchange(true);
        else if (token == "ponderhit")
            engine.threads.main_manager()->ponder.exchange(false);
        else if (token == "d")
            write_reply(board_dump(engine.pos));
        else if (token == "flip")
            flip_command();
        else if (token == "eval")
            engine.print_eval_trace();
        else if (token == "bench") {
            engine.stop_unbounded_search();
            bench(is);
        } else if (token == "speedtest") {
            engine.stop_unbounded_search();
            benchmark(is);
        } else if (token == "export_net")
            export_network(engine, is);
        else if (token == "compiler")
            write_reply(compiler_report());
        else if (token == "help" || token == "--help" || token == "license" || token == "--license")
            write_reply(HELP_TEXT);
        else if (token.empty() || token[0] == '#')
            continue;  // empty line or comment; the loop condition still runs
        else
            write_reply("Unknown command: '" + current_command + "'. Type help for more information.");
    } while (token != "quit" && cli.argc < 2);
}

void UCIEngine::go_command(std::istream& is) {
    // The clock of this move runs from the moment "go" is read: a GUI that
    // sends "stop" and the next "go" together counts the wait below too.
    const int64_t received = now_ms();
    // An infinite or pondering search ends only on "stop" or "ponderhit",
    // which this thread would never read while waiting for it.
    engine.stop_unbounded_search();
    // These two lines are not flushed here, so they may reach the GUI only with a later flushed
    // write.
    print_info_string("Available processors: " + engine.replica_registry.config.to_text());
    print_info_string(engine.thread_allocation_text());
    Search::LimitsType limits = parse_go_limits(is);
    limits.start_time = received;
    if (limits.perft)
        perft(limits);
    else
        engine.start_search(limits);
}

void UCIEngine::flip_command() {
    // The engine's own position mirrored: its counters are those play
    // reached, which may lie past the FEN's ranges.
    const std::string fen = flipped_fen(engine.pos.fen());
    // The position is set up again on the state record it already uses. The text is a separate
    // string, so resetting the position cannot disturb it.
    if (std::optional<PositionSetError> error = engine.pos.set(fen, engine.pos.state, FenSource::ENGINE))
        fatal_command_error(error->what());
}

}  // namespace QV_NS
