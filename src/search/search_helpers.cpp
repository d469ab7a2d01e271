// The evaluation wrapper and the make/unmake sequences of the search.
#include "search/search_helpers.h"

#include "nnue/evaluate.h"
#include "search/transposition_table.h"

namespace QV_NS::Search {

Value Worker::evaluate(const Position& pos) {
    return Eval::evaluate_position(network(), pos, accumulator_stack, refresh_cache, optimism[pos.side_to_move]);
}

void Worker::do_move(Position& pos, Move m, StateInfo& st, bool gives_check, Stack* ss) {
    const Square to = move_to(m);
    const Piece pc = pos.moved_piece(m);
    // Start the memory accesses of the child before the board work.
    __builtin_prefetch(tt.cluster_of(pos.key_after_move(m)));
    const bool capture = pos.capture(m);
    // The child reads these as its ss - 2 and ss - 4 correction entries.
    __builtin_prefetch(&(*(ss - 1)->continuation_correction_history)[pc][to]);
    __builtin_prefetch(&(*(ss - 3)->continuation_correction_history)[pc][to]);
    count_node(*this);
    BoardDelta& delta = accumulator_stack.push();
    pos.do_move(m, st, gives_check, delta, &tt, &shared_histories);
    ss->current_move = m;
    ss->continuation_history = &(*continuation_history)[ss->in_check][capture][pc][to];
    ss->continuation_correction_history = &continuation_correction_history[pc][to];
}

void Worker::undo_move(Position& pos, Move m) {
    pos.undo_move(m);
    accumulator_stack.pop();
}

void Worker::do_null_move(Position& pos, StateInfo& st, Stack* ss) {
    pos.do_null_move(st);
    ss->current_move = NULL_MOVE;
    ss->continuation_history = &(*continuation_history)[0][0][0][0];
    ss->continuation_correction_history = &continuation_correction_history[0][0];
}

void Worker::undo_null_move(Position& pos) { pos.undo_null_move(); }

}  // namespace QV_NS::Search
