// The largest thread count the engine accepts ("Threads", speedtest).
#pragma once

#include <cstdint>

#include "board/types.h"

namespace QV_NS {

// max(1024, 4 x the processors online); 1024 until the static initialiser ran.
extern int32_t MAX_THREAD_COUNT;

// Static initialiser: reads the processor count once.
void init_max_thread_count();

}  // namespace QV_NS
