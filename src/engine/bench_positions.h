// The fixed work of "bench" and "speedtest": the bench's positions (piece
// placement and side to move only) and the speed test's recorded games (full
// FEN texts, one side to move per game, move numbers 1 to n). Both lists are
// built by the copy's static initialiser table and never change afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "board/types.h"
#include "platform/static_storage.h"

namespace QV_NS {

constexpr size_t BENCH_POSITION_COUNT = 49;
constexpr size_t BENCHMARK_GAME_COUNT = 5;

using BenchmarkGame = std::vector<std::string>;

extern constinit StaticStorage<std::vector<std::string>> BENCH_POSITIONS;
extern constinit StaticStorage<std::vector<BenchmarkGame>> BENCHMARK_GAMES;

// What every recorded game must be: its length, its one side to move and its
// first and last positions. The positions between were played out from the
// first one by tools/speedtest_games.
struct BenchmarkGameFrame {
    size_t length;
    char side;
    std::string_view first;
    std::string_view last;
};

inline constexpr BenchmarkGameFrame BENCHMARK_GAME_FRAMES[BENCHMARK_GAME_COUNT] = {
    {57, 'b', "2bakab2/9/c3c1n2/p3p1p1p/1npr5/2P2NP2/P3P3P/2CCB4/4A4/1NBAKR3 b - - 1 1",
     "5k3/9/3a5/p7p/6b2/Pr6P/3C5/1c1K5/c3R4/9 b - - 7 57"},
    {52, 'w', "r1bakr3/4a4/2ncb1n2/2p1p1p1p/p8/2PN5/P3P1P1P/C3B4/6Cc1/1RBAKA1NR w - - 0 1",
     "5k3/1N2a4/5a3/8C/4c1b1P/2B6/6n1P/5A3/4K4/3A5 w - - 3 52"},
    {49, 'b', "rnbakabnr/9/1c7/p3p1p1p/7c1/2P6/P3P1P1P/5C3/C8/RNBAKABNR b - - 0 1",
     "3P1k3/4a4/4b1R2/p3r1N2/8p/P8/9/9/4A4/2B1KABc1 b - - 0 49"},
    {41, 'w', "rnbaka1nr/9/6c1b/pCp1p1pcp/9/9/P1P1P1P1P/2C6/9/RNBAKABNR w - - 0 1",
     "3k1ab2/4a4/4b3n/1n4p2/4CR3/2B3P2/2c1r4/N8/3CA4/2BA1K3 w - - 4 41"},
    {59, 'b', "1n1akab1r/9/4bc3/p1p1p3p/5n3/2P3R2/P3P3P/2N2CN1C/4A4/2c1KAB2 b - - 1 1",
     "3a5/4k1N2/4b4/9/2b6/9/9/4n4/4A4/3KC4 b - - 22 59"},
};

// The recorded games as the source holds them (speedtest_games.cpp, written
// by tools/speedtest_games): every game's positions in order.
struct RecordedGameText {
    const std::string_view* positions;
    size_t count;
};
extern const RecordedGameText RECORDED_GAMES[BENCHMARK_GAME_COUNT];

// Static initialiser: BENCH_POSITIONS, then BENCHMARK_GAMES; both destroyed at exit.
void init_bench_lists();

}  // namespace QV_NS
