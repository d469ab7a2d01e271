// Vector vocabulary of the AVX-512 ICL copy: the VNNI-512 vocabulary plus the
// VBMI2 compress-store, which writes the indices of the non-zero input groups
// 32 at a time.
#pragma once

#if !defined(__AVX512VNNI__) || !defined(__AVX512VBMI2__)
#error "the AVX-512 ICL copy must be compiled with -mavx512vnni -mavx512vbmi2"
#endif

#include "nnue/simd/vocab_avx512.h"
