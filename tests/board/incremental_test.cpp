// Incremental state against recomputation from the board, over random
// playouts with moves and null moves, and exact restoration on undo.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "nnue/feature_tables.h"
#include "support/random_positions.h"
#include "support/relations.h"

namespace QV_NS {
namespace {

using TestSupport::Rng;

// Every field of the board part of the Position (everything but the scratch
// delta and the adjudicator's ids) and of the current StateInfo.
struct Snapshot {
    Piece board[SQUARE_NB];
    Bitboard by_type[PIECE_TYPE_NB], by_color[COLOR_NB];
    int32_t piece_count[PIECE_NB];
    MirrorKey mirror_key[COLOR_NB];
    // The pointer shows that undo returns to the same StateInfo object, the copy that its contents
    // are as they were before the move.
    const StateInfo* state;
    StateInfo state_copy;
    int32_t game_ply;
    Color side_to_move;
    std::vector<uint8_t> filter;

    explicit Snapshot(const Position& p)
        : state(p.state), state_copy(*p.state), game_ply(p.game_ply), side_to_move(p.side_to_move),
          filter(p.repetition_filter, p.repetition_filter + REPETITION_FILTER_SIZE) {
        std::memcpy(board, p.board, sizeof board);
        std::memcpy(by_type, p.by_type, sizeof by_type);
        std::memcpy(by_color, p.by_color, sizeof by_color);
        std::memcpy(piece_count, p.piece_count, sizeof piece_count);
        std::memcpy(mirror_key, p.mirror_key, sizeof mirror_key);
    }
};

// Compares field by field, since memcmp would also count any padding bytes. A field added to
// StateInfo is checked on undo only once it is added here.
bool same_state(const StateInfo& a, const StateInfo& b) {
    bool same = a.pawn_key == b.pawn_key && a.knight_cannon_key == b.knight_cannon_key && a.rule60 == b.rule60
                && a.plies_since_null == b.plies_since_null && a.key == b.key && a.checkers == b.checkers
                && a.previous == b.previous && a.need_slow_legal == b.need_slow_legal
                && a.captured_piece == b.captured_piece && a.move == b.move;
    for (int c = 0; c < 2; ++c)
        same = same && a.non_pawn_key[c] == b.non_pawn_key[c] && a.major_material[c] == b.major_material[c]
               && a.check_count[c] == b.check_count[c] && a.king_blockers[c] == b.king_blockers[c]
               && a.pinners[c] == b.pinners[c];
    for (int t = 0; t < PIECE_TYPE_NB; ++t)
        same = same && a.check_squares[t] == b.check_squares[t];
    return same;
}

void expect_restored(const Snapshot& s, const Position& p, const std::string& where) {
    ASSERT_EQ(std::memcmp(s.board, p.board, sizeof s.board), 0) << where;
    ASSERT_EQ(std::memcmp(s.by_type, p.by_type, sizeof s.by_type), 0) << where;
    ASSERT_EQ(std::memcmp(s.by_color, p.by_color, sizeof s.by_color), 0) << where;
    ASSERT_EQ(std::memcmp(s.piece_count, p.piece_count, sizeof s.piece_count), 0) << where;
    ASSERT_EQ(std::memcmp(s.mirror_key, p.mirror_key, sizeof s.mirror_key), 0) << where;
    ASSERT_EQ(s.state, p.state) << where;
    ASSERT_TRUE(same_state(s.state_copy, *p.state)) << where;
    ASSERT_EQ(s.game_ply, p.game_ply) << where;
    ASSERT_EQ(s.side_to_move, p.side_to_move) << where;
    ASSERT_TRUE(std::equal(s.filter.begin(), s.filter.end(), p.repetition_filter)) << where;
}

// The derived state of pos against a fresh set-up from its own FEN (board
// structures, mirror keys) and a recomputation (keys, material, checks).
void expect_consistent(const Position& pos, const std::string& where) {
    Position fresh;
    StateInfo fresh_st;
    ASSERT_FALSE(fresh.set(pos.fen(), &fresh_st)) << where;
    ASSERT_EQ(std::memcmp(fresh.by_type, pos.by_type, sizeof pos.by_type), 0) << where;
    ASSERT_EQ(std::memcmp(fresh.by_color, pos.by_color, sizeof pos.by_color), 0) << where;
    ASSERT_EQ(std::memcmp(fresh.piece_count, pos.piece_count, sizeof pos.piece_count), 0) << where;
    ASSERT_EQ(fresh.mirror_key[WHITE], pos.mirror_key[WHITE]) << where;
    ASSERT_EQ(fresh.mirror_key[BLACK], pos.mirror_key[BLACK]) << where;

    // The copied Position still points at the state of pos, so it is given its own StateInfo
    // before recompute_state runs. Otherwise the recomputation would overwrite the incremental
    // values and the checks below would compare an object with itself.
    Position copy = pos;
    StateInfo st = *pos.state;
    copy.state = &st;
    copy.recompute_state();
    const StateInfo& a = pos.check_info();
    // Fields that depend on the path, such as plies_since_null, check_count and move, are not
    // compared: the board alone cannot give them back.
    ASSERT_EQ(a.key, st.key) << where;
    ASSERT_EQ(a.pawn_key, st.pawn_key) << where;
    ASSERT_EQ(a.knight_cannon_key, st.knight_cannon_key) << where;
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(a.non_pawn_key[c], st.non_pawn_key[c]) << where;
        ASSERT_EQ(a.major_material[c], st.major_material[c]) << where;
        ASSERT_EQ(a.king_blockers[c], st.king_blockers[c]) << where;
        ASSERT_EQ(a.pinners[c], st.pinners[c]) << where;
    }
    ASSERT_EQ(a.checkers, st.checkers) << where;
    for (int t = 0; t < PIECE_TYPE_NB; ++t)
        ASSERT_EQ(a.check_squares[t], st.check_squares[t]) << where << " type " << t;
    ASSERT_EQ(a.need_slow_legal, st.need_slow_legal) << where;
}

// The values of one perspective that decide about a refresh: if one of the three differs after a
// move, needs_refresh has to be set for that side.
struct View {
    int king_bucket, mirror, count_bucket;
    bool operator!=(const View& o) const {
        return king_bucket != o.king_bucket || mirror != o.mirror || count_bucket != o.count_bucket;
    }
};

View view_of(const Position& pos, Color p) {
    const auto e = Eval::NNUE::king_bucket_entry(pos, p);
    return {e.king_bucket, e.mirror, Eval::NNUE::count_bucket(pos, p)};
}

// Each game runs forward, with the derived state checked after each ply, and is then unwound move
// by move against the snapshots. Unwinding the whole line, not one ply at a time, also shows
// damage that a later move does to an older StateInfo.
TEST(Incremental, PlayoutsMatchRecomputation) {
    const bool slow = TestSupport::slow_build();
    const auto& seeds = TestSupport::seed_fens();
    Rng rng{2024};
    const int games = slow ? 12 : 80, plies = slow ? 60 : 140;
    uint64_t moves_checked = 0, null_moves = 0;
    for (int g = 0; g < games; ++g) {
        std::string seed_fen = g % 3 == 2 ? TestSupport::crowded_fen(rng, 10 + g % 7) : seeds[size_t(g) % seeds.size()];
        Position pos;
        // Sized once and never resized: pos keeps a pointer to its current element, which a
        // reallocation would leave dangling. Element 0 is the root, and the move at ply p fills
        // element p + 1.
        std::vector<StateInfo> states(size_t(plies) + 1);
        ASSERT_FALSE(pos.set(seed_fen, &states[0]));
        std::vector<Snapshot> before;
        std::vector<Move> line;  // NULL_MOVE marks a null move
        expect_consistent(pos, seed_fen);
        for (int ply = 0; ply < plies; ++ply) {
            const std::string where = seed_fen + " after " + std::to_string(ply) + " plies: " + pos.fen();
            Move list[MAX_MOVES];
            const int n = int(generate_legal(pos, list) - list);
            // Leaves before the snapshot is taken, so that before[i] stays the position line[i]
            // was played from.
            if (!n || pos.rule60() >= 119)
                break;
            before.emplace_back(pos);
            // A null move is tried only out of check, about once in 16 such plies. It restarts
            // plies_since_null yet leaves rule60 and game_ply alone.
            if (!pos.checkers() && rng.below(16) == 0) {
                pos.do_null_move(states[size_t(ply) + 1]);
                line.push_back(NULL_MOVE);
                ++null_moves;
                ASSERT_EQ(pos.state->plies_since_null, 0) << where;
                ASSERT_EQ(pos.rule60(), before.back().state_copy.rule60) << where;
                ASSERT_EQ(pos.game_ply, before.back().game_ply) << where;
                expect_consistent(pos, where);
                continue;
            }
            const Move m = list[rng.below(n)];
            // The check verdict, the relations and the views all describe the board before the
            // move, so they have to be read ahead of do_move. The verdict is also handed to
            // do_move as an argument, and the comparison with checkers() below shows whether it
            // was right.
            const bool check = pos.gives_check(m);
            const TestSupport::RelationSet rel_before = TestSupport::relations_from_board(pos);
            const View view_before[2] = {view_of(pos, WHITE), view_of(pos, BLACK)};
            BoardDelta delta;
            delta.threats.count = 0;
            pos.do_move(m, states[size_t(ply) + 1], check, delta, nullptr, nullptr);
            line.push_back(m);
            ++moves_checked;
            const std::string move_where = where + " move " + format_move(m);

            ASSERT_EQ(check, bool(pos.checkers())) << move_where;
            expect_consistent(pos, move_where);
            // The threat list turns the relations before into those after.
            TestSupport::RelationSet rel = rel_before;
            // Two steps: the entries must fit the relations they are applied to, and the result
            // must equal those read from the new board. The second catches a change the list left
            // out.
            std::string why;
            ASSERT_TRUE(TestSupport::apply_threat_deltas(rel, delta.threats, &why)) << move_where << ": " << why;
            ASSERT_EQ(rel, TestSupport::relations_from_board(pos)) << move_where;
            // Refresh flags cover every change of bucket or mirror.
            for (Color p : {WHITE, BLACK})
                if (view_of(pos, p) != view_before[p])
                    ASSERT_TRUE(delta.needs_refresh[p]) << move_where << " perspective " << p;
            // pos has already moved on, so the snapshot supplies the old board. A quiet move must
            // report SQUARE_NONE, not its empty target.
            ASSERT_EQ(delta.piece, before.back().board[move_from(m)]);
            ASSERT_EQ(delta.removed_square, before.back().board[move_to(m)] ? move_to(m) : SQUARE_NONE);
        }
        // Moves can be taken back only in reverse order; NULL_MOVE in line picks the matching
        // undo.
        while (!line.empty()) {
            const Move m = line.back();
            line.pop_back();
            if (m == NULL_MOVE)
                pos.undo_null_move();
            else
                pos.undo_move(m);
            expect_restored(before.back(), pos, seed_fen + " undo " + format_move(m));
            before.pop_back();
        }
    }
    // Guards against playouts that end too soon to test much: 80 games of at most 140 plies give
    // 11200 moves at best, and more than 5000 are required.
    EXPECT_GT(moves_checked, slow ? 300u : 5000u);
    EXPECT_GT(null_moves, 0u);
}

}  // namespace
}  // namespace QV_NS
