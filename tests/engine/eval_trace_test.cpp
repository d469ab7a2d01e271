// The "eval" breakdown against the network's own evaluation of the same
// positions, its layout, and the pawn formatting of its cells.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "board/position.h"
#include "engine/eval_trace.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/feature_tables.h"
#include "search/pv_report.h"
#include "support/nnue_test_support.h"

namespace QV_NS {
namespace {

using namespace Eval::NNUE;

// No entry may have its side to move in check, as the test asserts before it reads the table. The
// list has both sides to move and goes from the full starting board down to bare kings.
const char* const POSITIONS[] = {
    "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
    "2bak4/9/3a5/p2Np3p/3n1P3/3pc3P/P4r1c1/B2CC2R1/4A4/3AK1B2 b - - 0 1",
    "r1ba1a3/4kn3/2n1b4/pNp1p1p1p/4c4/6P2/P1P2R2P/1CcC5/9/2BAKAB2 w - - 37 20",
    "4ka3/4a4/N8/p8/C8/9/9/8B/3p2ppc/4K4 w - - 0 1",
    "3k5/9/9/9/9/9/9/9/9/4K4 b - - 0 1",
    "1C2ka3/9/C1Nab1n2/p3p3p/6p2/9/P3P3P/3AB4/3p2c2/c1BAK4 b - - 0 1",
};

// Splits at each newline and keeps empty lines, so the position of a line in the result is its
// position in the text. Text that ends in a newline gives one more, empty entry: "a\n" becomes "a"
// and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));  // after the last line end: empty
    return out;
}

// A position with the evaluation state that goes with it. The state record handed to set() lives
// beside the position, so the two last equally long. The cache is reset from the network given
// here, so evaluate with that same network afterwards. A true result from set() means the FEN was
// refused and is recorded as a test failure.
struct Fixture {
    std::unique_ptr<Position> pos = std::make_unique<Position>();
    StateInfo st{};
    std::unique_ptr<AccumulatorStack> stack = std::make_unique<AccumulatorStack>();
    std::unique_ptr<AccumulatorCache> cache = std::make_unique<AccumulatorCache>();

    Fixture(const char* fen, const Network& net) {
        EXPECT_FALSE(pos->set(fen, &st)) << fen;
        cache->reset(net);
        stack->reset();
    }
};

TEST(EvalTrace, TableAgreesWithTheNetworkOnEveryBucket) {
    const Network& net = Testing::shared_random_network();
    for (const char* fen : POSITIONS) {
        SCOPED_TRACE(fen);
        Fixture f(fen, net);
        const Position& pos = *f.pos;
        ASSERT_FALSE(pos.checkers());
        const int material = material_measure(pos);
        const std::vector<std::string> lines = lines_of(eval_trace_text(pos, net));

        // The sum follows the layout: two empty lines, five of heading, sixteen bucket rows, the
        // closing border, an empty line, three closing lines and two empty entries, 30 in all.
        // Bucket b is therefore at index 7 + b, from 7 to 22, and the border after the rows is at
        // 23.
        ASSERT_EQ(lines.size(), 2u + 5 + 16 + 1 + 1 + 3 + 2);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], pos.side_to_move == WHITE ? "NNUE network contributions (Normalized, White to move)"
                                                      : "NNUE network contributions (Normalized, Black to move)");
        const std::string border = "+------------+------------+------------+------------+";
        EXPECT_EQ(lines[3], border);
        EXPECT_EQ(lines[4], "|   Bucket   |  Material  | Positional |   Total    |");
        EXPECT_EQ(lines[5], "|            |   (PSQT)   |  (Layers)  |            |");
        EXPECT_EQ(lines[6], border);
        EXPECT_EQ(lines[23], border);
        EXPECT_EQ(lines[24], "");

        const int used = layer_stack_bucket(pos);
        int marked = 0;
        for (int b = 0; b < LAYER_STACK_COUNT; ++b) {
            // Each bucket on accumulators of its own: the trace's shared
            // accumulators must give the same.
            Fixture own(fen, net);
            const NetworkOutput out = evaluate_bucket(net, *own.pos, *own.stack, *own.cache, b);
            std::string bucket = std::to_string(b);
            // Padding to nine characters makes "0" and "15" equally wide. With two spaces before
            // and one after, the column has the 12 characters of the border's dashes; a
            // seven-character cell with two spaces before and three after has 12 as well.
            bucket.resize(9, ' ');
            std::string row = "|  " + bucket + " |  " + eval_trace_cell(out.psqt, material) + "   |  "
                              + eval_trace_cell(out.positional, material) + "   |  "
                              + eval_trace_cell(out.psqt + out.positional, material) + "   |";
            if (b == used) {
                row += " <-- this bucket is used";
                ++marked;
            }
            EXPECT_EQ(lines[7 + b], row);
            EXPECT_EQ(lines[7 + b].find(" <-- this bucket is used") != std::string::npos, b == used);
        }
        EXPECT_EQ(marked, 1);

        // The loop above evaluated on fixtures of its own, so f's accumulators are used here for
        // the first time.
        const NetworkOutput own = Network::evaluate(net, *f.pos, *f.stack, *f.cache);
        const Value v = own.psqt + own.positional;
        const Value final_value = Eval::evaluate_position(net, *f.pos, *f.stack, *f.cache, 0);
        // The network's value is from the side to move, while the two pawn lines at the end are
        // from White's. With Black to move and v at -50, the raw line shows -50 and the pawn line
        // shows the conversion of +50.
        const int sign = pos.side_to_move == WHITE ? 1 : -1;
        char raw[32];
        std::snprintf(raw, sizeof raw, "%+d", v);
        EXPECT_EQ(lines[25], "NNUE evaluation          " + std::string(raw) + " (side to move, internal units)");
        EXPECT_EQ(lines[26], "NNUE evaluation        " + eval_trace_pawns(sign * v, material) + " (white side)");
        EXPECT_EQ(lines[27], "Final evaluation      " + eval_trace_pawns(sign * final_value, material)
                                 + " (white side) [with scaled NNUE, ...]");
        EXPECT_EQ(lines[28], "");
        EXPECT_EQ(lines[29], "");

        // The used row's Total cell is the second closing line's number
        // (for White to move; its negation for Black).
        // (A random network's values overflow the cells' width, so the
        // columns are found by their bars.)
        std::vector<std::string> columns;
        // The row begins with a bar, so columns[0] is empty, 1 is the bucket, 2 Material, 3
        // Positional and 4 Total. The marker after the last bar makes a sixth piece in the used
        // row. Reading the cell through a stream drops its padding.
        std::istringstream row(lines[7 + used]);
        for (std::string column; std::getline(row, column, '|');)
            columns.push_back(column);
        ASSERT_GE(columns.size(), 5u);
        std::istringstream total_column(columns[4]);
        std::string total_cell;
        total_column >> total_cell;
        const std::string stm_pawns = eval_trace_pawns(v, material);
        // For an exact zero the cell has a blank in place of the sign while the closing lines
        // print "+0.00", so the sign is cut off before comparing.
        if (v == 0)
            EXPECT_EQ(total_cell, stm_pawns.substr(1));
        else
            EXPECT_EQ(total_cell, stm_pawns);
        if (pos.side_to_move == WHITE)
            EXPECT_EQ(stm_pawns, eval_trace_pawns(sign * v, material));
    }
}

TEST(EvalTrace, InCheckRepliesWithoutATable) {
    const Network& net = Testing::shared_random_network();
    const char* const checked[] = {
        "3k5/9/9/9/9/9/9/9/4r4/4K4 w - - 0 1",
        "rnbakabnr/9/1c5c1/p1p1R1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABN1 b - - 0 1",
        "4k4/9/9/9/9/9/9/9/4R4/3K5 b - - 3 10",
    };
    for (const char* fen : checked) {
        Fixture f(fen, net);
        ASSERT_TRUE(f.pos->checkers()) << fen;
        // Compares the complete text, so a heading, a table row or a raw network value printed in
        // check would fail.
        EXPECT_EQ(eval_trace_text(*f.pos, net), "\nFinal evaluation: none (in check)\n") << fen;
    }
}

TEST(EvalTrace, PawnFormattingOfCellsAndClosingLines) {
    // The tests take win_rate_a as the number of internal units in one pawn at a given material.
    // one_pawn and twelve_forty are made from it, so the expected texts stay right if the win rate
    // model is refitted. 17 and 110 are the ends of the material range, beyond which conversion
    // uses the nearer end.
    const double a_low = win_rate_a(material_scale(17));
    const double a_high = win_rate_a(material_scale(110));
    const Value twelve_forty = Value(std::lround(12.4 * a_high));
    const Value one_pawn = Value(std::lround(a_low));
    struct Case {
        Value v;
        int material;
        const char* cell;
        const char* pawns;
    };
    // The same value is checked in both forms. A cell is seven characters wide, padded on the
    // right, and has a blank sign at exact zero. The closing form has no padding and always
    // carries a sign, so -1, which rounds to nothing, is "-0.00" in a cell but "+0.00" in a
    // closing line.
    const Case cases[] = {
        {0, 40, " 0.00  ", "+0.00"},
        {1, 17, "+0.00  ", "+0.00"},   // rounds to 0 centipawns, keeps its sign in the cell
        {-1, 17, "-0.00  ", "+0.00"},
        {one_pawn, 17, "+1.00  ", "+1.00"},
        {-one_pawn, 0, "-1.00  ", "-1.00"},  // material below 17 converts as 17
        {twelve_forty, 110, "+12.40 ", "+12.40"},
        {-twelve_forty, 250, "-12.40 ", "-12.40"},  // and above 110 as 110
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval_trace_cell(c.v, c.material), c.cell) << c.v << " at " << c.material;
        EXPECT_EQ(eval_trace_pawns(c.v, c.material), c.pawns) << c.v << " at " << c.material;
    }
    // A value beyond the mate range still converts as centipawns.
    EXPECT_EQ(eval_trace_pawns(Value(std::lround(200 * a_high)), 110), "+200.00");
}

}  // namespace
}  // namespace QV_NS
