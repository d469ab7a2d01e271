#include "nnue/default_network.h"

#include <cstddef>
#include <cstring>

#include "board/piece_tables.h"
#include "nnue/evaluation_blend.h"
#include "nnue/feature_tables.h"
#include "nnue/weight_layout.h"

namespace QV_NS::Eval::NNUE {
namespace {

constexpr bool is_major(PieceType pt) { return pt == ROOK || pt == CANNON || pt == KNIGHT; }

// The smallest raw value whose blend, with one piece of this type missing from
// full material, comes closest to the piece's value.
int32_t calibrate(PieceType pt) {
    const int32_t target = PIECE_VALUE[pt];
    const int32_t major = full_major_material() - (is_major(pt) ? target : 0);
    int32_t best = 0, best_error = target;
    for (int32_t raw = 0; raw <= 2 * target; ++raw) {
        const int32_t v = blend_evaluation(raw, 0, major, 0, 0);
        const int32_t error = v > target ? v - target : target - v;
        if (error < best_error) {
            best = raw;
            best_error = error;
        }
    }
    return best;
}

// In raw units, indexed by own-view rank (0 = own back rank) or by distance
// from the e-file (0..4). Every piece's start square has bonus 0, so the
// calibrated raw values are what the pieces of the start position are worth.
constexpr int32_t ROOK_RANK[10] = {0, 0, 0, 5, 10, 10, 10, 15, 15, 5};
constexpr int32_t KNIGHT_FILE[5] = {10, 10, 5, 0, -30};
constexpr int32_t KNIGHT_RANK[10] = {0, 5, 10, 15, 20, 25, 25, 20, 10, 0};
constexpr int32_t PAWN_CROSSED_RANK[5] = {40, 55, 60, 45, 10};  // ranks 5..9
constexpr int32_t PAWN_CROSSED_FILE[5] = {10, 10, 0, -10, -25};
constexpr int32_t KING_RANK[3] = {0, -10, -25};

// Multiplier of a raw value in the PSQT rows: each perspective's sum holds the
// difference of the two sides' values 16 times, the two sums are subtracted
// and the forward pass divides by 32.
constexpr int32_t PSQT_SCALE = 16;

}  // namespace

int32_t full_major_material() {
    return 2 * (2 * PIECE_VALUE[W_ROOK] + 2 * PIECE_VALUE[W_CANNON] + 2 * PIECE_VALUE[W_KNIGHT]);
}

std::array<int32_t, PIECE_TYPE_NB> default_raw_piece_values() {
    std::array<int32_t, PIECE_TYPE_NB> v{};
    for (PieceType pt : {ROOK, ADVISOR, CANNON, PAWN, KNIGHT, BISHOP})
        v[pt] = calibrate(pt);
    return v;
}

int32_t default_square_bonus(PieceType pt, Square s) {
    const int r = rank_of(s);
    const int d = file_of(s) > 4 ? file_of(s) - 4 : 4 - file_of(s);
    switch (pt) {
    case ROOK: return ROOK_RANK[r] + (d == 1 ? 5 : 0);
    case ADVISOR: return r == 1 && d == 0 ? 10 : 0;
    case CANNON: return d == 0 ? 15 : 0;
    case PAWN: {
        if (r < 5)
            return 0;
        const int32_t b = PAWN_CROSSED_RANK[r - 5] + PAWN_CROSSED_FILE[d];
        return b > 0 ? b : 0;
    }
    case KNIGHT: return KNIGHT_FILE[d] + KNIGHT_RANK[r];
    case BISHOP: return r == 2 && d == 0 ? 10 : d == 4 ? -10 : 0;
    case KING: return r <= 2 ? KING_RANK[r] : 0;
    default: return 0;
    }
}

void fill_default_network(Network& net) {
    std::memset(static_cast<void*>(&net), 0, offsetof(Network, reserved));
    // Zero weights, in the rows' in-memory form.
    store_weight_rows(&net.threat_weights[0][0], THREAT_FEATURE_COUNT);
    store_weight_rows(&net.psq_weights[0][0], PSQ_FEATURE_COUNT);
    const std::array<int32_t, PIECE_TYPE_NB> raw = default_raw_piece_values();
    for (int op = 1; op < PIECE_NB; ++op) {
        if (op == 8)
            continue;
        const Piece pc = Piece(op);
        const bool own = color_of(pc) == WHITE;  // oriented codes 1..7 are the perspective's own pieces
        const PieceType pt = type_of(pc);
        for (Square s = 0; s < SQUARE_NB; ++s) {
            if (!contains(ValidSquares[pc], s))
                continue;
            // The opponent plays down the oriented board: its own view has the ranks flipped.
            const Square own_view = own ? s : make_square(file_of(s), 9 - rank_of(s));
            const int32_t w = (own ? PSQT_SCALE : -PSQT_SCALE) * (raw[pt] + default_square_bonus(pt, own_view));
            for (int bucket = 0; bucket < PSQ_BUCKET_COUNT; ++bucket)
                for (int32_t& column : net.psq_psqt[bucket * PSQ_INDEX_COUNT + PsqIndex[pc][s]])
                    column = w;
        }
    }
}

}  // namespace QV_NS::Eval::NNUE
