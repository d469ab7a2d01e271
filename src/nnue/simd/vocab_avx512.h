// Vector vocabulary of the AVX-512 copies (F, VL, BW): 64-byte vectors. With
// AVX-512 VNNI the byte dot product is one instruction.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "board/types.h"

namespace QV_NS::Eval::NNUE::Simd {

using vec_t = __m512i;
constexpr int VEC_BYTES = 64;
constexpr bool SPARSE_LAYERS = true;
#if defined(__AVX512VBMI2__)
constexpr bool COMPRESS_STORE = true;
#else
constexpr bool COMPRESS_STORE = false;
#endif

inline vec_t load(const void* p) { return _mm512_load_si512(p); }
inline vec_t loadu(const void* p) { return _mm512_loadu_si512(p); }
inline void storeu(void* p, vec_t v) { _mm512_storeu_si512(p, v); }
inline vec_t zero() { return _mm512_setzero_si512(); }
inline vec_t set1_i16(int16_t v) { return _mm512_set1_epi16(v); }
inline vec_t set1_i32(int32_t v) { return _mm512_set1_epi32(v); }
inline vec_t add_i16(vec_t a, vec_t b) { return _mm512_add_epi16(a, b); }
inline vec_t sub_i16(vec_t a, vec_t b) { return _mm512_sub_epi16(a, b); }
inline vec_t add_i32(vec_t a, vec_t b) { return _mm512_add_epi32(a, b); }
inline vec_t sub_i32(vec_t a, vec_t b) { return _mm512_sub_epi32(a, b); }
inline vec_t max_i16(vec_t a, vec_t b) { return _mm512_max_epi16(a, b); }
inline vec_t min_i16(vec_t a, vec_t b) { return _mm512_min_epi16(a, b); }
inline vec_t mulhi_i16(vec_t a, vec_t b) { return _mm512_mulhi_epi16(a, b); }
template <int N>
inline vec_t slli_i16(vec_t a) { return _mm512_slli_epi16(a, N); }
template <int N>
inline vec_t srai_i16(vec_t a) { return _mm512_srai_epi16(a, N); }

// Packs two int16 vectors to unsigned bytes (saturating), interleaved per
// 16-byte lane as the instruction leaves them (weight_layout.h follows it).
inline vec_t pack_u8(vec_t a, vec_t b) { return _mm512_packus_epi16(a, b); }

inline vec_t dot_u8i8_add(vec_t acc, vec_t u, vec_t w) {
#if defined(__AVX512VNNI__)
    return _mm512_dpbusd_epi32(acc, u, w);
#else
    const vec_t pairs = _mm512_maddubs_epi16(u, w);
    return _mm512_add_epi32(acc, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
#endif
}
inline vec_t dot_accumulate(vec_t acc, vec_t u, vec_t w) { return dot_u8i8_add(acc, u, w); }

inline int32_t reduce_add_i32(vec_t v) {
    __m256i h = _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// One bit per 4-byte group of the 256 bytes at p (bit g for bytes 4g..4g+3),
// set when the group is not zero.
inline uint64_t nonzero_dword_mask64(const void* p) {
    const vec_t* v = static_cast<const vec_t*>(p);
    __mmask16 m[4];
    for (int i = 0; i < 4; ++i) {
        const vec_t x = loadu(v + i);
        m[i] = _mm512_test_epi32_mask(x, x);
    }
    return _cvtmask64_u64(_mm512_kunpackd(_mm512_kunpackw(m[3], m[2]), _mm512_kunpackw(m[1], m[0])));
}

#if defined(__AVX512VBMI2__)
// Writes the 16-bit indices base + i of the set bits i of mask (32 bits)
// contiguously to out (32 entries of room); returns how many.
inline int compress_indices(uint32_t mask, __m512i base, uint16_t* out) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(mask, base));
    return __builtin_popcount(mask);
}
#endif

}  // namespace QV_NS::Eval::NNUE::Simd
