/*
 * Input from write or copyFrom goes to coder, which starts a liblzma encoder and sends the item's
 * header on first use, then to code, which drives the encoder and sends its output through
 * writeInner. code works on current without testing it, so coder has to run first. pendingError
 * refuses further coding after a failure until algorithmStart clears it, and owed lets close
 * produce an empty item when none has ended since the reset.
 */
#include "codec/LZMACompressStream.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kBlock = 0x10000;  // bytes per source read and per inner write
constexpr uint32_t kMinDictionary = 4096;
constexpr uint32_t kMaxDictionary = 16777216;
constexpr uint32_t kLc4Above = 0xC00000;  // larger dictionaries use 4 literal context bits

}  // namespace

// One item being coded: liblzma's coder and the output block it fills.
struct LZMACompressStream::Coder {
    lzma_stream stream = LZMA_STREAM_INIT;
    std::vector<uint8_t> out = std::vector<uint8_t>(kBlock);
    bool started = false;

    ~Coder() {
        // Dropping current is therefore enough to give back the encoder's memory on every path.
        if (started) lzma_end(&stream);
    }
};

LZMACompressStream::LZMACompressStream(uint16_t lvl, uint16_t opts, uint64_t size) noexcept
    : CompressStream(true), expectedSize(size) {
    level = lvl;
    options = opts;
}

LZMACompressStream::~LZMACompressStream() = default;

QzPtr<LZMACompressStream> LZMACompressStream::create(QzStream* stream, uint16_t level,
                                                     uint16_t options, uint64_t expectedSize) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<LZMACompressStream> result = qzMake<LZMACompressStream>(level, options, expectedSize);
    result->reset(stream, level, options);
    return result;
}

void* LZMACompressStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, QzCompressStreamCopyFrom, LZMACompressStream>(this, id);
}

// A size of 1000 gives (1000 + 511) with the low nine bits cleared, 1024; coder raises such small
// results to 4096 for the encoder. The upper bound is tested before the addition, so a size of all
// ones cannot wrap round to a tiny dictionary.
uint32_t LZMACompressStream::dictionaryFor(uint64_t size) {
    if (size == 0) return kMinDictionary;
    if (size >= kMaxDictionary) return kMaxDictionary;
    return static_cast<uint32_t>((size + 511) & ~uint64_t{511});
}

// The result is never below the request, so a decoder that trusts the header has a large enough
// window. For 5000, 4096 is too small and 3 << 11 = 6144 is returned; 16777216 is a power of two
// and comes back unchanged. Requests above 3 << 30 get all ones.
uint32_t LZMACompressStream::recordedDictionary(uint32_t requested) {
    if (requested <= kMinDictionary) return kMinDictionary;
    // 4096, 6144, 8192, 12288, ...
    for (uint32_t bit = 12; bit < 32; ++bit) {
        if ((uint32_t{1} << bit) >= requested) return uint32_t{1} << bit;
        if ((uint32_t{3} << (bit - 1)) >= requested) return uint32_t{3} << (bit - 1);
    }
    return ~uint32_t{0};
}

void LZMACompressStream::algorithmStart() {
    current.reset();
    owed = true;
    pendingError.reset();
    CompressStream::algorithmStart();
}

void LZMACompressStream::algorithmEnd() {
    current.reset();
    owed = false;
    CompressStream::algorithmEnd();
}

void LZMACompressStream::restart(QzStream* stream, QzCodecSetup const& setup) {
    expectedSize = setup.size;
    CompressStream::restart(stream, setup);
}

LZMACompressStream::Coder& LZMACompressStream::coder(uint64_t size) {
    // An item under way keeps the dictionary it started with; size matters only when a new one
    // begins.
    if (current) return *current;
    uint32_t const dictionary = dictionaryFor(size);
    lzma_options_lzma lz{};
    if (lzma_lzma_preset(&lz, 6)) pendingError.fail(QzCodecErr::EngineRun);
    // liblzma takes no dictionary below 4096 bytes, the smallest the header records.
    lz.dict_size = std::max(dictionary, kMinDictionary);
    // liblzma refuses lc + lp above 4, so 4 literal context bits are possible only because lp
    // stays 0.
    lz.lc = dictionary <= kLc4Above ? 3 : 4;
    lz.lp = 0;
    lz.pb = 2;
    lz.mode = (level & 1) ? LZMA_MODE_NORMAL : LZMA_MODE_FAST;
    lz.nice_len = 128;
    lz.mf = LZMA_MF_BT4;
    lz.depth = 0;
    lz.ext_flags = (options & kNoEndMarker) ? 0 : LZMA_LZMA1EXT_ALLOW_EOPM;
    lz.ext_size_low = ~uint32_t{0};
    lz.ext_size_high = ~uint32_t{0};
    std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA1EXT, &lz}, {LZMA_VLI_UNKNOWN, nullptr}}};

    // The coder stays local until the header is out. If starting it or writing the header throws,
    // it is freed here and current remains empty.
    auto made = std::make_unique<Coder>();
    lzma_ret const started = lzma_raw_encoder(&made->stream, filters.data());
    made->started = true;  // lzma_end frees what a failed start left
    if (started == LZMA_MEM_ERROR) pendingError.fail(QzErr::OutOfMemory);
    if (started != LZMA_OK) pendingError.fail(QzCodecErr::EngineRun);

    // Version 4.65, 5 property bytes: (pb * 5 + lp) * 9 + lc, then the
    // dictionary size.
    uint32_t const recorded = recordedDictionary(dictionary);
    // With pb 2, lp 0 and lc 3 the property byte is (2 * 5 + 0) * 9 + 3 = 93, or 94 with lc 4. The
    // dictionary size goes low byte first: 6144 is stored as 0, 24, 0, 0.
    uint8_t const header[9] = {4,
                               65,
                               5,
                               0,
                               static_cast<uint8_t>((lz.pb * 5 + lz.lp) * 9 + lz.lc),
                               static_cast<uint8_t>(recorded),
                               static_cast<uint8_t>(recorded >> 8),
                               static_cast<uint8_t>(recorded >> 16),
                               static_cast<uint8_t>(recorded >> 24)};
    writeInner(header, sizeof header);
    made->stream.next_out = made->out.data();
    made->stream.avail_out = kBlock;
    current = std::move(made);
    return *current;
}

void LZMACompressStream::code(uint8_t const* data, size_t count, bool finish) {
    Coder& item = *current;
    lzma_stream& s = item.stream;
    s.next_in = data;
    s.avail_in = count;
    // Output leaves in whole blocks, the last one when the item ends.
    for (;;) {
        lzma_ret const ret = lzma_code(&s, finish ? LZMA_FINISH : LZMA_RUN);
        if (s.avail_out == 0 || ret == LZMA_STREAM_END) {
            // A full block has nothing free and sends all 65536 bytes; an item ending with 65000
            // bytes free sends 536.
            writeInner(item.out.data(), kBlock - static_cast<uint32_t>(s.avail_out));
            s.next_out = item.out.data();
            s.avail_out = kBlock;
        }
        // This is the only normal way out when finishing, as the encoder may still hold enough
        // data to fill several blocks.
        if (ret == LZMA_STREAM_END) return;
        if (ret == LZMA_MEM_ERROR) pendingError.fail(QzErr::OutOfMemory);
        if (ret != LZMA_OK) pendingError.fail(QzCodecErr::CorruptData);
        // Running, the coder keeps what it has not coded yet in its window.
        if (!finish && s.avail_in == 0 && s.avail_out != 0) return;
    }
}

uint32_t LZMACompressStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    try {
        coder(expectedSize);
        code(static_cast<uint8_t const*>(data), count, false);
    } catch (...) {
        // A half-coded item cannot be continued, so its encoder goes at once.
        current.reset();
        pendingError.failCaught(true);
    }
    normalBytes += count;
    return count;
}

void LZMACompressStream::close() {
    // An item is ended if it was started or is still owed. After a copyFrom with no later write
    // neither holds, so no extra empty item follows the copied one.
    if (inner && (state & kStarted) && (current || owed) && !pendingError.failed()) {
        try {
            coder(expectedSize);
            code(nullptr, 0, true);
        } catch (...) {
            // The failure is only kept here, so that the base class still closes; the last line of
            // the method then throws it.
            pendingError.keepCaught(true);
        }
        current.reset();
        owed = false;
    }
    CompressStream::close();
    pendingError.throwIfFailed();
}

void LZMACompressStream::copyFrom(QzStream* source, uint64_t size, uint64_t* bytesIn,
                                  uint64_t* bytesOut) {
    if (!source) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    requireInner();
    QzPtr<QzStream> const held(source);  // kept for the length of the call
    try {
        // Data from earlier writes becomes an item of its own, because the copied one needs a
        // fresh header and a dictionary sized for its source.
        if (current) {
            code(nullptr, 0, true);
            current.reset();
        }
        coder(size);
        std::vector<uint8_t> in(kBlock);
        for (;;) {
            uint32_t got = source->read(in.data(), kBlock);
            if (got > kBlock) got = kBlock;  // a faulty source cannot overrun
            normalBytes += got;
            // The empty read that marks the source's end also finishes the item, so an empty
            // source still yields a header and an end.
            code(in.data(), got, got == 0);
            if (got == 0) break;
        }
        current.reset();
        owed = false;
    } catch (...) {
        current.reset();
        pendingError.failCaught(true);
    }
    if (bytesIn) *bytesIn = normalBytes;
    if (bytesOut) *bytesOut = compressBytes;
}
