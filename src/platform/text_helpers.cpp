/*
 * Hashes byte ranges, reads whole files, and strips or parses text. The helpers share no mutable
 * state, and a failed read or parse comes back as an empty optional.
 */
#include "platform/text_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QV_NS {

namespace {

// The C library's white-space characters.
constexpr const char WHITESPACE[] = " \t\n\v\f\r";

}  // namespace

uint64_t murmur_hash64(const void* bytes, size_t length) {
    constexpr uint64_t M = 0xC6A4A7935BD1E995ULL;
    constexpr int R = 47;
    const auto* p = static_cast<const unsigned char*>(bytes);

    uint64_t h = 0 ^ (uint64_t(length) * M);
    const size_t blocks = length / 8;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k;
        // memcpy allows an unaligned source, which a cast to uint64_t* would not.
        std::memcpy(&k, p + i * 8, 8);  // x86-64 is little-endian
        k *= M;
        k ^= k >> R;
        k *= M;
        h ^= k;
        h *= M;
    }

    const unsigned char* tail = p + blocks * 8;
    const size_t rest = length & 7;
    if (rest) {
        uint64_t t = 0;
        // Runs from the last byte down so that tail[0] ends up lowest: bytes 01 02 03 give
        // 0x030201.
        for (size_t i = rest; i-- > 0;)
            t = (t << 8) | tail[i];
        h ^= t;
        h *= M;
    }

    h ^= h >> R;
    h *= M;
    h ^= h >> R;
    return h;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    // strtoull needs a terminated string; CPU-list items are short.
    std::string copy(text);
    // strtoull would accept "  -1" as a wrapped negative number; the rule
    // above only rejects a leading "-", so look past white space and "+" too.
    size_t first = copy.find_first_not_of(WHITESPACE);
    if (first != std::string::npos && copy[first] == '+')
        ++first;
    if (first == std::string::npos || copy[first] < '0' || copy[first] > '9')
        return std::nullopt;

    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    if (errno == ERANGE)
        return std::nullopt;
    // "12 x" yields 12, while "12x" is refused.
    if (*end != '\0' && !std::strchr(WHITESPACE, *end))
        return std::nullopt;
    return uint64_t(value);
}

std::optional<std::string> read_whole_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, got);
    // fread returns 0 at the end of the file and on error alike; ferror tells them apart and must
    // run before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return content;
}

void strip_whitespace(std::string& text) {
    size_t out = 0;
    // strchr also matches the terminator, so a NUL character needs its own test to be kept.
    for (char c : text)
        if (!std::strchr(WHITESPACE, c) || c == '\0')
            text[out++] = c;
    text.resize(out);
}

}  // namespace QV_NS
