// Test entry point: prepares the copy exactly as its main function would before
// any test touches the engine.
#include <gtest/gtest.h>

#include "engine/static_init.h"

int main(int argc, char** argv) {
    QV_NS::run_static_initialisers();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
