/*
 * Produces board positions as FEN strings from a seeded generator, so the same seed gives the same
 * set again. playout_fens walks random legal moves from the seed positions and records each
 * position it meets. crowded_fen instead scatters pieces over their permitted squares and lets
 * Position::set judge the result. Both draw from an Rng whose state advances with each draw, so
 * the order of the draws is part of the result.
 */
#include "support/random_positions.h"

#include "board/movegen.h"

namespace QV_NS::TestSupport {

const std::vector<std::string>& seed_fens() {
    static const std::vector<std::string> fens = {
        START_FEN,
        "r1bakab1r/9/1cn3nc1/p1p1p1p1p/9/9/P1P1P1P1P/1CN3NC1/9/R1BAKAB1R w - - 0 1",
        "2bakab2/9/2n1c1n2/p1p1p1p1p/4r4/2P6/P3P1P1P/1CN1C1N2/4R4/2BAKAB2 b - - 4 12",
        "3k5/4a4/4b4/9/2p6/9/9/4B4/4A4/3AK4 w - - 0 40",
        "4k4/9/9/9/9/9/9/9/4r4/3K5 w - - 0 1",
        "3ak4/4a4/9/9/9/4C4/9/9/4c4/4K4 b - - 0 1",
        "4ka3/4a4/4N4/9/9/9/9/9/4p4/3K5 b - - 0 1",
        "2rak4/4a4/4b4/p3c4/9/2R6/P8/4C4/4A4/3AK4 w - - 0 30",
    };
    return fens;
}

std::vector<std::string> playout_fens(uint64_t seed, int games, int plies) {
    // A zero state would stay zero for ever in this generator, hence the forced low bit; seeds 6
    // and 7 therefore give the same playouts.
    Rng rng{seed | 1};
    std::vector<std::string> out;
    const auto& seeds = seed_fens();
    for (int g = 0; g < games; ++g) {
        Position pos;
        // One record for the start and one per ply, sized up front so that no reallocation moves a
        // record already handed to the position.
        std::vector<StateInfo> states(size_t(plies) + 1);
        pos.set(seeds[size_t(g) % seeds.size()], &states[0]);
        out.push_back(pos.fen());
        for (int ply = 0; ply < plies; ++ply) {
            Move list[MAX_MOVES];
            const int n = int(generate_legal(pos, list) - list);
            if (!n || pos.rule60() >= 119)  // a FEN cannot carry a counter of 120
                break;
            pos.do_move(list[rng.below(n)], states[size_t(ply) + 1]);
            out.push_back(pos.fen());
        }
    }
    return out;
}

std::string crowded_fen(Rng& rng, int pieces_per_side) {
    static const PieceType kinds[] = {ROOK, ROOK, CANNON, CANNON, KNIGHT, KNIGHT, ADVISOR, ADVISOR,
                                      BISHOP, BISHOP, PAWN, PAWN, PAWN, PAWN, PAWN};
    while (true) {
        Piece board[SQUARE_NB] = {};
        auto place = [&](Piece pc) {
            const Bitboard allowed = type_of(pc) == KING && color_of(pc) == WHITE ? WHITE_PALACE : ValidSquares[pc];
            // After 200 misses the piece is left off without notice, so a board can hold fewer
            // pieces than asked for.
            for (int tries = 0; tries < 200; ++tries) {
                const Square s = rng.below(SQUARE_NB);
                if (contains(allowed, s) && board[s] == NO_PIECE) {
                    board[s] = pc;
                    return;
                }
            }
        };
        for (Color c : {WHITE, BLACK}) {
            place(make_piece(c, KING));
            // A random subset of the other 15 when fewer pieces are wanted.
            int order[15];
            for (int i = 0; i < 15; ++i)
                order[i] = i;
            // A Fisher-Yates shuffle: with pieces_per_side 5, the king is joined by the kinds at
            // the first 4 shuffled indices.
            for (int i = 14; i > 0; --i)
                std::swap(order[i], order[rng.below(i + 1)]);
            for (int i = 0; i < pieces_per_side - 1 && i < 15; ++i)
                place(make_piece(c, kinds[order[i]]));
        }
        std::string fen = fen_placement(board);
        fen += rng.below(2) ? " b - - 0 1" : " w - - 0 1";
        Position pos;
        StateInfo st;
        // A nonzero result from set means refusal; the loop then tries a new board, which differs
        // because rng has moved on.
        if (!pos.set(fen, &st))
            return fen;
    }
}

}  // namespace QV_NS::TestSupport
