// The search managers: thread 0 keeps its time and reporting state in a
// SearchManager, every other thread holds a NullSearchManager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "search/search_limits.h"

namespace QV_NS {

class ThreadPool;
struct TranspositionTable;

namespace Search {

class Worker;

class ISearchManager {
public:
    virtual ~ISearchManager() = default;
    virtual void check_time(Worker& worker) = 0;
};

class NullSearchManager final : public ISearchManager {
public:
    void check_time(Worker&) override {}
};

class SearchManager final : public ISearchManager {
public:
    // The five listeners through which the search reports, installed by the
    // front end before the first search.
    struct UpdateContext {
        std::function<void(const InfoShort&)> no_moves_listener;
        std::function<void(const InfoFull&)> full_info_listener;
        std::function<void(const InfoIteration&)> iteration_listener;
        std::function<void(std::string_view bestmove, std::string_view ponder)> bestmove_listener;
        std::function<void()> search_start_listener;
    };

    explicit SearchManager(const UpdateContext& updates) : updates(updates) {}

    // Stops the search when a limit is reached; does its work every 512
    // calls (fewer with small node limits).
    void check_time(Worker& worker) override;

    // One full-info record per MultiPV line of the worker's root moves.
    void report_pv(Worker& worker, const ThreadPool& threads, const TranspositionTable& tt, int depth);

    TimeBudget time_budget;
    double original_time_adjust = -1.0;
    int32_t calls_until_check = 0;
    std::atomic<bool> ponder{false};
    int32_t iteration_values[4] = {0, 0, 0, 0};
    double previous_time_reduction = 0.85;
    int32_t best_previous_score = INFINITE_VALUE;
    int32_t best_previous_average_score = INFINITE_VALUE;
    bool stop_on_ponderhit = false;
    const UpdateContext& updates;
};

}  // namespace Search
}  // namespace QV_NS
