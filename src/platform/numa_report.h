// The texts that tell the user where the network replicas live and how the
// search threads are spread over the NUMA nodes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "board/types.h"
#include "platform/numa_config.h"
#include "platform/numa_replicated.h"

namespace QV_NS {

// "No allocation.", "Local memory.", "Shared memory." or "Unknown status.".
const char* replica_status_text(int status);

// "Network replica <number>: <status text>[ <error text>]"; numbers from 1.
std::string replica_report_line(size_t number, const ReplicaSlot& slot);
std::vector<std::string> replica_report_lines(
    const LazyNumaReplicatedSystemWide<Eval::NNUE::Network>& networks);

// "<threads>/<cpus>" per node of `config`, joined by ":"; empty when the
// threads are not bound (`bound_thread_to_node` empty).
std::string thread_binding_text(const NumaConfig& config,
                                const std::vector<NumaIndex>& bound_thread_to_node);

// "Using <n> thread[s]" plus " with NUMA node thread binding: <binding>"
// when the threads are bound.
std::string thread_allocation_text(size_t thread_count, const NumaConfig& config,
                                   const std::vector<NumaIndex>& bound_thread_to_node);

}  // namespace QV_NS
