#include <gtest/gtest.h>

#include <vector>

#include "search/search_driver.h"

namespace QV_NS::Search {
namespace {

constexpr Move A = make_move(1, 2), B = make_move(3, 4), C = make_move(5, 6);

size_t pick(const std::vector<ThreadResult>& r) { return pick_best_thread(r); }

TEST(BestThreadVote, SharedMoveOutvotesAHigherLoneScore) {
    // Votes: 20 - 10 + 14 + 14 = 38 for A against 30 - 10 + 14 = 34 for B.
    EXPECT_EQ(pick({{20, false, A, 5}, {10, false, A, 5}, {30, false, B, 5}}), 0u);
    EXPECT_EQ(pick({{30, false, B, 5}, {20, false, A, 5}, {10, false, A, 5}}), 1u);
    // A fourth thread agreeing with B turns the vote.
    EXPECT_EQ(pick({{20, false, A, 5}, {10, false, A, 5}, {30, false, B, 5}, {10, false, B, 5}}), 2u);
}

TEST(BestThreadVote, EqualVotesPreferTheLongerPv) {
    EXPECT_EQ(pick({{20, false, A, 3}, {20, false, A, 7}, {20, false, A, 5}}), 1u);
}

TEST(BestThreadVote, ExactMatesAgainstVotes) {
    // An exact mate beats any number of votes for a non-mate move.
    EXPECT_EQ(pick({{50, false, A, 9}, {50, false, A, 9}, {50, false, A, 9}, {31990, false, B, 3}}), 3u);
    // A bounded mate does not override an exact one; an exact mate replaces
    // a bounded one.
    EXPECT_EQ(pick({{31990, false, A, 3}, {31995, true, B, 3}}), 0u);
    EXPECT_EQ(pick({{31995, true, B, 3}, {31980, false, C, 3}}), 1u);
    // Once an exact mate is best, votes no longer count.
    EXPECT_EQ(pick({{31980, false, C, 3}, {100, false, A, 9}, {100, false, A, 9}}), 0u);
    // A thread with a loss score never wins by votes.
    EXPECT_EQ(pick({{-31990, true, A, 9}, {-31990, true, A, 9}, {-40, false, B, 2}}), 2u);
}

TEST(BestThreadVote, ExactMatesCompareSigned) {
    // A shorter win beats a longer one.
    EXPECT_EQ(pick({{31980, false, A, 3}, {31995, false, B, 3}}), 1u);
    EXPECT_EQ(pick({{31995, false, B, 3}, {31980, false, A, 3}}), 0u);
    // A proven loss of greater magnitude never replaces a proven win.
    EXPECT_EQ(pick({{31980, false, A, 3}, {-31995, false, B, 3}}), 0u);
    EXPECT_EQ(pick({{-31995, false, B, 3}, {31980, false, A, 3}}), 1u);
    // Among losses the longer one is preferred.
    EXPECT_EQ(pick({{-31995, false, A, 3}, {-31980, false, B, 3}}), 1u);
    EXPECT_EQ(pick({{-31980, false, B, 3}, {-31995, false, A, 3}}), 0u);
}

TEST(BestThreadVote, BoundedWinGivesWayOnlyToAnExactWin) {
    const ThreadResult bounded_win{31995, true, A, 3};
    // Neither an exact loss, of any length, nor the votes of non-wins
    // (B: 2 x (20000 + 30000 + 14) against A: 31995 + 30000 + 14).
    EXPECT_EQ(pick({bounded_win, {-31990, false, B, 3}}), 0u);
    EXPECT_EQ(pick({bounded_win, {-31998, false, B, 3}}), 0u);
    EXPECT_EQ(pick({bounded_win, {20000, false, B, 3}, {20000, false, B, 3}, {-30000, false, C, 3}}), 0u);
    // An exact win does, a longer one too.
    EXPECT_EQ(pick({bounded_win, {-31990, false, B, 3}, {31980, false, C, 3}}), 2u);
    // A bounded loss still gives way to an exact loss.
    EXPECT_EQ(pick({{-31995, true, A, 3}, {-31990, false, B, 3}}), 1u);
}

TEST(BestThreadVote, SingleThread) { EXPECT_EQ(pick({{-31999, false, A, 1}}), 0u); }

}  // namespace
}  // namespace QV_NS::Search
