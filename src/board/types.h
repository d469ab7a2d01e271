// Basic types shared by every subsystem of one engine copy.
#pragma once

#include <cstdint>

#ifndef QV_NS
#error "QV_NS (the engine copy's namespace) must be set by the build"
#endif

namespace QV_NS {

// 128-bit set of squares: the low word holds squares 0-63, the high word
// squares 64-89; bits 90-127 are always zero.
using Bitboard = unsigned __int128;

using Key = uint64_t;

// Square = rank * 9 + file; rank 0 is White's back rank.
using Square = int;
constexpr Square SQUARE_NB = 90;
constexpr Square SQUARE_NONE = 90;
constexpr int FILE_NB = 9;
constexpr int RANK_NB = 10;

constexpr int file_of(Square s) { return s % FILE_NB; }
constexpr int rank_of(Square s) { return s / FILE_NB; }
constexpr Square make_square(int file, int rank) { return rank * FILE_NB + file; }

enum Color : int { WHITE = 0, BLACK = 1, COLOR_NB = 2 };
constexpr Color operator~(Color c) { return Color(c ^ 1); }

enum PieceType : int {
    NO_PIECE_TYPE = 0,
    ALL_PIECES = 0,
    ROOK = 1,
    ADVISOR = 2,
    CANNON = 3,
    PAWN = 4,
    KNIGHT = 5,
    BISHOP = 6,
    KING = 7,
    PIECE_TYPE_NB = 8
};

// Piece = colour * 8 + type.
enum Piece : int {
    NO_PIECE = 0,
    W_ROOK = 1, W_ADVISOR, W_CANNON, W_PAWN, W_KNIGHT, W_BISHOP, W_KING,
    B_ROOK = 9, B_ADVISOR, B_CANNON, B_PAWN, B_KNIGHT, B_BISHOP, B_KING,
    PIECE_NB = 16
};

constexpr Piece make_piece(Color c, PieceType pt) { return Piece(c * 8 + pt); }
constexpr PieceType type_of(Piece p) { return PieceType(p & 7); }
constexpr Color color_of(Piece p) { return Color(p >> 3); }

// FEN and board letters by piece code.
constexpr const char PIECE_CHARS[] = " RACPNBK racpnbk";

// Move = from * 128 + to, no flag bits.
using Move = uint16_t;
constexpr Move NO_MOVE = 0;
constexpr Move NULL_MOVE = 129;
constexpr Move make_move(Square from, Square to) { return Move(from * 128 + to); }
constexpr Square move_from(Move m) { return m >> 7; }
constexpr Square move_to(Move m) { return m & 127; }

// Search score in internal units, relative to the side to move.
using Value = int32_t;
constexpr Value DRAW_VALUE = 0;
constexpr Value MATE_VALUE = 32000;
constexpr Value INFINITE_VALUE = 32001;
constexpr Value NONE_VALUE = 32002;
constexpr Value MATE_THRESHOLD = 31754;
constexpr Value EVAL_LIMIT = 31753;
constexpr int MAX_SEARCH_PLY = 246;

}  // namespace QV_NS
