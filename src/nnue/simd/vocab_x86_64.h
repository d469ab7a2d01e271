// Vector vocabulary of the plain x86-64 copy: 16-byte SSE2 vectors. This level
// has no byte-times-byte multiply, so its dense products widen both operands
// to 16 bits and use the pairwise multiply-add into 32-bit sums.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "board/types.h"

namespace QV_NS::Eval::NNUE::Simd {

using vec_t = __m128i;
constexpr int VEC_BYTES = 16;
constexpr bool SPARSE_LAYERS = false;  // dense layers, weights in file order
constexpr bool COMPRESS_STORE = false;

inline vec_t load(const void* p) { return _mm_load_si128(static_cast<const vec_t*>(p)); }
inline vec_t loadu(const void* p) { return _mm_loadu_si128(static_cast<const vec_t*>(p)); }
inline void storeu(void* p, vec_t v) { _mm_storeu_si128(static_cast<vec_t*>(p), v); }
inline vec_t zero() { return _mm_setzero_si128(); }
inline vec_t set1_i16(int16_t v) { return _mm_set1_epi16(v); }
inline vec_t set1_i32(int32_t v) { return _mm_set1_epi32(v); }
inline vec_t add_i16(vec_t a, vec_t b) { return _mm_add_epi16(a, b); }
inline vec_t sub_i16(vec_t a, vec_t b) { return _mm_sub_epi16(a, b); }
inline vec_t add_i32(vec_t a, vec_t b) { return _mm_add_epi32(a, b); }
inline vec_t sub_i32(vec_t a, vec_t b) { return _mm_sub_epi32(a, b); }
inline vec_t max_i16(vec_t a, vec_t b) { return _mm_max_epi16(a, b); }
inline vec_t min_i16(vec_t a, vec_t b) { return _mm_min_epi16(a, b); }
inline vec_t mulhi_i16(vec_t a, vec_t b) { return _mm_mulhi_epi16(a, b); }
template <int N>
inline vec_t slli_i16(vec_t a) { return _mm_slli_epi16(a, N); }

// VEC_BYTES / 2 int8 weights sign-extended to int16 lanes.
inline vec_t widen_i8(const int8_t* p) {
    const vec_t b = _mm_loadl_epi64(reinterpret_cast<const vec_t*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}

// Packs two int16 vectors to unsigned bytes (saturating) in lane order.
inline vec_t pack_u8_ordered(vec_t a, vec_t b) { return _mm_packus_epi16(a, b); }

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

inline uint32_t nonzero_dword_mask(vec_t v) {
    const vec_t eq = _mm_cmpeq_epi32(v, _mm_setzero_si128());
    return ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(eq))) & 0xFu;
}

// Sum of the int32 lanes, wrapping.
inline int32_t reduce_add_i32(vec_t v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

}  // namespace QV_NS::Eval::NNUE::Simd
