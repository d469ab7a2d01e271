// Reproducible position sets for the cross-checks: random playouts from a few
// seed positions and random crowded boards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/position.h"

namespace QV_NS::TestSupport {

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1DULL;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
};

inline constexpr const char* START_FEN = "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1";

// True for builds where the test suite should stay small (debug, sanitizers).
constexpr bool slow_build() {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// FENs met along random legal playouts (each from a seed position, up to
// `plies` plies or until no move is left).
std::vector<std::string> playout_fens(uint64_t seed, int games, int plies);

// A random legal position with as many pieces as the counts allow (all 32 by
// default), each on a random valid square; retried until Position::set accepts it.
std::string crowded_fen(Rng& rng, int pieces_per_side = 16);

// Seed positions for playouts: start, middlegames, endgames, checks.
const std::vector<std::string>& seed_fens();

}  // namespace QV_NS::TestSupport
