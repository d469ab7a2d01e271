// The forward pass from accumulator sums to the network's two outputs, for a
// layer-stack bucket already chosen. `Network::evaluate` over a position is
// the bucket choice, the accumulator update and a call of `forward_pass`.
#pragma once

#include <cstdint>

#include "nnue/network.h"

namespace QV_NS::Eval::NNUE {

// Material part: (psqt_us - psqt_them) / 32, the difference taken in 64 bits
// (it can exceed int32 when written literally), truncating toward zero.
constexpr int32_t psqt_part(int32_t psqt_us, int32_t psqt_them) {
    return int32_t((int64_t(psqt_us) - int64_t(psqt_them)) / 32);
}

// Positional part from the raw output: ((out * 9600) / 16384) / 16 in 64 bits,
// each division truncating toward zero.
constexpr int32_t positional_from_output(int32_t out) {
    return int32_t((int64_t(out) * 9600 / 16384) / 16);
}

// acc_* are the int16[1024] accumulations and psqt_* the int32[16] PSQT sums of
// the side to move (us) and the other side (them); bucket is 0..15.
NetworkOutput forward_pass(const Network& net, int bucket, const int16_t* acc_us, const int16_t* acc_them,
                           const int32_t* psqt_us, const int32_t* psqt_them);

namespace Reference {
// The same through the scalar reference kernels.
NetworkOutput forward_pass(const Network& net, int bucket, const int16_t* acc_us, const int16_t* acc_them,
                           const int32_t* psqt_us, const int32_t* psqt_them);
}  // namespace Reference

}  // namespace QV_NS::Eval::NNUE
