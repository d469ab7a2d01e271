/*
 * Feeds FEN texts to Position::set and compares what comes back: the error text, the FEN written
 * again, the game ply and the state derived from the placement. Rejected texts come first, then
 * odd but accepted ones, then round trips and the wider counter ranges of FenSource::ENGINE. The
 * last two tests pin derived values of known placements and entries of the mirror key table. A
 * position works on the StateInfo handed to set, so both are declared in the same scope here.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/position.h"
#include "support/long_games.h"
#include "support/random_positions.h"

namespace QV_NS {
namespace {

// Start placement alone, without side or counters, so that a case can append a tail such as " w -
// - 0 1" or break off early.
const std::string BOARD = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR";

// An accepted text gives "", so a row that parses against expectation shows up as a mismatch with
// its error text. The source argument is left out, which applies the ranges for a user's text.
std::string set_error(const std::string& fen) {
    Position pos;
    StateInfo st;
    auto err = pos.set(fen, &st);
    return err ? err->what() : "";
}

TEST(Fen, ErrorTexts) {
    struct Case {
        std::string fen, error;
    };
    // Where a text breaks several rules, the expected error also fixes which check speaks first:
    // the last row has 4 x 9 = 36 rooks and no king, yet the limit of 32 pieces is reported. In
    // the row with two spaces before the w, the second space is read as the side to move.
    const Case cases[] = {
        {"9/9/9/9/9/9/9/9/9/9 w - - 0 1", "Unsupported position. Incorrect number of kings."},
        {" " + BOARD + " w - - 0 1", "Invalid FEN. Board state encoding ended but cursor not at end."},
        {"9/9 w - - 0 1", "Invalid FEN. Board state encoding ended but cursor not at end."},
        {BOARD, "Invalid FEN. Unexpected end of stream."},
        {BOARD + " ", "Invalid FEN. Unexpected end of stream."},
        {BOARD + " x", "Invalid FEN. Invalid side to move: x"},
        {BOARD + "  w - - 0 1", "Invalid FEN. Invalid side to move:  "},
        {BOARD + " w", "Invalid FEN. Expected whitespace after side to move."},
        {BOARD + " w-", "Invalid FEN. Expected whitespace after side to move."},
        {BOARD + " w - - 120 1", "Unsupported position. Rule60 counter out of range."},
        {BOARD + " w - - -1 1", "Unsupported position. Rule60 counter out of range."},
        {BOARD + " w - - 99999999999 1", "Unsupported position. Rule60 counter out of range."},
        {BOARD + " w - - 0 100001", "Unsupported position. Game ply out of range."},
        {BOARD + " w - - 0 -3", "Unsupported position. Game ply out of range."},
        {"rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/4K4/RNB1AABNR w - - 0 1",
         "Unsupported position. WHITE advisor(s) on invalid positions."},
        {"rnbakabnr/9/1c5c1/p1p1p1p2/1p7/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Unsupported position. BLACK pawn(s) on invalid positions."},
        {"rnbak1bnr/9/1c5c1/p1p1p1p1p/p8/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Unsupported position. BLACK has more than 5 pawns."},
        {"rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/R8/RNBAKAB1R w - - 0 1",
         "Unsupported position. WHITE has more than 2 rooks."},
        {"rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/B8/RN1AKABNR w - - 0 1",
         "Unsupported position. WHITE bishop(s) on invalid positions."},
        {"rnba1abnr/9/1ck4c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Unsupported position. BLACK king(s) on invalid positions."},
        {"4k4/9/9/9/9/9/9/9/9/4K4 w - - 0 1", "Unsupported position. King can be captured."},
        {"rnbakabnr/55/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Invalid FEN. Invalid file reached."},
        {"rnbakabnrr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Invalid FEN. Invalid file reached."},
        {"rnbakabnr/09/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Invalid FEN. Invalid number of squares to skip."},
        {"rnbakabnr/8/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
         "Invalid FEN. Trying to end rank when not at the end of it."},
        {BOARD + "/9 w - - 0 1", "Invalid FEN. Invalid rank reached."},
        {"rnbakabnr/9/1x5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1", "Invalid FEN. Invalid piece: x"},
        {"RRRRRRRRR/RRRRRRRRR/RRRRRRRRR/RRRRRRRRR/9/9/9/9/9/9 w - - 0 1",
         "Invalid FEN. More than 32 pieces on the board."},
    };
    // EXPECT lets the remaining rows run after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(set_error(c.fen), c.error) << c.fen;
}

TEST(Fen, AcceptedEdgeCases) {
    struct Case {
        std::string fen, written;
        int game_ply;
    };
    // The game ply is 2 x (move number - 1), plus 1 with Black to move: move 20 for Black gives 38
    // + 1 = 39, and move 100000 for White gives 199998. Missing counters become 0 and 1, move
    // number 0 is written back as 1, and the digits 54 skip 5 + 4 = 9 squares.
    const Case cases[] = {
        {BOARD + " w -", BOARD + " w - - 0 1", 0},
        {BOARD + " w ", BOARD + " w - - 0 1", 0},
        {BOARD + " b - - 0 1", BOARD + " b - - 0 1", 1},
        {BOARD + " w - - 119 1", BOARD + " w - - 119 1", 0},
        {BOARD + " w - - 7 100000", BOARD + " w - - 7 100000", 199998},
        {BOARD + " b - - 3 20", BOARD + " b - - 3 20", 39},
        {BOARD + " w - - 5", BOARD + " w - - 5 1", 0},
        {BOARD + " w - - 0 0", BOARD + " w - - 0 1", 0},
        {"rnbakabnr/54/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1", BOARD + " w - - 0 1", 0},
        {"rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/5K3/RNBA1ABNR w - - 0 1",
         "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/5K3/RNBA1ABNR w - - 0 1", 0},
    };
    for (const Case& c : cases) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(c.fen, &st)) << c.fen;
        EXPECT_EQ(pos.fen(), c.written) << c.fen;
        EXPECT_EQ(pos.game_ply, c.game_ply) << c.fen;
        // A set position starts a new chain: no earlier state and no plies since a null move, even
        // when the text brings a counter of 119.
        EXPECT_EQ(st.previous, nullptr);
        EXPECT_EQ(st.plies_since_null, 0);
    }
}

TEST(Fen, RoundTripOverPlayouts) {
    for (const std::string& fen : TestSupport::playout_fens(31, TestSupport::slow_build() ? 4 : 24, 120)) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(fen, &st)) << fen;
        // Plain equality works only because the playout texts are already in the form that fen()
        // writes.
        ASSERT_EQ(pos.fen(), fen);
    }
}

// The engine's own text of a position that play reached may carry counters
// past the FEN's ranges; a user's text is still held to them.
TEST(Fen, EngineTextKeepsTheCountersThatPlayReached) {
    struct Case {
        std::string fen;
        bool accepted;
        int game_ply;
    };
    // With the same ply formula, move 1073741824 gives 2147483646 for White and 2147483647 for
    // Black, the largest int32. Move 1073741825 would give White 2147483648, which no longer fits.
    const Case cases[] = {
        {BOARD + " w - - 120 61", true, 120},
        {BOARD + " b - - 5000 100001", true, 200001},
        {BOARD + " w - - 2147483647 1073741824", true, 2147483646},
        {BOARD + " b - - 0 1073741824", true, 2147483647},
        {BOARD + " w - - 0 1073741825", false, 0},  // a game ply past int32
        {BOARD + " w - - -1 1", false, 0},          // play never makes a counter negative
        {BOARD + " w - - 0 -3", false, 0},
    };
    for (const Case& c : cases) {
        // Each row must fail as a user's text first, so that an acceptance below comes from
        // FenSource::ENGINE alone.
        EXPECT_NE(set_error(c.fen), "") << c.fen;
        Position pos;
        StateInfo st;
        const bool accepted = !pos.set(c.fen, &st, FenSource::ENGINE);
        ASSERT_EQ(accepted, c.accepted) << c.fen;
        // A refused row has no position to compare; its game ply of 0 is a filler.
        if (!accepted)
            continue;
        EXPECT_EQ(pos.fen(), c.fen);
        EXPECT_EQ(pos.game_ply, c.game_ply) << c.fen;
    }

    // A game of 121 plies without a capture, written and read back.
    Position played;
    // A deque leaves its elements in place when it grows at the end. The states are linked by
    // pointers, so a container that moved them would break the chain.
    std::deque<StateInfo> states(1);
    ASSERT_FALSE(played.set(TestSupport::START_FEN, &states.back()));
    for (const std::string& word : TestSupport::game_past_fen_counter_range()) {
        states.emplace_back();
        // The word is parsed on the position before its move, and the new state must exist by then
        // because do_move fills it.
        played.do_move(parse_move(played, word), states.back());
    }
    // Proves that the game really passes the accepted maximum of 119 before its text is tried.
    ASSERT_EQ(played.rule60(), 121);
    EXPECT_EQ(set_error(played.fen()), "Unsupported position. Rule60 counter out of range.");
    Position copy;
    StateInfo st;
    ASSERT_FALSE(copy.set(played.fen(), &st, FenSource::ENGINE));
    EXPECT_EQ(copy.fen(), played.fen());
    EXPECT_EQ(copy.game_ply, played.game_ply);
    EXPECT_EQ(copy.rule60(), 121);
    // The copy has a single state and no history, so the key may not depend on the moves that led
    // here.
    EXPECT_EQ(copy.key(), played.key());
}

TEST(Position, StartPositionState) {
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    EXPECT_EQ(pos.fen(), TestSupport::START_FEN);
    EXPECT_EQ(pos.piece_count[0], 16);
    EXPECT_EQ(pos.piece_count[8], 16);
    EXPECT_EQ(pos.count(BLACK, PAWN), 5);
    // Three pairs of pieces count, 5596 in total; pawns, advisors and bishops stay out.
    EXPECT_EQ(st.major_material[WHITE], 2 * 1305 + 2 * 773 + 2 * 720);
    EXPECT_EQ(st.major_material[BLACK], st.major_material[WHITE]);
    EXPECT_EQ(pos.king_square(WHITE), make_square(4, 0));
    EXPECT_EQ(pos.king_square(BLACK), make_square(4, 9));
    EXPECT_EQ(st.checkers, 0);
    // Both kings on the e-file: both mirror keys negative.
    EXPECT_LT(int64_t(pos.mirror_key[WHITE]), 0);
    EXPECT_LT(int64_t(pos.mirror_key[BLACK]), 0);

    Position bare;
    StateInfo bst;
    ASSERT_FALSE(bare.set("3k5/9/9/9/9/9/9/9/9/4K4 w - - 0 1", &bst));
    // Without pawns the key keeps its start constant.
    EXPECT_EQ(bst.pawn_key, ZobristKeys.pawn_key_start);
    // The sign is bit 63. A king on the e-file adds 0 to the key and one on the d-file adds 1 <<
    // 63, which flips that bit.
    EXPECT_GE(int64_t(bare.mirror_key[BLACK]), 0);  // Black king off the e-file
    EXPECT_LT(int64_t(bare.mirror_key[WHITE]), 0);
}

TEST(Position, MirrorKeyTable) {
    EXPECT_EQ(MIRROR_KEY_TABLE[W_KING][make_square(4, 0)], 0u);
    EXPECT_EQ(MIRROR_KEY_TABLE[W_KING][make_square(3, 0)], 1ULL << 63);
    // A rook on a0 and one on i0 have opposite entries, which cancel in unsigned arithmetic modulo
    // 2^64. Ranks count from the owner's side, so Black's rook on a9 has the entry of White's on
    // a0.
    EXPECT_EQ(MIRROR_KEY_TABLE[W_ROOK][make_square(0, 0)], (1ULL << 44) + 30);
    EXPECT_EQ(MIRROR_KEY_TABLE[W_ROOK][make_square(8, 0)], 0 - ((1ULL << 44) + 30));
    EXPECT_EQ(MIRROR_KEY_TABLE[B_ROOK][make_square(0, 9)], (1ULL << 44) + 30);
    EXPECT_EQ(MIRROR_KEY_TABLE[W_CANNON][make_square(1, 2)], (1ULL << 47) + 22 * (1ULL << 7));
    EXPECT_EQ(MIRROR_KEY_TABLE[B_ADVISOR][make_square(4, 8)], 0u);
    EXPECT_EQ(PIECE_VALUE[B_CANNON], 773);
    EXPECT_EQ(PIECE_VALUE[W_KING], 0);
}

}  // namespace
}  // namespace QV_NS
