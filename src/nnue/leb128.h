// Signed LEB128, the compression of the network file's bias and PSQT tensors:
// 7 value bits per byte, least significant group first, bit 7 set on every
// byte but the last, the value sign-extended from bit 6 of its last byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace QV_NS::Eval::NNUE {

// The tag in front of every compressed tensor (17 bytes, no terminator).
constexpr char LEB128_MAGIC[] = "COMPRESSED_LEB128";
constexpr size_t LEB128_MAGIC_SIZE = sizeof(LEB128_MAGIC) - 1;
static_assert(LEB128_MAGIC_SIZE == 17);

// Fixed buffers of the decoder and the encoder.
constexpr size_t LEB128_READ_BUFFER_SIZE = 8192;
constexpr size_t LEB128_WRITE_BUFFER_SIZE = 4096;

// Longest encodings the encoder produces: 5 bytes for any int32, 3 for int16.
constexpr size_t LEB128_MAX_INT32_BYTES = 5;
constexpr size_t LEB128_MAX_INT16_BYTES = 3;

// Encodes one value into out (room for LEB128_MAX_INT32_BYTES); returns the length.
constexpr size_t leb128_encode(int32_t value, uint8_t* out) {
    size_t n = 0;
    for (;;) {
        const uint8_t low = uint8_t(value & 0x7f);
        const int32_t rest = value >> 7;  // arithmetic shift
        if ((rest == 0 && !(low & 0x40)) || (rest == -1 && (low & 0x40))) {
            out[n++] = low;
            return n;
        }
        out[n++] = uint8_t(low | 0x80);
        value = rest;
    }
}

constexpr size_t leb128_size(int32_t value) {
    uint8_t scratch[LEB128_MAX_INT32_BYTES] = {};
    return leb128_encode(value, scratch);
}

// Incremental decoder of one value at a time. The value is accumulated in 32
// bits; groups beyond bit 31 of an over-long (malformed) encoding are dropped
// rather than shifted out of range, so any byte sequence decodes without
// undefined behaviour and every well-formed one decodes exactly.
class Leb128Decoder {
public:
    // Feeds one byte; returns true when it completed a value (stored in value).
    constexpr bool feed(uint8_t byte, int32_t& value) {
        if (shift_ < 32)
            acc_ |= uint32_t(byte & 0x7f) << shift_;
        if (shift_ < 32)
            shift_ += 7;
        if (byte & 0x80)
            return false;
        if ((byte & 0x40) && shift_ < 32)
            acc_ |= ~uint32_t(0) << shift_;
        value = int32_t(acc_);
        acc_ = 0;
        shift_ = 0;
        return true;
    }
    // Whether a value is partly decoded.
    constexpr bool pending() const { return shift_ != 0; }

private:
    uint32_t acc_ = 0;
    unsigned shift_ = 0;
};

}  // namespace QV_NS::Eval::NNUE
