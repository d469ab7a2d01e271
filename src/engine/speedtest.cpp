// "speedtest": dispatched already, written with the benchmarks.
#include "engine/uci_engine.h"

namespace QV_NS {

void UCIEngine::benchmark(std::istream&) {}

}  // namespace QV_NS
