/*
 * Follows the per-node copies of a network from first build to release, and checks the texts that
 * report them. A `NumaReplicaRegistry` holds the node layout and tracks the `Networks` objects
 * made on it. `prepare_replicate_from` fills slot 0, while the slots of further nodes stay empty
 * until `replica` or `ensure_present` asks for them. `replace_config` on the registry reaches back
 * into the tracked objects and resets their slots, so the registry has to outlive them. The report
 * tests at the end need no network at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/large_pages.h"
#include "platform/numa_report.h"
#include "platform/platform_test_support.h"
#include "platform/test_network.h"

using namespace QV_NS;
using namespace QV_NS::platform_test;
using Eval::NNUE::Network;
using Networks = LazyNumaReplicatedSystemWide<Network>;

namespace {

// Layouts over CPUs this process may use: one node of the first CPU, or two
// nodes of the first and last CPU.
NumaConfig one_cpu_layout() { return *NumaConfig::from_text(std::to_string(*STARTUP_AFFINITY.get().begin())); }
// A colon separates nodes in the layout text, so CPUs 0 to 7 give "0:7". With a single CPU both
// ends would name the same one, hence no value.
std::optional<NumaConfig> two_node_layout() {
    const CpuSet& s = STARTUP_AFFINITY.get();
    if (s.size() < 2)
        return std::nullopt;
    return NumaConfig::from_text(std::to_string(*s.begin()) + ":" + std::to_string(*s.rbegin()));
}

// Compares only the first NETWORK_SHARED_BYTES of the object, so a difference after that point
// goes unseen. The private fallback test compares all of sizeof(Network) instead.
bool same_weights(const Network& a, const Network& b) {
    return std::memcmp(&a, &b, Eval::NNUE::NETWORK_SHARED_BYTES) == 0;
}

TEST(NumaReplicated, DetectedSingleNodeHasOneSlot) {
    TempDir tmp;
    NumaReplicaRegistry registry(NumaConfig::detect(2, true));
    if (registry.config.needs_replication())
        GTEST_SKIP() << "this machine has several nodes";
    auto net = make_test_network(21);
    {
        Networks networks(registry, {tmp.path(), "/sys", {}});
        EXPECT_EQ(registry.tracked.count(&networks), 1u);
        networks.prepare_replicate_from(make_test_network(21));  // the source goes right after
        ASSERT_EQ(networks.slot_count(), 1u);
        EXPECT_EQ(replica_report_lines(networks), std::vector<std::string>{"Network replica 1: Shared memory."});
        EXPECT_TRUE(same_weights(networks.replica(0), *net));
    }
    // Read only after the inner scope ends, because the destructor of `networks` is what must take
    // it off the list.
    EXPECT_TRUE(registry.tracked.empty());
}

TEST(NumaReplicated, PrivateFallbackIsReportedAndFreed) {
    NumaReplicaRegistry registry(NumaConfig::detect(2, true));
    auto net = make_test_network(22);
    // Baseline from before the object exists: the count must rise while the local copy lives and
    // return to this value once it is destroyed.
    const size_t blocks = registered_large_page_count();
    {
        Networks networks(registry, {"/nonexistent-qv-dir", "/sys", {}});
        networks.prepare_replicate_from(*net);
        EXPECT_EQ(replica_report_line(1, networks.slot(0)),
                  "Network replica 1: Local memory. Shared memory not supported by the OS. Local "
                  "allocation fallback.");
        EXPECT_EQ(std::memcmp(&networks.replica(0), net.get(), sizeof(Network)), 0);
        EXPECT_GT(registered_large_page_count(), blocks);
    }
    EXPECT_EQ(registered_large_page_count(), blocks);
}

TEST(NumaReplicated, CustomSingleNodeBuildsReplicaZeroBound) {
    TempDir tmp;
    NumaReplicaRegistry registry(one_cpu_layout());
    ASSERT_TRUE(registry.config.needs_replication());  // custom layouts always replicate
    auto net = make_test_network(23);
    Networks networks(registry, {tmp.path(), "/sys", {}});
    networks.prepare_replicate_from(*net);
    EXPECT_EQ(networks.slot_count(), 1u);
    EXPECT_EQ(networks.slot(0).status(), REPLICA_STATUS_SHARED);
}

TEST(NumaReplicated, LazyReplicaOfASecondNode) {
    auto layout = two_node_layout();
    if (!layout)
        GTEST_SKIP() << "needs two CPUs";
    TempDir tmp;
    NumaReplicaRegistry registry(*layout);
    auto net = make_test_network(24);
    Networks networks(registry, {tmp.path(), "/sys", {}});
    networks.prepare_replicate_from(*net);
    ASSERT_EQ(networks.slot_count(), 2u);
    // Looking at a slot or reporting on it does not build it. Keep these checks ahead of the first
    // `replica(1)` call, which does.
    EXPECT_EQ(networks.slot(1).status(), REPLICA_STATUS_NONE);
    EXPECT_FALSE(networks.slot(1).error_text().has_value());
    EXPECT_EQ(replica_report_lines(networks),
              (std::vector<std::string>{"Network replica 1: Shared memory.", "Network replica 2: No allocation."}));

    // Many threads ask at once: one replica, built once, seen by all.
    std::vector<const Network*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop moves on while the threads run. Each thread writes
    // its own element, so no lock is needed, and the joins come before any read.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &networks.replica(1); });
    for (auto& t : threads)
        t.join();
    for (const Network* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(&networks.replica(1), seen[0]) << "the replica was built more than once";
    EXPECT_EQ(networks.slot(1).status(), REPLICA_STATUS_SHARED);
    EXPECT_TRUE(same_weights(networks.replica(1), *net));
    // One machine node: both logical nodes map the one system-wide copy.
    EXPECT_FALSE(std::get<1>(networks.slot(1).backend)->created);

    // A new layout drops every replica but 0, which keeps the same weights.
    registry.replace_config(*layout);
    ASSERT_EQ(networks.slot_count(), 2u);
    // Checked through `slot`, since `replica(1)` would fill it again. The pointers in `seen`
    // belong to the dropped replica and must not be followed from here on.
    EXPECT_EQ(networks.slot(1).status(), REPLICA_STATUS_NONE);
    EXPECT_TRUE(same_weights(networks.replica(0), *net));
    // And a layout that needs no replication leaves one slot.
    registry.replace_config(NumaConfig::detect(2, true));
    if (!registry.config.needs_replication())
        EXPECT_EQ(networks.slot_count(), 1u);
    EXPECT_TRUE(same_weights(networks.replica(0), *net));
}

TEST(NumaReplicated, FiftyRebuildsLeaveNothingBehind) {
    TempDir tmp;
    auto layout = two_node_layout();
    NumaReplicaRegistry registry(layout ? *layout : one_cpu_layout());
    auto net = make_test_network(25);
    Networks networks(registry, {tmp.path(), "/sys", {}});
    // Every tenth rebuild also fills the lazy replica of the second node
    // (attaching to the first node's copy); a leak on either path shows.
    int rebuilds = 0;
    // The counter is tested before it grows, so after the reset to 0 the 50 measured passes fill
    // every slot at 0, 10, 20, 30 and 40. The last pass runs at 49 and skips the fill, as does the
    // warm-up pass just before the baseline (counter 1), so both sets of counts are taken in the
    // same state.
    auto rebuild = [&] {
        networks.prepare_replicate_from(*net);
        if (rebuilds++ % 10 == 0)
            for (size_t n = 0; n < networks.slot_count(); ++n)
                networks.ensure_present(n);
    };
    rebuild();  // first use settles lazily made process state (thread stacks, ...)
    rebuild();
    rebuilds = 0;
    const size_t fds = open_descriptor_count();
    const size_t maps = mapping_count();
    const size_t socks = socket_files_below(tmp.path()).size();
    const size_t registered = shm::registered_socket_count();
    const size_t blocks = registered_large_page_count();
    for (int i = 0; i < 50; ++i)
        rebuild();
    EXPECT_EQ(registered_large_page_count(), blocks);
    EXPECT_EQ(open_descriptor_count(), fds);
    EXPECT_EQ(mapping_count(), maps);
    EXPECT_EQ(socket_files_below(tmp.path()).size(), socks);
    EXPECT_EQ(shm::registered_socket_count(), registered);
    EXPECT_EQ(networks.slot(0).status(), REPLICA_STATUS_SHARED);
}

TEST(NumaReplicatedDeathTest, RegistryOutlivedByATrackedObjectExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        auto* registry = new NumaReplicaRegistry(one_cpu_layout());
        new Networks(*registry, {"/nonexistent-qv-dir", "/sys", {}});  // never destroyed
        delete registry;
        return 0;
    };
    // Reaching the end of `run` would give exit code 0 and fail the test, so code 1 has to come
    // from inside it. The pattern also demands that nothing is written to stderr.
    EXPECT_EXIT(std::exit(run()), testing::ExitedWithCode(1), "^$");
}

TEST(NumaReport, ThreadTexts) {
    NumaConfig two8 = *NumaConfig::from_text("0-7:8-15");
    NumaConfig three = *NumaConfig::from_text("0-15:16-19:20-23");
    NumaConfig custom = *NumaConfig::from_text("0-3:4-7");
    EXPECT_EQ(thread_allocation_text(1, two8, {}), "Using 1 thread");
    EXPECT_EQ(thread_allocation_text(3, two8, {}), "Using 3 threads");
    // Each pair is threads bound over CPUs in the node: the assignment 0, 1, 0, 1 puts two threads
    // on each node of eight CPUs.
    EXPECT_EQ(thread_allocation_text(4, two8, {0, 1, 0, 1}), "Using 4 threads with NUMA node thread binding: 2/8:2/8");
    EXPECT_EQ(thread_binding_text(three, three.assign_threads_to_nodes(2)), "2/16:0/4:0/4");
    EXPECT_EQ(thread_allocation_text(1, custom, {0}), "Using 1 thread with NUMA node thread binding: 1/4:0/4");
    EXPECT_EQ(thread_binding_text(custom, {}), "");
}

TEST(NumaReport, ReplicaStatusTexts) {
    EXPECT_STREQ(replica_status_text(0), "No allocation.");
    EXPECT_STREQ(replica_status_text(1), "Local memory.");
    EXPECT_STREQ(replica_status_text(2), "Shared memory.");
    EXPECT_STREQ(replica_status_text(3), "Unknown status.");
    EXPECT_STREQ(replica_status_text(-1), "Unknown status.");
    ReplicaSlot empty;
    EXPECT_EQ(replica_report_line(4, empty), "Network replica 4: No allocation.");
    ReplicaSlot unengaged;
    // The second alternative can be selected yet hold nothing, or hold a `SharedMemory` that maps
    // nothing. Both report "No allocation.", and only the error text tells them apart.
    unengaged.backend.emplace<1>();
    EXPECT_EQ(replica_report_line(1, unengaged), "Network replica 1: No allocation. Shared memory not initialized");
    unengaged.backend.emplace<1>(shm::SharedMemory{});
    EXPECT_EQ(replica_report_line(1, unengaged), "Network replica 1: No allocation. Shared memory is not mapped");
    ReplicaSlot no_copy;
    no_copy.backend.emplace<2>();
    EXPECT_EQ(replica_report_line(2, no_copy), "Network replica 2: No allocation. Not initialized");
}

}  // namespace
