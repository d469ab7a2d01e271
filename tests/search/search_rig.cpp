/*
 * Runs the real search code from tests in two ways: a whole search through the thread pool, or one
 * direct call of a node routine. The constructor fills in options, listeners, network, pool and
 * table, in that order. The direct calls first go through prepare, which sets by hand the worker
 * fields they depend on, and they run on the test's own thread. The two functions at the end use
 * only move generation, so their answers do not depend on the search.
 */
#include "search/search_rig.h"

#include <algorithm>
#include <cstdlib>

#include "board/move_text.h"
#include "board/movegen.h"
#include "nnue/default_network.h"
#include "nnue/network_allocation.h"
#include "search/worker.h"

namespace QV_NS::SearchTesting {

PlayedGame::PlayedGame(const std::string& fen, const std::vector<std::string>& moves)
    : states(std::make_unique<std::deque<StateInfo>>(1)) {
    // A true result from set means the FEN was rejected; a broken fixture stops the test binary
    // instead of testing another position.
    if (pos.set(fen, &states->back()))
        std::abort();
    for (const std::string& text : moves) {
        // The text is matched against the current position, so the moves have to be parsed and
        // played one at a time, in order.
        const Move m = parse_move(pos, text);
        if (m == NO_MOVE)
            std::abort();
        // The new state must exist before do_move fills it. Adding at the end of a deque leaves
        // references to older elements valid.
        states->emplace_back();
        pos.do_move(m, states->back());
    }
}

namespace {

// The build's default network, loaded once per test binary.
const Eval::NNUE::Network& default_network() {
    static Eval::NNUE::NetworkPtr net = [] {
        Eval::NNUE::NetworkPtr n = Eval::NNUE::allocate_network();
        std::string name = Eval::NNUE::DEFAULT_NETWORK_NAME;
        Eval::NNUE::NetworkFileInfo info;
        Eval::NNUE::Network::load_file(*n, QV_BUILD_DIR, name, info);
        // An empty current_file after the load is taken as failure.
        if (!info.current_file)
            std::abort();
        return n;
    }();
    return *net;
}

}  // namespace

SearchRig::SearchRig(bool use_default_network) : env(NumaConfig::all_logical_cpus()) {
    if (use_default_network)
        env.networks.prepare_replicate_from(default_network());
    env.options.add("MultiPV", Option(1, 1, 500, nullptr));
    env.options.add("Move Overhead", Option(10, 0, 5000, nullptr));
    env.options.add("nodestime", Option(0, 0, 10000, nullptr));
    env.options.add("Ponder", Option(false, nullptr));
    env.options.add("UCI_ShowWDL", Option(false, nullptr));
    env.updates.no_moves_listener = [](const Search::InfoShort&) {};
    env.updates.full_info_listener = [](const Search::InfoFull&) {};
    env.updates.iteration_listener = [](const Search::InfoIteration&) {};
    // The text is copied into a string because the view may not outlive the callback. The captured
    // this ties the listener to this rig's address.
    env.updates.bestmove_listener = [this](std::string_view best, std::string_view) { bestmove_text = best; };
    env.updates.search_start_listener = [] {};
    // The pool comes before the table, since resize is given the pool.
    env.build_pool(1, "none");
    env.tt.resize(2, env.pool);
}

void SearchRig::clear() {
    // The tables may only be wiped once no search is using them.
    env.pool.main_thread()->wait_until_idle();
    env.tt.clear(env.pool);
    env.pool.clear();
    env.pool.main_thread()->wait_until_idle();
}

SearchResult SearchRig::search(const std::string& fen, const std::vector<std::string>& moves, int depth,
                               const std::vector<std::string>& searchmoves) {
    PlayedGame game(fen, moves);
    Search::LimitsType limits;
    limits.depth = depth;
    limits.searchmoves = searchmoves;
    limits.start_time = now_ms();
    env.pool.start_thinking(game.pos, game.states, limits);
    // The result fields below are read from the worker itself, so the search must have ended
    // first.
    env.pool.main_thread()->wait_until_idle();
    const RootMove& rm = worker().root_moves.at(0);
    return {rm.pv[0], rm.score, env.pool.nodes_searched(), rm.pv};
}

Search::Stack* SearchRig::prepare(int ply) {
    Search::Worker& w = worker();
    // The returned pointer is the root's record inside stack; stack[0] is a sentinel in front of
    // it, whose history pointers serve as the pattern below.
    Search::Stack* root = w.init_search_stack(stack);
    // The records above the node look like the sentinels: no move made.
    for (int i = 0; i < ply; ++i) {
        root[i].continuation_history = stack[0].continuation_history;
        root[i].continuation_correction_history = stack[0].continuation_correction_history;
        root[i].static_eval = NONE_VALUE;
    }
    pv_line.length = 0;
    root[ply].pv = &pv_line;
    w.accumulator_stack.reset();
    w.root_depth = 1;
    // This is the width of the full window, from -INFINITE_VALUE to INFINITE_VALUE; root_pass
    // replaces it with the width of its own.
    w.root_delta = 2 * INFINITE_VALUE;
    w.sel_depth = 0;
    w.null_move_min_ply = 0;
    w.follow_line_length = 0;
    return root + ply;
}

Value SearchRig::node(PlayedGame& game, int ply, int depth, Value alpha, Value beta) {
    Search::Stack* ss = prepare(ply);
    // A stop flag left raised by an earlier search must not reach this call.
    env.pool.stop = false;
    return worker().search_non_pv(game.pos, ss, alpha, beta, depth, false);
}

Value SearchRig::quiescence(PlayedGame& game, int ply, Value alpha, Value beta) {
    Search::Stack* ss = prepare(ply);
    return worker().qsearch_non_pv(game.pos, ss, alpha, beta);
}

Value SearchRig::root_pass(PlayedGame& game, const std::vector<std::string>& root_moves, size_t pv_index, int depth,
                           Value alpha, Value beta) {
    Search::Stack* ss = prepare(0);
    Search::Worker& w = worker();
    w.root_moves.clear();
    for (const std::string& text : root_moves) {
        const Move m = parse_move(game.pos, text);
        if (m == NO_MOVE)
            std::abort();
        w.root_moves.emplace_back(m);
    }
    w.pv_index = pv_index;
    w.pv_last = w.root_moves.size();
    w.root_depth = depth;
    w.root_delta = beta - alpha;
    // A new root move's line holds just that move, so the line to follow is the chosen root move.
    // An index past the list makes at throw.
    const std::vector<Move>& line = w.root_moves.at(pv_index).pv;
    w.follow_line_length = line.size();
    std::copy(line.begin(), line.end(), w.follow_line);
    env.pool.stop = false;
    return w.search_root(game.pos, ss, alpha, beta, depth);
}

bool no_legal_move(const Position& pos) {
    Move list[MAX_MOVES];
    // generate_legal returns the end of what it wrote, so an end equal to the start means an empty
    // list.
    return generate_legal(pos, list) == list;
}

// Tries each move and asks whether every reply still loses. With moves = 1 the recursion gets 0
// and fails, so only a move that leaves no reply counts. Check is not asked for, as having no
// legal move loses either way.
bool forces_mate_within(Position& pos, int moves) {
    if (moves <= 0)
        return false;
    Move list[MAX_MOVES];
    Move* end = generate_legal(pos, list);
    for (Move* m = list; m != end; ++m) {
        StateInfo st;
        pos.do_move(*m, st);
        bool forced = true;
        Move replies[MAX_MOVES];
        Move* rend = generate_legal(pos, replies);
        if (rend != replies) {
            for (Move* r = replies; forced && r != rend; ++r) {
                StateInfo st2;
                pos.do_move(*r, st2);
                forced = forces_mate_within(pos, moves - 1);
                pos.undo_move(*r);
            }
        }
        // Undone before the early return, so the caller gets its position back unchanged on both
        // paths.
        pos.undo_move(*m);
        if (forced)
            return true;
    }
    return false;
}

}  // namespace QV_NS::SearchTesting
