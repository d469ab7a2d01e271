/*
 * Searches a two-rook position at depths 1 to 6 and the start position at depth 10, and prints the
 * best move, score and node count of each. The printed lines are its result; it makes no
 * comparisons.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "board/movegen.h"
#include "board/move_text.h"
#include "search/search_rig.h"
#include "support/random_positions.h"

namespace QV_NS::SearchTesting {
TEST(Finder, Smoke) {
    SearchRig rig(true);
    for (int d = 1; d <= 6; ++d) {
        SearchResult r = rig.search("4k4/R8/9/9/9/9/9/9/7R1/3K5 w - - 0 1", {}, d);
        std::printf("depth %d best %s score %d nodes %llu\n", d, format_move(r.best).c_str(), r.score, (unsigned long long)r.nodes);
    }
    SearchResult r = rig.search(TestSupport::START_FEN, {}, 10);
    std::printf("start best %s score %d nodes %llu\n", format_move(r.best).c_str(), r.score, (unsigned long long)r.nodes);
}
}
