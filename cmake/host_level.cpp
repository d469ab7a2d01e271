// Prints the most demanding instruction-set level this build machine can run,
// so that one copy of the unit tests is built for it.
#include <cstdio>

#include "cpu_features.h"

int main() {
    std::printf("%s", CpuFeatures::read().best_level());
    return 0;
}
