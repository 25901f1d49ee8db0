// Throughput of stored extraction by a real self-extracting file, next to
// `cp` of the same files in the same run.
//
//   extract_bench [--corpus DIR] [--runs N] [--scratch DIR] [--build DIR]
//
// The corpus files (default /work/corpus, made by the shared
// make_corpus.sh) go into one archive as stored entries under 8.3 names; the
// build's `tallyset sfx` makes BENCH.EXE of it. Each run extracts it into an
// empty folder (mapped as drive C:, output to /dev/null) and copies the same
// files with `cp` into another empty folder; runs alternate, and the folders
// are emptied outside the timing. The first extraction is compared byte for
// byte with the corpus before anything is timed. Reports the medians, MB/s
// of output and the ratio extraction / cp, also as the median and quartiles
// of the ratios of each run's pair (the machine is shared: a pair measured
// side by side drifts together); and, as yardsticks for what the extractor's
// way of moving data can reach, a plain loop of read and write in 65,024-byte
// blocks and one in 65,536-byte blocks (this program started as
// "extract_bench --copy-loop SIZE FILES... DIR"). cp copies inside the kernel
// (copy_file_range), without a pass through user memory; the extractor, like
// any DOS program, reads each block into its memory and writes it out from
// there.
//
// Sources alike: cp and the loops copy files that this program writes into
// its work folder, each by one write, as `tallyset sfx` writes BENCH.EXE,
// not the corpus folder itself: the page cache holds a file as it was
// written or read in, and reading the corpus folder as make_corpus.sh left it
// took 9.3 ms against 4.8 ms for the same bytes freshly written (cp: 21.8 ms
// against 18.5), which favoured the extractor.
//
// Where the time goes (stored extraction of the 55 MB corpus, AMD EPYC,
// ext4, medians of 21 interleaved rounds): cp 20.1 ms; the read/write loop
// 22.4 ms in 65,536-byte blocks but 30.8 ms in 65,024-byte ones; the
// extractor 33.7 ms. The block size is the cost: ext4 builds the page cache
// of a file written in order from folios as large as each write's length
// and position allow, so 64 KiB-aligned writes get one 64 KiB folio each,
// and writes that start and end off those boundaries (65,024 = 127 x 512;
// 61,440-byte blocks cost as much) get five or six smaller ones for the same
// bytes, each allocated, charged, put on the LRU and given its buffers apart. The extractor's
// blocks are 65,024 bytes by its memory rules, so 8 to 9 ms come on top of
// what cp pays; the CRC-16 adds 2.2 ms, start-up, directory searches and
// console output under 1 ms. The loops run in this program, whose start-up
// (a shared C++ runtime) is about 1 ms slower than the extractor's. See
// bench/NOTES.md for what was tried.
//
// With --method 10 or 11 the entries are packed with that method, and each
// run pairs the extraction with decoding the same packed streams in this
// process, as the extractor offers them (packer/stream_decoder.h): the difference of each
// pair, per byte of output, is what the whole extraction adds to the
// decoder's own time (start-up, reading, CRC-16, creating and writing the
// files). Writing the output files alone is measured too: a loop that
// writes the corpus in 65,024-byte blocks into an empty folder, as the
// extractor's file writes are.
//
// Tried and kept: the CRC-16 went from the table (2.5 ns per byte, the
// extraction then ran at a quarter of cp) through slicing by eight (0.6 ns)
// and four interleaved slicing lanes (0.38 ns) to carry-less folding
// (0.09 ns). Tried and dropped: timing children started by fork from this
// process while it held the corpus in memory, which added the copying of
// its page tables to every run, cp's more than the extractor's in relative
// terms.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "packer/archive_writer.h"
#include "packer/encoders.h"
#include "packer/stream_decoder.h"

namespace fs = std::filesystem;

namespace {

struct CorpusFile {
    const char* host;
    const char* dos;
};
// The shared corpus and the 8.3 names its files get in the archive.
constexpr CorpusFile corpus_files[] = {
    {"english.txt", "ENGLISH.TXT"}, {"source.tar", "SOURCE.TAR"}, {"x86_64.so", "X86_64.SO"},
    {"data.json", "DATA.JSN"},     {"repetitive.log", "REPETITI.LOG"},
};

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "extract_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

extern "C" char** environ;

// Runs argv in cwd with extra environment; gives seconds, exits on failure.
// posix_spawn, so that starting a process costs the same whatever this
// program holds in memory.
double timed(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.push_back(*e);
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "extract_bench: %s failed (status %d)\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return s;
}

void empty_folder(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The value below which a share q of v lies (nearest rank).
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Writes bytes to path by one write call (a short write is continued).
void write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (fd < 0 || done != bytes.size() || ::close(fd) != 0) {
        std::fprintf(stderr, "extract_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The output files' share: writes each file of sizes into dir in 65,024-byte
// blocks from one buffer, as the extractor writes its output block.
int write_loop(int argc, char** argv) {
    static char block[65024];
    const std::string dir = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string name = dir + "/" + std::to_string(i);
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return 1;
        for (unsigned long long left = std::strtoull(argv[i], nullptr, 10); left > 0;) {
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(left, sizeof block));
            if (::write(out, block, n) != static_cast<ssize_t>(n)) return 1;
            left -= n;
        }
        if (::close(out) != 0) return 1;
    }
    return 0;
}

}  // namespace

// The yardstick: read and write in blocks of the given size (at most 64 KiB).
int copy_loop(int argc, char** argv) {
    static char block[65536];
    const size_t size = std::min<size_t>(sizeof block, std::strtoul(argv[2], nullptr, 10));
    if (size == 0) return 1;
    const std::string dir = argv[argc - 1];
    for (int i = 3; i < argc - 1; ++i) {
        const int in = ::open(argv[i], O_RDONLY);
        const std::string name = dir + "/" + fs::path(argv[i]).filename().string();
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) return 1;
        ssize_t n;
        while ((n = ::read(in, block, size)) > 0)
            if (::write(out, block, static_cast<size_t>(n)) != n) return 1;
        ::close(in);
        if (::close(out) != 0) return 1;
    }
    return 0;
}

// The decoded mode: extraction, in-process decoding and the write loop,
// alternating, each extraction into an empty folder.
template <class Extract>
int time_decoded(packer::ArchiveContents& contents, int method, uint64_t total, int runs, const std::string& work,
                 Extract extract) {
    const decoders::Decoder& decoder = *decoders::decoder_for(static_cast<uint8_t>(method));
    const packer::Encoder& encoder = *packer::encoder_for(static_cast<uint8_t>(method));
    std::vector<std::vector<uint8_t>> packed;
    std::vector<std::string> write_args{fs::canonical("/proc/self/exe").string(), "--write-loop", work + "/w"};
    for (const packer::ArchiveMember& m : contents.members) {
        packed.push_back(encoder.encode(m.data.data(), m.data.size()));
        write_args.push_back(std::to_string(m.data.size()));
    }
    contents.members.clear();
    contents.members.shrink_to_fit();
    std::vector<uint8_t> state((decoders::decoder_state_size() + 15u) & ~15u);
    const packer::DrivePlan plan = packer::plan_extractor();
    auto decode_all = [&] {
        const auto start = std::chrono::steady_clock::now();
        size_t n = 0;
        for (const auto& p : packed) n += packer::feed_decoder(decoder, p.data(), p.size(), plan, nullptr, &state).produced;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (n != total) {
            std::fprintf(stderr, "extract_bench: in-process decoding gave %zu bytes, not %llu\n", n,
                         static_cast<unsigned long long>(total));
            std::exit(1);
        }
        return s;
    };
    auto write_files = [&] { return timed(write_args, work, {}); };
    decode_all();
    empty_folder(work + "/w");
    write_files();

    std::vector<double> xs, ds, ws, added;
    const std::string x_out = work + "/x";
    for (int r = 0; r < runs; ++r) {
        empty_folder(x_out);
        xs.push_back(extract());
        ds.push_back(decode_all());
        added.push_back((xs.back() - ds.back()) * 1e9 / static_cast<double>(total));
        empty_folder(work + "/w");
        ws.push_back(write_files());
    }
    fs::remove_all(work);

    const double mx = median(xs), md = median(ds), mw = median(ws);
    const double mb = static_cast<double>(total) / 1e6, bytes = static_cast<double>(total);
    std::printf("corpus: %zu files, %llu bytes, method %d, %d runs each\n", packed.size(),
                static_cast<unsigned long long>(total), method, runs);
    std::printf("extraction (whole process)  median %.4f s  %8.1f MB/s  %.3f ns/byte\n", mx, mb / mx,
                mx * 1e9 / bytes);
    std::printf("in-process decoding         median %.4f s  %8.1f MB/s  %.3f ns/byte\n", md, mb / md,
                md * 1e9 / bytes);
    std::printf("writing the files alone     median %.4f s  %8.1f MB/s  %.3f ns/byte  (65,024-byte blocks)\n",
                mw, mb / mw, mw * 1e9 / bytes);
    std::printf("added by extraction, per byte, of each run's pair: median %.3f ns, quartiles %.3f to %.3f\n",
                median(added), quantile(added, 0.25), quantile(added, 0.75));
    std::printf("RESULT\tsfx-m%d\t%.6f\t%.1f\n", method, mx, mb / mx);
    std::printf("RESULT\tinproc-m%d\t%.6f\t%.1f\n", method, md, mb / md);
    std::printf("RESULT\twrite-loop\t%.6f\t%.1f\n", mw, mb / mw);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 4 && std::string(argv[1]) == "--copy-loop") return copy_loop(argc, argv);
    if (argc > 3 && std::string(argv[1]) == "--write-loop") return write_loop(argc, argv);
    std::string corpus = "/work/corpus", scratch = fs::temp_directory_path().string();
    std::string build = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    int runs = 15;
    int method = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--corpus" && i + 1 < argc) corpus = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--scratch" && i + 1 < argc) scratch = argv[++i];
        else if (a == "--build" && i + 1 < argc) build = argv[++i];
        else if (a == "--method" && i + 1 < argc) method = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: extract_bench [--method 2|10|11] [--corpus DIR] [--runs N] [--scratch DIR] "
                         "[--build DIR]\n");
            return 2;
        }
    }

    const std::string work = scratch + "/tallyset-extract-bench-" + std::to_string(::getpid());
    fs::create_directories(work + "/sfx");
    fs::create_directories(work + "/src");
    if (method != 2 && !(method >= 0 && method <= 255 && decoders::decoder_for(static_cast<uint8_t>(method)) &&
                         packer::encoder_for(static_cast<uint8_t>(method)))) {
        std::fprintf(stderr, "extract_bench: method %d: 2, 10 or 11\n", method);
        return 2;
    }
    packer::ArchiveContents contents;
    std::vector<std::string> sources;
    uint64_t total = 0;
    for (const CorpusFile& f : corpus_files) {
        packer::ArchiveMember m;
        m.name = f.dos;
        m.data = read_all(corpus + "/" + f.host);
        m.method = static_cast<uint8_t>(method);
        total += m.data.size();
        sources.push_back(work + "/src/" + f.host);
        write_whole(sources.back(), m.data);
        contents.members.push_back(std::move(m));
    }
    std::string error;
    auto archive = packer::write_archive(contents, &error);
    if (!archive) {
        std::fprintf(stderr, "extract_bench: %s\n", error.c_str());
        return 1;
    }
    {
        std::ofstream out(work + "/bench.arc", std::ios::binary);
        out.write(reinterpret_cast<const char*>(archive->data()), static_cast<std::streamsize>(archive->size()));
    }
    archive.reset();
    const std::string sfx = work + "/sfx/BENCH.EXE";
    timed({build + "/tallyset", "sfx", work + "/bench.arc", "-o", sfx}, work, {});

    const std::string x_out = work + "/x", c_out = work + "/c";
    const std::string drives = "TALLYSET_DRIVES=C=" + x_out;
    auto extract = [&] { return timed({sfx}, x_out, {drives}); };
    std::vector<std::string> cp{"cp"};
    cp.insert(cp.end(), sources.begin(), sources.end());
    cp.push_back(c_out);
    auto copy = [&] { return timed(cp, work, {}); };
    const std::string l_out = work + "/l";
    auto loop_of = [&](const char* size) {
        std::vector<std::string> loop{fs::canonical("/proc/self/exe").string(), "--copy-loop", size};
        loop.insert(loop.end(), sources.begin(), sources.end());
        loop.push_back(l_out);
        return loop;
    };
    const std::vector<std::string> loop = loop_of("65024"), loop64 = loop_of("65536");
    auto copy_by_loop = [&] { return timed(loop, work, {}); };
    auto copy_by_loop64 = [&] { return timed(loop64, work, {}); };

    // Verify before timing.
    empty_folder(x_out);
    extract();
    for (size_t i = 0; i < contents.members.size(); ++i) {
        if (read_all(x_out + "/" + contents.members[i].name) != contents.members[i].data) {
            std::fprintf(stderr, "extract_bench: %s differs after extraction\n", contents.members[i].name.c_str());
            return 1;
        }
    }
    if (method != 2) return time_decoded(contents, method, total, runs, work, extract);
    contents.members.clear();  // keep this process small while it times others
    contents.members.shrink_to_fit();
    empty_folder(c_out);
    copy();  // a first run of each outside the timing, as the check was for the extractor
    empty_folder(l_out);
    copy_by_loop();
    empty_folder(l_out);
    copy_by_loop64();

    std::vector<double> xs, cs, ls, l64s, ratios;
    for (int r = 0; r < runs; ++r) {
        empty_folder(x_out);
        xs.push_back(extract());
        empty_folder(c_out);
        cs.push_back(copy());
        ratios.push_back(cs.back() / xs.back());
        empty_folder(l_out);
        ls.push_back(copy_by_loop());
        empty_folder(l_out);
        l64s.push_back(copy_by_loop64());
    }
    fs::remove_all(work);

    const double mx = median(xs), mc = median(cs), ml = median(ls), ml64 = median(l64s);
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("corpus: %zu files, %llu bytes, %d runs each\n", sources.size(),
                static_cast<unsigned long long>(total), runs);
    std::printf("stored extraction  median %.4f s  %8.1f MB/s\n", mx, mb / mx);
    std::printf("cp                 median %.4f s  %8.1f MB/s\n", mc, mb / mc);
    std::printf("read/write loop    median %.4f s  %8.1f MB/s  (65,024-byte blocks)\n", ml, mb / ml);
    std::printf("read/write loop    median %.4f s  %8.1f MB/s  (65,536-byte blocks)\n", ml64, mb / ml64);
    std::printf("ratio (extraction / cp throughput): %.2f\n", mc / mx);
    std::printf("ratio of each run's pair (extraction / cp): median %.2f, quartiles %.2f to %.2f\n",
                median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75));
    std::printf("ratio (extraction / read/write loop, 65,024-byte blocks): %.2f\n", ml / mx);
    std::printf("ratio (65,024-byte / 65,536-byte read/write loop): %.2f\n", ml64 / ml);
    std::printf("RESULT\tsfx-stored\t%.6f\t%.1f\n", mx, mb / mx);
    std::printf("RESULT\tcp\t%.6f\t%.1f\n", mc, mb / mc);
    std::printf("RESULT\tread-write-loop\t%.6f\t%.1f\n", ml, mb / ml);
    std::printf("RESULT\tread-write-loop-64k\t%.6f\t%.1f\n", ml64, mb / ml64);
    return 0;
}
