// Helpers of the accumulator and evaluation tests: a position played through
// an accumulator stack, and the from-scratch sums and outputs it must match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/position.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"

namespace QV_NS::Eval::NNUE::Testing {

// One perspective's sums computed from the board alone: biases plus the rows
// of every piece and of every attack relation (a plain board walk, not the
// engine's lookups), added with the scalar reference kernel.
struct alignas(64) ScratchSums {
    int16_t accumulation[TRANSFORMED_LANES];
    int32_t psqt[PSQT_BUCKETS];
};
void scratch_sums(const Network& net, const Position& pos, Color p, ScratchSums& out);

// The network's outputs for pos through the scalar reference from scratch.
NetworkOutput scratch_output(const Network& net, const Position& pos);
// The same blended (optimism for the side to move).
Value scratch_value(const Network& net, const Position& pos, int32_t optimism);

// Whether perspective p of a state equals the from-scratch sums of pos.
bool state_matches(const Network& net, const Position& pos, const AccumulatorState& state, Color p);

std::unique_ptr<AccumulatorStack> new_stack();
std::unique_ptr<AccumulatorCache> new_cache(const Network& net);

// A position with its state records, played through an accumulator stack the
// way the search does it (push before do_move, pop after undo_move).
class StackedGame {
public:
    StackedGame(const std::string& fen, AccumulatorStack& stack);
    void play(Move m);
    void undo();
    int ply() const { return int(moves_.size()); }
    Position& position() { return pos_; }
    AccumulatorStack& stack() { return stack_; }
    const BoardDelta& last_delta() const { return stack_.top().delta; }

private:
    Position pos_;
    std::vector<StateInfo> states_;
    std::vector<Move> moves_;
    AccumulatorStack& stack_;
};

// The legal moves of pos.
std::vector<Move> legal_moves(const Position& pos);

// The FEN of pos with colours swapped and ranks flipped (side to move swapped),
// and with files flipped.
std::string colour_flipped_fen(const std::string& fen);
std::string file_mirrored_fen(const std::string& fen);

}  // namespace QV_NS::Eval::NNUE::Testing
