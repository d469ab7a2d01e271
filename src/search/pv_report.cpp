// Score conversion, the win/draw/loss model and the principal-variation
// report of the main search thread.
#include "search/pv_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "board/move_text.h"
#include "board/position.h"
#include "engine/uci_options.h"
#include "search/thread_pool.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace QV_NS {

// Weighs both sides' material together, kings left out. A full xiangqi set gives 55 per side, so
// 110 in all. The result feeds material_scale, whose output sets the two curve parameters shared
// by score conversion and the win/draw/loss model.
int material_measure(const Position& pos) {
    int m = 0;
    for (Color c : {WHITE, BLACK})
        m += 10 * pos.count(c, ROOK) + 5 * (pos.count(c, KNIGHT) + pos.count(c, CANNON)) +
             3 * pos.count(c, BISHOP) + 2 * pos.count(c, ADVISOR) + pos.count(c, PAWN);
    return m;
}

// The clamp also keeps win_rate_b positive: at 17 it is still about 1.6, but an unclamped 0 would
// make it negative and turn the win curve upside down.
double material_scale(int material) { return std::clamp(material, 17, 110) / 65.0; }

// The value at which a win reaches 500 per mille, and which is shown as 100 centipawns; about 419
// at material 65.
double win_rate_a(double m) { return ((220.59891365 * m - 810.3573043) * m + 928.68185198) * m + 79.83955423; }

// The spread of the win curve: the larger it is, the more slowly the odds change with the value.
double win_rate_b(double m) { return ((61.99287416 * m - 233.72674182) * m + 325.85508322) * m - 68.72720854; }

Score score_from_value(Value v, int material) {
    // Mate scores become a signed distance and skip the scaling: MATE_VALUE - 3 gives 3, its
    // negation gives -3.
    if (std::abs(v) >= MATE_THRESHOLD)
        return Score{Score::Mate{v > 0 ? MATE_VALUE - v : -v - MATE_VALUE}};
    const double a = win_rate_a(material_scale(material));
    // std::lround rounds halves away from zero.
    return Score{Score::Centipawns{int32_t(std::lround(double(100 * v) / a))}};
}

WinDrawLoss win_draw_loss(Value v, int material) {
    const double m = material_scale(material);
    const double a = win_rate_a(m), b = win_rate_b(m);
    const int win = int(std::floor(1000.0 / (1.0 + std::exp((a - v) / b)) + 0.5));
    // The win formula with v negated. Draws take the remainder, so the three sum to 1000: v = 419
    // at material 65 gives 501, 499, 0.
    const int loss = int(std::floor(1000.0 / (1.0 + std::exp((a + v) / b)) + 0.5));
    return {win, 1000 - win - loss, loss};
}

std::string wdl_text(const WinDrawLoss& wdl) {
    return std::to_string(wdl.win) + " " + std::to_string(wdl.draw) + " " + std::to_string(wdl.loss);
}

namespace Search {

void SearchManager::report_pv(Worker& worker, const ThreadPool& threads, const TranspositionTable& tt, int depth) {
    const uint64_t nodes = threads.nodes_searched();
    const RootMoves& rms = worker.root_moves;
    const size_t multi_pv = size_t(std::max(worker.options["MultiPV"].int_value(), 0));
    const size_t lines = std::min(rms.size(), multi_pv);
    const bool show_wdl = worker.options["UCI_ShowWDL"].int_value() != 0;
    const int material = material_measure(worker.root_pos);

    std::string pv_text, wdl;
    pv_text.reserve(6 * MAX_SEARCH_PLY);
    for (size_t i = 0; i < lines; ++i) {
        const RootMove& rm = rms[i];
        // A line still at -INFINITE_VALUE has no score from this iteration, so its previous score,
        // moves and depth are shown instead.
        const bool updated = rm.score != -INFINITE_VALUE;
        // Depth 1 has no earlier iteration to fall back on; the first line is reported even so.
        if (i > 0 && depth == 1 && !updated)
            continue;

        const int line_depth = updated ? depth : std::max(depth - 1, 1);
        Value v = updated ? rm.uci_score : rm.previous_score;
        if (v == -INFINITE_VALUE)
            v = 0;
        const std::vector<Move>& moves = updated ? rm.pv : rm.previous_pv;

        pv_text.clear();
        for (Move m : moves) {
            if (!pv_text.empty())
                pv_text += ' ';
            pv_text += format_move(m);
        }
        wdl = show_wdl ? wdl_text(win_draw_loss(v, material)) : std::string();

        std::string_view bound;
        if (updated)
            bound = rm.score_lowerbound ? "lowerbound" : rm.score_upperbound ? "upperbound" : "";

        int64_t elapsed = now_ms() - time_budget.start_time;
        // At least 1, since nps divides by it.
        const size_t time_ms = elapsed < 2 ? 1 : size_t(elapsed);

        InfoFull info{};
        info.depth = line_depth;
        info.score = score_from_value(v, material);
        info.sel_depth = rm.sel_depth;
        info.multi_pv = i + 1;
        info.wdl = wdl;
        info.bound = bound;
        info.time_ms = time_ms;
        info.nodes = size_t(nodes);
        info.nps = size_t(nodes) * 1000 / time_ms;
        info.tb_hits = 0;
        info.pv = pv_text;
        info.hashfull = tt.hashfull(0);
        updates.full_info_listener(info);
    }
}

}  // namespace Search
}  // namespace QV_NS
