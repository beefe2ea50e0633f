#pragma once
// What the codec tests and fuzz targets share: deterministic test data,
// zlib's raw deflate and inflate as oracles, engine work areas, read sources
// and write sinks for the engines' callbacks, and small streams and a session
// for the stream classes.
//
// No GoogleTest in here, since the fuzz targets use it too: a helper that
// cannot do its job throws std::runtime_error, which fails the test (or
// stops the fuzz run) that called it.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/CompressStream.h"
#include "codec/Deflate.h"
#include "codec/Inflate.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/SessionDouble.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Test data.

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// A deterministic mix of what archives hold: text from a small vocabulary,
// binary records, incompressible noise, runs, and copies from up to 60000
// bytes back (beyond a deflate window, within a Deflate64 one).
inline Bytes makeMix(size_t size, uint64_t seed) {
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        std::string w;
        for (uint32_t n = 2 + rng.below(9); n != 0; --n)
            w += static_cast<char>('a' + rng.below(26));
        words.push_back(w);
    }
    Bytes out;
    out.reserve(size + 70000);
    while (out.size() < size) {
        uint32_t const kind = rng.below(10);
        if (kind < 4) {
            for (uint32_t n = 500 + rng.below(8000); n != 0; --n) {
                std::string const& w = words[rng.below(16) == 0 ? rng.below(300) : rng.below(40)];
                out.insert(out.end(), w.begin(), w.end());
                out.push_back(rng.below(12) == 0 ? '\n' : ' ');
            }
        } else if (kind < 6) {
            uint32_t id = rng.next();
            for (uint32_t n = 100 + rng.below(600); n != 0; --n) {
                ++id;
                uint8_t rec[16] = {0x7F, 'R', static_cast<uint8_t>(rng.below(4)), 0};
                std::memcpy(rec + 4, &id, 4);
                uint32_t v = rng.below(1000);
                std::memcpy(rec + 8, &v, 4);
                out.insert(out.end(), rec, rec + 16);
            }
        } else if (kind < 7) {
            for (uint32_t n = 1000 + rng.below(6000); n != 0; --n)
                out.push_back(static_cast<uint8_t>(rng.next()));
        } else if (kind < 8) {
            out.insert(out.end(), 10 + rng.below(5000), static_cast<uint8_t>(rng.next()));
        } else if (out.size() > 1000) {
            size_t const back =
                1 + rng.below(static_cast<uint32_t>(std::min<size_t>(out.size(), 60000)));
            size_t const len = std::min<size_t>(back, 100 + rng.below(3000));
            size_t const from = out.size() - back;
            for (size_t i = 0; i < len; ++i)
                out.push_back(out[from + i]);
        }
    }
    out.resize(size);
    return out;
}

// Incompressible bytes.
inline Bytes makeRandom(size_t size, uint64_t seed) {
    Rng rng{seed + 12345};
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng.next());
    return out;
}

// ---------------------------------------------------------------------------
// zlib as the oracle: raw deflate (window bits -15) and raw inflate.

struct ZlibConfig {
    char const* name;
    int level;
    int strategy;
    bool fullFlushMidway;  // a Z_FULL_FLUSH after the first half
    int memLevel = 8;      // 1 ends a block every few dozen symbols
};

// Every level and strategy, and a full flush halfway.
inline constexpr ZlibConfig kZlibConfigs[] = {
    {"Level0", 0, Z_DEFAULT_STRATEGY, false},
    {"Level1", 1, Z_DEFAULT_STRATEGY, false},
    {"Level2", 2, Z_DEFAULT_STRATEGY, false},
    {"Level3", 3, Z_DEFAULT_STRATEGY, false},
    {"Level4", 4, Z_DEFAULT_STRATEGY, false},
    {"Level5", 5, Z_DEFAULT_STRATEGY, false},
    {"Level6", 6, Z_DEFAULT_STRATEGY, false},
    {"Level7", 7, Z_DEFAULT_STRATEGY, false},
    {"Level8", 8, Z_DEFAULT_STRATEGY, false},
    {"Level9", 9, Z_DEFAULT_STRATEGY, false},
    {"Fixed", 6, Z_FIXED, false},
    {"HuffmanOnly", 6, Z_HUFFMAN_ONLY, false},
    {"Rle", 6, Z_RLE, false},
    {"FullFlush", 6, Z_DEFAULT_STRATEGY, true},
};

inline Bytes zlibDeflate(std::span<uint8_t const> data, ZlibConfig const& config) {
    z_stream z{};
    if (deflateInit2(&z, config.level, Z_DEFLATED, -15, config.memLevel, config.strategy) != Z_OK)
        throw std::runtime_error("zlib deflateInit2 failed");
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t const half = config.fullFlushMidway ? data.size() / 2 : 0;
    z.next_in = const_cast<Bytef*>(data.data());
    bool ok = true;
    if (half) {
        z.avail_in = static_cast<uInt>(half);
        ok = deflate(&z, Z_FULL_FLUSH) == Z_OK;
    }
    z.avail_in = static_cast<uInt>(data.size() - half);
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    if (!ok) throw std::runtime_error("zlib deflate did not finish");
    return out;
}

inline Bytes zlibDeflate(std::span<uint8_t const> data, int level = 6) {
    return zlibDeflate(data, {"", level, Z_DEFAULT_STRATEGY, false});
}

// Raw inflate into out, which may take one byte more than expected; false
// when the data is invalid or does not end cleanly with its last byte.
inline bool zlibInflate(std::span<uint8_t const> compressed, Bytes& out, size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expected + 1, 0);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int const r = inflate(&z, Z_FINISH);
    bool const clean = r == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return clean;
}

// ---------------------------------------------------------------------------
// The engines' block interface: work areas and the callbacks' ends.

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A heap block of exactly the engine's size, so that the sanitizer build
// sees any access beyond it.
class WorkArea {
  public:
    using Free = FreeDeleter;
    explicit WorkArea(size_t size) : block(std::malloc(size)) {
        if (!block) throw std::bad_alloc();
    }
    void* get() const { return block.get(); }

  private:
    std::unique_ptr<void, FreeDeleter> block;
};

struct InflateWorkArea : WorkArea {
    InflateWorkArea() : WorkArea(qzGetInflateBufferSize()) {}
};

struct DeflateWorkArea : WorkArea {
    DeflateWorkArea() : WorkArea(qzGetDeflateBufferSize()) {}
};

// Input for a read callback in pieces of at most `step` bytes, or, when
// steps is given, of at most steps[call % steps.size()] bytes.
struct StepSource {
    std::span<uint8_t const> data;
    size_t step;
    size_t pos = 0;
    unsigned calls = 0;
    bool endSeen = false;        // a call has returned 0
    unsigned callsAfterEnd = 0;  // calls made after that
    std::span<uint32_t const> steps = {};

    static unsigned int read(void* buffer, unsigned int size, void* context) {
        auto& s = *static_cast<StepSource*>(context);
        size_t const limit = s.steps.empty() ? s.step : s.steps[s.calls % s.steps.size()];
        ++s.calls;
        if (s.endSeen) ++s.callsAfterEnd;
        size_t const n = std::min({size_t{size}, limit, s.data.size() - s.pos});
        if (n) std::memcpy(buffer, s.data.data() + s.pos, n);
        s.pos += n;
        if (n == 0) s.endSeen = true;
        return static_cast<unsigned int>(n);
    }
};

// Output of a write callback, with the size of each call.
struct RunSink {
    Bytes bytes;
    std::vector<uint32_t> runs;

    static void write(void const* buffer, unsigned int size, void* context) {
        auto& s = *static_cast<RunSink*>(context);
        auto const* p = static_cast<uint8_t const*>(buffer);
        s.bytes.insert(s.bytes.end(), p, p + size);
        s.runs.push_back(size);
    }
};

// The callbacks of one whole inflate run share one context.
struct WholeRun {
    StepSource source;
    RunSink sink;
    static unsigned int read(void* b, unsigned int n, void* c) {
        return StepSource::read(b, n, &static_cast<WholeRun*>(c)->source);
    }
    static void write(void const* b, unsigned int n, void* c) {
        RunSink::write(b, n, &static_cast<WholeRun*>(c)->sink);
    }
};

// qzinflate over input in pieces of at most step bytes.
inline int32_t inflateWhole(WorkArea& work, std::span<uint8_t const> input, size_t step,
                            int32_t mode, WholeRun& run) {
    run.source = StepSource{input, step};
    return qzinflate(WholeRun::read, WholeRun::write, work.get(), &run, mode);
}

// The pull interface: reads into a heap buffer of exactly outSize bytes
// until it returns 0; error receives qzinflate_error after the last call.
inline Bytes inflatePull(WorkArea& work, StepSource& source, size_t outSize, int32_t mode,
                         int32_t* error) {
    if (qzinflate_reset(StepSource::read, work.get(), &source, mode) != 0)
        throw std::runtime_error("qzinflate_reset refused");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[outSize]);
    Bytes out;
    for (;;) {
        uint32_t const n = qzinflate_read(work.get(), buffer.get(), static_cast<uint32_t>(outSize));
        if (n > outSize) throw std::runtime_error("qzinflate_read gave more than asked");
        if (qzinflate_error(work.get()) != 0 || n == 0) break;
        out.insert(out.end(), buffer.get(), buffer.get() + n);
    }
    *error = qzinflate_error(work.get());
    return out;
}

// Our deflate through the block interface, chunk bytes per write (0: one
// write of everything); type 1 deflate, 0 Deflate64.
inline Bytes deflateBlock(std::span<uint8_t const> in, unsigned int level, unsigned int type = 1,
                          size_t chunk = 0) {
    DeflateWorkArea work;
    RunSink sink;
    if (qzdeflate_reset(&RunSink::write, work.get(), &sink, level, type) != 0)
        throw std::runtime_error("qzdeflate_reset refused");
    if (chunk == 0) chunk = std::max<size_t>(in.size(), 1);
    for (size_t at = 0; at < in.size(); at += chunk) {
        auto const n = static_cast<unsigned int>(std::min(chunk, in.size() - at));
        if (qzdeflate_write(work.get(), in.data() + at, n) != 0)
            throw std::runtime_error("qzdeflate_write failed");
    }
    if (qzdeflate_flush(work.get()) != 0) throw std::runtime_error("qzdeflate_flush failed");
    return std::move(sink.bytes);
}

// ---------------------------------------------------------------------------
// The stream classes' surroundings.

// The factory wants a session and uses nothing of it.
using TestSession = testsupport::SessionDouble;

// Not a QzException: the stream classes turn it into 109.
struct ForeignFailure {};

// An inner stream over a growing byte vector that can misbehave as real
// ones do: reads shorter than asked (readSteps, cycled), writes that stop
// at a capacity, no relative seek, and a throw from the n-th read or write.
class TestStream final : public QzImplements<QzStream> {
  public:
    TestStream() = default;
    explicit TestStream(Bytes initial) : data(std::move(initial)) {}

    Bytes data;
    size_t position = 0;
    size_t capacity = std::numeric_limits<size_t>::max();
    std::vector<uint32_t> readSteps;  // empty: as much as asked
    bool seekable = true;             // Qz_STREAM_SEEK: can seek relative
    // The 1-based read or write call that throws (0: none); throwCode 0
    // throws a ForeignFailure instead of a QzException.
    unsigned throwOnRead = 0;
    unsigned throwOnWrite = 0;
    uint32_t throwCode = QzErr::FileUnclassified;
    // Not null: the throw is a QzFileException naming this file.
    wchar_t const* throwFile = nullptr;
    Qz_STREAM_STATE hideBits = 0;  // status bits it does not report
    unsigned reads = 0;
    unsigned writes = 0;
    unsigned seeks = 0;

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        if (++reads == throwOnRead) fail();
        size_t n = std::min<size_t>(count, data.size() - std::min(position, data.size()));
        if (!readSteps.empty()) n = std::min<size_t>(n, readSteps[(reads - 1) % readSteps.size()]);
        if (n) std::memcpy(buffer, data.data() + position, n);
        position += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* bytes, uint32_t count) override {
        if (++writes == throwOnWrite) fail();
        size_t const n = std::min<size_t>(count, capacity - std::min(position, capacity));
        if (data.size() < position + n) data.resize(position + n);
        if (n) std::memcpy(data.data() + position, bytes, n);
        position += n;
        return static_cast<uint32_t>(n);
    }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        if (offset == 0 && origin == Qz_SEEK_CURRENT) return position;
        if (!seekable) throw QzException(QzErr::SeekNotPossible);
        ++seeks;
        int64_t const base = origin == Qz_SEEK_CURRENT ? static_cast<int64_t>(position)
                             : origin == Qz_SEEK_END   ? static_cast<int64_t>(data.size())
                                                       : 0;
        position = static_cast<size_t>(std::max<int64_t>(0, base + offset));
        return position;
    }
    uint64_t tell() override { return position; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override {
        Qz_STREAM_STATE bits = Qz_STREAM_READ | Qz_STREAM_INPUT | Qz_STREAM_WRITE;
        if (seekable) bits |= Qz_STREAM_POSITION | Qz_STREAM_SEEK;
        if (position >= data.size()) bits |= Qz_STREAM_END;
        return bits & ~hideBits;
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

  private:
    [[noreturn]] void fail() const {
        if (throwCode == 0) throw ForeignFailure{};
        if (throwFile) throw QzFileException(throwCode, throwFile, 0);
        throw QzException(throwCode);
    }
};

// Reads stream to its end, at most chunk bytes per read.
inline Bytes readAll(QzStream& stream, size_t chunk) {
    Bytes out;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        uint32_t const got = stream.read(buffer.data(), static_cast<uint32_t>(chunk));
        if (got > chunk) throw std::runtime_error("read gave more than asked");
        if (got == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
}

// Writes data to stream in pieces of the sizes in cuts (cycled), then closes
// it; a write that takes fewer bytes than given throws.
inline void writeInCuts(QzCompressStream& stream, Bytes const& data,
                        std::vector<size_t> const& cuts) {
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        size_t const n = std::min(cuts[i % cuts.size()], data.size() - at);
        if (stream.write(data.data() + at, static_cast<uint32_t>(n)) != n)
            throw std::runtime_error("a write took fewer bytes than given");
        at += n;
    }
    stream.close();
}

}  // namespace codectest
