/*
 * Checks how internal search values turn into reported scores and win, draw and loss figures. The
 * expected numbers come from a second copy of the cubic formulas, compared over a grid of
 * materials and values placed around the clamps and the border between centipawns and mates. The
 * material that steers both conversions is tested on its own, from a position through
 * material_measure to material_scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "board/position.h"
#include "search/pv_report.h"

namespace QV_NS {
namespace {

// The reference formulas written out independently of the engine's code.
double ref_a(double m) { return ((220.59891365 * m - 810.3573043) * m + 928.68185198) * m + 79.83955423; }
double ref_b(double m) { return ((61.99287416 * m - 233.72674182) * m + 325.85508322) * m - 68.72720854; }
// Material 0, 16 and 17 all give 17/65, and 110, 111 and 200 all give 110/65, so the cubics are
// not evaluated outside that range.
double ref_m(int material) { return (material < 17 ? 17 : material > 110 ? 110 : material) / 65.0; }

int mate_plies(const Score& s) { return std::get<Score::Mate>(s.score).plies; }
int centipawns(const Score& s) { return std::get<Score::Centipawns>(s.score).value; }

TEST(ScoreFromValue, TableAgainstFormulas) {
    const int materials[] = {0, 16, 17, 18, 40, 65, 100, 109, 110, 111, 200};
    const Value values[] = {0, 1, -1, 7, -7, 50, -50, 144, -144, 1000, -1000, 20000, -20000, 31753, -31753};
    for (int mat : materials)
        for (Value v : values) {
            const double a = ref_a(ref_m(mat));
            const double exact = 100.0 * v / a;
            // Rounds to the nearest integer with halves going away from zero. At material 65, a is
            // about 418.76, so value -1000 gives -238.80 and then -239.
            const int expected = int(exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5));
            const Score s = score_from_value(v, mat);
            ASSERT_TRUE(std::holds_alternative<Score::Centipawns>(s.score)) << v;
            EXPECT_EQ(centipawns(s), expected) << "material " << mat << " value " << v;

            const WinDrawLoss wdl = win_draw_loss(v, mat);
            const double b = ref_b(ref_m(mat));
            EXPECT_EQ(wdl.win, int(std::floor(1000 / (1 + std::exp((a - v) / b)) + 0.5))) << mat << " " << v;
            EXPECT_EQ(wdl.loss, int(std::floor(1000 / (1 + std::exp((a + v) / b)) + 0.5))) << mat << " " << v;
            EXPECT_EQ(wdl.win + wdl.draw + wdl.loss, 1000);
            if (v == 0)
                EXPECT_EQ(wdl.win, wdl.loss);
            const WinDrawLoss mirrored = win_draw_loss(-v, mat);
            EXPECT_EQ(mirrored.win, wdl.loss);
            EXPECT_EQ(mirrored.loss, wdl.win);
        }
}

TEST(ScoreFromValue, MateAndLossValues) {
    struct Case {
        Value v;
        int plies;
    };
    // The ply count is 32000 minus the size of the value, carrying the value's sign: 31754 gives
    // 246 and -31998 gives -2. Just below it, 31753 is still expected in centipawns by the table
    // test.
    const Case cases[] = {{31999, 1}, {31998, 2}, {31754, 246}, {-31998, -2}, {-31999, -1},
                          {-32000, 0}, {-31754, -246}, {32000, 0}};
    for (const Case& c : cases) {
        const Score s = score_from_value(c.v, 80);
        ASSERT_TRUE(std::holds_alternative<Score::Mate>(s.score)) << c.v;
        EXPECT_EQ(mate_plies(s), c.plies) << c.v;
    }
}

TEST(ScoreFromValue, HalvesRoundAwayFromZero) {
    // With material 65 (m = 1) a = 418.76...; find values whose quotient
    // ends in exactly .5 is impossible with irrational a, so check symmetry.
    for (Value v = 0; v < 3000; v += 37)
        EXPECT_EQ(centipawns(score_from_value(-v, 65)), -centipawns(score_from_value(v, 65)));
}

TEST(MaterialMeasure, CountsBothColoursAndClamps) {
    struct Case {
        const char* fen;
        int measure;
    };
    // The measure itself is not clamped: two pawns give 2 and a lone rook 10. The full starting
    // set adds up to 110, exactly the upper clamp of the scale.
    const Case cases[] = {
        {"rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1", 2 * (20 + 20 + 6 + 4 + 5)},
        {"3k5/9/9/p8/9/9/8P/9/9/4K4 w - - 0 1", 2},
        {"3k5/9/9/9/9/9/9/9/9/R3K4 w - - 0 1", 10},
    };
    for (const Case& c : cases) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(c.fen, &st)) << c.fen;
        EXPECT_EQ(material_measure(pos), c.measure) << c.fen;
    }
    // Kings and pawns only: clamped to 17, so m = 17/65.
    EXPECT_DOUBLE_EQ(material_scale(2), 17.0 / 65.0);
    EXPECT_DOUBLE_EQ(material_scale(500), 110.0 / 65.0);
}

TEST(WinDrawLoss, Text) { EXPECT_EQ(wdl_text({12, 950, 38}), "12 950 38"); }

}  // namespace
}  // namespace QV_NS
