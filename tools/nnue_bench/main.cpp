// Runs the network benchmark of every engine copy this processor supports.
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
    std::printf("%-22s %18s %22s %16s\n", "copy", "forward passes/s", "accumulator updates/s", "rows/s");
#define X(level)                                                                                        \
    if (cpu.runs(#level)) {                                                                             \
        double r[4];                                                                                    \
        Marrowbay_##level::nnue_bench_run(seconds, r);                                                  \
        std::printf("%-22s %18.0f %22.0f %16.0f\n", #level, r[0], r[1], r[2]);                          \
    } else {                                                                                            \
        std::printf("%-22s not run: this processor lacks its instructions\n", #level);                  \
    }                                                                                                   \
    std::fflush(stdout);
    QV_BUILT_LEVEL_LIST
#undef X
    return 0;
}
