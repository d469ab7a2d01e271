// The eleven options and what a change of each does. The loop runs
// "setoption" only once the main search thread is idle; the handlers that
// replace the NUMA layout, the threads or the replicas wait for every search
// thread as well, since helper threads read the replicas on their own.
#include <cstring>
#include <string>

#include "engine/debug_log.h"
#include "engine/engine.h"
#include "engine/thread_limit.h"
#include "nnue/network_allocation.h"

namespace QV_NS {

namespace {

constexpr int HASH_MAX_MIB = 33554432;

// A NumaPolicy value other than the four words.
std::optional<NumaConfig> numa_config_of(const std::string& v) {
    if (v == "auto" || v == "system")
        return NumaConfig::detect(NUMA_MODE_L3_BUNDLED, true);
    if (v == "hardware")
        return NumaConfig::detect(NUMA_MODE_L3_BUNDLED, false);
    if (v == "none")
        return NumaConfig::all_logical_cpus();
    return NumaConfig::from_text(v);
}

}  // namespace

void Engine::add_options() {
    options.add("Debug Log File", Option("", [](const Option& o) -> std::optional<std::string> {
                    DebugLog::start(o.current_value);
                    return std::nullopt;
                }));
    options.add("NumaPolicy", Option("auto", [this](const Option& o) { return on_numa_policy(o); }));
    options.add("Threads", Option(1, 1, MAX_THREAD_COUNT, [this](const Option&) -> std::optional<std::string> {
                    wait_until_all_threads_idle();
                    rebuild_threads();
                    return thread_allocation_text();
                }));
    options.add("Hash", Option(16, 1, HASH_MAX_MIB, [this](const Option& o) -> std::optional<std::string> {
                    resize_hash(size_t(o.int_value()));
                    return std::nullopt;
                }));
    options.add("Clear Hash", Option([this](const Option&) -> std::optional<std::string> {
                    clear_hash();
                    return std::nullopt;
                }));
    options.add("Ponder", Option(false, nullptr));
    options.add("MultiPV", Option(1, 1, 128, nullptr));
    options.add("Move Overhead", Option(10, 0, 5000, nullptr));
    options.add("nodestime", Option(0, 0, 10000, nullptr));
    options.add("UCI_ShowWDL", Option(false, nullptr));
    options.add("EvalFile", Option(Eval::NNUE::DEFAULT_NETWORK_NAME,
                                   [this](const Option& o) { return on_eval_file(o); }));
}

void Engine::clear_hash() {
    threads.main_thread()->wait_until_idle();
    tt.clear(threads);
    threads.clear();
}

std::optional<std::string> Engine::on_eval_file(const Option& o) {
    wait_until_all_threads_idle();
    Eval::NNUE::NetworkPtr copy = Eval::NNUE::allocate_network();
    if (!copy)
        std::abort();
    // Replica 0 may be a shared mapping holding the weights and the loaded
    // byte only.
    std::memcpy(static_cast<void*>(copy.get()), networks.slot(0).network(), Eval::NNUE::NETWORK_SHARED_BYTES);
    std::string name = o.current_value;
    Eval::NNUE::Network::load(*copy, binary_directory, name, network_info);
    replace_network(*copy);
    copy.reset();
    threads.clear();
    threads.ensure_node_replicas();
    return std::nullopt;
}

std::optional<std::string> Engine::on_numa_policy(const Option& o) {
    const std::string v = o.current_value;
    std::optional<NumaConfig> config = numa_config_of(v);
    if (!config)
        return "NumaPolicy: invalid value '" + v + "', keeping previous config.";
    wait_until_all_threads_idle();
    replica_registry.replace_config(std::move(*config));
    rebuild_threads();
    threads.ensure_node_replicas();
    return "Available processors: " + replica_registry.config.to_text() + "\n" + thread_allocation_text();
}

}  // namespace QV_NS
