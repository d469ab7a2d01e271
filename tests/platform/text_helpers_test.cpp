#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/debug_extremes.h"
#include "platform/platform_test_support.h"
#include "platform/text_helpers.h"

using namespace QV_NS;

namespace {

// MurmurHash64A written out from its definition, byte by byte: blocks are
// assembled from single bytes and the tail is folded in with a loop rather
// than the fall-through switch of the usual form.
uint64_t reference_murmur64a(const std::vector<unsigned char>& data) {
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    const size_t len = data.size();
    uint64_t h = uint64_t(len) * m;  // seed 0
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t k = 0;
        for (int b = 0; b < 8; ++b)
            k |= uint64_t(data[i + b]) << (8 * b);
        k *= m;
        k ^= k >> 47;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (len % 8 != 0) {
        for (size_t b = 0; i + b < len; ++b)
            h ^= uint64_t(data[i + b]) << (8 * b);
        h *= m;
    }
    h ^= h >> 47;
    h *= m;
    h ^= h >> 47;
    return h;
}

TEST(MurmurHash64, MatchesReferenceOnEveryLengthAndAlignment) {
    std::vector<unsigned char> bytes(300);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = (unsigned char)(x >> 16);
    }
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t len = 0; len + offset <= 100; ++len) {
            std::vector<unsigned char> slice(bytes.begin() + offset, bytes.begin() + offset + len);
            ASSERT_EQ(murmur_hash64(bytes.data() + offset, len), reference_murmur64a(slice))
                << "offset " << offset << " length " << len;
        }
}

TEST(MurmurHash64, FixedValues) {
    EXPECT_EQ(murmur_hash64("", 0), 0u);
    // One byte: h = m; h ^= 'a'; h *= m; then the final mix.
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    uint64_t h = (m ^ 0x61) * m;
    h ^= h >> 47;
    h *= m;
    h ^= h >> 47;
    EXPECT_EQ(murmur_hash64("a", 1), h);
    EXPECT_EQ(murmur_hash64("a", 1), 0x071717D2D36B6B11ULL);
    // Pinned values (computed by a third, separate implementation), so that a
    // change to the hash, which names shared memory and must agree between
    // processes, cannot pass unnoticed.
    EXPECT_EQ(murmur_hash64(std::string_view("abcdefgh")), 0xAFDB0257FF41AA98ULL);
    EXPECT_EQ(murmur_hash64(std::string_view("The quick brown fox")), 0xF3231866C315BC69ULL);
    EXPECT_EQ(murmur_hash64(std::string_view("0-14$0")), 0x74A05B309EED1301ULL);
}

TEST(ParseUnsigned, Table) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    } cases[] = {
        {"42", 42},
        {"42\n", 42},
        {" 42", 42},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // overflow
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"4x2", std::nullopt},
        {"42x", std::nullopt},
        {"x", std::nullopt},
        {" ", std::nullopt},    // nothing to convert
        {" -1", std::nullopt},  // not a wrapped-around huge number
        {"+", std::nullopt},
        {"7 junk", 7},  // the conversion stopped at white space
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_unsigned(c.text), c.value) << "'" << c.text << "'";
}

TEST(StripWhitespace, RemovesEveryKind) {
    std::string s = "0-3,8\n";
    strip_whitespace(s);
    EXPECT_EQ(s, "0-3,8");
    s = " \t1 ,\v2\f\r\n3 ";
    strip_whitespace(s);
    EXPECT_EQ(s, "1,23");
    s = "";
    strip_whitespace(s);
    EXPECT_EQ(s, "");
}

TEST(ReadWholeFile, MissingEmptyAndBinary) {
    platform_test::TempDir dir;
    EXPECT_FALSE(read_whole_file(dir.path() + "/missing").has_value());
    platform_test::write_file(dir.path() + "/empty", "");
    EXPECT_EQ(read_whole_file(dir.path() + "/empty"), std::string());
    std::string binary("a\0b\r\n\xff", 6);
    binary += std::string(10000, 'z');
    platform_test::write_file(dir.path() + "/binary", binary);
    EXPECT_EQ(read_whole_file(dir.path() + "/binary"), binary);
    EXPECT_FALSE(read_whole_file(dir.path()).has_value());  // a directory reads as nothing
}

TEST(DebugExtremes, InitialTablePrintsNothingAndSlotsPrintInOrder) {
    testing::internal::CaptureStderr();
    print_debug_extremes();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(DEBUG_EXTREMES.slots[0].maximum, INT64_MIN);
    EXPECT_EQ(DEBUG_EXTREMES.slots[31].minimum, INT64_MAX);

    DebugExtremes table{};
    table.slots[3] = {2, 40, -5};
    table.slots[1] = {1, 7, 7};
    testing::internal::CaptureStderr();
    print_debug_extremes(table, stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Extremity #1: Total 1 Min 7 Max 7\nExtremity #3: Total 2 Min -5 Max 40\n");
}

}  // namespace
