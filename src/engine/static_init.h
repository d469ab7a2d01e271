// The copy's static initialisers: one table of functions in a linker section
// of its own, run in order by the launcher (or a test's main) before anything
// else of the copy. The C runtime never runs them, so the seven copies that are
// not chosen never construct a global.
#pragma once

#include "board/types.h"

namespace QV_NS {

using StaticInitFn = void (*)();

// Runs every entry of this copy's table, first to last, each once.
void run_static_initialisers();

}  // namespace QV_NS
