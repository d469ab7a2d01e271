// Vector vocabulary of the plain x86-64 copy: 16-byte SSE2 vectors. This level
// has no byte-times-byte multiply, so its dense products widen both operands
// to 16 bits and use the pairwise multiply-add into 32-bit sums.
#pragma once

#include "nnue/simd/vocab_sse2_ops.h"

namespace QV_NS::Eval::NNUE::Simd {

constexpr bool SPARSE_LAYERS = false;  // dense layers, weights in file order
constexpr bool COMPRESS_STORE = false;

// acc + the products of unsigned bytes u with signed bytes w, summed into the
// int32 lanes in some grouping (only the total over all lanes is defined).
inline vec_t dot_accumulate(vec_t acc, vec_t u, vec_t w) {
    const vec_t z = _mm_setzero_si128();
    const vec_t u_lo = _mm_unpacklo_epi8(u, z), u_hi = _mm_unpackhi_epi8(u, z);
    const vec_t w_lo = _mm_srai_epi16(_mm_unpacklo_epi8(w, w), 8);
    const vec_t w_hi = _mm_srai_epi16(_mm_unpackhi_epi8(w, w), 8);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(u_lo, w_lo));
    return _mm_add_epi32(acc, _mm_madd_epi16(u_hi, w_hi));
}

// Per int32 lane: acc + the sum of its four byte products. Only for checks and
// completeness; this level's kernels use the dense form above.
inline vec_t dot_u8i8_add(vec_t acc, vec_t u, vec_t w) {
    const vec_t z = _mm_setzero_si128();
    const vec_t lo = _mm_madd_epi16(_mm_unpacklo_epi8(u, z), _mm_srai_epi16(_mm_unpacklo_epi8(w, w), 8));
    const vec_t hi = _mm_madd_epi16(_mm_unpackhi_epi8(u, z), _mm_srai_epi16(_mm_unpackhi_epi8(w, w), 8));
    const __m128 lo_ps = _mm_castsi128_ps(lo), hi_ps = _mm_castsi128_ps(hi);
    const vec_t even = _mm_castps_si128(_mm_shuffle_ps(lo_ps, hi_ps, _MM_SHUFFLE(2, 0, 2, 0)));
    const vec_t odd = _mm_castps_si128(_mm_shuffle_ps(lo_ps, hi_ps, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(acc, _mm_add_epi32(even, odd));
}

}  // namespace QV_NS::Eval::NNUE::Simd
