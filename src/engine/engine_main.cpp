// Start-up, the command loop and teardown of one copy of the engine.
#include <csignal>
#include <mutex>

#include "board/attack_tables.h"
#include "engine/uci_engine.h"
#include "engine/uci_output.h"
#include "engine/version.h"

namespace QV_NS {

int engine_main(int argc, char** argv) {
    // Under a file-size limit a write past it then fails (EFBIG) and is
    // handled where it happens (the shared copy of the network falls back to
    // a local one, an export reports its failure) instead of ending the
    // process. Set before the first write, since standard output may be a file.
    std::signal(SIGXFSZ, SIG_IGN);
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
