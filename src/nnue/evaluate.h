// Evaluating a position: the accumulators brought up to date, the forward pass
// through the position's layer stack (Network::evaluate, declared with the
// network block), and the final blend into the static evaluation.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"

namespace QV_NS {
class Position;
}

namespace QV_NS::Eval::NNUE {

// Network::evaluate with the layer stack and PSQT column of `bucket` (0..15)
// instead of the position's own: the per-bucket rows of an evaluation trace.
// Only the first call on an unchanged stack updates accumulators.
NetworkOutput evaluate_bucket(const Network& net, const Position& pos, AccumulatorStack& stack,
                              AccumulatorCache& cache, int bucket);

}  // namespace QV_NS::Eval::NNUE

namespace QV_NS::Eval {

// The static evaluation of pos for its side to move: the network's outputs
// blended with the heavy material on the board, the caller's optimism for the
// side to move and the 60-move counter, clamped below the mate range.
Value evaluate_position(const NNUE::Network& net, const Position& pos, NNUE::AccumulatorStack& stack,
                        NNUE::AccumulatorCache& cache, int32_t optimism);

}  // namespace QV_NS::Eval
