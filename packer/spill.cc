/*
 * Keeps byte streams in numbered, fixed-size chunks of one temporary file. A writer gathers bytes
 * in a buffer; each full buffer takes a chunk number from the spill, which the stream records in
 * order, and a read turns a stream offset back into a chunk and a place in it. The mutex covers
 * the free list and the counters but not the transfers, which carry their own file position. A
 * stream lacks its tail until the writer's finish() has run, and the spill must outlive the
 * streams holding its chunks, since they give them back on destruction.
 */
#include "packer/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace packer {
namespace {

std::string system_error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Spill::Spill(const std::string& folder) {
    std::string dir = folder;
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec).string();
        if (ec) dir = "/tmp";
    }
#ifdef O_TMPFILE
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
        // File systems without unnamed files: a unique name, gone at once.
        std::string name = dir + "/.tallyset-spill-XXXXXX";
        // mkostemp replaces the six X's in place, so name must be writable and then holds the real
        // path for unlink; the open descriptor keeps the file alive.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) throw PackError(system_error_text("cannot make a temporary file in " + dir));
}

Spill::~Spill() {
    if (fd_ >= 0) ::close(fd_);
}

// Prefers the chunk given back last and extends the range only when none is free: with 0, 1 and 2
// handed out and 1 released, the next calls give 1, then 3.
uint32_t Spill::allocate() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t chunk;
    if (!free_.empty()) {
        chunk = free_.back();
        free_.pop_back();
    } else {
        chunk = end_++;
    }
    at_most_ = std::max(at_most_, ++in_use_);
    return chunk;
}

// Each chunk must be in use and listed once; a number entered twice would later go to two streams.
void Spill::release(const std::vector<uint32_t>& chunks) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.insert(free_.end(), chunks.begin(), chunks.end());
    in_use_ -= chunks.size();
}

void Spill::write(uint32_t chunk, const uint8_t* bytes, size_t n) {
    // Widened before multiplying, as chunk 65,536 already starts at byte 4,294,967,296, beyond 32
    // bits.
    off_t at = static_cast<off_t>(chunk) * static_cast<off_t>(chunk_size);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, bytes, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw PackError(system_error_text("cannot write the temporary file"));
        bytes += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
}

void Spill::read(uint32_t chunk, size_t offset, uint8_t* bytes, size_t n) const {
    off_t at = static_cast<off_t>(chunk) * static_cast<off_t>(chunk_size) + static_cast<off_t>(offset);
    while (n > 0) {
        const ssize_t r = ::pread(fd_, bytes, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw PackError(system_error_text("cannot read the temporary file"));
        // Zero means end of file; going round again would loop forever.
        if (r == 0) throw PackError("the temporary file is shorter than what was written to it");
        bytes += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
}

size_t Spill::chunks_in_use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_use_;
}

size_t Spill::chunks_at_most() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return at_most_;
}

SpillStream& SpillStream::operator=(SpillStream&& other) noexcept {
    if (this != &other) {
        // Our chunks must go back while spill_ still names the spill they came from.
        clear();
        spill_ = other.spill_;
        chunks_ = std::move(other.chunks_);
        size_ = other.size_;
        other.chunks_.clear();
        other.size_ = 0;
    }
    return *this;
}

void SpillStream::clear() {
    if (spill_ && !chunks_.empty()) spill_->release(chunks_);
    chunks_.clear();
    size_ = 0;
}

void SpillStream::read(uint64_t offset, uint8_t* bytes, size_t n) const {
    // Compared by subtraction, because offset + n could wrap round and pass.
    if (offset > size_ || n > size_ - offset) throw PackError("read past the end of a temporary stream");
    while (n > 0) {
        const size_t chunk = static_cast<size_t>(offset / Spill::chunk_size);
        const size_t within = static_cast<size_t>(offset % Spill::chunk_size);
        // Ten bytes at offset 65,530 become 6 from the end of chunk 0 and 4 from the start of
        // chunk 1.
        const size_t take = std::min(n, Spill::chunk_size - within);
        spill_->read(chunks_[chunk], within, bytes, take);
        bytes += take;
        n -= take;
        offset += take;
    }
}

void SpillStream::copy_to(ByteSink& out) const {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[Spill::chunk_size]);
    for (uint64_t at = 0; at < size_;) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(Spill::chunk_size, size_ - at));
        read(at, buffer.get(), take);
        out.put(buffer.get(), take);
        at += take;
    }
}

SpillWriter::SpillWriter(Spill& spill, SpillStream& stream)
    : spill_(spill), stream_(stream), buffer_(new uint8_t[Spill::chunk_size]) {
    stream_.clear();
    stream_.spill_ = &spill;
}

SpillWriter::~SpillWriter() = default;

void SpillWriter::put(const uint8_t* bytes, size_t n) {
    while (n > 0) {
        const size_t take = std::min(n, Spill::chunk_size - used_);
        std::memcpy(buffer_.get() + used_, bytes, take);
        used_ += take;
        bytes += take;
        n -= take;
        if (used_ == Spill::chunk_size) write_chunk();
    }
}

void SpillWriter::finish() {
    write_chunk();
    finished_ = true;
}

void SpillWriter::write_chunk() {
    // Tested before finished_, so finish() may be called again, and a stream of exactly 65,536
    // bytes gets no empty second chunk.
    if (used_ == 0) return;
    if (finished_) throw PackError("a temporary stream was written after its end");
    const uint32_t chunk = spill_.allocate();
    // Recorded before the write, so that the stream still gives the chunk back if the write
    // throws.
    stream_.chunks_.push_back(chunk);
    spill_.write(chunk, buffer_.get(), used_);
    stream_.size_ += used_;
    used_ = 0;
}

}  // namespace packer
