// Which engine copy a processor runs. The facts come from the compiler
// runtime's CPU model record; the choice is a pure function of the facts, so
// every kind of processor can be tested on any machine.
#pragma once

#include <string_view>

namespace Launcher {

// What the processor offers, as the runtime reports it. The runtime counts a
// feature whose register state the operating system must enable (AVX state
// for avx2, vaes, vpclmulqdq and avxvnni; AVX-512 state for the avx512*
// features) only when the system has enabled that state, but it does not
// ask whether the processor reports AVX itself: usable_facts adds that.
struct CpuFacts {
    bool avx = false;  // leaf 1 ECX bit 28, with the AVX state enabled
    bool popcnt = false;
    bool sse41 = false;
    bool avx2 = false;
    bool bmi2 = false;
    bool avx512f = false;
    bool avx512vl = false;
    bool avx512bw = false;
    bool avx512vnni = false;
    // The eight that the Ice Lake level needs beyond AVX-512 VNNI.
    bool avx512vbmi = false;
    bool avx512ifma = false;
    bool avx512vpopcntdq = false;
    bool avx512vbmi2 = false;
    bool gfni = false;
    bool vpclmulqdq = false;
    bool avx512bitalg = false;
    bool vaes = false;
    bool avxvnni = false;
    // Vendor and the AMD subtypes whose slow BMI2 or AVX-512 make the AVX2
    // copy the better choice.
    bool amd = false;
    bool bdver4 = false;
    bool znver1 = false;
    bool znver2 = false;

    friend constexpr bool operator==(const CpuFacts&, const CpuFacts&) = default;
};

// The facts that count: every feature that needs the AVX register state
// (the AVX-512 ones need it too) only on a processor that reports AVX.
constexpr CpuFacts usable_facts(CpuFacts f) {
    if (!f.avx) {
        f.avx2 = f.avxvnni = f.vaes = f.vpclmulqdq = false;
        f.avx512f = f.avx512vl = f.avx512bw = f.avx512vnni = false;
        f.avx512vbmi = f.avx512ifma = f.avx512vpopcntdq = f.avx512vbmi2 = f.avx512bitalg = false;
    }
    return f;
}

// Levels 1..8, from the most portable copy to the most demanding.
inline constexpr int LEVEL_COUNT = 8;

// The level's name as the build knows it ("x86_64", "x86_64_avx2", ...).
constexpr std::string_view level_build_name(int level) {
    constexpr std::string_view NAMES[LEVEL_COUNT] = {
        "x86_64",         "x86_64_sse41_popcnt", "x86_64_avx2",    "x86_64_bmi2",
        "x86_64_avxvnni", "x86_64_avx512",       "x86_64_vnni512", "x86_64_avx512icl"};
    return level >= 1 && level <= LEVEL_COUNT ? NAMES[level - 1] : std::string_view();
}

// The level of a build name, 0 when there is none.
constexpr int level_of_build_name(std::string_view name) {
    for (int level = 1; level <= LEVEL_COUNT; ++level)
        if (level_build_name(level) == name)
            return level;
    return 0;
}

// The copy a processor with these reported facts runs: the first rule that
// holds for its usable facts.
constexpr int choose_level(const CpuFacts& reported) {
    const CpuFacts f = usable_facts(reported);
    const bool avx512_trio = f.avx512f && f.avx512vl && f.avx512bw;
    if (!(f.popcnt && f.sse41))
        return 1;
    if (!f.avx2)
        return 2;
    if (!f.bmi2)
        return 3;
    if (f.amd && (f.bdver4 || f.znver1 || f.znver2))
        return 3;
    if (!avx512_trio && f.avxvnni)
        return 5;
    if (!avx512_trio)
        return 4;
    if (!f.avx512vnni)
        return 6;
    if (f.avx512vbmi && f.avx512ifma && f.avx512vpopcntdq && f.avx512vbmi2 && f.gfni && f.vpclmulqdq
        && f.avx512bitalg && f.vaes)
        return 8;
    return 7;
}

// The next level down whose needs every processor of `level` meets (the
// AVX-VNNI level is no step on the way down from the AVX-512 levels); 0
// below level 1. Only a build without every copy needs it.
constexpr int next_lower_level(int level) {
    switch (level) {
    case 8: return 7;
    case 7: return 6;
    case 6: return 4;
    case 5: return 4;
    default: return level - 1;
    }
}

// Reads the facts of this processor, running the runtime's probe first (it
// does nothing when it has already run).
CpuFacts read_cpu_facts();

}  // namespace Launcher
