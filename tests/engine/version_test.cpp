/*
 * Checks the texts in which the program states its name, version, authors and build. The banner is
 * compared in its one-line form and in the form used for the "uci" reply. The compiler report is
 * split into lines and matched against the macros and the level this test was built with. The
 * build table behind that report is then checked for every level, including the order of its
 * instruction-set words.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/version.h"

using namespace QV_NS;

namespace {

// getline drops the newlines, and one at the very end adds no extra element. A leading newline
// does give an empty first line, so "\na\n" becomes "" and "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Version, VersionAndBanner) {
    EXPECT_EQ(version_string(), "Quoravel 2026-09-06");
    const std::string plain = engine_banner(false);
    ASSERT_EQ(plain.rfind("Quoravel 2026-09-06 by ", 0), 0u);
    EXPECT_EQ(plain.find('\n'), std::string::npos);
    // The credit is cut from the one-line banner and reused below, so both forms must name the
    // same authors without the test spelling them out.
    const std::string credit = plain.substr(std::string("Quoravel 2026-09-06 by ").size());
    EXPECT_FALSE(credit.empty());
    // What "uci" writes: "id name " + banner + "\n" gives exactly two id lines.
    EXPECT_EQ("id name " + engine_banner(true) + "\n",
              "id name Quoravel 2026-09-06\nid author " + credit + "\n");
}

TEST(Version, CompilerReportOfThisCopy) {
    const std::string report = compiler_report();
    // With at least two characters, the first and last newline checked next are separate ones.
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report.front(), '\n');
    EXPECT_EQ(report.back(), '\n');
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    const char* labels[] = {"Compiled by                : ", "Compilation architecture   : ",
                            "Compilation settings       : ", "Compiler __VERSION__ macro : "};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(labels[i]).size(), 29u);
        EXPECT_EQ(lines[i + 1].rfind(labels[i], 0), 0u) << lines[i + 1];
    }
    const std::string compiler = lines[1].substr(29);
    EXPECT_EQ(compiler.rfind("clang++ ", 0), 0u);
    EXPECT_EQ(compiler.substr(compiler.size() - 9), " on Linux");
    // These macros describe the compiler of this test, so the report must come from code built
    // with the same clang.
    EXPECT_EQ(compiler, "clang++ " + std::to_string(__clang_major__) + "." +
                            std::to_string(__clang_minor__) + "." +
                            std::to_string(__clang_patchlevel__) + " on Linux");
    const CopyBuildInfo info = copy_build_info(QV_LEVEL);
    EXPECT_EQ(lines[2].substr(29), info.architecture);
    // The settings text brings its own leading blank, giving for example "64bit SSE2".
    EXPECT_EQ(lines[3].substr(29), "64bit" + std::string(info.settings));
    EXPECT_EQ(lines[4].substr(29), __VERSION__);
}

TEST(Version, EveryCopyListsOnlyItsOwnWordsInTheFixedOrder) {
    const std::vector<std::string> order = {"AVX512ICL", "VNNI", "AVX512", "BMI2", "AVX2",
                                            "SSE41", "SSSE3", "SSE2", "POPCNT"};
    // Row level - 1 holds the level's name and words. The lists don't simply grow: level 5 has
    // VNNI without AVX512, and level 6 has AVX512 without VNNI.
    const char* expected[COPY_LEVEL_COUNT][2] = {
        {"x86-64", "SSE2"},
        {"x86-64-sse41-popcnt", "SSE41 SSSE3 SSE2 POPCNT"},
        {"x86-64-avx2", "AVX2 SSE41 SSSE3 SSE2 POPCNT"},
        {"x86-64-bmi2", "BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
        {"x86-64-avxvnni", "VNNI BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
        {"x86-64-avx512", "AVX512 BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
        {"x86-64-vnni512", "VNNI AVX512 BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
        {"x86-64-avx512icl", "AVX512ICL VNNI AVX512 BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"},
    };
    for (int level = 1; level <= COPY_LEVEL_COUNT; ++level) {
        SCOPED_TRACE(level);
        const CopyBuildInfo info = copy_build_info(level);
        EXPECT_EQ(info.architecture, expected[level - 1][0]);
        EXPECT_EQ(info.settings, " " + std::string(expected[level - 1][1]));
        // Words appear in the fixed order, each at most once.
        std::istringstream words{std::string(info.settings)};
        // `at` is the word's place in `order`. It must rise strictly, so a repeated word fails as
        // well as a misplaced one. `first` is needed because a list may begin at place 0, which is
        // not greater than the initial `last`.
        size_t last = 0;
        bool first = true;
        for (std::string w; words >> w;) {
            const size_t at = size_t(std::find(order.begin(), order.end(), w) - order.begin());
            ASSERT_LT(at, order.size()) << w;
            EXPECT_TRUE(first || at > last) << w;
            last = at;
            first = false;
        }
    }
    // Numbers just outside the levels, 0 and 9, give an empty name.
    EXPECT_EQ(copy_build_info(0).architecture, "");
    EXPECT_EQ(copy_build_info(9).architecture, "");
}
