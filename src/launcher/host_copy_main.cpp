// Main function of `quoravel` until the launcher holds every copy: the
// program is the copy of this build's host level alone.
#include "engine/static_init.h"
#include "engine/uci_engine.h"

int main(int argc, char** argv) {
    QV_NS::run_static_initialisers();
    return QV_NS::engine_main(argc, argv);
}
