/*
 * Builds the texts that identify the engine and this copy from constants and predefined compiler
 * macros. QV_LEVEL picks the copy's row in the build table, and compile-time checks reject an
 * unknown level or flags that disagree with it. The banner extends the version text; the compiler
 * report combines the compiler's name with the chosen row.
 */
#include "engine/version.h"

namespace QV_NS {

namespace {

constexpr std::string_view ENGINE_NAME = "Quoravel";
constexpr std::string_view RELEASE_TAG = "2026-09-06";
constexpr std::string_view CREDIT_LINE = "the Quoravel developers";

// Settings words in their fixed order: AVX512ICL VNNI AVX512 BMI2 AVX2 SSE41
// SSSE3 SSE2 POPCNT; a copy lists only those it is compiled with.
constexpr CopyBuildInfo COPY_BUILD_INFO[COPY_LEVEL_COUNT] = {
    {"x86-64", " SSE2"},
    {"x86-64-sse41-popcnt", " SSE41 SSSE3 SSE2 POPCNT"},
    {"x86-64-avx2", " AVX2 SSE41 SSSE3 SSE2 POPCNT"},
    {"x86-64-bmi2", " BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
    {"x86-64-avxvnni", " VNNI BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
    {"x86-64-avx512", " AVX512 BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
    {"x86-64-vnni512", " VNNI AVX512 BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
    {"x86-64-avx512icl", " AVX512ICL VNNI AVX512 BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
};

// Levels count from 1. This check also means compiler_report never gets the empty row of
// copy_build_info.
static_assert(QV_LEVEL >= 1 && QV_LEVEL <= COPY_LEVEL_COUNT, "unknown instruction-set level");

// The report names features by level; make sure the compiler flags of the
// copy agree with what its level claims.
#if defined(__AVX2__) != (QV_LEVEL >= 3) || defined(__BMI2__) != (QV_LEVEL >= 4) ||           \
    defined(__SSE4_1__) != (QV_LEVEL >= 2) || defined(__POPCNT__) != (QV_LEVEL >= 2) ||        \
    defined(__AVXVNNI__) != (QV_LEVEL == 5) || defined(__AVX512BW__) != (QV_LEVEL >= 6) ||     \
    defined(__AVX512VNNI__) != (QV_LEVEL >= 7) || defined(__AVX512VBMI2__) != (QV_LEVEL == 8)
#error "compile flags do not match the copy's level"
#endif

// Two steps are needed: # does not expand its operand, so QV_TEXT2(__GNUC__) alone gives
// "__GNUC__", while QV_TEXT expands it first and gives, say, "12".
#define QV_TEXT2(x) #x
#define QV_TEXT(x) QV_TEXT2(x)

// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as g++.
std::string compiler_name() {
#if defined(__clang__)
    return "clang++ " QV_TEXT(__clang_major__) "." QV_TEXT(__clang_minor__) "." QV_TEXT(
        __clang_patchlevel__);
#elif defined(__GNUC__)
    return "g++ " QV_TEXT(__GNUC__) "." QV_TEXT(__GNUC_MINOR__) "." QV_TEXT(__GNUC_PATCHLEVEL__);
#else
    return "unknown compiler";
#endif
}

}  // namespace

// Level 3 reads index 2, "x86-64-avx2"; 0 or 9 gives two empty texts instead of reading outside
// the table.
CopyBuildInfo copy_build_info(int level) {
    if (level < 1 || level > COPY_LEVEL_COUNT)
        return {"", ""};
    return COPY_BUILD_INFO[level - 1];
}

std::string version_string() { return std::string(ENGINE_NAME) + " " + std::string(RELEASE_TAG); }

// With for_uci the caller puts "id name " in front, and the embedded line break turns the result
// into the two UCI identity lines.
std::string engine_banner(bool for_uci) {
    return version_string() + (for_uci ? "\nid author " : " by ") + std::string(CREDIT_LINE);
}

std::string compiler_report() {
    const CopyBuildInfo info = copy_build_info(QV_LEVEL);
    std::string report;
    report += "\nCompiled by                : " + compiler_name() + " on Linux";
    report += "\nCompilation architecture   : " + std::string(info.architecture);
    // The settings text brings its own leading blank, so level 1 reads "64bit SSE2".
    report += "\nCompilation settings       : 64bit" + std::string(info.settings);
    report += "\nCompiler __VERSION__ macro : " __VERSION__ "\n";
    return report;
}

}  // namespace QV_NS
