// Where the encoders and the archive writer put their bytes: memory, the
// spill file, or an output file. A sink that cannot take the bytes throws
// PackError; the packer's entry points turn that into their error text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace packer {

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ByteSink {
public:
    virtual void put(const uint8_t* bytes, size_t n) = 0;

protected:
    ~ByteSink() = default;
};

class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
    void put(const uint8_t* bytes, size_t n) override { out_.insert(out_.end(), bytes, bytes + n); }

private:
    std::vector<uint8_t>& out_;
};

// Counts what passes, for sizes that are needed before the bytes are kept.
class CountingSink final : public ByteSink {
public:
    void put(const uint8_t*, size_t n) override { count_ += n; }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
};

// An LSB-first bit writer (first bit lowest, as both methods read), handing
// whole bytes to its sink in blocks.
class BitSink {
public:
    explicit BitSink(ByteSink& out) : out_(out) {}
    BitSink(const BitSink&) = delete;
    BitSink& operator=(const BitSink&) = delete;

    // The low n bits of value (n at most 32), first bit lowest.
    void put(uint32_t value, unsigned n) {
        acc_ |= (static_cast<uint64_t>(value) & ((uint64_t{1} << n) - 1)) << fill_;
        fill_ += n;
        if (fill_ >= 32) {
            const uint32_t word = static_cast<uint32_t>(acc_);
            for (int i = 0; i < 4; ++i) buffer_[used_++] = static_cast<uint8_t>(word >> (8 * i));
            acc_ >>= 32;
            fill_ -= 32;
            if (used_ > sizeof buffer_ - 4) flush();
        }
    }
    // Pads the last byte with zero bits and hands everything on.
    void finish() {
        while (fill_ > 0) {
            buffer_[used_++] = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            fill_ = fill_ > 8 ? fill_ - 8 : 0;
            if (used_ == sizeof buffer_) flush();
        }
        flush();
    }
    uint64_t bits_written() const { return bytes_out_ * 8 + used_ * 8 + fill_; }

private:
    void flush() {
        out_.put(buffer_, used_);
        bytes_out_ += used_;
        used_ = 0;
    }

    ByteSink& out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
    size_t used_ = 0;
    uint64_t bytes_out_ = 0;
    uint8_t buffer_[16384];
};

}  // namespace packer
