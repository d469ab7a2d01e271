/*
 * Computes network sums and evaluations from the board alone, as a reference to compare
 * incrementally updated accumulators with. scratch_sums collects the features of one side and adds
 * their rows to the biases; scratch_output, scratch_value and state_matches build on it.
 * StackedGame keeps a position and an accumulator stack in step through moves and undos, so that
 * there are states to check. The FEN helpers derive mirrored positions for symmetry tests.
 */
#include "support/accumulator_check.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "board/movegen.h"
#include "nnue/evaluation_blend.h"
#include "nnue/feature_tables.h"
#include "nnue/forward_pass.h"
#include "nnue/nnue_kernels.h"
#include "nnue/reference_kernels.h"
#include "support/relations.h"

namespace QV_NS::Eval::NNUE::Testing {

void scratch_sums(const Network& net, const Position& pos, Color p, ScratchSums& out) {
    const KingBucketEntry e = king_bucket_entry(pos, p);
    const int cb = count_bucket(pos, p);
    std::vector<uint16_t> psq, threats;
    // Each occupied square gives one feature, seen from side p with its king bucket and count
    // bucket.
    for (Square s = 0; s < SQUARE_NB; ++s)
        if (pos.piece_on(s) != NO_PIECE)
            psq.push_back(uint16_t(psq_feature(p, e, cb, pos.piece_on(s), s)));
    for (const TestSupport::Relation r : TestSupport::relations_from_board(pos)) {
        const int f = threat_feature(p, e.mirror, threat_attacker(r), threat_from(r), threat_to(r), threat_attacked(r));
        // Not every relation on the board has a feature of its own; those without one add nothing.
        if (f != THREAT_INDEX_NONE)
            threats.push_back(uint16_t(f));
    }
    // The accumulation starts from the biases, but the psqt sums have none and start from zero.
    std::memcpy(out.accumulation, net.biases, sizeof(out.accumulation));
    std::memset(out.psqt, 0, sizeof(out.psqt));
    const RowList added[] = {psq_rows(net, psq.data(), psq.size()), threat_rows(net, threats.data(), threats.size())};
    // Works in place, with the same arrays as source and target. The empty last list means that no
    // rows are taken away.
    Reference::update_accumulator_rows(out.accumulation, out.psqt, out.accumulation, out.psqt, added, {});
}

NetworkOutput scratch_output(const Network& net, const Position& pos) {
    ScratchSums s[COLOR_NB];
    scratch_sums(net, pos, WHITE, s[WHITE]);
    scratch_sums(net, pos, BLACK, s[BLACK]);
    const Color us = pos.side_to_move, them = ~us;
    // The forward pass takes the side to move first, so both pairs are ordered by us and them and
    // not by colour.
    return Reference::forward_pass(net, layer_stack_bucket(pos), s[us].accumulation, s[them].accumulation,
                                   s[us].psqt, s[them].psqt);
}

Value scratch_value(const Network& net, const Position& pos, int32_t optimism) {
    const NetworkOutput o = scratch_output(net, pos);
    const StateInfo& st = *pos.state;
    return blend_evaluation(o.psqt, o.positional, st.major_material[WHITE] + st.major_material[BLACK], optimism,
                            st.rule60);
}

// Compares byte for byte, as the sums are integers and an incremental update must give exactly the
// same ones. The state must already be computed for side p.
bool state_matches(const Network& net, const Position& pos, const AccumulatorState& state, Color p) {
    ScratchSums s;
    scratch_sums(net, pos, p, s);
    return std::memcmp(s.accumulation, state.accumulation[p], sizeof(s.accumulation)) == 0
           && std::memcmp(s.psqt, state.psqt[p], sizeof(s.psqt)) == 0;
}

std::unique_ptr<AccumulatorStack> new_stack() {
    auto stack = std::make_unique<AccumulatorStack>();
    stack->reset();
    return stack;
}

std::unique_ptr<AccumulatorCache> new_cache(const Network& net) {
    auto cache = std::make_unique<AccumulatorCache>();
    cache->reset(net);
    return cache;
}

// states_[0] belongs to the starting position and move n uses states_[n], hence the extra element.
// The vector gets its full size here because growing it later would move states that the position
// still points to. A bad FEN is a mistake in the test data and ends the program.
StackedGame::StackedGame(const std::string& fen, AccumulatorStack& stack)
    : states_(ACCUMULATOR_STACK_SIZE + 1), stack_(stack) {
    if (auto err = pos_.set(fen, &states_[0])) {
        std::fprintf(stderr, "bad test FEN %s: %s\n", fen.c_str(), err->what());
        std::abort();
    }
    stack_.reset();
}

void StackedGame::play(Move m) {
    // The push must come first: do_move records the board changes in the delta of the new stack
    // entry, from which the accumulators are later updated.
    BoardDelta& delta = stack_.push();
    pos_.do_move(m, states_[moves_.size() + 1], pos_.gives_check(m), delta, nullptr, nullptr);
    moves_.push_back(m);
}

// Reverses play and needs at least one move played, since back() on an empty list is undefined.
// The move is read before it is dropped.
void StackedGame::undo() {
    pos_.undo_move(moves_.back());
    moves_.pop_back();
    stack_.pop();
}

std::vector<Move> legal_moves(const Position& pos) {
    Move list[MAX_MOVES];
    // generate_legal returns the end of the moves it wrote, so the vector copies just the filled
    // part of the list.
    return std::vector<Move>(list, generate_legal(pos, list));
}

namespace {

// Keeps empty parts, and an empty string gives one empty part, so join with the same separator
// restores the input.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts(1);
    for (char c : s)
        if (c == sep)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i)
        s += (i ? std::string(1, sep) : std::string()) + parts[i];
    return s;
}

}  // namespace

std::string colour_flipped_fen(const std::string& fen) {
    std::vector<std::string> fields = split(fen, ' ');
    std::vector<std::string> rows = split(fields[0], '/');
    std::vector<std::string> flipped(rows.rbegin(), rows.rend());
    // Swapping the case swaps the owners of the pieces, while digits pass through toupper
    // unchanged. With the rows reversed as well, a board from 4k4 down to 3K5 becomes one from 3k5
    // down to 4K4. The uint8_t casts matter because the character functions are undefined for
    // negative values.
    for (std::string& row : flipped)
        for (char& c : row)
            c = std::isupper(uint8_t(c)) ? char(std::tolower(uint8_t(c))) : char(std::toupper(uint8_t(c)));
    fields[0] = join(flipped, '/');
    // A string with only the board field has no side to move to swap.
    if (fields.size() > 1)
        fields[1] = fields[1] == "w" ? "b" : "w";
    return join(fields, ' ');
}

std::string file_mirrored_fen(const std::string& fen) {
    std::vector<std::string> fields = split(fen, ' ');
    std::vector<std::string> rows = split(fields[0], '/');
    // Reversing the characters mirrors a row because each piece and each run of empty squares is a
    // single character: 3K5 becomes 5K3. The side to move stays the same.
    for (std::string& row : rows)
        row = std::string(row.rbegin(), row.rend());
    fields[0] = join(rows, '/');
    return join(fields, ' ');
}

}  // namespace QV_NS::Eval::NNUE::Testing
