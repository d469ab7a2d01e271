// Placeholder until the driver lands; replaced, not extended.
#include <cstdlib>

#include "search/worker.h"

namespace QV_NS::Search {

void Worker::start_searching() { std::abort(); }
bool Worker::iterative_deepening() { std::abort(); }
void SearchManager::check_time(Worker&) { std::abort(); }
void SearchManager::report_pv(Worker&, const ThreadPool&, const TranspositionTable&, int) { std::abort(); }

}  // namespace QV_NS::Search
