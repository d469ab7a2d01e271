#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/shared_memory.h"

namespace QV_NS {

void exit_process_now(int status) {
    std::cout.flush();
    std::fflush(nullptr);
    shm::unlink_registered_sockets();
    std::_Exit(status);
}

}  // namespace QV_NS
