// Test program: the program's own copy objects, started by name instead of by
// the launcher's choice, so that every copy this processor runs can be
// compared with the portable one.
//   quoravel_copy_runner <level> [engine arguments...]
// <level> is a build name (x86_64, x86_64_avx2, ...). Exit status 77: this
// processor cannot run that copy; 2: bad arguments. Otherwise the copy's own.
#include <cstdio>
#include <iostream>  // the standard streams are set up here, as in the program

#include "cpu_features.h"
#include "launcher/cpu_rules.h"
#include "launcher/engine_copies.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: quoravel_copy_runner <level> [engine arguments...]\n", stderr);
        return 2;
    }
    const Launcher::EngineCopy* copy = Launcher::built_copy(Launcher::level_of_build_name(argv[1]));
    if (!copy) {
        std::fprintf(stderr, "quoravel_copy_runner: no copy %s in this build\n", argv[1]);
        return 2;
    }
    if (!CpuFeatures::read().runs(argv[1])) {
        std::fprintf(stderr, "quoravel_copy_runner: this processor cannot run copy %s\n", argv[1]);
        return 77;
    }
    // The copy sees the runner's path as argv[0] (it finds the default
    // network beside it) and the remaining arguments as its own.
    argv[1] = argv[0];
    return Launcher::run_copy(*copy, argc - 1, argv + 1);
}
