/*
 * Plays Xiangqi by plain board walks, as a slow reference for the engine. pseudo_moves applies the
 * piece rules, make plays a move on a copy, and king_exposed looks at the result from the enemy's
 * side; legal_moves joins the three, and perft recurses over it. The walk functions work apart
 * from this on an occupancy set and return attack sets, which include pieces of either colour.
 * Squares are numbered rank * 9 + file throughout.
 */
#include "support/simple_board.h"

#include <algorithm>

#include "board/position.h"

namespace QV_NS::Simple {

namespace {

bool on_board(int f, int r) { return f >= 0 && f < 9 && r >= 0 && r < 10; }
int sq_of(int f, int r) { return r * 9 + f; }
bool own_palace(Color c, int f, int r) { return f >= 3 && f <= 5 && (c == WHITE ? r <= 2 : r >= 7); }
bool own_half(Color c, int r) { return c == WHITE ? r <= 4 : r >= 5; }
bool has(Bitboard occ, int f, int r) { return (occ >> sq_of(f, r)) & 1; }
Bitboard bit(int f, int r) { return Bitboard(1) << sq_of(f, r); }

const int DIRS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const int DIAG[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
const int JUMPS[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// The square a knight on (f, r) must find empty to jump by (df, dr).
void leg(int f, int r, int df, int dr, int& lf, int& lr) {
    // The leg lies one step along the longer part of the jump: from (4, 4), jump (1, -2) needs (4,
    // 3) empty and jump (2, 1) needs (5, 4) empty.
    lf = f, lr = r;
    if (dr == 2 || dr == -2)
        lr += dr / 2;
    else
        lf += df / 2;
}

}  // namespace

Board from_position(const Position& pos) {
    Board b;
    for (int s = 0; s < SQUARE_NB; ++s)
        b.sq[s] = pos.piece_on(s);
    b.stm = pos.side_to_move;
    return b;
}

std::vector<Move> pseudo_moves(const Board& b) {
    std::vector<Move> moves;
    const Color us = b.stm;
    auto target_ok = [&](int f, int r) {
        const Piece p = b.sq[sq_of(f, r)];
        return p == NO_PIECE || color_of(p) != us;
    };
    for (int from = 0; from < SQUARE_NB; ++from) {
        const Piece p = b.sq[from];
        if (p == NO_PIECE || color_of(p) != us)
            continue;
        const int f = from % 9, r = from / 9;
        auto add = [&](int tf, int tr) { moves.push_back(make_move(from, sq_of(tf, tr))); };
        switch (type_of(p)) {
        case ROOK:
            for (auto& d : DIRS)
                for (int tf = f + d[0], tr = r + d[1]; on_board(tf, tr); tf += d[0], tr += d[1]) {
                    if (target_ok(tf, tr))
                        add(tf, tr);
                    // The first piece met ends the ray, whether it was captured just above or is
                    // an own piece.
                    if (b.sq[sq_of(tf, tr)] != NO_PIECE)
                        break;
                }
            break;
        case CANNON:
            for (auto& d : DIRS) {
                bool jumped = false;
                for (int tf = f + d[0], tr = r + d[1]; on_board(tf, tr); tf += d[0], tr += d[1]) {
                    const Piece t = b.sq[sq_of(tf, tr)];
                    // Before the screen the cannon moves to empty squares; past it, it may only
                    // capture the first piece it meets. With a screen 3 steps away and an enemy 5
                    // steps away, steps 1, 2 and 5 are moves, while 3 and 4 are not.
                    if (!jumped) {
                        if (t == NO_PIECE)
                            add(tf, tr);
                        else
                            jumped = true;
                    } else if (t != NO_PIECE) {
                        if (color_of(t) != us)
                            add(tf, tr);
                        break;
                    }
                }
            }
            break;
        case KNIGHT:
            for (auto& j : JUMPS) {
                const int tf = f + j[0], tr = r + j[1];
                int lf, lr;
                leg(f, r, j[0], j[1], lf, lr);
                // The board test must come first: when the target is on the board, so is the leg,
                // and both array reads are in range.
                if (on_board(tf, tr) && b.sq[sq_of(lf, lr)] == NO_PIECE && target_ok(tf, tr))
                    add(tf, tr);
            }
            break;
        case BISHOP:
            for (auto& d : DIAG) {
                const int tf = f + 2 * d[0], tr = r + 2 * d[1];
                // The target must stay on the mover's own half, and the square halfway there must
                // be empty.
                if (on_board(tf, tr) && own_half(us, tr) && b.sq[sq_of(f + d[0], r + d[1])] == NO_PIECE
                    && target_ok(tf, tr))
                    add(tf, tr);
            }
            break;
        case ADVISOR:
            for (auto& d : DIAG) {
                const int tf = f + d[0], tr = r + d[1];
                if (on_board(tf, tr) && own_palace(us, tf, tr) && target_ok(tf, tr))
                    add(tf, tr);
            }
            break;
        case KING:
            for (auto& d : DIRS) {
                const int tf = f + d[0], tr = r + d[1];
                if (on_board(tf, tr) && own_palace(us, tf, tr) && target_ok(tf, tr))
                    add(tf, tr);
            }
            break;
        case PAWN: {
            const int fwd = us == WHITE ? 1 : -1;
            if (on_board(f, r + fwd) && target_ok(f, r + fwd))
                add(f, r + fwd);
            // Sideways steps open once the pawn has left its own half: rank 5 and up for White,
            // rank 4 and down for Black.
            if (!own_half(us, r))
                for (int df : {-1, 1})
                    if (on_board(f + df, r) && target_ok(f + df, r))
                        add(f + df, r);
            break;
        }
        default:
            break;
        }
    }
    return moves;
}

// Plays the move without checking it, and leaves b untouched so that callers can try the next move
// from the same board.
Board make(const Board& b, Move m) {
    Board n = b;
    n.sq[move_to(m)] = n.sq[move_from(m)];
    n.sq[move_from(m)] = NO_PIECE;
    n.stm = ~b.stm;
    return n;
}

bool king_exposed(const Board& b, Color c) {
    int ksq = -1, other = -1;
    for (int s = 0; s < SQUARE_NB; ++s) {
        if (b.sq[s] == make_piece(c, KING))
            ksq = s;
        if (b.sq[s] == make_piece(~c, KING))
            other = s;
    }
    // A board without this king counts as exposed, so a side that has no king gets no legal moves.
    if (ksq < 0)
        return true;
    if (other >= 0 && other % 9 == ksq % 9) {
        bool open = true;
        // Steps one rank at a time over the squares strictly between the kings: for kings on 4 and
        // 85 it checks 13, 22 and so on up to 76.
        for (int s = std::min(ksq, other) + 9; s < std::max(ksq, other); s += 9)
            open &= b.sq[s] == NO_PIECE;
        if (open)
            return true;
    }
    // With the turn handed to the other side, pseudo_moves lists its captures. Pseudo-legal moves
    // are the right test, since a piece that may not legally move still gives check.
    Board enemy = b;
    enemy.stm = ~c;
    for (Move m : pseudo_moves(enemy))
        if (move_to(m) == ksq)
            return true;
    return false;
}

std::vector<Move> legal_moves(const Board& b) {
    std::vector<Move> legal;
    for (Move m : pseudo_moves(b))
        if (!king_exposed(make(b, m), b.stm))
            legal.push_back(m);
    return legal;
}

bool in_check(const Board& b) { return king_exposed(b, b.stm); }

// depth must be at least 1, because the recursion ends at depth 1 or where no legal move is left.
// At depth 1 the moves are counted without being played.
uint64_t perft(const Board& b, int depth) {
    const std::vector<Move> moves = legal_moves(b);
    if (depth == 1)
        return moves.size();
    uint64_t n = 0;
    for (Move m : moves)
        n += perft(make(b, m), depth - 1);
    return n;
}

Bitboard rook_walk(Square s, Bitboard occ) {
    Bitboard a = 0;
    for (auto& d : DIRS)
        for (int f = s % 9 + d[0], r = s / 9 + d[1]; on_board(f, r); f += d[0], r += d[1]) {
            // The square is added before the blocker test, so the first piece on each ray belongs
            // to the set.
            a |= bit(f, r);
            if (has(occ, f, r))
                break;
        }
    return a;
}

Bitboard cannon_walk(Square s, Bitboard occ) {
    Bitboard a = 0;
    for (auto& d : DIRS) {
        int seen = 0;
        for (int f = s % 9 + d[0], r = s / 9 + d[1]; on_board(f, r) && seen < 2; f += d[0], r += d[1]) {
            // Squares count from just past the screen up to and including the second piece. From
            // square 0 with pieces on 3 and 5, the ray along the rank gives 4 and 5. Unlike the
            // moves above, empty squares past the screen are included.
            if (seen == 1)
                a |= bit(f, r);
            seen += has(occ, f, r);
        }
    }
    return a;
}

Bitboard knight_walk(Square s, Bitboard occ) {
    Bitboard a = 0;
    const int f = s % 9, r = s / 9;
    for (auto& j : JUMPS) {
        int lf, lr;
        leg(f, r, j[0], j[1], lf, lr);
        if (on_board(f + j[0], r + j[1]) && !has(occ, lf, lr))
            a |= bit(f + j[0], r + j[1]);
    }
    return a;
}

Bitboard knight_attackers_walk(Square s, Bitboard occ) {
    Bitboard a = 0;
    // Tries each square as the knight's origin, because the leg depends on where the knight
    // stands. From (4, 4) to (5, 6) the leg is (4, 5), but the way back has its leg on (5, 5), so
    // walking out from s would give wrong answers.
    for (int c = 0; c < SQUARE_NB; ++c)
        if ((knight_walk(c, occ) >> s) & 1)
            a |= Bitboard(1) << c;
    return a;
}

Bitboard bishop_walk(Square s, Bitboard occ) {
    Bitboard a = 0;
    const int f = s % 9, r = s / 9;
    // An occupancy carries no colour, so the half that the bishop may not leave is taken from its
    // own square.
    const Color half = r <= 4 ? WHITE : BLACK;
    for (auto& d : DIAG) {
        const int tf = f + 2 * d[0], tr = r + 2 * d[1];
        if (on_board(tf, tr) && own_half(half, tr) && !has(occ, f + d[0], r + d[1]))
            a |= bit(tf, tr);
    }
    return a;
}

}  // namespace QV_NS::Simple
