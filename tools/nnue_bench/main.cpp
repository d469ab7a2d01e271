// Runs the network benchmark of every engine copy this processor supports, on
// a pseudo-random network:
//   forward passes/s     the forward pass on prepared accumulators
//   row updates/s, rows/s  accumulator row updates of move-sized feature lists
//   position updates/s   do_move plus both perspectives updated, along a played
//                        line (refreshing where a move demands it)
//   refreshes/s          positions whose both perspectives are rebuilt from
//                        the refresh cache and the board (stack reset each ply)
//   nnue_bench [seconds per measurement, default 1]
#include <cstdio>
#include <cstdlib>

#include "cpu_features.h"

#define X(level) namespace Marrowbay_##level { void nnue_bench_run(double seconds, double* results); }
QV_BUILT_LEVEL_LIST
#undef X

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: nnue_bench [seconds per measurement]\n");
        return 2;
    }
    const CpuFeatures cpu = CpuFeatures::read();
    std::printf("%-22s %18s %16s %14s %20s %14s\n", "copy", "forward passes/s", "row updates/s", "rows/s",
                "position updates/s", "refreshes/s");
#define X(level)                                                                                        \
    if (cpu.runs(#level)) {                                                                             \
        double r[6];                                                                                    \
        Marrowbay_##level::nnue_bench_run(seconds, r);                                                  \
        std::printf("%-22s %18.0f %16.0f %14.0f %20.0f %14.0f\n", #level, r[0], r[1], r[2], r[3], r[4]);  \
    } else {                                                                                            \
        std::printf("%-22s not run: this processor lacks its instructions\n", #level);                  \
    }                                                                                                   \
    std::fflush(stdout);
    QV_BUILT_LEVEL_LIST
#undef X
    return 0;
}
