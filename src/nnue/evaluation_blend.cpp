#include "nnue/evaluation_blend.h"

#include <algorithm>

namespace QV_NS::Eval {
namespace {

// The formula holds its sums in 32 bits; where one would overflow the formula
// has no defined value. Saturating each sum to int32 is a no-op wherever it is
// defined and keeps every 64-bit product below in range everywhere.
int64_t sat32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

}  // namespace

Value blend_evaluation(int32_t psqt, int32_t positional, int32_t major_material, int32_t optimism,
                       int32_t rule60) {
    int64_t nnue = sat32(int64_t(psqt) + positional);
    const int64_t diff = int64_t(psqt) - positional;
    const int64_t complexity = sat32(diff < 0 ? -diff : diff);
    const int64_t opt = sat32(optimism + int64_t(optimism) * complexity / 467);
    nnue = sat32(nnue - nnue * complexity / 11698);
    int64_t v = sat32(nnue + (int64_t(major_material) * nnue + opt * 13371) / 36220);
    // Past 244 plies the damping would flip the sign; play can get there.
    v = sat32(v - v * std::min(rule60, 244) / 244);
    return Value(std::clamp<int64_t>(v, -EVAL_LIMIT, EVAL_LIMIT));
}

}  // namespace QV_NS::Eval
