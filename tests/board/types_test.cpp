/*
 * Pins the encodings: a square is rank * 9 + file, and a move is from * 128 + to, so (19, 22)
 * becomes 2454.
 */
#include <gtest/gtest.h>

#include "board/types.h"
#include "nnue/network.h"

namespace QV_NS {
namespace {

TEST(Types, SquareAndMoveEncoding) {
    EXPECT_EQ(make_square(4, 0), 4);
    EXPECT_EQ(make_square(4, 9), 85);
    EXPECT_EQ(make_move(19, 22), 19 * 128 + 22);
    EXPECT_EQ(move_from(make_move(89, 0)), 89);
    EXPECT_EQ(move_to(make_move(89, 0)), 0);
    EXPECT_EQ(make_piece(BLACK, KNIGHT), B_KNIGHT);
    EXPECT_EQ(PIECE_CHARS[B_KNIGHT], 'n');
}

}  // namespace
}  // namespace QV_NS
