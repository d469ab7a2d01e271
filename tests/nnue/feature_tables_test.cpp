/*
 * Checks the constant feature tables and the functions that read them, from single entries up to
 * counts on whole positions. The threat table is first proved to be a gapless numbering. Then the
 * packed-record lookup and threat_feature must agree on every input, so the two ways of finding an
 * index cannot drift apart. Hand-picked entries pin the smaller tables, and the last tests set up
 * real positions and combine those tables through the bucket and feature functions.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "board/position.h"
#include "nnue/feature_tables.h"
#include "support/random_positions.h"
#include "support/square_names.h"

namespace QV_NS::Eval::NNUE {
namespace {

using TestSupport::sq;

// Smallest and largest index alone would miss a gap or a duplicate inside a range, so the test
// also counts how often each number occurs.
TEST(FeatureTables, ThreatNumberingRanges) {
    struct Range {
        int piece, first, last;  // last < first: no feature
    };
    // Both ends are inclusive and each range starts right after the one before: piece 2 holds
    // 10030 to 10089, 60 numbers, so piece 3 starts at 10090. Piece 7 has none.
    const Range ranges[] = {{1, 0, 10029},      {2, 10030, 10089},  {3, 10090, 18009},  {4, 18010, 18651},
                            {5, 18652, 22511},  {6, 22512, 22639},  {7, 1, 0},          {9, 22640, 32720},
                            {10, 32721, 32788}, {11, 32789, 40748}, {12, 40749, 41405}, {13, 41406, 45283},
                            {14, 45284, 45411}, {15, 45412, 45546}};
    // THREAT_INDEX_NONE does double duty: it marks a combination without a feature and, being one
    // past the last index, it is also the number of features.
    std::vector<int> seen(THREAT_INDEX_NONE, 0);
    for (const Range& r : ranges) {
        int lo = THREAT_INDEX_NONE, hi = -1;
        for (Square s = 0; s < SQUARE_NB; ++s)
            for (Square t = 0; t < SQUARE_NB; ++t)
                for (int b = 0; b < PIECE_NB; ++b) {
                    const int v = ThreatIndexTable[r.piece][s][t][b];
                    if (v == THREAT_INDEX_NONE)
                        continue;
                    lo = std::min(lo, v), hi = std::max(hi, v);
                    seen[size_t(v)]++;
                }
        // hi still at -1 means that no square or attacked piece gave this attacker an index.
        if (r.last < r.first) {
            EXPECT_EQ(hi, -1) << "attacker " << r.piece;
        } else {
            EXPECT_EQ(lo, r.first) << "attacker " << r.piece;
            EXPECT_EQ(hi, r.last) << "attacker " << r.piece;
        }
    }
    // Every number 0..45,546 is used exactly once.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    // The own side never makes a feature of attacking the opponent king.
    for (int a = 1; a <= 7; ++a)
        for (Square s = 0; s < SQUARE_NB; ++s)
            for (Square t = 0; t < SQUARE_NB; ++t)
                ASSERT_EQ(ThreatIndexTable[a][s][t][15], THREAT_INDEX_NONE);
}

// The record lookup of the incremental update against threat_feature, for
// every attacker, attacked piece, square pair, perspective, mirror and
// direction bit.
TEST(FeatureTables, ThreatRecordLookupMatchesThreatFeature) {
    const int pieces[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
    int features = 0;
    for (Color p : {WHITE, BLACK})
        for (int mirror = 0; mirror < 2; ++mirror) {
            const ThreatFeatureLookup lookup(p, mirror);
            for (int a : pieces)
                for (int b : pieces)
                    for (Square s = 0; s < SQUARE_NB; ++s)
                        for (Square t = 0; t < SQUARE_NB; ++t) {
                            const int want = threat_feature(p, mirror, Piece(a), s, t, Piece(b));
                            // The direction bit travels in the record but must not change the
                            // index, so both values have to give the same result.
                            for (bool added : {false, true})
                                ASSERT_EQ(lookup(make_threat_delta(s, t, Piece(b), Piece(a), added)), want)
                                    << "p " << p << " mirror " << mirror << " " << a << "@" << s << " -> " << b
                                    << "@" << t;
                            // Counted outside the loop over the direction bit, so a feature adds
                            // one per perspective and mirror, not two.
                            features += want != THREAT_INDEX_NONE;
                        }
        }
    // Each perspective and mirror sees every feature once.
    EXPECT_EQ(features, 4 * THREAT_INDEX_NONE);
}

TEST(FeatureTables, ConstantTables) {
    EXPECT_EQ(CountBucket[0][0][0], 0);
    EXPECT_EQ(CountBucket[0][2][1], 1);
    EXPECT_EQ(CountBucket[1][0][0], 2);
    EXPECT_EQ(CountBucket[2][1][2], 3);
    // The index is built from digits with weights 75, 25, 5 and 1; this one is 150 + 50 + 20 + 4 =
    // 224.
    EXPECT_EQ(LayerStackBucket[2 * 75 + 2 * 25 + 4 * 5 + 4], 11);
    EXPECT_EQ(LayerStackBucket[0 * 75 + 2 * 25 + 4 * 5 + 4], 15);
    EXPECT_EQ(LayerStackBucket[2 * 75 + 0 * 25 + 4 * 5 + 4], 14);
    EXPECT_EQ(LayerStackBucket[1 * 75 + 2 * 25], 13);
    EXPECT_EQ(LayerStackBucket[2 * 75 + 1 * 25], 12);
    EXPECT_EQ(LayerStackBucket[0], 1);
    EXPECT_EQ(PsqIndex[W_ROOK][89], 89);
    // The rook fills 0 to 89, one number per square, so the next piece starts at 90.
    EXPECT_EQ(PsqIndex[W_ADVISOR][sq("d0")], 90);
    EXPECT_EQ(PsqIndex[W_KING][sq("d0")], 337);
    // The white king ends at 342 and the black rook starts at 343. The black king ends at 688,
    // which makes 689 numbers in all, the factor used for psq_feature below.
    EXPECT_EQ(PsqIndex[W_KING][sq("e2")], 342);
    EXPECT_EQ(PsqIndex[B_ROOK][0], 343);
    EXPECT_EQ(PsqIndex[B_KING][sq("d7")], 680);
    EXPECT_EQ(PsqIndex[B_KING][sq("f9")], 688);
    // The first index mirrors the files and the second flips the ranks; with both set, b1 goes to
    // h8.
    EXPECT_EQ(SquareOrientation[0][1][sq("a0")], sq("a9"));
    EXPECT_EQ(SquareOrientation[1][0][sq("a0")], sq("i0"));
    EXPECT_EQ(SquareOrientation[1][1][sq("b1")], sq("h8"));
    EXPECT_EQ(PalaceSlot[sq("e0")], 0);
    EXPECT_EQ(PalaceSlot[sq("f0")], 3);
    // Squares that are rank flips of each other share a slot: d2 and d7 both give 8.
    EXPECT_EQ(PalaceSlot[sq("d2")], 8);
    EXPECT_EQ(PalaceSlot[sq("e8")], 1);
    EXPECT_EQ(PalaceSlot[sq("d7")], 8);
    const KingBucketEntry d1 = KingBucketTable[sq("d1")][sq("e9")][1];
    EXPECT_EQ(d1.king_bucket, 2);
    EXPECT_EQ(d1.mirror, 0);
    // The first king on the f-file mirrors. With it on the e-file, a second king on the f-file
    // mirrors too, and only when both stand on the e-file does the third index decide.
    EXPECT_EQ(KingBucketTable[sq("f2")][sq("e9")][0].mirror, 1);
    EXPECT_EQ(KingBucketTable[sq("e8")][sq("f1")][0].king_bucket, 3);
    EXPECT_EQ(KingBucketTable[sq("e8")][sq("f1")][0].mirror, 1);
    EXPECT_EQ(KingBucketTable[sq("e8")][sq("e1")][1].mirror, 1);
    EXPECT_EQ(KingBucketTable[sq("e8")][sq("e1")][0].mirror, 0);
    EXPECT_EQ(KingBucketTable[sq("e8")][sq("d1")][1].mirror, 0);
    EXPECT_EQ(KingBucketTable[sq("a0")][sq("e9")][0].king_bucket, 0);
}

TEST(FeatureTables, BalanceFlag) {
    const MirrorKey s = MIRROR_KEY_START;  // negative: both kings on the e-file
    EXPECT_EQ(balance_flag(s, s), 0);
    // One key below the start value is enough, on either side, as long as the other key is still
    // negative.
    EXPECT_EQ(balance_flag(s, s - 1), 1);
    EXPECT_EQ(balance_flag(s - 1, s), 1);
    EXPECT_EQ(balance_flag(s + 1, s), 0);
    EXPECT_EQ(balance_flag(s - 1, 5), 0);  // the other king off the e-file
    EXPECT_EQ(balance_flag(5, s - 1), 0);
}

// Counts the active threats of a FEN seen from p. EXPECT is used because ASSERT needs a void
// function; set() gives a false result on success.
int threat_count(const char* fen, Color p) {
    Position pos;
    StateInfo st;
    EXPECT_FALSE(pos.set(fen, &st)) << fen;
    uint16_t features[MAX_ACTIVE_THREATS];
    return active_threat_features(pos, p, features);
}

TEST(FeatureTables, ActiveThreatFeatures) {
    EXPECT_EQ(threat_count(TestSupport::START_FEN, WHITE), 14);
    EXPECT_EQ(threat_count(TestSupport::START_FEN, BLACK), 14);
    // Two rooks of one side attacking each other make one feature.
    EXPECT_EQ(threat_count("R8/3k5/9/9/9/9/9/9/4K4/R8 w - - 0 1", WHITE), 1);
    EXPECT_EQ(threat_count("R8/3k5/9/9/9/9/9/9/4K4/R8 w - - 0 1", BLACK), 1);
    // Bare kings form no relation.
    EXPECT_EQ(threat_count("3k5/9/9/9/9/9/9/9/9/4K4 w - - 0 1", WHITE), 0);

    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    EXPECT_EQ(layer_stack_bucket(pos), 11);
    EXPECT_EQ(count_bucket(pos, WHITE), 3);
    const KingBucketEntry e = king_bucket_entry(pos, WHITE);
    EXPECT_EQ(e.king_bucket, 1);
    // Four count buckets lie inside each king bucket: (4 * 1 + 3) * 689 + 338 = 5161, where 338 is
    // the white king on e0, one after d0.
    EXPECT_EQ(psq_feature(WHITE, e, 3, W_KING, sq("e0")), (4 * 1 + 3) * 689 + 338);
    // White lacks both rooks. The same board gives 15 with White to move and 14 with Black to
    // move, so the bucket depends on whose turn it is.
    ASSERT_FALSE(pos.set("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/1NBAKABN1 w - - 0 1", &st));
    EXPECT_EQ(layer_stack_bucket(pos), 15);
    ASSERT_FALSE(pos.set("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/1NBAKABN1 b - - 0 1", &st));
    EXPECT_EQ(layer_stack_bucket(pos), 14);
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
