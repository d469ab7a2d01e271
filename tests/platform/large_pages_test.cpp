/*
 * Checks the large-page allocator through its results and its registry of block lengths. The tests
 * cover rounding to 2 MiB, alignment, zero filling, unmapping on free, requests that cannot be met
 * and use from several threads. Registry counts are compared with a count taken at the start of
 * the test, so blocks registered earlier do not disturb them. Cases that limit the address space
 * or end the process run in a child.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/large_pages.h"

using namespace QV_NS;

namespace {

// Samples instead of reading every byte: a step of 4093 is just under 4096, so no 4 KiB page is
// skipped and the offset within the page shifts each time. The last byte is checked separately, so
// n must be at least 1.
bool zero_filled(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i += 4093)
        if (b[i])
            return false;
    return b[n - 1] == 0;
}

// mincore fails for an unmapped page, so its return value alone answers the question; the
// residency byte it writes is ignored. The pointer must be page-aligned, and only its first page
// is probed.
bool mapped(const void* p) {
    unsigned char v;
    return mincore(const_cast<void*>(p), 1, &v) == 0;
}

TEST(LargePages, ZeroBytesAndUnmappableSizesGiveNull) {
    EXPECT_EQ(allocate_large_pages(0, false), nullptr);
    EXPECT_EQ(allocate_large_pages(0, true), nullptr);
    // Rounding up to 2 MiB would wrap around; the result must not be a tiny
    // block that the caller takes for a huge one.
    EXPECT_EQ(allocate_large_pages(SIZE_MAX - 100, false), nullptr);
    // This size rounds up to 2^63 without wrapping, but no address space can hold it, so here the
    // mapping itself has to fail.
    EXPECT_EQ(allocate_large_pages(SIZE_MAX / 2, true), nullptr);
}

TEST(LargePages, SizesAlignmentAndRegistry) {
    const size_t before = registered_large_page_count();
    struct Case {
        size_t size;
        // The length expected in the registry is the size rounded up to whole 2 MiB pages: 3 MiB
        // becomes 4 MiB, and an exact 2 MiB stays as it is.
        size_t registered;
    } cases[] = {
        {1, TWO_MIB},
        {3u << 20, 4u << 20},
        {TWO_MIB, TWO_MIB},
        {TWO_MIB + 1, 2 * TWO_MIB},
    };
    for (const Case& c : cases) {
        void* p = allocate_large_pages(c.size, false);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TWO_MIB, 0u) << c.size;
        EXPECT_EQ(registered_large_page_length(p), c.registered) << c.size;
        EXPECT_TRUE(zero_filled(p, c.size));
        std::memset(p, 0xAB, c.size);  // the whole request is writable
        EXPECT_EQ(registered_large_page_count(), before + 1);
        free_large_pages(p);
        // From here on p serves only as an address to look up and is not dereferenced.
        EXPECT_FALSE(registered_large_page_length(p).has_value());
        EXPECT_FALSE(mapped(p)) << "the registered length was unmapped";
    }
    EXPECT_EQ(registered_large_page_count(), before);
}

TEST(LargePages, OneGibRequestFallsBackWithoutReservedPages) {
    // This machine (and CI) reserves no 1 GiB pages, so the request takes the
    // 2 MiB path; the length registered is the same either way.
    void* p = allocate_large_pages(ONE_GIB, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(registered_large_page_length(p), ONE_GIB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TWO_MIB, 0u);
    // Writing the last byte shows that the far end is mapped without filling the whole block.
    static_cast<unsigned char*>(p)[ONE_GIB - 1] = 1;
    free_large_pages(p);

    // Just below 1 GiB never asks for 1 GiB pages.
    p = allocate_large_pages(ONE_GIB - 1, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(registered_large_page_length(p), ONE_GIB);
    free_large_pages(p);
}

TEST(LargePages, FreeOfNullAndOfUnregisteredPointers) {
    free_large_pages(nullptr);
    void* heap = std::malloc(100);  // not ours: handed to free
    free_large_pages(heap);
    // Reaching this point is the result: neither call crashed.
    SUCCEED();
}

TEST(LargePages, ConcurrentAllocationKeepsTheRegistryConsistent) {
    const size_t before = registered_large_page_count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Sizes run from 4 KiB to 200 KiB, so each block takes up one 2 MiB unit. With four
            // threads that makes 200 allocations and frees competing for the registry.
            for (int i = 0; i < 50; ++i) {
                void* p = allocate_large_pages(size_t(i + 1) * 4096, false);
                if (p)
                    static_cast<char*>(p)[0] = 1;
                free_large_pages(p);
            }
        });
    for (auto& t : threads)
        t.join();
    // Read only after the joins, when each allocation has been matched by its free.
    EXPECT_EQ(registered_large_page_count(), before);
}

#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
// GCC defines a macro for the sanitizer and Clang answers through __has_feature; this gives both
// one name.
#define QV_ASAN 1
#endif

TEST(LargePages, PlainMappingWhenTheReservationDoesNotFit) {
#ifdef QV_ASAN
    GTEST_SKIP() << "address-space limits do not combine with the sanitizer's shadow memory";
#else
    // The threadsafe style runs the test binary afresh for the child, so the limit set in `run`
    // does not reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child with an address-space limit that leaves room for the block
    // but not for the block plus the 2 MiB alignment slack.
    auto run = [] {
            const size_t len = 64u << 20;
            size_t vm = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%zu", &vm) != 1)
                    vm = 0;
                std::fclose(f);
            }
            // The first field of statm is the total size in pages, hence the conversion to bytes.
            vm *= size_t(sysconf(_SC_PAGESIZE));
            // Leaves 65 MiB above current use: enough for the 64 MiB block, too little for the 66
            // MiB that the block plus slack would need.
            rlimit lim{vm + len + (1u << 20), vm + len + (1u << 20)};
            setrlimit(RLIMIT_AS, &lim);
            void* p = allocate_large_pages(len, false);
            // Exit codes tell the failures apart: 3 for no block, 4 for a wrong registered length.
            int code = 0;
            if (!p)
                code = 3;
            else if (registered_large_page_length(p) != len)
                code = 4;
            else
                std::memset(p, 1, len);
            return code;
    };
    EXPECT_EXIT(std::exit(run()), testing::ExitedWithCode(0), "");
#endif
}

TEST(LargePagesDeathTest, AllocationFailureReportAndExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so this line must be all that the child writes to
    // standard error.
    EXPECT_EXIT(report_allocation_failure(68114688), testing::ExitedWithCode(1),
                "^Failed to allocate 68114688 bytes\\.\n$");
    EXPECT_EXIT(report_allocation_failure(0), testing::ExitedWithCode(1),
                "^Failed to allocate 0 bytes\\.\n$");
}

}  // namespace
