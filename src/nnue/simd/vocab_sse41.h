// Vector vocabulary of the SSE4.1 copy: 16-byte vectors with the SSSE3
// unsigned-by-signed byte multiply-add. Inputs are at most 127, so a pair of
// byte products never saturates the 16-bit intermediate.
#pragma once

#include <smmintrin.h>

#include "nnue/simd/vocab_sse2_ops.h"

namespace QV_NS::Eval::NNUE::Simd {

constexpr bool SPARSE_LAYERS = true;
constexpr bool COMPRESS_STORE = false;

// Per int32 lane: acc + the sum of its four unsigned-by-signed byte products.
inline vec_t dot_u8i8_add(vec_t acc, vec_t u, vec_t w) {
    const vec_t pairs = _mm_maddubs_epi16(u, w);
    return _mm_add_epi32(acc, _mm_madd_epi16(pairs, _mm_set1_epi16(1)));
}
inline vec_t dot_accumulate(vec_t acc, vec_t u, vec_t w) { return dot_u8i8_add(acc, u, w); }

}  // namespace QV_NS::Eval::NNUE::Simd
