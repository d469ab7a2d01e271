// Vector vocabulary of the AVX-512 VNNI copy: the AVX-512 vocabulary with the
// byte dot product as one instruction.
#pragma once

#if !defined(__AVX512VNNI__)
#error "the VNNI-512 copy must be compiled with -mavx512vnni"
#endif

#include "nnue/simd/vocab_avx512.h"
