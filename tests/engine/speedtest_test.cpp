// The speed test's argument reading, clamping warnings, time budget and
// command list.
#include <gtest/gtest.h>

#include <iostream>
#include <numeric>
#include <sstream>

#include "engine/bench_positions.h"
#include "engine/speedtest.h"
#include "engine/thread_limit.h"
#include "error_capture.h"

namespace QV_NS {
namespace {

// Parses `args` as the text after the command word, on a machine said to have `processors`
// processors. The capture has to exist before speedtest_setup runs, because the warnings are read
// back from it before it goes out of scope. Callers that pass no `warnings` pointer simply don't
// look at them.
SpeedtestSetup setup_for(const std::string& args, int64_t processors, std::string* warnings = nullptr) {
    ErrorCapture errors;
    std::istringstream is(args);
    SpeedtestSetup s = speedtest_setup(is, processors);
    if (warnings)
        *warnings = errors.text();
    return s;
}

// Recovers the search times from the finished command list, keeping their order, so the first
// entry belongs to the first position of the first game. The prefix is 12 characters long, so "go
// movetime 1283" yields 1283; "ucinewgame" and "position" commands are passed over.
std::vector<int32_t> movetimes(const SpeedtestSetup& s) {
    std::vector<int32_t> out;
    for (const std::string& c : s.commands)
        if (c.rfind("go movetime ", 0) == 0)
            out.push_back(std::stoi(c.substr(12)));
    return out;
}

TEST(Speedtest, ClampWarnsOnlyWhenTheValueChanges) {
    struct Case {
        const char* name;
        int64_t value, maximum;
        int32_t result;
        const char* warning;
    };
    // Both bounds belong to the range: 1024 of 1024 passes silently while 0 becomes 1. The last
    // row uses the largest 64-bit value, which must be compared before it is narrowed to the
    // 32-bit result.
    const Case cases[] = {
        {"threads", 0, 1024, 1, "info string speedtest: threads 0 is outside [1, 1024]; using 1\n"},
        {"threads", 5, 1024, 5, ""},
        {"threads", 1024, 1024, 1024, ""},
        {"hash", -7, 33554432, 1, "info string speedtest: hash -7 is outside [1, 33554432]; using 1\n"},
        {"hash", 40000000, 33554432, 33554432,
         "info string speedtest: hash 40000000 is outside [1, 33554432]; using 33554432\n"},
        {"seconds", 1, 2147483, 1, ""},
        {"seconds", 9223372036854775807, 2147483, 2147483,
         "info string speedtest: seconds 9223372036854775807 is outside [1, 2147483]; using 2147483\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps an earlier row's warning out of the comparison.
        ErrorCapture errors;
        EXPECT_EQ(speedtest_clamp(c.name, c.value, c.maximum), c.result) << c.name << " " << c.value;
        EXPECT_EQ(errors.text(), c.warning);
    }
}

TEST(Speedtest, ArgumentsDefaultsAndInvocationTexts) {
    struct Case {
        const char* args;
        int64_t processors;
        int32_t threads, hash, seconds;
        const char* user;
        const char* filled;
        bool warns;
    };
    const int32_t max_threads = MAX_THREAD_COUNT;
    // The default table size is 128 MiB per thread: 8 threads give 1024 and 4 give 512. `user`
    // holds only the arguments that were read, after clamping, while `filled` has all three with
    // defaults put in, so "4" becomes "4 512 150".
    const Case cases[] = {
        {"", 8, 8, 1024, 150, "", "8 1024 150", false},
        {"1 16 1", 8, 1, 16, 1, "1 16 1", "1 16 1", false},
        {"4", 8, 4, 512, 150, "4", "4 512 150", false},
        {"4 abc 7", 8, 4, 512, 150, "4", "4 512 150", false},  // a word ends the reading
        {"abc 3 3", 8, 8, 1024, 150, "", "8 1024 150", false},
        {"0 0 0", 8, 1, 1, 1, "1 1 1", "1 1 1", true},
        {"999999 64", 8, max_threads, 64, 150, nullptr, nullptr, true},
        {"2 16 99999999", 8, 2, 16, 2147483, "2 16 2147483", "2 16 2147483", true},
    };
    for (const Case& c : cases) {
        std::string warnings;
        const SpeedtestSetup s = setup_for(c.args, c.processors, &warnings);
        EXPECT_EQ(s.threads, c.threads) << c.args;
        EXPECT_EQ(s.hash_mib, c.hash) << c.args;
        EXPECT_EQ(s.seconds, c.seconds) << c.args;
        // The row whose thread count depends on MAX_THREAD_COUNT has no fixed texts; its null
        // pointers must not reach a string comparison.
        if (c.user) {
            EXPECT_EQ(s.user_invocation, c.user) << c.args;
            EXPECT_EQ(s.filled_invocation, c.filled) << c.args;
        }
        EXPECT_EQ(!warnings.empty(), c.warns) << c.args << ": " << warnings;
    }
    // A default thread count too large for the table's per-thread default is
    // clamped like a given size.
    std::string warnings;
    // 300000 threads times 128 MiB is 38400000, above the limit. The exact match also shows that
    // the processor count itself raises no warning here.
    const SpeedtestSetup big = setup_for("", 300000, &warnings);
    EXPECT_EQ(big.hash_mib, 33554432);
    EXPECT_EQ(warnings, "info string speedtest: hash 38400000 is outside [1, 33554432]; using 33554432\n");
}

TEST(Speedtest, CommandListOverTheFiveGames) {
    const SpeedtestSetup s = setup_for("1 16 150", 1);
    EXPECT_EQ(s.search_count, 258u);
    // Five "ucinewgame" lines plus a position and a search for each of 258 entries make 521
    // commands. The size is asserted because the walk below indexes the list without a bounds
    // check.
    ASSERT_EQ(s.commands.size(), 5u + 2 * 258u);
    size_t k = 0;
    for (const BenchmarkGame& game : BENCHMARK_GAMES.get()) {
        EXPECT_EQ(s.commands[k++], "ucinewgame");
        for (size_t i = 1; i <= game.size(); ++i) {
            EXPECT_EQ(s.commands[k++], "position fen " + game[i - 1]);
            EXPECT_EQ(s.commands[k++], "go movetime " + std::to_string(speedtest_movetime(int(i), 150)));
        }
    }
}

TEST(Speedtest, TimeBudgetSpreadOverThePositions) {
    // The weights in single precision: 50000 / (i + 15) per position.
    float total = 0.0f;
    // Each term is rounded to float before it is added, and the sum is compared exactly, so
    // another order or a double total could miss 365120.
    for (const BenchmarkGame& game : BENCHMARK_GAMES.get())
        for (size_t i = 1; i <= game.size(); ++i)
            total += float(50000.0 / double(i + 15));
    EXPECT_EQ(total, 365120.0f);

    // The first weight is 50000 / 16 = 3125, and 3125 / 365120 of 150000 ms is about 1283.8, which
    // is expected as 1283. Dropped fractions leave the sum below the full 150000.
    const std::vector<int32_t> full = movetimes(setup_for("1 16 150", 1));
    ASSERT_EQ(full.size(), 258u);
    EXPECT_EQ(full.front(), 1283);
    EXPECT_EQ(std::accumulate(full.begin(), full.end(), int64_t(0)), 149882);
    // Every game starts again at the first position's share.
    EXPECT_EQ(speedtest_movetime(1, 150), 1283);

    // With one second the first share is about 8.6 ms, expected as 8, and the smallest search
    // still gets 1 ms, not 0.
    const std::vector<int32_t> short_run = movetimes(setup_for("1 16 1", 1));
    ASSERT_EQ(short_run.size(), 258u);
    EXPECT_EQ(*std::min_element(short_run.begin(), short_run.end()), 1);
    EXPECT_EQ(*std::max_element(short_run.begin(), short_run.end()), 8);
}

}  // namespace
}  // namespace QV_NS
