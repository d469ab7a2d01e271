// Before every search, perft and "eval": is the loaded network the one that
// "EvalFile" names? Loading never stops the engine; this check does.
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/uci_output.h"
#include "platform/numa_report.h"

namespace QV_NS {

// Returns only when the names match. Otherwise the process ends with status 1, whether or not a
// listener is set to receive the error text.
void Engine::verify_network_or_exit() {
    std::string name = options["EvalFile"].current_value;
    // An empty option stands for the default network, in the comparison and in the messages alike.
    if (name.empty())
        name = Eval::NNUE::DEFAULT_NETWORK_NAME;

    const std::optional<std::string>& loaded = network_info.current_file;
    // Paths are compared by their text, element by element, without asking the file system:
    // "./a.nnue" and "a.nnue" count as different even if they are the same file. A missing or
    // empty loaded name fails too.
    const bool ok = loaded && !loaded->empty() && std::filesystem::path(*loaded) == std::filesystem::path(name);

    if (!ok) {
        if (network_verification_listener) {
            std::string text;
            for (const std::string& message :
                 {std::string("Network evaluation parameters compatible with the engine must be available."),
                  "The network file " + name + " was not loaded successfully.",
                  std::string("The UCI option EvalFile might need to specify the full path, including the "
                              "directory name, to the network file."),
                  std::string("The default network is written by the build (build/netgen default --output "
                              "quoravel.nnue) and installed beside the engine as ")
                      + Eval::NNUE::DEFAULT_NETWORK_NAME,
                  std::string("The engine will be terminated now.")})
                text += "ERROR: " + message + "\n";
            // All the lines go out in one call, and before the output lock is taken: a listener
            // that prints through write_reply needs that lock itself.
            network_verification_listener(text);
        }
        // Hold the output lock to the end: nothing a search thread prints can
        // follow the error lines.
        output_mutex().lock();
        exit_process_now(1);
    }

    // The rest only reports, so without a listener there is nothing left to do.
    if (!network_verification_listener)
        return;
    network_verification_listener("NNUE evaluation using " + name + " (" + std::to_string(NETWORK_SIZE_MIB)
                                  + "MiB, (" + std::to_string(Eval::NNUE::INPUT_COUNT) + ", "
                                  + std::to_string(Eval::NNUE::TRANSFORMED_LANES) + ", "
                                  + std::to_string(Eval::NNUE::L1_OUTPUTS) + ", "
                                  + std::to_string(Eval::NNUE::L2_OUTPUTS) + ", 1))");
    for (const std::string& line : replica_report_lines(networks))
        network_verification_listener(line);
}

}  // namespace QV_NS
