#pragma once
// What the implode and explode tests and the explode fuzz target share: the
// engines driven through both interfaces, and a reference reader of the
// data format that walks it bit by bit and matches each code against the
// code lists, independent of the engine's decode tables.
//
// No GoogleTest in here (the fuzz target uses it too): a helper that cannot
// do its job throws std::runtime_error.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/VKTExplode.h"
#include "codec/VKTImplode.h"
#include "codec/VKTImplodeFormat.h"
#include "tests/codec/CodecTestSupport.h"

namespace vkttest {

using codectest::Bytes;
using codectest::RunSink;
using codectest::StepSource;
using codectest::WorkArea;

struct ImplodeWorkArea : WorkArea {
    ImplodeWorkArea() : WorkArea(qzGetImplodeBufferSize()) {}
};

struct ExplodeWorkArea : WorkArea {
    ExplodeWorkArea() : WorkArea(qzGetExplodeBufferSize()) {}
};

inline Bytes asBytes(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// The block interface, chunk bytes per write (0: one write); the runs the
// write callback received are kept in runs when given.
inline Bytes implodeBlock(std::span<uint8_t const> in, unsigned textMode, unsigned dictionary,
                          size_t chunk = 0, std::vector<uint32_t>* runs = nullptr) {
    ImplodeWorkArea work;
    RunSink sink;
    if (qzimplode_reset(&RunSink::write, work.get(), &sink, textMode, dictionary) != 0)
        throw std::runtime_error("qzimplode_reset refused");
    if (chunk == 0) chunk = std::max<size_t>(in.size(), 1);
    for (size_t at = 0; at < in.size(); at += chunk) {
        auto const n = static_cast<unsigned>(std::min(chunk, in.size() - at));
        if (qzimplode_write(work.get(), in.data() + at, n) != 0)
            throw std::runtime_error("qzimplode_write failed");
    }
    if (qzimplode_flush(work.get()) != 0) throw std::runtime_error("qzimplode_flush failed");
    if (runs) *runs = sink.runs;
    return std::move(sink.bytes);
}

struct ExplodeRun {
    int result = -1;
    Bytes out;
    std::vector<uint32_t> runs;
};

// The block exploder over input delivered step bytes per read (0: as asked).
inline ExplodeRun explodeBlock(std::span<uint8_t const> in, size_t step = 0) {
    ExplodeWorkArea work;
    struct Both {
        StepSource source;
        RunSink sink;
        static unsigned read(void* b, unsigned n, void* c) {
            return StepSource::read(b, n, &static_cast<Both*>(c)->source);
        }
        static void write(void const* b, unsigned n, void* c) {
            RunSink::write(b, n, &static_cast<Both*>(c)->sink);
        }
    } both{StepSource{in, step ? step : SIZE_MAX}, {}};
    ExplodeRun run;
    run.result = qzexplode(&Both::read, &Both::write, work.get(), &both);
    run.out = std::move(both.sink.bytes);
    run.runs = std::move(both.sink.runs);
    return run;
}

inline QzEngineStream freshRecord() {
    QzEngineStream record{};
    record.zalloc = _QzTessel_zalloc;
    record.zfree = _QzTessel_zfree;
    return record;
}

constexpr unsigned char kNoInput = 0;

// The stream interface: input in pieces of inChunk bytes with flush 0, then
// calls without input until the result is 1; at most outRoom bytes of
// output room per call.
inline Bytes implodeStream(std::span<uint8_t const> in, int32_t textMode, int32_t dictionary,
                           size_t inChunk, size_t outRoom) {
    QzEngineStream record = freshRecord();
    if (qzImplodeStreamInit(&record, textMode, dictionary) != 0)
        throw std::runtime_error("qzImplodeStreamInit failed");
    Bytes out;
    std::vector<uint8_t> room(outRoom);
    auto step = [&](int32_t flush) {
        record.next_out = room.data();
        record.avail_out = static_cast<uint32_t>(outRoom);
        int32_t const r = qzImplodeStream(&record, flush);
        out.insert(out.end(), room.data(), room.data() + (outRoom - record.avail_out));
        if (r < 0 || r > 1) throw std::runtime_error("qzImplodeStream failed");
        return r;
    };
    for (size_t at = 0; at < in.size(); at += inChunk) {
        record.next_in = in.data() + at;
        record.avail_in = static_cast<uint32_t>(std::min(inChunk, in.size() - at));
        while (record.avail_in != 0)
            if (step(0) == 1) throw std::runtime_error("finished while input was waiting");
    }
    record.next_in = &kNoInput;
    record.avail_in = 0;
    int guard = 0;
    while (step(2) != 1)
        if (++guard > 10000000) throw std::runtime_error("qzImplodeStream does not finish");
    if (record.total_in != in.size() || record.total_out != out.size())
        throw std::runtime_error("qzImplodeStream totals are off");
    qzImplodeStreamEnd(&record);
    return out;
}

struct StreamRun {
    int32_t result = 0;
    Bytes out;
    uint32_t inputLeft = 0;  // avail_in after the last call
};

// The stream exploder: input in pieces of inChunk bytes (flush 0 while more
// follows, flush 2 with the last piece and after it), at most outRoom bytes
// of output room per call, until a result other than 0.
inline StreamRun explodeStream(std::span<uint8_t const> in, size_t inChunk, size_t outRoom) {
    QzEngineStream record = freshRecord();
    if (qzExplodeStreamInit(&record) != 0) throw std::runtime_error("qzExplodeStreamInit failed");
    StreamRun run;
    std::vector<uint8_t> room(std::max<size_t>(outRoom, 1));
    size_t at = 0;
    record.next_in = &kNoInput;
    for (unsigned calls = 0;; ++calls) {
        if (calls > 100000000) throw std::runtime_error("qzExplodeStream does not end");
        if (record.avail_in == 0 && at < in.size()) {
            record.next_in = in.data() + at;
            record.avail_in = static_cast<uint32_t>(std::min(inChunk, in.size() - at));
            at += record.avail_in;
        }
        bool const last = at == in.size();
        record.next_out = room.data();
        record.avail_out = static_cast<uint32_t>(outRoom);
        run.result = qzExplodeStream(&record, last ? Qz_EXPLODE_FINISH : 0);
        uint32_t const made = static_cast<uint32_t>(outRoom) - record.avail_out;
        if (made > outRoom) throw std::runtime_error("qzExplodeStream gave more than room");
        run.out.insert(run.out.end(), room.data(), room.data() + made);
        if (run.result != 0) break;
        // No progress with input waiting and room left would loop forever.
        if (made == 0 && record.avail_in != 0 && outRoom != 0 && last)
            throw std::runtime_error("qzExplodeStream stalls");
    }
    run.inputLeft = record.avail_in;
    if (record.total_out != run.out.size())
        throw std::runtime_error("qzExplodeStream total_out is off");
    qzExplodeStreamEnd(&record);
    return run;
}

// ---------------------------------------------------------------------------
// The reference reader.

struct Item {
    bool literal;
    uint8_t byte;       // literal
    uint32_t length;    // match
    uint32_t distance;  // match
};

struct Parsed {
    uint8_t textMode = 0;
    uint8_t dictBits = 0;
    std::vector<Item> items;
    Bytes out;
    bool ended = false;      // the end code was read
    size_t bitsUsed = 0;     // through the end code
    bool distanceOk = true;  // no distance before the first byte
};

class BitReader {
  public:
    explicit BitReader(std::span<uint8_t const> b) : bytes(b) {}
    std::optional<uint32_t> bit() {
        if (pos / 8 >= bytes.size()) return std::nullopt;
        uint32_t const v = (bytes[pos / 8] >> (pos % 8)) & 1u;
        ++pos;
        return v;
    }
    std::optional<uint32_t> bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            auto b = bit();
            if (!b) return std::nullopt;
            v |= *b << i;
        }
        return v;
    }
    // Reads bits until they form one of the codes (value least significant
    // bit first, bit count); the symbol index.
    std::optional<uint32_t> code(uint16_t const* codes, uint8_t const* bitCounts, uint32_t count) {
        uint32_t v = 0;
        for (uint32_t n = 1; n <= 16; ++n) {
            auto b = bit();
            if (!b) return std::nullopt;
            v |= *b << (n - 1);
            for (uint32_t s = 0; s < count; ++s)
                if (bitCounts[s] == n && codes[s] == v) return s;
        }
        throw std::runtime_error("no code matches");
    }
    size_t pos = 16;  // past the header

  private:
    std::span<uint8_t const> bytes;
};

// Walks the items of a stream as the format describes them.
inline Parsed parse(std::span<uint8_t const> data) {
    Parsed p;
    if (data.size() < 2) return p;
    p.textMode = data[0];
    p.dictBits = data[1];
    if (p.textMode > 1 || p.dictBits < 4 || p.dictBits > 6) return p;
    BitReader r(data);
    using namespace vkt;
    for (;;) {
        auto flag = r.bit();
        if (!flag) return p;
        if (*flag == 0) {
            std::optional<uint32_t> lit =
                p.textMode ? r.code(kCodes.literal, kLiteralBits, kLiterals) : r.bits(8);
            if (!lit) return p;
            p.items.push_back({true, static_cast<uint8_t>(*lit), 0, 0});
            p.out.push_back(static_cast<uint8_t>(*lit));
            continue;
        }
        auto k = r.code(kCodes.length, kLengthBits, kLengthCodes);
        if (!k) return p;
        auto extra = r.bits(kLengthExtra[*k]);
        if (!extra) return p;
        uint32_t const length = kLengthBase[*k] + *extra;
        if (length == kEndLength) {
            p.ended = true;
            p.bitsUsed = r.pos;
            return p;
        }
        auto high = r.code(kCodes.distance, kCodes.distanceBits, kDistanceCodes);
        if (!high) return p;
        uint32_t const lowBits = length == 2 ? 2 : p.dictBits;
        auto low = r.bits(lowBits);
        if (!low) return p;
        uint32_t const distance = (*high << lowBits) + *low + 1;
        p.items.push_back({false, 0, length, distance});
        if (distance > p.out.size()) {
            p.distanceOk = false;
            return p;
        }
        for (uint32_t i = 0; i < length; ++i)
            p.out.push_back(p.out[p.out.size() - distance]);
    }
}

// Packs items into a stream, for hand-made data.
class Writer {
  public:
    Writer(uint8_t textMode, uint8_t dictBits) : bytes{textMode, dictBits} {}
    void put(uint32_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (bitPos == 0) bytes.push_back(0);
            bytes.back() = static_cast<uint8_t>(bytes.back() | (((value >> i) & 1u) << bitPos));
            bitPos = (bitPos + 1) % 8;
        }
    }
    void literal(uint8_t byte) {
        put(0, 1);
        if (bytes[0])
            put(vkt::kCodes.literal[byte], vkt::kLiteralBits[byte]);
        else
            put(byte, 8);
    }
    void match(uint32_t length, uint32_t distance) {
        put(1, 1);
        uint32_t k = vkt::kLengthCodes - 1;
        while (vkt::kLengthBase[k] > length)
            --k;
        put(vkt::kCodes.length[k], vkt::kLengthBits[k]);
        put(length - vkt::kLengthBase[k], vkt::kLengthExtra[k]);
        if (length == vkt::kEndLength) return;
        uint32_t const lowBits = length == 2 ? 2 : bytes[1];
        uint32_t const high = (distance - 1) >> lowBits;
        put(vkt::kCodes.distance[high], vkt::kCodes.distanceBits[high]);
        put((distance - 1) & ((1u << lowBits) - 1), lowBits);
    }
    Bytes finish() {
        match(vkt::kEndLength, 0);
        return bytes;
    }
    Bytes bytes;

  private:
    uint32_t bitPos = 0;
};

// Data of the kinds an archiver meets, for round trips.
inline Bytes makeText(size_t size, uint64_t seed) {
    codectest::Rng rng{seed + 77};
    static char const* const words[] = {"the ",    "archive ", "of ",  "data ", "and ",
                                        "server ", "Files ",   "zip ", "\r\n",  "compress ",
                                        "E",       "x",        "42 ",  "\t",    "implode "};
    std::string s;
    while (s.size() < size)
        s += words[rng.below(std::size(words))];
    s.resize(size);
    return asBytes(s);
}

}  // namespace vkttest
