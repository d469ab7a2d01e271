// Turning internal search values into what the engine reports: centipawns or
// a mate distance, and a win/draw/loss estimate, both scaled by how much
// material is left on the board.
#pragma once

#include <string>

#include "board/types.h"
#include "search/search_limits.h"

namespace QV_NS {

class Position;

// Material measure of both colours together: 10 per rook, 5 per knight or
// cannon, 3 per bishop, 2 per advisor, 1 per pawn (not clamped).
int material_measure(const Position& pos);

// The material measure clamped to [17, 110] and divided by 65.
double material_scale(int material);

// Internal units per pawn (100 centipawns) at material scale m.
double win_rate_a(double m);
// Spread of the win-rate curve at material scale m.
double win_rate_b(double m);

// A value for the side to move: a mate distance in plies from
// MATE_THRESHOLD on, else centipawns rounded half away from zero.
Score score_from_value(Value v, int material);

struct WinDrawLoss {
    int win;
    int draw;
    int loss;
};

// Per-mille win, draw and loss chances of a value for the side to move.
WinDrawLoss win_draw_loss(Value v, int material);

// "win draw loss" as the report prints it.
std::string wdl_text(const WinDrawLoss& wdl);

}  // namespace QV_NS
