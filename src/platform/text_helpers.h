// Small text and hash helpers shared by the platform layer: the hash that
// names shared-memory objects and NUMA replicas, and what reading sysfs CPU
// lists needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/types.h"

namespace QV_NS {

// MurmurHash64A with seed 0 over `length` bytes. Blocks are read
// little-endian regardless of alignment.
uint64_t murmur_hash64(const void* bytes, size_t length);
inline uint64_t murmur_hash64(std::string_view text) {
    return murmur_hash64(text.data(), text.size());
}

// Decimal unsigned 64-bit number. Leading white space and a leading "+" are
// accepted, trailing text only when it starts with white space. No value for
// an empty text, a leading "-", overflow or any other trailing character.
std::optional<uint64_t> parse_unsigned(std::string_view text);

// The whole content of a file, byte for byte; no value when it cannot be
// opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

// Removes every white-space character (space, \t, \n, \v, \f, \r) in place.
void strip_whitespace(std::string& text);

}  // namespace QV_NS
