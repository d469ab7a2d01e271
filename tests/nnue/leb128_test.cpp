/*
 * Tests the signed variable-length integer code, which stores seven bits per byte, lowest first,
 * with the top bit set on all bytes but the last. The encoder and the size function are held
 * against fixed byte strings, and the decoder takes one byte at a time and reports when a value is
 * complete. One decoder is used for many values in a row, so it must start afresh after each final
 * byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nnue/leb128.h"

namespace QV_NS::Eval::NNUE {
namespace {

TEST(Leb128, EncodedLengthsAndBytes) {
    struct Case { int32_t v; std::vector<uint8_t> bytes; };
    // Bit 6 of the last byte is the sign: 0x40 alone reads as -64, so 64 needs a second byte, 0xc0
    // 0x00.
    const Case cases[] = {{0, {0x00}},          {-64, {0x40}},        {63, {0x3f}},
                          {64, {0xc0, 0x00}},   {-65, {0xbf, 0x7f}},  {-1, {0x7f}},
                          {127, {0xff, 0x00}},  {128, {0x80, 0x01}},  {-32768, {0x80, 0x80, 0x7e}},
                          {32767, {0xff, 0xff, 0x01}},
                          {INT32_MAX, {0xff, 0xff, 0xff, 0xff, 0x07}},
                          {INT32_MIN, {0x80, 0x80, 0x80, 0x80, 0x78}}};
    for (const Case& c : cases) {
        uint8_t out[LEB128_MAX_INT32_BYTES];
        const size_t n = leb128_encode(c.v, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.v;
        EXPECT_EQ(leb128_size(c.v), c.bytes.size()) << c.v;
        Leb128Decoder d;
        int32_t value = 0;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(d.feed(c.bytes[i], value), i + 1 == c.bytes.size());
        EXPECT_EQ(value, c.v);
    }
    static_assert(leb128_size(-64) == 1 && leb128_size(64) == 2);
}

TEST(Leb128, RoundTripsEveryInt16AndSampledInt32) {
    Leb128Decoder d;
    auto round = [&](int32_t v) {
        uint8_t out[LEB128_MAX_INT32_BYTES];
        const size_t n = leb128_encode(v, out);
        int32_t back = 0;
        size_t done = 0;
        for (size_t i = 0; i < n; ++i)
            done += d.feed(out[i], back);
        // Exactly one byte may report completion; state left over from one value would spoil the
        // next.
        return done == 1 && back == v;
    };
    for (int32_t v = -32768; v <= 32767; ++v)
        ASSERT_TRUE(round(v)) << v;
    // Powers of two and their neighbours lie where the length changes, such as 63 and 64. The
    // shift stops at 30 because 1 << 31 does not fit.
    for (int s = 0; s < 31; ++s)
        for (int32_t v : {int32_t(1) << s, -(int32_t(1) << s), (int32_t(1) << s) - 1, -(int32_t(1) << s) + 1})
            ASSERT_TRUE(round(v)) << v;
    EXPECT_TRUE(round(INT32_MAX));
    EXPECT_TRUE(round(INT32_MIN));
}

TEST(Leb128, OverlongEncodingsDecodeWithoutOverflow) {
    // Ten continuation bytes: groups beyond bit 31 are dropped.
    Leb128Decoder d;
    int32_t v = 0;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(d.feed(0xff, v));
    EXPECT_TRUE(d.feed(0x7f, v));
    EXPECT_EQ(v, -1);
    // A 6-byte encoding of 1 (padding groups of zero) is still 1.
    const uint8_t one[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x00};
    for (uint8_t b : one)
        d.feed(b, v);
    EXPECT_EQ(v, 1);
    // A fifth byte with bit 6 set does not sign-extend (35 bits consumed).
    const uint8_t five[] = {0x80, 0x80, 0x80, 0x80, 0x40};
    for (uint8_t b : five)
        d.feed(b, v);
    // That bit would land at position 28 + 6 = 34, past bit 31, so nothing of it remains.
    EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace QV_NS::Eval::NNUE
