// A position and its colour-flipped mirror (colours swapped, ranks flipped,
// the other side to move) are the same position for the network: every
// network must give both the same outputs and the same blended value.
#include <gtest/gtest.h>

#include <cstring>

#include "nnue/evaluate.h"
#include "nnue/network_allocation.h"
#include "nnue/random_network.h"
#include "support/accumulator_check.h"
#include "support/nnue_test_support.h"
#include "support/random_positions.h"

namespace QV_NS::Eval::NNUE {
namespace {

using Testing::StackedGame;

// A second pseudo-random network block, refilled per seed (one allocation per binary).
Network& scratch_network() {
    static NetworkPtr net = allocate_network();
    return *net;
}

void expect_flip_invariance(const Network& net, uint64_t seed, int games) {
    auto stack = Testing::new_stack();
    auto flipped_stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    auto flipped_cache = Testing::new_cache(net);
    std::vector<std::string> fens = TestSupport::playout_fens(seed, games, 80);
    TestSupport::Rng rng{seed ^ 0x5bd1e995};
    for (int i = 0; i < games; ++i)
        fens.push_back(TestSupport::crowded_fen(rng, 4 + i % 13));
    int n = 0;
    for (const std::string& fen : fens) {
        const std::string flipped = Testing::colour_flipped_fen(fen);
        StackedGame a(fen, *stack), b(flipped, *flipped_stack);
        const NetworkOutput oa = Network::evaluate(net, a.position(), *stack, *cache);
        const NetworkOutput ob = Network::evaluate(net, b.position(), *flipped_stack, *flipped_cache);
        ASSERT_EQ(oa.psqt, ob.psqt) << fen << " vs " << flipped;
        ASSERT_EQ(oa.positional, ob.positional) << fen << " vs " << flipped;
        const int32_t optimism = int32_t(n++ % 9) * 41 - 164;
        ASSERT_EQ(Eval::evaluate_position(net, a.position(), *stack, *cache, optimism),
                  Eval::evaluate_position(net, b.position(), *flipped_stack, *flipped_cache, optimism))
            << fen;
        // The accumulators agree perspective for perspective, with colours exchanged.
        for (Color p : {WHITE, BLACK}) {
            ASSERT_EQ(0, std::memcmp(stack->top().accumulation[p], flipped_stack->top().accumulation[~p],
                                     sizeof(stack->top().accumulation[p])))
                << fen;
            ASSERT_EQ(0, std::memcmp(stack->top().psqt[p], flipped_stack->top().psqt[~p],
                                     sizeof(stack->top().psqt[p])))
                << fen;
        }
    }
}

TEST(EvaluationSymmetry, ColourFlipGivesTheSameEvaluation) {
    const bool slow = TestSupport::slow_build();
    expect_flip_invariance(Testing::shared_random_network(), 11, slow ? 6 : 40);
    for (uint64_t seed : {uint64_t(3), uint64_t(8675309)}) {
        if (HasFatalFailure())
            return;
        fill_random_network(scratch_network(), seed);
        expect_flip_invariance(scratch_network(), seed, slow ? 3 : 16);
    }
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
