// Placeholder until the search proper lands; replaced, not extended.
#include <cstdlib>

#include "search/worker.h"

namespace QV_NS::Search {

// std::abort never returns, so the value-returning bodies here compile without a return statement.
template <bool PvNode>
Value Worker::search(Position&, Stack*, Value, Value, int, bool) { std::abort(); }
template <bool PvNode>
Value Worker::qsearch(Position&, Stack*, Value, Value) { std::abort(); }
// The templates are defined in this source file, so callers elsewhere can link only to the
// instantiations listed here. Both PvNode values are needed for search and for qsearch.
template Value Worker::search<true>(Position&, Stack*, Value, Value, int, bool);
template Value Worker::search<false>(Position&, Stack*, Value, Value, int, bool);
template Value Worker::qsearch<true>(Position&, Stack*, Value, Value);
template Value Worker::qsearch<false>(Position&, Stack*, Value, Value);
Value Worker::evaluate(const Position&) { std::abort(); }
void Worker::do_move(Position&, Move, StateInfo&, bool, Stack*) { std::abort(); }
void Worker::undo_move(Position&, Move) { std::abort(); }
void Worker::do_null_move(Position&, StateInfo&, Stack*) { std::abort(); }
void Worker::undo_null_move(Position&) { std::abort(); }

}  // namespace QV_NS::Search
