// The listeners through which the search and the network check report, and
// the two printing functions they share. Long lines are built before the
// output lock is taken; the lock is held for the write only.
#include <cctype>
#include <mutex>
#include <string>

#include "engine/uci_engine.h"
#include "engine/uci_output.h"

namespace QV_NS {

// Positive plies round up and the rest divide toward zero, turning plies into full moves: 3 gives
// "mate 2", 4 also "mate 2", -4 gives "mate -2", 0 gives "mate 0".
std::string format_mate_score(int plies) {
    return "mate " + std::to_string(plies > 0 ? (plies + 1) / 2 : plies / 2);
}

std::string format_cp_score(int value) { return "cp " + std::to_string(value); }

std::string format_score(const Score& score) {
    if (const Score::Mate* mate = std::get_if<Score::Mate>(&score.score))
        return format_mate_score(mate->plies);
    return format_cp_score(std::get<Score::Centipawns>(score.score).value);
}

// Holds the lock across all pieces, so a text of several lines comes out as one block. It must use
// write_output_locked here, because write_reply would take the same non-recursive mutex again.
void UCIEngine::print_info_string(std::string_view text) {
    std::lock_guard lock(output_mutex());
    size_t start = 0;
    // With "a\nb" the pieces start at 0 and 2; then start becomes 4, past the size of 3, and the
    // loop ends. A text ending in a newline yields one last empty piece at start == size.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // An empty piece never enters the loop below and so counts as blank. The cast matters
        // because std::isspace is undefined for negative char values.
        bool blank = true;
        for (char c : piece)
            blank = blank && std::isspace(static_cast<unsigned char>(c));
        if (!blank)
            write_output_locked("info string " + std::string(piece) + "\n", false);
        start = end + 1;
    }
}

void UCIEngine::print_full_info(const Search::InfoFull& info, bool show_wdl) {
    std::string line = "info depth " + std::to_string(info.depth) + " seldepth " + std::to_string(info.sel_depth)
                       + " multipv " + std::to_string(info.multi_pv) + " score " + format_score(info.score);
    // The bound word, when there is one, directly follows the score it qualifies.
    if (!info.bound.empty())
        line += " " + std::string(info.bound);
    if (show_wdl)
        line += " wdl " + std::string(info.wdl);
    line += " nodes " + std::to_string(info.nodes) + " nps " + std::to_string(info.nps) + " hashfull "
            + std::to_string(info.hashfull) + " tbhits " + std::to_string(info.tb_hits) + " time "
            + std::to_string(info.time_ms) + " pv " + std::string(info.pv);
    write_reply(line);
}

void UCIEngine::init_search_update_listeners() {
    Search::SearchManager::UpdateContext& u = engine.updates;
    u.iteration_listener = [](const Search::InfoIteration& info) {
        write_reply("info depth " + std::to_string(info.depth) + " currmove " + std::string(info.currmove)
                    + " currmovenumber " + std::to_string(info.currmovenumber));
    };
    u.no_moves_listener = [](const Search::InfoShort& info) {
        write_reply("info depth " + std::to_string(info.depth) + " score " + format_score(info.score));
    };
    // The option is looked up for every report, so a changed value applies from the next line on.
    // The captured pointer requires this object to stay in place for as long as the listener can
    // be called.
    u.full_info_listener = [this](const Search::InfoFull& info) {
        print_full_info(info, engine.options["UCI_ShowWDL"].int_value() != 0);
    };
    u.search_start_listener = [] {};
    u.bestmove_listener = [](std::string_view bestmove, std::string_view ponder) {
        std::string line = "bestmove " + std::string(bestmove);
        if (!ponder.empty())
            line += " ponder " + std::string(ponder);
        write_reply(line);
    };
    // print_info_string takes the output lock itself, so this listener must not be called with
    // that lock held.
    engine.network_verification_listener = [](std::string_view text) { print_info_string(text); };
}

}  // namespace QV_NS
