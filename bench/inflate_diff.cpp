// inflate_diff CORPUS: every observable result of our inflater on a set of
// raw streams, one line per stream, mode, interface and read pattern, for
// comparing two builds line by line (diff of the two outputs). CORPUS is a
// file of records, each a 32-bit little-endian length and that many bytes
// (bench/inflate_diff_corpus.py makes one).
// Each stream runs as Deflate and as Deflate64 through the pulled reads
// (qzinflate_read), the whole run (qzinflate) and the stream interface, at
// buffer sizes 1, 7, 4,096, 65,536, whole and a changing cycle, with input
// whole and in 997-byte pieces. A line holds a digest of the output, of every
// call's count, the error and the unused input. Output past 8 MiB is cut off
// (the line says so), so that a stream of long matches stays quick.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/InflateInto.h"
#include "codec/Inflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kMaxOutput = size_t{8} << 20;
constexpr uint32_t kCyclePattern = UINT32_MAX;
constexpr uint32_t kCycle[] = {1, 70000, 3, 4096, 65536, 13, 131072, 2, 999};

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(void const* p, size_t n) {
        auto const* b = static_cast<unsigned char const*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    void add64(uint64_t v) { add(&v, sizeof v); }
};

// The buffer size of the i-th call; 0 stands for whole.
uint32_t sizeAt(uint32_t pattern, size_t i) {
    if (pattern == 0) return 1u << 27;
    if (pattern == kCyclePattern) return kCycle[i % std::size(kCycle)];
    return pattern;
}

// One output buffer for every run, grown to the largest size asked.
Bytes& outputBuffer() {
    static Bytes buffer;
    return buffer;
}

void pulled(Bytes const& in, int32_t mode, uint32_t pattern, uint32_t piece, Bytes& work) {
    bench::MemoryJob src{in.data(), in.size()};
    src.piece = piece;
    qzinflate_reset(&bench::MemoryJob::read, work.data(), &src, mode);
    Digest out, calls;
    Bytes& buf = outputBuffer();
    size_t total = 0, i = 0;
    bool cut = false;
    for (;; ++i) {
        uint32_t const size = sizeAt(pattern, i);
        if (buf.size() < size) buf.resize(size);
        uint32_t const n = qzinflate_read(work.data(), buf.data(), size);
        calls.add64(n);
        out.add(buf.data(), n);
        total += n;
        if (n == 0 || qzinflate_error(work.data()) != 0) break;
        if (total > kMaxOutput) {
            cut = true;
            break;
        }
    }
    void* place = nullptr;
    uint32_t const unused = qzinflate_unused(work.data(), &place);
    Digest rest;
    if (place) rest.add(place, unused);
    std::printf(
        "read %s size=%u piece=%u out=%zu/%016llx calls=%zu/%016llx err=%d unused=%u/%016llx "
        "fetched=%zu%s\n",
        mode == Qz_INFLATE_DEFLATE ? "d" : "d64", pattern, piece, total,
        static_cast<unsigned long long>(out.h), i, static_cast<unsigned long long>(calls.h),
        qzinflate_error(work.data()), unused, static_cast<unsigned long long>(rest.h), src.pos,
        cut ? " cut" : "");
}

// The whole run hands the same context to both callbacks.
struct WholeJob {
    bench::MemoryJob src;
    Digest out, runs;
    size_t total = 0;
    static unsigned int read(void* buffer, unsigned int want, void* context) {
        return bench::MemoryJob::read(buffer, want, &static_cast<WholeJob*>(context)->src);
    }
    static void write(void const* buffer, unsigned int size, void* context) {
        auto* s = static_cast<WholeJob*>(context);
        s->runs.add64(size);
        if (s->total <= kMaxOutput) s->out.add(buffer, size);
        s->total += size;
    }
};

void whole(Bytes const& in, int32_t mode, uint32_t piece, Bytes& work) {
    // Only short streams: the whole run cannot be stopped early.
    if (in.size() > 300000) return;
    WholeJob job{.src = {in.data(), in.size()}};
    job.src.piece = piece;
    int32_t const r = qzinflate(&WholeJob::read, &WholeJob::write, work.data(), &job, mode);
    void* place = nullptr;
    uint32_t const unused = qzinflate_unused(work.data(), &place);
    Digest rest;
    if (place) rest.add(place, unused);
    std::printf(
        "whole %s piece=%u out=%zu/%016llx runs=%016llx r=%d unused=%u/%016llx fetched=%zu\n",
        mode == Qz_INFLATE_DEFLATE ? "d" : "d64", piece, job.total,
        static_cast<unsigned long long>(job.out.h), static_cast<unsigned long long>(job.runs.h), r,
        unused, static_cast<unsigned long long>(rest.h), job.src.pos);
}

void stream(Bytes const& in, int32_t mode, uint32_t pattern, uint32_t piece) {
    QzEngineStream s{};
    s.zalloc = _QzTessel_zalloc;
    s.zfree = _QzTessel_zfree;
    if (qzInflateStreamInit(&s, mode) != 0) {
        std::printf("stream init failed\n");
        return;
    }
    Digest out, calls;
    Bytes& buf = outputBuffer();
    size_t pos = 0, i = 0;
    int32_t r = 0;
    bool cut = false;
    for (;; ++i) {
        uint32_t const size = sizeAt(pattern, i);
        if (buf.size() < size) buf.resize(size);
        size_t const give = piece ? std::min<size_t>(piece, in.size() - pos) : in.size() - pos;
        s.next_in = in.data() + pos;
        s.avail_in = static_cast<uint32_t>(give);
        s.next_out = buf.data();
        s.avail_out = size;
        bool const last = pos + give == in.size();
        r = qzInflateStream(&s, last ? Qz_INFLATE_FINISH : 0);
        uint32_t const produced = size - s.avail_out;
        size_t const used = give - s.avail_in;
        pos += used;
        out.add(buf.data(), produced);
        calls.add64(produced);
        calls.add64(used);
        calls.add64(static_cast<uint64_t>(static_cast<int64_t>(r)));
        if (r != Qz_INFLATE_STREAM_OK) break;
        if (s.total_out > kMaxOutput) {
            cut = true;
            break;
        }
        // No progress with all input given and room left: the stream asks
        // for more than there is.
        if (produced == 0 && used == 0 && last && s.avail_out != 0) break;
        if (i > 100000000) break;
    }
    std::printf(
        "stream %s size=%u piece=%u out=%llu/%016llx calls=%zu/%016llx r=%d in=%llu "
        "left=%zu%s\n",
        mode == Qz_INFLATE_DEFLATE ? "d" : "d64", pattern, piece,
        static_cast<unsigned long long>(s.total_out), static_cast<unsigned long long>(out.h), i,
        static_cast<unsigned long long>(calls.h), r, static_cast<unsigned long long>(s.total_in),
        in.size() - pos, cut ? " cut" : "");
    qzInflateStreamEnd(&s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inflate_diff CORPUS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    Bytes corpus((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Bytes work(qzGetInflateBufferSize());
    constexpr uint32_t kPatterns[] = {1, 7, 4096, 65536, 0, kCyclePattern};
    size_t at = 0, index = 0;
    while (at + 4 <= corpus.size()) {
        uint32_t const n = corpus[at] | corpus[at + 1] << 8 | corpus[at + 2] << 16 |
                           uint32_t{corpus[at + 3]} << 24;
        at += 4;
        if (n > corpus.size() - at) break;
        Bytes const in(corpus.begin() + static_cast<ptrdiff_t>(at),
                       corpus.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
        std::printf("# stream %zu bytes=%u\n", index++, n);
        for (int32_t mode : {Qz_INFLATE_DEFLATE, Qz_INFLATE_DEFLATE64}) {
            for (uint32_t piece : {0u, 997u}) {
                for (uint32_t pattern : kPatterns) {
                    // A byte at a time only on short streams.
                    if (pattern == 1 && in.size() > 20000) continue;
                    pulled(in, mode, pattern, piece, work);
                    stream(in, mode, pattern, piece);
                }
                whole(in, mode, piece, work);
            }
        }
    }
    return 0;
}
