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

// The probes, by subsystem (board_probes.cpp, nnue_probes.cpp, ...).
std::string probe_attacks();
std::string probe_perft();
std::string probe_moves();
std::string probe_adjudication();
std::string probe_nnue_forward();
std::string probe_nnue_rows();
std::string probe_nnue_file();
std::string probe_nnue_eval();
std::string probe_platform_text();
std::string probe_network_content_hash();

}  // namespace QV_NS
