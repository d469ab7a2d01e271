// The rule table that picks the engine copy, on made-up processors, and the
// facts the launcher reads on this one.
#include "launcher/cpu_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <cpuid.h>

#include "cpu_features.h"

namespace Launcher {
namespace {

// Feature sets are written as bit masks, turned into CpuFacts, and given to the rule table, whose
// answer is compared with an expected level. The same masks are checked against a separate
// statement of what each level needs, both for the chosen level and for the levels a smaller build
// falls back to. The last test leaves made-up processors behind and compares the facts read on
// this one with a direct CPUID reading.
enum Feature : uint32_t {
    POPCNT = 1u << 0, SSE41 = 1u << 1, AVX2 = 1u << 2, BMI2 = 1u << 3,
    AVX512F = 1u << 4, AVX512VL = 1u << 5, AVX512BW = 1u << 6, AVX512VNNI = 1u << 7,
    VBMI = 1u << 8, IFMA = 1u << 9, VPOPCNTDQ = 1u << 10, VBMI2 = 1u << 11,
    GFNI = 1u << 12, VPCLMULQDQ = 1u << 13, BITALG = 1u << 14, VAES = 1u << 15,
    AVXVNNI = 1u << 16,
    AMD = 1u << 17, BDVER4 = 1u << 18, ZNVER1 = 1u << 19, ZNVER2 = 1u << 20,
    AVX = 1u << 21,
};

// Each mask contains the one it builds on. There is no L5: level 5 is L4 plus AVXVNNI, while L6
// builds on L4 and does not require AVXVNNI.
constexpr uint32_t L2 = POPCNT | SSE41;
constexpr uint32_t L3 = L2 | AVX | AVX2;
constexpr uint32_t L4 = L3 | BMI2;
constexpr uint32_t TRIO = AVX512F | AVX512VL | AVX512BW;
constexpr uint32_t L6 = L4 | TRIO;
constexpr uint32_t L7 = L6 | AVX512VNNI;
// All eight are needed to go from level 7 to 8; the cases drop them one at a time and expect 7.
constexpr uint32_t ICL8 = VBMI | IFMA | VPOPCNTDQ | VBMI2 | GFNI | VPCLMULQDQ | BITALG | VAES;
constexpr uint32_t L8 = L7 | ICL8;
// Leaves out the vendor and subtype bits, because they can lower the level: EVERYTHING gives 8,
// but with AMD and ZNVER2 added it gives 3.
constexpr uint32_t EVERYTHING = L8 | AVXVNNI;
// What the runtime reports for a processor whose operating system has not
// enabled the AVX register state: every feature that needs it is withheld.
constexpr uint32_t NEEDS_AVX_STATE = AVX | AVX2 | TRIO | AVX512VNNI | VBMI | IFMA | VPOPCNTDQ | VBMI2
                                     | VPCLMULQDQ | BITALG | VAES | AVXVNNI;

// A new Feature bit needs an assignment here as well, or the cases that set it would not change
// the facts.
CpuFacts facts(uint32_t f) {
    CpuFacts c;
    c.avx = f & AVX;
    c.popcnt = f & POPCNT; c.sse41 = f & SSE41; c.avx2 = f & AVX2; c.bmi2 = f & BMI2;
    c.avx512f = f & AVX512F; c.avx512vl = f & AVX512VL; c.avx512bw = f & AVX512BW;
    c.avx512vnni = f & AVX512VNNI;
    c.avx512vbmi = f & VBMI; c.avx512ifma = f & IFMA; c.avx512vpopcntdq = f & VPOPCNTDQ;
    c.avx512vbmi2 = f & VBMI2; c.gfni = f & GFNI; c.vpclmulqdq = f & VPCLMULQDQ;
    c.avx512bitalg = f & BITALG; c.vaes = f & VAES; c.avxvnni = f & AVXVNNI;
    c.amd = f & AMD; c.bdver4 = f & BDVER4; c.znver1 = f & ZNVER1; c.znver2 = f & ZNVER2;
    return c;
}

struct RuleCase {
    const char* what;
    uint32_t features;
    int level;
};

// Rows sit on both sides of each rule's boundary. With AVXVNNI set, the full trio gives 6, and
// losing any one of its three features gives 5.
const RuleCase RULE_CASES[] = {
    {"nothing", 0, 1},
    {"popcnt alone", POPCNT, 1},
    {"sse4.1 alone", SSE41, 1},
    {"everything but popcnt", EVERYTHING & ~POPCNT, 1},
    {"everything but sse4.1", EVERYTHING & ~SSE41, 1},
    {"popcnt and sse4.1", L2, 2},
    {"bmi2 without avx2", L2 | BMI2, 2},
    {"AVX2 and BMI2 but no AVX state", EVERYTHING & ~NEEDS_AVX_STATE, 2},
    {"every feature reported but not AVX itself", EVERYTHING & ~AVX, 2},
    {"avx2, bmi2 and avxvnni reported but not AVX", (L4 | AVXVNNI) & ~AVX, 2},
    {"AVX without avx2", L2 | AVX | BMI2, 2},
    {"avx2 without bmi2", L3, 3},
    {"avx2 without bmi2 but every AVX-512 feature", EVERYTHING & ~BMI2, 3},
    {"AMD bdver4 (family 15h)", L4 | AMD | BDVER4, 3},
    {"AMD znver1 (family 17h)", L4 | AMD | ZNVER1, 3},
    {"AMD znver2 (family 17h model 71h)", L4 | AMD | ZNVER2, 3},
    {"AMD znver2 with every feature", EVERYTHING | AMD | ZNVER2, 3},
    {"AMD znver2 without avx2", (L2 | BMI2) | AMD | ZNVER2, 2},
    {"AMD family 19h, no subtype rule", L4 | AMD, 4},
    {"AMD family 19h with every feature", EVERYTHING | AMD, 8},
    {"AMD family 17h model 0xh, no subtype", L4 | AMD, 4},
    {"a subtype without vendor amd", L4 | ZNVER2, 4},
    {"bmi2", L4, 4},
    {"avxvnni without the AVX-512 trio", L4 | AVXVNNI, 5},
    {"avxvnni and avx512vnni without the trio", L4 | AVXVNNI | AVX512VNNI | ICL8, 5},
    {"avxvnni, trio without avx512f", (L6 & ~AVX512F) | AVXVNNI, 5},
    {"avxvnni, trio without avx512vl", (L6 & ~AVX512VL) | AVXVNNI, 5},
    {"avxvnni, trio without avx512bw", (L6 & ~AVX512BW) | AVXVNNI, 5},
    {"trio without avx512f", L7 & ~AVX512F, 4},
    {"trio without avx512vl", L7 & ~AVX512VL, 4},
    {"trio without avx512bw", L7 & ~AVX512BW, 4},
    {"avxvnni with the trio", L6 | AVXVNNI, 6},
    {"the trio", L6, 6},
    {"the trio and the eight, no avx512vnni", L6 | ICL8, 6},
    {"avx512vnni", L7, 7},
    {"avx512vnni and avxvnni", L7 | AVXVNNI, 7},
    {"the eight but avx512vbmi", L8 & ~VBMI, 7},
    {"the eight but avx512ifma", L8 & ~IFMA, 7},
    {"the eight but avx512vpopcntdq", L8 & ~VPOPCNTDQ, 7},
    {"the eight but avx512vbmi2", L8 & ~VBMI2, 7},
    {"the eight but gfni", L8 & ~GFNI, 7},
    {"the eight but vpclmulqdq", L8 & ~VPCLMULQDQ, 7},
    {"the eight but avx512bitalg", L8 & ~BITALG, 7},
    {"the eight but vaes", L8 & ~VAES, 7},
    {"all eight", L8, 8},
    {"everything", EVERYTHING, 8},
};

// What every processor of a level has (the needs of that level's code).
bool meets(int level, uint32_t f) {
    // Compares with the whole mask, since a nonzero f & needed would accept a processor that has
    // just one of the features.
    auto has = [f](uint32_t needed) { return (f & needed) == needed; };
    switch (level) {
    case 1: return true;
    case 2: return has(L2);
    case 3: return has(L3);
    case 4: return has(L4);
    case 5: return has(L4 | AVXVNNI);
    case 6: return has(L6);
    case 7: return has(L7);
    case 8: return has(L8);
    // A number outside 1 to 8 fails the check instead of passing unnoticed.
    default: return false;
    }
}

TEST(CpuRules, FirstRuleThatHoldsChoosesTheCopy) {
    for (const RuleCase& c : RULE_CASES) {
        // The facts go in without usable_facts, so the rows lacking AVX also require choose_level
        // itself to discount what depends on it.
        const int level = choose_level(facts(c.features));
        EXPECT_EQ(level, c.level) << c.what;
        // The copy chosen, and every copy a smaller build falls back to, runs
        // on the processor.
        for (int l = level; l >= 1; l = next_lower_level(l))
            EXPECT_TRUE(meets(l, c.features)) << c.what << ": level " << l;
    }
}

// Without AVX itself reported (leaf 1 ECX bit 28) every feature that needs the
// AVX register state is unusable, whatever the runtime reports for it; the
// others stay.
TEST(CpuRules, FeaturesNeedingAvxStateCountOnlyWithAvx) {
    const uint32_t SETS[] = {EVERYTHING, EVERYTHING | AMD | ZNVER2, L4 | AVXVNNI | GFNI,
                             L7 | VAES | VPCLMULQDQ};
    for (const uint32_t f : SETS) {
        // For the third set, L4 with AVXVNNI and GFNI, removing AVX must leave popcnt, sse4.1,
        // bmi2 and gfni.
        EXPECT_EQ(usable_facts(facts(f & ~AVX)), facts(f & ~NEEDS_AVX_STATE)) << std::hex << f;
        // With AVX present nothing may be withheld.
        EXPECT_EQ(usable_facts(facts(f)), facts(f)) << std::hex << f;
    }
}

TEST(CpuRules, LevelNamesRoundTrip) {
    for (int level = 1; level <= LEVEL_COUNT; ++level)
        EXPECT_EQ(level_of_build_name(level_build_name(level)), level);
    // 0 is the answer for an unknown name, and no real level uses it.
    EXPECT_EQ(level_of_build_name("x86_64_avx3"), 0);
    EXPECT_EQ(level_build_name(0), "");
}

bool vendor_is_amd() {
    unsigned a, b, c, d;
    // Leaf 0 returns the vendor's twelve letters in the order EBX, EDX, ECX, hence b, d, c below;
    // the thirteenth byte stays zero and ends the string.
    __get_cpuid(0, &a, &b, &c, &d);
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    return std::string(vendor) == "AuthenticAMD";
}

// The runtime's record, read through the builtins and (for vaes and avxvnni)
// through its raw bits, gives the usable facts that CPUID and XCR0 read
// directly give.
TEST(CpuRules, FactsOfThisProcessorAgreeWithCpuid) {
    const CpuFacts f = usable_facts(read_cpu_facts());
    const CpuFeatures cpu = CpuFeatures::read();
    EXPECT_EQ(f.avx, cpu.avx);
    EXPECT_EQ(f.popcnt, cpu.popcnt);
    EXPECT_EQ(f.sse41, cpu.sse41);
    EXPECT_EQ(f.avx2, cpu.avx2);
    EXPECT_EQ(f.bmi2, cpu.bmi2);
    EXPECT_EQ(f.avxvnni, cpu.avxvnni);
    // CpuFeatures has one flag for the trio, so the three facts are joined before comparing; the
    // eight are treated likewise below.
    EXPECT_EQ(f.avx512f && f.avx512vl && f.avx512bw, cpu.avx512);
    EXPECT_EQ(f.avx512vnni, cpu.vnni512);
    EXPECT_EQ(f.avx512vbmi && f.avx512ifma && f.avx512vpopcntdq && f.avx512vbmi2 && f.gfni
                  && f.vpclmulqdq && f.avx512bitalg && f.vaes,
              cpu.icl);
    EXPECT_EQ(f.amd, vendor_is_amd());

    const int best = level_of_build_name(cpu.best_level());
    // A subtype counts only together with the vendor, as in the table's row for a subtype without
    // it.
    const bool slow_amd = f.amd && (f.bdver4 || f.znver1 || f.znver2);
    // The cap only lowers: a best level of 6 becomes 3 on such a processor, while 2 stays 2.
    EXPECT_EQ(choose_level(f), slow_amd && best >= 4 ? 3 : best);
    std::printf("[     INFO ] this processor: level %d, %s\n", choose_level(f),
                std::string(level_build_name(choose_level(f))).c_str());
}

}  // namespace
}  // namespace Launcher
