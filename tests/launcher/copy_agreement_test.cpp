// Every copy of the program that this processor runs answers every script
// exactly as the portable copy does; the others are built, linked and
// reported as not run. Only the "compiler" report may differ, and it must
// name the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "copy_runs.h"

namespace LauncherTest {
namespace {

// Scripts whose whole standard output must be the same in every copy. A
// command that shows the copy's arithmetic belongs here (bench signature,
// evaluation output, ...).
struct AgreementScript {
    const char* name;
    const char* script;
};

const AgreementScript SCRIPTS[] = {
    {"perft start position", "go perft 4"},
    {"perft middle game",
     "position fen 2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12\n"
     "go perft 3"},
    {"perft after moves", "position startpos moves h2e2 h9g7 h0g2\ngo perft 3"},
    {"perft endgame", "position fen 3k5/4a4/4b4/9/2p6/9/9/4B4/4A4/3AK4 w - - 0 40\ngo perft 4"},
};

// The portable copy's output of every script, read once per test process.
const std::vector<std::vector<std::string>>& portable_outputs() {
    static const std::vector<std::vector<std::string>> outputs = [] {
        std::vector<std::vector<std::string>> all;
        for (const AgreementScript& s : SCRIPTS) {
            const EngineTest::ScriptResult r = run_copy("x86_64", s.script);
            EXPECT_TRUE(r.status.exited && r.status.code == 0) << s.name << ": " << r.error_output;
            all.push_back(r.lines);
        }
        return all;
    }();
    return outputs;
}

// One test per built copy, so that the copies are checked side by side.
class CopyAgreement : public testing::TestWithParam<std::string> {};

TEST_P(CopyAgreement, AnswersAsThePortableCopy) {
    const std::string& level = GetParam();
    const EngineTest::ScriptResult report = run_copy(level, "compiler");
    ASSERT_TRUE(report.status.exited) << level;
    if (report.status.code == 77) {
        std::printf("[  NOT RUN ] copy %s: this processor lacks its instructions; built and linked\n",
                    level.c_str());
        GTEST_SKIP() << "this processor cannot run copy " << level;
    }
    ASSERT_EQ(report.status.code, 0) << level << ": " << report.error_output;
    EXPECT_EQ(reported_architecture(report.lines), architecture_name(level));

    const std::vector<std::vector<std::string>>& expected = portable_outputs();
    ASSERT_EQ(expected.size(), std::size(SCRIPTS));
    for (size_t i = 0; i < std::size(SCRIPTS); ++i) {
        ASSERT_FALSE(expected[i].empty()) << SCRIPTS[i].name;
        if (level == "x86_64")
            continue;
        const EngineTest::ScriptResult r = run_copy(level, SCRIPTS[i].script);
        ASSERT_TRUE(r.status.exited && r.status.code == 0) << level << ": " << r.error_output;
        EXPECT_EQ(r.lines, expected[i]) << SCRIPTS[i].name << " differs in copy " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltCopies, CopyAgreement, testing::ValuesIn(built_levels()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(BuiltCopies, StartWithThePortableCopy) {
    const std::vector<std::string> levels = built_levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), "x86_64");
}

}  // namespace
}  // namespace LauncherTest
