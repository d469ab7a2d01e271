// Squares and moves written as text in tests ("e0", "h2e2"); the engine's own
// parse_move checks legality, these do not.
#pragma once

#include <string_view>

#include "board/types.h"

namespace QV_NS::TestSupport {

inline Square sq(std::string_view name) { return make_square(name[0] - 'a', name[1] - '0'); }
inline Move mv(std::string_view text) { return make_move(sq(text), sq(text.substr(2))); }

}  // namespace QV_NS::TestSupport
