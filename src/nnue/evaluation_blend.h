// The final blend of the network's two outputs into the static evaluation:
// damped where the parts disagree, scaled with the heavy material on the
// board, mixed with the search's optimism, damped by the 60-move counter and
// kept below the mate range. `Eval::evaluate_position` is the forward pass of
// a position followed by this.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace QV_NS::Eval {

// major_material: StateInfo::major_material[WHITE] + [BLACK]; optimism for the
// side to move; rule60: the 60-move counter.
Value blend_evaluation(int32_t psqt, int32_t positional, int32_t major_material, int32_t optimism,
                       int32_t rule60);

}  // namespace QV_NS::Eval
