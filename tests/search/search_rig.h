// A test-only fixed-depth search: one thread, no clock, the full driver (the
// same path "go depth N" takes), on a small table. Also direct calls of the
// node routines on a game position, and a brute-force mate prover that checks
// what the search claims about mates independently of it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/position.h"
#include "search/search_test_support.h"

namespace QV_NS::SearchTesting {

// A set-up position and the moves played from it; every StateInfo stays at
// a stable address so the chain and the repetition filter are real.
struct PlayedGame {
    PlayedGame(const std::string& fen, const std::vector<std::string>& moves);
    Position pos;
    std::unique_ptr<std::deque<StateInfo>> states;
};

struct SearchResult {
    Move best = NO_MOVE;
    Value score = 0;  // the best root move's internal score
    uint64_t nodes = 0;
    std::vector<Move> pv;
};

class SearchRig {
public:
    // On the shared pseudo-random test network, or on the default network
    // the build writes (a meaningful evaluation).
    explicit SearchRig(bool default_network = false);

    // "go depth <depth>" from fen after moves, optionally restricted to
    // searchmoves; tables are kept from earlier searches unless cleared.
    SearchResult search(const std::string& fen, const std::vector<std::string>& moves, int depth,
                        const std::vector<std::string>& searchmoves = {});
    // Table and histories back to their start ("ucinewgame").
    void clear();

    // The main worker's node routines on game.pos as a node `ply` plies below
    // a root, with nothing searched above it.
    Value node(PlayedGame& game, int ply, int depth, Value alpha, Value beta);
    Value quiescence(PlayedGame& game, int ply, Value alpha, Value beta);
    // One aspiration pass of the root node over line `pv_index` of the root
    // moves `root_moves` (in that order: the moves of earlier lines first),
    // as iterative deepening runs it at iteration `depth`.
    Value root_pass(PlayedGame& game, const std::vector<std::string>& root_moves, size_t pv_index, int depth,
                    Value alpha, Value beta);

    Search::Worker& worker() { return *env.pool.main_thread()->worker; }

    SearchEnv env;
    std::string bestmove_text;

private:
    Search::Stack* prepare(int ply);
    Search::Stack stack[STACK_SIZE];
    Search::PvBuffer pv_line;
};

// Whether the side to move can force a position without legal moves for the
// opponent within `moves` of its own moves (brute force over legal moves).
bool forces_mate_within(Position& pos, int moves);
// Whether the side to move has no legal move.
bool no_legal_move(const Position& pos);

}  // namespace QV_NS::SearchTesting
