// Vector vocabulary of the BMI2 copy: the AVX2 vocabulary; BMI2 itself serves
// the board code, not these kernels.
#pragma once

#include "nnue/simd/vocab_avx2.h"
