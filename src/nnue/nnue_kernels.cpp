// The kernels, written once against the vector vocabulary of simd/ (one header
// per level). Level 1 computes the dense layers row by row on weights in file
// order; levels 2..8 compute layer 1 sparsely and layer 2 densely on weights
// grouped by four inputs (weight_layout.h): each non-zero 4-byte group of the
// input is broadcast and multiplied into the 128 bytes holding all 32 outputs'
// weights for it.
#include "nnue/nnue_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "nnue/simd/simd.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

using Simd::vec_t;
constexpr int VEC_BYTES = Simd::VEC_BYTES;
constexpr int I16_PER_VEC = VEC_BYTES / 2;
constexpr int I32_PER_VEC = VEC_BYTES / 4;

static_assert(Simd::SPARSE_LAYERS == GROUPED_LAYER_WEIGHTS,
              "the kernels and the weight layout of a copy go together");

// Vector accumulators the sparse affine layers keep busy: enough independent
// dot-product chains to cover the instruction's latency.
constexpr int AFFINE_ACCUMULATORS = 8;

// ---- accumulator rows ------------------------------------------------------

// Weight rows are split-byte rows (weight_layout.h): a vector of a row holds
// the weights of two accumulator vectors, "low" lanes in the low bytes of its
// words (offset by 128) and "high" lanes in the high bytes. Per chunk the
// update keeps two sums in registers: h, the high lanes plus the words shifted
// right by 8 (exactly the high bytes), and s, the low lanes plus 256 times the
// high lanes plus the words. At the end s - 256 h is the low lanes plus the
// low bytes, less the 128 per row that the offset added (folded into s at the
// start). All of it modulo 2^16, as the lanes wrap: one add, one shift and one
// add per vector of a row, where sign-extending the bytes takes two widening
// shuffles and two adds.
//
// The chunks are held in registers a block at a time, every row applied to the
// block before the next block (the lane sums wrap, so the order of the rows is
// free). The rows' addresses are worked out once, into a batch, so that a pass
// over a block costs one pointer load per row besides the vector work; the
// PSQT sums are formed while the batch is gathered.
static_assert(ROW_CHUNK_BYTES == VEC_BYTES, "a row chunk is one vector of the copy");
constexpr int ROW_CHUNKS = TRANSFORMED_LANES / VEC_BYTES;
// Chunks per block (two registers each). With 32 vector registers, half the
// row; with 16, seven, leaving two registers for the row vector in flight and
// its shift.
constexpr int ROW_BLOCK_CHUNKS = VEC_BYTES == 64 ? 8 : 7;
constexpr int ROW_FULL_BLOCKS = ROW_CHUNKS / ROW_BLOCK_CHUNKS;
constexpr int ROW_LAST_BLOCK_CHUNKS = ROW_CHUNKS % ROW_BLOCK_CHUNKS;
constexpr int PSQT_REGS = PSQT_BUCKETS / I32_PER_VEC;
static_assert(PSQT_REGS * I32_PER_VEC == PSQT_BUCKETS);

// Rows per batch: every row of a refresh fits (at most 144 threats or 64
// piece-square changes); longer lists are applied a batch at a time.
constexpr int ROW_BATCH_ROWS = 160;

// The rows of one batch: rows[0 .. removed) are subtracted, rows[removed .. count) added.
struct RowBatch {
    const int8_t* rows[ROW_BATCH_ROWS];
    int removed;
    int count;
};

// s[i], h[i] = op(s[i], word), op(h[i], word >> 8) for the words of each of
// the ROWS rows, for the block of chunks at byte0.
template <int CHUNKS, int ROWS, typename Op>
inline void apply_rows(vec_t* s, vec_t* h, const int8_t* const* row, int byte0, Op op) {
    for (int i = 0; i < CHUNKS; ++i) {
        vec_t vs = s[i], vh = h[i];
        for (int k = 0; k < ROWS; ++k) {
            const vec_t w = Simd::load(row[k] + byte0 + i * VEC_BYTES);
            vs = op(vs, w);
            vh = op(vh, Simd::srai_i16<8>(w));
        }
        s[i] = vs;
        h[i] = vh;
    }
}

// The rows [row, end) on the block's registers, four at a time: a quarter of
// the loop steps.
template <int CHUNKS, typename Op>
inline void apply_row_range(vec_t* s, vec_t* h, const int8_t* const* row, const int8_t* const* end, int byte0,
                            Op op) {
    for (; end - row >= 4; row += 4)
        apply_rows<CHUNKS, 4>(s, h, row, byte0, op);
    if (end - row >= 2) {
        apply_rows<CHUNKS, 2>(s, h, row, byte0, op);
        row += 2;
    }
    if (row != end)
        apply_rows<CHUNKS, 1>(s, h, row, byte0, op);
}

// to = from - the batch's removed rows + its added rows, on the CHUNKS chunks
// from chunk `first` on (chunk c: low lanes from c * VEC_BYTES, high lanes
// I16_PER_VEC further).
template <int CHUNKS>
inline void apply_row_block(const int16_t* from, int16_t* to, const RowBatch& batch, int first) {
    const int byte0 = first * VEC_BYTES;
    // 128 per removed row minus 128 per added one: the low bytes' offsets.
    const vec_t offsets = Simd::set1_i16(int16_t(uint16_t(128 * (2 * batch.removed - batch.count))));
    vec_t s[CHUNKS], h[CHUNKS];
    for (int i = 0; i < CHUNKS; ++i) {
        const int16_t* lanes = from + byte0 + i * VEC_BYTES;
        h[i] = Simd::loadu(lanes + I16_PER_VEC);
        s[i] = Simd::add_i16(Simd::add_i16(Simd::loadu(lanes), Simd::slli_i16<8>(h[i])), offsets);
    }
    const int8_t* const* removed_end = batch.rows + batch.removed;
    apply_row_range<CHUNKS>(s, h, batch.rows, removed_end, byte0,
                            [](vec_t a, vec_t b) { return Simd::sub_i16(a, b); });
    apply_row_range<CHUNKS>(s, h, removed_end, batch.rows + batch.count, byte0,
                            [](vec_t a, vec_t b) { return Simd::add_i16(a, b); });
    for (int i = 0; i < CHUNKS; ++i) {
        int16_t* lanes = to + byte0 + i * VEC_BYTES;
        Simd::storeu(lanes, Simd::sub_i16(s[i], Simd::slli_i16<8>(h[i])));
        Simd::storeu(lanes + I16_PER_VEC, h[i]);
    }
}

void apply_row_batch(const int16_t* from, int16_t* to, const RowBatch& batch) {
    for (int b = 0; b < ROW_FULL_BLOCKS; ++b)
        apply_row_block<ROW_BLOCK_CHUNKS>(from, to, batch, b * ROW_BLOCK_CHUNKS);
    if constexpr (ROW_LAST_BLOCK_CHUNKS > 0)
        apply_row_block<ROW_LAST_BLOCK_CHUNKS>(from, to, batch, ROW_FULL_BLOCKS * ROW_BLOCK_CHUNKS);
}

// More rows than one batch holds: the lists a batch-sized part at a time, the
// first part from the previous sums and every later one in place.
// Kept out of line: it never runs in a search.
[[gnu::noinline]] void apply_rows_in_batches(const int16_t* prev_acc, const int32_t* prev_psqt, int16_t* next_acc,
                                             int32_t* next_psqt, std::span<const RowList> added,
                                             std::span<const RowList> removed) {
    const int16_t* from = prev_acc;
    const int32_t* from_psqt = prev_psqt;
    for (const bool adding : {false, true})
        for (const RowList& list : adding ? added : removed)
            for (size_t n = 0; n < list.count; n += ROW_BATCH_ROWS) {
                const RowList part[] = {
                    {list.weights, list.psqt, list.indices + n, std::min(list.count - n, size_t(ROW_BATCH_ROWS))}};
                const std::span<const RowList> none;
                update_accumulator_rows(from, from_psqt, next_acc, next_psqt, adding ? part : none,
                                        adding ? none : part);
                from = next_acc;
                from_psqt = next_psqt;
            }
}

// ---- sparse input scan -----------------------------------------------------

// One bit per 4-byte group of the transformed input, set when the group is
// not zero. The transform fills it a word at a time, right behind the stores
// of the word's 256 bytes, so no separate scan goes over the input.
constexpr int INPUT_GROUPS = TRANSFORMED_LANES / 4;
struct GroupMask {
    uint64_t words[INPUT_GROUPS / 64];
};

// For each 8-bit mask, the positions of its set bits (unused entries 0).
struct NonZeroLookup {
    alignas(16) uint16_t offsets[256][8];
};
constexpr NonZeroLookup make_nonzero_lookup() {
    NonZeroLookup t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int b = 0; b < 8; ++b)
            if (m & (1 << b))
                t.offsets[m][n++] = uint16_t(b);
    }
    return t;
}
constexpr NonZeroLookup NONZERO_LOOKUP = make_nonzero_lookup();

// Room the group list needs beyond the group count (whole-vector stores).
constexpr int NONZERO_SLACK = 32;

// Writes the indices of the set bits of `mask` in ascending order; returns
// their count. out has room for INPUT_GROUPS + NONZERO_SLACK entries. Words
// without a set bit, common on sparse inputs, cost one test.
[[maybe_unused]] int groups_from_mask(const GroupMask& mask, uint16_t* out) {
    int count = 0;
#if defined(__AVX512VBMI2__)
    if constexpr (Simd::COMPRESS_STORE) {
        alignas(64) static constexpr uint16_t FIRST[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                           11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
        const __m512i first = _mm512_load_si512(FIRST);
        for (int w = 0; w < INPUT_GROUPS / 64; ++w) {
            const uint64_t word = mask.words[w];
            if (!word)
                continue;
            const __m512i base = _mm512_add_epi16(first, _mm512_set1_epi16(int16_t(64 * w)));
            count += Simd::compress_indices(uint32_t(word), base, out + count);
            count += Simd::compress_indices(uint32_t(word >> 32), _mm512_add_epi16(base, _mm512_set1_epi16(32)),
                                            out + count);
        }
        return count;
    }
#endif
    for (int w = 0; w < INPUT_GROUPS / 64; ++w) {
        const uint64_t word = mask.words[w];
        if (!word)
            continue;
        for (int b = 0; b < 8; ++b) {
            const unsigned m = unsigned(word >> (8 * b)) & 0xFFu;
            const __m128i offs = _mm_load_si128(reinterpret_cast<const __m128i*>(NONZERO_LOOKUP.offsets[m]));
            const __m128i idx = _mm_add_epi16(_mm_set1_epi16(int16_t(64 * w + 8 * b)), offs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count), idx);
            count += std::popcount(m);
        }
    }
    return count;
}

// The mask of a transformed input that is already written.
[[maybe_unused]] GroupMask scan_nonzero_groups(const uint8_t* input) {
    GroupMask mask;
    for (int w = 0; w < INPUT_GROUPS / 64; ++w)
        mask.words[w] = Simd::nonzero_dword_mask64(input + 4 * 64 * w);
    return mask;
}

// ---- affine layers ---------------------------------------------------------

[[maybe_unused]] uint32_t load_dword(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Grouped layout: out[k] = biases[k] + sum over groups g of the four products
// of input[4g..4g+3] with the weights at weights[128 g + 4k ..], for the
// groups group_at(0 .. group_count - 1). Several groups are in flight, each
// with its own accumulators, so that the dot products do not wait on each
// other's latency; the int32 sums wrap, so adding the partial sums at the end
// gives the same bits in any order.
template <int OUTPUTS, typename GroupAt>
[[maybe_unused]] void grouped_affine(const int32_t* biases, const int8_t* weights, const uint8_t* input,
                                     GroupAt group_at, int group_count, int32_t* out) {
    constexpr int GROUP_BYTES = 4 * OUTPUTS;
    constexpr int REGS = GROUP_BYTES / VEC_BYTES;
    static_assert(REGS * VEC_BYTES == GROUP_BYTES);
    constexpr int IN_FLIGHT = REGS >= AFFINE_ACCUMULATORS ? 1 : AFFINE_ACCUMULATORS / REGS;
    vec_t acc[IN_FLIGHT][REGS];
    for (int r = 0; r < REGS; ++r)
        acc[0][r] = Simd::loadu(biases + r * I32_PER_VEC);
    for (int l = 1; l < IN_FLIGHT; ++l)
        for (int r = 0; r < REGS; ++r)
            acc[l][r] = Simd::zero();
    auto add_group = [&](vec_t* a, int g) {
        const vec_t x = Simd::set1_i32(int32_t(load_dword(input + 4 * g)));
        const int8_t* w = weights + size_t(g) * GROUP_BYTES;
        for (int r = 0; r < REGS; ++r)
            a[r] = Simd::dot_u8i8_add(a[r], x, Simd::load(w + r * VEC_BYTES));
    };
    int i = 0;
    for (; i + IN_FLIGHT <= group_count; i += IN_FLIGHT)
        for (int l = 0; l < IN_FLIGHT; ++l)
            add_group(acc[l], group_at(i + l));
    for (int l = 0; l + 1 < IN_FLIGHT; ++l)
        if (i + l < group_count)
            add_group(acc[l], group_at(i + l));
    for (int l = 1; l < IN_FLIGHT; ++l)
        for (int r = 0; r < REGS; ++r)
            acc[0][r] = Simd::add_i32(acc[0][r], acc[l][r]);
    for (int r = 0; r < REGS; ++r)
        Simd::storeu(out + r * I32_PER_VEC, acc[0][r]);
}

// Layer 1 over the listed non-zero groups.
[[maybe_unused]] void sparse_layer1(const LayerStack& stack, const uint8_t* transformed, const uint16_t* groups,
                                    int group_count, int32_t* l1) {
    grouped_affine<L1_OUTPUTS>(
        stack.l1_biases, stack.l1_weights, transformed, [groups](int i) { return int(groups[i]); }, group_count,
        l1);
}

// File order: out[k] = biases[k] + row k of weights . input, four rows at a time.
template <int INPUTS, int OUTPUTS>
[[maybe_unused]] void dense_affine(const int32_t* biases, const int8_t* weights, const uint8_t* input,
                                   int32_t* out) {
    static_assert(OUTPUTS % 4 == 0 && INPUTS % VEC_BYTES == 0);
    for (int k = 0; k < OUTPUTS; k += 4) {
        vec_t acc[4] = {Simd::zero(), Simd::zero(), Simd::zero(), Simd::zero()};
        for (int c = 0; c < INPUTS; c += VEC_BYTES) {
            const vec_t x = Simd::loadu(input + c);
            for (int i = 0; i < 4; ++i)
                acc[i] = Simd::dot_accumulate(acc[i], x, Simd::load(weights + size_t(k + i) * INPUTS + c));
        }
        for (int i = 0; i < 4; ++i)
            out[k + i] = int32_t(uint32_t(biases[k + i]) + uint32_t(Simd::reduce_add_i32(acc[i])));
    }
}

// ---- activations -----------------------------------------------------------
// Thirty-two values each, to 32 squared bytes and 32 clipped bytes. The
// squared part saturates the sum to int16 first (v^2 then fits, and
// saturating cannot change the result: |v| >= 32767 gives 127 either way);
// mulhi gives v^2 / 2^16. Signed saturation to int8 caps both parts at 127.
// The packs interleave their sources per 16-byte lane; one dword permute per
// output vector puts the bytes back in order.

template <int SQR_SHIFT, int CLIP_SHIFT>
void activate(const int32_t* in, uint8_t* sqr_out, uint8_t* clip_out) {
#if defined(__AVX512BW__)
    if constexpr (VEC_BYTES == 64) {
        const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 16);
        const __m512i s = _mm512_packs_epi32(a, b);
        const __m512i sq = _mm512_srli_epi16(_mm512_mulhi_epi16(s, s), SQR_SHIFT - 16);
        const __m512i cl = _mm512_max_epi16(
            _mm512_packs_epi32(_mm512_srai_epi32(a, CLIP_SHIFT), _mm512_srai_epi32(b, CLIP_SHIFT)),
            _mm512_setzero_si512());
        // Dword d of the pack holds, per lane q = d / 4: squares of 4q.. and
        // 16 + 4q.., then clips of the same.
        const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m512i bytes = _mm512_permutexvar_epi32(order, _mm512_packs_epi16(sq, cl));
        _mm512_storeu_si512(sqr_out, bytes);
        static_cast<void>(clip_out);  // directly behind the squares in both uses
        return;
    }
#endif
#if defined(__AVX2__)
    if constexpr (VEC_BYTES == 32) {
        __m256i sq[2], cl[2];
        const __m256i z = _mm256_setzero_si256();
        for (int h = 0; h < 2; ++h) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * h));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * h + 8));
            const __m256i s = _mm256_packs_epi32(a, b);
            sq[h] = _mm256_srli_epi16(_mm256_mulhi_epi16(s, s), SQR_SHIFT - 16);
            cl[h] = _mm256_max_epi16(
                _mm256_packs_epi32(_mm256_srai_epi32(a, CLIP_SHIFT), _mm256_srai_epi32(b, CLIP_SHIFT)), z);
        }
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sqr_out),
                            _mm256_permutevar8x32_epi32(_mm256_packs_epi16(sq[0], sq[1]), order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(clip_out),
                            _mm256_permutevar8x32_epi32(_mm256_packs_epi16(cl[0], cl[1]), order));
        return;
    }
#endif
    __m128i sq[4], cl[4];
    const __m128i z = _mm_setzero_si128();
    for (int c = 0; c < 4; ++c) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * c + 4));
        const __m128i s = _mm_packs_epi32(a, b);
        sq[c] = _mm_srli_epi16(_mm_mulhi_epi16(s, s), SQR_SHIFT - 16);
        cl[c] = _mm_max_epi16(_mm_packs_epi32(_mm_srai_epi32(a, CLIP_SHIFT), _mm_srai_epi32(b, CLIP_SHIFT)), z);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sqr_out), _mm_packs_epi16(sq[0], sq[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sqr_out + 16), _mm_packs_epi16(sq[2], sq[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(clip_out), _mm_packs_epi16(cl[0], cl[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(clip_out + 16), _mm_packs_epi16(cl[2], cl[3]));
}

// The transform of both perspectives; returns the mask of non-zero groups.
GroupMask transform_with_mask(const int16_t* acc_us, const int16_t* acc_them, uint8_t* transformed) {
    constexpr int HALF = TRANSFORMED_LANES / 2;
    static_assert(VEC_BYTES == TRANSFORM_PACK_BYTES, "the packed order of weight_layout.h is this vector width");
    const vec_t lo = Simd::zero(), hi = Simd::set1_i16(255);
    const int16_t* sides[2] = {acc_us, acc_them};
    constexpr int WORD_BYTES = 4 * 64;  // transformed bytes per mask word
    GroupMask mask{};
    for (int p = 0; p < 2; ++p) {
        const int16_t* acc = sides[p];
        uint8_t* out = transformed + p * HALF;
        for (int w = 0; w < HALF / WORD_BYTES; ++w) {
            for (int j = 0; j < WORD_BYTES; j += VEC_BYTES) {
                const int i = w * WORD_BYTES + j;
                vec_t prod[2];
                for (int h = 0; h < 2; ++h) {
                    const vec_t x = Simd::loadu(acc + i + h * I16_PER_VEC);
                    const vec_t y = Simd::loadu(acc + HALF + i + h * I16_PER_VEC);
                    // clamp(x) * 128 times min(y, 255): the high half is x * y / 512,
                    // negative (packed to 0) when y is.
                    const vec_t xs = Simd::slli_i16<7>(Simd::min_i16(Simd::max_i16(x, lo), hi));
                    prod[h] = Simd::mulhi_i16(xs, Simd::min_i16(y, hi));
                }
                const vec_t packed = Simd::pack_u8(prod[0], prod[1]);
                Simd::storeu(out + i, packed);
            }
            // The word from the bytes just stored: the loads are served by the stores.
            if constexpr (Simd::SPARSE_LAYERS)
                mask.words[p * (HALF / WORD_BYTES) + w] = Simd::nonzero_dword_mask64(out + w * WORD_BYTES);
        }
    }
    return mask;
}

// The layer stack from layer 1 on, with layer 1 over the listed groups (or
// dense on the plain copy).
int32_t propagate_from(const LayerStack& stack, const uint8_t* transformed, const uint16_t* groups,
                       int group_count) {
    alignas(64) int32_t l1[L1_OUTPUTS];
    alignas(64) int32_t l2[L2_OUTPUTS];
    alignas(64) uint8_t out_in[OUT_INPUTS];
    if constexpr (Simd::SPARSE_LAYERS)
        sparse_layer1(stack, transformed, groups, group_count, l1);
    else
        dense_affine<TRANSFORMED_LANES, L1_OUTPUTS>(stack.l1_biases, stack.l1_weights, transformed, l1);
    activate_layer1(l1, out_in);  // bytes 0..63 are the layer-2 input
    layer2(stack, out_in, l2);
    activate_layer2(l2, out_in);
    const uint32_t out = uint32_t(output_layer(stack, out_in));
    return int32_t(out + uint32_t(l1[30]) - uint32_t(l1[31]));
}

}  // namespace

void update_accumulator_rows(const int16_t* prev_acc, const int32_t* prev_psqt, int16_t* next_acc,
                             int32_t* next_psqt, std::span<const RowList> added,
                             std::span<const RowList> removed) {
    RowBatch batch;
    vec_t p[PSQT_REGS];
    for (int i = 0; i < PSQT_REGS; ++i)
        p[i] = Simd::loadu(prev_psqt + i * I32_PER_VEC);
    // The rows' addresses into the batch, their PSQT rows added or subtracted
    // on the way; false when they do not all fit.
    const int8_t** out = batch.rows;
    auto gather = [&](std::span<const RowList> lists, auto psqt_op) {
        for (const RowList& list : lists) {
            if (list.count > size_t(batch.rows + ROW_BATCH_ROWS - out))
                return false;
            const int8_t* const weights = list.weights;
            const int32_t* const psqt = list.psqt;
            for (const uint16_t *idx = list.indices, *const end = idx + list.count; idx != end; ++idx) {
                const size_t row = *idx;
                *out++ = weights + row * TRANSFORMED_LANES;
                const int32_t* w = psqt + row * PSQT_BUCKETS;
                for (int i = 0; i < PSQT_REGS; ++i)
                    p[i] = psqt_op(p[i], Simd::loadu(w + i * I32_PER_VEC));
            }
        }
        return true;
    };
    const bool fits = gather(removed, [](vec_t a, vec_t b) { return Simd::sub_i32(a, b); });
    batch.removed = int(out - batch.rows);
    if (!fits || !gather(added, [](vec_t a, vec_t b) { return Simd::add_i32(a, b); })) {
        apply_rows_in_batches(prev_acc, prev_psqt, next_acc, next_psqt, added, removed);
        return;
    }
    batch.count = int(out - batch.rows);
    apply_row_batch(prev_acc, next_acc, batch);
    for (int i = 0; i < PSQT_REGS; ++i)
        Simd::storeu(next_psqt + i * I32_PER_VEC, p[i]);
}

void transform_features(const int16_t* acc_us, const int16_t* acc_them, uint8_t* transformed) {
    transform_with_mask(acc_us, acc_them, transformed);
}

void layer1(const LayerStack& stack, const uint8_t* transformed, int32_t* l1) {
    if constexpr (Simd::SPARSE_LAYERS) {
        alignas(64) uint16_t groups[INPUT_GROUPS + NONZERO_SLACK];
        const int count = groups_from_mask(scan_nonzero_groups(transformed), groups);
        sparse_layer1(stack, transformed, groups, count, l1);
    } else {
        dense_affine<TRANSFORMED_LANES, L1_OUTPUTS>(stack.l1_biases, stack.l1_weights, transformed, l1);
    }
}

void activate_layer1(const int32_t* l1, uint8_t* l2_input) {
    activate<21, 7>(l1, l2_input, l2_input + L1_OUTPUTS);
}

void layer2(const LayerStack& stack, const uint8_t* l2_input, int32_t* l2) {
    if constexpr (Simd::SPARSE_LAYERS) {
        // Every group, in order: the index is the loop counter.
        grouped_affine<L2_OUTPUTS>(stack.l2_biases, stack.l2_weights, l2_input, [](int i) { return i; },
                                   L2_INPUTS / 4, l2);
    } else {
        dense_affine<L2_INPUTS, L2_OUTPUTS>(stack.l2_biases, stack.l2_weights, l2_input, l2);
    }
}

void activate_layer2(const int32_t* l2, uint8_t* output_input) {
    activate<19, 6>(l2, output_input + L2_INPUTS, output_input + L2_INPUTS + L2_OUTPUTS);
}

int32_t output_layer(const LayerStack& stack, const uint8_t* output_input) {
    vec_t acc = Simd::zero();
    for (int c = 0; c < OUT_INPUTS; c += VEC_BYTES)
        acc = Simd::dot_accumulate(acc, Simd::loadu(output_input + c), Simd::load(stack.out_weights + c));
    return int32_t(uint32_t(stack.out_bias) + uint32_t(Simd::reduce_add_i32(acc)));
}

int32_t propagate_layers(const LayerStack& stack, const uint8_t* transformed) {
    alignas(64) uint16_t groups[INPUT_GROUPS + NONZERO_SLACK];
    int count = 0;
    if constexpr (Simd::SPARSE_LAYERS)
        count = groups_from_mask(scan_nonzero_groups(transformed), groups);
    return propagate_from(stack, transformed, groups, count);
}

int32_t transform_and_propagate(const LayerStack& stack, const int16_t* acc_us, const int16_t* acc_them) {
    alignas(64) uint8_t transformed[TRANSFORMED_LANES];
    alignas(64) uint16_t groups[INPUT_GROUPS + NONZERO_SLACK];
    const GroupMask mask = transform_with_mask(acc_us, acc_them, transformed);
    int count = 0;
    if constexpr (Simd::SPARSE_LAYERS)
        count = groups_from_mask(mask, groups);
    return propagate_from(stack, transformed, groups, count);
}

}  // namespace QV_NS::Eval::NNUE
