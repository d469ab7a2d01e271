// "speedtest": the recorded games replayed under a total time budget spread
// over their positions, with the node total, search time, speed and table
// fill reported on standard error. UCIEngine::benchmark runs it; its set-up
// is built here.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "board/types.h"

namespace QV_NS {

constexpr int64_t SPEEDTEST_MAX_HASH_MIB = 33554432;
constexpr int64_t SPEEDTEST_MAX_SECONDS = 2147483;
constexpr int64_t SPEEDTEST_HASH_MIB_PER_THREAD = 128;
constexpr int64_t SPEEDTEST_DEFAULT_SECONDS = 150;
constexpr int SPEEDTEST_WARMUP_SEARCHES = 3;

// value clamped to [1, maximum]; a changed value is warned about on standard
// error ("info string speedtest: <name> <value> is outside [1, <maximum>];
// using <result>").
int32_t speedtest_clamp(const char* name, int64_t value, int64_t maximum);

struct SpeedtestSetup {
    int32_t threads = 0;
    int32_t hash_mib = 0;
    int32_t seconds = 0;
    std::string user_invocation;    // the arguments as given (clamped)
    std::string filled_invocation;  // all three values
    std::vector<std::string> commands;
    size_t search_count = 0;
};

// Reads up to three numbers (threads, table size in MiB, seconds); the first
// missing or unreadable one and every one after it take their defaults
// (processors, threads x 128, 150). Builds the command list over the recorded
// games with each position's share of the time budget.
SpeedtestSetup speedtest_setup(std::istream& args, int64_t processors);

// The movetime in milliseconds of a game's i-th position (i from 1) for a
// budget of `seconds`.
int32_t speedtest_movetime(int i, int32_t seconds);

}  // namespace QV_NS
