// Running the built program, or one named copy of it, over real pipes.
#pragma once

#include <string>
#include <vector>

#include "engine/helpers/engine_process.h"

namespace LauncherTest {

// Every engine copy of this build, by build name, from level 1 up.
std::vector<std::string> built_levels();

// Runs a script through the program (the launcher's choice).
EngineTest::ScriptResult run_program(const std::string& script, const std::vector<std::string>& args = {});

// Runs a script through the copy `level` (exit status 77: not runnable here).
EngineTest::ScriptResult run_copy(const std::string& level, const std::string& script,
                                  const std::vector<std::string>& args = {});

// The architecture name in the "compiler" report among the lines, or "".
std::string reported_architecture(const std::vector<std::string>& lines);

// The architecture name the report gives for a build name
// ("x86_64_sse41_popcnt" -> "x86-64-sse41-popcnt").
std::string architecture_name(const std::string& build_name);

}  // namespace LauncherTest
