// Runs the probes of every engine copy this processor supports and checks that
// they agree with the portable copy. Copies the processor cannot run are
// compiled and linked but reported as not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu_features.h"

// Declares the two entry points of one copy in that copy's own namespace. The struct must keep the
// members and order of the one in probes.h, because linking does not compare layouts.
#define X(level)                                                  \
    namespace Marrowbay_##level {                                 \
    struct LevelProbeInfo {                                       \
        std::string arch_name;                                    \
        std::vector<std::string> probes;                          \
    };                                                            \
    LevelProbeInfo level_probe_setup();                           \
    std::string level_probe_run(const std::string& name);         \
    }
QV_BUILT_LEVEL_LIST
#undef X

namespace {

// Gives all copies one shape. Each copy has its own LevelProbeInfo type, so the portable copy's
// type serves as the common one.
struct CopyHandle {
    std::string level;
    Marrowbay_x86_64::LevelProbeInfo (*setup)();
    std::string (*run)(const std::string&);
};

// Relies on every Info having the same two members; their types are standard ones and convert
// directly.
template <typename Info>
Marrowbay_x86_64::LevelProbeInfo convert(const Info& i) {
    return {i.arch_name, i.probes};
}

std::vector<CopyHandle> all_copies() {
    std::vector<CopyHandle> copies;
// The lambda captures nothing and therefore converts to a plain function pointer. Collecting the
// handles runs no code of a copy.
#define X(level)                                                                      \
    copies.push_back({#level, [] { return convert(Marrowbay_##level::level_probe_setup()); }, \
                      Marrowbay_##level::level_probe_run});
    QV_BUILT_LEVEL_LIST
#undef X
    return copies;
}

TEST(Levels, EveryRunnableCopyAgreesWithThePortableCopy) {
    const CpuFeatures cpu = CpuFeatures::read();
    std::vector<CopyHandle> copies = all_copies();
    ASSERT_FALSE(copies.empty());
    // The portable copy must be first in the build's list: it supplies the expected texts, and the
    // loop below starts at index 1.
    ASSERT_EQ(copies[0].level, "x86_64");
    const Marrowbay_x86_64::LevelProbeInfo base = copies[0].setup();
    std::vector<std::string> expected;
    for (const std::string& probe : base.probes) {
        expected.push_back(copies[0].run(probe));
        std::printf("[    PROBE ] %s: %s\n", probe.c_str(), expected.back().c_str());
    }
    for (size_t i = 1; i < copies.size(); ++i) {
        // Asked before setup, since setup already executes code built for that level and could
        // stop the process with an illegal instruction.
        if (!cpu.runs(copies[i].level.c_str())) {
            std::printf("[  SKIPPED ] copy %s: this processor lacks its instructions; compiled, not run\n",
                        copies[i].level.c_str());
            continue;
        }
        const Marrowbay_x86_64::LevelProbeInfo info = copies[i].setup();
        // Expected texts are matched by index, so the names must agree in order as well as in
        // content. A mismatch here ends the test.
        ASSERT_EQ(info.probes, base.probes) << copies[i].level;
        size_t differing = 0;
        for (size_t p = 0; p < base.probes.size(); ++p) {
            const std::string got = copies[i].run(base.probes[p]);
            EXPECT_EQ(got, expected[p]) << "probe " << base.probes[p] << " differs in copy " << info.arch_name;
            // Adds 0 or 1. The EXPECT above does not stop the loop, so the verdict line counts
            // every differing probe.
            differing += got != expected[p];
        }
        // The copy's verdict line: a copy with any differing probe is never reported as agreeing.
        if (differing)
            std::printf("[  FAILED  ] copy %s (%s): %zu of %zu probes differ\n", copies[i].level.c_str(),
                        info.arch_name.c_str(), differing, base.probes.size());
        else
            std::printf("[       OK ] copy %s (%s): %zu probes agree\n", copies[i].level.c_str(),
                        info.arch_name.c_str(), base.probes.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
