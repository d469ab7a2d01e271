// Cross-copy probes of the platform layer: hashes, CPU lists, NUMA text forms
// and shared-memory names, which processes running different copies must agree on.
#include "platform/numa_config.h"
#include "platform/shared_memory.h"
#include "platform/text_helpers.h"
#include "probes.h"
#include "../platform/test_network.h"

namespace QV_NS {

// Hashes, CPU-list reading and the NUMA text form: names of shared memory
// and replica discriminators must agree between processes running
// different copies.
std::string probe_platform_text() {
    std::string out;
    const char* texts[] = {"", "a", "abcdefgh", "The quick brown fox", "0-3:4-7$1"};
    for (const char* t : texts)
        out += std::to_string(murmur_hash64(std::string_view(t))) + " ";
    for (const char* list : {"0-3,8,10-9,a,5-6-7,,12", " 7\n", "18446744073709551615", "1-3,2"}) {
        for (CpuIndex c : parse_cpu_list(list))
            out += std::to_string(c) + ",";
        out += ";";
    }
    for (const char* policy : {"0-3,8:4-7", "::5,1-2:9", "0,0", "7,5,6"}) {
        std::optional<NumaConfig> cfg = NumaConfig::from_text(policy);
        out += cfg ? cfg->to_text() : std::string("invalid");
        out += "|";
    }
    const NumaConfig two = *NumaConfig::from_text("0-7:8-15");
    for (NumaIndex n : two.assign_threads_to_nodes(5))
        out += std::to_string(n);
    return out;
}

std::string probe_network_content_hash() {
    auto net = platform_test::make_test_network(77);
    const shm::SharedMemoryNames n =
        shm::shared_memory_names(shm::network_content_hash(*net), 1, 2, "/base");
    return std::to_string(shm::network_content_hash(*net)) + " " + n.name + " " + n.socket_dir;
}

}  // namespace QV_NS
