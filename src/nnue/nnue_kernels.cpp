// The kernels, written once against the vector vocabulary of simd/ (one header
// per level). Level 1 computes the dense layers row by row on weights in file
// order; levels 2..8 compute layer 1 sparsely and layer 2 densely on weights
// grouped by four inputs (weight_layout.h): each non-zero 4-byte group of the
// input is broadcast and multiplied into the 128 bytes holding all 32 outputs'
// weights for it.
#include "nnue/nnue_kernels.h"

#include <emmintrin.h>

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

// ---- accumulator rows ------------------------------------------------------

constexpr int ROW_BLOCK_LANES = 64;
constexpr int ROW_BLOCK_COUNT = TRANSFORMED_LANES / ROW_BLOCK_LANES;
constexpr int ROW_REGS = ROW_BLOCK_LANES / I16_PER_VEC;
constexpr int PSQT_REGS = PSQT_BUCKETS / I32_PER_VEC;
static_assert(ROW_BLOCK_COUNT == 16 && ROW_REGS * I16_PER_VEC == ROW_BLOCK_LANES);
static_assert(PSQT_REGS * I32_PER_VEC == PSQT_BUCKETS);

// ---- sparse input scan -----------------------------------------------------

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

// Room the scans need in their output beyond the group count.
constexpr int NONZERO_SLACK = 32;

// Writes the indices of the non-zero 4-byte groups of input[0 .. bytes) in
// ascending order; returns their count. bytes is a multiple of 128.
[[maybe_unused]] int find_nonzero_groups(const uint8_t* input, int bytes, uint16_t* out) {
    const int groups = bytes / 4;
    int count = 0;
#if defined(__AVX512VBMI2__)
    if constexpr (Simd::COMPRESS_STORE) {
        alignas(64) static constexpr uint16_t FIRST[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                           11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
        __m512i base = _mm512_load_si512(FIRST);
        const __m512i step = _mm512_set1_epi16(32);
        for (int g = 0; g < groups; g += 32) {
            const uint32_t mask = Simd::nonzero_dword_mask(Simd::loadu(input + 4 * g))
                                  | Simd::nonzero_dword_mask(Simd::loadu(input + 4 * g + 64)) << 16;
            count += Simd::compress_indices(mask, base, out + count);
            base = _mm512_add_epi16(base, step);
        }
        return count;
    }
#endif
    if constexpr (Simd::SPARSE_LAYERS) {
        constexpr int CHUNK = I32_PER_VEC > 8 ? I32_PER_VEC : 8;  // groups per mask
        for (int g = 0; g < groups; g += CHUNK) {
            uint32_t mask = 0;
            for (int v = 0; v < CHUNK / I32_PER_VEC; ++v)
                mask |= Simd::nonzero_dword_mask(Simd::loadu(input + 4 * (g + v * I32_PER_VEC)))
                        << (v * I32_PER_VEC);
            for (int b = 0; b < CHUNK / 8; ++b) {
                const unsigned m = (mask >> (8 * b)) & 0xFFu;
                const __m128i offs = _mm_load_si128(reinterpret_cast<const __m128i*>(NONZERO_LOOKUP.offsets[m]));
                const __m128i idx = _mm_add_epi16(_mm_set1_epi16(int16_t(g + 8 * b)), offs);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count), idx);
                count += std::popcount(m);
            }
        }
    }
    return count;
}

// ---- affine layers ---------------------------------------------------------

[[maybe_unused]] uint32_t load_dword(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Grouped layout: out[k] = biases[k] + sum over the listed groups g of the four
// products of input[4g..4g+3] with the weights at weights[128 g + 4k ..].
template <int OUTPUTS>
[[maybe_unused]] void grouped_affine(const int32_t* biases, const int8_t* weights, const uint8_t* input,
                                     const uint16_t* groups, int group_count, int32_t* out) {
    constexpr int GROUP_BYTES = 4 * OUTPUTS;
    constexpr int REGS = GROUP_BYTES / VEC_BYTES;
    static_assert(REGS * VEC_BYTES == GROUP_BYTES);
    vec_t acc[REGS];
    for (int r = 0; r < REGS; ++r)
        acc[r] = Simd::loadu(biases + r * I32_PER_VEC);
    for (int i = 0; i < group_count; ++i) {
        const int g = groups[i];
        const vec_t x = Simd::set1_i32(int32_t(load_dword(input + 4 * g)));
        const int8_t* w = weights + size_t(g) * GROUP_BYTES;
        for (int r = 0; r < REGS; ++r)
            acc[r] = Simd::dot_u8i8_add(acc[r], x, Simd::load(w + r * VEC_BYTES));
    }
    for (int r = 0; r < REGS; ++r)
        Simd::storeu(out + r * I32_PER_VEC, acc[r]);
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
// Thirty-two values each, in 16-byte vectors on every level. The squared part
// saturates the sum to int16 first (v^2 then fits, and saturating cannot change
// the result: |v| >= 32767 gives 127 either way); mulhi gives v^2 / 2^16.

template <int SQR_SHIFT, int CLIP_SHIFT>
void activate(const int32_t* in, uint8_t* sqr_out, uint8_t* clip_out) {
    __m128i sq[4], cl[4];
    const __m128i z = _mm_setzero_si128();
    for (int c = 0; c < 4; ++c) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * c + 4));
        const __m128i s = _mm_packs_epi32(a, b);
        sq[c] = _mm_srli_epi16(_mm_mulhi_epi16(s, s), SQR_SHIFT - 16);
        cl[c] = _mm_max_epi16(_mm_packs_epi32(_mm_srai_epi32(a, CLIP_SHIFT), _mm_srai_epi32(b, CLIP_SHIFT)), z);
    }
    // Signed saturation to int8 caps both parts at 127.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sqr_out), _mm_packs_epi16(sq[0], sq[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sqr_out + 16), _mm_packs_epi16(sq[2], sq[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(clip_out), _mm_packs_epi16(cl[0], cl[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(clip_out + 16), _mm_packs_epi16(cl[2], cl[3]));
}

}  // namespace

void update_accumulator_rows(const int16_t* prev_acc, const int32_t* prev_psqt, int16_t* next_acc,
                             int32_t* next_psqt, std::span<const RowList> added,
                             std::span<const RowList> removed) {
    for (int blk = 0; blk < ROW_BLOCK_COUNT; ++blk) {
        const int lane0 = blk * ROW_BLOCK_LANES;
        vec_t r[ROW_REGS];
        for (int i = 0; i < ROW_REGS; ++i)
            r[i] = Simd::loadu(prev_acc + lane0 + i * I16_PER_VEC);
        for (const RowList& list : removed)
            for (size_t n = 0; n < list.count; ++n) {
                const int8_t* w = list.weights + size_t(list.indices[n]) * TRANSFORMED_LANES + lane0;
                for (int i = 0; i < ROW_REGS; ++i)
                    r[i] = Simd::sub_i16(r[i], Simd::widen_i8(w + i * I16_PER_VEC));
            }
        for (const RowList& list : added)
            for (size_t n = 0; n < list.count; ++n) {
                const int8_t* w = list.weights + size_t(list.indices[n]) * TRANSFORMED_LANES + lane0;
                for (int i = 0; i < ROW_REGS; ++i)
                    r[i] = Simd::add_i16(r[i], Simd::widen_i8(w + i * I16_PER_VEC));
            }
        for (int i = 0; i < ROW_REGS; ++i)
            Simd::storeu(next_acc + lane0 + i * I16_PER_VEC, r[i]);
    }
    vec_t p[PSQT_REGS];
    for (int i = 0; i < PSQT_REGS; ++i)
        p[i] = Simd::loadu(prev_psqt + i * I32_PER_VEC);
    for (const RowList& list : removed)
        for (size_t n = 0; n < list.count; ++n) {
            const int32_t* w = list.psqt + size_t(list.indices[n]) * PSQT_BUCKETS;
            for (int i = 0; i < PSQT_REGS; ++i)
                p[i] = Simd::sub_i32(p[i], Simd::loadu(w + i * I32_PER_VEC));
        }
    for (const RowList& list : added)
        for (size_t n = 0; n < list.count; ++n) {
            const int32_t* w = list.psqt + size_t(list.indices[n]) * PSQT_BUCKETS;
            for (int i = 0; i < PSQT_REGS; ++i)
                p[i] = Simd::add_i32(p[i], Simd::loadu(w + i * I32_PER_VEC));
        }
    for (int i = 0; i < PSQT_REGS; ++i)
        Simd::storeu(next_psqt + i * I32_PER_VEC, p[i]);
}

void transform_features(const int16_t* acc_us, const int16_t* acc_them, uint8_t* transformed) {
    constexpr int HALF = TRANSFORMED_LANES / 2;
    const vec_t lo = Simd::zero(), hi = Simd::set1_i16(255);
    const int16_t* sides[2] = {acc_us, acc_them};
    for (int p = 0; p < 2; ++p) {
        const int16_t* acc = sides[p];
        uint8_t* out = transformed + p * HALF;
        for (int i = 0; i < HALF; i += 2 * I16_PER_VEC) {
            vec_t prod[2];
            for (int h = 0; h < 2; ++h) {
                const vec_t x = Simd::loadu(acc + i + h * I16_PER_VEC);
                const vec_t y = Simd::loadu(acc + HALF + i + h * I16_PER_VEC);
                // clamp(x) * 128 times min(y, 255): the high half is x * y / 512,
                // negative (packed to 0) when y is.
                const vec_t xs = Simd::slli_i16<7>(Simd::min_i16(Simd::max_i16(x, lo), hi));
                prod[h] = Simd::mulhi_i16(xs, Simd::min_i16(y, hi));
            }
            Simd::storeu(out + i, Simd::pack_u8_ordered(prod[0], prod[1]));
        }
    }
}

void layer1(const LayerStack& stack, const uint8_t* transformed, int32_t* l1) {
    if constexpr (Simd::SPARSE_LAYERS) {
        alignas(64) uint16_t groups[TRANSFORMED_LANES / 4 + NONZERO_SLACK];
        const int count = find_nonzero_groups(transformed, TRANSFORMED_LANES, groups);
        grouped_affine<L1_OUTPUTS>(stack.l1_biases, stack.l1_weights, transformed, groups, count, l1);
    } else {
        dense_affine<TRANSFORMED_LANES, L1_OUTPUTS>(stack.l1_biases, stack.l1_weights, transformed, l1);
    }
}

void activate_layer1(const int32_t* l1, uint8_t* l2_input) {
    activate<21, 7>(l1, l2_input, l2_input + L1_OUTPUTS);
}

void layer2(const LayerStack& stack, const uint8_t* l2_input, int32_t* l2) {
    if constexpr (Simd::SPARSE_LAYERS) {
        constexpr int GROUPS = L2_INPUTS / 4;
        static constexpr struct AllGroups {
            uint16_t g[GROUPS];
            constexpr AllGroups() : g() {
                for (int i = 0; i < GROUPS; ++i)
                    g[i] = uint16_t(i);
            }
        } ALL;
        grouped_affine<L2_OUTPUTS>(stack.l2_biases, stack.l2_weights, l2_input, ALL.g, GROUPS, l2);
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
    alignas(64) int32_t l1[L1_OUTPUTS];
    alignas(64) int32_t l2[L2_OUTPUTS];
    alignas(64) uint8_t out_in[OUT_INPUTS];
    layer1(stack, transformed, l1);
    activate_layer1(l1, out_in);  // bytes 0..63 are the layer-2 input
    layer2(stack, out_in, l2);
    activate_layer2(l2, out_in);
    const uint32_t out = uint32_t(output_layer(stack, out_in));
    return int32_t(out + uint32_t(l1[30]) - uint32_t(l1[31]));
}

}  // namespace QV_NS::Eval::NNUE
