// The bench signature check: runs "bench" (no arguments: default network,
// one thread, 16 MiB) in one engine copy and compares its "Nodes searched"
// total with the "Bench signature: N" line of the README.
//   bench_signature <README.md> <level> <copy runner>
// The copy runner starts a named copy: <copy runner> <level> bench.
// Exit 0 when equal, 1 when not (or on an error), 77 when this processor
// cannot run the copy.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "cpu_features.h"

namespace {

bool find_number(const std::string& text, const std::regex& pattern, unsigned long long& out) {
    std::smatch m;
    if (!std::regex_search(text, m, pattern))
        return false;
    out = std::stoull(m[1]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bench_signature <README.md> <level> <copy runner>\n";
        return 1;
    }
    if (!CpuFeatures::read().runs(argv[2])) {
        std::cout << "this processor does not run " << argv[2] << "\n";
        return 77;
    }

    std::ifstream readme(argv[1]);
    const std::string readme_text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    unsigned long long recorded = 0;
    if (!find_number(readme_text, std::regex("Bench signature: ([0-9]+)"), recorded)) {
        std::cerr << "no \"Bench signature: N\" line in " << argv[1] << "\n";
        return 1;
    }

    // The bench report is on standard error; its searches' replies are not needed.
    const std::string command = std::string("'") + argv[3] + "' " + argv[2] + " bench 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::cerr << "cannot run " << argv[3] << "\n";
        return 1;
    }
    std::string report;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        report.append(buf, n);
    const int status = pclose(pipe);

    unsigned long long nodes = 0;
    if (status != 0 || !find_number(report, std::regex("\nNodes searched  : ([0-9]+)\n"), nodes)) {
        std::cerr << "bench failed (status " << status << "):\n" << report << "\n";
        return 1;
    }
    std::cout << argv[2] << ": bench " << nodes << ", recorded " << recorded << "\n";
    if (nodes != recorded) {
        std::cerr << "The bench total differs from the README's signature. If the search changed on purpose, "
                     "re-record it: tools/record_bench_signature.sh\n";
        return 1;
    }
    return 0;
}
