/*
 * Maps large blocks from the kernel and remembers those it allocates in a mutex-guarded map from
 * start address to mapped length. An allocation tries explicit 1 GiB pages if asked, then a 2
 * MiB-aligned mapping, then a plain one, and records whichever succeeds; freeing looks the address
 * up there to learn how much to unmap. The registry must be constructed before the first
 * allocation, and its destruction is queued for process exit.
 */
#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_exit.h"

#ifndef MAP_HUGE_SHIFT
#define MAP_HUGE_SHIFT 26
#endif
#ifndef MAP_HUGE_1GB
// The mmap flags carry the base-2 logarithm of the huge page size from bit 26 up, so 30 selects
// 2^30 bytes.
#define MAP_HUGE_1GB (30 << MAP_HUGE_SHIFT)
#endif

namespace QV_NS {

constinit StaticStorage<LargePageRegistry> LARGE_PAGE_REGISTRY;

void init_large_page_registry() {
    LARGE_PAGE_REGISTRY.construct();
    std::atexit([] { LARGE_PAGE_REGISTRY.destroy(); });
}

namespace {

// Rounds up to a multiple of `unit` (a power of two); false on wrap-around.
bool round_up(size_t value, size_t unit, size_t& out) {
    // Tested before adding, because a wrapped sum would yield a tiny length.
    if (value > SIZE_MAX - (unit - 1))
        return false;
    // With a 2 MiB unit, 5 MiB becomes 7 MiB - 1, which the mask cuts to 6 MiB.
    out = (value + unit - 1) & ~(unit - 1);
    return true;
}

void record_block(void* block, size_t length) {
    LargePageRegistry& reg = LARGE_PAGE_REGISTRY.get();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.blocks[block] = length;
}

}  // namespace

void* map_aligned_2mib(size_t length, int prot, int flags, int fd) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || length == 0)
        return nullptr;
    size_t len_pages;
    if (!round_up(length, size_t(page), len_pages) || len_pages > SIZE_MAX - TWO_MIB)
        return nullptr;
    // The extra 2 MiB leaves room for an aligned start with len_pages bytes after it, wherever the
    // kernel places the reservation.
    const size_t reserve_len = len_pages + TWO_MIB;
    void* reserve = mmap(nullptr, reserve_len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED)
        return nullptr;

    const uintptr_t start = reinterpret_cast<uintptr_t>(reserve);
    // A start of 0x7f0000123000 gives 0x7f0000200000: a head of 0xdd000 bytes and a tail of
    // 0x123000, together 2 MiB.
    const uintptr_t aligned = (start + TWO_MIB - 1) & ~uintptr_t(TWO_MIB - 1);
    // MAP_FIXED replaces pages the reservation still holds, so no other mapping can take or lose
    // this range meanwhile.
    void* block = mmap(reinterpret_cast<void*>(aligned), length, prot, flags | MAP_FIXED, fd, 0);
    if (block == MAP_FAILED) {
        munmap(reserve, reserve_len);
        return nullptr;
    }
    const size_t head = aligned - start;
    if (head != 0)
        munmap(reserve, head);
    if (head != TWO_MIB)
        munmap(reinterpret_cast<void*>(aligned + len_pages), TWO_MIB - head);
    return block;
}

void* allocate_large_pages(size_t size, bool use_1gib_pages) {
    if (use_1gib_pages && size >= ONE_GIB) {
        size_t len;
        if (round_up(size, ONE_GIB, len)) {
            void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_HUGE_1GB, -1, 0);
            if (p != MAP_FAILED) {
                record_block(p, len);
                return p;
            }
        }
    }

    size_t len;
    if (size == 0 || !round_up(size, TWO_MIB, len))
        return nullptr;  // nothing to map, or a size no mapping can hold

    void* block = map_aligned_2mib(len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
    if (!block) {
        block = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return nullptr;
    }
    // Only advice: if the kernel declines, the block still works with ordinary pages.
    madvise(block, len, MADV_HUGEPAGE);
    record_block(block, len);
    return block;
}

void free_large_pages(void* block) {
    if (!block)
        return;
    if (!LARGE_PAGE_REGISTRY.constructed())
        return;  // only at exit, after the registry is gone: leave it to the OS
    LargePageRegistry& reg = LARGE_PAGE_REGISTRY.get();
    std::unique_lock<std::mutex> guard(reg.lock);
    auto it = reg.blocks.find(block);
    if (it == reg.blocks.end()) {
        guard.unlock();
        std::free(block);
        return;
    }
    // Unmapping and erasing share one lock hold: the kernel may reuse the address at once, and a
    // late erase would drop another thread's new record.
    if (munmap(block, it->second) != 0) {
        std::fprintf(stderr, "munmap failed: %s\n", std::strerror(errno));
        exit_process_now(1);
    }
    reg.blocks.erase(it);
}

std::optional<size_t> registered_large_page_length(const void* block) {
    LargePageRegistry& reg = LARGE_PAGE_REGISTRY.get();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto it = reg.blocks.find(const_cast<void*>(block));
    if (it == reg.blocks.end())
        return std::nullopt;
    return it->second;
}

size_t registered_large_page_count() {
    LargePageRegistry& reg = LARGE_PAGE_REGISTRY.get();
    std::lock_guard<std::mutex> guard(reg.lock);
    return reg.blocks.size();
}

void report_allocation_failure(size_t size) {
    std::fprintf(stderr, "Failed to allocate %zu bytes.\n", size);
    std::fflush(stderr);
    exit_process_now(1);
}

}  // namespace QV_NS
