// Selects the vector vocabulary of this engine copy. Every kernel is written
// once against the names of namespace Simd; each level's header supplies them
// with that level's instructions.
#pragma once

#if QV_LEVEL == 1
#include "nnue/simd/vocab_x86_64.h"
#elif QV_LEVEL == 2
#include "nnue/simd/vocab_sse41.h"
#elif QV_LEVEL == 3
#include "nnue/simd/vocab_avx2.h"
#elif QV_LEVEL == 4
#include "nnue/simd/vocab_bmi2.h"
#elif QV_LEVEL == 5
#include "nnue/simd/vocab_avxvnni.h"
#elif QV_LEVEL == 6
#include "nnue/simd/vocab_avx512.h"
#elif QV_LEVEL == 7
#include "nnue/simd/vocab_vnni512.h"
#elif QV_LEVEL == 8
#include "nnue/simd/vocab_avx512icl.h"
#else
#error "unknown instruction-set level"
#endif
