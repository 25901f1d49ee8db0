// The schedule. Each entry goes through these stages, every stage a task
// that any worker may take:
//   read      the file into its snapshot in the spill, with CRC-16, size
//             and byte counts;
//   candidate method 11: one task per segment and pass, the last segment
//             of a pass to finish starting the next pass (priced by the
//             counts of the whole entry) or, after the last, giving the
//             stream's exact size; method 10: one task per parse;
//   choose    when every candidate is done or given up;
//   code      method 11's tokens into its stream, when it was chosen;
//   check     a compressed stream decoded, by the decoders the extractor
//             runs and as it feeds them, and compared with the snapshot
//             byte for byte: an entry that would not extract as the file
//             is never handed out.
// Tasks of earlier entries go first, and only a few entries are at work
// at once, so entries are done nearly in order and the spill holds little
// more than the entries at work and the streams already chosen.
//
// Candidates compete by a key: size * 4 + rank (stored 0, method 11 1,
// method 10 lookahead 2, greedy 3); the smallest key is chosen. A method 10
// parse whose stream so far already gives a larger key than a finished
// candidate's cannot be chosen any more and stops.
#include "packer/entry_packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>

#include "decoders/decoder.h"
#include "decoders/method11_state.h"
#include "packer/method10_encoder.h"
#include "packer/stream_decoder.h"
#include "platform/host/crc16_sliced.h"

namespace packer {
namespace {

constexpr size_t piece = Spill::chunk_size;

enum : uint64_t { rank_stored = 0, rank_method11 = 1, rank_lookahead = 2, rank_greedy = 3 };

uint64_t key_of(uint64_t size, uint64_t rank) { return size << 2 | rank; }

void lower_to(std::atomic<uint64_t>& a, uint64_t v) {
    uint64_t cur = a.load();
    while (v < cur && !a.compare_exchange_weak(cur, v)) {
    }
}

struct Work {
    size_t index = 0;
    const ProductFile* file = nullptr;
    SpillStream snapshot;
    uint64_t size = 0;
    uint16_t crc = 0;
    uint64_t byte_counts[256] = {};
    std::atomic<uint64_t> best{UINT64_MAX};  // key of the best finished candidate
    std::atomic<int> candidates_left{0};

    // Method 11: the pass at work, its prices, and the counts of its
    // segments done so far; the last pass's tokens, one stream a segment.
    int pass = 0, passes = 0;
    size_t segments = 0;
    std::atomic<size_t> segments_left{0};
    std::mutex counts_mutex;
    Method11Counts counts;
    Method11Prices prices;
    std::vector<SpillStream> tokens;
    uint64_t method11_size = 0;

    SpillStream method10[2];  // lookahead, greedy

    std::atomic<uint64_t> work_done{0};  // bytes worked through, over every stage
    uint64_t work_total = 1;
    int tasks_running = 0;  // guarded by the packer's mutex
    PackedEntry result;
};

class Packer {
public:
    Packer(const std::vector<ProductFile>& files, const PackOptions& options, Spill& spill);
    bool run(const ProgressFn& progress, std::string* error);
    std::vector<PackedEntry> take();

private:
    using Task = std::function<void()>;
    struct Queued {
        size_t entry;
        uint64_t seq;
        Task task;
    };
    struct Later {
        bool operator()(const Queued& a, const Queued& b) const {
            return a.entry != b.entry ? a.entry > b.entry : a.seq > b.seq;
        }
    };

    void submit(size_t entry, Task task);
    void submit_locked(size_t entry, Task task);
    void admit_locked();
    void worker();
    void fail(size_t entry, const std::string& why);
    PackProgress progress_locked() const;

    void read(Work& w);
    void start_candidates(Work& w);
    void submit_pass(Work& w);
    void submit_method10(Work& w);
    void parse_segment(Work& w, size_t k);
    void method10(Work& w, int which);
    void candidate_done(Work& w);
    void code_method11(Work& w);
    void check(Work& w);
    void finish(Work& w);

    const PackOptions& options_;
    Spill& spill_;
    const std::vector<ProductFile>& files_;
    uint64_t stages_ = 1;  // times each byte is worked through, for the progress
    uint64_t total_bytes_ = 0;
    // The entries at work; an entry's state exists only from its admission
    // until its last task has returned, so that a product of many files
    // costs a few kilobytes per entry at work, not per file.
    std::vector<std::unique_ptr<Work>> work_;
    std::vector<PackedEntry> results_;

    std::mutex mutex_;
    std::condition_variable wake_workers_, wake_main_;
    std::priority_queue<Queued, std::vector<Queued>, Later> queue_;
    uint64_t seq_ = 0;
    size_t threads_ = 1;
    size_t next_admit_ = 0, first_open_ = 0, in_flight_ = 0, max_in_flight_ = 4;
    std::vector<bool> done_;
    size_t done_count_ = 0;
    size_t running_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    size_t error_entry_ = 0;
    std::string error_;
    uint64_t bytes_finished_ = 0, unpacked_done_ = 0, packed_done_ = 0;
    bool changed_ = false;
};

Packer::Packer(const std::vector<ProductFile>& files, const PackOptions& options, Spill& spill)
    : options_(options), spill_(spill), files_(files), work_(files.size()), results_(files.size()),
      done_(files.size(), false) {
    const MethodChoice m = options.method;
    const bool m11 = m == MethodChoice::best || m == MethodChoice::method11;
    const bool m10 = m == MethodChoice::best || m == MethodChoice::method10;
    stages_ = 1 + (m11 ? method11_passes(options.level) : 0) + (m10 ? 2 : 0) + (m10 || m11 ? 1 : 0);
    for (const ProductFile& f : files) total_bytes_ += f.size;
    threads_ = options.threads ? options.threads
                               : std::clamp(std::thread::hardware_concurrency(), 1u, max_default_threads);
    max_in_flight_ = 2 * threads_ + 2;
}

void Packer::submit(size_t entry, Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    submit_locked(entry, std::move(task));
}

void Packer::submit_locked(size_t entry, Task task) {
    if (failed_) return;
    queue_.push({entry, seq_++, std::move(task)});
    wake_workers_.notify_one();
}

void Packer::admit_locked() {
    while (next_admit_ < work_.size() && in_flight_ < max_in_flight_) {
        auto w = std::make_unique<Work>();
        w->index = next_admit_;
        w->file = &files_[next_admit_];
        w->work_total = w->file->size * stages_ + 1;
        Work* at = w.get();
        work_[next_admit_] = std::move(w);
        ++in_flight_;
        submit_locked(next_admit_++, [this, at] { read(*at); });
    }
}

void Packer::fail(size_t entry, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Of several failures at once, the one of the earliest file is told,
    // as packing one file after the other would have met it first.
    if (!failed_ || entry < error_entry_) {
        error_ = why;
        error_entry_ = entry;
    }
    failed_ = true;
    while (!queue_.empty()) queue_.pop();
    wake_main_.notify_all();
}

void Packer::worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_workers_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stop_
        Queued q = queue_.top();
        queue_.pop();
        ++running_;
        ++work_[q.entry]->tasks_running;
        lock.unlock();
        try {
            q.task();
        } catch (const std::bad_alloc&) {
            fail(q.entry, "out of memory");
        } catch (const std::exception& e) {
            fail(q.entry, e.what());
        }
        lock.lock();
        --running_;
        // The last task of an entry that is done (another may still be on
        // its way out of a task that ended a candidate) frees its state.
        if (--work_[q.entry]->tasks_running == 0 && done_[q.entry]) work_[q.entry].reset();
        if (running_ == 0 && queue_.empty()) wake_main_.notify_all();
    }
}

PackProgress Packer::progress_locked() const {
    PackProgress p;
    p.entries = work_.size();
    p.entries_done = done_count_;
    p.bytes = total_bytes_;
    p.bytes_done = bytes_finished_;
    p.unpacked_done = unpacked_done_;
    p.packed_done = packed_done_;
    for (size_t i = first_open_; i < next_admit_; ++i) {
        if (done_[i]) continue;
        const Work& w = *work_[i];
        const uint64_t total = w.work_total;
        const uint64_t done = std::min(w.work_done.load(), total);
        p.bytes_done += static_cast<uint64_t>(static_cast<double>(w.file->size) * static_cast<double>(done) /
                                              static_cast<double>(total));
        if (p.current.empty()) p.current = w.file->path + w.file->name;
    }
    return p;
}

bool Packer::run(const ProgressFn& progress, std::string* error) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < threads_; ++i) {
        try {
            threads.emplace_back([this] { worker(); });
        } catch (const std::system_error&) {
            break;  // as many as there are
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    admit_locked();
    if (threads.empty()) {
        // No thread to be had: this one does the work.
        stop_ = true;
        lock.unlock();
        worker();
        lock.lock();
    }
    auto last_report = std::chrono::steady_clock::now();
    for (;;) {
        if (failed_ ? running_ == 0 : done_count_ == work_.size()) break;
        wake_main_.wait_for(lock, std::chrono::milliseconds(100));
        const auto now = std::chrono::steady_clock::now();
        if (progress && !failed_ && (changed_ || now - last_report >= std::chrono::milliseconds(100))) {
            changed_ = false;
            last_report = now;
            const PackProgress p = progress_locked();
            lock.unlock();
            progress(p);
            lock.lock();
        }
    }
    stop_ = true;
    wake_workers_.notify_all();
    lock.unlock();
    for (std::thread& t : threads) t.join();
    if (failed_) {
        if (error) *error = error_;
        return false;
    }
    if (progress) progress(progress_locked());
    return true;
}

std::vector<PackedEntry> Packer::take() { return std::move(results_); }

void Packer::read(Work& w) {
    const ProductFile& f = *w.file;
    // Not blocking: a FIFO put where the file was must not hang the packer.
    const int fd = ::open(f.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw PackError(f.host_path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw PackError(f.host_path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != f.device ||
        static_cast<uint64_t>(st.st_ino) != f.inode)
        throw PackError(f.host_path + ": no longer the file that was listed");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece]);
    SpillWriter out(spill_, w.snapshot);
    uint64_t total = 0;
    uint16_t crc = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PackError(f.host_path + ": " + std::strerror(errno));
        if (n == 0) break;
        const size_t got = static_cast<size_t>(n);
        total += got;
        if (total > f.size) break;
        crc = platform::host::crc16_host(crc, buffer.get(), got);
        for (size_t i = 0; i < got; ++i) ++w.byte_counts[buffer[i]];
        out.put(buffer.get(), got);
        w.work_done += got;
    }
    out.finish();
    if (total != f.size)
        throw PackError(f.host_path + ": changed while it was read (" + std::to_string(f.size) + " bytes when listed)");
    w.size = total;
    w.crc = crc;
    start_candidates(w);
}

void Packer::start_candidates(Work& w) {
    const MethodChoice m = options_.method;
    const bool stored = m == MethodChoice::best || m == MethodChoice::stored;
    const bool m11 = m == MethodChoice::best || m == MethodChoice::method11;
    const bool m10 = m == MethodChoice::best || m == MethodChoice::method10;
    if (stored) lower_to(w.best, key_of(w.size, rank_stored));
    if (m11) {
        w.passes = method11_passes(options_.level);
        w.segments = static_cast<size_t>((w.size + method11_segment - 1) / method11_segment);
        w.tokens.resize(w.segments);
        w.prices = method11_first_prices(w.byte_counts, w.size);
    }
    w.candidates_left = (m11 ? 1 : 0) + (m10 ? 2 : 0);
    if (w.candidates_left == 0) {
        candidate_done(w);
        return;
    }
    // Where method 11 is the quicker, it goes first: its size may then stop
    // a method 10 parse early (on one thread, or with fewer threads than
    // tasks); where it is slower (several passes), method 10 goes first.
    const bool method11_first = w.passes == 1;
    if (m10 && !method11_first) submit_method10(w);
    if (m11) {
        if (w.segments == 0) {
            w.method11_size = method11_packed_size(w.counts);
            lower_to(w.best, key_of(w.method11_size, rank_method11));
            candidate_done(w);
        } else {
            submit_pass(w);
        }
    }
    if (m10 && method11_first) submit_method10(w);
}

void Packer::submit_method10(Work& w) {
    submit(w.index, [this, &w] { method10(w, 0); });
    submit(w.index, [this, &w] { method10(w, 1); });
}

void Packer::submit_pass(Work& w) {
    w.segments_left = w.segments;
    for (size_t k = 0; k < w.segments; ++k) submit(w.index, [this, &w, k] { parse_segment(w, k); });
}

void Packer::parse_segment(Work& w, size_t k) {
    const uint64_t at = uint64_t{k} * method11_segment;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(method11_segment, w.size - at));
    std::vector<uint8_t> view(method11_history + n);
    if (k == 0) {
        std::fill_n(view.begin(), method11_history, method11::space);
        w.snapshot.read(0, view.data() + method11_history, n);
    } else {
        w.snapshot.read(at - method11_history, view.data(), view.size());
    }
    const bool last = w.pass + 1 == w.passes;
    Method11Counts counts;
    if (last) {
        SpillWriter tokens(spill_, w.tokens[k]);
        method11_parse_segment(view.data(), n, at, w.size, options_.level, w.prices, counts, &tokens);
        tokens.finish();
    } else {
        method11_parse_segment(view.data(), n, at, w.size, options_.level, w.prices, counts, nullptr);
    }
    w.work_done += n;
    {
        std::lock_guard<std::mutex> lock(w.counts_mutex);
        w.counts.add(counts);
    }
    if (--w.segments_left != 0) return;
    // The last segment of the pass: every other one has added its counts.
    std::lock_guard<std::mutex> lock(w.counts_mutex);
    if (!last) {
        w.prices = method11_next_prices(w.counts);
        w.counts = Method11Counts{};
        ++w.pass;
        submit_pass(w);
        return;
    }
    w.method11_size = method11_packed_size(w.counts);
    lower_to(w.best, key_of(w.method11_size, rank_method11));
    candidate_done(w);
}

void Packer::method10(Work& w, int which) {
    const uint64_t rank = which == 0 ? rank_lookahead : rank_greedy;
    bool given_up = false;
    {
        SpillWriter out(spill_, w.method10[which]);
        Method10Encoder encoder(which == 0 ? Method10Parse::lookahead : Method10Parse::greedy, out);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece]);
        for (uint64_t at = 0; at < w.size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, w.size - at));
            w.snapshot.read(at, buffer.get(), n);
            encoder.put(buffer.get(), n);
            at += n;
            w.work_done += n;
            // The stream will be at least as long as what is written of it.
            if (w.best.load() < key_of(encoder.bits_so_far() / 8, rank)) {
                given_up = true;
                w.work_done += w.size - at;
                break;
            }
        }
        if (!given_up) {
            encoder.finish();
            out.finish();
        }
    }
    if (given_up) {
        w.method10[which].clear();
    } else {
        lower_to(w.best, key_of(w.method10[which].size(), rank));
    }
    candidate_done(w);
}

void Packer::candidate_done(Work& w) {
    if (--w.candidates_left > 0) return;
    const uint64_t key = w.best.load();
    if (key == UINT64_MAX) throw PackError(w.file->host_path + ": no method gave a stream");
    switch (key & 3) {
        case rank_stored:
            w.result.method = 2;
            w.result.data = std::move(w.snapshot);
            break;
        case rank_method11:
            w.result.method = 11;
            submit(w.index, [this, &w] { code_method11(w); });
            return;
        case rank_lookahead:
        case rank_greedy:
            w.result.method = 10;
            w.result.data = std::move(w.method10[(key & 3) == rank_lookahead ? 0 : 1]);
            submit(w.index, [this, &w] { check(w); });
            return;
    }
    finish(w);
}

void Packer::code_method11(Work& w) {
    {
        SpillWriter out(spill_, w.result.data);
        Method11Coder coder(w.counts, out);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece]);
        for (SpillStream& t : w.tokens) {
            for (uint64_t at = 0; at < t.size();) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, t.size() - at));
                t.read(at, buffer.get(), n);
                coder.tokens(buffer.get(), n);
                at += n;
            }
            t.clear();
        }
        coder.finish();
        out.finish();
    }
    if (w.result.data.size() != w.method11_size)
        throw PackError(w.file->host_path + ": the method 11 stream is not the size its counts gave");
    check(w);
}

void Packer::check(Work& w) {
    if (!stream_restores(w.result.method, w.result.data, w.snapshot))
        throw PackError(w.file->host_path + ": its method " + std::to_string(w.result.method) +
                        " stream does not decode to the file, a fault of the packer (-m 2 stores it)");
    w.work_done += w.size;
    finish(w);
}

void Packer::finish(Work& w) {
    PackedEntry& r = w.result;
    r.file = *w.file;
    r.crc = w.crc;
    r.unpacked_size = static_cast<uint32_t>(w.size);
    if (r.data.size() >= (uint64_t{1} << 31)) throw PackError(w.file->host_path + ": packed data too large");
    r.packed_size = static_cast<uint32_t>(r.data.size());
    w.snapshot.clear();
    w.method10[0].clear();
    w.method10[1].clear();
    w.tokens.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    results_[w.index] = std::move(r);
    done_[w.index] = true;
    ++done_count_;
    --in_flight_;
    while (first_open_ < done_.size() && done_[first_open_]) ++first_open_;
    bytes_finished_ += w.size;
    unpacked_done_ += results_[w.index].unpacked_size;
    packed_done_ += results_[w.index].packed_size;
    changed_ = true;
    admit_locked();
    wake_main_.notify_all();
}

}  // namespace

bool stream_restores(uint8_t method, const SpillStream& packed, const SpillStream& original) {
    const decoders::Decoder* decoder = decoders::decoder_for(method);
    if (!decoder) return false;
    std::unique_ptr<uint8_t[]> expected(new uint8_t[piece]);
    uint64_t at = 0;
    bool same = true;
    const Source read = [&](size_t offset, uint8_t* out, size_t n) {
        packed.read(offset, out, n);
        return true;
    };
    const Sink compare = [&](const uint8_t* bytes, size_t n) {
        while (same && n > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>({n, piece, original.size() - at}));
            if (take == 0) {
                same = false;  // more than the original
                break;
            }
            original.read(at, expected.get(), take);
            same = std::memcmp(bytes, expected.get(), take) == 0;
            bytes += take;
            n -= take;
            at += take;
        }
        return same;
    };
    const DriveResult r = feed_decoder(*decoder, static_cast<size_t>(packed.size()), read, plan_extractor(), compare);
    return same && r.completed && r.violation.empty() && at == original.size();
}

std::optional<PackedFiles> pack_files(const std::vector<ProductFile>& files, const PackOptions& options,
                                      const ProgressFn& progress, std::string* error) {
    try {
        PackedFiles out;
        out.spill = std::make_unique<Spill>(options.temporary_folder);
        Packer packer(files, options, *out.spill);
        if (!packer.run(progress, error)) return std::nullopt;
        out.entries = packer.take();
        return out;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace packer
