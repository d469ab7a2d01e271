#include "engine/thread_limit.h"

#include <algorithm>
#include <thread>

namespace QV_NS {

int32_t MAX_THREAD_COUNT = 1024;

void init_max_thread_count() {
    // 0 when the system cannot tell; the floor of 1024 covers that.
    const int64_t online = std::thread::hardware_concurrency();
    MAX_THREAD_COUNT = int32_t(std::max<int64_t>(1024, 4 * online));
}

}  // namespace QV_NS
