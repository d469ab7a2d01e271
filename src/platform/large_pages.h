// Big, long-lived blocks (transposition table, search workers, history
// tables, private network copies) mapped straight from the kernel: 1 GiB
// pages when asked for and available, else 2 MiB-aligned memory advised for
// transparent huge pages. Every block handed out is recorded with its mapped
// length so that freeing unmaps exactly what was mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "board/types.h"
#include "platform/static_storage.h"

namespace QV_NS {

constexpr size_t ONE_GIB = size_t(1) << 30;
constexpr size_t TWO_MIB = size_t(2) << 20;

struct LargePageRegistry {
    std::map<void*, size_t> blocks;  // start address -> mapped length
    std::mutex lock;                 // held around every access to `blocks`
};

extern constinit StaticStorage<LargePageRegistry> LARGE_PAGE_REGISTRY;

// Static initialiser: the empty registry, destroyed at exit.
void init_large_page_registry();

// A zero-filled, readable and writable private block of at least `size`
// bytes, aligned to 1 GiB (1 GiB pages), 2 MiB, or at least the page size;
// null when every way failed. Only the transposition table asks for 1 GiB
// pages. Any thread may call it.
void* allocate_large_pages(size_t size, bool use_1gib_pages);

// Releases a block: null does nothing, a registered block is unmapped with
// its recorded length (a failed unmap is fatal), any other pointer goes to
// the C library's free.
void free_large_pages(void* block);

// The length recorded for a block start, if it is registered.
std::optional<size_t> registered_large_page_length(const void* block);
// Number of registered blocks.
size_t registered_large_page_count();

// Writes "Failed to allocate <size> bytes." to standard error and exits with
// status 1. For blocks the engine cannot do without.
[[noreturn]] void report_allocation_failure(size_t size);

// The 2 MiB-aligned mapping used by the allocator and by shared memory:
// reserves `length` rounded up to the page size plus 2 MiB without access,
// maps `length` bytes at the first 2 MiB boundary inside it (MAP_FIXED, the
// given protection, flags and descriptor) and returns the unused head and
// tail. Null when the page size is unknown or a step fails (nothing is left
// mapped then).
void* map_aligned_2mib(size_t length, int prot, int flags, int fd);

}  // namespace QV_NS
