// Processor features that decide which engine copies a machine can run, read
// from CPUID and XCR0. Used by the build (to pick the host's test level) and by
// the cross-copy test (to skip copies the processor cannot run).
#pragma once

#include <cpuid.h>
#include <cstdint>
#include <cstring>

struct CpuFeatures {
    bool avx = false;  // AVX reported and its register state enabled
    bool popcnt = false, sse41 = false, avx2 = false, bmi2 = false, avxvnni = false;
    bool avx512 = false;   // F, VL and BW
    bool vnni512 = false;  // AVX-512 VNNI
    bool icl = false;      // VBMI, IFMA, VPOPCNTDQ, VBMI2, GFNI, VPCLMULQDQ, BITALG, VAES

    static CpuFeatures read() {
        auto bit = [](unsigned reg, int n) { return ((reg >> n) & 1u) != 0; };
        unsigned a = 0, b = 0, c = 0, d = 0;
        __get_cpuid(0, &a, &b, &c, &d);
        const unsigned max_leaf = a;
        unsigned c1 = 0, b7 = 0, c7 = 0, a71 = 0;
        __cpuid(1, a, b, c1, d);
        if (max_leaf >= 7) {
            unsigned sub_leaves = 0;
            __cpuid_count(7, 0, sub_leaves, b7, c7, d);
            if (sub_leaves >= 1)
                __cpuid_count(7, 1, a71, b, c, d);
        }
        uint64_t xcr0 = 0;
        if (bit(c1, 27)) {
            uint32_t lo, hi;
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            xcr0 = (uint64_t(hi) << 32) | lo;
        }
        const bool avx_state = bit(c1, 27) && bit(c1, 28) && (xcr0 & 6) == 6;
        const bool avx512_state = avx_state && (xcr0 & 0xe0) == 0xe0;
        CpuFeatures f;
        f.avx = avx_state;
        f.popcnt = bit(c1, 23);
        f.sse41 = bit(c1, 19);
        f.avx2 = avx_state && bit(b7, 5);
        f.bmi2 = bit(b7, 8);
        f.avxvnni = avx_state && bit(a71, 4);
        f.avx512 = avx512_state && bit(b7, 16) && bit(b7, 31) && bit(b7, 30);
        f.vnni512 = avx512_state && bit(c7, 11);
        f.icl = avx512_state && bit(c7, 1) && bit(b7, 21) && bit(c7, 14) && bit(c7, 6) && bit(c7, 8)
                && bit(c7, 10) && bit(c7, 12) && bit(c7, 9);
        return f;
    }

    // Whether the code of a level (named as in the build) can run here.
    bool runs(const char* level) const {
        const bool l2 = popcnt && sse41, l3 = l2 && avx2, l4 = l3 && bmi2;
        const bool l6 = l4 && avx512, l7 = l6 && vnni512;
        if (!std::strcmp(level, "x86_64")) return true;
        if (!std::strcmp(level, "x86_64_sse41_popcnt")) return l2;
        if (!std::strcmp(level, "x86_64_avx2")) return l3;
        if (!std::strcmp(level, "x86_64_bmi2")) return l4;
        if (!std::strcmp(level, "x86_64_avxvnni")) return l4 && avxvnni;
        if (!std::strcmp(level, "x86_64_avx512")) return l6;
        if (!std::strcmp(level, "x86_64_vnni512")) return l7;
        if (!std::strcmp(level, "x86_64_avx512icl")) return l7 && icl;
        return false;
    }

    // The most demanding level whose code can run here.
    const char* best_level() const {
        static const char* const order[] = {"x86_64_avx512icl", "x86_64_vnni512", "x86_64_avx512",
                                            "x86_64_avxvnni",   "x86_64_bmi2",    "x86_64_avx2",
                                            "x86_64_sse41_popcnt"};
        for (const char* level : order)
            if (runs(level))
                return level;
        return "x86_64";
    }
};
