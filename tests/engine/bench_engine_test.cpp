// "bench" on an engine in this process: the options, the table, the threads,
// the position and the listeners it leaves behind.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/uci_engine.h"
#include "error_capture.h"
#include "output_capture.h"
#include "support/temp_dir.h"

namespace QV_NS {
namespace {

TEST(BenchEngine, OptionsTablePositionAndListenersAfterTheBench) {
    // A non-const string, because argv needs writable characters. It must outlive the engine's
    // construction from argv.
    std::string program = std::string(QV_BUILD_DIR) + "/quoravel";
    char* argv[] = {program.data(), nullptr};
    auto uci = std::make_unique<UCIEngine>(1, argv);
    Engine& engine = uci->engine;
    ASSERT_EQ(engine.threads.size(), 1u);
    // The table starts at exactly 16 MiB. Comparing bytes, not the option text, shows that the
    // memory itself changed size.
    ASSERT_EQ(engine.tt.cluster_count * sizeof(Cluster), size_t(16) << 20);

    TestSupport::TempDir dir("quoravel-bench-engine");
    const std::string file = dir.file("positions.txt");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // bench opens it.
    std::ofstream(file) << "2bak4/9/3a5/p2Np3p/3n1P3/3pc3P/P4r1c1/B2CC2R1/4A4/3AK1B2 b\n"
                           "4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w\n";
    {
        OutputCapture out;
        ErrorCapture err;
        // Hash 64, 4 threads, depth 3, then the position file. The inner block ends both captures
        // before the second one below begins.
        std::istringstream args("64 4 3 " + file);
        uci->bench(args);
        EXPECT_NE(out.text().find("info depth 3 "), std::string::npos);
        EXPECT_NE(err.text().find("\nPosition: 2/2 (4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w - - 0 1)\n"),
                  std::string::npos);
    }
    EXPECT_EQ(engine.options["Hash"].current_value, "64");
    EXPECT_EQ(engine.options["Threads"].current_value, "4");
    EXPECT_EQ(engine.threads.size(), 4u);
    EXPECT_EQ(engine.tt.cluster_count * sizeof(Cluster), size_t(64) << 20);
    // The last position of the file stays on the board, with the counters it lacked filled in.
    EXPECT_EQ(engine.pos.fen(), "4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w - - 0 1");

    // The normal listener prints again after the bench.
    OutputCapture out;
    Search::LimitsType limits;
    limits.depth = 2;
    limits.start_time = now_ms();
    engine.start_search(limits);
    // The search runs on the engine's threads, so the captured text is complete only after this
    // wait.
    engine.wait_until_main_thread_idle();
    EXPECT_NE(out.text().find("info depth 2 "), std::string::npos);
    EXPECT_NE(out.text().find("bestmove "), std::string::npos);
}

}  // namespace
}  // namespace QV_NS
