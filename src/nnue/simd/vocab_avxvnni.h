// Vector vocabulary of the AVX-VNNI copy: the AVX2 vocabulary, whose byte dot
// product becomes the VEX-encoded VNNI instruction under __AVXVNNI__.
#pragma once

#if !defined(__AVXVNNI__)
#error "the AVX-VNNI copy must be compiled with -mavxvnni"
#endif

#include "nnue/simd/vocab_avx2.h"
