// Texts that name the engine and the copy that runs: version, banner and the
// compiler report.
#pragma once

#include <string>
#include <string_view>

#include "board/types.h"

namespace QV_NS {

// "Quoravel " and the release tag.
std::string version_string();

// The version text, then "\nid author " (for_uci) or " by ", then the credit
// line.
std::string engine_banner(bool for_uci);

// The four-line report of the compiler, architecture and settings of this
// copy; starts with a newline and ends with one.
std::string compiler_report();

// Architecture name and settings words (each with a leading blank) of every
// instruction-set copy, by level 1..8.
struct CopyBuildInfo {
    std::string_view architecture;
    std::string_view settings;
};
inline constexpr int COPY_LEVEL_COUNT = 8;
CopyBuildInfo copy_build_info(int level);

}  // namespace QV_NS
