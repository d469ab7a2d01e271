// A fresh empty directory under the system's temporary directory ($TMPDIR or
// /tmp), removed with everything in it when the object goes.
#pragma once

#include <string>
#include <vector>

#include "board/types.h"

namespace QV_NS::TestSupport {

class TempDir {
public:
    explicit TempDir(const char* tag = "quoravel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in a directory, sorted.
std::vector<std::string> directory_entries(const std::string& dir);

}  // namespace QV_NS::TestSupport
