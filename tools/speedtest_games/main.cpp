// Plays out the speed test's recorded games and prints the source file that
// holds them (src/engine/speedtest_games.cpp):
//   build/speedtest_games [depth, default 8] > src/engine/speedtest_games.cpp
// Each game starts from its fixed first position; the engine plays both sides
// at a fixed depth with one thread on the default network (beside the
// program), two plies per entry so that every entry has the same side to
// move. Among the moves the search ranks, the best one that does not end the
// game is played, so that every game reaches its length. The game's fixed
// last position closes the list. The result is deterministic for a given
// search.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board/attack_tables.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "engine/bench_positions.h"
#include "engine/command_readers.h"
#include "engine/engine.h"
#include "engine/static_init.h"

namespace QV_NS {
namespace {

struct Game {
    std::string first;
    std::vector<std::string> moves;

    void set_up(Position& pos, StateListPtr& states, const std::string& extra = "") const {
        std::string text = "fen " + first + " moves";
        for (const std::string& m : moves)
            text += " " + m;
        if (!extra.empty())
            text += " " + extra;
        std::istringstream is(text);
        if (std::optional<std::string> error = read_position(is, pos, states)) {
            std::fprintf(stderr, "speedtest_games: %s\n", error->c_str());
            std::exit(1);
        }
    }
};

// Does the game go on after `move`: the mover's opponent has a move and the
// rules do not end it there?
bool game_goes_on(const Game& game, const std::string& move) {
    Position pos;
    StateListPtr states;
    game.set_up(pos, states, move);
    Move list[MAX_MOVES];
    if (generate_legal(pos, list) == list)
        return false;
    Value result;
    return !pos.adjudicate(result, 0);
}

std::string search_move(Engine& engine, const Game& game, int depth) {
    game.set_up(engine.pos, engine.states);
    Search::LimitsType limits;
    limits.depth = depth;
    limits.start_time = now_ms();
    engine.start_search(limits);
    engine.wait_until_main_thread_idle();
    for (const RootMove& rm : engine.threads.main_thread()->worker->root_moves) {
        const std::string move = format_move(rm.pv[0]);
        if (game_goes_on(game, move))
            return move;
    }
    std::fprintf(stderr, "speedtest_games: every move ends the game after %zu plies\n", game.moves.size());
    std::exit(1);
}

// FEN of the game's current position, with the entry's own move number.
std::string entry_fen(Engine& engine, const Game& game, size_t number) {
    game.set_up(engine.pos, engine.states);
    std::string fen = engine.pos.fen();
    return fen.substr(0, fen.rfind(' ') + 1) + std::to_string(number);
}

int run(int depth, char* program) {
    run_static_initialisers();
    init_board_tables();
    Engine engine(std::string{program});
    Search::SearchManager::UpdateContext& u = engine.updates;
    u.no_moves_listener = [](const Search::InfoShort&) {};
    u.full_info_listener = [](const Search::InfoFull&) {};
    u.iteration_listener = [](const Search::InfoIteration&) {};
    u.bestmove_listener = [](std::string_view, std::string_view) {};
    u.search_start_listener = [] {};
    engine.network_verification_listener = [](std::string_view) {};

    std::printf(
        "// The speed test's recorded games, written by tools/speedtest_games (depth %d):\n"
        "// each game played out from its first position by the engine against itself,\n"
        "// two plies between consecutive entries, then the game's fixed last position.\n"
        "// Regenerate with: build/speedtest_games %d > src/engine/speedtest_games.cpp\n"
        "#include \"engine/bench_positions.h\"\n\nnamespace QV_NS {\n\nnamespace {\n",
        depth, depth);
    for (size_t g = 0; g < BENCHMARK_GAME_COUNT; ++g) {
        const BenchmarkGameFrame& frame = BENCHMARK_GAME_FRAMES[g];
        Game game{std::string(frame.first), {}};
        engine.tt.clear(engine.threads);
        engine.threads.clear();
        std::printf("\nconstexpr std::string_view GAME_%zu[%zu] = {\n    \"%s\",\n", g + 1, frame.length,
                    std::string(frame.first).c_str());
        for (size_t i = 2; i < frame.length; ++i) {
            for (int ply = 0; ply < 2; ++ply)
                game.moves.push_back(search_move(engine, game, depth));
            std::printf("    \"%s\",\n", entry_fen(engine, game, i).c_str());
            std::fprintf(stderr, "\rgame %zu entry %zu/%zu", g + 1, i, frame.length);
        }
        std::printf("    \"%s\",\n};\n", std::string(frame.last).c_str());
    }
    std::fprintf(stderr, "\n");
    std::printf("\n}  // namespace\n\nconst RecordedGameText RECORDED_GAMES[BENCHMARK_GAME_COUNT] = {\n");
    for (size_t g = 0; g < BENCHMARK_GAME_COUNT; ++g)
        std::printf("    {GAME_%zu, %zu},\n", g + 1, BENCHMARK_GAME_FRAMES[g].length);
    std::printf("};\n\n}  // namespace QV_NS\n");
    return 0;
}

}  // namespace
}  // namespace QV_NS

int main(int argc, char** argv) {
    const int depth = argc > 1 ? std::atoi(argv[1]) : 8;
    if (depth < 1 || depth > 30) {
        std::fprintf(stderr, "usage: speedtest_games [depth 1..30] > src/engine/speedtest_games.cpp\n");
        return 2;
    }
    return QV_NS::run(depth, argv[0]);
}
