/*
 * Tests how search threads are spread over NUMA nodes, what a built pool owns, and how a search is
 * handed to its workers. The binding rules are first tried as plain functions on written layouts,
 * then on real pools that SearchEnv builds; build_pool has to run before threads, workers or
 * histories are looked at. The set-up tests follow one list of StateInfo from the test into the
 * pool and compare each worker's root with the game it came from. Several tests first put odd
 * values into fields, so that a reset which does nothing is noticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/move_text.h"
#include "platform/large_pages.h"
#include "search/search_rig.h"
#include "search/search_test_support.h"
#include "support/long_games.h"
#include "search/thread_pool.h"

using namespace QV_NS;
using namespace QV_NS::SearchTesting;

namespace {

constexpr const char* START_FEN = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1";
// Black to move, checked by the rook on the d-file; e9 faces the White king.
constexpr const char* MATED_FEN = "3k5/9/9/9/9/9/9/9/9/3RK4 b - - 0 1";

// A hand-made layout that follows the start-up affinity (as detection gives).
NumaConfig detected_like(const char* text) {
    // The result is dereferenced at once, so the text must be a layout that parses.
    NumaConfig c = *NumaConfig::from_text(text);
    // Cleared here so that each case decides for itself whether the layout counts as custom.
    c.custom_affinity = false;
    return c;
}

// The "auto" rows for detected layouts with several nodes fit two limits: bind when the threads
// exceed half the largest node, or reach four per large node. With four nodes of 8 CPUs, 4 threads
// are not above 8 / 2, but 5 are. With nodes of 16 and 4 CPUs only the first counts as large, so 4
// threads are enough.
TEST(ThreadBindingDecision, Table) {
    struct Case {
        const char* policy;
        const char* layout;
        bool custom;
        size_t threads;
        bool bind;
    } cases[] = {
        {"none", "0-7:8-15", false, 8, false},
        {"none", "0-7:8-15", true, 8, false},
        {"auto", "0-14", false, 1, false},
        {"auto", "0-14", true, 1, true},        // a custom layout is always bound
        {"auto", "0-14", false, 16, false},     // one node: never
        {"auto", "0-15:16-31", false, 7, false},  // 8 >= 7 and 4 x 2 > 7
        {"auto", "0-15:16-31", false, 8, true},   // 4 x 2 is not above 8
        {"auto", "0-15:16-31", false, 1, false},
        {"auto", "0-7:8-15:16-23:24-31", false, 4, false},
        {"auto", "0-7:8-15:16-23:24-31", false, 5, true},
        {"auto", "0-15:16-19", false, 3, false},  // one big node: 4 x 1 > 3
        {"auto", "0-15:16-19", false, 4, true},
        {"system", "0-14", false, 1, true},
        {"hardware", "0-14", false, 1, true},
        {"0-3:4-7", "0-3:4-7", true, 2, true},
        {"0-14", "0-14", true, 1, true},
    };
    for (const Case& c : cases) {
        NumaConfig config = detected_like(c.layout);
        config.custom_affinity = c.custom;
        EXPECT_EQ(should_bind_search_threads(c.policy, config, c.threads), c.bind)
            << c.policy << " " << c.layout << " custom " << c.custom << " threads " << c.threads;
    }
    // A default-made configuration must give a plain no under "auto".
    EXPECT_FALSE(should_bind_search_threads("auto", NumaConfig{}, 4));
}

TEST(ThreadBindingDecision, ThreadsPerNodeAndSizeFactor) {
    // An empty binding means nobody is bound, and all threads are counted on node 0.
    EXPECT_EQ(threads_per_node({}, 8), (std::map<NumaIndex, size_t>{{0, 8}}));
    EXPECT_EQ(threads_per_node({0, 1, 0, 1, 0}, 5), (std::map<NumaIndex, size_t>{{0, 3}, {1, 2}}));
    // Only nodes that have threads appear in the map: here 1 and 3, with no entries for 0 and 2.
    EXPECT_EQ(threads_per_node({3, 1, 3}, 3), (std::map<NumaIndex, size_t>{{1, 1}, {3, 2}}));

    // The factor is the thread count rounded up to a power of two: 3 gives 4, 5 gives 8, 9 gives
    // 16. Entry 0 is a filler that lets n index the array directly.
    const size_t factors[] = {1, 1, 2, 4, 4, 8, 8, 8, 8, 16, 16};
    for (size_t n = 1; n <= 10; ++n)
        EXPECT_EQ(history_size_factor(n), factors[n]) << n;
    // An exact power of two stays as it is, and one thread more doubles the factor.
    EXPECT_EQ(history_size_factor(16), 16u);
    EXPECT_EQ(history_size_factor(17), 32u);
}

// The thread's CPU set as seen from inside a job on it.
CpuSet affinity_of(Thread& t) {
    CpuSet cpus;
    // The job writes to a local variable through a reference, so the function must not return
    // before the wait below. A failed read gives an empty set, which cannot match a node that has
    // CPUs.
    t.run_job([&] { cpus = read_process_affinity().value_or(CpuSet{}); });
    t.wait_until_idle();
    return cpus;
}

// Pools over fixture layouts: who is bound where, which node tables exist and
// how big they are, and what each thread and worker knows of its node.
TEST(ThreadPoolSet, BindingAndPerNodeHistories) {
    // For the node sizes 1 and 2 the expected binding 1, 0, 1 fits choosing the node that would be
    // least full. Thread 0 would fill node 0 to 1/1 but node 1 only to 1/2. Thread 1 finds both at
    // 1 and takes the lower index. Thread 2 compares 2/1 with 2/2 and takes node 1. Node 1 then
    // has two threads and factor 2.
    struct Case {
        std::vector<size_t> node_sizes;  // empty: the detected layout of this machine
        const char* policy;
        size_t threads;
        std::vector<NumaIndex> bound;  // empty: not bound
        std::map<NumaIndex, size_t> factors;
    } cases[] = {
        {{}, "auto", 1, {}, {{0, 1}}},
        {{}, "none", 3, {}, {{0, 4}}},
        {{}, "system", 4, {0, 0, 0, 0}, {{0, 4}}},
        {{2}, "auto", 1, {0}, {{0, 1}}},
        {{1, 1}, "none", 8, {}, {{0, 8}}},
        {{1, 1}, "auto", 4, {0, 1, 0, 1}, {{0, 2}, {1, 2}}},
        {{1, 2}, "auto", 3, {1, 0, 1}, {{0, 1}, {1, 2}}},
        {{1, 1, 1, 1}, "0:1:2:3", 5, {0, 1, 2, 3, 0}, {{0, 2}, {1, 1}, {2, 1}, {3, 1}}},
        {{1, 1, 1, 1}, "auto", 2, {0, 1}, {{0, 1}, {1, 1}}},
        {{1, 1, 1, 1}, "none", 2, {}, {{0, 2}}},
    };
    // Cases this machine cannot stage are passed over without a failure, so a small machine runs
    // fewer of them.
    for (const Case& c : cases) {
        std::optional<NumaConfig> layout;
        if (c.node_sizes.empty()) {
            layout = NumaConfig::detect(NUMA_MODE_NODES, true);
            if (layout->num_nodes() != 1)
                continue;  // the cases assume a one-node machine
        } else {
            layout = layout_of_start_cpus(c.node_sizes);
            if (!layout)
                continue;  // not enough CPUs here
        }
        SCOPED_TRACE(std::string(c.policy) + " threads " + std::to_string(c.threads) + " layout " +
                     layout->to_text());
        SearchEnv env(*layout);
        env.build_pool(c.threads, c.policy);
        ThreadPool& pool = env.pool;
        ASSERT_EQ(pool.size(), c.threads);
        EXPECT_EQ(pool.bound_thread_to_node, c.bound);

        std::map<NumaIndex, size_t> factors;
        for (const auto& [node, h] : env.histories) {
            // The division drops any remainder; multiplying back in the next line catches a size
            // that is not a whole multiple of 65536.
            factors[node] = h.correction_size / 65536;
            EXPECT_EQ(h.correction_size, 65536 * factors[node]);
            EXPECT_EQ(h.pawn_history_size, 8192 * factors[node]);
            // Size minus one works as an index mask because the sizes are powers of two: 65536
            // times a factor that is one as well.
            EXPECT_EQ(h.correction_mask, h.correction_size - 1);
            EXPECT_EQ(h.pawn_history_mask, h.pawn_history_size - 1);
        }
        EXPECT_EQ(factors, c.factors);

        // Counts the threads met so far on each node, which gives the expected index_in_node. For
        // the binding 1, 0, 1 the indices are 0, 0, 1.
        std::map<NumaIndex, size_t> seen;
        for (size_t i = 0; i < pool.size(); ++i) {
            Thread& t = *pool.threads[i];
            // Unbound threads all belong to node 0, whatever the layout looks like.
            const NumaIndex node = c.bound.empty() ? 0 : c.bound[i];
            const size_t on_node = c.bound.empty() ? c.threads : threads_per_node(c.bound, c.threads).at(node);
            EXPECT_EQ(t.index, i);
            EXPECT_EQ(t.numa_node, node) << "thread " << i;
            EXPECT_EQ(t.index_in_node, seen[node]++) << "thread " << i;
            EXPECT_EQ(t.node_thread_count, on_node);
            const Search::Worker& w = *t.worker;
            EXPECT_EQ(w.thread_index, i);
            EXPECT_EQ(w.numa_node, node);
            EXPECT_EQ(w.numa_thread_index, t.index_in_node);
            EXPECT_EQ(w.numa_thread_count, on_node);
            // Addresses are compared, not contents: the workers of a node must share one set of
            // tables, not hold equal copies.
            EXPECT_EQ(&w.shared_histories, &env.histories.at(node));
            EXPECT_EQ(w.continuation_history, env.histories.at(node).continuation_history);
            EXPECT_EQ(w.is_main_thread(), i == 0);
            // Without binding there is no expected CPU set to compare with.
            if (!c.bound.empty())
                EXPECT_EQ(affinity_of(t), layout->nodes[node]) << "thread " << i;
        }
    }
}

TEST(ThreadPoolSet, MainThreadHoldsTheSearchManager) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(3, "none");
    Search::SearchManager* m = env.pool.main_manager();
    // The kind of manager is told by its dynamic type: the first thread has the real one, the
    // others a NullSearchManager.
    ASSERT_NE(dynamic_cast<Search::SearchManager*>(env.pool.threads[0]->worker->manager.get()), nullptr);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_NE(dynamic_cast<Search::NullSearchManager*>(env.pool.threads[i]->worker->manager.get()), nullptr);
    // The manager must refer to the environment's own listeners, so that one assigned later still
    // takes effect.
    EXPECT_EQ(&m->updates, &env.updates);
    EXPECT_EQ(m->time_budget.optimum_time, 4611686018427387903);
    EXPECT_EQ(m->time_budget.maximum_time, 4611686018427387903);
    EXPECT_EQ(m->time_budget.available_nodes, -1);
    EXPECT_FALSE(m->time_budget.use_nodes_as_time);

    // What clear resets of the manager's memory of earlier searches.
    m->previous_time_reduction = 2.5;
    // None of the values written here equals the one expected after clear, so each check below
    // needs a real reset.
    m->calls_until_check = 77;
    m->best_previous_score = m->best_previous_average_score = 12;
    m->original_time_adjust = 0.5;
    m->time_budget.available_nodes = 1000;
    env.pool.clear();
    EXPECT_EQ(m->previous_time_reduction, 0.85);
    EXPECT_EQ(m->calls_until_check, 0);
    EXPECT_EQ(m->best_previous_score, 32001);
    EXPECT_EQ(m->best_previous_average_score, 32001);
    EXPECT_EQ(m->original_time_adjust, -1.0);
    EXPECT_EQ(m->time_budget.available_nodes, -1);
}

// Every rebuild destroys all threads and tables and builds them again; no
// block is left behind.
TEST(ThreadPoolSet, RebuiltManyTimes) {
    // Two baselines are kept: this one from before the environment exists, and with_networks from
    // before the first pool. The second is what remains once threads and histories are gone.
    const size_t blocks = registered_large_page_count();
    {
        SearchEnv env(NumaConfig::all_logical_cpus());
        const size_t with_networks = registered_large_page_count();
        struct Round {
            size_t threads;
            int times;
        } rounds[] = {{1, 30}, {2, 30}, {16, 24}};
        for (const Round& r : rounds)
            for (int i = 0; i < r.times; ++i) {
                // The block count must depend on the current round only: 1 thread gives
                // with_networks + 4, 16 threads give with_networks + 19, however many pools came
                // before.
                env.build_pool(r.threads, "none");
                ASSERT_EQ(env.pool.size(), r.threads);
                ASSERT_EQ(env.histories.size(), 1u);
                // One block per worker, three per node's tables.
                ASSERT_EQ(registered_large_page_count(), with_networks + r.threads + 3);
            }
        env.build_pool(2, "none");
        // Threads go first, because their workers hold references into the histories.
        env.pool.threads.clear();
        env.histories.clear();
        EXPECT_EQ(registered_large_page_count(), with_networks);
    }
    // The environment has been destroyed by now, so the blocks of its networks must be gone too.
    EXPECT_EQ(registered_large_page_count(), blocks);
}

TEST(ThreadPoolSet, RebuildsAcrossLayoutsAndPolicies) {
    auto layout = layout_of_start_cpus({1, 1});
    if (!layout)
        GTEST_SKIP() << "needs two CPUs";
    SearchEnv env(*layout);
    for (int i = 0; i < 12; ++i) {
        // Odd rounds use "auto" and always have 2 or 4 threads, enough to reach both nodes: i = 1
        // gives 2, i = 3 gives 4. Even rounds are unbound with 1 or 3 threads and need one set of
        // tables.
        env.build_pool(size_t(1 + i % 4), i % 2 ? "auto" : "none");
        EXPECT_EQ(env.histories.size(), i % 2 ? 2u : 1u) << i;  // bound threads use both nodes
        // Replicas are made on demand, so they are requested before the slots are read.
        env.pool.ensure_node_replicas();
        for (auto& t : env.pool.threads)
            EXPECT_TRUE(env.networks.slot(t->numa_node).network() != nullptr);
    }
}

TEST(RootMoves, SearchMovesAndLegalMoves) {
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(START_FEN, &st));
    Move legal[MAX_MOVES];
    // generate_legal returns the end of the list, so the difference of the pointers is the number
    // of moves.
    const size_t legal_count = size_t(generate_legal(pos, legal) - legal);
    ASSERT_EQ(legal_count, 44u);

    auto texts = [](const RootMoves& moves) {
        std::vector<std::string> out;
        for (const RootMove& rm : moves)
            out.push_back(format_move(rm.pv[0]));
        return out;
    };
    using Words = std::vector<std::string>;
    // One legal, one blocked by the own pawn, one malformed.
    EXPECT_EQ(texts(make_root_moves(pos, {"h2e2", "a0a5", "zz"})), Words{"h2e2"});
    // Each named move once, in generation order (knights, then cannons,
    // then rooks) whatever the order and repetitions of the words.
    EXPECT_EQ(texts(make_root_moves(pos, {"i0i1", "b0c2", "h2e2", "b0c2", "i0i1", "i0i1"})),
              (Words{"b0c2", "h2e2", "i0i1"}));
    EXPECT_EQ(texts(make_root_moves(pos, {"h2e2", "h2e2"})), Words{"h2e2"});

    // None of them legal, or none given: every legal move in generation order.
    Words all;
    for (size_t i = 0; i < legal_count; ++i)
        all.push_back(format_move(legal[i]));
    // Four unusable words act like an empty list. The fallback applies only when no word at all is
    // legal; a single legal one, as in the first check, keeps the list restricted.
    EXPECT_EQ(texts(make_root_moves(pos, {"a0a5", "e0e2", "h2h10", ""})), all);
    EXPECT_EQ(texts(make_root_moves(pos, {})), all);

    ASSERT_FALSE(pos.set(MATED_FEN, &st));
    ASSERT_EQ(generate_legal(pos, legal), legal);
    // Falling back to every legal move still gives an empty list when the position has none, so
    // callers have to expect that.
    EXPECT_TRUE(make_root_moves(pos, {}).empty());
    EXPECT_TRUE(make_root_moves(pos, {"d9d8"}).empty());

    // Start values of a root move.
    ASSERT_FALSE(pos.set(START_FEN, &st));
    const RootMoves moves = make_root_moves(pos, {"h2e2"});
    const RootMove& rm = moves[0];
    EXPECT_EQ(rm.effort, 0u);
    EXPECT_EQ(rm.score, -32001);
    EXPECT_EQ(rm.previous_score, -32001);
    EXPECT_EQ(rm.average_score, -32001);
    // This is the start score squared with its sign kept: 32001 x 32001 = 1024064001, negated.
    EXPECT_EQ(rm.mean_squared_score, -1024064001);
    EXPECT_EQ(rm.uci_score, -32001);
    EXPECT_FALSE(rm.score_lowerbound || rm.score_upperbound || rm.in_multi_pv);
    EXPECT_EQ(rm.sel_depth, 0);
    EXPECT_EQ(rm.pv.size(), 1u);
    // With this room reserved, a line of up to 246 moves can be written without a new allocation.
    EXPECT_GE(rm.pv.capacity(), 246u);
    EXPECT_TRUE(rm.previous_pv.empty());
    EXPECT_GE(rm.previous_pv.capacity(), 246u);
}

// The search set-up hands every worker the same limits, root moves and root
// position, linked to the game's last state.
TEST(ThreadPoolSearchSetUp, EveryWorkerGetsTheSearch) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(3, "none");
    ThreadPool& pool = env.pool;

    // A game of two moves from the start.
    StateListPtr states(new std::deque<StateInfo>(1));
    Position pos;
    ASSERT_FALSE(pos.set(START_FEN, &states->back()));
    for (const char* word : {"h2e2", "h9g7"}) {
        states->emplace_back();
        pos.do_move(parse_move(pos, word), states->back());
    }
    // The raw pointer is taken now because set_up_search empties states; it later proves that the
    // pool holds the same list and not a copy.
    const std::deque<StateInfo>* game = states.get();

    Search::LimitsType limits;
    limits.searchmoves = {"b0c2", "a0a5", "i0i1"};
    limits.depth = 9;
    limits.ponder_mode = true;
    // Leftovers of an imagined earlier search, each different from the zero expected after the
    // set-up.
    for (auto& t : pool.threads) {
        t->worker->nodes = 123;
        t->worker->best_move_changes = 4;
        t->worker->null_move_min_ply = 5;
        t->worker->root_depth = 6;
    }
    // Both flags start opposite to what the set-up must leave behind.
    pool.stop = true;
    pool.increase_depth = false;

    pool.set_up_search(pos, states, limits);
    // The list now belongs to the pool, which keeps alive the earlier states that the workers'
    // roots point to.
    EXPECT_EQ(states, nullptr);
    EXPECT_EQ(pool.setup_states.get(), game);
    EXPECT_FALSE(pool.stop.load());
    EXPECT_TRUE(pool.increase_depth.load());
    EXPECT_TRUE(pool.main_manager()->ponder.load());
    EXPECT_FALSE(pool.main_manager()->stop_on_ponderhit);

    for (auto& t : pool.threads) {
        const Search::Worker& w = *t->worker;
        EXPECT_EQ(w.limits.searchmoves, limits.searchmoves);
        EXPECT_EQ(w.limits.depth, 9);
        EXPECT_EQ(w.nodes.load(), 0u);
        EXPECT_EQ(w.best_move_changes.load(), 0u);
        EXPECT_EQ(w.null_move_min_ply, 0);
        EXPECT_EQ(w.root_depth, 0);
        // Three words were given, but a0a5 is blocked by White's own pawn, so two root moves
        // remain.
        ASSERT_EQ(w.root_moves.size(), 2u);
        EXPECT_EQ(format_move(w.root_moves[0].pv[0]), "b0c2");
        EXPECT_EQ(format_move(w.root_moves[1].pv[0]), "i0i1");
        for (const RootMove& rm : w.root_moves) {
            EXPECT_EQ(rm.score, -32001);
            // Copying a std::vector need not copy its reserved capacity, so the room is checked in
            // each worker's own list.
            EXPECT_GE(rm.pv.capacity(), 246u);
            EXPECT_GE(rm.previous_pv.capacity(), 246u);
        }
        EXPECT_EQ(w.root_pos.fen(), pos.fen());
        // Each worker's position must use the state inside that worker; a shared one would be
        // written by several threads at once.
        EXPECT_EQ(w.root_pos.state, &w.root_state);
        EXPECT_EQ(std::memcmp(w.root_pos.repetition_filter, pos.repetition_filter, sizeof(pos.repetition_filter)), 0);
        // The root state is the game's last one, linked to the earlier ones.
        EXPECT_EQ(w.root_state.key, game->back().key);
        // The list holds the start position and one state per move, at indices 0 to 2. The root
        // state is a copy of the last, so its previous is element 1, not element 2.
        EXPECT_EQ(w.root_state.previous, &(*game)[1]);
    }

    // A second search without a new game list keeps the one held.
    limits.searchmoves.clear();
    limits.ponder_mode = false;
    // states is null since the first call, which here means the game has not changed.
    pool.set_up_search(pos, states, limits);
    EXPECT_EQ(pool.setup_states.get(), game);
    EXPECT_FALSE(pool.main_manager()->ponder.load());
    Move legal[MAX_MOVES];
    const size_t legal_count = size_t(generate_legal(pos, legal) - legal);
    for (auto& t : pool.threads) {
        ASSERT_EQ(t->worker->root_moves.size(), legal_count);
        // The order is compared as well: without searchmoves the root moves follow generation
        // order.
        for (size_t i = 0; i < legal_count; ++i)
            EXPECT_EQ(t->worker->root_moves[i].pv[0], legal[i]);
        EXPECT_EQ(t->worker->root_state.previous, &(*game)[1]);
    }

    // A new list replaces the old one.
    StateListPtr fresh(new std::deque<StateInfo>(1));
    Position mated;
    ASSERT_FALSE(mated.set(MATED_FEN, &fresh->back()));
    const std::deque<StateInfo>* fresh_game = fresh.get();
    // The pool lets go of the first list here, so the pointer game must not be followed after this
    // call.
    pool.set_up_search(mated, fresh, limits);
    EXPECT_EQ(pool.setup_states.get(), fresh_game);
    for (auto& t : pool.threads) {
        EXPECT_TRUE(t->worker->root_moves.empty());
        EXPECT_EQ(t->worker->root_pos.fen(), mated.fen());
        // A position set up without any moves has no earlier state to link to.
        EXPECT_EQ(t->worker->root_state.previous, nullptr);
    }
}

// A game of 121 plies without a capture: its counter lies past the FEN's
// range, and every worker still gets the position exactly, game ply,
// counters, key and repetition filter included.
TEST(ThreadPoolSearchSetUp, WorkersGetAPositionPastTheFenRanges) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(2, "none");
    PlayedGame game(START_FEN, TestSupport::game_past_fen_counter_range());
    const Position& pos = game.pos;
    // Moving the pointer changes the list's owner, not its address, so pos still refers to a valid
    // state inside it.
    StateListPtr states = std::move(game.states);
    ASSERT_EQ(pos.rule60(), 121);
    const StateInfo* last = &states->back();

    env.pool.set_up_search(pos, states, Search::LimitsType{});
    for (auto& t : env.pool.threads) {
        const Search::Worker& w = *t->worker;
        EXPECT_EQ(w.root_pos.fen(), pos.fen());
        // Ply and counter are compared directly, because equal FEN texts alone would not prove
        // them equal past the FEN's range.
        EXPECT_EQ(w.root_pos.game_ply, 121);
        // White moved first, so after an odd number of plies it is Black's turn.
        EXPECT_EQ(w.root_pos.side_to_move, BLACK);
        EXPECT_EQ(w.root_pos.state, &w.root_state);
        EXPECT_EQ(w.root_state.rule60, 121);
        EXPECT_EQ(w.root_state.key, last->key);
        // Equal previous pointers show that the copied root state joins the real game history,
        // which repetition checks walk back through.
        EXPECT_EQ(w.root_state.previous, last->previous);
        EXPECT_EQ(w.root_pos.adjusted_key(), pos.adjusted_key());
        EXPECT_EQ(std::memcmp(w.root_pos.repetition_filter, pos.repetition_filter, sizeof(pos.repetition_filter)), 0);
        EXPECT_EQ(w.root_moves.size(), 45u);
    }
}

// Without any game list the workers keep the state their own set-up made.
TEST(ThreadPoolSearchSetUp, WithoutAGameList) {
    SearchEnv env(NumaConfig::all_logical_cpus());
    env.build_pool(1, "none");
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(START_FEN, &st));
    StateListPtr none;
    // The pool is new and holds no list from an earlier call either, so there is no last state to
    // take over.
    env.pool.set_up_search(pos, none, Search::LimitsType{});
    const Search::Worker& w = *env.pool.threads[0]->worker;
    EXPECT_EQ(w.root_moves.size(), 44u);
    // The key must match although no state was handed over: the worker's set-up has to work it out
    // from the position itself.
    EXPECT_EQ(w.root_state.key, st.key);
}

}  // namespace
