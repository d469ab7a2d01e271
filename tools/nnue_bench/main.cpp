// Runs the network benchmark of every engine copy this processor supports, on
// a pseudo-random network. Each figure is the best of several runs, given in
// nanoseconds and in time-stamp-counter ticks per operation (the counter's
// rate is measured and printed, so that figures compare across clock changes):
//   forward, fixed       a forward pass with one layer stack (as in a search)
//   forward, cycling     forward passes cycling through the 16 layer stacks
//   row update           accumulator rows of a move-sized feature list, with
//                        the rows per update and the rows per second
//   position update      do_move plus both perspectives updated, along a
//                        played line (refreshing where a move demands it)
//   refresh              both perspectives of a position rebuilt from the
//                        refresh cache and the board (stack reset each ply)
//   nnue_bench [seconds per run, default 0.5] [runs, default 5]
#include <x86intrin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cpu_features.h"

#define X(level) namespace Marrowbay_##level { void nnue_bench_run(double ticks_per_run, int runs, double* results); }
QV_BUILT_LEVEL_LIST
#undef X

namespace {

// Time-stamp-counter ticks per nanosecond, against the steady clock.
double measure_tsc_rate() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point c0 = Clock::now();
    const uint64_t t0 = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t t1 = __rdtsc();
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c0).count());
    return double(t1 - t0) / ns;
}

void print_copy(const char* level, const double* r, double rate) {
    auto cell = [rate](double ticks) { std::printf(" %8.1f %8.0f", ticks / rate, ticks); };
    std::printf("%-20s", level);
    cell(r[0]);
    cell(r[1]);
    cell(r[2]);
    std::printf(" %6.1f %7.0f", r[3], r[3] * rate * 1e3 / r[2]);
    cell(r[4]);
    std::printf(" %8.2f", rate * 1e3 / r[4]);
    cell(r[5]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (!(seconds > 0) || runs < 1) {
        std::fprintf(stderr, "usage: nnue_bench [seconds per run] [runs]\n");
        return 2;
    }
    const double rate = measure_tsc_rate();
    std::printf("time-stamp counter: %.4f GHz; best of %d runs of %.2f s; ns and ticks per operation\n", rate,
                runs, seconds);
    std::printf("%-20s %17s %17s %17s %14s %17s %8s %17s\n", "", "forward, fixed", "forward, cycling",
                "row update", "rows  M rows/s", "position update", "M/s", "refresh");
    std::printf("%-20s", "copy");
    for (int i = 0; i < 3; ++i)
        std::printf(" %8s %8s", "ns", "ticks");
    std::printf(" %14s", "");
    std::printf(" %8s %8s %8s", "ns", "ticks", "");
    std::printf(" %8s %8s\n", "ns", "ticks");
#define X(level)                                                                       \
    if (cpu.runs(#level)) {                                                            \
        double r[7];                                                                   \
        Marrowbay_##level::nnue_bench_run(seconds * rate * 1e9, runs, r);              \
        print_copy(#level, r, rate);                                                   \
    } else {                                                                           \
        std::printf("%-20s not run: this processor lacks its instructions\n", #level); \
    }                                                                                  \
    std::fflush(stdout);
    const CpuFeatures cpu = CpuFeatures::read();
    QV_BUILT_LEVEL_LIST
#undef X
    return 0;
}
