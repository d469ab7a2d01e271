// The logical NUMA nodes the engine uses: which CPUs make up each one, how
// they were found (sysfs topology, optionally split by shared level-3 cache,
// or a user's CPU-list text), and binding threads to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/types.h"
#include "platform/native_thread.h"
#include "platform/startup_cpus.h"

namespace QV_NS {

using NumaIndex = size_t;

// Detection modes: whole nodes, or level-3-cache domains bundled up to
// L3_BUNDLE_LIMIT CPUs per logical node.
constexpr unsigned NUMA_MODE_NODES = 0;
constexpr unsigned NUMA_MODE_L3_BUNDLED = 2;
constexpr size_t L3_BUNDLE_LIMIT = 32;

// sysfs node numbers above this are not taken from the "online" list (the
// kernel's own limit is far lower), so a damaged list cannot make detection
// grow the node table without bound.
constexpr uint64_t MAX_SYSFS_NODE_NUMBER = 65535;

// A range "a-b" of a CPU list expands to at most this many numbers.
constexpr uint64_t MAX_CPU_RANGE_LENGTH = 1048576;

// Comma-separated numbers and ascending ranges; unreadable items are
// dropped, duplicates kept, text order kept.
std::vector<CpuIndex> parse_cpu_list(std::string_view text);

// Where detection reads the machine from. Tests point `sysfs_root` at a
// fixture tree and may supply the start-up set and CPU count.
struct TopologySource {
    std::string sysfs_root = "/sys";
    std::optional<CpuSet> startup_affinity;      // default: STARTUP_AFFINITY
    std::optional<uint64_t> logical_cpu_count;   // default: LOGICAL_CPU_COUNT
};

class NumaConfig {
public:
    std::vector<CpuSet> nodes;                  // by logical node
    std::map<CpuIndex, NumaIndex> node_by_cpu;  // node number each CPU was added under
    CpuIndex highest_cpu = 0;
    bool custom_affinity = false;  // layout does not follow the start-up affinity

    // Reads the topology afresh. `respect_affinity` keeps only CPUs of the
    // start-up set.
    static NumaConfig detect(unsigned mode, bool respect_affinity,
                             const TopologySource& source = TopologySource{});

    // The "NumaPolicy" CPU-list form: nodes separated by ":", each a CPU list.
    // Fields without CPUs are skipped. No value for a text naming no CPU or
    // naming a CPU twice.
    static std::optional<NumaConfig> from_text(std::string_view text);

    // One node holding CPUs 0 .. LOGICAL_CPU_COUNT - 1 (policy "none").
    static NumaConfig all_logical_cpus();

    // False, changing nothing, when `cpu` is already placed.
    bool add_cpu(NumaIndex node, CpuIndex cpu);
    static void reset_to_fallback(bool& use_fallback, NumaConfig& config);

    // "0-3,8:4-7": nodes by ":", runs by ",", a run as "a" or "a-b".
    std::string to_text() const;

    size_t num_nodes() const { return nodes.size(); }
    size_t num_cpus_in_node(NumaIndex n) const { return n < nodes.size() ? nodes[n].size() : 0; }
    bool needs_replication() const { return custom_affinity || nodes.size() >= 2; }

    // Binds the calling thread to the CPUs of `node`. A bad or empty node or
    // a failed affinity call ends the process with status 1, silently.
    void pin_calling_thread(NumaIndex node) const;

    // Runs `job` on a new thread bound to `node` and returns when it ended.
    template <typename F>
    void execute_on_numa_node(NumaIndex node, F&& job) const {
        auto bound = [this, node, &job] {
            pin_calling_thread(node);
            job();
        };
        NativeThread t = NativeThread::start_job(0, std::move(bound));
        if (!t.joinable())
            report_numa_job_failure();
        t.join();
    }

    // Whether "auto" binds n >= 2 threads to this layout.
    bool should_bind_threads(size_t thread_count) const;
    // Node of each of n threads: the least loaded node relative to its size.
    std::vector<NumaIndex> assign_threads_to_nodes(size_t thread_count) const;

    // Identifies the hardware node under logical node `node`: logical nodes on
    // one hardware node share a system-wide network copy.
    uint64_t replica_discriminator(NumaIndex node, const std::string& sysfs_root = "/sys") const;

    [[noreturn]] static void report_numa_job_failure();
};

// Handed to a new search thread: bind to `node` when `config` is set.
struct OptionalThreadToNumaNodeBinder {
    const NumaConfig* config = nullptr;
    NumaIndex node = 0;

    // Binds the calling thread when there is a configuration; returns the
    // node either way.
    NumaIndex bind_calling_thread() const {
        if (config)
            config->pin_calling_thread(node);
        return node;
    }
};

}  // namespace QV_NS
