/*
 * Starts the launcher program or, through a runner, one chosen engine copy, and reads the
 * architecture name from a report. Both ways of starting end in the same script helper and build
 * directory.
 */
#include "copy_runs.h"

#include <algorithm>

namespace LauncherTest {

std::vector<std::string> built_levels() {
    std::vector<std::string> levels;
// The list macro applies X to every built level, and #level turns each into its name, in list
// order.
#define X(level) levels.push_back(#level);
    QV_BUILT_LEVEL_LIST
#undef X
    return levels;
}

EngineTest::ScriptResult run_program(const std::string& script, const std::vector<std::string>& args) {
    return EngineTest::run_script(QV_PROGRAM, script, args, QV_BUILD_DIR);
}

EngineTest::ScriptResult run_copy(const std::string& level, const std::string& script,
                                  const std::vector<std::string>& args) {
    // The runner expects the level first, then the copy's own arguments.
    std::vector<std::string> runner_args{level};
    runner_args.insert(runner_args.end(), args.begin(), args.end());
    return EngineTest::run_script(QV_COPY_RUNNER, script, runner_args, QV_BUILD_DIR);
}

std::string reported_architecture(const std::vector<std::string>& lines) {
    const std::string key = "Compilation architecture   : ";
    for (const std::string& line : lines)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    return "";
}

std::string architecture_name(const std::string& build_name) {
    std::string name = build_name;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace LauncherTest
