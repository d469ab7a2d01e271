// An engine-like process for the shared-memory tests: builds the network
// replicas from a deterministic test network, reports where they live, and
// waits for a command on standard input.
//
//   platform_shm_peer --tmp DIR [--seed N] [--policy TEXT] [--all-nodes]
//                     [--lock-wait-ms N] [--candidate-ms N] [--candidate-timeout-ms N]
//                     [--umask OCTAL] [--free-fds N]
//   (--free-fds: only N descriptor numbers are free when the replicas are built)
//   platform_shm_peer --probe SOCKET   (connect once, report descriptors received)
//   platform_shm_peer --hold-lock FILE (take the advisory lock, print "LOCKED",
//                                       keep it until end of input)
//
// Output lines: "REPORT <replica line>" per slot, "INODE <n>" (memory file
// inode of replica 1, 0 when private), "CREATED 0|1", "READY". Commands:
// "exit" (tear down, print "DONE", exit 0), "exit-now" (exit 0 without
// teardown), end of input (as "exit").
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/static_init.h"
#include "platform/mappings.h"
#include "platform/numa_report.h"
#include "platform/test_network.h"

using namespace QV_NS;

namespace {

int probe(const char* path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::printf("CONNECT-FAILED\n");
        return 0;
    }
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(s, &msg, 0);
    int fds = 0;
    if (n > 0)
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                fds += int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    std::printf("FDS %d\n", fds);
    return 0;
}

int hold_lock(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        std::printf("LOCK-FAILED\n");
        return 1;
    }
    std::printf("LOCKED\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    return 0;
}

// Leaves only `count` descriptor numbers free below a low limit, as in a
// process started with a small descriptor limit and some files open.
void leave_free_descriptors(int count) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 256);
    setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> filler;
    for (int f; (f = dup(0)) >= 0;)
        filler.push_back(f);
    for (int i = 0; i < count && !filler.empty(); ++i) {
        close(filler.back());
        filler.pop_back();
    }
}

}  // namespace

int main(int argc, char** argv) {
    run_static_initialisers();
    ReplicaPaths paths;
    uint64_t seed = 1;
    std::string policy;
    bool all_nodes = false;
    int free_fds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--probe" && i + 1 < argc)
            return probe(argv[++i]);
        if (a == "--hold-lock" && i + 1 < argc)
            return hold_lock(argv[++i]);
        if (a == "--tmp" && i + 1 < argc)
            paths.tmp_base = argv[++i];
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--policy" && i + 1 < argc)
            policy = argv[++i];
        else if (a == "--all-nodes")
            all_nodes = true;
        else if (a == "--lock-wait-ms" && i + 1 < argc)
            paths.sharing.lock_wait_ms = std::atoi(argv[++i]);
        else if (a == "--candidate-ms" && i + 1 < argc)
            paths.sharing.candidate_budget_ms = std::atoi(argv[++i]);
        else if (a == "--candidate-timeout-ms" && i + 1 < argc)
            paths.sharing.candidate_timeout_ms = std::atoi(argv[++i]);
        else if (a == "--umask" && i + 1 < argc)
            umask(mode_t(std::strtoul(argv[++i], nullptr, 8)));
        else if (a == "--free-fds" && i + 1 < argc)
            free_fds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    std::optional<NumaConfig> config =
        policy.empty() ? NumaConfig::detect(NUMA_MODE_L3_BUNDLED, true) : NumaConfig::from_text(policy);
    if (!config) {
        std::fprintf(stderr, "bad policy\n");
        return 2;
    }
    auto registry = std::make_unique<NumaReplicaRegistry>(std::move(*config));
    auto networks = std::make_unique<LazyNumaReplicatedSystemWide<Eval::NNUE::Network>>(*registry, paths);
    auto source = platform_test::make_test_network(seed);
    if (free_fds >= 0)
        leave_free_descriptors(free_fds);
    networks->prepare_replicate_from(std::move(source));
    if (all_nodes)
        for (size_t n = 0; n < networks->slot_count(); ++n)
            networks->ensure_present(n);

    for (const std::string& line : replica_report_lines(*networks))
        std::printf("REPORT %s\n", line.c_str());
    const ReplicaSlot& first = networks->slot(0);
    const unsigned long inode =
        first.status() == REPLICA_STATUS_SHARED ? platform_test::mapping_inode(first.network()) : 0UL;
    std::printf("INODE %lu\n", inode);
    const auto* shared = std::get_if<1>(&first.backend);
    std::printf("CREATED %d\n", shared && *shared && (*shared)->created ? 1 : 0);
    std::printf("READY\n");
    std::fflush(stdout);

    char command[64];
    while (std::fgets(command, sizeof command, stdin)) {
        if (std::strncmp(command, "exit-now", 8) == 0)
            std::exit(0);
        if (std::strncmp(command, "exit", 4) == 0)
            break;
    }
    networks.reset();
    registry.reset();
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}
