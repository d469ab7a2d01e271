// Start-up, the command loop and teardown of one copy of the engine.
#include <mutex>

#include "board/attack_tables.h"
#include "engine/uci_engine.h"
#include "engine/uci_output.h"
#include "engine/version.h"

namespace QV_NS {

int engine_main(int argc, char** argv) {
    // The banner goes out before any other thread exists and before the
    // network is loaded.
    write_reply(engine_banner(false));
    init_board_tables();

    UCIEngine* uci = new UCIEngine(argc, argv);
    uci->loop();
    // Waits for a search still running (one started from the command line
    // ends by its own limit), then tears down in reverse member order.
    delete uci;
    return 0;
}

}  // namespace QV_NS
