// The accumulator stack and refresh cache against from-scratch sums, and the
// lazy-update bookkeeping (which states get computed, how much work is done).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "board/movegen.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/feature_tables.h"
#include "support/accumulator_check.h"
#include "support/nnue_test_support.h"
#include "support/random_positions.h"

namespace QV_NS::Eval::NNUE {
namespace {

using Testing::StackedGame;

bool same_stats(const AccumulatorStats& a, const AccumulatorStats& b) {
    return a.refreshes == b.refreshes && a.forward_steps == b.forward_steps && a.backward_steps == b.backward_steps;
}

// Start positions of the playouts, besides the seed FENs of the board tests:
// kings on the e-file with a blocker between them (the mirror then follows
// every change of the balance flag and every king step off the file), few
// heavy pieces (captures change count buckets), and crowded middlegames.
const std::vector<std::string>& playout_starts() {
    static const std::vector<std::string> fens = [] {
        std::vector<std::string> v = TestSupport::seed_fens();
        v.push_back("4k4/9/9/9/2r1n4/2R1N4/9/9/9/4K4 w - - 0 1");
        v.push_back("3ak4/4a4/9/4p4/1c5n1/1N5C1/4P4/9/4A4/4KA3 w - - 0 1");
        v.push_back("4k4/4a4/4b4/2n1p4/9/9/4P1N2/4B4/4A4/4K4 b - - 0 1");
        v.push_back("2b1k4/9/4r4/9/4p4/4P4/9/4R4/9/2B1K4 w - - 0 1");
        v.push_back("4k4/9/9/2c6/4p4/4P4/6C2/9/9/4K4 w - - 0 1");
        return v;
    }();
    return fens;
}

// What the playouts went through, so that a test can show it covered them.
struct Coverage {
    int king_moves = 0;
    int other_side_mirror_refreshes = 0;  // a move that changed the non-mover's mirror
    int count_bucket_refreshes = 0;       // a capture that changed the captured side's bucket
    int lazy_stretches = 0;               // evaluations after three or more unevaluated moves
    int pops_below_refresh = 0;           // pops onto a state filled by a refresh's walk back
    int checked_states = 0;
    int cold_games = 0, warm_games = 0;
};

// Plays random legal moves with random pops and evaluations at random
// intervals; after every evaluation and after every pop, each computed
// perspective of the top state must equal the from-scratch sums.
void random_playouts(const Network& net, uint64_t seed, int games, int steps, Coverage& cov) {
    TestSupport::Rng rng{seed};
    auto stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    const auto& starts = playout_starts();
    for (int g = 0; g < games; ++g) {
        const bool cold = g % 3 == 0;
        if (cold) {
            cache->reset(net);
            ++cov.cold_games;
        } else {
            ++cov.warm_games;
        }
        const std::string fen = g % 5 == 4 ? TestSupport::crowded_fen(rng, 8 + g % 9)
                                           : starts[size_t(g) % starts.size()];
        StackedGame game(fen, *stack);
        int unevaluated = 0;
        int refresh_top = -1;  // ply of the last evaluation that refreshed
        auto check_top = [&](const char* when) {
            for (Color p : {WHITE, BLACK})
                if (stack->top().computed[p]) {
                    ASSERT_TRUE(Testing::state_matches(net, game.position(), stack->top(), p))
                        << when << ", game " << g << " ply " << game.ply() << " perspective " << p << " fen "
                        << game.position().fen();
                    ++cov.checked_states;
                }
        };
        for (int step = 0; step < steps; ++step) {
            const int action = rng.below(10);
            const std::vector<Move> moves = Testing::legal_moves(game.position());
            if (action < 6 && !moves.empty() && game.ply() < 200) {
                const Move m = moves[size_t(rng.below(int(moves.size())))];
                const Color us = game.position().side_to_move;
                const bool king = type_of(game.position().moved_piece(m)) == KING;
                game.play(m);
                const BoardDelta& d = game.last_delta();
                cov.king_moves += king;
                if (d.needs_refresh[~us])
                    (d.removed_square != SQUARE_NONE ? cov.count_bucket_refreshes
                                                     : cov.other_side_mirror_refreshes)++;
                ++unevaluated;
            } else if (action < 8 && game.ply() > 0) {
                for (int n = 1 + rng.below(4); n > 0 && game.ply() > 0; --n)
                    game.undo();
                if (game.ply() < refresh_top && stack->top().computed[WHITE] && stack->top().computed[BLACK])
                    ++cov.pops_below_refresh;
                check_top("after pop");
                if (::testing::Test::HasFatalFailure())
                    return;
            } else {
                const uint64_t refreshes = stack->stats.refreshes;
                const NetworkOutput out = Network::evaluate(net, game.position(), *stack, *cache);
                ASSERT_TRUE(stack->top().computed[WHITE] && stack->top().computed[BLACK]);
                check_top("after evaluation");
                if (::testing::Test::HasFatalFailure())
                    return;
                const NetworkOutput ref = Testing::scratch_output(net, game.position());
                ASSERT_EQ(out.psqt, ref.psqt) << game.position().fen();
                ASSERT_EQ(out.positional, ref.positional) << game.position().fen();
                cov.lazy_stretches += unevaluated >= 3;
                unevaluated = 0;
                if (stack->stats.refreshes != refreshes)
                    refresh_top = game.ply();
            }
        }
    }
}

TEST(Accumulators, RandomPlayoutsMatchFromScratchSums) {
    const bool slow = TestSupport::slow_build();
    Coverage cov;
    random_playouts(Testing::shared_random_network(), 0x9e3779b97f4a7c15ULL, slow ? 26 : 80, slow ? 60 : 160, cov);
    if (HasFatalFailure())
        return;
    std::printf("[          ] king moves %d, mirror refreshes of the other side %d, count-bucket refreshes %d, "
                "lazy stretches %d, pops below a refresh %d, states checked %d\n",
                cov.king_moves, cov.other_side_mirror_refreshes, cov.count_bucket_refreshes, cov.lazy_stretches,
                cov.pops_below_refresh, cov.checked_states);
    EXPECT_GT(cov.king_moves, 20);
    EXPECT_GT(cov.other_side_mirror_refreshes, 3);
    EXPECT_GT(cov.count_bucket_refreshes, 3);
    EXPECT_GT(cov.lazy_stretches, 20);
    EXPECT_GT(cov.pops_below_refresh, 10);
    EXPECT_GT(cov.cold_games, 3);
    EXPECT_GT(cov.warm_games, 3);
    EXPECT_GT(cov.checked_states, 500);
}

// A crowded position holds far more active threat relations than a move's
// list; a refresh must take them all. (Found by hill climbing on the count.)
TEST(Accumulators, RefreshOfCrowdedPositionsTakesEveryThreat) {
    const char* fens[] = {
        "5Pb2/4ak3/3arcP1b/7nP/5N3/2PRC1ppC/4P1N1R/3cBr2B/3pAp1n1/3AKp3 w - - 0 1",
        "2C1ka3/2P1rP3/b1PabP3/4n4/2p3n2/2B1RCr1P/6N2/2ppcR2B/3pAK1N1/3Apc3 w - - 0 1",
        "2br1C3/4aP3/PnPCkaP2/p3N4/p1N2Rb2/pppcR1P2/2n6/B2rB4/4K4/2cA1A3 w - - 0 1",
    };
    const Network& net = Testing::shared_random_network();
    auto stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    for (const char* fen : fens) {
        StackedGame game(fen, *stack);
        for (Color p : {WHITE, BLACK}) {
            uint16_t features[MAX_ACTIVE_THREATS];
            EXPECT_GT(active_threat_features(game.position(), p, features), 70) << fen;
        }
        update_accumulators(*stack, game.position(), net, *cache);
        for (Color p : {WHITE, BLACK})
            EXPECT_TRUE(Testing::state_matches(net, game.position(), stack->top(), p)) << fen;
        // And incrementally through the moves of the crowd.
        for (Move m : Testing::legal_moves(game.position())) {
            game.play(m);
            update_accumulators(*stack, game.position(), net, *cache);
            for (Color p : {WHITE, BLACK})
                ASSERT_TRUE(Testing::state_matches(net, game.position(), stack->top(), p)) << fen << " " << m;
            game.undo();
        }
    }
}

// The delta a move fills in, the move taken back.
BoardDelta delta_of(Position& pos, Move m) {
    StateInfo st;
    BoardDelta d;
    d.threats.count = 0;
    pos.do_move(m, st, pos.gives_check(m), d, nullptr, nullptr);
    pos.undo_move(m);
    return d;
}

// Finds a legal move whose delta satisfies the predicate; NO_MOVE when there is none.
Move find_move(Position& pos, const std::function<bool(const Position&, Move, const BoardDelta&)>& wanted) {
    for (Move m : Testing::legal_moves(pos))
        if (wanted(pos, m, delta_of(pos, m)))
            return m;
    return NO_MOVE;
}

// A move's threat records map to a perspective's features in record order,
// added and removed apart, records without a feature skipped; the lists'
// previous contents are replaced.
TEST(Accumulators, ThreatIndexCollectionFollowsTheRecords) {
    const Network& net = Testing::shared_random_network();
    int moves = 0, skipped = 0;
    for (const std::string& fen : playout_starts()) {
        Position pos;
        StateInfo root;
        ASSERT_FALSE(pos.set(fen, &root)) << fen;
        for (Move m : Testing::legal_moves(pos)) {
            const BoardDelta d = delta_of(pos, m);
            ++moves;
            for (Color p : {WHITE, BLACK})
                for (int mirror = 0; mirror < 2; ++mirror) {
                    std::vector<uint16_t> want_added, want_removed;
                    for (const ThreatDelta r : d.threats) {
                        const int f = threat_feature(p, mirror, threat_attacker(r), threat_from(r), threat_to(r),
                                                     threat_attacked(r));
                        if (f == THREAT_INDEX_NONE) {
                            ++skipped;
                            continue;
                        }
                        (threat_added(r) ? want_added : want_removed).push_back(uint16_t(f));
                    }
                    MoveThreatFeatures added, removed;
                    added.count = removed.count = 3;  // stale contents
                    collect_threat_indices(net, p, mirror, d.threats, added, removed);
                    ASSERT_EQ(std::vector<uint16_t>(added.values, added.values + added.count), want_added)
                        << fen << " " << m;
                    ASSERT_EQ(std::vector<uint16_t>(removed.values, removed.values + removed.count), want_removed)
                        << fen << " " << m;
                }
        }
    }
    EXPECT_GT(moves, 100);
    EXPECT_GT(skipped, 0);
}

TEST(Accumulators, LazyBookkeeping) {
    const Network& net = Testing::shared_random_network();
    auto stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    StackedGame game(TestSupport::START_FEN, *stack);
    Position& pos = game.position();

    // A fresh stack refreshes both perspectives at the first evaluation.
    Network::evaluate(net, pos, *stack, *cache);
    EXPECT_EQ(stack->stats.refreshes, 2u);
    EXPECT_EQ(stack->stats.forward_steps + stack->stats.backward_steps, 0u);
    // Evaluating again does nothing.
    AccumulatorStats before = stack->stats;
    const NetworkOutput a = Network::evaluate(net, pos, *stack, *cache);
    const NetworkOutput b = Network::evaluate(net, pos, *stack, *cache);
    EXPECT_TRUE(same_stats(before, stack->stats));
    EXPECT_EQ(a.psqt, b.psqt);
    EXPECT_EQ(a.positional, b.positional);

    // Plies 1-3 quiet and refresh-free, ply 4 refreshes one perspective
    // (its king steps), plies 5-10 refresh nothing.
    auto quiet = [](const Position&, Move, const BoardDelta& d) {
        return !d.needs_refresh[WHITE] && !d.needs_refresh[BLACK];
    };
    for (int i = 0; i < 3; ++i) {
        const Move m = find_move(pos, quiet);
        ASSERT_NE(m, NO_MOVE);
        game.play(m);
    }
    const Color mover = pos.side_to_move;
    const Move king_step = find_move(pos, [&](const Position& p, Move m, const BoardDelta& d) {
        return type_of(p.moved_piece(m)) == KING && d.needs_refresh[mover] && !d.needs_refresh[~mover];
    });
    ASSERT_NE(king_step, NO_MOVE);
    game.play(king_step);
    for (int i = 0; i < 6; ++i) {
        const Move m = find_move(pos, quiet);
        ASSERT_NE(m, NO_MOVE);
        game.play(m);
    }
    ASSERT_EQ(game.ply(), 10);

    // At ply 10 the mover's perspective refreshes with base 4 and fills plies
    // 4-9 on the way back; the other perspective steps forward from ply 0.
    before = stack->stats;
    Network::evaluate(net, pos, *stack, *cache);
    EXPECT_EQ(stack->stats.refreshes - before.refreshes, 1u);
    EXPECT_EQ(stack->stats.backward_steps - before.backward_steps, 6u);
    EXPECT_EQ(stack->stats.forward_steps - before.forward_steps, 10u);
    for (int k = 0; k <= 10; ++k) {
        EXPECT_EQ(stack->states[k].computed[mover], k == 0 || k >= 4) << k;
        EXPECT_TRUE(stack->states[k].computed[~mover]) << k;
    }
    // Popping back to ply 5 and evaluating does no update.
    for (int i = 0; i < 5; ++i)
        game.undo();
    before = stack->stats;
    Network::evaluate(net, pos, *stack, *cache);
    EXPECT_TRUE(same_stats(before, stack->stats));
    for (Color p : {WHITE, BLACK})
        EXPECT_TRUE(Testing::state_matches(net, pos, stack->top(), p));
    // Below the base the mover's plies 1-3 were never computed: they step
    // forward from the root, the other perspective has them already.
    game.undo();
    game.undo();
    before = stack->stats;
    Network::evaluate(net, pos, *stack, *cache);
    EXPECT_EQ(stack->stats.refreshes, before.refreshes);
    EXPECT_EQ(stack->stats.backward_steps, before.backward_steps);
    EXPECT_EQ(stack->stats.forward_steps - before.forward_steps, 3u);
    for (Color p : {WHITE, BLACK})
        EXPECT_TRUE(Testing::state_matches(net, pos, stack->top(), p));
}

TEST(Accumulators, CaptureOfTheLastRookRefreshesOnlyTheCapturedSide) {
    const Network& net = Testing::shared_random_network();
    auto stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    // White king on the d-file and Black king on the f-file: neither mirror
    // depends on the balance flag.
    StackedGame game("5k3/9/9/9/9/4r4/9/9/4R4/3K5 w - - 0 1", *stack);
    Network::evaluate(net, game.position(), *stack, *cache);
    game.play(make_move(make_square(4, 1), make_square(4, 4)));
    ASSERT_TRUE(game.last_delta().needs_refresh[BLACK]);
    ASSERT_FALSE(game.last_delta().needs_refresh[WHITE]);
    const AccumulatorStats before = stack->stats;
    Network::evaluate(net, game.position(), *stack, *cache);
    EXPECT_EQ(stack->stats.refreshes - before.refreshes, 1u);
    EXPECT_EQ(stack->stats.forward_steps - before.forward_steps, 1u);
    for (Color p : {WHITE, BLACK})
        EXPECT_TRUE(Testing::state_matches(net, game.position(), stack->top(), p));
}

// A refresh with a computed state of the same mirror a few moves below is
// done by carrying that state up: across a king bucket change (swapping the
// piece-square part through the cache) and across a mirror that changed and
// came back; sums equal the from-scratch ones either way.
TEST(Accumulators, RefreshCarriesASameMirrorStateUp) {
    const Network& net = Testing::shared_random_network();
    auto stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    // White king on the d-file; the Black king steps between the f-file
    // (mirror) and the e-file (no mirror, the other king being on the d-file).
    StackedGame game("5k3/9/9/9/9/4r4/9/9/4R4/3K5 w - - 0 1", *stack);
    auto evaluate_and_check = [&](uint64_t refreshes, uint64_t carried) {
        const AccumulatorStats before = stack->stats;
        Network::evaluate(net, game.position(), *stack, *cache);
        EXPECT_EQ(stack->stats.refreshes - before.refreshes, refreshes) << "ply " << game.ply();
        EXPECT_EQ(stack->stats.carried - before.carried, carried) << "ply " << game.ply();
        for (Color p : {WHITE, BLACK})
            EXPECT_TRUE(Testing::state_matches(net, game.position(), stack->top(), p)) << "ply " << game.ply();
    };
    evaluate_and_check(2, 0);
    // The White king's step changes its bucket, not its mirror: carried one move.
    game.play(make_move(make_square(3, 0), make_square(3, 1)));
    ASSERT_TRUE(game.last_delta().needs_refresh[WHITE]);
    evaluate_and_check(1, 1);
    // Black to the e-file: a new mirror, no state to carry.
    game.play(make_move(make_square(5, 9), make_square(4, 9)));
    ASSERT_TRUE(game.last_delta().needs_refresh[BLACK]);
    evaluate_and_check(1, 0);
    game.play(make_move(make_square(4, 1), make_square(4, 3)));
    evaluate_and_check(0, 0);
    // Back to the f-file: Black's state after ply 1 has this numbering.
    game.play(make_move(make_square(4, 9), make_square(5, 9)));
    ASSERT_TRUE(game.last_delta().needs_refresh[BLACK]);
    evaluate_and_check(1, 1);
    // Ply 3 was computed before: popping back to it needs no work.
    game.undo();
    evaluate_and_check(0, 0);
}

// Slots: the king's palace square, and on the e-file the reason for a mirror.
TEST(Accumulators, CacheSlots) {
    struct Case {
        const char* fen;
        int white_slot, black_slot;
    };
    const Case cases[] = {
        // Both kings on e0/e9 with their full armies: counts bucket 3 each.
        {TestSupport::START_FEN, -1, -1},
        // d0 vs f9, bare kings: PalaceSlot 6 (d0) and 3 (f9), count bucket 0.
        {"5k3/9/9/9/9/9/9/9/9/3K5 w - - 0 1", 6 * 4, 3 * 4},
        // e1 with the other king on f8: mirrored, placement 1 + 9; the f8 king: 3 + 1.
        {"9/5k3/9/9/9/9/9/9/4K4/9 w - - 0 1", (1 + 9) * 4, (3 + 1) * 4},
        // A rook each: count bucket 2.
        {"r4k3/9/9/9/9/9/9/9/9/3K4R w - - 0 1", 6 * 4 + 2, 3 * 4 + 2},
    };
    for (const Case& c : cases) {
        Position pos;
        StateInfo st;
        ASSERT_FALSE(pos.set(c.fen, &st)) << c.fen;
        if (c.white_slot >= 0) {
            EXPECT_EQ(accumulator_cache_slot(pos, WHITE), c.white_slot) << c.fen;
            EXPECT_EQ(accumulator_cache_slot(pos, BLACK), c.black_slot) << c.fen;
        }
        // Every slot belongs to one piece-square bucket and mirror.
        for (Color p : {WHITE, BLACK}) {
            const int slot = accumulator_cache_slot(pos, p);
            const KingBucketEntry e = king_bucket_entry(pos, p);
            const int placement = slot / 4;
            EXPECT_EQ(slot % 4, count_bucket(pos, p));
            EXPECT_EQ(e.mirror, placement >= 9 || (placement >= 3 && placement <= 5)) << c.fen;
        }
    }
    // Both kings on the e-file: the mirrored perspective (balance flag 1) takes 12 + slot.
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set(TestSupport::START_FEN, &st));
    for (Color p : {WHITE, BLACK}) {
        const int slot = accumulator_cache_slot(pos, p);
        const int balance = balance_flag(pos.mirror_key[p], pos.mirror_key[~p]);
        EXPECT_EQ(slot, (balance ? 12 : 0) * 4 + 3);
    }
}

// Every level and every layout: the stack's outputs equal the scalar
// reference's from-scratch outputs, also blended.
TEST(Accumulators, EvaluatePositionMatchesTheReferenceBlend) {
    const Network& net = Testing::shared_random_network();
    auto stack = Testing::new_stack();
    auto cache = Testing::new_cache(net);
    int n = 0;
    for (const std::string& fen : TestSupport::playout_fens(5, TestSupport::slow_build() ? 4 : 12, 60)) {
        StackedGame game(fen, *stack);
        const int32_t optimism = int32_t(n++ % 7) * 37 - 111;
        ASSERT_EQ(Eval::evaluate_position(net, game.position(), *stack, *cache, optimism),
                  Testing::scratch_value(net, game.position(), optimism))
            << fen;
    }
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
