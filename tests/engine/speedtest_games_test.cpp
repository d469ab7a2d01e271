// Every entry of the speed test's recorded games: a legal position, the
// game's one side to move, move numbers 1 to n, and each entry reached from
// the one before by two legal plies (except the step into the game's fixed
// last position).
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "board/movegen.h"
#include "board/position.h"
#include "engine/bench_positions.h"

namespace QV_NS {
namespace {

std::vector<std::string> fields(const std::string& fen) {
    std::istringstream is(fen);
    std::vector<std::string> out;
    for (std::string w; is >> w;)
        out.push_back(w);
    return out;
}

// The FEN of every position two legal plies away from fen (move number
// field dropped: the games number their entries themselves).
std::set<std::string> two_plies_on(const std::string& fen) {
    auto pos = std::make_unique<Position>();
    StateInfo root{};
    EXPECT_FALSE(pos->set(fen, &root));
    std::set<std::string> out;
    Move first[MAX_MOVES];
    for (Move* a = first, *ea = generate_legal(*pos, first); a < ea; ++a) {
        StateInfo s1;
        pos->do_move(*a, s1);
        Move second[MAX_MOVES];
        for (Move* b = second, *eb = generate_legal(*pos, second); b < eb; ++b) {
            StateInfo s2;
            pos->do_move(*b, s2);
            const std::string f = pos->fen();
            out.insert(f.substr(0, f.rfind(' ')));
            pos->undo_move(*b);
        }
        pos->undo_move(*a);
    }
    return out;
}

TEST(SpeedtestGames, FiveGamesOfTheirFixedLengthsAndEnds) {
    const std::vector<BenchmarkGame>& games = BENCHMARK_GAMES.get();
    ASSERT_EQ(games.size(), BENCHMARK_GAME_COUNT);
    size_t total = 0;
    for (size_t g = 0; g < games.size(); ++g) {
        const BenchmarkGameFrame& frame = BENCHMARK_GAME_FRAMES[g];
        ASSERT_EQ(games[g].size(), frame.length) << "game " << g + 1;
        EXPECT_EQ(games[g].front(), frame.first);
        EXPECT_EQ(games[g].back(), frame.last);
        total += games[g].size();
    }
    EXPECT_EQ(total, 258u);
}

TEST(SpeedtestGames, EveryEntryLegalNumberedAndTwoPliesFromTheLast) {
    const std::vector<BenchmarkGame>& games = BENCHMARK_GAMES.get();
    for (size_t g = 0; g < games.size(); ++g) {
        const BenchmarkGame& game = games[g];
        const std::string side(1, BENCHMARK_GAME_FRAMES[g].side);
        for (size_t i = 0; i < game.size(); ++i) {
            SCOPED_TRACE("game " + std::to_string(g + 1) + " entry " + std::to_string(i + 1) + ": " + game[i]);
            const std::vector<std::string> f = fields(game[i]);
            ASSERT_EQ(f.size(), 6u);
            EXPECT_EQ(f[1], side);
            EXPECT_EQ(f[5], std::to_string(i + 1));

            // Legal: it reads, writes back the same, and the side that just
            // moved is not left in check.
            auto pos = std::make_unique<Position>();
            StateInfo st{};
            ASSERT_FALSE(pos->set(game[i], &st));
            const std::string back = pos->fen();
            EXPECT_EQ(back.substr(0, back.rfind(' ')), game[i].substr(0, game[i].rfind(' ')));
            EXPECT_FALSE(pos->attackers_of_colour(pos->side_to_move, pos->king_square(~pos->side_to_move)));

            if (i == 0 || i + 1 == game.size())
                continue;  // the first has no predecessor; the fixed last is exempt
            const std::string without_number = game[i].substr(0, game[i].rfind(' '));
            EXPECT_TRUE(two_plies_on(game[i - 1]).count(without_number)) << "not two plies from " << game[i - 1];
        }
        // The game goes on at its next-to-last entry: the side to move has a move.
        auto pos = std::make_unique<Position>();
        StateInfo st{};
        ASSERT_FALSE(pos->set(game[game.size() - 2], &st));
        Move moves[MAX_MOVES];
        EXPECT_NE(generate_legal(*pos, moves), moves);
    }
}

}  // namespace
}  // namespace QV_NS
