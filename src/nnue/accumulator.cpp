#include "nnue/accumulator.h"

#include <cstring>

#include "board/position.h"
#include "nnue/nnue_kernels.h"

namespace QV_NS::Eval::NNUE {
namespace {

// What one perspective's feature numbering depends on, fixed between a
// refresh base and the top of the stack.
struct PerspectiveView {
    Color p;
    KingBucketEntry entry;  // king bucket and mirror
    int count_bucket;
};

PerspectiveView view_of(const Position& pos, Color p) { return {p, king_bucket_entry(pos, p), count_bucket(pos, p)}; }

inline int psq_index(const PerspectiveView& v, int pc, Square s) {
    return psq_feature(v.p, v.entry, v.count_bucket, Piece(pc), s);
}

// Starts loading a threat feature's rows (the first line of its weights, which
// the kernel's first lane block reads first, and its PSQT row).
inline void prefetch_threat_rows(const Network& net, int index) {
    __builtin_prefetch(net.threat_weights[index]);
    __builtin_prefetch(net.threat_psqt[index]);
}

// Computes p's sums of `to` from `from` with the move of `delta`; backward
// means `from` is the position after the move and `to` the one before it.
void step(const Network& net, const PerspectiveView& v, const BoardDelta& delta, const AccumulatorState& from,
          AccumulatorState& to, bool backward) {
    MovePsqFeatures left, entered;  // features of the position before / after the move
    MoveThreatFeatures threats_added, threats_removed;
    left.count = entered.count = 0;
    threats_added.count = threats_removed.count = 0;
    collect_threat_indices(net, v.p, v.entry.mirror, delta.threats, threats_added, threats_removed);
    left.push(psq_index(v, delta.piece, delta.from));
    if (delta.removed_square != SQUARE_NONE)
        left.push(psq_index(v, delta.removed_piece, delta.removed_square));
    entered.push(psq_index(v, delta.piece, delta.to));
    if (backward)
        apply_feature_deltas(v.p, net, from, to, left, entered, threats_removed, threats_added);
    else
        apply_feature_deltas(v.p, net, from, to, entered, left, threats_added, threats_removed);
}

void forward(AccumulatorStack& stack, const Network& net, const PerspectiveView& v, size_t k) {
    AccumulatorState& next = stack.states[k];
    step(net, v, next.delta, stack.states[k - 1], next, false);
    next.computed[v.p] = true;
    ++stack.stats.forward_steps;
}

// Rebuilds p's sums of the top state: the cache slot catches up with the
// board, then the position's threat features are added from scratch.
void refresh(AccumulatorStack& stack, const Position& pos, const Network& net, AccumulatorCache& cache,
             const PerspectiveView& v) {
    // Threat features first, so that their rows load while the cache catches up.
    ActiveThreatFeatures threats;
    threats.count = uint64_t(active_threat_features(pos, v.p, threats.values));
    assert(threats.count <= uint64_t(MAX_ACTIVE_THREATS));
    for (uint64_t i = 0; i < threats.count; ++i)
        prefetch_threat_rows(net, threats.values[i]);

    AccumulatorCacheEntry& entry = cache.entries[accumulator_cache_slot(pos, v.p)][v.p];
    RefreshPsqFeatures added, removed;
    added.count = removed.count = 0;
    const Bitboard now = pos.pieces();
    for (Bitboard squares = entry.pieces | now; squares;) {
        const Square s = pop_lsb(squares);
        const int old_piece = entry.board[s];
        const int new_piece = pos.piece_on(s);
        if (old_piece == new_piece)
            continue;
        if (contains(entry.pieces, s))
            removed.push(psq_index(v, old_piece, s));
        if (new_piece != NO_PIECE)
            added.push(psq_index(v, new_piece, s));
        entry.board[s] = uint8_t(new_piece);
    }
    entry.pieces = now;
    if (added.count || removed.count) {
        const RowList add[] = {psq_rows(net, added.values, added.count)};
        const RowList sub[] = {psq_rows(net, removed.values, removed.count)};
        update_accumulator_rows(entry.accumulation, entry.psqt, entry.accumulation, entry.psqt, add, sub);
    }

    AccumulatorState& top = stack.top();
    const RowList add[] = {threat_rows(net, threats.values, threats.count)};
    update_accumulator_rows(entry.accumulation, entry.psqt, top.accumulation[v.p], top.psqt[v.p], add, {});
    top.computed[v.p] = true;
    ++stack.stats.refreshes;
}

}  // namespace

void AccumulatorStack::reset() {
    count = 1;
    AccumulatorState& root = states[0];
    root.computed[WHITE] = root.computed[BLACK] = false;
    root.delta.piece = root.delta.from = root.delta.to = 0;
    root.delta.removed_square = root.delta.removed_piece = 0;
    root.delta.needs_refresh[WHITE] = root.delta.needs_refresh[BLACK] = false;
    root.delta.threats.count = 0;
}

void AccumulatorCache::reset(const Network& net) {
    for (auto& slot : entries)
        for (AccumulatorCacheEntry& e : slot) {
            std::memcpy(e.accumulation, net.biases, sizeof(e.accumulation));
            std::memset(e.psqt, 0, sizeof(e.psqt));
            std::memset(e.board, 0, sizeof(e.board));
            e.pieces = 0;
        }
}

int accumulator_cache_slot(const Position& pos, Color p) {
    const Square king = pos.king_square(p);
    int placement = PalaceSlot[king];
    if (file_of(king) == 4 && king_bucket_entry(pos, p).mirror)
        placement += balance_flag(pos.mirror_key[p], pos.mirror_key[~p]) ? 12 : 9;
    return placement * 4 + count_bucket(pos, p);
}

void collect_threat_indices(const Network& net, Color p, int mirror, const ThreatDeltaList& deltas,
                            MoveThreatFeatures& added, MoveThreatFeatures& removed) {
    for (const ThreatDelta d : deltas) {
        const int index =
            threat_feature(p, mirror, threat_attacker(d), threat_from(d), threat_to(d), threat_attacked(d));
        if (index == THREAT_INDEX_NONE)
            continue;
        prefetch_threat_rows(net, index);
        (threat_added(d) ? added : removed).push(index);
    }
}

void apply_feature_deltas(Color p, const Network& net, const AccumulatorState& previous, AccumulatorState& next,
                          const MovePsqFeatures& added_psq, const MovePsqFeatures& removed_psq,
                          const MoveThreatFeatures& added_threats, const MoveThreatFeatures& removed_threats) {
    const RowList added[] = {psq_rows(net, added_psq.values, added_psq.count),
                             threat_rows(net, added_threats.values, added_threats.count)};
    const RowList removed[] = {psq_rows(net, removed_psq.values, removed_psq.count),
                               threat_rows(net, removed_threats.values, removed_threats.count)};
    update_accumulator_rows(previous.accumulation[p], previous.psqt[p], next.accumulation[p], next.psqt[p], added,
                            removed);
}

void update_accumulator_side(AccumulatorStack& stack, Color p, const Position& pos, const Network& net,
                             AccumulatorCache& cache, size_t base) {
    const size_t top = stack.count - 1;
    const PerspectiveView v = view_of(pos, p);
    if (stack.states[base].computed[p]) {
        for (size_t k = base + 1; k <= top; ++k)
            forward(stack, net, v, k);
        return;
    }
    refresh(stack, pos, net, cache, v);
    // Fill the states down to the base from the top, so that popping back to
    // any of them needs no work.
    for (size_t k = top; k > base; --k) {
        AccumulatorState& below = stack.states[k - 1];
        step(net, v, stack.states[k].delta, stack.states[k], below, true);
        below.computed[p] = true;
        ++stack.stats.backward_steps;
    }
}

void update_accumulators(AccumulatorStack& stack, const Position& pos, const Network& net,
                         AccumulatorCache& cache) {
    assert(stack.count >= 1 && stack.count <= uint64_t(ACCUMULATOR_STACK_SIZE));
    const size_t top = stack.count - 1;
    size_t base[COLOR_NB];
    bool base_computed[COLOR_NB];
    for (Color p : {WHITE, BLACK}) {
        size_t k = top;
        while (k > 0 && !stack.states[k].computed[p] && !stack.states[k].delta.needs_refresh[p])
            --k;
        base[p] = k;
        base_computed[p] = stack.states[k].computed[p];
    }
    if (!base_computed[WHITE] || !base_computed[BLACK]) {
        update_accumulator_side(stack, WHITE, pos, net, cache, base[WHITE]);
        update_accumulator_side(stack, BLACK, pos, net, cache, base[BLACK]);
        return;
    }
    if (base[WHITE] == top && base[BLACK] == top)
        return;
    // Each perspective alone up to the higher base, then both ply by ply.
    const PerspectiveView views[COLOR_NB] = {view_of(pos, WHITE), view_of(pos, BLACK)};
    const size_t shared = base[WHITE] > base[BLACK] ? base[WHITE] : base[BLACK];
    for (Color p : {WHITE, BLACK})
        for (size_t k = base[p] + 1; k <= shared; ++k)
            forward(stack, net, views[p], k);
    for (size_t k = shared + 1; k <= top; ++k) {
        forward(stack, net, views[WHITE], k);
        forward(stack, net, views[BLACK], k);
    }
}

}  // namespace QV_NS::Eval::NNUE
