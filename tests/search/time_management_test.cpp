/*
 * Checks how init_time_budget turns a clock, an increment, a move count and options into an
 * optimum and a maximum thinking time. Ordinary clocks go through budget_for and are compared with
 * reference, a separate copy of the formulas; extreme inputs are held only to bounds. The call
 * reads and writes three things: the limits, which it converts in place when nodes serve as time,
 * the TimeBudget, which carries the node budget between searches, and the adjust factor, which
 * starts at -1.0 and is fixed by the first search with a clock. Tests of later searches therefore
 * keep the latter two alive and build new limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "search/time_management.h"

namespace QV_NS {
namespace {

struct Budget {
    int64_t optimum, maximum;
};

// Filled by position as time, increment, moves to go. A movestogo of 0 means none was given, and
// has_time stays true unless a test clears it, so a time of 0 still counts as a clock.
struct Clock {
    int64_t time = 0, inc = 0;
    int movestogo = 0;
    bool has_time = true;
};

// Each call starts with a new TimeBudget and adjust at -1.0, so the result is that of a first
// search and no state leaks between cases. The limits are local because init_time_budget may
// rewrite them.
Budget budget_for(const Clock& c, int ply, const TimeOptions& opt, Color us = WHITE) {
    Search::LimitsType limits;
    limits.time[us] = c.time;
    limits.inc[us] = c.inc;
    limits.has_time[us] = c.has_time;
    limits.movestogo = c.movestogo;
    TimeBudget tb;
    double adjust = -1.0;
    init_time_budget(tb, adjust, limits, us, ply, opt);
    return {tb.optimum_time, tb.maximum_time};
}

// The budget formulas written out a second time, for a first search.
Budget reference(const Clock& c, int ply, const TimeOptions& opt) {
    const int64_t T = c.time, I = c.inc, overhead = opt.move_overhead;
    // Keeps the argument of log10 below positive when the clock is zero or negative.
    const int64_t w = T >= 2 ? T : 1;
    // Without a move count, clocks under a second plan for fewer moves: 999 gives 49, 100 gives 5
    // and 5 gives 0. The zero does no harm, as only the movestogo branch divides by mtg.
    const int64_t mtg = c.movestogo ? std::min(c.movestogo, 50) : T >= 1000 ? 50 : int64_t(0.05 * w);
    // For 60000 ms, no increment and an overhead of 10 this is 60000 - 10 * 52 = 59480. A large
    // overhead can push it below zero, hence the floor of 1, which keeps the divisions and the
    // logarithm below defined.
    int64_t tl = T + (mtg - 1) * I - overhead * (mtg + 2);
    if (tl < 2)
        tl = 1;
    double opt_scale, max_scale;
    if (c.movestogo) {
        // A negative movestogo makes this scale negative; the floor of 1 on the optimum then takes
        // over.
        opt_scale = std::min(0.88 * T / tl, (ply / 116.4 + 0.88) / mtg);
        max_scale = 1.3 + 0.11 * mtg;
    } else {
        // With tl at its floor of 1 the logarithm is 0 and adjust is -0.4903, so opt_scale is not
        // positive and the optimum ends at 1.
        const double adjust = 0.3356 * std::log10(double(tl)) - 0.4903;
        const double lt = std::log10(w / 1000.0);
        const double oc = std::min(2.0657e-4 * lt + 0.0034013, 0.004536);
        const double mc = std::max(2.8003 * lt + 3.7803, 2.547);
        opt_scale = std::min(0.20577 * T / tl, oc * std::pow(ply + 2.71111, 0.43433) + 0.017244) * adjust;
        max_scale = std::min(ply / 13.184 + mc, 7.002);
    }
    Budget b;
    b.optimum = int64_t(std::max(opt_scale * tl, 1.0));
    // Uses the optimum already cut to a whole number. The outer max comes last, so the maximum
    // never falls below the optimum, even where 0.8237 of the clock less the overhead does.
    b.maximum = int64_t(std::max(std::min(max_scale * b.optimum, 0.8237 * T - overhead), double(b.optimum)));
    // Must follow the maximum, which is derived from the optimum without the bonus.
    if (opt.ponder)
        b.optimum += b.optimum / 4;
    return b;
}

TEST(TimeBudget, TableOfClocks) {
    struct Case {
        Clock clock;
        int ply;
        TimeOptions options;
    };
    // The options are overhead, nodes per millisecond and ponder. The rows cover both sides of the
    // 1000 ms switch, move counts above the cap of 50, negative increments and move counts, and an
    // overhead larger than the clock: 3000 ms with 100 gives tl = 3000 - 5200, raised to 1.
    const Case cases[] = {
        {{60000, 0, 0}, 0, {}},          {{60000, 1000, 0}, 20, {}},       {{300000, 2000, 0}, 80, {}},
        {{1000, 0, 0}, 10, {}},          {{999, 100, 0}, 10, {}},          {{100, 0, 0}, 30, {}},
        {{5, 0, 0}, 30, {}},             {{1, 0, 0}, 0, {}},               {{60000, 0, 1}, 40, {}},
        {{60000, 0, 10}, 40, {}},        {{60000, 500, 40}, 100, {}},      {{60000, 0, 80}, 100, {}},
        {{3000, 0, 0}, 50, {100, 0, false}}, {{3000, 0, 0}, 50, {0, 0, false}}, {{60000, 0, 0}, 0, {10, 0, true}},
        {{600, 0, 2}, 10, {50, 0, true}}, {{10000000, 0, 0}, 300, {}},     {{50, 50, 0}, 5, {30, 0, false}},
        {{10000, 0, 1}, 0, {0, 0, true}}, {{60000, -500, 0}, 20, {}},      {{60000, -500, 30}, 20, {}},
        {{60000, 0, -3}, 20, {}},        {{60000, 100, -1}, 20, {}},       {{7200000, 0, 0}, 200000, {}},
    };
    for (const Case& c : cases) {
        const Budget got = budget_for(c.clock, c.ply, c.options);
        const Budget want = reference(c.clock, c.ply, c.options);
        // The comparison is exact, so reordering the floating-point arithmetic on either side can
        // move a product across a whole number and fail a row.
        EXPECT_EQ(got.optimum, want.optimum) << c.clock.time << " " << c.clock.inc << " " << c.clock.movestogo;
        EXPECT_EQ(got.maximum, want.maximum) << c.clock.time << " " << c.clock.inc << " " << c.clock.movestogo;
        EXPECT_GE(got.optimum, 1);
        // The ponder bonus may lift the optimum past the maximum, so this order holds only without
        // it.
        if (!c.options.ponder)
            EXPECT_LE(got.optimum, got.maximum);
    }
}

TEST(TimeBudget, MovesToGoOneUsesTheMaxScaleOfOneMove) {
    const Clock c{10000, 0, 1};
    const Budget b = budget_for(c, 0, {0, 0, false});
    // mtg = 1: opt_scale = min(0.88, 0.88), max_scale = 1.41.
    EXPECT_EQ(b.optimum, int64_t(0.88 * 10000));
    // 1.41 * 8800 = 12408 is cut to 8237, which is under the optimum, so the maximum becomes 8800.
    EXPECT_EQ(b.maximum, std::max(int64_t(std::min(1.41 * b.optimum, 0.8237 * 10000)), b.optimum));
}

TEST(TimeBudget, ClockOfZeroIsARealClock) {
    for (int64_t inc : {0, 100}) {
        const Budget b = budget_for({0, inc, 0}, 20, {});
        EXPECT_EQ(b.optimum, 1);
        EXPECT_EQ(b.maximum, 1);
    }
    // Only a missing clock word means no clock.
    Clock none{0, 0, 0, false};
    const Budget b = budget_for(none, 20, {});
    EXPECT_EQ(b.optimum, TimeBudget::UNLIMITED);
    EXPECT_EQ(b.maximum, TimeBudget::UNLIMITED);
    // The other side's clock does not count as ours.
    Search::LimitsType limits;
    limits.has_time[BLACK] = true;
    limits.time[BLACK] = 5000;
    TimeBudget tb;
    double adjust = -1.0;
    init_time_budget(tb, adjust, limits, WHITE, 0, {});
    EXPECT_EQ(tb.optimum_time, TimeBudget::UNLIMITED);
    // True although White has no clock: this answer covers either side, so it cannot replace the
    // check of has_time for the side to move.
    EXPECT_TRUE(limits.use_time_management());
}

TEST(TimeBudget, PonderAddsAQuarterEvenPastTheMaximum) {
    // The second clock's optimum is its maximum already: the bonus is not
    // cut back to it, the hard limit stays where it was.
    for (const Clock& c : {Clock{60000, 0, 0}, Clock{10000, 0, 1}}) {
        const Budget plain = budget_for(c, 30, {10, 0, false});
        const Budget ponder = budget_for(c, 30, {10, 0, true});
        EXPECT_EQ(ponder.optimum, plain.optimum + plain.optimum / 4) << c.movestogo;
        EXPECT_EQ(ponder.maximum, plain.maximum) << c.movestogo;
    }
    // About 8800 plus a quarter is 11000, against a maximum of about 8800.
    EXPECT_GT(budget_for({10000, 0, 1}, 30, {10, 0, true}).optimum, budget_for({10000, 0, 1}, 30, {}).maximum);
}

// Values no clock can have: every budget is a real one (at least 1, the
// hard limit at or above the optimum) and its hard limit stays within the
// clock, in milliseconds or, with "nodestime", in nodes.
TEST(TimeBudget, AbsurdClocksGiveBudgetsWithinTheClock) {
    constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    const int64_t times[] = {MAX, MAX / 2, int64_t(1) << 50, 1000, 1, 0, -1, -1000, MIN};
    const int64_t incs[] = {MAX, int64_t(1) << 50, 1000, 0, -1000, MIN};
    const int movestogos[] = {0, 1, 50, INT32_MAX, -1, INT32_MIN};
    const int plies[] = {0, 200000, INT32_MAX};
    const TimeOptions optionss[] = {{10, 0, false}, {5000, 0, true}, {0, 1, false}, {10, 10000, true}};
    for (int64_t time : times)
        for (int64_t inc : incs)
            for (int movestogo : movestogos)
                for (int ply : plies)
                    for (const TimeOptions& opt : optionss) {
                        // Built anew for every combination, since a run with nodes as time
                        // overwrites the clock values in it.
                        Search::LimitsType limits;
                        limits.time[BLACK] = time;
                        limits.inc[BLACK] = inc;
                        limits.has_time[BLACK] = true;
                        limits.movestogo = movestogo;
                        TimeBudget tb;
                        double adjust = -1.0;
                        init_time_budget(tb, adjust, limits, BLACK, ply, opt);
                        const long double units_per_ms = opt.nodes_time ? opt.nodes_time : 1;
                        // long double, because INT64_MAX milliseconds times 10000 nodes fits no
                        // int64_t. A negative clock counts as 0, and the bound below is then 1,
                        // the smallest budget.
                        const long double clock = std::max<long double>(time, 0) * units_per_ms;
                        const std::string what = std::to_string(time) + " " + std::to_string(inc) + " " +
                                                 std::to_string(movestogo) + " " + std::to_string(ply) + " " +
                                                 std::to_string(opt.nodes_time);
                        EXPECT_GE(tb.optimum_time, 1) << what;
                        // Taking 4/5 undoes the ponder quarter: an optimum of 100 became 125, and
                        // 125 * 4 / 5 is 100 again.
                        EXPECT_GE(tb.maximum_time, opt.ponder ? tb.optimum_time * 4 / 5 : tb.optimum_time) << what;
                        EXPECT_LE(tb.maximum_time, std::max<long double>(clock, 1)) << what;
                        // The time scale fixed by this first search keeps a later
                        // ordinary clock's budget within that clock too.
                        Search::LimitsType later;
                        later.time[BLACK] = 1000;
                        later.has_time[BLACK] = true;
                        // Only adjust is carried over; a reused TimeBudget would bring along the
                        // node budget of the absurd clock.
                        TimeBudget fresh;
                        init_time_budget(fresh, adjust, later, BLACK, ply, opt);
                        EXPECT_GE(fresh.optimum_time, 1) << what;
                        EXPECT_LE(fresh.maximum_time, std::max<long double>(1000 * units_per_ms, 1)) << what;
                    }
}

// With nodes as time the driver adds the increment to the node budget after
// every search: a huge increment, search after search, must neither
// overflow that sum nor make the budget outgrow the clock.
TEST(TimeBudget, NodeBudgetStaysBoundedUnderHugeIncrements) {
    TimeBudget tb;
    double adjust = -1.0;
    const TimeOptions opt{10, 10000, false};
    for (int search = 0; search < 1000; ++search) {
        Search::LimitsType limits;
        limits.time[WHITE] = INT64_MAX;
        limits.inc[WHITE] = INT64_MAX;
        limits.has_time[WHITE] = true;
        init_time_budget(tb, adjust, limits, WHITE, 2 * search, opt);
        ASSERT_GE(tb.available_nodes, 0);
        ASSERT_LE(tb.maximum_time, tb.available_nodes);
        int64_t next;
        // By now init_time_budget has converted the increment to nodes, so both operands are in
        // nodes.
        ASSERT_FALSE(__builtin_add_overflow(tb.available_nodes, limits.inc[WHITE], &next)) << search;
        // Plays the driver's part for a search that spent 1000 nodes, and hands the rest to the
        // next round through tb.
        tb.available_nodes = std::max<int64_t>(0, next - 1000);
    }
}

TEST(TimeBudget, MoveTimeInNodesSaturates) {
    // Pairs of milliseconds and expected nodes at 10000 per millisecond. Products outside int64_t
    // stop at its nearest end, and no clock is set, so the conversion must not depend on one.
    const int64_t movetimes[][2] = {{50, 500000}, {INT64_MAX, INT64_MAX}, {INT64_MAX / 100, INT64_MAX},
                                    {-5, -50000}, {INT64_MIN, INT64_MIN}};
    for (const auto& [ms, nodes] : movetimes) {
        Search::LimitsType limits;
        limits.movetime = ms;
        TimeBudget tb;
        double adjust = -1.0;
        init_time_budget(tb, adjust, limits, WHITE, 0, {10, 10000, false});
        EXPECT_EQ(limits.movetime, nodes) << ms;
    }
}

TEST(TimeBudget, ClockBelowZeroHasNoTimeLeft) {
    // The increment of 1000 must not rescue a clock that has already run out.
    for (int64_t time : {int64_t(-1), int64_t(-100000), INT64_MIN}) {
        const Budget b = budget_for({time, 1000, 0}, 20, {});
        EXPECT_EQ(b.optimum, 1) << time;
        EXPECT_EQ(b.maximum, 1) << time;
    }
}

TEST(TimeBudget, OriginalAdjustIsFixedAtTheFirstSearch) {
    Search::LimitsType limits;
    limits.time[WHITE] = 60000;
    limits.has_time[WHITE] = true;
    TimeBudget tb;
    double adjust = -1.0;
    init_time_budget(tb, adjust, limits, WHITE, 0, {});
    const double first = adjust;
    // The clock less 52 overheads of 10 ms is 59480, which gives about 1.112. Recomputing from the
    // 5000 ms clock below would give about 0.735, so the last check would notice it.
    EXPECT_NEAR(first, 0.3356 * std::log10(60000.0 - 10 * 52) - 0.4903, 1e-12);
    limits.time[WHITE] = 5000;
    init_time_budget(tb, adjust, limits, WHITE, 2, {});
    EXPECT_EQ(adjust, first);
}

TEST(TimeBudget, NodesAsTime) {
    Search::LimitsType limits;
    limits.time[WHITE] = 10000;
    limits.inc[WHITE] = 100;
    limits.has_time[WHITE] = true;
    limits.movetime = 0;
    TimeBudget tb;
    double adjust = -1.0;
    const TimeOptions opt{10, 1000, false};
    init_time_budget(tb, adjust, limits, WHITE, 0, opt);
    EXPECT_TRUE(tb.use_nodes_as_time);
    EXPECT_EQ(tb.available_nodes, 10000000);
    EXPECT_EQ(limits.time[WHITE], 10000000);
    EXPECT_EQ(limits.inc[WHITE], 100000);
    EXPECT_EQ(limits.nodes_per_ms, 1000);
    // The hard limit stays within the clock converted to nodes.
    EXPECT_GE(tb.optimum_time, 1);
    EXPECT_LE(tb.optimum_time, tb.maximum_time);
    // The overhead is converted too: 10 ms at 1000 nodes each is the 10000 subtracted here.
    EXPECT_LE(tb.maximum_time, int64_t(0.8237 * 10000000) - 10000);

    // A second search starts from the remaining node budget, not the clock.
    tb.available_nodes = 4000000;
    Search::LimitsType next;
    next.time[WHITE] = 10000;
    next.has_time[WHITE] = true;
    next.movetime = 50;
    init_time_budget(tb, adjust, next, WHITE, 2, opt);
    // The 10000 ms set above would have become 10000000 nodes; the remaining budget replaces it,
    // while movetime is still converted from its own value.
    EXPECT_EQ(next.time[WHITE], 4000000);
    EXPECT_EQ(next.movetime, 50000);
}

TEST(TimeBudget, NoClockKeepsTheBudgetUnlimited) {
    Search::LimitsType limits;
    limits.movetime = 200;
    TimeBudget tb;
    double adjust = -1.0;
    init_time_budget(tb, adjust, limits, BLACK, 7, {});
    EXPECT_EQ(tb.optimum_time, TimeBudget::UNLIMITED);
    EXPECT_EQ(tb.maximum_time, TimeBudget::UNLIMITED);
    EXPECT_EQ(limits.movetime, 200);
    // A search without a clock must leave adjust at its starting value, so that it does not count
    // as the first search that fixes it.
    EXPECT_EQ(adjust, -1.0);
}

}  // namespace
}  // namespace QV_NS
