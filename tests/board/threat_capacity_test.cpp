// The threat list of one move against its proven capacity, over the most
// crowded positions a random search finds.
#include <gtest/gtest.h>

#include <cstdio>

#include "board/movegen.h"
#include "board/position.h"
#include "support/random_positions.h"

namespace QV_NS {
namespace {

using TestSupport::Rng;

// Largest threat list over every legal move of the position.
int max_threats(Position& pos) {
    Move list[MAX_MOVES];
    int best = 0;
    for (Move* it = list, *end = generate_legal(pos, list); it != end; ++it) {
        StateInfo st;
        BoardDelta delta{};
        pos.do_move(*it, st, pos.gives_check(*it), delta, nullptr, nullptr);
        best = std::max(best, int(delta.threats.count));
        pos.undo_move(*it);
    }
    return best;
}

// Moves one random piece to a random empty square where it may stand.
std::string mutate(Rng& rng, const std::string& fen) {
    Position pos;
    StateInfo st;
    pos.set(fen, &st);
    Piece board[SQUARE_NB];
    for (Square s = 0; s < SQUARE_NB; ++s)
        board[s] = pos.piece_on(s);
    for (int tries = 0; tries < 100; ++tries) {
        const Square from = rng.below(SQUARE_NB), to = rng.below(SQUARE_NB);
        const Piece pc = board[from];
        if (pc == NO_PIECE || board[to] != NO_PIECE)
            continue;
        const Bitboard allowed = pc == W_KING ? WHITE_PALACE : ValidSquares[pc];
        if (!contains(allowed, to))
            continue;
        board[to] = pc;
        board[from] = NO_PIECE;
        break;
    }
    std::string out = fen_placement(board);
    return out + (rng.below(2) ? " w - - 0 1" : " b - - 0 1");
}

TEST(ThreatCapacity, CrowdedPositionsStayWithinTheBound) {
    const bool slow = TestSupport::slow_build();
    Rng rng{0xC0FFEE};
    int seen = 0;
    std::string worst;
    // Random crowded boards.
    for (int i = 0; i < (slow ? 200 : 4000); ++i) {
        const std::string fen = TestSupport::crowded_fen(rng, 16);
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(fen, &st));
        const int n = max_threats(pos);
        if (n > seen)
            seen = n, worst = fen;
    }
    // Hill climbing from the worst board: keep any change that does not lower the maximum.
    for (int restart = 0; restart < (slow ? 2 : 12); ++restart) {
        std::string current = restart == 0 ? worst : TestSupport::crowded_fen(rng, 16);
        int score = 0;
        for (int step = 0; step < (slow ? 100 : 1500); ++step) {
            const std::string next = mutate(rng, current);
            Position pos;
            StateInfo st;
            if (pos.set(next, &st))
                continue;
            const int n = max_threats(pos);
            if (n >= score)
                score = n, current = next;
            if (n > seen)
                seen = n, worst = next;
        }
    }
    std::printf("[          ] most threat changes of one move: %d (capacity %d) in %s\n", seen,
                THREAT_DELTA_CAPACITY, worst.c_str());
    RecordProperty("max_threat_deltas", seen);
    EXPECT_LE(seen, THREAT_DELTA_CAPACITY);
    EXPECT_GT(seen, 20);
}

}  // namespace
}  // namespace QV_NS
