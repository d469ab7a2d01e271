// The worked examples of the network arithmetic, each through this copy's
// vector kernels and the scalar reference, plus the blend.
#include <gtest/gtest.h>

#include <cstring>

#include "support/copy_test.h"

#include "nnue/evaluation_blend.h"
#include "nnue/forward_pass.h"
#include "nnue/nnue_kernels.h"
#include "nnue/reference_kernels.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

// Each output byte clamps x and y to 0..255, multiplies them and drops nine bits: 300 and 200
// become 255 * 200 = 51000, and 51000 / 512 gives 99. Clamping comes before the product, so two
// inputs of 32767 still give 127.
QV_COPY_TEST(NnueArithmetic, TransformExamples) {
    struct Case { int16_t x, y; uint8_t out; };
    const Case cases[] = {{0, 100, 0},    {-5, 100, 0},    {100, -5, 0},       {100, 0, 0},
                          {255, 255, 127}, {300, 200, 99},  {32767, 32767, 127}, {-32768, 255, 0},
                          {255, -32768, 0}, {1, 1, 0},      {2, 256, 0},        {3, 255, 1},
                          {256, 256, 127}, {128, 8, 2}};
    // Lanes outside the list below stay zero for the whole test, and each case overwrites the same
    // lanes, so nothing is cleared between cases.
    alignas(64) int16_t acc[2][TRANSFORMED_LANES] = {};
    // Each case on several lanes of both perspectives (vector edges included).
    const int lanes[] = {0, 7, 8, 15, 16, 31, 63, 64, 200, 511};
    for (const Case& c : cases) {
        for (int p = 0; p < 2; ++p)
            for (int l : lanes) {
                acc[p][l] = c.x;
                // The second factor sits 512 lanes above the first in the same perspective: lane
                // 511 pairs with 1023, and each perspective yields 512 bytes.
                acc[p][l + 512] = c.y;
            }
        alignas(64) uint8_t v[TRANSFORMED_LANES], r[TRANSFORMED_LANES];
        transform_features(acc[0], acc[1], v);
        Reference::transform_features(acc[0], acc[1], r);
        for (int p = 0; p < 2; ++p)
            for (int l : lanes) {
                // Output l of perspective p has logical index p * 512 + l; transformed_position
                // maps that to the byte where both kernels must store it.
                const int at = transformed_position(p * 512 + l);
                EXPECT_EQ(v[at], c.out) << c.x << " " << c.y;
                EXPECT_EQ(r[at], c.out) << c.x << " " << c.y;
            }
    }
}

QV_COPY_TEST(NnueArithmetic, ActivationExamples) {
    // {value, squared and clipped after layer 1 (21, 7), after layer 2 (19, 6)}
    struct Case { int32_t v; uint8_t sq1, cl1, sq2, cl2; };
    // Squares are shifted right and capped at 127; clipped values are shifted right and held to
    // 0..127. 724 * 724 = 524176 is just under 2^19, so even layer 2 gives 0. From 46341 on, the
    // square no longer fits a signed 32-bit integer.
    const Case cases[] = {
        {-20000, 127, 0, 127, 0},     {1000, 0, 7, 1, 15},       {-129, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},              {16255, 125, 126, 127, 127}, {16256, 126, 127, 127, 127},
        {16320, 127, 127, 127, 127},  {-16320, 127, 0, 127, 0},  {46341, 127, 127, 127, 127},
        {INT32_MAX, 127, 127, 127, 127}, {INT32_MIN, 127, 0, 127, 0}, {724, 0, 5, 0, 11},
        {8192, 32, 64, 127, 127},     {2047, 1, 15, 7, 31},       {-1, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        alignas(64) int32_t in[32];
        for (int k = 0; k < 32; ++k)
            in[k] = (k % 3 == 0) ? c.v : 0;  // the value among zeros, on every vector position mod 3
        // Both layers share one buffer: bytes 0-31 hold layer 1's squares and 32-63 its clipped
        // values, then 64-95 and 96-127 the same for layer 2.
        alignas(64) uint8_t v[OUT_INPUTS] = {}, r[OUT_INPUTS] = {};
        activate_layer1(in, v);
        Reference::activate_layer1(in, r);
        ASSERT_EQ(0, std::memcmp(v, r, 64)) << c.v;
        EXPECT_EQ(v[0], c.sq1) << c.v;
        EXPECT_EQ(v[32], c.cl1) << c.v;
        EXPECT_EQ(v[30], c.sq1) << c.v;
        activate_layer2(in, v);
        Reference::activate_layer2(in, r);
        ASSERT_EQ(0, std::memcmp(v + 64, r + 64, 64)) << c.v;
        EXPECT_EQ(v[64], c.sq2) << c.v;
        EXPECT_EQ(v[96], c.cl2) << c.v;
    }
}

QV_COPY_TEST(NnueArithmetic, OutputAndMaterialExamples) {
    struct Case { int32_t out, positional; };
    // out * 600 / 16384, rounded toward zero: 27 gives 16200 / 16384 = 0 and 28 gives 16800 /
    // 16384 = 1. A plain right shift would turn -1 into -1 instead of 0.
    const Case outs[] = {{-1, 0}, {16384, 600}, {-16384, -600}, {0, 0}, {27, 0}, {28, 1},
                         {INT32_MAX, 78643199}, {INT32_MIN, -78643200}};
    for (const Case& c : outs)
        EXPECT_EQ(positional_from_output(c.out), c.positional) << c.out;
    struct Psqt { int32_t us, them, part; };
    // (us - them) / 32, rounded toward zero, so a difference of -31 gives 0 and -32 gives -1. The
    // extreme pairs differ by 2^32 - 1, which needs a subtraction wider than 32 bits.
    const Psqt psqts[] = {{0, 31, 0},  {31, 0, 0},  {0, 32, -1}, {100, 4, 3},
                          {INT32_MAX, INT32_MIN, 134217727}, {INT32_MIN, INT32_MAX, -134217727}};
    for (const Psqt& c : psqts)
        EXPECT_EQ(psqt_part(c.us, c.them), c.part) << c.us << " " << c.them;
}

QV_COPY_TEST(NnueArithmetic, BlendExamples) {
    struct Case { int32_t psqt, positional, major, optimism, rule60; Value v; };
    // The sum of psqt and positional is the base, their absolute difference the complexity: 300
    // and -100 give 200 and 400. The rows at 119 still reach the limit, so the final clamp must
    // follow the rule60 damping; clamping first would leave about half of 31753.
    const Case cases[] = {
        {250, 250, 0, 0, 0, 500},         // no complexity, no majors: nnue unchanged
        {300, -100, 0, 0, 0, 194},        // complexity 400 damps 200 to 194
        {934, 0, 0, 100, 0, 970},         // optimism 100 grows to 300; 860 + 4011300 / 36220
        {500, 500, 0, 0, 61, 750},        // a quarter off at 61
        {500, 500, 0, 0, 243, 5},         // 1000 - 243000 / 244
        {500, 500, 0, 0, 244, 0},         // damped to nothing, never past it
        {500, 500, 0, 0, 300, 0},
        {-500, -500, 0, 0, 1000, 0},
        {20000, 20000, 0, 0, 0, 31753},   // clamped below the mate range
        {-20000, -20000, 0, 0, 0, -31753},
        {100, 100, 5000, 0, 0, 227},      // 200 + 5000 * 200 / 36220
        {-100, -100, 5000, -50, 0, -246}, // -200 + (-1000000 - 668550) / 36220
        {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, 119, 31753},  // no overflow anywhere
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, 119, -31753},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval::blend_evaluation(c.psqt, c.positional, c.major, c.optimism, c.rule60), c.v)
            << c.psqt << " " << c.positional << " " << c.major << " " << c.optimism << " " << c.rule60;
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
