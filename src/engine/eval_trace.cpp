/*
 * Evaluates a position with every layer stack of the network and lays the results out as a text
 * table, followed by the raw and final values. Internal values are turned into centipawns at the
 * position's material and then printed as pawns with two decimals. Table cells are from the side
 * to move's view, while the closing pawn values are from White's. The printing method works on its
 * own copy of the position and takes the output lock only once the text is complete.
 */
#include "engine/eval_trace.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "board/position.h"
#include "engine/engine.h"
#include "engine/uci_output.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/feature_tables.h"
#include "search/pv_report.h"

namespace QV_NS {

namespace {

// The report's centipawns for v at this material, always as centipawns: a
// layer stack the position does not use may well lie beyond the mate range.
long centipawns(Value v, int material) {
    // The product is formed in 64 bits so that it cannot overflow, and lround rounds halves away
    // from zero. With a divisor of 400, a value of 200 gives 50.
    return std::lround(double(100 * int64_t(v)) / win_rate_a(material_scale(material)));
}

std::string fixed2(double pawns, bool show_sign) {
    char buf[64];
    std::snprintf(buf, sizeof buf, show_sign ? "%+.2f" : "%.2f", pawns);
    return buf;
}

// Text already at or over the width is returned uncut.
std::string left_aligned(std::string text, size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

constexpr const char BORDER[] = "+------------+------------+------------+------------+\n";

}  // namespace

std::string eval_trace_cell(Value v, int material) {
    // The sign comes from v before rounding, so a tiny negative value shows as "-0.00", while
    // eval_trace_pawns shows it as "+0.00".
    const char sign = v > 0 ? '+' : v < 0 ? '-' : ' ';
    return sign + left_aligned(fixed2(std::labs(centipawns(v, material)) * 0.01, false), 6);
}

std::string eval_trace_pawns(Value v, int material) { return fixed2(centipawns(v, material) * 0.01, true); }

std::string eval_trace_text(const Position& pos, const Eval::NNUE::Network& net) {
    if (pos.checkers())
        return "\nFinal evaluation: none (in check)\n";

    using namespace Eval::NNUE;
    // One stack and one cache serve all the evaluations below. Both are reset first, the cache
    // from this very network.
    auto stack = std::make_unique<AccumulatorStack>();
    auto cache = std::make_unique<AccumulatorCache>();
    cache->reset(net);
    stack->reset();

    const int material = material_measure(pos);
    const int used = layer_stack_bucket(pos);
    const Color us = pos.side_to_move;

    std::string table = std::string("NNUE network contributions (Normalized, ")
                        + (us == WHITE ? "White to move)\n" : "Black to move)\n") + BORDER
                        + "|   Bucket   |  Material  | Positional |   Total    |\n"
                        + "|            |   (PSQT)   |  (Layers)  |            |\n" + BORDER;
    for (int b = 0; b < LAYER_STACK_COUNT; ++b) {
        const NetworkOutput out = evaluate_bucket(net, pos, *stack, *cache, b);
        // Each column is 12 characters wide to match BORDER: two spaces, a 7-character cell such
        // as "+1.25  ", and three more spaces.
        table += "|  " + left_aligned(std::to_string(b), 9) + " |  " + eval_trace_cell(out.psqt, material) + "  "
                 + " |  " + eval_trace_cell(out.positional, material) + "  " + " |  "
                 + eval_trace_cell(out.psqt + out.positional, material) + "  " + " |";
        if (b == used)
            table += " <-- this bucket is used";
        table += "\n";
    }
    table += BORDER;

    const NetworkOutput own = Network::evaluate(net, pos, *stack, *cache);
    const Value v = own.psqt + own.positional;
    const Value final_value = Eval::evaluate_position(net, pos, *stack, *cache, 0);
    // Values are for the side to move, so with Black to move +50 becomes -50 here. The raw line
    // below keeps the unflipped value.
    const Value v_white = us == WHITE ? v : -v;
    const Value f_white = us == WHITE ? final_value : -final_value;

    char raw[32];
    std::snprintf(raw, sizeof raw, "%+d", int(v));
    return "\n\n" + table + "\n" + "NNUE evaluation          " + raw + " (side to move, internal units)\n"
           + "NNUE evaluation        " + eval_trace_pawns(v_white, material) + " (white side)\n"
           + "Final evaluation      " + eval_trace_pawns(f_white, material) + " (white side)"
           + " [with scaled NNUE, ...]\n" + "\n";
}

void Engine::print_eval_trace() {
    // A private copy: "eval" may run beside a search, which owns pos's states.
    auto private_pos = std::make_unique<Position>();
    // The copy points into this list, so both must last until the text is built.
    StateListPtr private_states = std::make_unique<std::deque<StateInfo>>(1);
    // ENGINE because the text comes from the engine's own position, whose counters may have passed
    // the ranges set for user input.
    private_pos->set(pos.fen(), &private_states->back(), FenSource::ENGINE);

    // Ends the process if the network fails the check, so no evaluation runs on a bad one.
    verify_network_or_exit();

    const std::string text = eval_trace_text(*private_pos, networks.replica(0));
    // Locked only now, so other threads can write replies while the evaluations run.
    std::lock_guard lock(output_mutex());
    write_output_locked(text, true);
}

}  // namespace QV_NS
