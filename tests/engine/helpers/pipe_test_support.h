// What the tests of the built program over pipes share: the program, the
// engine process and small readings of its reply lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine_process.h"

namespace QV_NS::PipeTest {

using EngineTest::EngineProcess;
using EngineTest::run_script;
using EngineTest::ScriptResult;
using Lines = std::vector<std::string>;

inline const std::string ENGINE = std::string(QV_BUILD_DIR) + "/quoravel";

inline bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

inline size_t count_line(const Lines& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

inline size_t count_prefix(const Lines& lines, const std::string& prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return starts_with(l, prefix); }));
}

}  // namespace QV_NS::PipeTest
