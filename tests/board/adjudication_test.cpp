/*
 * Checks adjudication and chase detection against fixture files, and adjudication again in random
 * play. Two readers turn text files under QV_TEST_DATA_DIR into cases, Game replays them with
 * their StateInfo chain kept alive, and Snapshot compares bytes from before and after the tested
 * call, so a side effect fails a test even when the answer is right. Around adjudicate,
 * check_info() has to run before the first snapshot, or the cache it fills could show up as a
 * change. A separate test pins the piece numbering that the expected chase masks are built from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/adjudication.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "support/random_positions.h"
#include "support/square_names.h"

namespace QV_NS {
namespace {

using TestSupport::sq;

// Splits on runs of whitespace. A blank line gives an empty vector, so callers must test for that
// before reading element 0.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A set-up position and the moves played from it, with every StateInfo kept at
// a stable address so that the chain and the repetition filter are real.
struct Game {
    Position pos;
    // Growing a deque at the end leaves its elements where they are; a vector could reallocate and
    // leave the position pointing at freed records.
    std::deque<StateInfo> states;

    bool set(const std::string& fen) {
        states.emplace_back();
        // Position::set returns something that tests true on failure, hence the negation: true
        // here means the position was set up.
        return !pos.set(fen, &states.back());
    }
    bool play(const std::string& text) {
        // The record is added before the text is parsed. If the move is rejected, no move is made
        // and the extra record just stays at the end of the deque.
        states.emplace_back();
        // A null move bypasses parse_move, so no legality test applies to it here.
        if (text == "0000") {
            pos.do_null_move(states.back());
            return true;
        }
        const Move m = parse_move(pos, text);
        if (m == NO_MOVE)
            return false;
        pos.do_move(m, states.back());
        return true;
    }
};

// Byte images of everything adjudicate might disturb: the whole Position
// (board, sets, counts, keys, state pointer, ply, side, filter, ids, scratch
// delta) and every record of the chain.
struct Snapshot {
    std::vector<unsigned char> position;
    std::vector<std::vector<unsigned char>> states;

    explicit Snapshot(const Game& g) {
        // The image takes in pointer values and any padding, so only snapshots of the same Game
        // object can be compared; equal positions in two Games would differ.
        const auto* p = reinterpret_cast<const unsigned char*>(&g.pos);
        position.assign(p, p + sizeof(Position));
        for (const StateInfo& st : g.states) {
            const auto* s = reinterpret_cast<const unsigned char*>(&st);
            states.emplace_back(s, s + sizeof(StateInfo));
        }
    }
    bool operator==(const Snapshot& o) const { return position == o.position && states == o.states; }
};

// One expected answer of adjudicate for a given ply. An undecided judgement may still expect a
// value in result, which the "none hint" form of the file supplies.
struct Judgement {
    int ply;
    bool decided;
    Value result;  // NONE_VALUE: untouched
    std::string text;
};

// One fixture. The judgements are all asked in turn of the position reached after the last move,
// not after each move.
struct Case {
    std::string name;
    std::string fen;
    std::vector<std::string> moves;
    int checks[COLOR_NB] = {0, 0};
    int rule60 = -1;  // expected after the moves; -1: not checked
    std::vector<Judgement> judgements;
};

// Reads tests/data/adjudication.txt (its header describes the format).
std::vector<Case> read_cases(std::string& error) {
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/adjudication.txt");
    if (!in) {
        error = "cannot open adjudication.txt";
        return {};
    }
    std::vector<Case> cases;
    std::string comment, line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        const auto w = words(line);
        if (w.empty()) {
            // A blank line drops the comment gathered so far, so only a comment block directly
            // above a fen line becomes that case's name.
            comment.clear();
            continue;
        }
        const std::string where = "line " + std::to_string(line_no) + ": ";
        if (w[0][0] == '#') {
            comment += line.substr(line.find('#') + 1) + "\n";
            continue;
        }
        if (w[0] == "fen") {
            cases.emplace_back();
            cases.back().name = comment.empty() ? where : comment;
            // Skips "fen" and one separator, and keeps the rest of the line whole because a FEN
            // contains spaces itself.
            cases.back().fen = line.substr(line.find("fen") + 4);
            comment.clear();
            continue;
        }
        // The remaining keywords all add to the latest fen line's case, so one must exist before
        // back() is used.
        if (cases.empty()) {
            error = where + "no fen line before this";
            return {};
        }
        Case& c = cases.back();
        if (w[0] == "moves")
            c.moves.assign(w.begin() + 1, w.end());
        else if (w[0] == "checks" && w.size() == 3) {
            c.checks[WHITE] = std::stoi(w[1]);
            c.checks[BLACK] = std::stoi(w[2]);
        } else if (w[0] == "rule60" && w.size() == 2)
            c.rule60 = std::stoi(w[1]);
        else if (w[0] == "judge" && w.size() >= 3) {
            // Starts as undecided with result untouched, which is already the full meaning of a
            // plain "none".
            Judgement j{std::stoi(w[1]), false, NONE_VALUE, where + line};
            const std::string& outcome = w[2];
            if (outcome == "none") {
                // "judge 3 none hint 250" has five words: no decision is expected, but result must
                // come back as 250.
                if (w.size() == 5 && w[3] == "hint")
                    j.result = std::stoi(w[4]);
                else if (w.size() != 3) {
                    error = where + "bad none";
                    return {};
                }
            } else if (outcome == "draw" && w.size() == 3) {
                j.decided = true;
                j.result = DRAW_VALUE;
            } else if ((outcome == "win" || outcome == "loss") && w.size() == 4) {
                j.decided = true;
                j.result = std::stoi(w[3]);
                // The file spells the score out; it must follow from the ply.
                const Value expected = outcome == "win" ? MATE_VALUE - j.ply : j.ply - MATE_VALUE;
                // At ply 3 a win must be written as MATE_VALUE - 3 and a loss as 3 - MATE_VALUE; a
                // mistyped score is reported as a file error rather than as a failed adjudication.
                if (j.result != expected) {
                    error = where + "score does not match the ply";
                    return {};
                }
            } else {
                error = where + "bad outcome";
                return {};
            }
            c.judgements.push_back(j);
        } else {
            error = where + "unknown line";
            return {};
        }
    }
    return cases;
}

TEST(Adjudication, GameFixtures) {
    std::string error;
    const auto cases = read_cases(error);
    ASSERT_TRUE(error.empty()) << error;
    // The loop below would pass without testing anything if the file held no cases.
    ASSERT_GE(cases.size(), 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.fen);
        Game g;
        ASSERT_TRUE(g.set(c.fen));
        // Overwrites the counts in the root record, after set() and before the first move, so that
        // play starts from them.
        g.states.front().check_count[WHITE] = int16_t(c.checks[WHITE]);
        g.states.front().check_count[BLACK] = int16_t(c.checks[BLACK]);
        for (const std::string& m : c.moves)
            ASSERT_TRUE(g.play(m)) << "illegal move " << m << " in " << g.pos.fen();
        if (c.rule60 >= 0)
            EXPECT_EQ(g.pos.rule60(), c.rule60);
        // A case without a judge line would otherwise pass unnoticed.
        ASSERT_FALSE(c.judgements.empty());
        for (const Judgement& j : c.judgements) {
            // The check information is a cache that any legality test may
            // fill; it is filled first so that only adjudication's own
            // changes would show.
            (void)g.pos.check_info();
            const Snapshot before(g);
            // Starting from NONE_VALUE makes a write to result visible even when adjudicate
            // returns false.
            Value result = NONE_VALUE;
            const bool decided = g.pos.adjudicate(result, j.ply);
            EXPECT_EQ(decided, j.decided) << j.text;
            EXPECT_EQ(result, j.result) << j.text;
            EXPECT_TRUE(Snapshot(g) == before) << "position or chain changed: " << j.text;
        }
    }
}

struct ChaseCase {
    std::string fen;
    Color chaser;
    std::vector<std::string> victims;
};

// Each line reads fen;side;squares, so "...;b;c4 e6" means Black chases the pieces on c4 and e6. A
// file that cannot be opened yields an empty list, which the size check in the test catches.
std::vector<ChaseCase> read_chases() {
    std::vector<ChaseCase> out;
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/chases.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t a = line.find(';'), b = line.find(';', a + 1);
        ChaseCase c;
        c.fen = line.substr(0, a);
        // Any side other than "b" counts as White.
        c.chaser = words(line.substr(a + 1, b - a - 1))[0] == "b" ? BLACK : WHITE;
        for (const std::string& v : words(line.substr(b + 1)))
            if (v != "-")
                c.victims.push_back(v);
        out.push_back(c);
    }
    return out;
}

TEST(Adjudication, ChasedPiecesByIds) {
    const auto cases = read_chases();
    ASSERT_GE(cases.size(), 15u);
    for (const ChaseCase& c : cases) {
        SCOPED_TRACE(c.fen + (c.chaser == WHITE ? " white" : " black"));
        Game g;
        ASSERT_TRUE(g.set(c.fen));
        // Must come before the mask is built, since the loop below reads piece_ids.
        assign_piece_ids(g.pos);
        uint32_t expected = 0;
        for (const std::string& v : c.victims) {
            const Piece victim = g.pos.piece_on(sq(v));
            // These two checks test the fixture itself: a victim square must hold a piece of the
            // side being chased.
            ASSERT_NE(victim, NO_PIECE) << v;
            ASSERT_EQ(color_of(victim), ~c.chaser) << v;
            // The mask has one bit per piece id: a victim with id 5 sets 0x20.
            expected |= 1u << g.pos.piece_ids[sq(v)];
        }
        const Snapshot before(g);
        EXPECT_EQ(g.pos.chased_pieces(c.chaser), expected);
        EXPECT_TRUE(Snapshot(g) == before) << "board, ids or side to move not restored";
    }
}

// Numbering restarts at 0 for each colour, so a0 and a6 share id 0 and a bit in a chase mask
// identifies a piece only together with its colour. With 16 men a side the ids stay within 0 to
// 15.
TEST(Adjudication, PieceIdsCountEachColourBySquare) {
    Game g;
    ASSERT_TRUE(g.set("rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1"));
    assign_piece_ids(g.pos);
    // White: a0..i0 are 0..8, b2 and h2 9 and 10, the pawns 11..15; Black in
    // the same way from a6 upwards (pawns 0..4, cannons 5 and 6, back rank 7..15).
    EXPECT_EQ(g.pos.piece_ids[sq("a0")], 0);
    EXPECT_EQ(g.pos.piece_ids[sq("i0")], 8);
    EXPECT_EQ(g.pos.piece_ids[sq("h2")], 10);
    EXPECT_EQ(g.pos.piece_ids[sq("i3")], 15);
    EXPECT_EQ(g.pos.piece_ids[sq("a6")], 0);
    EXPECT_EQ(g.pos.piece_ids[sq("b7")], 5);
    EXPECT_EQ(g.pos.piece_ids[sq("i9")], 15);
}

// Random games full of shuffles: whatever adjudicate decides, it leaves the
// position, the filter and the chain as they were, and its answers are scores
// of the expected shape.
TEST(Adjudication, RandomShufflesLeaveThePositionAlone) {
    // The seed is fixed, so a failing game can be played again.
    TestSupport::Rng rng{0x5eed1107};
    const int games = TestSupport::slow_build() ? 20 : 120;
    int decided_count = 0;
    for (int game = 0; game < games; ++game) {
        Game g;
        ASSERT_TRUE(g.set(game % 2 ? "4k4/9/9/n8/9/9/2R6/9/9/3K5 w - - 0 1"
                                   : "3k5/4a4/4c4/9/9/2P3p2/9/4C4/4A4/R3K4 w - - 0 1"));
        std::vector<Move> made;
        for (int ply = 0; ply < 60; ++ply) {
            Move list[MAX_MOVES];
            // Without a legal move the game ends early and the next one starts.
            Move* end = generate_legal(g.pos, list);
            if (end == list)
                break;
            // Prefer undoing the opponent's last move direction: repeat often.
            Move m = list[rng.below(int(end - list))];
            // The entry two back is the mover's own previous move, so reversing a0a1 gives a1a0.
            // It is tried about two times in three, which makes repetitions frequent.
            if (made.size() >= 2 && rng.below(3)) {
                const Move back = make_move(move_to(made[made.size() - 2]), move_from(made[made.size() - 2]));
                // The reversal is used only if it is legal now; otherwise the random choice
                // stands.
                for (Move* it = list; it != end; ++it)
                    if (*it == back)
                        m = back;
            }
            made.push_back(m);
            // Going through text also checks that parse_move accepts what format_move writes for
            // each move played.
            ASSERT_TRUE(g.play(format_move(m)));
            // Mate scores depend on the ply passed in, so the same position is judged at several.
            for (int judge_ply : {1, 3, 8}) {
                (void)g.pos.check_info();  // a cache, as above
                const Snapshot before(g);
                Value result = NONE_VALUE;
                const bool decided = g.pos.adjudicate(result, judge_ply);
                // Stops at the first disturbance, because later moves would be played on a damaged
                // position.
                ASSERT_TRUE(Snapshot(g) == before) << g.pos.fen();
                if (decided) {
                    ++decided_count;
                    // Only the shape of the score is checked here; whether the verdict is right is
                    // left to the fixtures.
                    EXPECT_TRUE(result == DRAW_VALUE || result == MATE_VALUE - judge_ply
                                || result == judge_ply - MATE_VALUE)
                        << result;
                }
            }
        }
    }
    // If no game ever reached a decision, the score check above would never have run.
    EXPECT_GT(decided_count, 0);
}

}  // namespace
}  // namespace QV_NS
