#include "launcher/cpu_rules.h"

// The runtime's further feature words (libgcc: an array, one bit per feature
// number from 32 on). Declared by hand because clang 14's builtin does not
// know every name the rules use. Referring to it links the runtime's probe
// and whole record statically, so __cpu_model is never taken from the
// shared libgcc_s while these words come from the static library.
extern "C" unsigned int __cpu_features2[];

namespace Launcher {

namespace {

// Feature numbers of the runtime's record (libgcc's enum processor_features,
// the one GCC's own __builtin_cpu_supports reads) for the two names clang 14's
// builtin rejects. Both are set by the runtime only with AVX state enabled.
constexpr unsigned FEATURE_VAES = 78;     // leaf 7.0 ECX bit 9
constexpr unsigned FEATURE_AVXVNNI = 93;  // leaf 7.1 EAX bit 4

// The words of __cpu_features2 in the layout these numbers come from; the
// build stops when the runtime's record is shorter (cmake/CpuRecord.cmake).
constexpr unsigned RECORD_WORDS = 3;
static_assert(FEATURE_VAES < 32 * (RECORD_WORDS + 1) && FEATURE_AVXVNNI < 32 * (RECORD_WORDS + 1),
              "a feature beyond the runtime's record");

bool record_bit(unsigned feature) {
    return (__cpu_features2[feature / 32 - 1] >> (feature % 32)) & 1u;
}

}  // namespace

CpuFacts read_cpu_facts() {
    __builtin_cpu_init();
    CpuFacts f;
    f.avx = __builtin_cpu_supports("avx");
    f.popcnt = __builtin_cpu_supports("popcnt");
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vnni = __builtin_cpu_supports("avx512vnni");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
    f.avx512ifma = __builtin_cpu_supports("avx512ifma");
    f.avx512vpopcntdq = __builtin_cpu_supports("avx512vpopcntdq");
    f.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
    f.gfni = __builtin_cpu_supports("gfni");
    f.vpclmulqdq = __builtin_cpu_supports("vpclmulqdq");
    f.avx512bitalg = __builtin_cpu_supports("avx512bitalg");
    f.vaes = record_bit(FEATURE_VAES);
    f.avxvnni = record_bit(FEATURE_AVXVNNI);
    f.amd = __builtin_cpu_is("amd");
    f.bdver4 = __builtin_cpu_is("bdver4");
    f.znver1 = __builtin_cpu_is("znver1");
    f.znver2 = __builtin_cpu_is("znver2");
    return f;
}

}  // namespace Launcher
