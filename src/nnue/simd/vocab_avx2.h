// Vector vocabulary of the AVX2 copy (and, through the headers that include
// it, of the BMI2 and AVX-VNNI copies): 32-byte vectors. Where the processor
// has AVX-VNNI the four byte products of a lane are summed by one dot-product
// instruction; otherwise by the byte multiply-add and a 16-bit multiply-add.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "board/types.h"

namespace QV_NS::Eval::NNUE::Simd {

using vec_t = __m256i;
constexpr int VEC_BYTES = 32;
constexpr bool SPARSE_LAYERS = true;
constexpr bool COMPRESS_STORE = false;

inline vec_t load(const void* p) { return _mm256_load_si256(static_cast<const vec_t*>(p)); }
inline vec_t loadu(const void* p) { return _mm256_loadu_si256(static_cast<const vec_t*>(p)); }
inline void storeu(void* p, vec_t v) { _mm256_storeu_si256(static_cast<vec_t*>(p), v); }
inline vec_t zero() { return _mm256_setzero_si256(); }
inline vec_t set1_i16(int16_t v) { return _mm256_set1_epi16(v); }
inline vec_t set1_i32(int32_t v) { return _mm256_set1_epi32(v); }
inline vec_t add_i16(vec_t a, vec_t b) { return _mm256_add_epi16(a, b); }
inline vec_t sub_i16(vec_t a, vec_t b) { return _mm256_sub_epi16(a, b); }
inline vec_t add_i32(vec_t a, vec_t b) { return _mm256_add_epi32(a, b); }
inline vec_t sub_i32(vec_t a, vec_t b) { return _mm256_sub_epi32(a, b); }
inline vec_t max_i16(vec_t a, vec_t b) { return _mm256_max_epi16(a, b); }
inline vec_t min_i16(vec_t a, vec_t b) { return _mm256_min_epi16(a, b); }
inline vec_t mulhi_i16(vec_t a, vec_t b) { return _mm256_mulhi_epi16(a, b); }
template <int N>
inline vec_t slli_i16(vec_t a) { return _mm256_slli_epi16(a, N); }
template <int N>
inline vec_t srai_i16(vec_t a) { return _mm256_srai_epi16(a, N); }

// Packs two int16 vectors to unsigned bytes (saturating), interleaved per
// 16-byte lane as the instruction leaves them (weight_layout.h follows it).
inline vec_t pack_u8(vec_t a, vec_t b) { return _mm256_packus_epi16(a, b); }

inline vec_t dot_u8i8_add(vec_t acc, vec_t u, vec_t w) {
#if defined(__AVXVNNI__)
    return _mm256_dpbusd_avx_epi32(acc, u, w);
#else
    const vec_t pairs = _mm256_maddubs_epi16(u, w);
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
#endif
}
inline vec_t dot_accumulate(vec_t acc, vec_t u, vec_t w) { return dot_u8i8_add(acc, u, w); }

inline int32_t reduce_add_i32(vec_t v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// One bit per 4-byte group of the 256 bytes at p (bit g for bytes 4g..4g+3),
// set when the group is not zero. The compares of four vectors are packed
// into one byte mask; the packs interleave per 16-byte lane, which one dword
// permute undoes.
inline uint64_t nonzero_dword_mask64(const void* p) {
    const vec_t* v = static_cast<const vec_t*>(p);
    const vec_t z = _mm256_setzero_si256();
    const vec_t order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint64_t zero_bits = 0;
    for (int h = 0; h < 2; ++h) {
        vec_t e[4];
        for (int i = 0; i < 4; ++i)
            e[i] = _mm256_cmpeq_epi32(loadu(v + 4 * h + i), z);
        const vec_t bytes = _mm256_packs_epi16(_mm256_packs_epi32(e[0], e[1]), _mm256_packs_epi32(e[2], e[3]));
        const uint32_t bits = uint32_t(_mm256_movemask_epi8(_mm256_permutevar8x32_epi32(bytes, order)));
        zero_bits |= uint64_t(bits) << (32 * h);
    }
    return ~zero_bits;
}

}  // namespace QV_NS::Eval::NNUE::Simd
