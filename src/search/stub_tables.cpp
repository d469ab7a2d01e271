// Placeholder until the table and history code lands; replaced, not extended.
#include <cstdlib>

#include "search/transposition_table.h"
#include "search/worker.h"

namespace QV_NS {

void TTEntry::save(Key, Value, bool, Bound, int, Move, Value, uint8_t) { std::abort(); }
// Returns normally where its neighbours abort, so a table object that goes out of scope does not
// end the process.
TranspositionTable::~TranspositionTable() {}
void TranspositionTable::resize(size_t, ThreadPool&) { std::abort(); }
void TranspositionTable::clear(ThreadPool&) { std::abort(); }
TTData TranspositionTable::probe(Key) const { std::abort(); }
int TranspositionTable::hashfull(int) const { std::abort(); }
// Aborts before construction completes, so no SharedHistories object can come into being. The
// destructor below still needs a definition, because code that builds or owns such an object
// refers to it.
SharedHistories::SharedHistories(size_t) { std::abort(); }
SharedHistories::~SharedHistories() {}

namespace Search {
void Worker::update_continuation_histories(Stack*, Piece, Square, int) { std::abort(); }
void Worker::update_quiet_histories(const Position&, Stack*, Move, int) { std::abort(); }
void Worker::update_stats_after_node(const Position&, Stack*, Move, Square, const Move*, int, const Move*, int, int,
                                     Move, bool) { std::abort(); }
void Worker::update_correction_history(const Position&, Stack*, int) { std::abort(); }
}  // namespace Search

}  // namespace QV_NS
