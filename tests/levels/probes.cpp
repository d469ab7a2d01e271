/*
 * Ties the probe functions of one engine copy to names, so that a caller can list them and run
 * them by string. Setup must come first, since it prepares the tables that probes read. After
 * that, each run looks its name up in one constant table and returns the probe's text; an unlisted
 * name returns a message.
 */
#include "probes.h"

#include "board/attack_tables.h"
#include "engine/static_init.h"

namespace QV_NS {
namespace {

constexpr const char* ARCH_NAMES[] = {
    "x86-64", "x86-64-sse41-popcnt", "x86-64-avx2", "x86-64-bmi2",
    "x86-64-avxvnni", "x86-64-avx512", "x86-64-vnni512", "x86-64-avx512icl"};

struct Probe {
    const char* name;
    std::string (*run)();
};

std::string probe_types() {
    return std::to_string(sizeof(Bitboard)) + " " + std::to_string(make_move(89, 89));
}

// Every probe of the suite; each must be deterministic.
constexpr Probe PROBES[] = {
    {"types", probe_types},
    {"attacks", probe_attacks},
    {"perft", probe_perft},
    {"moves", probe_moves},
    {"adjudication", probe_adjudication},
    {"nnue_forward", probe_nnue_forward},
    {"nnue_rows", probe_nnue_rows},
    {"nnue_file", probe_nnue_file},
    {"nnue_eval", probe_nnue_eval},
    {"platform_text", probe_platform_text},
    {"network_content_hash", probe_network_content_hash},
};

}  // namespace

LevelProbeInfo level_probe_setup() {
    run_static_initialisers();
    init_board_tables();
    LevelProbeInfo info;
    // QV_LEVEL counts from 1, so level 3 takes index 2, x86-64-avx2. The order of the names must
    // follow the level numbers.
    info.arch_name = ARCH_NAMES[QV_LEVEL - 1];
    for (const Probe& p : PROBES)
        info.probes.emplace_back(p.name);
    return info;
}

std::string level_probe_run(const std::string& name) {
    for (const Probe& p : PROBES)
        if (name == p.name)
            return p.run();
    return "unknown probe " + name;
}

}  // namespace QV_NS
