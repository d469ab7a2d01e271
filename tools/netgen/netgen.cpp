// Writes network files in the engine's zstd-compressed format.
//
//   netgen random --seed N --output FILE
//       a deterministic pseudo-random test network; the seed is written in
//       the description ("Quoravel pseudo-random test network, seed N").
//   netgen default --output FILE
//       the default network "quoravel.nnue" (calibrated material and
//       piece-square values, see src/nnue/default_network.h); the build
//       writes it beside the engine.
// Output is deterministic: the same bytes for the same arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nnue/default_network.h"
#include "nnue/network_allocation.h"
#include "nnue/network_writer.h"
#include "nnue/random_network.h"

namespace QV_NS::Eval::NNUE {
namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: netgen random --seed N --output FILE\n"
                 "       netgen default --output FILE\n");
    return 2;
}

int run(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    std::string output;
    uint64_t seed = 1;
    bool have_seed = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--output"))
            output = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seed")) {
            char* end = nullptr;
            seed = std::strtoull(argv[i + 1], &end, 10);
            if (!end || *end)
                return usage();
            have_seed = true;
        } else
            return usage();
    }
    if (output.empty() || (argc % 2) != 0)
        return usage();

    NetworkPtr net = allocate_network();
    if (!net) {
        std::fprintf(stderr, "netgen: out of memory\n");
        return 1;
    }
    std::string description;
    if (mode == "random") {
        if (!have_seed)
            return usage();
        fill_random_network(*net, seed);
        description = random_network_description(seed);
    } else if (mode == "default") {
        fill_default_network(*net);
        description = DEFAULT_NETWORK_DESCRIPTION;
    } else {
        return usage();
    }

    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "netgen: cannot create %s\n", output.c_str());
        return 1;
    }
    bool ok;
    {
        FileSink file_sink(file);
        ZstdSink sink(file_sink);
        ok = write_network(sink, *net, description) && sink.finish();
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "netgen: writing %s failed\n", output.c_str());
        return 1;
    }
    std::printf("netgen: wrote %s (%s)\n", output.c_str(), description.c_str());
    return 0;
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE

int main(int argc, char** argv) { return QV_NS::Eval::NNUE::run(argc, argv); }
