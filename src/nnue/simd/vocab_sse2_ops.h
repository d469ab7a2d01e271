// The 16-byte integer operations that the SSE2 and SSE4.1 vocabularies share:
// loads, stores, lane arithmetic and reductions of plain SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "board/types.h"

namespace QV_NS::Eval::NNUE::Simd {

using vec_t = __m128i;
constexpr int VEC_BYTES = 16;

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
template <int N>
inline vec_t srai_i16(vec_t a) { return _mm_srai_epi16(a, N); }

// Packs two int16 vectors to unsigned bytes (saturating), in lane order.
inline vec_t pack_u8(vec_t a, vec_t b) { return _mm_packus_epi16(a, b); }

// One bit per 4-byte group of the 256 bytes at p (bit g for bytes 4g..4g+3),
// set when the group is not zero. The compares of four vectors are packed
// into one byte mask.
inline uint64_t nonzero_dword_mask64(const void* p) {
    const vec_t* v = static_cast<const vec_t*>(p);
    const vec_t z = _mm_setzero_si128();
    uint64_t zero_bits = 0;
    for (int q = 0; q < 4; ++q) {
        vec_t e[4];
        for (int i = 0; i < 4; ++i)
            e[i] = _mm_cmpeq_epi32(loadu(v + 4 * q + i), z);
        const vec_t bytes = _mm_packs_epi16(_mm_packs_epi32(e[0], e[1]), _mm_packs_epi32(e[2], e[3]));
        zero_bits |= uint64_t(uint32_t(_mm_movemask_epi8(bytes))) << (16 * q);
    }
    return ~zero_bits;
}

// Sum of the int32 lanes, wrapping.
inline int32_t reduce_add_i32(vec_t v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

}  // namespace QV_NS::Eval::NNUE::Simd
