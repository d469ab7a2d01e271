#include "nnue/accumulator.h"

#include <cstddef>
#include <cstring>

#include "board/position.h"
#include "nnue/nnue_kernels.h"

namespace QV_NS::Eval::NNUE {
namespace {

constexpr int CACHE_LINE_BYTES = 64;

// What one perspective's feature numbering depends on, fixed between a
// refresh base and the top of the stack.
struct PerspectiveView {
    Color p;
    KingBucketEntry entry;  // king bucket and mirror
    int count_bucket;
};

PerspectiveView view_of(const Position& pos, Color p) { return {p, king_bucket_entry(pos, p), count_bucket(pos, p)}; }

SumsNumbering numbering_of(const PerspectiveView& v) {
    return {uint8_t(v.entry.king_bucket), uint8_t(v.entry.mirror), uint8_t(v.count_bucket)};
}
PerspectiveView view_of(Color p, const SumsNumbering& n) {
    return {p, {n.king_bucket, n.mirror}, n.count_bucket};
}

// A cache slot whose entries use numbering n (on the e-file two placements
// share a mirrored numbering; either serves).
int cache_slot_of(const SumsNumbering& n) {
    const int q = n.king_bucket / 2;
    const bool e_file = n.king_bucket & 1;
    const int placement = e_file ? (n.mirror ? 9 + q : q) : (n.mirror ? 3 + q : 6 + q);
    return placement * 4 + n.count_bucket;
}

inline int psq_index(const PerspectiveView& v, int pc, Square s) {
    return psq_feature(v.p, v.entry, v.count_bucket, Piece(pc), s);
}

// Every line of a feature's weight row (1,024 bytes, all of which the row
// update reads) and its PSQT row (one line) is fetched before the update, so
// that no line waits on memory when the update comes to it. The update takes
// the lanes in blocks, every row's first half before any row's second half, so
// the lines are asked for in that order: a row's first half and its PSQT line
// as soon as its index is known, the second halves of a list's rows once the
// list is complete.
constexpr int ROW_HALF_BYTES = TRANSFORMED_LANES / 2;
inline void prefetch_row_start(const int8_t* weights, const int32_t* psqt) {
    for (int line = 0; line < ROW_HALF_BYTES; line += CACHE_LINE_BYTES)
        __builtin_prefetch(weights + line);
    __builtin_prefetch(psqt);
}
inline void prefetch_row_rest(const int8_t* weights) {
    for (int line = ROW_HALF_BYTES; line < TRANSFORMED_LANES; line += CACHE_LINE_BYTES)
        __builtin_prefetch(weights + line);
}
inline void prefetch_threat_row_start(const Network& net, int index) {
    prefetch_row_start(net.threat_weights[index], net.threat_psqt[index]);
}
inline void prefetch_psq_row_start(const Network& net, int index) {
    prefetch_row_start(net.psq_weights[index], net.psq_psqt[index]);
}
// The second halves of the rows listed in `list` (row i at weights + i * 1,024).
template <int Capacity>
inline void prefetch_rows_rest(const int8_t* weights, const FeatureIndexList<Capacity>& list) {
    for (uint64_t i = 0; i < list.count; ++i)
        prefetch_row_rest(weights + size_t(list.values[i]) * TRANSFORMED_LANES);
}

// The threat tensors follow the piece-square tensors directly, so both kinds
// of row fit one list, numbered as the network's inputs: piece-square feature
// i is input i, threat feature i is input PSQ_FEATURE_COUNT + i. One list per
// direction halves the lists the row update walks for every block of lanes.
static_assert(offsetof(Network, threat_weights) == offsetof(Network, psq_weights) + sizeof(Network::psq_weights));
static_assert(offsetof(Network, threat_psqt) == offsetof(Network, psq_psqt) + sizeof(Network::psq_psqt));
static_assert(INPUT_COUNT <= 65536, "input numbers must fit the lists' 16-bit entries");

inline const int8_t* input_weights(const Network& net) {
    return reinterpret_cast<const int8_t*>(reinterpret_cast<const uint8_t*>(&net) + offsetof(Network, psq_weights));
}
inline RowList input_rows(const Network& net, const uint16_t* indices, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&net);
    return {input_weights(net), reinterpret_cast<const int32_t*>(bytes + offsetof(Network, psq_psqt)), indices,
            count};
}

// Appends the threat features of a move's records to `added` and `removed`
// (each index plus `offset`) and starts fetching their rows' first halves.
// Inlined into every step's collection.
template <int Capacity>
[[gnu::always_inline]] inline void collect_threats(const Network& net, Color p, int mirror,
                                                   const ThreatDeltaList& deltas, FeatureIndexList<Capacity>& added,
                                                   FeatureIndexList<Capacity>& removed, int offset) {
    const ThreatFeatureLookup feature(p, mirror);
    // Counts in registers, and each index written to both lists so that only
    // the count of its direction advances: no branch on the direction.
    uint64_t n_added = added.count, n_removed = removed.count;
    for (const ThreatDelta d : deltas) {
        const int index = feature(d);
        if (index == THREAT_INDEX_NONE)
            continue;
        prefetch_threat_row_start(net, index);
        added.values[n_added] = removed.values[n_removed] = uint16_t(index + offset);
        const uint64_t is_added = threat_added(d);
        n_added += is_added;
        n_removed += is_added ^ 1;
    }
    assert(n_added <= uint64_t(Capacity) && n_removed <= uint64_t(Capacity));
    added.count = n_added;
    removed.count = n_removed;
}

// Inputs of one step: a move's piece-square and threat features.
using StepInputs = FeatureIndexList<MAX_MOVE_PSQ_CHANGES + THREAT_DELTA_CAPACITY>;

// One perspective's feature changes of one move as input numbers (see
// input_rows), collected (and their rows fetched) before they are applied.
struct StepFeatures {
    StepInputs before;  // active before the move only: its left squares, removed threats
    StepInputs after;   // active after the move only: its entered square, added threats
};

void collect_step(const Network& net, const PerspectiveView& v, const BoardDelta& delta, StepFeatures& f) {
    // Piece-square indices are always features: stored directly.
    const int left = psq_index(v, delta.piece, delta.from), entered = psq_index(v, delta.piece, delta.to);
    prefetch_psq_row_start(net, left);
    prefetch_psq_row_start(net, entered);
    f.before.values[0] = uint16_t(left);
    f.after.values[0] = uint16_t(entered);
    f.before.count = f.after.count = 1;
    if (delta.removed_square != SQUARE_NONE) {
        const int captured = psq_index(v, delta.removed_piece, delta.removed_square);
        prefetch_psq_row_start(net, captured);
        f.before.values[1] = uint16_t(captured);
        f.before.count = 2;
    }
    collect_threats(net, v.p, v.entry.mirror, delta.threats, f.after, f.before, PSQ_FEATURE_COUNT);
    prefetch_rows_rest(input_weights(net), f.before);
    prefetch_rows_rest(input_weights(net), f.after);
}

// Applies perspective-steps in the order given, each computing p's sums of
// `to` from `from` with the move of a delta (backward: `from` is the position
// after the move, `to` the one before it). Every step's features are
// collected, and its rows fetched, one step ahead of its application, so that
// the rows of the next perspective or ply load while this one is applied.
// Collecting reads only the delta, so running ahead of the application is safe.
class StepPipeline {
public:
    explicit StepPipeline(const Network& net) : net_(net) {}
    ~StepPipeline() { flush(); }
    StepPipeline(const StepPipeline&) = delete;
    StepPipeline& operator=(const StepPipeline&) = delete;

    void add(const PerspectiveView& v, const BoardDelta& delta, const AccumulatorState& from,
             AccumulatorState& to, bool backward) {
        Pending& next = pending_[added_ & 1];
        collect_step(net_, v, delta, next.features);
        next.p = v.p;
        next.numbering = numbering_of(v);
        next.from = &from;
        next.to = &to;
        next.backward = backward;
        if (added_++ > applied_)
            apply(pending_[applied_++ & 1]);
    }
    void flush() {
        while (applied_ < added_)
            apply(pending_[applied_++ & 1]);
    }

private:
    struct Pending {
        StepFeatures features;
        Color p;
        SumsNumbering numbering;
        const AccumulatorState* from;
        AccumulatorState* to;
        bool backward;
    };
    void apply(const Pending& s) {
        const StepInputs& added = s.backward ? s.features.before : s.features.after;
        const StepInputs& removed = s.backward ? s.features.after : s.features.before;
        const RowList add[] = {input_rows(net_, added.values, added.count)};
        const RowList sub[] = {input_rows(net_, removed.values, removed.count)};
        update_accumulator_rows(s.from->accumulation[s.p], s.from->psqt[s.p], s.to->accumulation[s.p],
                                s.to->psqt[s.p], add, sub);
        s.to->computed[s.p] = true;
        s.to->numbering[s.p] = s.numbering;
    }

    const Network& net_;
    Pending pending_[2];
    uint64_t added_ = 0, applied_ = 0;
};

void forward(StepPipeline& pipeline, AccumulatorStack& stack, const PerspectiveView& v, size_t k) {
    AccumulatorState& next = stack.states[k];
    pipeline.add(v, next.delta, stack.states[k - 1], next, false);
    ++stack.stats.forward_steps;
}

// Brings a cache entry (numbered by v) up to the board of pos.
void catch_up(const Network& net, AccumulatorCacheEntry& entry, const Position& pos, const PerspectiveView& v) {
    RefreshPsqFeatures added, removed;
    added.count = removed.count = 0;
    const Bitboard now = pos.pieces();
    for (Bitboard squares = entry.pieces | now; squares;) {
        const Square s = pop_lsb(squares);
        const int old_piece = entry.board[s];
        const int new_piece = pos.piece_on(s);
        if (old_piece == new_piece)
            continue;
        if (contains(entry.pieces, s)) {
            removed.push(psq_index(v, old_piece, s));
            prefetch_psq_row_start(net, removed.values[removed.count - 1]);
        }
        if (new_piece != NO_PIECE) {
            added.push(psq_index(v, new_piece, s));
            prefetch_psq_row_start(net, added.values[added.count - 1]);
        }
        entry.board[s] = uint8_t(new_piece);
    }
    prefetch_rows_rest(&net.psq_weights[0][0], removed);
    prefetch_rows_rest(&net.psq_weights[0][0], added);
    entry.pieces = now;
    if (added.count || removed.count) {
        const RowList add[] = {psq_rows(net, added.values, added.count)};
        const RowList sub[] = {psq_rows(net, removed.values, removed.count)};
        update_accumulator_rows(entry.accumulation, entry.psqt, entry.accumulation, entry.psqt, add, sub);
    }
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
        prefetch_threat_row_start(net, threats.values[i]);
    prefetch_rows_rest(&net.threat_weights[0][0], threats);
    // The piece-square rows are prefetched as the differences are found.
    AccumulatorCacheEntry& entry = cache.entries[accumulator_cache_slot(pos, v.p)][v.p];
    catch_up(net, entry, pos, v);

    AccumulatorState& top = stack.top();
    const RowList add[] = {threat_rows(net, threats.values, threats.count)};
    update_accumulator_rows(entry.accumulation, entry.psqt, top.accumulation[v.p], top.psqt[v.p], add, {});
    top.computed[v.p] = true;
    top.numbering[v.p] = numbering_of(v);
    ++stack.stats.refreshes;
}

// Threat features depend on the mirror alone, so a computed state below the
// base with the top's mirror can stand in for a refresh: its sums are carried
// up to the top with the moves in between (numbered as that state), and when
// its king or count bucket differs, the piece-square part is swapped through
// the cache: minus the old numbering's snapshot of the board, plus the new
// one's. Worth it only within a few moves (the swap costs about two): the
// limits are where a refresh becomes cheaper.
constexpr size_t CARRY_MOVES_SAME_NUMBERING = 4;
constexpr size_t CARRY_MOVES_NEW_NUMBERING = 2;

bool carry_to_top(AccumulatorStack& stack, const Position& pos, const Network& net, AccumulatorCache& cache,
                  const PerspectiveView& v, size_t base) {
    const Color p = v.p;
    const size_t top = stack.count - 1;
    const SumsNumbering want = numbering_of(v);
    size_t j = base;
    bool found = false;
    while (j > 0 && top - (j - 1) <= CARRY_MOVES_SAME_NUMBERING) {
        --j;
        const AccumulatorState& s = stack.states[j];
        if (s.computed[p] && s.numbering[p].mirror == want.mirror) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    const SumsNumbering had = stack.states[j].numbering[p];
    const bool same = had.king_bucket == want.king_bucket && had.count_bucket == want.count_bucket;
    if (!same && top - j > CARRY_MOVES_NEW_NUMBERING)
        return false;

    AccumulatorState& to = stack.states[top];
    const PerspectiveView old = view_of(p, had);
    {
        StepPipeline pipeline(net);
        pipeline.add(old, stack.states[j + 1].delta, stack.states[j], to, false);
        for (size_t k = j + 2; k <= top; ++k)
            pipeline.add(old, stack.states[k].delta, to, to, false);
    }
    if (!same) {
        AccumulatorCacheEntry& was = cache.entries[cache_slot_of(had)][p];
        AccumulatorCacheEntry& now = cache.entries[accumulator_cache_slot(pos, p)][p];
        catch_up(net, was, pos, old);
        catch_up(net, now, pos, v);
        // Lanes and PSQT sums wrap, as in the row updates.
        int16_t* acc = to.accumulation[p];
        for (int i = 0; i < TRANSFORMED_LANES; ++i)
            acc[i] = int16_t(uint16_t(acc[i]) + uint16_t(now.accumulation[i]) - uint16_t(was.accumulation[i]));
        int32_t* psqt = to.psqt[p];
        for (int i = 0; i < PSQT_BUCKETS; ++i)
            psqt[i] = int32_t(uint32_t(psqt[i]) + uint32_t(now.psqt[i]) - uint32_t(was.psqt[i]));
    }
    to.computed[p] = true;
    to.numbering[p] = want;
    ++stack.stats.refreshes;
    ++stack.stats.carried;
    return true;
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
    added.count = removed.count = 0;
    collect_threats(net, p, mirror, deltas, added, removed, 0);
    prefetch_rows_rest(&net.threat_weights[0][0], removed);
    prefetch_rows_rest(&net.threat_weights[0][0], added);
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
    StepPipeline pipeline(net);
    if (stack.states[base].computed[p]) {
        for (size_t k = base + 1; k <= top; ++k)
            forward(pipeline, stack, v, k);
        return;
    }
    if (!carry_to_top(stack, pos, net, cache, v, base))
        refresh(stack, pos, net, cache, v);
    // Fill the states down to the base from the top, so that popping back to
    // any of them needs no work.
    for (size_t k = top; k > base; --k) {
        pipeline.add(v, stack.states[k].delta, stack.states[k], stack.states[k - 1], true);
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
    StepPipeline pipeline(net);
    for (Color p : {WHITE, BLACK})
        for (size_t k = base[p] + 1; k <= shared; ++k)
            forward(pipeline, stack, views[p], k);
    for (size_t k = shared + 1; k <= top; ++k) {
        forward(pipeline, stack, views[WHITE], k);
        forward(pipeline, stack, views[BLACK], k);
    }
}

}  // namespace QV_NS::Eval::NNUE
