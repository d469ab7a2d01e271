// The test-network generator's files load and carry the generated network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "nnue/random_network.h"
#include "support/nnue_test_support.h"
#include "support/temp_dir.h"

namespace QV_NS::Eval::NNUE {
namespace {

// Runs the generator as a separate process and compares its file with the network built in memory
// from the same seed, which covers generating, writing and loading together.
TEST(Netgen, RandomNetworkFileLoadsAsGenerated) {
    const std::string tool = std::string(QV_BUILD_DIR) + "/netgen";
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "netgen not built";
    TestSupport::TempDir dir;
    const std::string cmd = tool + " random --seed " + std::to_string(Testing::TEST_NETWORK_SEED)
                            + " --output " + dir.file("gen.nnue") + " > /dev/null";
    // The shell returns the tool's exit status, and zero is needed before the file is worth
    // loading.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    NetworkPtr net = allocate_network();
    NetworkFileInfo info;
    Network::load_file(*net, dir.path(), "gen.nnue", info);
    // load_file returns no status here; a recorded file name is the sign that it succeeded.
    ASSERT_TRUE(info.current_file);
    EXPECT_EQ(info.description, random_network_description(Testing::TEST_NETWORK_SEED));
    EXPECT_TRUE(Testing::same_weights(*net, Testing::shared_random_network()));
    // Bad arguments fail by exit status.
    EXPECT_NE(std::system((tool + " random --output " + dir.file("d.nnue") + " 2> /dev/null").c_str()), 0);
    // An unknown command must fail too, just like the missing seed above.
    EXPECT_NE(std::system((tool + " nonsense --output " + dir.file("d.nnue") + " 2> /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
