// The packer's scratch space on disk: one temporary file without a name
// (nothing is left behind, whatever way the program ends), cut into chunks
// of 64 KiB. Snapshots of the files being packed, the parse of method 11
// waiting for its code, and packed entry data waiting for their archive
// live here, so that the packer's memory stays bounded by a few buffers per
// thread however large the product is.
//
// Owns: the file and which chunks are in use. Guarantees: a stream reads
// back exactly what was written to it; chunks given back are reused, so the
// file holds no more than what is alive at once. Thread-safe: any number
// of streams may be written and read at once. Relies on: pread and pwrite
// at distinct chunk offsets not disturbing one another.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packer/byte_sink.h"

namespace packer {

class Spill {
public:
    static constexpr size_t chunk_size = 65536;

    // In folder (the output's, where the room for the result is), or in the
    // system's temporary folder when folder is empty. Throws PackError.
    explicit Spill(const std::string& folder);
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    uint32_t allocate();
    void release(const std::vector<uint32_t>& chunks);
    void write(uint32_t chunk, const uint8_t* bytes, size_t n);
    void read(uint32_t chunk, size_t offset, uint8_t* bytes, size_t n) const;

    // Chunks in use now and at most, for the tests of reuse.
    size_t chunks_in_use() const;
    size_t chunks_at_most() const;

private:
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::vector<uint32_t> free_;
    uint32_t end_ = 0;
    size_t in_use_ = 0, at_most_ = 0;
};

// A byte stream kept in the spill. Move-only; gives its chunks back when it
// is dropped or cleared.
class SpillStream {
public:
    SpillStream() = default;
    SpillStream(SpillStream&& other) noexcept { *this = std::move(other); }
    SpillStream& operator=(SpillStream&& other) noexcept;
    ~SpillStream() { clear(); }

    uint64_t size() const { return size_; }
    void clear();

    // Reads n bytes from offset on; the range must lie inside the stream.
    void read(uint64_t offset, uint8_t* bytes, size_t n) const;
    // Hands the whole stream to out in chunk-sized pieces.
    void copy_to(ByteSink& out) const;

private:
    friend class SpillWriter;
    Spill* spill_ = nullptr;
    std::vector<uint32_t> chunks_;
    uint64_t size_ = 0;
};

// Appends to a stream, a chunk at a time.
class SpillWriter final : public ByteSink {
public:
    SpillWriter(Spill& spill, SpillStream& stream);
    ~SpillWriter();
    void put(const uint8_t* bytes, size_t n) override;
    // Writes the last, partly filled chunk; the stream is complete then.
    void finish();

private:
    void write_chunk();

    Spill& spill_;
    SpillStream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    bool finished_ = false;  // every chunk but the last is full
};

}  // namespace packer
