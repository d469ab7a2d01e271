#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/attack_tables.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/piece_tables.h"
#include "board/position.h"
#include "search/move_picker.h"
#include "support/random_positions.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using TestSupport::mv;
using TestSupport::sq;

// White: king d0, rooks i4 and a5 (the black a6 pawn attacks a5), pawn e5.
// Black: king f9, rook a9 guarding the a6 pawn, knight i7, pawn e6.
constexpr const char* MIXED_FEN = "r4k3/9/8n/p3p4/R3P4/8R/9/9/9/3K5 w - - 0 1";
// White king e0 checked by the e7 rook; the a7 rook can take it, the c3
// knight can block.
constexpr const char* CHECK_FEN = "3k5/9/R3r4/9/9/9/2N6/9/9/4K4 w - - 0 1";

struct Fixture {
    struct Tables {
        ButterflyHistory main{};
        LowPlyHistory low_ply{};
        CaptureHistory capture{};
        PieceToHistory continuation[6]{};
    };
    std::unique_ptr<Tables> t = std::make_unique<Tables>();
    SharedHistories shared{1};
    const PieceToHistory* continuation[6];
    Position pos;
    StateInfo st;

    explicit Fixture(const char* fen) {
        EXPECT_FALSE(pos.set(fen, &st)) << fen;
        for (int i = 0; i < 6; ++i)
            continuation[i] = &t->continuation[i];
    }
    MovePicker main_picker(Move tt_move, int depth, int ply = 2) const {
        return MovePicker(pos, tt_move, depth, ply, &t->main, &t->low_ply, &t->capture, continuation, &shared);
    }
    int16_t& main(const char* m) { return t->main[pos.side_to_move][mv(m)]; }
};

std::vector<std::string> drain(MovePicker& p) {
    std::vector<std::string> out;
    for (Move m; (m = p.next_move()) != NO_MOVE;)
        out.push_back(format_move(m));
    return out;
}

using Texts = std::vector<std::string>;

TEST(MovePicker, MainStagesInOrder) {
    Fixture f(MIXED_FEN);
    f.main("i4h4") = 7000;                                 // 14000
    f.main("d0e0") = -7000;                                // -14000 ...
    f.t->continuation[0][W_KING][sq("e0")] = 1;            // ... + 1: still good
    f.main("d0d1") = -7000;                                // -14000: bad
    MovePicker p = f.main_picker(NO_MOVE, 5);
    EXPECT_EQ(p.stage, MAIN_CAPTURES_GEN);
    const Texts expected = {
        // good captures by value: 7 x knight, then the two pawns in generation order, of
        // which only the undefended one survives the exchange test
        "i4i7", "e5e6",
        // the a5 rook leaves the pawn's attack: 20 x 1305 each, in generation order
        "a5a0", "a5a1", "a5a2", "a5a3", "a5a4", "a5b5", "a5c5", "a5d5",
        "i4f4",  // check: 16384
        "i4h4",  // history: 14000
        "e5d5", "e5f5", "i4i0", "i4i1", "i4i2", "i4i3", "i4a4", "i4b4", "i4c4", "i4d4", "i4e4", "i4g4", "i4i5",
        "i4i6",
        "d0e0",  // -13999
        "a5a6",  // the bad capture
        "d0d1",  // the bad quiet
    };
    EXPECT_EQ(drain(p), expected);
    EXPECT_EQ(p.next_move(), NO_MOVE);
    EXPECT_EQ(p.stage, MAIN_BAD_QUIETS);

    // Every pseudo-legal move exactly once.
    Move list[MAX_MOVES];
    EXPECT_EQ(size_t(generate_pseudo_legal(f.pos, list) - list), expected.size());
}

TEST(MovePicker, QuietScoreTerms) {
    Fixture f(MIXED_FEN);
    f.main("i4h4") = 100;
    f.shared.pawn_entry(f.pos.state->pawn_key)[W_ROOK][sq("h4")] = 10;
    const int plies[] = {1, 2, 3, 4, 5, 6};
    for (int k : plies)
        f.t->continuation[k - 1][W_ROOK][sq("h4")] = int16_t(1000 * k);
    f.t->low_ply[2][mv("i4h4")] = 300;
    MovePicker p = f.main_picker(NO_MOVE, 5, 2);
    while (p.stage <= MAIN_QUIETS_GEN)
        p.next_move();
    const auto find = [&](const char* m) {
        for (ScoredMove* it = p.end_bad_captures; it != p.end_moves; ++it)
            if (it->move == mv(m))
                return it->value;
        ADD_FAILURE() << m << " not generated";
        return 0;
    };
    // 2 x 100 + 2 x 10 + plies 1, 2, 3, 4 and 6 (not 5) + 8 x 300 / 3.
    EXPECT_EQ(find("i4h4"), 200 + 20 + 1000 + 2000 + 3000 + 4000 + 6000 + 800);
    EXPECT_EQ(find("i4f4"), QUIET_CHECK_BONUS);
    EXPECT_EQ(find("a5b5"), 20 * 1305);
    EXPECT_EQ(find("e5f5"), 0);  // pawns feel no threats
}

TEST(MovePicker, ThreatTerms) {
    struct Case {
        const char* fen;
        const char* move;
        int value;
    };
    const Case cases[] = {
        // A knight onto a square of the crossed d4 pawn loses 20 x 720; elsewhere nothing.
        {"4k4/9/9/9/9/3p5/2N6/9/9/3K5 w - - 0 1", "c3e4", -20 * 720},
        {"4k4/9/9/9/9/3p5/2N6/9/9/3K5 w - - 0 1", "c3d5", 0},
        // A bishop fears the e3 pawn but not the b4 knight.
        {"5k3/9/9/9/9/1n7/4p4/9/9/2BK5 w - - 0 1", "c0e2", -20 * 187},
        {"5k3/9/9/9/9/1n7/4p4/9/9/2BK5 w - - 0 1", "c0a2", 0},
        // A rook fears the c4 knight.
        {"3k5/9/9/9/9/2n6/9/9/9/R3K4 w - - 0 1", "a0a3", -20 * 1305},
        {"3k5/9/9/9/9/2n6/9/9/9/R3K4 w - - 0 1", "a0a2", 0},
        // ... and gains as much by leaving it.
        {"3k5/9/9/9/9/2n6/R8/9/9/4K4 w - - 0 1", "a3a2", 20 * 1305},
    };
    for (const Case& c : cases) {
        Fixture f(c.fen);
        MovePicker p = f.main_picker(NO_MOVE, 3, 6);
        while (p.stage <= MAIN_QUIETS_GEN)
            p.next_move();
        bool seen = false;
        for (ScoredMove* it = p.end_bad_captures; it != p.end_moves; ++it)
            if (it->move == mv(c.move)) {
                EXPECT_EQ(it->value, c.value) << c.fen << " " << c.move;
                seen = true;
            }
        EXPECT_TRUE(seen) << c.fen << " " << c.move;
    }
}

TEST(MovePicker, TableMove) {
    Fixture f(MIXED_FEN);
    struct Case {
        Move tt_move;
        bool used;
    };
    const Case cases[] = {
        {mv("i4h4"), true},    // quiet
        {mv("a5a6"), true},    // a bad capture
        {mv("i4i7"), true},    // the best capture
        {mv("i4i8"), false},   // through the knight
        {mv("f9f8"), false},   // the opponent's move
        {Move(0xffff), false}, // no square at all
        {NO_MOVE, false},
    };
    for (const Case& c : cases) {
        MovePicker p = f.main_picker(c.tt_move, 5);
        EXPECT_EQ(p.stage, c.used ? MAIN_TT_MOVE : MAIN_CAPTURES_GEN) << c.tt_move;
        const Texts moves = drain(p);
        EXPECT_EQ(moves.size(), 29u) << c.tt_move;
        EXPECT_EQ(std::count(moves.begin(), moves.end(), format_move(c.tt_move)), c.used ? 1 : 0);
        if (c.used)
            EXPECT_EQ(moves.front(), format_move(c.tt_move));
    }
}

TEST(MovePicker, GoodCaptureThreshold) {
    // The rook takes the a6 pawn and loses 1161 to the recapture; the
    // capture's value decides how much loss still counts as good.
    struct Case {
        int capture_history;
        bool good;
    };
    const Case cases[] = {
        {0, false},             // 1008: threshold -56
        {1800 - 1008, false},   // threshold -100
        {20897 - 1008, false},  // threshold -1160
        {20898 - 1008, true},   // threshold -1161
        {32000 - 1008, true},
    };
    for (const Case& c : cases) {
        Fixture f(MIXED_FEN);
        f.t->capture[W_ROOK][sq("a6")][PAWN] = int16_t(c.capture_history);
        MovePicker p = f.main_picker(NO_MOVE, 5);
        const Texts moves = drain(p);
        const auto at = std::find(moves.begin(), moves.end(), "a5a6") - moves.begin();
        if (c.good)
            EXPECT_LT(at, 3) << c.capture_history;  // among the good captures
        else
            EXPECT_EQ(at, 28) << c.capture_history;  // after every quiet
    }
    // A poorly rated capture must win something: -180 asks for at least 10.
    Fixture f(MIXED_FEN);
    f.t->capture[W_PAWN][sq("e6")][PAWN] = int16_t(-180 - 1008);
    EXPECT_TRUE(f.pos.see_at_least(mv("e5e6"), 10));
    MovePicker p = f.main_picker(NO_MOVE, 5);
    EXPECT_EQ(drain(p)[1], "e5e6");
}

TEST(MovePicker, SkipQuiets) {
    Fixture f(MIXED_FEN);
    MovePicker p = f.main_picker(mv("i4h4"), 5);
    p.skip_quiets = true;
    EXPECT_EQ(drain(p), (Texts{"i4h4", "i4i7", "e5e6", "a5a6"}));

    // Set during the quiet stage: the remaining quiets are dropped, the bad
    // capture still comes.
    MovePicker q = f.main_picker(NO_MOVE, 5);
    for (int i = 0; i < 3; ++i)
        q.next_move();
    EXPECT_EQ(q.stage, MAIN_GOOD_QUIETS);
    q.skip_quiets = true;
    EXPECT_EQ(drain(q), (Texts{"a5a6"}));
}

TEST(MovePicker, PartialSort) {
    struct Case {
        std::vector<int> values;
        int limit;
        std::vector<int> order;  // indices of the input in output order
    };
    const Case cases[] = {
        {{5, -40000, 7, -33300, 3, -33301}, -33300, {2, 0, 4, 3, 1, 5}},
        {{1, 2, 2, 3, 1}, INT32_MIN, {3, 1, 2, 0, 4}},  // stable
        {{-50000, -40000, 0}, -33300, {2, 0, 1}},        // the first entry always counts as sorted
        {{4}, 0, {0}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<ScoredMove> v;
        for (size_t i = 0; i < c.values.size(); ++i)
            v.push_back({Move(i), c.values[i]});
        // The split alone, then the front sorted: the same result.
        std::vector<ScoredMove> w = v;
        ScoredMove* const front_end = partition_for_sort(w.data(), w.data() + w.size(), c.limit);
        partial_insertion_sort(w.data(), front_end, INT32_MIN);
        partial_insertion_sort(v.data(), v.data() + v.size(), c.limit);
        std::vector<int> order, split_order;
        for (size_t i = 0; i < v.size(); ++i) {
            order.push_back(v[i].move);
            split_order.push_back(w[i].move);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(split_order, c.order);
    }
    // At depth 10 the picker's limit is -33300.
    EXPECT_EQ(QUIET_SORT_LIMIT_PER_DEPTH * 10, -33300);
}

TEST(MovePicker, QuietsBelowTheSortLimitStayBehind) {
    // i4h4 at -30000 is above the limit at depth 10 (-33300), not at depth 1.
    for (int depth : {10, 1}) {
        Fixture f(MIXED_FEN);
        f.main("i4h4") = -15000;
        f.main("d0e0") = -20000;
        f.main("d0d1") = -20000;
        MovePicker p = f.main_picker(NO_MOVE, depth);
        Move first_quiet = NO_MOVE;
        while (p.stage <= MAIN_QUIETS_GEN)
            first_quiet = p.next_move();
        // The scores as generated; the picker puts them in order as it goes.
        const std::vector<ScoredMove> scored(p.end_bad_captures, p.end_moves);
        const auto value_of = [&](Move m) {
            for (const ScoredMove& sm : scored)
                if (sm.move == m)
                    return sm.value;
            ADD_FAILURE() << format_move(m) << " not generated";
            return 0;
        };
        // The good quiets, then (after the bad capture) the bad ones.
        std::vector<int> groups[2] = {{value_of(first_quiet)}, {}};
        int group = 0;
        for (Move m; (m = p.next_move()) != NO_MOVE;) {
            if (m == mv("a5a6"))
                group = 1;
            else
                groups[group].push_back(value_of(m));
        }
        EXPECT_EQ(groups[0].size() + groups[1].size(), scored.size());
        const int limit = QUIET_SORT_LIMIT_PER_DEPTH * depth;
        int below = 0;
        for (const std::vector<int>& g : groups) {
            size_t sorted = 0;
            while (sorted < g.size() && g[sorted] >= limit)
                ++sorted;
            for (size_t i = 1; i < sorted; ++i)
                EXPECT_GE(g[i - 1], g[i]) << depth << " " << i;
            for (size_t i = sorted; i < g.size(); ++i)
                EXPECT_LT(g[i], limit) << depth << " " << i;
            below += int(g.size() - sorted);
        }
        EXPECT_EQ(below, depth == 10 ? 2 : 3) << depth;
    }
}

TEST(MovePicker, EvasionsCapturesFirst) {
    Fixture f(CHECK_FEN);
    // Histories cannot lift a non-capture above a capture.
    f.main("e0f0") = 7183;
    f.t->continuation[0][W_KING][sq("f0")] = 30000;
    f.main("c3e4") = 100;
    MovePicker p = f.main_picker(NO_MOVE, 5);
    EXPECT_EQ(p.stage, EVASIONS_GEN);
    Texts moves = drain(p);
    EXPECT_EQ(moves, (Texts{"a7e7", "e0f0", "c3e4", "c3e2", "e0d0"}));
    Move list[MAX_MOVES];
    EXPECT_EQ(size_t(generate_evasions(f.pos, list) - list), moves.size());

    // A table move first, never again; quiescence in check uses the same stages.
    MovePicker q = f.main_picker(mv("c3e2"), 0);
    EXPECT_EQ(q.stage, EVASION_TT_MOVE);
    EXPECT_EQ(drain(q), (Texts{"c3e2", "a7e7", "e0f0", "c3e4", "e0d0"}));
    // Not an evasion: rejected.
    MovePicker r = f.main_picker(mv("a7a8"), 5);
    EXPECT_EQ(r.stage, EVASIONS_GEN);
}

TEST(MovePicker, QuiescenceCaptures) {
    Fixture f(MIXED_FEN);
    struct Case {
        Move tt_move;
        int stage;
        Texts moves;
    };
    const Case cases[] = {
        // Every capture by value, the losing one included.
        {NO_MOVE, QSEARCH_CAPTURES_GEN, {"i4i7", "e5e6", "a5a6"}},
        {mv("a5a6"), QSEARCH_TT_MOVE, {"a5a6", "i4i7", "e5e6"}},
        {mv("i4h4"), QSEARCH_TT_MOVE, {"i4h4", "i4i7", "e5e6", "a5a6"}},
        {mv("a5a7"), QSEARCH_CAPTURES_GEN, {"i4i7", "e5e6", "a5a6"}},
    };
    for (const Case& c : cases) {
        MovePicker p = f.main_picker(c.tt_move, 0);
        EXPECT_EQ(p.stage, c.stage);
        EXPECT_EQ(drain(p), c.moves);
    }
    MovePicker deep = f.main_picker(NO_MOVE, -3);
    EXPECT_EQ(deep.stage, QSEARCH_CAPTURES_GEN);
}

TEST(MovePicker, ProbCut) {
    Fixture f(MIXED_FEN);
    struct Case {
        Move tt_move;
        int threshold;
        int stage;
        Texts moves;
    };
    const Case cases[] = {
        {NO_MOVE, 0, PROBCUT_CAPTURES_GEN, {"i4i7", "e5e6"}},
        {NO_MOVE, 145, PROBCUT_CAPTURES_GEN, {"i4i7"}},
        {NO_MOVE, 721, PROBCUT_CAPTURES_GEN, {}},
        {NO_MOVE, -1161, PROBCUT_CAPTURES_GEN, {"i4i7", "e5e6", "a5a6"}},
        {mv("i4h4"), 0, PROBCUT_CAPTURES_GEN, {"i4i7", "e5e6"}},  // a quiet table move is not used
        // A capturing table move comes first only when it passes the test.
        {mv("e5e6"), 0, PROBCUT_TT_MOVE, {"e5e6", "i4i7"}},
        {mv("a5a6"), -1161, PROBCUT_TT_MOVE, {"a5a6", "i4i7", "e5e6"}},
        {mv("a5a6"), 0, PROBCUT_CAPTURES_GEN, {"i4i7", "e5e6"}},
        {mv("e5e6"), 145, PROBCUT_CAPTURES_GEN, {"i4i7"}},
        {Move(0xfeff), 0, PROBCUT_CAPTURES_GEN, {"i4i7", "e5e6"}},
    };
    for (const Case& c : cases) {
        MovePicker p(f.pos, c.tt_move, c.threshold, &f.t->capture);
        EXPECT_EQ(p.stage, c.stage) << c.tt_move;
        EXPECT_EQ(drain(p), c.moves) << c.tt_move << " " << c.threshold;
    }
}

// Across many positions the main picker returns exactly the pseudo-legal
// moves (evasions in check), each table move once.
TEST(MovePicker, ReturnsEveryMoveOnce) {
    for (const std::string& fen : TestSupport::playout_fens(77, 12, 60)) {
        Fixture f(fen.c_str());
        Move list[MAX_MOVES];
        Move* end = f.pos.checkers() ? generate_evasions(f.pos, list) : generate_pseudo_legal(f.pos, list);
        std::vector<Move> expected(list, end);
        for (int depth : {5, 0}) {
            for (Move tt : {NO_MOVE, expected.empty() ? NO_MOVE : expected.back()}) {
                MovePicker p = f.main_picker(tt, depth);
                std::vector<Move> got;
                for (Move m; (m = p.next_move()) != NO_MOVE;)
                    got.push_back(m);
                if (depth <= 0 && !f.pos.checkers()) {
                    for (Move m : got)
                        EXPECT_TRUE(f.pos.capture(m) || m == tt) << fen;
                    continue;
                }
                // Evasions may list a screen move twice; the table move comes once.
                if (tt != NO_MOVE)
                    EXPECT_EQ(std::count(got.begin(), got.end(), tt), 1) << fen;
                std::vector<Move> want = expected;
                for (std::vector<Move>* v : {&got, &want}) {
                    std::sort(v->begin(), v->end());
                    v->erase(std::unique(v->begin(), v->end()), v->end());
                }
                EXPECT_EQ(got, want) << fen << " depth " << depth << " tt " << tt;
            }
        }
    }
}

// The main and quiescence orders from first principles: the board's move
// lists, each move scored on its own, the same partial sort and the stages
// walked by hand. The picker generates and scores in one pass and must agree
// move for move, ties included.
struct ReferenceOrder {
    const Fixture& f;
    const Position& pos;
    Move tt;
    int depth, ply;

    // Squares the opponent's pieces cheaper than pt attack.
    Bitboard threatened(PieceType pt) const {
        const Color them = ~pos.side_to_move;
        Bitboard minors = 0, majors = 0, pawns = 0;
        for (Square s = 0; s < SQUARE_NB; ++s) {
            const Piece pc = pos.piece_on(s);
            if (pc == NO_PIECE || color_of(pc) != them)
                continue;
            const Bitboard a = piece_attacks(pc, s, pos.pieces());
            switch (type_of(pc)) {
            case PAWN: pawns |= a; break;
            case ADVISOR:
            case BISHOP: minors |= a; break;
            case KNIGHT:
            case CANNON: majors |= a; break;
            default: break;
            }
        }
        switch (pt) {
        case ROOK: return pawns | minors | majors;
        case KNIGHT:
        case CANNON: return pawns | minors;
        case ADVISOR:
        case BISHOP: return pawns;
        default: return 0;
        }
    }

    int quiet_value(Move m, const Bitboard (&threats)[PIECE_TYPE_NB]) const {
        const Color us = pos.side_to_move;
        const Square from = move_from(m), to = move_to(m);
        const Piece pc = pos.moved_piece(m);
        const PieceType pt = type_of(pc);
        int v = 2 * f.t->main[us][m] + 2 * f.shared.pawn_entry(pos.state->pawn_key)[pc][to];
        for (int k : {0, 1, 2, 3, 5})
            v += f.t->continuation[k][pc][to];
        Bitboard checks = pos.state->check_squares[pt];
        if (pt == CANNON)
            checks &= ~LineSquares[from][pos.king_square(~us)];
        if (contains(checks, to) && pos.see_at_least(m, QUIET_CHECK_SEE_THRESHOLD))
            v += QUIET_CHECK_BONUS;
        const Bitboard t = threats[pt];
        v += QUIET_THREAT_WEIGHT * PIECE_VALUE[pt] * (int(contains(t, from)) - int(contains(t, to)));
        if (ply < LOW_PLY_HISTORY_SIZE)
            v += LOW_PLY_ORDERING_WEIGHT * f.t->low_ply[ply][m] / (ply + 1);
        return v;
    }

    std::vector<Move> moves() const {
        std::vector<Move> out;
        if (tt != NO_MOVE && pos.pseudo_legal(tt))
            out.push_back(tt);
        Move list[MAX_MOVES];
        const Move* end = generate_pseudo_legal(pos, list);
        std::vector<ScoredMove> captures;
        for (const Move* m = list; m != end; ++m)
            if (pos.capture(*m)) {
                const Piece captured = pos.piece_on(move_to(*m));
                captures.push_back({*m, CAPTURE_VICTIM_WEIGHT * PIECE_VALUE[captured]
                                            + f.t->capture[pos.moved_piece(*m)][move_to(*m)][type_of(captured)]});
            }
        partial_insertion_sort(captures.data(), captures.data() + captures.size(), INT32_MIN);
        if (depth <= 0) {
            for (const ScoredMove& sm : captures)
                if (sm.move != tt)
                    out.push_back(sm.move);
            return out;
        }
        std::vector<Move> bad_captures, bad_quiets;
        for (const ScoredMove& sm : captures)
            if (sm.move != tt)
                (pos.see_at_least(sm.move, sm.value / GOOD_CAPTURE_DIVISOR) ? out : bad_captures).push_back(sm.move);
        Bitboard threats[PIECE_TYPE_NB];
        for (int pt = 0; pt < PIECE_TYPE_NB; ++pt)
            threats[pt] = threatened(PieceType(pt));
        std::vector<ScoredMove> quiets;
        end = generate_quiets(pos, list);
        for (const Move* m = list; m != end; ++m)
            quiets.push_back({*m, quiet_value(*m, threats)});
        partial_insertion_sort(quiets.data(), quiets.data() + quiets.size(), QUIET_SORT_LIMIT_PER_DEPTH * depth);
        for (const ScoredMove& sm : quiets)
            if (sm.move != tt)
                (sm.value > GOOD_QUIET_LIMIT ? out : bad_quiets).push_back(sm.move);
        out.insert(out.end(), bad_captures.begin(), bad_captures.end());
        out.insert(out.end(), bad_quiets.begin(), bad_quiets.end());
        return out;
    }
};

TEST(MovePicker, OrderMatchesReference) {
    TestSupport::Rng rng{0x9e3779b97f4a7c15ULL};
    int compared = 0;
    for (const std::string& fen : TestSupport::playout_fens(91, 6, 40)) {
        Fixture f(fen.c_str());
        if (f.pos.checkers())
            continue;
        // Coarse values give many ties, fine ones few; zero tables leave only
        // the generation order.
        for (int spread : {0, 3, 4000}) {
            const auto value = [&] {
                return int16_t(spread == 0 ? 0 : (rng.below(2 * spread + 1) - spread) * (spread == 3 ? 1500 : 1));
            };
            const auto fill = [&](int16_t* p, size_t n) {
                for (size_t i = 0; i < n; ++i)
                    p[i] = value();
            };
            Move list[MAX_MOVES];
            const Move* end = generate_pseudo_legal(f.pos, list);
            // The butterfly tables only at the moves of this position: they are large.
            for (const Move* m = list; m != end; ++m) {
                f.t->main[f.pos.side_to_move][*m] = value();
                for (int k = 0; k < LOW_PLY_HISTORY_SIZE; ++k)
                    f.t->low_ply[k][*m] = value();
            }
            fill(&f.t->capture[0][0][0], sizeof(f.t->capture) / 2);
            fill(&f.t->continuation[0][0][0], sizeof(f.t->continuation) / 2);
            fill(&f.shared.pawn_entry(f.pos.state->pawn_key)[0][0], sizeof(PawnHistoryEntry) / 2);
            const Move some = end != list ? list[rng.below(int(end - list))] : NO_MOVE;
            struct Node {
                int depth, ply;
            };
            for (const Node n : {Node{0, 3}, Node{1, 0}, Node{2, 1}, Node{4, 3}, Node{10, 9}})
                for (Move tt : {NO_MOVE, some}) {
                    MovePicker p = f.main_picker(tt, n.depth, n.ply);
                    std::vector<Move> got;
                    for (Move m; (m = p.next_move()) != NO_MOVE;)
                        got.push_back(m);
                    EXPECT_EQ(got, (ReferenceOrder{f, f.pos, tt, n.depth, n.ply}.moves()))
                        << fen << " depth " << n.depth << " ply " << n.ply << " spread " << spread;
                    ++compared;
                }
        }
    }
    EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace QV_NS
