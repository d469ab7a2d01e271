// The two byte streams of the network file code: a reader over decompressed
// data held in memory, and the abstract sink the writer emits into (a
// compressor in front of a file for "export_net" and netgen, memory for tests
// and tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "board/types.h"

namespace QV_NS::Eval::NNUE {

// Where a streaming ByteReader gets its bytes (a decompressor, for instance).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Writes up to n bytes to dst; returns how many, fewer than n only at the
    // end of the data (or after an error, which ends the data).
    virtual size_t produce(uint8_t* dst, size_t n) = 0;
};

// Reads like an input stream, from a byte range in memory or from a
// ByteSource: a read that cannot be served in full delivers what is left and
// puts the stream in the failed state, after which every read delivers
// nothing. A streaming reader keeps one window of STREAM_WINDOW bytes; large
// reads go from the source straight to their destination.
class ByteReader {
public:
    static constexpr size_t STREAM_WINDOW = 131072;

    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(ByteSource& source)
        : source_(&source), window_(new uint8_t[STREAM_WINDOW]), data_(window_.get()) {}

    bool good() const { return good_; }
    void fail() { good_ = false; }
    // Whether the next read position is the end of the data (a streaming
    // reader asks its source for more to tell).
    bool at_end() { return pos_ == size_ && !refill(1); }

    // Copies up to n bytes into dst; returns how many arrived.
    size_t read(void* dst, size_t n) {
        if (!good_)
            return 0;
        uint8_t* out = static_cast<uint8_t*>(dst);
        size_t got = take(out, n);
        if (got < n && source_) {
            if (n - got >= STREAM_WINDOW) {
                // Straight from the source: no copy through the window.
                got += source_->produce(out + got, n - got);
            } else {
                refill(n - got);
                got += take(out + got, n - got);
            }
        }
        if (got < n)
            good_ = false;
        return got;
    }
    // Hands out the next n bytes in place (valid until the next read), or
    // nullptr (and fails) when fewer remain. A streaming reader serves at
    // most STREAM_WINDOW bytes at a time.
    const uint8_t* view(size_t n) {
        if (!good_ || (size_ - pos_ < n && !(source_ && n <= STREAM_WINDOW && refill(n)))) {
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
    size_t take(uint8_t* dst, size_t n) {
        const size_t avail = size_ - pos_;
        const size_t got = n < avail ? n : avail;
        if (got)
            std::memcpy(dst, data_ + pos_, got);
        pos_ += got;
        return got;
    }
    // Streaming only: moves the unread bytes to the front of the window and
    // fills it from the source; true when at least n bytes are unread.
    bool refill(size_t n) {
        if (!source_)
            return false;
        const size_t left = size_ - pos_;
        if (left >= n)
            return true;
        std::memmove(window_.get(), window_.get() + pos_, left);
        pos_ = 0;
        size_ = left + source_->produce(window_.get() + left, STREAM_WINDOW - left);
        return size_ >= n;
    }

    ByteSource* source_ = nullptr;
    std::unique_ptr<uint8_t[]> window_;
    const uint8_t* data_;
    size_t size_ = 0;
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
