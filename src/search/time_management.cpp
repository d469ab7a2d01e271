// Time budget and the main thread's periodic limit check.
#include "search/time_management.h"

#include <algorithm>
#include <cmath>

#include "engine/uci_options.h"
#include "platform/debug_extremes.h"
#include "search/thread_pool.h"
#include "search/worker.h"

namespace QV_NS {

namespace {

// Tuning of the budget formulas.
constexpr int MAX_MOVES_TO_GO = 50;
constexpr double MTG_OPT_BASE = 0.88;
constexpr double MTG_PLY_DIVISOR = 116.4;
constexpr double MTG_MAX_BASE = 1.3;
constexpr double MTG_MAX_PER_MOVE = 0.11;
// The values above serve searches with a moves-to-go count, those from here on searches without
// one, except MAX_TIME_SHARE, which caps the maximum in both cases.
constexpr double ADJUST_SLOPE = 0.3356;
constexpr double ADJUST_BASE = -0.4903;
constexpr double OPT_TIME_SHARE = 0.20577;
constexpr double MAX_TIME_SHARE = 0.8237;
constexpr double OPT_PLY_EXPONENT = 0.43433;
constexpr double OPT_PLY_OFFSET = 2.71111;
constexpr double OPT_PLY_BASE = 0.017244;
constexpr double MAX_PLY_DIVISOR = 13.184;
constexpr double MAX_SCALE_LIMIT = 7.002;

// Clock quantities (remaining time, increment, overhead; node counts when
// nodes count as time) are read as at most this, about 278 years of
// milliseconds: past any real clock, yet small enough that the sums below
// stay far inside int64 and that a budget stays within its clock.
constexpr int64_t MAX_CLOCK = int64_t(1) << 43;

constexpr int CHECK_INTERVAL = 512;
constexpr int64_t DEBUG_PRINT_INTERVAL_MS = 1000;

// a x b, held at the int64 range instead of overflowing.
int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    return (a < 0) == (b < 0) ? INT64_MAX : INT64_MIN;
}

int64_t clock_quantity(int64_t v, int64_t low) { return std::clamp(v, low, MAX_CLOCK); }

}  // namespace

void init_time_budget(TimeBudget& budget, double& original_time_adjust, Search::LimitsType& limits, Color us,
                      int ply, const TimeOptions& options) {
    int64_t npmsec = options.nodes_time;
    budget.start_time = limits.start_time;
    budget.use_nodes_as_time = npmsec != 0;
    if (budget.use_nodes_as_time)
        limits.movetime = saturating_mul(limits.movetime, npmsec);

    if (!limits.has_time[us]) {
        budget.optimum_time = budget.maximum_time = TimeBudget::UNLIMITED;
        return;
    }

    // Values past the clock's range are held at its ends: a clock below
    // zero has no time left, a negative increment stays (the formulas take
    // it), and the node budget that the driver carries on stays bounded.
    int64_t overhead = clock_quantity(options.move_overhead, 0);
    if (budget.use_nodes_as_time) {
        if (budget.available_nodes == -1)
            budget.available_nodes = saturating_mul(npmsec, std::max<int64_t>(limits.time[us], 0));
        budget.available_nodes = clock_quantity(budget.available_nodes, 0);
        limits.time[us] = budget.available_nodes;
        limits.inc[us] = clock_quantity(saturating_mul(limits.inc[us], npmsec), -MAX_CLOCK);
        limits.nodes_per_ms = npmsec;
        overhead = clock_quantity(saturating_mul(overhead, npmsec), 0);
    } else
        npmsec = 1;

    const int64_t T = clock_quantity(limits.time[us], 0);
    const int64_t I = clock_quantity(limits.inc[us], -MAX_CLOCK);
    const int64_t t = T / npmsec;
    const int64_t w = t >= 2 ? t : 1;
    // Every negative count of moves to go gives the least budget (1), so
    // holding it at -MAX_MOVES_TO_GO changes no result.
    const int64_t mtg = limits.movestogo ? std::clamp<int64_t>(limits.movestogo, -MAX_MOVES_TO_GO, MAX_MOVES_TO_GO)
                        : t >= 1000      ? MAX_MOVES_TO_GO
                                         : int64_t(0.05 * double(w));
    int64_t time_left = T + (mtg - 1) * I - overhead * (mtg + 2);
    if (time_left < 2)
        time_left = 1;

    double opt_scale, max_scale;
    if (limits.movestogo) {
        opt_scale = std::min(MTG_OPT_BASE * double(T) / double(time_left),
                             (ply / MTG_PLY_DIVISOR + MTG_OPT_BASE) / double(mtg));
        max_scale = MTG_MAX_BASE + MTG_MAX_PER_MOVE * double(mtg);
    } else {
        if (original_time_adjust < 0)
            original_time_adjust = ADJUST_SLOPE * std::log10(double(time_left)) + ADJUST_BASE;
        const double lt = std::log10(double(w) / 1000.0);
        const double opt_constant = std::min(2.0657e-4 * lt + 0.0034013, 0.004536);
        const double max_constant = std::max(2.8003 * lt + 3.7803, 2.547);
        opt_scale = std::min(OPT_TIME_SHARE * double(T) / double(time_left),
                             opt_constant * std::pow(ply + OPT_PLY_OFFSET, OPT_PLY_EXPONENT) + OPT_PLY_BASE) *
                    original_time_adjust;
        max_scale = std::min(ply / MAX_PLY_DIVISOR + max_constant, MAX_SCALE_LIMIT);
    }

    budget.optimum_time = int64_t(std::max(opt_scale * double(time_left), 1.0));
    budget.maximum_time = int64_t(std::max(std::min(max_scale * double(budget.optimum_time),
                                                    MAX_TIME_SHARE * double(T) - double(overhead)),
                                           double(budget.optimum_time)));
    // Pondering earns a longer think; the hard limits (the time decisions and
    // check_time) still read maximum_time, which keeps the clock safe.
    if (options.ponder)
        budget.optimum_time += budget.optimum_time / 4;
}

namespace Search {

void SearchManager::check_time(Worker& worker) {
    // The counter starts at 0, so the first call already does the full check.
    if (--calls_until_check > 0)
        return;

    const LimitsType& limits = worker.limits;
    calls_until_check = CHECK_INTERVAL;
    // Small node limits are checked more often: 100000 nodes gives every 97 calls, and a limit
    // below 1024 gives 0, which means every call.
    if (limits.nodes && limits.nodes / 1024 < uint64_t(CHECK_INTERVAL))
        calls_until_check = int32_t(limits.nodes / 1024);

    const int64_t elapsed = time_budget.use_nodes_as_time ? int64_t(worker.threads.nodes_searched())
                                                          : now_ms() - time_budget.start_time;

    static int64_t last_print = now_ms();
    if (limits.start_time + elapsed - last_print >= DEBUG_PRINT_INTERVAL_MS) {
        last_print = limits.start_time + elapsed;
        print_debug_extremes();
    }

    // Pondering and infinite searches end only by "ponderhit" or "stop".
    if (ponder.load(std::memory_order_relaxed) || limits.infinite)
        return;

    // A side without a clock has an unlimited maximum, so the first test cannot end its search by
    // elapsed time. stop_on_ponderhit takes effect here once the ponder flag is down. The stop
    // flag belongs to the pool and so reaches all threads.
    if ((limits.use_time_management() && (elapsed > time_budget.maximum_time || stop_on_ponderhit)) ||
        (limits.movetime && elapsed >= limits.movetime) ||
        (limits.nodes && worker.threads.nodes_searched() >= limits.nodes))
        worker.threads.stop.exchange(true);
}

}  // namespace Search
}  // namespace QV_NS
