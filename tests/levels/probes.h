// Probes compiled into every engine copy. A probe computes a text digest of
// some engine behaviour; the cross-copy test requires every copy that runs on
// this processor to produce the same text. Only standard types cross the copy
// boundary.
#pragma once

#include <string>
#include <vector>

#include "board/types.h"

namespace QV_NS {

struct LevelProbeInfo {
    std::string arch_name;            // the copy's architecture name
    std::vector<std::string> probes;  // names accepted by level_probe_run
};

// Prepares the copy (static initialisers, board tables); call once.
LevelProbeInfo level_probe_setup();
// Runs one probe and returns its digest text.
std::string level_probe_run(const std::string& name);

}  // namespace QV_NS
