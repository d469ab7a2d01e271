// Cross-copy probes of the board: attack lookups, perft and move making.
#include "board/adjudication.h"
#include "board/attack_tables.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "nnue/feature_tables.h"
#include "probe_digest.h"
#include "probes.h"
#include "../support/random_positions.h"

namespace QV_NS {

// The five lookups over many occupancies: the multiplier copies and the
// bit-extraction copies must return the same sets.
std::string probe_attacks() {
    // Hashes the answers in a fixed order, so a single differing set on one square changes the
    // final text. The seed is a constant, which gives every copy the same sequence of random
    // numbers.
    Digest d;
    TestSupport::Rng rng{0x243f6a8885a308d3ULL};
    auto next = [&rng] { return rng.next(); };
    for (Square sq = 0; sq < SQUARE_NB; ++sq)
        for (int i = 0; i < 2000; ++i) {
            Bitboard occ = make_bitboard(next(), next()) & ALL_SQUARES;
            // Each pass keeps about half of the remaining squares. Of 90 squares about 45 stay
            // when i % 4 is 0 and about 6 when it is 3, so both crowded and sparse boards are
            // looked up.
            for (int thin = i % 4; thin > 0; --thin)
                occ &= make_bitboard(next(), next());
            d.add(rook_attacks(sq, occ));
            d.add(cannon_attacks(sq, occ));
            d.add(bishop_attacks(sq, occ));
            d.add(knight_attacks(sq, occ));
            // Asked apart from knight_attacks because a blocked leg can stop a knight in one
            // direction of a pair of squares and not in the other.
            d.add(knight_attackers(sq, occ));
        }
    return d.hex();
}

std::string probe_perft() {
    const char* fens[] = {
        "rnbakabnr/9/1c5c1/p1p1p1p1p/9/9/P1P1P1P1P/1C5C1/9/RNBAKABNR w - - 0 1",
        "2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12",
        "3k3n1/2C1a4/b3bP3/8N/2p3p1P/p1B3P2/c1P4R1/N3B3R/1r2K4/3A1A3 w - - 1 41",
    };
    std::string out;
    for (const char* fen : fens) {
        Position pos;
        StateInfo st;
        // A rejected FEN makes the error text the whole result, and counts gathered so far are
        // dropped.
        if (auto err = pos.set(fen, &st))
            return err->what();
        out += std::to_string(perft_count(pos, 4)) + " ";
    }
    return out;
}

// Keys, threat deltas, refresh flags and exchange answers along a fixed line
// of play (always the middle legal move), with the active threat features.
std::string probe_moves() {
    Digest d;
    Position pos;
    // One state for the root and one for each of the 120 plies: ply 119 writes states[120]. The
    // states must outlive the position's use of them.
    StateInfo states[121];
    pos.set("r1bakab1r/9/1cn3nc1/p1p1p1p1p/9/9/P1P1P1P1P/1CN3NC1/9/R1BAKAB1R w - - 0 1", &states[0]);
    for (int ply = 0; ply < 120; ++ply) {
        Move list[MAX_MOVES];
        const int n = int(generate_legal(pos, list) - list);
        if (!n)
            break;
        // Taken before the move is played, over the whole list. The moves are hashed in list
        // order, so copies must also generate them in the same order; the choice of list[n / 2]
        // depends on it too.
        for (int i = 0; i < n; ++i)
            d.add(uint64_t(pos.see_at_least(list[i], 0)) << 16 | list[i]);
        const Move m = list[n / 2];
        BoardDelta delta{};
        pos.do_move(m, states[ply + 1], pos.gives_check(m), delta, nullptr, nullptr);
        d.add(pos.key());
        // The two flags become bits 0 and 1: a refresh for index 1 alone adds the value 2.
        d.add(uint64_t(delta.needs_refresh[0]) | uint64_t(delta.needs_refresh[1]) << 1);
        for (ThreatDelta t : delta.threats)
            d.add(uint64_t(t));
        uint16_t features[Eval::NNUE::MAX_ACTIVE_THREATS];
        for (Color p : {WHITE, BLACK}) {
            // Only the first count entries are written, so only those may be hashed.
            const int count = Eval::NNUE::active_threat_features(pos, p, features);
            for (int i = 0; i < count; ++i)
                d.add(uint64_t(features[i]));
        }
    }
    return d.hex();
}

// Verdicts and chase masks along shuffling games (each side often moves back
// where it came from, so repetitions, checks and chases come up).
std::string probe_adjudication() {
    Digest d;
    const char* fens[] = {
        "4k4/9/9/n8/9/9/2R6/9/9/3K5 w - - 0 1",
        "3k5/4a4/4c4/9/9/2P3p2/9/4C4/4A4/R3K4 w - - 0 1",
        "2Ck5/4a4/2r6/2n6/9/9/9/4B4/9/2C1K4 b - - 0 1",
        "4c4/9/3k5/P2n5/8p/9/4C4/9/9/3RK4 w - - 1 2",
    };
    TestSupport::Rng rng{0x9e3779b97f4a7c15ULL};
    auto next = [&rng] { return rng.next(); };
    int decided_count = 0;
    for (int game = 0; game < 40; ++game) {
        Position pos;
        StateInfo states[81];
        // Each FEN starts ten of the 40 games. The generator is not reseeded between them, so the
        // games differ.
        pos.set(fens[game % 4], &states[0]);
        Move made[81];
        for (int ply = 0; ply < 80; ++ply) {
            Move list[MAX_MOVES];
            const int n = int(generate_legal(pos, list) - list);
            if (!n)
                break;
            Move m = list[next() % uint64_t(n)];
            // From ply 2 on, three draws in four try to reverse the same side's previous move,
            // which is two plies back. The random move stands if the reversal is not in the legal
            // list.
            if (ply >= 2 && next() % 4) {
                const Move back = make_move(move_to(made[ply - 2]), move_from(made[ply - 2]));
                for (int i = 0; i < n; ++i)
                    if (list[i] == back)
                        m = back;
            }
            made[ply] = m;
            pos.do_move(m, states[ply + 1]);
            for (int judge_ply : {1, 4, 9}) {
                Value result = NONE_VALUE;
                const bool decided = pos.adjudicate(result, judge_ply);
                decided_count += decided;
                // The cast to 32 bits keeps a negative result from spreading into the upper half,
                // where bit 32 holds the decision.
                d.add(uint64_t(decided) << 32 | uint32_t(result));
            }
            assign_piece_ids(pos);
            d.add(uint64_t(pos.chased_pieces(WHITE)) << 32 | pos.chased_pieces(BLACK));
        }
    }
    // The count stands in plain text beside the digest, at most 40 * 80 * 3 = 9600, and shows how
    // often a verdict was reached.
    return d.hex() + " " + std::to_string(decided_count);
}

}  // namespace QV_NS
