// Test entry point: prepares the copy exactly as its main function would before
// any test touches the engine: static initialisers, then the board tables.
#include <gtest/gtest.h>

#include "board/attack_tables.h"
#include "engine/static_init.h"

int main(int argc, char** argv) {
    QV_NS::run_static_initialisers();
    QV_NS::init_board_tables();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
