#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

TEST(BestThreadVote, ChoiceDoesNotDependOnThreadOrder) {
    // Each case in every order of its threads: the chosen score and move.
    struct Case {
        std::vector<ThreadResult> threads;
        Value score;
        Move move;
    };
    const Case cases[] = {
        // A bounded win ranks above an exact loss and above the votes of the rest.
        {{{31995, true, A, 3}, {-31990, false, B, 3}}, 31995, A},
        {{{50, false, C, 3}, {50, false, C, 3}, {50, false, C, 3}, {31800, true, A, 3}, {-31990, false, B, 3}},
         31800, A},
        // Between bounded wins the votes count: B has 2 x (235 + 14), A 14.
        {{{31760, true, A, 3}, {31995, true, B, 3}, {31995, true, B, 3}}, 31995, B},
        // An exact win above a bounded one; the shorter of two exact wins.
        {{{31995, true, A, 3}, {31980, false, B, 3}, {31990, false, C, 3}}, 31990, C},
        // An exact loss above the rest; the longer of two exact losses.
        {{{50, false, A, 9}, {-31990, false, B, 3}, {-31995, false, C, 3}}, -31990, B},
        {{{-31995, true, A, 3}, {-31990, false, B, 3}}, -31990, B},
        // In the rest, votes; a bounded loss below the evaluation range never
        // wins by them.
        {{{20, false, A, 6}, {10, false, A, 5}, {30, false, B, 5}}, 20, A},
        {{{-31990, true, A, 9}, {-31990, true, A, 9}, {-40, false, B, 2}}, -40, B},
        // Equal votes: the longer PV.
        {{{20, false, A, 3}, {20, false, A, 7}, {30, false, B, 5}, {10, false, B, 5}}, 20, A},
    };
    for (const Case& c : cases) {
        std::vector<size_t> order(c.threads.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        do {
            std::vector<ThreadResult> threads;
            for (size_t i : order)
                threads.push_back(c.threads[i]);
            const ThreadResult& chosen = threads[pick(threads)];
            std::string trace;
            for (size_t i : order)
                trace += std::to_string(i) + " ";
            EXPECT_EQ(chosen.score, c.score) << "order " << trace;
            EXPECT_EQ(chosen.move, c.move) << "order " << trace;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(BestThreadVote, SingleThread) { EXPECT_EQ(pick({{-31999, false, A, 1}}), 0u); }

}  // namespace
}  // namespace QV_NS::Search
