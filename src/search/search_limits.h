// What the front end and the search exchange about one search: the limits of
// a "go", the time budget, and the records the search reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/types.h"

namespace QV_NS {

// Monotonic clock in milliseconds.
inline int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A reported score: a signed mate distance in plies, or centipawns.
struct Score {
    struct Mate {
        int32_t plies;
    };
    struct Centipawns {
        int32_t value;
    };
    std::variant<Mate, Centipawns> score;
};

namespace Search {

// The limits of one "go". Every field is 0, false or empty unless its word
// sets it; colour index 0 is White.
struct LimitsType {
    std::vector<std::string> searchmoves;
    int64_t time[COLOR_NB] = {0, 0};
    int64_t inc[COLOR_NB] = {0, 0};
    int64_t nodes_per_ms = 0;
    int64_t movetime = 0;
    int64_t start_time = 0;
    int32_t movestogo = 0;
    int32_t depth = 0;
    int32_t mate = 0;
    int32_t perft = 0;
    int32_t infinite = 0;
    uint64_t nodes = 0;
    bool ponder_mode = false;
    // Whether "wtime"/"btime" was given: a clock of 0 is a real clock with no
    // time left, only a missing word means no clock.
    bool has_time[COLOR_NB] = {false, false};

    bool use_time_management() const { return has_time[WHITE] || has_time[BLACK]; }
};

struct InfoShort {
    int32_t depth;
    Score score;
};

struct InfoFull {
    int32_t depth;
    Score score;
    int32_t sel_depth;
    size_t multi_pv;
    std::string_view wdl;
    std::string_view bound;
    size_t time_ms;
    size_t nodes;
    size_t nps;
    size_t tb_hits;
    std::string_view pv;
    int32_t hashfull;
};

struct InfoIteration {
    int32_t depth;
    std::string_view currmove;
    size_t currmovenumber;
};

}  // namespace Search

// The main search thread's time budget of one search. When nodes count as
// time every "time" here is a node count.
struct TimeBudget {
    static constexpr int64_t UNLIMITED = 4611686018427387903;  // 2^62 - 1

    int64_t start_time = 0;
    int64_t optimum_time = UNLIMITED;
    int64_t maximum_time = UNLIMITED;
    int64_t available_nodes = -1;
    bool use_nodes_as_time = false;
};

}  // namespace QV_NS
