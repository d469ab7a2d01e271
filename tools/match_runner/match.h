// A match between two engine programs: games under a clock kept here, every
// reply checked (one legal bestmove per go, none early while pondering or
// searching infinitely, within the clock), the games ended by the board's own
// rules or a ply limit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QV_NS::Match {

struct Settings {
    std::string program[2];
    int games = 10;
    int64_t base_ms = 5000;
    int64_t inc_ms = 50;
    // How far a reply may exceed the clock before it counts as a time loss.
    int64_t tolerance_ms = 100;
    // Replies without a clock ("readyok", the bestmove after "stop").
    int64_t hang_ms = 10000;
    int max_plies = 300;
    int random_plies = 4;   // the same random opening for both games of a pair
    bool endgames = false;  // games start from a list of endgame positions
    int threads[2] = {1, 1};
    int hash_mb = 16;
    bool hash_change = false;     // a different table size before every game
    bool threads_change = false;  // a different thread count before every game
    bool ponder = false;
    bool pipelined = false;  // no "isready" after a move; "stop" and the next search sent together
    int multipv = 1;
    int analysis = 0;  // short analysis probes per engine before every game
    bool quit_while_searching = false;
    std::vector<std::string> extra_options;  // "Name=value", sent to both engines at start
    uint64_t seed = 1;
    bool verbose = false;
};

struct Defect {
    int game;
    int ply;
    std::string engine;
    std::string kind;
    std::string detail;
};

struct Summary {
    int games = 0;
    int wins[2] = {0, 0};
    int draws = 0;
    std::map<std::string, int> endings;
    int64_t moves = 0;
    int64_t ponderhits = 0;
    int64_t ponder_misses = 0;
    int64_t probes = 0;
    int64_t late_moves = 0;          // over the clock but within the tolerance
    int64_t worst_overrun_ms = -1000000000;  // elapsed minus the clock, largest
    int64_t lowest_clock_ms = 1000000000;    // the least time left after a move
    int64_t slowest_stop_ms = 0;
    int64_t slowest_ready_ms = 0;
    std::vector<Defect> defects;
};

// "game G ply P", or "at quit" for the checks after the last game (ply < 0).
std::string where(int game, int ply);

// Plays the match; the summary holds the figures and every defect found.
Summary run_match(const Settings& settings);

}  // namespace QV_NS::Match
