// What a tool needs to run searches without the UCI front end: the options
// the search reads and listeners that print nothing. Header only: it is
// compiled inside the copy the tool is built for.
#pragma once

#include <string_view>

#include "engine/uci_options.h"
#include "search/search_manager.h"

namespace QV_NS::Tools {

// The options the search reads, with `threads` as the thread count.
inline void add_search_options(OptionsMap& options, int threads) {
    options.add("Threads", Option(threads, 1, 1024, nullptr));
    options.add("NumaPolicy", Option("none", nullptr));
    options.add("MultiPV", Option(1, 1, 500, nullptr));
    options.add("Move Overhead", Option(10, 0, 5000, nullptr));
    options.add("nodestime", Option(0, 0, 10000, nullptr));
    options.add("Ponder", Option(false, nullptr));
    options.add("UCI_ShowWDL", Option(false, nullptr));
}

// Listeners for every search report, all silent: a tool prints its own figures.
inline Search::SearchManager::UpdateContext silent_updates() {
    Search::SearchManager::UpdateContext updates;
    updates.no_moves_listener = [](const Search::InfoShort&) {};
    updates.full_info_listener = [](const Search::InfoFull&) {};
    updates.iteration_listener = [](const Search::InfoIteration&) {};
    updates.bestmove_listener = [](std::string_view, std::string_view) {};
    updates.search_start_listener = [] {};
    return updates;
}

}  // namespace QV_NS::Tools
