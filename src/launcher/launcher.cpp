// The program's main: identifies the processor once, chooses one engine copy
// by the rules and hands the process to it. Compiled for plain x86-64, so it
// runs on every processor; nothing of the other copies is ever touched.
#include <cstdio>
#include <iostream>  // the standard streams are set up here, for every copy

#include "launcher/cpu_rules.h"
#include "launcher/engine_copies.h"

int main(int argc, char** argv) {
    int level = Launcher::choose_level(Launcher::read_cpu_facts());
    // A build without every copy runs the best built one the processor can.
    const Launcher::EngineCopy* copy = Launcher::built_copy(level);
    while (!copy && level > 1)
        copy = Launcher::built_copy(level = Launcher::next_lower_level(level));
    if (!copy) {
        std::fputs("No engine copy of this build runs on this processor\n", stderr);
        return 1;
    }
    return Launcher::run_copy(*copy, argc, argv);
}
