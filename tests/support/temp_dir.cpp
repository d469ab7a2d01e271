/*
 * Makes a uniquely named directory, deletes its tree on destruction, and lists directory entries
 * by bare name.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace QV_NS::TestSupport {

TempDir::TempDir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    const std::string templ = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // Without its directory a test would work on paths outside it.
    if (!mkdtemp(buf.data()))
        std::abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With ec passed, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator yields entries in unspecified order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace QV_NS::TestSupport
