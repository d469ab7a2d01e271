// The attack relations of a position (piece X on a attacks piece Y on b, for
// pieces of both colours), computed from the board alone.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "board/board_delta.h"
#include "board/position.h"

namespace QV_NS::TestSupport {

using Relation = uint32_t;  // a ThreatDelta without its added bit
using RelationSet = std::set<Relation>;

inline Relation relation_of(ThreatDelta d) { return d & 0x7fffffffu; }

RelationSet relations_from_board(const Position& pos);

// Applies a move's threat list in order; false (with a reason) when a removed
// relation was absent or an added one already present.
bool apply_threat_deltas(RelationSet& set, const ThreatDeltaList& list, std::string* why);

}  // namespace QV_NS::TestSupport
