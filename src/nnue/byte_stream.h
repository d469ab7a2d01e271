// The two byte streams of the network file code: a reader over decompressed
// data held in memory, and the abstract sink the writer emits into (a file for
// "export_net", memory or a compressor for tests and tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/types.h"

namespace QV_NS::Eval::NNUE {

// Reads from a byte range like an input stream: a read that cannot be served
// in full delivers what is left and puts the stream in the failed state, after
// which every read delivers nothing.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool good() const { return good_; }
    void fail() { good_ = false; }
    // Whether the next read position is the end of the data.
    bool at_end() const { return pos_ == size_; }
    size_t position() const { return pos_; }

    // Copies up to n bytes into dst; returns how many arrived.
    size_t read(void* dst, size_t n) {
        if (!good_)
            return 0;
        const size_t avail = size_ - pos_;
        const size_t got = n < avail ? n : avail;
        if (got)
            std::memcpy(dst, data_ + pos_, got);
        pos_ += got;
        if (got < n)
            good_ = false;
        return got;
    }
    // Hands out the next n bytes in place, or nullptr (and fails) when fewer remain.
    const uint8_t* view(size_t n) {
        if (!good_ || size_ - pos_ < n) {
            pos_ = size_;
            good_ = false;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // Reads a little-endian uint32; 0 when it is not there.
    uint32_t read_u32() {
        uint8_t b[4] = {};
        read(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool good_ = true;
};

// Destination of the writer. Once a write fails the sink stays bad.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes n bytes; returns false (and the sink turns bad) when it could not.
    virtual bool write(const void* data, size_t n) = 0;
    virtual bool good() const = 0;

    bool write_u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return write(b, 4);
    }
};

// Collects the bytes in memory.
class MemorySink final : public ByteSink {
public:
    bool write(const void* data, size_t n) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return true;
    }
    bool good() const override { return true; }

    std::vector<uint8_t> bytes;
};

}  // namespace QV_NS::Eval::NNUE
