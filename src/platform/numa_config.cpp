/*
 * Builds the logical node layout and puts it to use on threads. Detection starts from the sysfs
 * node lists and, in the cache modes, cuts that result into level-3-cache domains; when the node
 * files cannot be read it falls back to one node numbered from CPU 0. CPUs enter a layout through
 * add_cpu, which keeps nodes, node_by_cpu and highest_cpu in step and each CPU in one node at
 * most. The finished layout then decides whether threads are bound, to which node, and under which
 * CPU mask.
 */
#include "platform/numa_config.h"

#include <sched.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "platform/process_exit.h"
#include "platform/text_helpers.h"

namespace QV_NS {

namespace {

// Gives at least one part: empty text yields one empty part and "a,,b" an empty middle one, so
// callers must cope with empty items. The parts are views into `text` and are valid only while its
// characters are.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

struct Domain {
    std::vector<CpuIndex> cpus;
    NumaIndex system_node = 0;
};

// Merges neighbours while two of them fit in `limit` CPUs together. A pass
// does not compare the domain that slid into place with the one that just
// grew; passes repeat while one merged something.
void bundle_domains(std::vector<Domain>& domains, size_t limit) {
    bool merged = true;
    // With sizes 8,8,8,8,8 and limit 32 the first pass gives 16,16,8, the second 32,8, and the
    // third merges nothing and ends the loop. Limit 0 merges nothing, since the domains passed in
    // hold at least one CPU.
    while (merged && domains.size() >= 2) {
        merged = false;
        for (size_t i = 1; i < domains.size(); ++i) {
            if (domains[i - 1].cpus.size() + domains[i].cpus.size() <= limit) {
                auto& into = domains[i - 1].cpus;
                into.insert(into.end(), domains[i].cpus.begin(), domains[i].cpus.end());
                domains.erase(domains.begin() + ptrdiff_t(i));
                merged = true;
            }
        }
    }
}

// Level-3-cache domains of the node layout, bundled per node. An empty
// result means the split found nothing.
std::optional<NumaConfig> detect_cache_split(unsigned mode, bool respect_affinity,
                                             const TopologySource& source,
                                             const CpuSet* allowed) {
    const size_t limit = mode == NUMA_MODE_L3_BUNDLED ? L3_BUNDLE_LIMIT : 0;
    // The nested call uses whole-node mode, which does not come back here, so the recursion stops
    // after one step.
    const NumaConfig system = NumaConfig::detect(NUMA_MODE_NODES, respect_affinity, source);

    std::vector<Domain> domains;
    CpuSet seen;
    for (const auto& [cpu, node] : system.node_by_cpu) {
        (void)node;
        if (seen.count(cpu))
            continue;
        std::optional<std::string> list =
            read_whole_file(source.sysfs_root + "/devices/system/cpu/cpu" + std::to_string(cpu) +
                            "/cache/index3/shared_cpu_list");
        if (!list || list->empty())
            continue;
        Domain domain;
        for (CpuIndex d : parse_cpu_list(*list)) {
            if (seen.count(d))
                continue;  // already in a domain: a CPU belongs to one only
            // Marked before the filters below, so a CPU they drop is not examined again through
            // another CPU's list.
            seen.insert(d);
            if (allowed && !allowed->count(d))
                continue;
            auto placed = system.node_by_cpu.find(d);
            if (placed == system.node_by_cpu.end())
                continue;  // named by a cache list but not in the node layout
            domain.cpus.push_back(d);
            domain.system_node = placed->second;
        }
        if (!domain.cpus.empty())
            domains.push_back(std::move(domain));
    }
    if (domains.empty())
        return std::nullopt;

    // Grouping by system node keeps domains filed under different nodes out of one bundle. The map
    // runs in ascending order, so if node 0 is left with two domains they become logical nodes 0
    // and 1, and those of node 1 start at 2.
    std::map<NumaIndex, std::vector<Domain>> by_node;
    for (Domain& d : domains)
        by_node[d.system_node].push_back(std::move(d));

    NumaConfig config;
    NumaIndex w = 0;
    for (auto& [node, list] : by_node) {
        (void)node;
        bundle_domains(list, limit);
        for (const Domain& d : list) {
            for (CpuIndex c : d.cpus)
                config.add_cpu(w, c);
            ++w;
        }
    }
    return config;
}

}  // namespace

std::vector<CpuIndex> parse_cpu_list(std::string_view text) {
    std::vector<CpuIndex> cpus;
    if (text.empty())
        return cpus;
    for (std::string_view item : split(text, ',')) {
        if (item.empty())
            continue;
        std::vector<std::string_view> parts = split(item, '-');
        if (parts.size() == 1) {
            if (auto v = parse_unsigned(parts[0]))
                cpus.push_back(*v);
        } else if (parts.size() == 2) {
            auto first = parse_unsigned(parts[0]);
            auto last = parse_unsigned(parts[1]);
            // The order test comes before the subtraction, which would wrap round for a descending
            // range. From 0, "0-1048575" is the longest range accepted; with one number more the
            // whole item is dropped, not shortened.
            if (first && last && *last >= *first && *last - *first < MAX_CPU_RANGE_LENGTH)
                for (CpuIndex c = *first;; ++c) {
                    // The end test sits inside the loop so that `last` itself is not incremented;
                    // a `c <= last` condition would stay true forever if `last` were the type's
                    // maximum.
                    cpus.push_back(c);
                    if (c == *last)
                        break;
                }
        }
    }
    return cpus;
}

bool NumaConfig::add_cpu(NumaIndex node, CpuIndex cpu) {
    // Checked before anything changes, so the first node to claim a CPU keeps it. detect ignores
    // the false result, while from_text rejects the whole text.
    if (node_by_cpu.count(cpu))
        return false;
    if (nodes.size() <= node)
        nodes.resize(node + 1);
    nodes[node].insert(cpu);
    node_by_cpu.emplace(cpu, node);
    highest_cpu = std::max(highest_cpu, cpu);
    return true;
}

void NumaConfig::reset_to_fallback(bool& use_fallback, NumaConfig& config) {
    use_fallback = true;
    config = NumaConfig{};
}

NumaConfig NumaConfig::detect(unsigned mode, bool respect_affinity, const TopologySource& source) {
    const CpuSet* allowed = nullptr;
    if (respect_affinity)
        allowed = source.startup_affinity ? &*source.startup_affinity : &STARTUP_AFFINITY.get();
    auto is_allowed = [allowed](CpuIndex c) { return !allowed || allowed->count(c) != 0; };

    NumaConfig config;
    std::optional<NumaConfig> split;
    if (mode != NUMA_MODE_NODES)
        split = detect_cache_split(mode, respect_affinity, source, allowed);

    if (split) {
        config = std::move(*split);
    } else {
        bool use_fallback = false;
        const std::string node_dir = source.sysfs_root + "/devices/system/node/";
        std::optional<std::string> online = read_whole_file(node_dir + "online");
        if (!online || online->empty()) {
            reset_to_fallback(use_fallback, config);
        } else {
            strip_whitespace(*online);
            for (CpuIndex n : parse_cpu_list(*online)) {
                if (n > MAX_SYSFS_NODE_NUMBER)
                    continue;
                std::optional<std::string> list =
                    read_whole_file(node_dir + "node" + std::to_string(n) + "/cpulist");
                // One unreadable node list also discards the nodes gathered so far, so a half-read
                // layout is not used. An empty list is no failure; it just adds no CPU.
                if (!list) {
                    reset_to_fallback(use_fallback, config);
                    break;
                }
                strip_whitespace(*list);
                for (CpuIndex c : parse_cpu_list(*list))
                    if (is_allowed(c))
                        config.add_cpu(NumaIndex(n), c);
            }
        }
        const uint64_t count = source.logical_cpu_count.value_or(LOGICAL_CPU_COUNT);
        if (use_fallback && count != 0)
            for (CpuIndex c = 0; c < count; ++c)
                if (is_allowed(c))
                    config.add_cpu(0, c);
    }

    // Closes the gaps left by node numbers without usable CPUs. node_by_cpu keeps the original
    // numbers: with CPUs only on system nodes 0 and 2, `nodes` shrinks to two entries while the
    // second one's CPUs still map to 2. detect_cache_split and replica_discriminator read the map
    // as system node numbers, so renumbering it here would mislead them.
    config.nodes.erase(std::remove_if(config.nodes.begin(), config.nodes.end(),
                                      [](const CpuSet& s) { return s.empty(); }),
                       config.nodes.end());
    config.custom_affinity = !respect_affinity;
    return config;
}

std::optional<NumaConfig> NumaConfig::from_text(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    NumaConfig config;
    NumaIndex next = 0;
    bool any = false;
    for (std::string_view field : split(text, ':')) {
        std::vector<CpuIndex> cpus = parse_cpu_list(field);
        // `next` does not advance for a field without CPUs, so "0-1::4" gives nodes 0 and 1, not 0
        // and 2.
        if (cpus.empty())
            continue;
        for (CpuIndex c : cpus)
            if (!config.add_cpu(next, c))
                return std::nullopt;
        any = true;
        ++next;
    }
    if (!any)
        return std::nullopt;
    config.custom_affinity = true;
    return config;
}

NumaConfig NumaConfig::all_logical_cpus() {
    NumaConfig config;
    for (CpuIndex c = 0; c < LOGICAL_CPU_COUNT; ++c)
        config.add_cpu(0, c);
    config.custom_affinity = false;
    return config;
}

std::string NumaConfig::to_text() const {
    std::string text;
    for (size_t n = 0; n < nodes.size(); ++n) {
        if (n)
            text += ':';
        bool first_run = true;
        for (auto it = nodes[n].begin(); it != nodes[n].end();) {
            const CpuIndex start = *it;
            CpuIndex end = start;
            // Extends the run while the next CPU is exactly one higher, which relies on ascending
            // order. It leaves `it` on the first CPU after the run, so the outer loop needs no
            // step of its own.
            for (++it; it != nodes[n].end() && *it == end + 1; ++it)
                end = *it;
            if (!first_run)
                text += ',';
            first_run = false;
            text += std::to_string(start);
            if (end != start)
                text += '-' + std::to_string(end);
        }
    }
    return text;
}

void NumaConfig::pin_calling_thread(NumaIndex node) const {
    if (node >= nodes.size() || nodes[node].empty())
        exit_process_now(1);
    // The mask only ever covers CPUs the start-up query could see, so a huge
    // CPU number in a user's layout cannot size it; such a CPU cannot be
    // bound, and a node of nothing else fails like a rejected affinity call.
    const CpuIndex top = std::min(*nodes[node].rbegin(), MAX_AFFINITY_CPUS - 1);
    const size_t count = size_t(top) + 1;
    cpu_set_t* mask = CPU_ALLOC(count);
    if (!mask)
        exit_process_now(1);
    // The _S macros take the mask's size in bytes, rounded up to whole words: if the highest CPU
    // is 64, 65 bits are needed, which makes 16 bytes with 64-bit words.
    const size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, mask);
    bool any = false;
    for (CpuIndex c : nodes[node]) {
        if (c > top)
            break;
        CPU_SET_S(c, bytes, mask);
        any = true;
    }
    const bool ok = any && sched_setaffinity(0, bytes, mask) == 0;
    CPU_FREE(mask);
    if (!ok)
        exit_process_now(1);
    sched_yield();
}

void NumaConfig::report_numa_job_failure() {
    std::fputs("Failed to execute function on NUMA node\n", stderr);
    std::fflush(stderr);
    exit_process_now(1);
}

bool NumaConfig::should_bind_threads(size_t thread_count) const {
    if (nodes.empty())
        return false;
    size_t largest = 0;
    for (const CpuSet& s : nodes)
        largest = std::max(largest, s.size());
    size_t big_nodes = 0;
    for (const CpuSet& s : nodes)
        if (double(s.size()) / double(largest) > 0.6)
            ++big_nodes;
    // Few threads on large nodes stay unbound. Two nodes of 64 CPUs give largest / 2 = 32 and 4 *
    // big_nodes = 8, so 4 threads are not bound, but 8 threads are, because 8 > 8 fails.
    if (largest / 2 >= thread_count && 4 * big_nodes > thread_count)
        return false;
    return nodes.size() >= 2;
}

std::vector<NumaIndex> NumaConfig::assign_threads_to_nodes(size_t thread_count) const {
    std::vector<NumaIndex> assignment(thread_count, 0);
    if (nodes.size() <= 1)
        return assignment;
    std::vector<size_t> counts(nodes.size(), 0);
    for (size_t t = 0; t < thread_count; ++t) {
        NumaIndex best = 0;
        float best_ratio = FLT_MAX;
        for (NumaIndex n = 0; n < nodes.size(); ++n) {
            // The load the node would have with this thread added. For nodes of 8 and 4 CPUs and
            // three threads, 1/8 beats 1/4, then 2/8 ties with 1/4 and the lower node wins, then
            // 1/4 beats 3/8: the result is 0, 0, 1. An empty node gives infinity, which is not
            // below FLT_MAX, so it is not picked.
            const float ratio = float(counts[n] + 1) / float(nodes[n].size());
            if (ratio < best_ratio) {
                best_ratio = ratio;
                best = n;
            }
        }
        assignment[t] = best;
        ++counts[best];
    }
    return assignment;
}

uint64_t NumaConfig::replica_discriminator(NumaIndex node, const std::string& sysfs_root) const {
    TopologySource source;
    source.sysfs_root = sysfs_root;
    // Detected without the affinity filter, so processes started with different CPU masks on one
    // machine can still arrive at the same layout text and hash.
    const NumaConfig system = detect(NUMA_MODE_NODES, false, source);
    NumaIndex hardware_node = 0;
    if (node < nodes.size() && !nodes[node].empty()) {
        auto it = system.node_by_cpu.find(*nodes[node].begin());
        if (it != system.node_by_cpu.end())
            hardware_node = it->second;
    }
    return murmur_hash64(system.to_text() + "$" + std::to_string(hardware_node));
}

}  // namespace QV_NS
