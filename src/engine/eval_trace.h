// The "eval" breakdown: what each of the network's 16 layer stacks would make
// of the position, which one it uses, the raw network value and the final
// blended evaluation. Engine::print_eval_trace prints it; the text is built
// here on a private copy of the position.
#pragma once

#include <string>

#include "board/types.h"
#include "nnue/network.h"

namespace QV_NS {

class Position;

// Everything "eval" writes for pos (with the line end after it): an empty
// line and the in-check reply, or the table and the three closing lines.
std::string eval_trace_text(const Position& pos, const Eval::NNUE::Network& net);

// An internal value for the side to move in pawns, with two decimals, at the
// material of pos: the table's cells (sign, then the amount in a field of 6)
// and the closing lines (sign always shown).
std::string eval_trace_cell(Value v, int material);
std::string eval_trace_pawns(Value v, int material);

}  // namespace QV_NS
