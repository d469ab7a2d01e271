#include "nnue/network_allocation.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/large_pages.h"

namespace QV_NS::Eval::NNUE {

namespace {

constexpr size_t PAGE_SIZE = 4096;  // x86-64

}  // namespace

void NetworkDeleter::operator()(Network* net) const {
    if (net)
        munmap(net, sizeof(Network));
}

NetworkPtr allocate_network() {
    // Fresh anonymous pages are zero already, so nothing is touched until the
    // block is written. Placed on a 2 MiB boundary and advised for huge
    // pages, it is filled (and later unmapped) in a few dozen page faults
    // instead of sixteen thousand.
    const size_t length = (sizeof(Network) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    void* reserve = mmap(nullptr, length + TWO_MIB, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED)
        return NetworkPtr();
    const uintptr_t start = reinterpret_cast<uintptr_t>(reserve);
    const uintptr_t aligned = (start + TWO_MIB - 1) & ~uintptr_t(TWO_MIB - 1);
    const uintptr_t end = start + length + TWO_MIB;
    const uintptr_t used_end = aligned + length;
    if (aligned != start)
        munmap(reserve, aligned - start);
    if (end != used_end)
        munmap(reinterpret_cast<void*>(used_end), end - used_end);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return NetworkPtr(reinterpret_cast<Network*>(aligned));
}

void copy_network_weights(Network& dst, const Network& src) {
    // The weights are everything in front of the reserved bytes.
    std::memcpy(static_cast<void*>(&dst), &src, offsetof(Network, reserved));
}

}  // namespace QV_NS::Eval::NNUE
