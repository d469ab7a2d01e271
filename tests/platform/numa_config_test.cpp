#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/numa_config.h"
#include "platform/text_helpers.h"
#include "platform/platform_test_support.h"

using namespace QV_NS;
using platform_test::TempDir;
using platform_test::write_file;

namespace {

std::vector<CpuIndex> range(CpuIndex first, CpuIndex last) {
    std::vector<CpuIndex> v;
    for (CpuIndex c = first; c <= last; ++c)
        v.push_back(c);
    return v;
}

TEST(ParseCpuList, Table) {
    struct Case {
        const char* text;
        std::vector<CpuIndex> cpus;
    } cases[] = {
        {"", {}},
        {"0-3,8,10-9,a,5-6-7,,12", {0, 1, 2, 3, 8, 12}},
        {"0-7\n", range(0, 7)},  // a sysfs line
        {"5", {5}},
        {"3,1,3", {3, 1, 3}},  // text order, duplicates kept
        {",", {}},
        {"1,", {1}},
        {"-", {}},
        {"-3", {}},
        {"3-", {}},
        {"2-2", {2}},
        {"+4", {4}},
        {"18446744073709551615", {UINT64_MAX}},
        {"18446744073709551614-18446744073709551615", {UINT64_MAX - 1, UINT64_MAX}},
        {"18446744073709551616", {}},
        {"1 ,2", {1, 2}},
        {"1x,2", {2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << "'" << c.text << "'";

    EXPECT_EQ(parse_cpu_list("0-1048575").size(), 1048576u);
    EXPECT_TRUE(parse_cpu_list("0-1048576").empty());
    EXPECT_EQ(parse_cpu_list("1-1048576").size(), 1048576u);
}

TEST(NumaConfigText, FromTextAndBack) {
    struct Case {
        const char* text;
        const char* form;  // null: invalid
        size_t nodes;
    } cases[] = {
        {"0-3,8:4-7", "0-3,8:4-7", 2},
        {"1-3,5,7-8", "1-3,5,7-8", 1},
        {"7,5,6", "5-7", 1},
        {"::0-1::2:", "0-1:2", 2},  // empty fields use no node number
        {"0:x:1", "0:1", 2},        // a field of nothing readable counts as empty
        {"3-1:0", "0", 1},
        {"0,0", nullptr, 0},        // named twice within one field
        {"0-3:3", nullptr, 0},      // named twice across fields
        {"", nullptr, 0},
        {":", nullptr, 0},
        {"x", nullptr, 0},
        {"0-1048576", nullptr, 0},  // too long a range reads as nothing
    };
    for (const Case& c : cases) {
        std::optional<NumaConfig> cfg = NumaConfig::from_text(c.text);
        if (!c.form) {
            EXPECT_FALSE(cfg.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(cfg.has_value()) << c.text;
        EXPECT_EQ(cfg->to_text(), c.form) << c.text;
        EXPECT_EQ(cfg->num_nodes(), c.nodes) << c.text;
        EXPECT_TRUE(cfg->custom_affinity);
        // Reading the text form back gives the same layout.
        std::optional<NumaConfig> again = NumaConfig::from_text(cfg->to_text());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->nodes, cfg->nodes);
    }
    EXPECT_EQ(NumaConfig{}.to_text(), "");
    EXPECT_EQ(NumaConfig::from_text("9,2:40")->highest_cpu, 40u);
}

TEST(NumaConfig, AddCpu) {
    NumaConfig c;
    EXPECT_TRUE(c.add_cpu(2, 9));
    EXPECT_EQ(c.nodes.size(), 3u);
    EXPECT_TRUE(c.nodes[0].empty());
    EXPECT_FALSE(c.add_cpu(0, 9));  // already placed
    EXPECT_TRUE(c.add_cpu(0, 4));
    EXPECT_EQ(c.node_by_cpu.at(9), 2u);
    EXPECT_EQ(c.highest_cpu, 9u);
    bool flag = false;
    NumaConfig::reset_to_fallback(flag, c);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(c.nodes.empty());
    EXPECT_TRUE(c.node_by_cpu.empty());
    EXPECT_EQ(c.highest_cpu, 0u);
}

// A sysfs tree in a temporary directory.
class Sysfs {
public:
    TopologySource source(std::optional<CpuSet> allowed = std::nullopt, uint64_t cpus = 8) const {
        TopologySource s;
        s.sysfs_root = dir_.path();
        s.startup_affinity = std::move(allowed);
        s.logical_cpu_count = cpus;
        return s;
    }
    void online(const std::string& text) { write_file(dir_.path() + "/devices/system/node/online", text); }
    void node(int n, const std::string& cpulist) {
        write_file(dir_.path() + "/devices/system/node/node" + std::to_string(n) + "/cpulist", cpulist);
    }
    // Every CPU of `cpus` shares the given level-3 list.
    void l3(const std::vector<CpuIndex>& cpus, const std::string& list) {
        for (CpuIndex c : cpus)
            write_file(dir_.path() + "/devices/system/cpu/cpu" + std::to_string(c) +
                           "/cache/index3/shared_cpu_list",
                       list);
    }
    // Consecutive level-3 domains of the given sizes starting at CPU `first`.
    void l3_domains(CpuIndex first, const std::vector<CpuIndex>& sizes) {
        for (CpuIndex s : sizes) {
            l3(range(first, first + s - 1), std::to_string(first) + "-" + std::to_string(first + s - 1) + "\n");
            first += s;
        }
    }

private:
    TempDir dir_{"qv-sysfs"};
};

TEST(NumaDetect, NodeLayouts) {
    {
        Sysfs fs;
        fs.online("0-1\n");
        fs.node(0, "0-3\n");
        fs.node(1, "4-7\n");
        NumaConfig c = NumaConfig::detect(0, false, fs.source());
        EXPECT_EQ(c.to_text(), "0-3:4-7");
        EXPECT_TRUE(c.custom_affinity);
        EXPECT_TRUE(c.needs_replication());
        // Respecting an affinity of CPUs 1, 2 and 6 only.
        NumaConfig r = NumaConfig::detect(0, true, fs.source(CpuSet{1, 2, 6}));
        EXPECT_EQ(r.to_text(), "1-2:6");
        EXPECT_FALSE(r.custom_affinity);
    }
    {
        // An empty (memory-only) node 0 and node 2 with CPUs: one logical node
        // that keeps the sysfs node number in node_by_cpu.
        Sysfs fs;
        fs.online("0,2\n");
        fs.node(0, "\n");
        fs.node(2, "4-7\n");
        NumaConfig c = NumaConfig::detect(0, true, fs.source(CpuSet{4, 5, 6, 7}));
        EXPECT_EQ(c.to_text(), "4-7");
        EXPECT_EQ(c.num_nodes(), 1u);
        for (CpuIndex cpu = 4; cpu <= 7; ++cpu)
            EXPECT_EQ(c.node_by_cpu.at(cpu), 2u);
        EXPECT_FALSE(c.needs_replication());
    }
    {
        // A memory-only node between two nodes.
        Sysfs fs;
        fs.online("0-2");
        fs.node(0, "0-1");
        fs.node(1, "");
        fs.node(2, "2-3");
        EXPECT_EQ(NumaConfig::detect(0, false, fs.source()).to_text(), "0-1:2-3");
    }
}

TEST(NumaDetect, MissingFilesFallBackToOneNode) {
    {
        Sysfs fs;  // nothing at all
        EXPECT_EQ(NumaConfig::detect(0, false, fs.source(std::nullopt, 6)).to_text(), "0-5");
        EXPECT_EQ(NumaConfig::detect(0, true, fs.source(CpuSet{1, 3, 9}, 6)).to_text(), "1,3");
        EXPECT_EQ(NumaConfig::detect(2, false, fs.source(std::nullopt, 6)).to_text(), "0-5");
    }
    {
        Sysfs fs;
        fs.online("");  // empty online file
        EXPECT_EQ(NumaConfig::detect(0, false, fs.source(std::nullopt, 3)).to_text(), "0-2");
    }
    {
        Sysfs fs;  // a listed node without a cpulist file drops the whole layout
        fs.online("0-1");
        fs.node(0, "0-3");
        EXPECT_EQ(NumaConfig::detect(0, false, fs.source(std::nullopt, 2)).to_text(), "0-1");
    }
    {
        Sysfs fs;  // a hopeless node number is ignored, not allocated for
        fs.online("0,4000000000");
        fs.node(0, "0-1");
        EXPECT_EQ(NumaConfig::detect(0, false, fs.source()).to_text(), "0-1");
    }
}

TEST(NumaDetect, CacheSplitBundling) {
    struct Case {
        std::vector<CpuIndex> domains;
        const char* form;
    } cases[] = {
        {{8, 8, 8, 8}, "0-31"},
        {{8, 8, 8, 8, 8, 8, 8, 8}, "0-31:32-63"},
        {{16, 16, 16}, "0-31:32-47"},
        {{12, 12, 12}, "0-23:24-35"},
        {{64}, "0-63"},
        {{20, 20, 8, 4}, "0-19:20-51"},
    };
    for (const Case& c : cases) {
        Sysfs fs;
        CpuIndex total = 0;
        for (CpuIndex s : c.domains)
            total += s;
        fs.online("0");
        fs.node(0, "0-" + std::to_string(total - 1));
        fs.l3_domains(0, c.domains);
        EXPECT_EQ(NumaConfig::detect(2, false, fs.source()).to_text(), c.form) << c.form;
        // Without bundling every domain is a node; whole nodes ignore caches.
        EXPECT_EQ(NumaConfig::detect(1, false, fs.source()).num_nodes(), c.domains.size());
        EXPECT_EQ(NumaConfig::detect(0, false, fs.source()).to_text(), "0-" + std::to_string(total - 1));
    }
}

TEST(NumaDetect, CacheSplitNeverBundlesAcrossNodes) {
    Sysfs fs;
    fs.online("0-1");
    fs.node(0, "0-7");
    fs.node(1, "8-15");
    fs.l3_domains(0, {4, 4, 4, 4});
    NumaConfig c = NumaConfig::detect(2, false, fs.source());
    EXPECT_EQ(c.to_text(), "0-7:8-15");
    EXPECT_EQ(NumaConfig::detect(1, false, fs.source()).to_text(), "0-3:4-7:8-11:12-15");
}

TEST(NumaDetect, CacheSplitOddCases) {
    {
        // A shared list naming a CPU the node layout does not hold (offline,
        // say) leaves it out; the detection does not stop.
        Sysfs fs;
        fs.online("0");
        fs.node(0, "0-3");
        fs.l3({0, 1, 2, 3}, "0-5\n");
        NumaConfig c = NumaConfig::detect(2, false, fs.source());
        EXPECT_EQ(c.to_text(), "0-3");
    }
    {
        // Respected affinity: CPUs outside it are only marked as seen.
        Sysfs fs;
        fs.online("0");
        fs.node(0, "0-7");
        fs.l3_domains(0, {4, 4});
        EXPECT_EQ(NumaConfig::detect(1, true, fs.source(CpuSet{1, 2, 6})).to_text(), "1-2:6");
    }
    {
        // Some CPUs without cache files: they join no domain.
        Sysfs fs;
        fs.online("0");
        fs.node(0, "0-5");
        fs.l3({0, 1}, "0-1");
        fs.l3({4}, "4");
        EXPECT_EQ(NumaConfig::detect(1, false, fs.source()).to_text(), "0-1:4");
    }
    {
        // Overlapping (inconsistent) lists: each CPU joins one domain only.
        Sysfs fs;
        fs.online("0");
        fs.node(0, "0-7");
        fs.l3({0}, "0-5");
        fs.l3({6}, "4-7");
        EXPECT_EQ(NumaConfig::detect(1, false, fs.source()).to_text(), "0-5:6-7");
    }
    {
        // No cache file at all: the node layout.
        Sysfs fs;
        fs.online("0-1");
        fs.node(0, "0-1");
        fs.node(1, "2-3");
        EXPECT_EQ(NumaConfig::detect(2, false, fs.source()).to_text(), "0-1:2-3");
    }
}

TEST(NumaConfig, ThisMachineIsDetected) {
    NumaConfig c = NumaConfig::detect(2, true);
    ASSERT_GE(c.num_nodes(), 1u);
    size_t cpus = 0;
    for (const CpuSet& n : c.nodes) {
        EXPECT_FALSE(n.empty());
        cpus += n.size();
    }
    EXPECT_EQ(cpus, c.node_by_cpu.size());
    EXPECT_FALSE(c.custom_affinity);
}

TEST(NumaConfig, AllLogicalCpus) {
    NumaConfig c = NumaConfig::all_logical_cpus();
    EXPECT_EQ(c.num_nodes(), 1u);
    EXPECT_EQ(c.num_cpus_in_node(0), LOGICAL_CPU_COUNT);
    EXPECT_FALSE(c.custom_affinity);
}

TEST(NumaConfig, ShouldBindAndAssignment) {
    auto cfg = [](const char* t) { return *NumaConfig::from_text(t); };
    // One node: never bound; small counts on two big nodes stay unbound.
    EXPECT_FALSE(cfg("0-15").should_bind_threads(8));
    EXPECT_FALSE(cfg("0-7:8-15").should_bind_threads(4));
    EXPECT_TRUE(cfg("0-7:8-15").should_bind_threads(5));
    EXPECT_TRUE(cfg("0-7:8-15").should_bind_threads(8));
    EXPECT_FALSE(NumaConfig{}.should_bind_threads(4));
    // 4 x B > n fails with one big node and a small one.
    EXPECT_TRUE(cfg("0-15:16").should_bind_threads(4));

    EXPECT_EQ(cfg("0-7:8-15").assign_threads_to_nodes(4), (std::vector<NumaIndex>{0, 1, 0, 1}));
    EXPECT_EQ(cfg("0-15:16-19:20-23").assign_threads_to_nodes(2), (std::vector<NumaIndex>{0, 0}));
    EXPECT_EQ(cfg("0-3").assign_threads_to_nodes(3), (std::vector<NumaIndex>{0, 0, 0}));
    EXPECT_EQ(cfg("0-1:2-5").assign_threads_to_nodes(3), (std::vector<NumaIndex>{1, 0, 1}));
}

// Two CPUs of the start-up set, when there are two.
std::optional<std::pair<CpuIndex, CpuIndex>> two_cpus() {
    const CpuSet& s = STARTUP_AFFINITY.get();
    if (s.size() < 2)
        return std::nullopt;
    return std::make_pair(*s.begin(), *s.rbegin());
}

CpuSet current_affinity() {
    cpu_set_t* mask = CPU_ALLOC(MAX_AFFINITY_CPUS);
    const size_t bytes = CPU_ALLOC_SIZE(MAX_AFFINITY_CPUS);
    CPU_ZERO_S(bytes, mask);
    sched_getaffinity(0, bytes, mask);
    CpuSet set;
    for (CpuIndex c = 0; c < MAX_AFFINITY_CPUS; ++c)
        if (CPU_ISSET_S(c, bytes, mask))
            set.insert(c);
    CPU_FREE(mask);
    return set;
}

TEST(NumaBinding, ExecuteOnNumaNodeRunsBound) {
    const CpuIndex first = *STARTUP_AFFINITY.get().begin();
    const CpuIndex last = *STARTUP_AFFINITY.get().rbegin();
    NumaConfig c = *NumaConfig::from_text(
        first == last ? std::to_string(first) : std::to_string(first) + ":" + std::to_string(last));
    const CpuSet before = current_affinity();
    for (NumaIndex node = 0; node < c.num_nodes(); ++node) {
        CpuSet seen;
        int runs = 0;
        c.execute_on_numa_node(node, [&] {
            seen = current_affinity();
            ++runs;
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(seen, c.nodes[node]);
    }
    EXPECT_EQ(current_affinity(), before) << "the caller's own binding is untouched";
}

TEST(NumaBinding, BinderBindsOnlyWithAConfiguration) {
    auto cpus = two_cpus();
    if (!cpus)
        GTEST_SKIP() << "needs two CPUs";
    NumaConfig c = *NumaConfig::from_text(std::to_string(cpus->first) + ":" + std::to_string(cpus->second));
    CpuSet bound, unbound;
    NumaIndex bound_node = 9, unbound_node = 9;
    NativeThread t = NativeThread::start_job(0, [&] {
        bound_node = OptionalThreadToNumaNodeBinder{&c, 1}.bind_calling_thread();
        bound = current_affinity();
    });
    t.join();
    const CpuSet before = current_affinity();
    NativeThread u = NativeThread::start_job(0, [&] {
        unbound_node = OptionalThreadToNumaNodeBinder{nullptr, 3}.bind_calling_thread();
        unbound = current_affinity();
    });
    u.join();
    EXPECT_EQ(bound_node, 1u);
    EXPECT_EQ(bound, CpuSet{cpus->second});
    EXPECT_EQ(unbound_node, 3u);
    EXPECT_EQ(unbound, before);
}

TEST(NumaBindingDeathTest, BadNodesAndUnbindableCpusExitWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CpuIndex cpu = *STARTUP_AFFINITY.get().begin();
    NumaConfig two = *NumaConfig::from_text(std::to_string(cpu) + ":" + std::to_string(cpu + 1));
    EXPECT_EXIT(two.pin_calling_thread(3), testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(two.execute_on_numa_node(2, [] {}), testing::ExitedWithCode(1), "^$");
    // A huge CPU number: nothing to bind, and the mask stays small.
    NumaConfig huge = *NumaConfig::from_text("18446744073709551615");
    EXPECT_EXIT(huge.pin_calling_thread(0), testing::ExitedWithCode(1), "^$");
    NumaConfig far = *NumaConfig::from_text("1000000000-1000000003");
    EXPECT_EXIT(far.pin_calling_thread(0), testing::ExitedWithCode(1), "^$");
    // What a node-bound job that cannot be started reports.
    EXPECT_EXIT(NumaConfig::report_numa_job_failure(), testing::ExitedWithCode(1),
                "^Failed to execute function on NUMA node\n$");
}

TEST(NumaBinding, HugeCpuNumbersBesideRealOnesBindTheRealOnes) {
    const CpuIndex cpu = *STARTUP_AFFINITY.get().begin();
    NumaConfig c = *NumaConfig::from_text(std::to_string(cpu) + ",18446744073709551615");
    CpuSet seen;
    c.execute_on_numa_node(0, [&] { seen = current_affinity(); });
    EXPECT_EQ(seen, CpuSet{cpu});
}

TEST(NumaConfig, ReplicaDiscriminator) {
    Sysfs fs;
    fs.online("0-1");
    fs.node(0, "0-3");
    fs.node(1, "4-7");
    const std::string root = fs.source().sysfs_root;
    // A cache split of hardware node 0 into two logical nodes, and node 1.
    NumaConfig logical = *NumaConfig::from_text("0-1:2-3:4-7");
    const uint64_t d0 = logical.replica_discriminator(0, root);
    EXPECT_EQ(d0, murmur_hash64(std::string_view("0-3:4-7$0")));
    EXPECT_EQ(logical.replica_discriminator(1, root), d0);
    EXPECT_EQ(logical.replica_discriminator(2, root), murmur_hash64(std::string_view("0-3:4-7$1")));
    // A CPU the machine does not have counts as hardware node 0.
    EXPECT_EQ(NumaConfig::from_text("99")->replica_discriminator(0, root), d0);
}

}  // namespace
