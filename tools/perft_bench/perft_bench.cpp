// Counts move paths from fixed positions and reports nodes per second:
//   build/perft_bench [max depth of the start position, default 5]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "board/attack_tables.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "engine/static_init.h"

namespace QV_NS {
namespace {

// One position with the greatest depth to count it to. The depths run from 1 up to this number, so
// a depth of 0 prints the position's heading and no result lines.
struct Job {
    const char* name;
    const char* fen;
    int depth;
};


int run(int start_depth) {
    run_static_initialisers();
    init_board_tables();
    const Job jobs[] = {
        {"start", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1", start_depth},
        {"middlegame", "2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12", 5},
    };
    uint64_t total_nodes = 0;
    double total_seconds = 0;
    for (const Job& job : jobs) {
        Position pos;
        StateInfo st;
        // A set error means the FEN was refused, and the run ends with status 1. The position is
        // given the address of st, so st has to live as long as pos does.
        if (auto err = pos.set(job.fen, &st)) {
            std::fprintf(stderr, "%s\n", err->what());
            return 1;
        }
        std::printf("%s: %s\n", job.name, job.fen);
        // Each depth is counted again from the root, so a job of depth 3 adds its counts for
        // depths 1, 2 and 3 to the totals.
        for (int d = 1; d <= job.depth; ++d) {
            const auto t0 = std::chrono::steady_clock::now();
            const uint64_t nodes = perft_count(pos, d);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Shallow depths can finish within one clock tick, and the rate is then printed as 0
            // instead of dividing by zero.
            std::printf("  depth %d  %15" PRIu64 " leaves  %8.3f s  %12.0f nodes/s\n", d, nodes, secs,
                        secs > 0 ? double(nodes) / secs : 0.0);
            std::fflush(stdout);
            total_nodes += nodes;
            total_seconds += secs;
        }
    }
    std::printf("total %" PRIu64 " leaves in %.3f s: %.0f nodes/s\n", total_nodes, total_seconds,
                total_seconds > 0 ? double(total_nodes) / total_seconds : 0.0);
    return 0;
}

}  // namespace
}  // namespace QV_NS

int main(int argc, char** argv) { return QV_NS::run(argc > 1 ? std::atoi(argv[1]) : 5); }
