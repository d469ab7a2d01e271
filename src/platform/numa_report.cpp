/*
 * Turns replica slots and thread assignments into text for the user. The line builders nest: the
 * replica list calls the single-line form for each slot, and the allocation text appends the
 * binding text when there is one.
 */
#include "platform/numa_report.h"

#include <algorithm>

namespace QV_NS {

const char* replica_status_text(int status) {
    switch (status) {
    case REPLICA_STATUS_NONE:
        return "No allocation.";
    case REPLICA_STATUS_LOCAL:
        return "Local memory.";
    case REPLICA_STATUS_SHARED:
        return "Shared memory.";
    default:
        return "Unknown status.";
    }
}

std::string replica_report_line(size_t number, const ReplicaSlot& slot) {
    std::string line = "Network replica " + std::to_string(number) + ": " +
                       replica_status_text(slot.status());
    // A slot on private memory has a status and an error text together, so its line says "Local
    // memory." and then why shared memory is not in use.
    if (std::optional<std::string> error = slot.error_text())
        line += " " + *error;
    return line;
}

std::vector<std::string> replica_report_lines(
    const LazyNumaReplicatedSystemWide<Eval::NNUE::Network>& networks) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < networks.slot_count(); ++i)
        lines.push_back(replica_report_line(i + 1, networks.slot(i)));
    return lines;
}

std::string thread_binding_text(const NumaConfig& config,
                                const std::vector<NumaIndex>& bound_thread_to_node) {
    if (bound_thread_to_node.empty())
        return "";
    const NumaIndex highest =
        *std::max_element(bound_thread_to_node.begin(), bound_thread_to_node.end());
    // Sized by the highest node in use, which may be fewer entries than `config` has nodes; the
    // loop below prints 0 for the rest. Threads on nodes 0, 0, 0 with two nodes of 8 CPUs give
    // "3/8:0/8".
    std::vector<size_t> per_node(highest + 1, 0);
    for (NumaIndex n : bound_thread_to_node)
        ++per_node[n];
    std::string text;
    for (NumaIndex n = 0; n < config.num_nodes(); ++n) {
        if (n)
            text += ':';
        text += std::to_string(n < per_node.size() ? per_node[n] : 0) + "/" +
                std::to_string(config.num_cpus_in_node(n));
    }
    return text;
}

std::string thread_allocation_text(size_t thread_count, const NumaConfig& config,
                                   const std::vector<NumaIndex>& bound_thread_to_node) {
    std::string text = "Using " + std::to_string(thread_count) +
                       (thread_count >= 2 ? " threads" : " thread");
    const std::string binding = thread_binding_text(config, bound_thread_to_node);
    if (!binding.empty())
        text += " with NUMA node thread binding: " + binding;
    return text;
}

}  // namespace QV_NS
