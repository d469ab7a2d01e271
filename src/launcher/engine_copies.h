// The engine copies linked into this program, as the build lists them in
// QV_BUILT_LEVEL_LIST = X(level)X(level)..., and how one of them is started.
// Compiled outside every copy; only each copy's static-initialiser table and
// its engine_main are visible here.
#pragma once

#include <string_view>

#include "launcher/cpu_rules.h"

namespace Launcher {
using StaticInitFn = void (*)();
}

// Bounds of each copy's static-initialiser section, defined by the linker.
// Not weak: a copy whose table got lost in the build fails the link.
#define X(level)                                                         \
    extern "C" const Launcher::StaticInitFn __start_##level##_init[];    \
    extern "C" const Launcher::StaticInitFn __stop_##level##_init[];     \
    namespace Marrowbay_##level {                                        \
    int engine_main(int argc, char** argv);                              \
    }
QV_BUILT_LEVEL_LIST
#undef X

namespace Launcher {

struct EngineCopy {
    int level;
    std::string_view build_name;
    const StaticInitFn* init_first;
    const StaticInitFn* init_last;  // one past the last entry
    int (*engine_main)(int, char**);
};

inline constexpr EngineCopy BUILT_COPIES[] = {
#define X(level)                                                                            \
    {level_of_build_name(#level), #level, __start_##level##_init, __stop_##level##_init, \
     Marrowbay_##level::engine_main},
    QV_BUILT_LEVEL_LIST
#undef X
};

// The built copy of a level, or nullptr.
inline const EngineCopy* built_copy(int level) {
    for (const EngineCopy& copy : BUILT_COPIES)
        if (copy.level == level)
            return &copy;
    return nullptr;
}

// Runs the copy's static initialisers, first to last, then its engine_main.
inline int run_copy(const EngineCopy& copy, int argc, char** argv) {
    for (const StaticInitFn* f = copy.init_first; f != copy.init_last; ++f)
        (*f)();
    return copy.engine_main(argc, argv);
}

}  // namespace Launcher
