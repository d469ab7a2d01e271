/*
 * Builds what the search tests run on: a NUMA layout cut from the CPUs the process started with,
 * and an environment around it. The constructor installs the shared network before a pool exists.
 * Each build_pool call first overwrites both options, then has the pool set itself up from them.
 */
#include "search/search_test_support.h"

#include <vector>

#include "support/nnue_test_support.h"

namespace QV_NS::SearchTesting {

std::optional<NumaConfig> layout_of_start_cpus(const std::vector<size_t>& sizes) {
    const CpuSet& start = STARTUP_AFFINITY.get();
    std::vector<CpuIndex> cpus(start.begin(), start.end());
    std::string text;
    size_t next = 0;
    for (size_t size : sizes) {
        // Each CPU is handed out once: sizes {1, 2} over start CPUs 0, 1 and 2 give the text
        // "0:1,2".
        if (next + size > cpus.size())
            return std::nullopt;
        if (!text.empty())
            text += ":";
        for (size_t i = 0; i < size; ++i)
            text += (i ? "," : "") + std::to_string(cpus[next++]);
    }
    return NumaConfig::from_text(text);
}

SearchEnv::SearchEnv(NumaConfig layout)
    : tmp("quoravel-search-test"), registry(std::move(layout)), networks(registry, {tmp.path(), "/sys", {}}) {
    options.add("Threads", Option(1, 1, 1024, nullptr));
    options.add("NumaPolicy", Option("auto", nullptr));
    networks.prepare_replicate_from(Eval::NNUE::Testing::shared_random_network());
}

void SearchEnv::set_option(const std::string& name, const std::string& value) {
    options.options.at(name).current_value = value;
}

void SearchEnv::build_pool(size_t thread_count, const std::string& numa_policy) {
    set_option("Threads", std::to_string(thread_count));
    set_option("NumaPolicy", numa_policy);
    pool.set(registry.config, shared(), updates);
}

}  // namespace QV_NS::SearchTesting
