/*
 * Scores a position in nested steps: the network outputs for one given bucket, then for the bucket
 * its piece counts select, then both outputs blended into one value.
 */
#include "nnue/evaluate.h"

#include "board/position.h"
#include "nnue/evaluation_blend.h"
#include "nnue/feature_tables.h"
#include "nnue/forward_pass.h"

namespace QV_NS::Eval::NNUE {

NetworkOutput evaluate_bucket(const Network& net, const Position& pos, AccumulatorStack& stack,
                              AccumulatorCache& cache, int bucket) {
    update_accumulators(stack, pos, net, cache);
    // Read after the update, which brings the top state's sums in line with pos.
    const AccumulatorState& a = stack.top();
    const Color us = pos.side_to_move, them = ~us;
    // Side to move first: swapping the two sides would negate the psqt part.
    return forward_pass(net, bucket, a.accumulation[us], a.accumulation[them], a.psqt[us], a.psqt[them]);
}

NetworkOutput Network::evaluate(const Network& net, const Position& pos, AccumulatorStack& stack,
                                AccumulatorCache& cache) {
    return evaluate_bucket(net, pos, stack, cache, layer_stack_bucket(pos));
}

}  // namespace QV_NS::Eval::NNUE

namespace QV_NS::Eval {

Value evaluate_position(const NNUE::Network& net, const Position& pos, NNUE::AccumulatorStack& stack,
                        NNUE::AccumulatorCache& cache, int32_t optimism) {
    const NNUE::NetworkOutput out = NNUE::Network::evaluate(net, pos, stack, cache);
    const StateInfo& st = *pos.state;
    // The counter shrinks the score: at rule60 100, a blended 1000 becomes 1000 - 409 = 591.
    return blend_evaluation(out.psqt, out.positional, st.major_material[WHITE] + st.major_material[BLACK], optimism,
                            st.rule60);
}

}  // namespace QV_NS::Eval
