// Whole searches through the pool: MultiPV lines, limits, ponder and
// infinite rules, and stops at random moments. The SearchRaces suite is
// meant for the ThreadSanitizer run as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "search/search_test_support.h"
#include "search/thread_pool.h"

namespace QV_NS {
namespace {

using SearchTesting::SearchEnv;

constexpr const char* START_FEN = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1";
// Black to move without any legal move (checked along the d-file).
constexpr const char* MATED_FEN = "3k5/9/9/9/9/9/9/9/9/3RK4 b - - 0 1";
// Black's king has exactly one legal move (d9-e9 is attacked by nothing,
// d8 and d9's other squares are covered).
constexpr const char* ONE_MOVE_FEN = "3k5/9/9/9/9/9/9/9/2R6/4K4 b - - 0 1";
// White mates in two moves (three plies) with the rook.
constexpr const char* MATE_IN_TWO_FEN = "4k4/9/3R5/9/9/9/9/9/9/3K5 w - - 0 1";

// One reported line. The texts are owned copies, so they stay valid after the listener returns.
// The tests take an empty bound to mean an exact score.
struct Line {
    int depth;
    Score score;
    size_t multi_pv;
    std::string bound;
    std::string pv;
};

// Everything one search reported, written by the main search thread.
struct Recorder {
    // Guards all the fields below, because the search thread writes them while a test may be
    // polling. Tests read them without the lock only after wait() has returned.
    std::mutex mutex;
    std::vector<Line> lines;
    std::vector<std::pair<std::string, std::string>> bestmoves;
    int no_moves = 0;
    int starts = 0;

    // The listeners capture this, so the Recorder has to stay at its address for as long as a
    // search can report.
    void install(Search::SearchManager::UpdateContext& u) {
        u.full_info_listener = [this](const Search::InfoFull& i) {
            std::lock_guard lock(mutex);
            lines.push_back({i.depth, i.score, i.multi_pv, std::string(i.bound), std::string(i.pv)});
        };
        u.no_moves_listener = [this](const Search::InfoShort&) {
            std::lock_guard lock(mutex);
            ++no_moves;
        };
        u.iteration_listener = [](const Search::InfoIteration&) {};
        u.bestmove_listener = [this](std::string_view best, std::string_view ponder) {
            std::lock_guard lock(mutex);
            bestmoves.emplace_back(std::string(best), std::string(ponder));
        };
        u.search_start_listener = [this] {
            std::lock_guard lock(mutex);
            ++starts;
        };
    }
    void reset() {
        std::lock_guard lock(mutex);
        lines.clear();
        bestmoves.clear();
        no_moves = starts = 0;
    }
    // Takes the lock, so it can be asked while a search is still running, which is how the tests
    // check that no best move has come out yet.
    size_t bestmove_count() {
        std::lock_guard lock(mutex);
        return bestmoves.size();
    }
};

// Each test calls build() first, then either search(), which blocks until the result is in, or
// start() followed by stop() or ponderhit() and then wait(). The recorder holds the reports of the
// latest search only.
class SearchDriver : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<SearchEnv>(NumaConfig{});
        env->options.add("MultiPV", Option(1, 1, 500, nullptr));
        env->options.add("UCI_ShowWDL", Option(false, nullptr));
        env->options.add("Move Overhead", Option(10, 0, 5000, nullptr));
        env->options.add("nodestime", Option(0, 0, 10000, nullptr));
        env->options.add("Ponder", Option(false, nullptr));
        recorder.install(env->updates);
    }

    // The pool comes first because resizing the table needs it. A test may call this again to go
    // on with another number of threads.
    void build(size_t threads) {
        env->build_pool(threads, "none");
        env->tt.resize(16, env->pool);
    }

    // Starts a search and returns at once.
    void start(const std::string& fen, Search::LimitsType limits) {
        // Old reports have to go before the new search can write its own; clearing them after
        // start_thinking could drop fresh ones.
        recorder.reset();
        states = std::make_unique<std::deque<StateInfo>>(1);
        ASSERT_FALSE(pos.set(fen, &states->back())) << fen;
        // Stamped as late as possible, so that setting up the position does not count against
        // movetime or the clock.
        limits.start_time = now_ms();
        env->pool.start_thinking(pos, states, limits);
    }
    void wait() { env->pool.main_thread()->wait_until_idle(); }
    void search(const std::string& fen, const Search::LimitsType& limits) {
        start(fen, limits);
        wait();
    }
    // Only raises the flag and returns. The best move may still be on its way, so callers follow
    // up with wait().
    void stop() { env->pool.stop.exchange(true); }
    // Ends the pondering but not the search, which then finishes under its own limits.
    void ponderhit() { env->pool.main_manager()->ponder.exchange(false); }

    // The moves of a PV text are legal in sequence from fen.
    static bool legal_line(const std::string& fen, const std::string& pv) {
        Position p;
        // A deque, because each played move refers back to earlier states and emplace_back on a
        // deque leaves existing elements where they are.
        std::deque<StateInfo> st(1);
        if (p.set(fen, &st.back()))
            return false;
        // Splits at single spaces. For "a8a9 e9e8" the first word is 0 to 4, the next starts at 5,
        // and the end of the text sets at to 10, which ends the loop. An empty text counts as
        // legal.
        size_t at = 0;
        while (at < pv.size()) {
            size_t end = pv.find(' ', at);
            if (end == std::string::npos)
                end = pv.size();
            // Parsed in the position reached so far, so a move that is legal only at the start of
            // the line is still rejected later on.
            const Move m = parse_move(p, pv.substr(at, end - at));
            if (m == NO_MOVE)
                return false;
            st.emplace_back();
            p.do_move(m, st.back());
            at = end + 1;
        }
        return true;
    }

    std::unique_ptr<SearchEnv> env;
    Recorder recorder;
    Position pos;
    StateListPtr states;
};

Search::LimitsType depth_limit(int d) {
    Search::LimitsType l;
    l.depth = d;
    return l;
}

TEST_F(SearchDriver, MultiPvLinesAreDistinctAndOrdered) {
    build(1);
    struct Case {
        const char* fen;
        int multi_pv;
        // The expected count is capped by the number of legal root moves: asking for 3 lines in
        // ONE_MOVE_FEN yields 1.
        size_t lines;
    } cases[] = {{START_FEN, 4, 4}, {START_FEN, 1, 1}, {ONE_MOVE_FEN, 3, 1}};
    for (const Case& c : cases) {
        env->set_option("MultiPV", std::to_string(c.multi_pv));
        search(c.fen, depth_limit(5));
        ASSERT_EQ(recorder.bestmoves.size(), 1u);
        // The lines of the last complete report at depth 5.
        std::vector<Line> last;
        for (const Line& l : recorder.lines)
            if (l.depth == 5 && l.bound.empty()) {
                if (l.multi_pv == 1)
                    last.clear();
                last.push_back(l);
            }
        ASSERT_EQ(last.size(), c.lines) << c.fen;
        // A set drops duplicates, so its size equals the number of lines only if no two lines
        // begin with the same move.
        std::set<std::string> first_moves;
        for (size_t i = 0; i < last.size(); ++i) {
            EXPECT_EQ(last[i].multi_pv, i + 1);
            EXPECT_TRUE(legal_line(c.fen, last[i].pv)) << last[i].pv;
            first_moves.insert(last[i].pv.substr(0, last[i].pv.find(' ')));
            // Only neighbouring centipawn scores are compared; a mate score has no centipawn value
            // to put in order. Equal scores are allowed.
            if (i > 0 && std::holds_alternative<Score::Centipawns>(last[i].score.score) &&
                std::holds_alternative<Score::Centipawns>(last[i - 1].score.score))
                EXPECT_LE(std::get<Score::Centipawns>(last[i].score.score).value,
                          std::get<Score::Centipawns>(last[i - 1].score.score).value);
        }
        EXPECT_EQ(first_moves.size(), last.size());
        EXPECT_EQ(recorder.bestmoves[0].first, last[0].pv.substr(0, last[0].pv.find(' ')));
    }
}

// Confirms the move counts that other tests in this suite take for granted. It needs no pool,
// hence a plain TEST without the fixture.
TEST(SearchDriverFixtures, LegalMoveCounts) {
    const std::pair<const char*, long> cases[] = {{ONE_MOVE_FEN, 1}, {MATED_FEN, 0}};
    for (const auto& [fen, count] : cases) {
        Position p;
        StateInfo st;
        ASSERT_FALSE(p.set(fen, &st));
        Move moves[MAX_MOVES];
        EXPECT_EQ(generate_legal(p, moves) - moves, count) << fen;
    }
}

TEST_F(SearchDriver, DepthLimitEndsAfterThatIteration) {
    build(2);
    search(START_FEN, depth_limit(4));
    ASSERT_EQ(recorder.bestmoves.size(), 1u);
    int deepest = 0;
    for (const Line& l : recorder.lines)
        deepest = std::max(deepest, l.depth);
    // Equality catches both ends: a search that stops before depth 4 and one that reports a fifth
    // iteration.
    EXPECT_EQ(deepest, 4);
    // Two threads are searching, yet the start is announced once per search and not once per
    // thread.
    EXPECT_EQ(recorder.starts, 1);
}

TEST_F(SearchDriver, NodeLimitOvershootIsBounded) {
    for (size_t threads : {size_t(1), size_t(8)}) {
        build(threads);
        for (uint64_t limit : {uint64_t(5000), uint64_t(200000)}) {
            Search::LimitsType l;
            l.nodes = limit;
            search(START_FEN, l);
            ASSERT_EQ(recorder.bestmoves.size(), 1u);
            const uint64_t used = env->pool.nodes_searched();
            EXPECT_GE(used, limit);
            // The main thread checks every min(512, limit / 1024) nodes it
            // visits; each helper runs on until it sees the stop, which on a
            // loaded machine can take a whole scheduler time slice of the
            // main thread (tens of milliseconds, thousands of nodes each).
            const uint64_t slack = threads == 1 ? 3024 : 1024 + threads * 20000;
            // For a limit of 5000, one thread may use up to 8024 nodes, while eight threads may
            // use 5000 + 1024 + 160000 = 166024.
            EXPECT_LE(used, limit + slack) << threads << " threads, limit " << limit << ", used " << used;
            RecordProperty("overshoot_" + std::to_string(threads) + "_" + std::to_string(limit),
                           std::to_string(used - limit));
        }
    }
}

TEST_F(SearchDriver, MoveTimeEndsTheSearch) {
    build(2);
    Search::LimitsType l;
    l.movetime = 50;
    // Taken before start() stamps its own start time, so the span measured here cannot be shorter
    // than the one the search sees. There is no upper bound, since a loaded machine may delay the
    // end.
    const int64_t t0 = now_ms();
    search(START_FEN, l);
    EXPECT_GE(now_ms() - t0, 50);
    EXPECT_EQ(recorder.bestmoves.size(), 1u);
}

TEST_F(SearchDriver, MateLimitStopsAtTheMate) {
    build(1);
    Search::LimitsType l;
    l.mate = 2;
    search(MATE_IN_TWO_FEN, l);
    ASSERT_EQ(recorder.bestmoves.size(), 1u);
    ASSERT_FALSE(recorder.lines.empty());
    const Score& s = recorder.lines.back().score;
    ASSERT_TRUE(std::holds_alternative<Score::Mate>(s.score));
    // The limit counts moves and the score counts plies: mate in 2 is White, Black, White, so 2 *
    // 2 - 1 = 3.
    EXPECT_EQ(std::get<Score::Mate>(s.score).plies, 3);
    // Stopped by the limit, long before the deepest iteration.
    EXPECT_LT(recorder.lines.back().depth, 30);
}

TEST_F(SearchDriver, StopAfterAMateKeepsTheMate) {
    build(1);
    // The fixed seed repeats the same series of delays in every run, though where the stop lands
    // in the search still depends on thread timing.
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        Search::LimitsType l;
        l.infinite = 1;
        start(MATE_IN_TWO_FEN, l);
        std::string mate_pv;
        // Polls until an exact mate in 3 plies has been reported, so there is a mate to keep when
        // the stop comes. The lock is released at the end of each pass to let the search thread
        // add lines.
        while (mate_pv.empty()) {
            std::lock_guard lock(recorder.mutex);
            for (const Line& line : recorder.lines)
                if (std::holds_alternative<Score::Mate>(line.score.score) && line.bound.empty() &&
                    std::get<Score::Mate>(line.score.score).plies == 3)
                    mate_pv = line.pv;
        }
        // Waits 0 to 1999 microseconds, so that the stops fall at different points of later
        // iterations.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        stop();
        wait();
        ASSERT_EQ(recorder.bestmove_count(), 1u);
        // The move played is one that was reported as the mate.
        std::set<std::string> mating;
        for (const Line& line : recorder.lines)
            if (std::holds_alternative<Score::Mate>(line.score.score) && line.bound.empty() &&
                std::get<Score::Mate>(line.score.score).plies == 3)
                mating.insert(line.pv.substr(0, line.pv.find(' ')));
        EXPECT_TRUE(mating.count(recorder.bestmoves[0].first)) << recorder.bestmoves[0].first;
        // The best root move must still carry the exact mate score. A score left over from the
        // interrupted iteration, or a mere bound, would show up here.
        const RootMove& rm = env->pool.main_thread()->worker->root_moves[0];
        EXPECT_EQ(rm.score, MATE_VALUE - 3);
        EXPECT_FALSE(rm.score_lowerbound || rm.score_upperbound);
    }
}

TEST_F(SearchDriver, NoLegalMove) {
    build(2);
    search(MATED_FEN, depth_limit(3));
    EXPECT_EQ(recorder.no_moves, 1);
    ASSERT_EQ(recorder.bestmoves.size(), 1u);
    EXPECT_EQ(recorder.bestmoves[0].first, "(none)");
    EXPECT_EQ(recorder.bestmoves[0].second, "");

    // An infinite search reports the missing moves at once but holds the
    // best move until "stop".
    Search::LimitsType l;
    l.infinite = 1;
    start(MATED_FEN, l);
    // Leaving the loop by break also releases the lock, which the listeners need for their next
    // report.
    while (true) {
        std::lock_guard lock(recorder.mutex);
        if (recorder.no_moves == 1)
            break;
    }
    // Gives a best move sent too early the time to arrive; checking at once could pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder.bestmove_count(), 0u);
    stop();
    wait();
    EXPECT_EQ(recorder.bestmove_count(), 1u);
}

TEST_F(SearchDriver, PonderAndInfiniteHoldTheBestMove) {
    build(2);
    struct Case {
        const char* fen;
        bool ponder;
        bool clock;
    } cases[] = {
        {START_FEN, true, true}, {ONE_MOVE_FEN, true, true}, {ONE_MOVE_FEN, false, true},
        {MATED_FEN, true, true}, {MATE_IN_TWO_FEN, true, false},
    };
    for (const Case& c : cases) {
        Search::LimitsType l;
        if (c.clock) {
            // A clock of 20 ms against a sleep of 60 ms: a search that obeyed its clock while
            // pondering or infinite would have answered by then.
            l.time[WHITE] = l.time[BLACK] = 20;
            l.has_time[WHITE] = l.has_time[BLACK] = true;
        }
        l.ponder_mode = c.ponder;
        // A case is either pondering or infinite, and that decides whether ponderhit() or stop()
        // lets the move out.
        l.infinite = !c.ponder;
        start(c.fen, l);
        // Long past the clock's budget: still nothing until the UCI side acts.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(recorder.bestmove_count(), 0u) << c.fen;
        if (c.ponder)
            ponderhit();
        else
            stop();
        wait();
        ASSERT_EQ(recorder.bestmove_count(), 1u) << c.fen;
        // The mated side answers "(none)", which is not a move to parse, so that case is checked
        // only for its single reply.
        if (std::string(c.fen) != MATED_FEN)
            EXPECT_TRUE(legal_line(c.fen, recorder.bestmoves[0].first)) << c.fen;
    }
}

TEST_F(SearchDriver, ZeroClockStillGivesAMove) {
    build(1);
    Search::LimitsType l;
    l.has_time[WHITE] = true;  // "wtime 0"
    search(START_FEN, l);
    ASSERT_EQ(recorder.bestmoves.size(), 1u);
    EXPECT_TRUE(legal_line(START_FEN, recorder.bestmoves[0].first));
    // Even an empty clock leaves a budget of 1 and not 0.
    EXPECT_EQ(env->pool.main_manager()->time_budget.maximum_time, 1);
}

TEST_F(SearchDriver, PonderMoveIsLegal) {
    build(1);
    search(START_FEN, depth_limit(6));
    ASSERT_EQ(recorder.bestmoves.size(), 1u);
    const auto& [best, ponder] = recorder.bestmoves[0];
    // The ponder move may be missing. If there is one, it is checked after the best move, because
    // it belongs to the opponent's turn in that position.
    if (!ponder.empty())
        EXPECT_TRUE(legal_line(START_FEN, best + " " + ponder));
}


// Adds nothing to the fixture; the separate name lets a test filter pick out this suite alone.
class SearchRaces : public SearchDriver {};

TEST_F(SearchRaces, StopAndPonderhitAtRandomMoments) {
    std::mt19937 rng(20261226);
    const char* fens[] = {START_FEN, ONE_MOVE_FEN, MATE_IN_TWO_FEN,
                          "r1bakab1r/9/1cn3nc1/p1p1p1p1p/9/9/P1P1P1P1P/1CN3NC1/9/R1BAKAB1R w - - 0 1"};
    for (size_t threads : {size_t(1), size_t(8)}) {
        build(threads);
        for (int i = 0; i < 150; ++i) {
            const char* fen = fens[rng() % 4];
            // Kind 0 is an infinite search that gets stopped, kind 1 a ponder search stopped
            // before any hit, and kind 2 a ponder search that gets the hit and then ends on its
            // clock of 0 to 39.
            const int kind = int(rng() % 3);
            Search::LimitsType l;
            if (kind == 0)
                l.infinite = 1;
            else {
                l.ponder_mode = true;
                l.time[WHITE] = l.time[BLACK] = int64_t(rng() % 40);
                l.has_time[WHITE] = l.has_time[BLACK] = true;
            }
            start(fen, l);
            // Waits 0 to 2999 microseconds, so the signal may arrive while the search is barely
            // under way or several iterations in.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
            if (kind == 2)
                ponderhit();
            else
                stop();
            wait();
            ASSERT_EQ(recorder.bestmove_count(), 1u) << fen << " kind " << kind;
            EXPECT_TRUE(legal_line(fen, recorder.bestmoves[0].first)) << fen << " " << recorder.bestmoves[0].first;
            // Lines with a bound are included: a stop must not leave a broken line in any report.
            for (const Line& line : recorder.lines)
                EXPECT_TRUE(legal_line(fen, line.pv)) << fen << " " << line.pv;
            // Checks the line held by the worker as well as the reported text, since a late stop
            // could damage it after the last report. The reference is used before the next search
            // replaces the root moves.
            const RootMove& rm = env->pool.main_thread()->worker->root_moves[0];
            std::string pv;
            for (Move m : rm.pv)
                pv += (pv.empty() ? "" : " ") + format_move(m);
            EXPECT_TRUE(legal_line(fen, pv)) << pv;
        }
    }
}

}  // namespace
}  // namespace QV_NS
