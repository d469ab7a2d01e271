/*
 * Allocates the tables that a NUMA node's threads share and applies the learning updates after a
 * node is searched. update_stats_after_node turns depth and move counts into a bonus and a malus,
 * sends quiet moves through update_quiet_histories, which calls update_continuation_histories, and
 * writes capture entries itself. Correction updates are a separate entry point. The Worker members
 * bundle references to their own and their node's tables and forward to the free functions. Tables
 * owned by a worker get plain writes, node-wide ones relaxed atomic writes.
 */
#include "search/history.h"

#include <cstring>

#include "board/position.h"
#include "platform/large_pages.h"
#include "search/worker.h"

namespace QV_NS {

namespace {

// A block the node cannot do without; the process ends when it is refused.
// The allocator hands out zero-filled memory, which is the tables' state
// until Worker::clear writes the start values on the node's own threads.
void* allocate_table(size_t bytes) {
    void* block = allocate_large_pages(bytes, false);
    if (!block)
        report_allocation_failure(bytes);
    return block;
}

// A block that starts with its entry count; the entries follow.
template <typename Entry>
Entry* allocate_counted(size_t bytes, size_t entries) {
    char* block = static_cast<char*>(allocate_table(bytes));
    const uint64_t count = entries;
    std::memcpy(block, &count, sizeof(count));
    return reinterpret_cast<Entry*>(block + SharedHistories::BLOCK_HEADER_BYTES);
}

template <typename Entry>
void free_counted(Entry* entries) {
    // The allocator must get back the address it returned, which lies one header before the first
    // entry.
    if (entries)
        free_large_pages(reinterpret_cast<char*>(entries) - SharedHistories::BLOCK_HEADER_BYTES);
}

}  // namespace

SharedHistories::SharedHistories(size_t factor) {
    correction_size = CORRECTION_ENTRIES_PER_FACTOR * factor;
    correction = allocate_counted<CorrectionEntry>(correction_block_bytes(factor), correction_size);
    continuation_history = static_cast<NodeContinuationHistory*>(allocate_table(continuation_block_bytes()));
    pawn_history_size = PAWN_HISTORY_ENTRIES_PER_FACTOR * factor;
    pawn_history = allocate_counted<PawnHistoryEntry>(pawn_history_block_bytes(factor), pawn_history_size);
    // The masks work only because the factor is a power of two: factor 4 gives 262144 correction
    // entries and the mask 0x3FFFF.
    correction_mask = correction_size - 1;
    pawn_history_mask = pawn_history_size - 1;
}

SharedHistories::~SharedHistories() {
    free_counted(pawn_history);
    free_large_pages(continuation_history);
    free_counted(correction);
}

namespace Search {

namespace {

constexpr int LOW_PLY_SCALE = 700;
constexpr int QUIET_CONTINUATION_SCALE = 964;
constexpr int PAWN_SCALE_GAIN = 913;
constexpr int PAWN_SCALE_LOSS = 561;
// The split lies below zero, so small penalties from -6 to -1 also take the gain scale.
constexpr int PAWN_SCALE_SPLIT = -7;  // bonuses above it count as gains

constexpr int BEST_CAPTURE_SCALE = 1469;
constexpr int BEST_QUIET_SCALE = 893;
constexpr int QUIET_MALUS_SCALE = 1108;
constexpr int QUIET_MALUS_DECAY = 955;
// This scale and the capture one carry the minus sign themselves; the quiet malus scale is
// positive and its result is negated where it is applied.
constexpr int PARENT_MALUS_SCALE = -620;
constexpr int CAPTURE_MALUS_SCALE = -1467;

// Indexed in step with the keys array in update_correction_history, so both must keep the same
// order; 128 means a factor of one.
constexpr int CORRECTION_SCALE[CORRECTION_KINDS] = {128, 146, 125, 125};
constexpr int CONTINUATION_CORRECTION_SCALE_2 = 131;
constexpr int CONTINUATION_CORRECTION_SCALE_4 = 63;

// Division truncates toward zero, so gains and penalties shrink alike: 100 * 913 / 1024 gives 89
// and -100 gives -89.
constexpr int64_t scaled(int64_t amount, int num, int den) { return amount * num / den; }

bool real_move(Move m) { return m != NO_MOVE && m != NULL_MOVE; }

HistoryTables tables_of(Worker& w) {
    return {w.main_history, w.low_ply_history, w.capture_history, w.continuation_correction_history,
            w.shared_histories};
}

}  // namespace

// Credits or penalises moving pc to `to` in the tables of the moves played before ss. It looks
// back as far as ss - 6, and update_stats_after_node passes the parent, so the stack needs seven
// entries ahead of the current node.
void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus) {
    // In check only the two nearest plies tell anything about the reply.
    const int plies = ss->in_check ? 2 : 6;
    int positive = 0;
    for (int i = 1; i <= plies; ++i) {
        const Stack* up = ss - i;
        // Skipped plies are neither read nor written, and they do not add to the positive count.
        if (!real_move(up->current_move))
            continue;
        int16_t& entry = (*up->continuation_history)[pc][to];
        const int old = load_shared(entry);
        // Counted before the amount is formed, so an entry's own sign affects its update. With
        // bonus 1000 and old value 300 at ply 1, the amount is 820 + 83 = 903 and the entry
        // becomes 300 + 903 - 9 = 1194.
        positive += old > 0;
        store_shared(entry,
                     int16_t(gravity_result<CONTINUATION_HISTORY_LIMIT>(old, continuation_amount(bonus, positive, i))));
    }
}

void update_quiet_histories(HistoryTables& t, const Position& pos, Stack* ss, Move m, int bonus) {
    const Color us = pos.side_to_move;
    const Piece pc = pos.moved_piece(m);
    const Square to = move_to(m);

    gravity_update<MAIN_HISTORY_LIMIT>(t.main_history[us][m], bonus);
    // The table has rows for the first LOW_PLY_HISTORY_SIZE plies only; a deeper ply would index
    // past its end.
    if (ss->ply < LOW_PLY_HISTORY_SIZE)
        gravity_update<MAIN_HISTORY_LIMIT>(t.low_ply_history[ss->ply][m], scaled(bonus, LOW_PLY_SCALE, 1024));
    update_continuation_histories(ss, pc, to, int(scaled(bonus, QUIET_CONTINUATION_SCALE, 1024)));
    // Penalties move the pawn table less than gains: a bonus of 100 adds up to 89, one of -100 is
    // scaled to -54.
    const int pawn_scale = bonus > PAWN_SCALE_SPLIT ? PAWN_SCALE_GAIN : PAWN_SCALE_LOSS;
    gravity_update_shared<PAWN_HISTORY_LIMIT>(t.shared.pawn_entry(pos.state->pawn_key)[pc][to],
                                              scaled(bonus, pawn_scale, 1024));
}

// Must run with the position as it was before best_move, because moved and captured pieces are
// read from the board. The searched captures are penalised whatever the best move was, the
// searched quiets only when it was quiet.
void update_stats_after_node(HistoryTables& t, const Position& pos, Stack* ss, Move best_move,
                             Square previous_square, const Move* quiets_searched, int quiet_count,
                             const Move* captures_searched, int capture_count, int depth, Move tt_move,
                             bool is_pv_node) {
    const Piece moved = pos.moved_piece(best_move);
    const Piece captured = pos.piece_on(move_to(best_move));
    const int64_t bonus = node_stats_bonus(depth, best_move == tt_move, (ss - 1)->stat_score,
                                           quiet_count + capture_count, is_pv_node);
    // At depth 6 the malus is capped at 2190 - 149 = 2041; the bonus with no other terms is 966 -
    // 87 = 879, and eight searched moves outside a PV node raise it to 906.
    const int64_t malus = node_stats_malus(depth);

    if (captured != NO_PIECE)
        gravity_update<CAPTURE_HISTORY_LIMIT>(t.capture_history[moved][move_to(best_move)][type_of(captured)],
                                              scaled(bonus, BEST_CAPTURE_SCALE, 1024));
    else {
        update_quiet_histories(t, pos, ss, best_move, int(scaled(bonus, BEST_QUIET_SCALE, 1024)));
        // Earlier quiets are penalised less the further they lie from the best.
        int64_t amount = scaled(malus, QUIET_MALUS_SCALE, 1024);
        // The decay comes before the first use. A malus of 2041 starts as 2208, then takes 2059
        // from the first quiet and 1920 from the second.
        for (int i = 0; i < quiet_count; ++i) {
            amount = scaled(amount, QUIET_MALUS_DECAY, 1024);
            update_quiet_histories(t, pos, ss, quiets_searched[i], int(-amount));
        }
    }

    // The parent's first move (its table move aside) was refuted here by a quiet.
    Stack* const parent = ss - 1;
    // With a table hit at the parent the move count to match is 2, otherwise 1. The parent's move
    // is already on the board, so its piece stands on previous_square.
    if (previous_square != SQUARE_NONE && parent->move_count == 1 + int(parent->tt_hit)
        && pos.state->captured_piece == NO_PIECE)
        update_continuation_histories(parent, pos.piece_on(previous_square), previous_square,
                                      int(scaled(malus, PARENT_MALUS_SCALE, 1024)));

    const int64_t capture_malus = scaled(malus, CAPTURE_MALUS_SCALE, 1024);
    for (int i = 0; i < capture_count; ++i) {
        const Move c = captures_searched[i];
        const Square to = move_to(c);
        gravity_update<CAPTURE_HISTORY_LIMIT>(t.capture_history[pos.moved_piece(c)][to][type_of(pos.piece_on(to))],
                                              capture_malus);
    }
}

// Moves the correction entries for this position toward the given bonus. The four kinds are looked
// up with four different keys, so they usually touch four different entries, one counter in each.
void update_correction_history(HistoryTables& t, const Position& pos, Stack* ss, int bonus) {
    const Color us = pos.side_to_move;
    const StateInfo& st = *pos.state;
    const Key keys[CORRECTION_KINDS] = {st.pawn_key, st.knight_cannon_key, st.non_pawn_key[WHITE],
                                        st.non_pawn_key[BLACK]};
    for (int kind = 0; kind < CORRECTION_KINDS; ++kind)
        gravity_update_shared<CORRECTION_HISTORY_LIMIT>(t.shared.correction_entry(keys[kind])[us][kind],
                                                        scaled(bonus, CORRECTION_SCALE[kind], 128));

    const Move previous = (ss - 1)->current_move;
    // The previous move has been made, so its piece is found on its target square. The tables at
    // ss - 2 and ss - 4 are written without a check of the moves there, so both pointers must be
    // set even near the root.
    if (real_move(previous)) {
        const Square sq = move_to(previous);
        const Piece pc = pos.piece_on(sq);
        gravity_update<CORRECTION_HISTORY_LIMIT>((*(ss - 2)->continuation_correction_history)[pc][sq],
                                                 scaled(bonus, CONTINUATION_CORRECTION_SCALE_2, 128));
        gravity_update<CORRECTION_HISTORY_LIMIT>((*(ss - 4)->continuation_correction_history)[pc][sq],
                                                 scaled(bonus, CONTINUATION_CORRECTION_SCALE_4, 128));
    }
}

void Worker::update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus) {
    Search::update_continuation_histories(ss, pc, to, bonus);
}

void Worker::update_quiet_histories(const Position& pos, Stack* ss, Move m, int bonus) {
    // The bundle is a temporary, but it holds references, so the updates land in the worker's
    // tables.
    HistoryTables t = tables_of(*this);
    Search::update_quiet_histories(t, pos, ss, m, bonus);
}

void Worker::update_stats_after_node(const Position& pos, Stack* ss, Move best_move, Square previous_square,
                                     const Move* quiets_searched, int quiet_count, const Move* captures_searched,
                                     int capture_count, int depth, Move tt_move, bool is_pv_node) {
    HistoryTables t = tables_of(*this);
    Search::update_stats_after_node(t, pos, ss, best_move, previous_square, quiets_searched, quiet_count,
                                    captures_searched, capture_count, depth, tt_move, is_pv_node);
}

void Worker::update_correction_history(const Position& pos, Stack* ss, int bonus) {
    HistoryTables t = tables_of(*this);
    Search::update_correction_history(t, pos, ss, bonus);
}

}  // namespace Search

}  // namespace QV_NS
