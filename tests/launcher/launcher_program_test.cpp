// The program itself: on this machine it runs the copy that the rules choose,
// and the copy's "compiler" report names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "copy_runs.h"
#include "launcher/cpu_rules.h"

namespace LauncherTest {
namespace {

// The copy the launcher must start here: the rules' choice, or in a build
// without it the best built copy below it.
std::string expected_copy() {
    const std::vector<std::string> built = built_levels();
    auto is_built = [&](int level) {
        for (const std::string& b : built)
            if (b == Launcher::level_build_name(level))
                return true;
        return false;
    };
    int level = Launcher::choose_level(Launcher::read_cpu_facts());
    while (level > 1 && !is_built(level))
        level = Launcher::next_lower_level(level);
    return std::string(Launcher::level_build_name(level));
}

TEST(LauncherProgram, RunsTheCopyTheRulesChoose) {
    const std::string expected = architecture_name(expected_copy());
    // As a command-line command and as a command read from standard input.
    const EngineTest::ScriptResult from_args = run_program("", {"compiler"});
    ASSERT_TRUE(from_args.status.exited && from_args.status.code == 0) << from_args.error_output;
    EXPECT_EQ(reported_architecture(from_args.lines), expected);

    const EngineTest::ScriptResult from_input = run_program("compiler\nquit");
    ASSERT_TRUE(from_input.status.exited && from_input.status.code == 0) << from_input.error_output;
    EXPECT_EQ(reported_architecture(from_input.lines), expected);
    std::printf("[     INFO ] the program runs copy %s here\n", expected.c_str());
}

TEST(LauncherProgram, ReturnsTheCopysExitStatusAndSpeaksUci) {
    const EngineTest::ScriptResult r = run_program("uci\nisready\nquit");
    ASSERT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), "Quoravel 2026-09-06 by the Quoravel developers");
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "uciok"), r.lines.end());
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "readyok"), r.lines.end());
}

}  // namespace
}  // namespace LauncherTest
