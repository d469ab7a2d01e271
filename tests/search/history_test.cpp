/*
 * Checks the arithmetic and bookkeeping of the search's history tables against hand-worked
 * numbers. The first tests call the update rule and the bonus formulas directly. The later ones
 * build a Fixture, run one update function of the Search namespace on its position and stack, and
 * read the touched entries back from its tables, which start at zero. Many rows expect exact
 * integer results, so a changed weight, rounding direction or order of steps can show up as a
 * difference of one. The last two tests cover concurrent updates of shared tables and the memory
 * layout of SharedHistories.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "board/position.h"
#include "platform/large_pages.h"
#include "search/history.h"
#include "search/worker.h"
#include "support/random_positions.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using Search::HistoryTables;
using Search::Stack;
using TestSupport::mv;
using TestSupport::sq;

// The limit is a template parameter of gravity_result, so this switch turns a run-time value from
// a test table into the matching instantiation. The five limits must differ from each other, or
// the duplicate case labels will not compile.
int gravity(int limit, int entry, int64_t bonus) {
    switch (limit) {
    case MAIN_HISTORY_LIMIT: return gravity_result<MAIN_HISTORY_LIMIT>(entry, bonus);
    case CAPTURE_HISTORY_LIMIT: return gravity_result<CAPTURE_HISTORY_LIMIT>(entry, bonus);
    case CONTINUATION_HISTORY_LIMIT: return gravity_result<CONTINUATION_HISTORY_LIMIT>(entry, bonus);
    case PAWN_HISTORY_LIMIT: return gravity_result<PAWN_HISTORY_LIMIT>(entry, bonus);
    case CORRECTION_HISTORY_LIMIT: return gravity_result<CORRECTION_HISTORY_LIMIT>(entry, bonus);
    }
    // TT_MOVE_HISTORY_LIMIT has no case of its own, so it has to equal one of the five limits
    // above; a limit without a case fails the running test here.
    ADD_FAILURE() << "no table with limit " << limit;
    return 0;
}

// The rule clamps the bonus to the limit, then adds it and subtracts entry x |bonus| / limit. For
// 1024, 512, -256 that is 512 - 256 - 512 x 256 / 1024 = 128. A full-size bonus therefore lands
// exactly on the limit from any start, and a result cannot leave the range.
TEST(History, GravityUpdate) {
    struct Case {
        int limit, entry;
        int64_t bonus;
        int expected;
    };
    const Case cases[] = {
        {7183, 0, 1000, 1000},
        {7183, 7183, 7183, 7183},
        {7183, -7183, 7183, 7183},
        {7183, 0, 20000, 7183},  // clamped first
        {7183, 100, -20000, -7183},
        {1024, 512, -256, 128},
        {1024, -512, 256, -128},
        {10692, 10692, -10692, -10692},
        // The largest product of the rule itself: 30000 x 30000.
        {30000, 30000, -30000, -30000},
        {30000, -30000, -30000, -30000},
        {30000, 29999, 1, 30000},
        {30000, 29999, -1, 29998},
        // Bonuses beyond 32 bits are clamped, not narrowed.
        {8192, 0, int64_t(1) << 40, 8192},
        {8192, 0, -(int64_t(1) << 40), -8192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gravity(c.limit, c.entry, c.bonus), c.expected) << c.limit << " " << c.entry << " " << c.bonus;
}

// The division in the rule truncates toward zero, which the negative start values make visible.
// For the capture row, -604 + 1000 = 396, and -604 x 1000 / 10692 = -56.5 becomes -56, giving 452.
// For the main row the correction term is -0.7 and vanishes, giving 995.
TEST(History, FirstUpdateFromEveryStartValue) {
    struct Case {
        const char* table;
        int limit, start, bonus, expected;
    };
    const Case cases[] = {
        {"main", MAIN_HISTORY_LIMIT, MAIN_HISTORY_START, 1000, 995},
        {"low ply", MAIN_HISTORY_LIMIT, LOW_PLY_HISTORY_START, 1000, 1086},
        {"capture", CAPTURE_HISTORY_LIMIT, CAPTURE_HISTORY_START, 1000, 452},
        {"continuation", CONTINUATION_HISTORY_LIMIT, CONTINUATION_HISTORY_START, 1000, 574},
        {"pawn", PAWN_HISTORY_LIMIT, PAWN_HISTORY_START, 1000, -108},
        {"correction", CORRECTION_HISTORY_LIMIT, CORRECTION_HISTORY_START, 100, 94},
        {"continuation correction", CORRECTION_HISTORY_LIMIT, CONTINUATION_CORRECTION_START, -100, -93},
        {"table move", TT_MOVE_HISTORY_LIMIT, TT_MOVE_HISTORY_START, -500, -500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gravity(c.limit, c.start, c.bonus), c.expected) << c.table;
    // The rows above use the start constants by name; here their values are fixed, so a changed
    // constant is reported directly and not just through a shifted result.
    EXPECT_EQ(MAIN_HISTORY_START, -5);
    EXPECT_EQ(LOW_PLY_HISTORY_START, 99);
    EXPECT_EQ(CAPTURE_HISTORY_START, -604);
    EXPECT_EQ(CONTINUATION_HISTORY_START, -440);
    EXPECT_EQ(PAWN_HISTORY_START, -1262);
    EXPECT_EQ(CORRECTION_HISTORY_START, -6);
    EXPECT_EQ(CONTINUATION_CORRECTION_START, 7);
    EXPECT_EQ(TT_MOVE_HISTORY_START, 0);
}

// The amounts are computed in 64 bits and are clamped only when they reach a table, so the
// extremes of int must come out exact here.
TEST(History, LargestScaledAmountsAreExact) {
    // bonus x 129 x 538 leaves 32 bits long before the bonus does.
    EXPECT_EQ(Search::continuation_amount(INT_MAX, 6, 1), 2274164817);
    // The arguments are the bonus, the number of positive entries counted so far and the ply.
    // INT_MIN x 129 x 538 / 65536 is -2274164736, and ply 1 adds a fixed 83, which gives
    // -2274164653.
    EXPECT_EQ(Search::continuation_amount(INT_MIN, 6, 1), -2274164653);
    // With no positive entry the scale is 98 instead of 129, ply 5 has the weight 64, and there is
    // no fixed extra as on ply 1.
    EXPECT_EQ(Search::continuation_amount(INT_MAX, 0, 5), int64_t(INT_MAX) * 98 * 64 / 65536);
    // The node bonus: a huge parent score over 32, plus a quarter for 64
    // searched moves, then x 1469 for a capture (123,232,209,438).
    const int64_t top = Search::node_stats_bonus(20, true, INT_MAX, 64, false);
    // The base at depth 20 is 1695 - 87 + 331 = 1939. INT_MAX / 32 = 67108863 brings it to
    // 67110802, and 64 / 256 of that, rounded down, adds 16777700.
    EXPECT_EQ(top, 83888502);
    EXPECT_EQ(top * 1469, 123232209438);
    // Here the sum before the increase is -67108864 + 1939 = -67106925. Its quarter, -16776731.25,
    // is rounded down to -16776732; truncation would give a total one higher.
    EXPECT_EQ(Search::node_stats_bonus(20, true, INT_MIN, 64, false), -83883657);
    // Rounded down, not toward zero: -3 + floor(-3 / 256).
    EXPECT_EQ(Search::node_stats_bonus(1, false, -2464, 1, false), -4);
    // At depth 1 the base is 161 - 87 = 74, and -2464 / 32 = -77 brings it to -3. A true last
    // argument leaves out the increase for searched moves, so the value stays at -3.
    EXPECT_EQ(Search::node_stats_bonus(1, false, -2464, 1, true), -3);
    EXPECT_EQ(Search::node_stats_bonus(20, false, 0, 0, true), 1608);  // capped at 1695
    // The second argument is the only difference from the line above and is worth 331: 1608 + 331
    // = 1939.
    EXPECT_EQ(Search::node_stats_bonus(20, true, 0, 0, true), 1939);
    EXPECT_EQ(Search::node_stats_malus(20), 2041);
    EXPECT_EQ(Search::node_stats_malus(1), 710);
    // Built-in division would give 0 here, because it truncates toward zero.
    EXPECT_EQ(Search::floor_div(-1, 256), -1);
    EXPECT_EQ(Search::floor_div(255, 256), 0);
}

// Tables of one searcher plus its node's, a position and a search stack
// whose records above ss each point at a continuation table of their own.
struct Fixture {
    // Kept apart from the shared tables so that the concurrency test can give each thread an Own
    // of its own while all threads use one SharedHistories.
    struct Own {
        ButterflyHistory main{};
        LowPlyHistory low_ply{};
        CaptureHistory capture{};
        ContinuationHistory continuation_correction{};
        PieceToHistory continuation[8]{};  // [i]: the table of the record i plies up
    };
    std::unique_ptr<Own> own = std::make_unique<Own>();
    SharedHistories shared{1};
    // The updates made through tables are read back through own and shared, so it refers to them
    // and does not copy. Members are initialised in declaration order, which means own and shared
    // must stay declared above it.
    HistoryTables tables{own->main, own->low_ply, own->capture, own->continuation_correction, shared};
    Stack stack[16]{};
    // Starting in the middle of the array leaves room for the records ss - 1 to ss - 7. The
    // pointer leads into this object's own stack, so a Fixture has to stay where it was built.
    Stack* ss = &stack[8];
    Position pos;
    StateInfo st;

    explicit Fixture(const char* fen = TestSupport::START_FEN, int ply = 2) {
        // A false result from set means that the position was accepted.
        EXPECT_FALSE(pos.set(fen, &st));
        // Seven records are prepared although an update goes back six plies. The seventh shows
        // whether an update from ss goes too far, and it is the sixth ply when the update starts
        // from the parent, ss - 1. Each gets a real move, because records with a null move or no
        // move are skipped.
        for (int i = 1; i <= 7; ++i) {
            (ss - i)->continuation_history = &own->continuation[i];
            (ss - i)->continuation_correction_history = &own->continuation_correction[i][i];
            (ss - i)->current_move = mv("a0a1");
            (ss - i)->ply = ply - i;
        }
        ss->ply = ply;
    }
    // Entry [pc][to] of the continuation tables of plies 1 to 6.
    std::vector<int> continuation(Piece pc, Square to) const {
        std::vector<int> v;
        for (int i = 1; i <= 6; ++i)
            v.push_back(own->continuation[i][pc][to]);
        return v;
    }
    // The vector must hold at least six values, with v[0] going to ply 1.
    void set_continuation(Piece pc, Square to, const std::vector<int>& v) {
        for (int i = 1; i <= 6; ++i)
            own->continuation[i][pc][to] = int16_t(v[i - 1]);
    }
};

// The scale depends on a running count of positive entries that includes the ply being updated. In
// the second row ply 1 holds 100, so the count is 1 and the scale 100: 1000 x 100 x 538 / 65536 =
// 820, plus 83 is 903, and 100 + 903 - 3 = 1000. Ply 2 still uses 100, while from ply 3, which
// holds 50, the scale is 101.
TEST(History, ContinuationUpdate) {
    using V = std::vector<int>;
    struct Case {
        const char* what;
        V before;
        int bonus;
        bool in_check;
        Move ply3_move;
        V after;
    };
    const Move real = mv("a0a1");
    const Case cases[] = {
        {"all empty", {0, 0, 0, 0, 0, 0}, 1000, false, real, {887, 477, 218, 388, 95, 330}},
        {"positive entries raise the scale", {100, 0, 50, 0, 0, 0}, 1000, false, real, {1000, 486, 275, 400, 98, 340}},
        {"in check: plies 1 and 2", {0, 0, 0, 0, 0, 0}, 1000, true, real, {887, 477, 0, 0, 0, 0}},
        {"null move on ply 3: skipped, not counted", {0, 0, 50, 0, 0, 0}, 1000, false, NULL_MOVE, {887, 477, 50, 388, 95, 330}},
        {"no move on ply 3", {0, 0, 50, 0, 0, 0}, 1000, false, NO_MOVE, {887, 477, 50, 388, 95, 330}},
        {"zero bonus: only ply 1's extra", {0, 0, 0, 0, 0, 0}, 0, false, real, {83, 0, 0, 0, 0, 0}},
        {"largest bonus", {1, 1, 1, 1, 1, 1}, INT_MAX, false, real, {30000, 30000, 30000, 30000, 30000, 30000}},
        {"smallest bonus", {1, 1, 1, 1, 1, 1}, INT_MIN, false, real, {-30000, -30000, -30000, -30000, -30000, -30000}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ss->in_check = c.in_check;
        (f.ss - 3)->current_move = c.ply3_move;
        // The piece and square are just an index into the tables here; no rook needs to stand on
        // c4 in the position.
        f.set_continuation(W_ROOK, sq("c4"), c.before);
        Search::update_continuation_histories(f.ss, W_ROOK, sq("c4"), c.bonus);
        EXPECT_EQ(f.continuation(W_ROOK, sq("c4")), c.after) << c.what;
        // Plies beyond six are never touched.
        EXPECT_EQ(f.own->continuation[7][W_ROOK][sq("c4")], 0) << c.what;
    }
}

TEST(History, QuietUpdate) {
    using V = std::vector<int>;
    struct Case {
        int bonus, ply;
        int main, low_ply, pawn;
        V continuation;
    };
    const Case cases[] = {
        {1000, 2, 1000, 683, 891, {840, 448, 205, 365, 90, 310}},
        {-6, 2, -6, -4, -5, {79, -2, -1, -1, 0, -1}},  // above -7: the gain scale 913
        {-7, 4, -7, -4, -3, {79, -2, -1, -2, 0, -1}},  // -7 and below: the loss scale 561
        {1000, 5, 1000, 0, 891, {840, 448, 205, 365, 90, 310}},  // no low-ply row beyond ply 4
        {INT_MAX, 0, 7183, 7183, 8192, {30000, 30000, 30000, 30000, 30000, 30000}},
        {INT_MIN, 0, -7183, -7183, -8192, {-30000, -30000, -30000, -30000, -30000, -30000}},
    };
    for (const Case& c : cases) {
        Fixture f(TestSupport::START_FEN, c.ply);
        const Move m = mv("h2e2");
        Search::update_quiet_histories(f.tables, f.pos, f.ss, m, c.bonus);
        SCOPED_TRACE(testing::Message() << "bonus " << c.bonus << " ply " << c.ply);
        EXPECT_EQ(f.own->main[WHITE][m], c.main);
        EXPECT_EQ(f.own->main[BLACK][m], 0);
        // Summing the move's entries over all rows also catches a write to a wrong ply, and it is
        // the check that remains when the ply has no row.
        int low_ply_sum = 0;
        for (int p = 0; p < LOW_PLY_HISTORY_SIZE; ++p)
            low_ply_sum += f.own->low_ply[p][m];
        EXPECT_EQ(low_ply_sum, c.low_ply);
        if (c.ply < LOW_PLY_HISTORY_SIZE)
            EXPECT_EQ(f.own->low_ply[c.ply][m], c.low_ply);
        // The pawn table is selected by the position's pawn key and then indexed by the moving
        // piece and its target, so the cannon moving from h2 is found under e2.
        EXPECT_EQ(f.shared.pawn_entry(f.pos.state->pawn_key)[W_CANNON][sq("e2")], c.pawn);
        EXPECT_EQ(f.continuation(W_CANNON, sq("e2")), c.continuation);
    }
}

// The table move equals the best move, which adds the 331. The penalty shrinks by 955 / 1024
// before each searched quiet move, including the first, so the order of the quiets array decides
// which move gets the larger penalty.
TEST(History, StatsAfterQuietBestMove) {
    Fixture f;
    const Move best = mv("h2e2"), tt_move = best;
    const Move quiets[] = {mv("b0c2"), mv("i0i1")};
    Search::update_stats_after_node(f.tables, f.pos, f.ss, best, SQUARE_NONE, quiets, 2, nullptr, 0, 20, tt_move,
                                    true);
    // bonus 1695 + 331 - 87 = 1939, x 893 / 1024; malus 2041 x 1108 / 1024 = 2208.
    EXPECT_EQ(f.own->main[WHITE][best], 1690);
    // The penalty after the first reduction, 2059, is the starting point for the next move.
    EXPECT_EQ(f.own->main[WHITE][quiets[0]], -2059);  // 2208 x 955 / 1024
    EXPECT_EQ(f.own->main[WHITE][quiets[1]], -1920);  // 2059 x 955 / 1024
}

// The capture table is indexed by moving piece, target and captured type. The parent's stat_score
// of -3200 contributes -3200 / 32 = -100, and the three searched moves in the increase are one
// quiet move plus two captures.
TEST(History, StatsAfterCaptureBestMove) {
    Fixture f;
    (f.ss - 1)->stat_score = -3200;
    const Move best = mv("h2h9");
    const Move quiets[] = {mv("b0c2")};
    // The same capture is listed twice so that the second penalty meets a non-zero entry: -2923 -
    // 2923 + 2923 x 2923 / 10692 = -5047.
    const Move captures[] = {mv("b2b9"), mv("b2b9")};
    Search::update_stats_after_node(f.tables, f.pos, f.ss, best, SQUARE_NONE, quiets, 1, captures, 2, 3, NO_MOVE,
                                    false);
    // 483 - 100 - 87 = 296, + floor(296 x 3 / 256) = 299, x 1469 / 1024.
    EXPECT_EQ(f.own->capture[W_CANNON][sq("h9")][KNIGHT], 428);
    // Every searched capture: 2041 x -1467 / 1024 = -2923, applied twice here.
    EXPECT_EQ(f.own->capture[W_CANNON][sq("b9")][KNIGHT], gravity(CAPTURE_HISTORY_LIMIT, -2923, -2923));
    EXPECT_EQ(f.own->main[WHITE][quiets[0]], 0);  // quiets are left alone after a capture

    // The largest bonus saturates instead of wrapping around.
    Fixture g;
    (g.ss - 1)->stat_score = INT_MAX;
    // Starting far below zero shows that the clamped bonus still reaches the limit exactly: -5000
    // + 10692 + 5000 = 10692.
    g.own->capture[W_CANNON][sq("h9")][KNIGHT] = -5000;
    Search::update_stats_after_node(g.tables, g.pos, g.ss, best, SQUARE_NONE, quiets, 32, captures, 2, 20, best,
                                    false);
    EXPECT_EQ(g.own->capture[W_CANNON][sq("h9")][KNIGHT], CAPTURE_HISTORY_LIMIT);
    Fixture h;
    (h.ss - 1)->stat_score = INT_MIN;
    Search::update_stats_after_node(h.tables, h.pos, h.ss, best, SQUARE_NONE, quiets, 32, captures, 2, 20, best,
                                    false);
    EXPECT_EQ(h.own->capture[W_CANNON][sq("h9")][KNIGHT], -CAPTURE_HISTORY_LIMIT);
}

// The parent's move is penalised when its move count is 1, or 2 after a table hit, provided that
// there was a real move and it captured nothing. Each row after the first two breaks one of these
// conditions.
TEST(History, StatsPenaliseTheParentsFirstMove) {
    // The parent's move to e7 (a black cannon now stands there) is the pair
    // updated, in the tables of the records above the parent.
    const char* fen = "rnbakabnr/9/4c2c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1";
    struct Case {
        const char* what;
        int move_count;
        bool tt_hit;
        Square previous;
        Piece captured;
        bool updated;
    };
    const Case cases[] = {
        {"first move", 1, false, sq("e7"), NO_PIECE, true},
        {"second after a table hit", 2, true, sq("e7"), NO_PIECE, true},
        {"second without a hit", 2, false, sq("e7"), NO_PIECE, false},
        {"first after a hit", 1, true, sq("e7"), NO_PIECE, false},
        {"no real move above", 1, false, SQUARE_NONE, NO_PIECE, false},
        {"reached by a capture", 1, false, sq("e7"), W_PAWN, false},
    };
    for (const Case& c : cases) {
        Fixture f(fen);
        // Set after the Fixture is built, because the position reads its captured piece through
        // this state record.
        f.st.captured_piece = c.captured;
        (f.ss - 1)->move_count = c.move_count;
        (f.ss - 1)->tt_hit = c.tt_hit;
        Search::update_stats_after_node(f.tables, f.pos, f.ss, mv("h2e2"), c.previous, nullptr, 0, nullptr, 0, 20,
                                        NO_MOVE, true);
        // malus 2041 x -620 / 1024 = -1235 through plies 1 to 6 of the parent.
        const std::vector<int> expected = c.updated ? std::vector<int>{-910, -589, -269, -480, -118}
                                                    : std::vector<int>{0, 0, 0, 0, 0};
        std::vector<int> seen;
        // Record i is ply i - 1 of the parent, so these are its plies 1 to 5. The fixed extra
        // applies again on its ply 1: -1235 x 98 x 538 / 65536 = -993, plus 83 is -910.
        for (int i = 2; i <= 6; ++i)
            seen.push_back(f.own->continuation[i][B_CANNON][sq("e7")]);
        EXPECT_EQ(seen, expected) << c.what;
        // Counted from the parent, the seventh record is ply 6, so unlike in ContinuationUpdate it
        // is expected to change.
        EXPECT_EQ(f.own->continuation[7][B_CANNON][sq("e7")], c.updated ? -408 : 0) << c.what;
    }
}

// The four kinds are updated whatever the previous move was, but the continuation corrections need
// a real one. Of that move just the target matters: the piece standing on h9 and that square form
// the index. Amounts beyond the limit saturate at 1024.
TEST(History, CorrectionUpdate) {
    struct Case {
        int bonus;
        Move previous;
        int kinds[CORRECTION_KINDS];
        int two_up, four_up;
    };
    const Case cases[] = {
        {100, mv("h7h9"), {100, 114, 97, 97}, 102, 49},
        {-100, mv("h7h9"), {-100, -114, -97, -97}, -102, -49},
        {100, NULL_MOVE, {100, 114, 97, 97}, 0, 0},
        {100, NO_MOVE, {100, 114, 97, 97}, 0, 0},
        {INT_MAX, mv("h7h9"), {1024, 1024, 1024, 1024}, 1024, 1024},  // x 146 is 313,532,612,462
        {INT_MIN, mv("h7h9"), {-1024, -1024, -1024, -1024}, -1024, -1024},
    };
    for (const Case& c : cases) {
        Fixture f;
        (f.ss - 1)->current_move = c.previous;
        Search::update_correction_history(f.tables, f.pos, f.ss, c.bonus);
        const StateInfo& st = *f.pos.state;
        // The order must match the kind index, since each key selects an entry and the kind
        // selects the column within it.
        const Key keys[] = {st.pawn_key, st.knight_cannon_key, st.non_pawn_key[WHITE], st.non_pawn_key[BLACK]};
        for (int kind = 0; kind < CORRECTION_KINDS; ++kind) {
            EXPECT_EQ(f.shared.correction_entry(keys[kind])[WHITE][kind], c.kinds[kind]) << c.bonus << " kind " << kind;
            EXPECT_EQ(f.shared.correction_entry(keys[kind])[BLACK][kind], 0);
        }
        // The black knight now on h9, through the records two and four plies up.
        EXPECT_EQ(f.own->continuation_correction[2][2][B_KNIGHT][sq("h9")], c.two_up) << c.bonus;
        EXPECT_EQ(f.own->continuation_correction[4][4][B_KNIGHT][sq("h9")], c.four_up) << c.bonus;
        // The record three plies up lies between the two that are updated and must stay untouched.
        EXPECT_EQ(f.own->continuation_correction[3][3][B_KNIGHT][sq("h9")], 0);
    }
}

// Threads of one node update the node's tables at once (run under
// ThreadSanitizer): lost updates are accepted, the range always holds.
TEST(History, ConcurrentSharedUpdates) {
    Fixture shared_node;
    std::vector<std::unique_ptr<Fixture::Own>> owns;
    // All tables are created before the first thread starts, so the vector does not reallocate
    // while threads hold references into it.
    for (int i = 0; i < 4; ++i)
        owns.push_back(std::make_unique<Fixture::Own>());
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back([&, id] {
            Fixture::Own& own = *owns[id];
            HistoryTables t{own.main, own.low_ply, own.capture, own.continuation_correction, shared_node.shared};
            // Private copies of the position and stack: shared continuation
            // tables, private continuation-correction tables.
            Stack stack[16];
            // The copied records keep their pointers to the continuation tables of shared_node,
            // which is what makes the threads write to the same entries.
            std::copy(std::begin(shared_node.stack), std::end(shared_node.stack), stack);
            // Without this redirection the copied pointers would still lead to the correction
            // tables of shared_node.
            for (int i = 1; i <= 7; ++i)
                stack[8 - i].continuation_correction_history = &own.continuation_correction[i][i];
            Position pos = shared_node.pos;
            for (int i = 0; i < 3000; ++i) {
                // The remainder lies between 0 and 60000, so the bonus covers -30000 to 30000, and
                // the thread number shifts the sequence. Divided by 16 it still reaches 1875,
                // beyond the correction limit of 1024, so clamping is exercised too.
                const int bonus = (i * 7919 + id * 104729) % 60001 - 30000;
                Search::update_quiet_histories(t, pos, stack + 8, mv("h2e2"), bonus);
                Search::update_correction_history(t, pos, stack + 8, bonus / 16);
            }
        });
    // The checks below read the tables without synchronisation, so the threads must have ended
    // first.
    for (auto& th : threads)
        th.join();
    for (int v : shared_node.continuation(W_CANNON, sq("e2")))
        EXPECT_LE(std::abs(v), CONTINUATION_HISTORY_LIMIT);
    EXPECT_LE(std::abs(shared_node.shared.pawn_entry(shared_node.pos.state->pawn_key)[W_CANNON][sq("e2")]),
              PAWN_HISTORY_LIMIT);
}

// An entry takes 16 bytes in the correction table (1048576 / 65536) and 2880 in the pawn table
// (23592960 / 8192). Both tables grow in proportion to the factor, while the continuation block
// has one fixed size. The extra 8 bytes hold the entry count.
TEST(History, SharedHistoriesBlocks) {
    struct Case {
        size_t factor;
        size_t correction_size, pawn_history_size;
        size_t correction_bytes, pawn_bytes;
    };
    const Case cases[] = {
        {1, 65536, 8192, 8 + 1048576, 8 + 23592960},
        {4, 262144, 32768, 8 + 4 * 1048576, 8 + 4 * 23592960},
    };
    for (const Case& c : cases) {
        // Other large-page blocks may be registered already, so the test compares against this
        // count and not against zero.
        const size_t blocks_before = registered_large_page_count();
        {
            SharedHistories h(c.factor);
            // One block each for the correction, pawn and continuation tables.
            EXPECT_EQ(registered_large_page_count(), blocks_before + 3);
            EXPECT_EQ(h.correction_size, c.correction_size);
            // Size minus one works as a mask because the sizes are powers of two.
            EXPECT_EQ(h.correction_mask, c.correction_size - 1);
            EXPECT_EQ(h.pawn_history_size, c.pawn_history_size);
            EXPECT_EQ(h.pawn_history_mask, c.pawn_history_size - 1);
            EXPECT_EQ(SharedHistories::correction_block_bytes(c.factor), c.correction_bytes);
            EXPECT_EQ(SharedHistories::pawn_history_block_bytes(c.factor), c.pawn_bytes);
            EXPECT_EQ(SharedHistories::continuation_block_bytes(), 16588800u);

            // Each counted block starts with its entry count, the entries follow.
            const char* correction_block = reinterpret_cast<const char*>(h.correction) - 8;
            const char* pawn_block = reinterpret_cast<const char*>(h.pawn_history) - 8;
            EXPECT_EQ(*reinterpret_cast<const uint64_t*>(correction_block), c.correction_size);
            EXPECT_EQ(*reinterpret_cast<const uint64_t*>(pawn_block), c.pawn_history_size);
            // An address that is not registered yields 0 and fails the check. The registered
            // length may be larger than requested, hence the comparison with at least.
            EXPECT_GE(registered_large_page_length(correction_block).value_or(0), c.correction_bytes);
            EXPECT_GE(registered_large_page_length(pawn_block).value_or(0), c.pawn_bytes);
            EXPECT_GE(registered_large_page_length(h.continuation_history).value_or(0), 16588800u);

            // Zero-filled, and every masked key reaches the last entry safely.
            EXPECT_EQ(h.correction[c.correction_size - 1][BLACK][3], 0);
            EXPECT_EQ(h.pawn_entry(~Key(0))[B_KING][89], 0);
            // A key with all bits set keeps all bits of the mask, so for factor 1 it selects pawn
            // entry 8191, the last one.
            EXPECT_EQ(&h.pawn_entry(~Key(0)), &h.pawn_history[c.pawn_history_size - 1]);
            EXPECT_EQ(&h.correction_entry(~Key(0)), &h.correction[c.correction_size - 1]);
        }
        // The inner scope has destroyed h by now, and its three blocks must be gone from the
        // register.
        EXPECT_EQ(registered_large_page_count(), blocks_before);
    }
}

}  // namespace
}  // namespace QV_NS
