// Digest shared by the cross-copy probes (FNV-1a over the bytes of values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/types.h"

namespace QV_NS {

struct Digest {
    uint64_t h = 0xcbf29ce484222325ULL;
    void add(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 0x100000001b3ULL;
    }
    template <typename T>
    void add(const T& v) { add(&v, sizeof(v)); }
    std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return buf;
    }
};

}  // namespace QV_NS
