// The default network "quoravel.nnue" that the build writes beside the engine:
// it loads through the normal loader, knows the material, and is symmetric.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/piece_tables.h"
#include "nnue/default_network.h"
#include "nnue/evaluate.h"
#include "nnue/network_allocation.h"
#include "support/accumulator_check.h"
#include "support/nnue_test_support.h"
#include "support/random_positions.h"
#include "support/temp_dir.h"

namespace QV_NS::Eval::NNUE {
namespace {

using Testing::StackedGame;

const std::string DEFAULT_NETWORK_PATH = std::string(QV_BUILD_DIR) + "/" + DEFAULT_NETWORK_NAME;

// The default network as the engine loads it: an empty name, looked for in
// the working directory (an empty scratch one here) and then beside the
// program (the build directory). Loaded once per binary.
struct LoadedDefault {
    NetworkPtr net = allocate_network();
    NetworkFileInfo info;
    std::string name;
    LoadedDefault() {
        TestSupport::TempDir empty;
        Testing::WorkingDir cwd(empty.path());
        Network::load(*net, QV_BUILD_DIR, name, info);
    }
};
const LoadedDefault& loaded_default() {
    static LoadedDefault d;
    return d;
}

class DefaultNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loaded_default().info.current_file.has_value())
            << DEFAULT_NETWORK_PATH << " did not load (the build writes it with netgen default)";
    }
    const Network& net() const { return *loaded_default().net; }
    Value evaluate(const std::string& fen) {
        StackedGame game(fen, *stack_);
        return Eval::evaluate_position(net(), game.position(), *stack_, *cache_, 0);
    }
    NetworkOutput outputs(const std::string& fen) {
        StackedGame game(fen, *stack_);
        return Network::evaluate(net(), game.position(), *stack_, *cache_);
    }
    std::unique_ptr<AccumulatorStack> stack_ = Testing::new_stack();
    std::unique_ptr<AccumulatorCache> cache_ = Testing::new_cache(*loaded_default().net);
};

TEST_F(DefaultNetwork, LoadsThroughTheLoader) {
    const LoadedDefault& d = loaded_default();
    EXPECT_EQ(d.name, DEFAULT_NETWORK_NAME);
    EXPECT_EQ(*d.info.current_file, DEFAULT_NETWORK_NAME);
    EXPECT_EQ(d.info.description, DEFAULT_NETWORK_DESCRIPTION);
    EXPECT_EQ(net().loaded, 1);
    // Only the piece-square PSQT rows carry weights.
    NetworkPtr expected = allocate_network();
    ASSERT_TRUE(expected);
    fill_default_network(*expected);
    EXPECT_TRUE(Testing::same_weights(net(), *expected));
    fill_default_network(*expected);
    std::memset(expected->psq_psqt, 0, sizeof(expected->psq_psqt));
    EXPECT_TRUE(Testing::same_weights(*expected, *Testing::zero_network()));
}

TEST_F(DefaultNetwork, StartPositionIsLevel) {
    const NetworkOutput o = outputs(TestSupport::START_FEN);
    EXPECT_EQ(o.psqt, 0);
    EXPECT_EQ(o.positional, 0);
    EXPECT_EQ(evaluate(TestSupport::START_FEN), 0);
    EXPECT_EQ(evaluate("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR b - - 0 1"), 0);
}

// One White piece fewer than the start position is worth about minus that
// piece's value for White to move, and plus it for Black to move. (Every
// start square has piece-square bonus 0.)
TEST_F(DefaultNetwork, MaterialAtFullBoardIsWorthThePieceValues) {
    struct Case {
        PieceType pt;
        const char* name;
        const char* board;  // the start position less one White piece
    };
    const Case cases[] = {
        {ROOK, "rook", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/1NBAKABNR"},
        {KNIGHT, "knight", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/R1BAKABNR"},
        {CANNON, "cannon", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/7C1/9/RNBAKABNR"},
        {PAWN, "pawn", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/2P1P1P1P/1C5C1/9/RNBAKABNR"},
        {ADVISOR, "advisor", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNB1KABNR"},
        {BISHOP, "bishop", "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RN1AKABNR"},
    };
    const auto raw = default_raw_piece_values();
    for (const Case& c : cases) {
        const int value = PIECE_VALUE[c.pt];
        const Value white = evaluate(std::string(c.board) + " w - - 0 1");
        const Value black = evaluate(std::string(c.board) + " b - - 0 1");
        const NetworkOutput o = outputs(std::string(c.board) + " w - - 0 1");
        std::printf("[          ] %-7s value %4d raw %4d (x %.3f) psqt %5d -> evaluation %5d\n", c.name, value,
                    raw[c.pt], double(raw[c.pt]) / value, o.psqt, white);
        EXPECT_EQ(o.psqt, -raw[c.pt]);
        EXPECT_EQ(o.positional, 0);
        EXPECT_EQ(black, -white);
        EXPECT_NEAR(-white, value, value / 100.0 + 1) << c.name;
    }
    // The blend needs less than the rook's factor for the lighter pieces.
    EXPECT_NEAR(double(raw[ROOK]) / PIECE_VALUE[ROOK], 0.87, 0.01);
    EXPECT_LT(double(raw[PAWN]) / PIECE_VALUE[PAWN], 0.8);
}

// Pawns gain after crossing the river, knights dislike the edge, central
// cannons and centralised rooks are a little better.
TEST_F(DefaultNetwork, PieceSquareBonusesPreferSensiblePlay) {
    struct Pair {
        const char* better;
        const char* worse;
    };
    const Pair pairs[] = {
        // e-pawn on e5 (crossed) vs e4.
        {"3k5/9/9/9/4P4/9/9/9/9/4K4 w - - 0 1", "3k5/9/9/9/9/4P4/9/9/9/4K4 w - - 0 1"},
        // Knight on c3 vs a3.
        {"3k5/9/9/9/9/9/2N6/9/9/4K4 w - - 0 1", "3k5/9/9/9/9/9/N8/9/9/4K4 w - - 0 1"},
        // Cannon on e2 vs b2.
        {"5k3/9/9/9/9/9/9/4C4/9/3K5 w - - 0 1", "5k3/9/9/9/9/9/9/1C7/9/3K5 w - - 0 1"},
        // King at home vs on its third rank.
        {"3k5/9/9/9/9/9/9/9/9/4K4 b - - 0 1", "3k5/9/9/9/9/9/9/4K4/9/9 b - - 0 1"},
    };
    for (const Pair& p : pairs) {
        const bool white_to_move = std::string(p.better).find(" w ") != std::string::npos;
        const Value better = evaluate(p.better), worse = evaluate(p.worse);
        if (white_to_move)
            EXPECT_GT(better, worse) << p.better << " vs " << p.worse;
        else
            EXPECT_LT(better, worse) << p.better << " vs " << p.worse;
    }
}

// Left-right mirrored positions are equal for the default network (its
// piece-square values are symmetric), and so are colour-flipped ones.
TEST_F(DefaultNetwork, MirroredPositionsEvaluateAlike) {
    int n = 0;
    for (const std::string& fen : TestSupport::playout_fens(2024, TestSupport::slow_build() ? 6 : 30, 100)) {
        const Value v = evaluate(fen);
        ASSERT_EQ(evaluate(Testing::file_mirrored_fen(fen)), v) << fen;
        ASSERT_EQ(evaluate(Testing::colour_flipped_fen(fen)), v) << fen;
        n += v != 0;
    }
    EXPECT_GT(n, 20);  // not all level
}

// netgen's default mode writes the same bytes every time.
TEST(DefaultNetworkFile, NetgenWritesItDeterministically) {
    const std::string tool = std::string(QV_BUILD_DIR) + "/netgen";
    TestSupport::TempDir dir;
    const std::string cmd = tool + " default --output " + dir.file("again.nnue") + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> built = Testing::read_file(DEFAULT_NETWORK_PATH);
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(Testing::read_file(dir.file("again.nnue")), built);
    EXPECT_LT(built.size(), size_t(1) << 20);  // mostly zeros: compresses to almost nothing
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
