// "bench" and the "eval" breakdown: dispatched already, written with the
// benchmarks and the evaluation trace.
#include "engine/uci_engine.h"

namespace QV_NS {

void UCIEngine::bench(std::istream&) {}

void Engine::print_eval_trace() {}

}  // namespace QV_NS
