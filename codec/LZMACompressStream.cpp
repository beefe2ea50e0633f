#include "codec/LZMACompressStream.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "codec/CompressErrors.h"
#include "foundation/QzException.h"

namespace {

constexpr uint32_t kBlock = 0x10000;  // bytes per source read and per inner write
constexpr uint32_t kMinDictionary = 4096;
constexpr uint32_t kMaxDictionary = 16777216;
constexpr uint32_t kLc4Above = 0xC00000;  // larger dictionaries use 4 literal context bits

struct EndCoder {
    void operator()(lzma_stream* s) const { lzma_end(s); }
};

}  // namespace

LZMACompressStream::LZMACompressStream(uint16_t lvl, uint16_t opts) noexcept
    : CompressStream(true) {
    level = lvl;
    options = opts;
}

QzPtr<LZMACompressStream> LZMACompressStream::create(QzStream* stream, uint16_t level,
                                                     uint16_t options) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    LZMACompressStream* const object = new (std::nothrow) LZMACompressStream(level, options);
    if (!object) throw QzException(QzErr::OutOfMemory);
    QzPtr<LZMACompressStream> result(object);
    result->reset(stream, level, options);
    return result;
}

QzPtr<QzCompressStream> LZMACompressStream::createForMethod(QzStream* stream, Qz_COMPRESS_METHOD,
                                                            uint16_t level, uint16_t options,
                                                            uint32_t) {
    return create(stream, level, options);
}

void* LZMACompressStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, QzCompressStreamCopyFrom, LZMACompressStream>(this, id);
}

uint32_t LZMACompressStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint32_t LZMACompressStream::dictionaryFor(uint64_t size) {
    if (size == 0) return kMinDictionary;
    if (size >= kMaxDictionary) return kMaxDictionary;
    return static_cast<uint32_t>((size + 511) & ~uint64_t{511});
}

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
    pendingError.reset();
    CompressStream::algorithmStart();
}

void LZMACompressStream::copyFrom(QzStream* source, uint64_t size, uint64_t* bytesIn,
                                  uint64_t* bytesOut) {
    if (!source) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    requireInner();
    QzPtr<QzStream> const held(source);  // kept for the length of the call
    try {
        compress(source, dictionaryFor(size));
    } catch (...) {
        pendingError.failCaught(true);
    }
    if (bytesIn) *bytesIn = normalBytes;
    if (bytesOut) *bytesOut = compressBytes;
}

void LZMACompressStream::compress(QzStream* source, uint32_t dictionary) {
    lzma_options_lzma lz{};
    if (lzma_lzma_preset(&lz, 6)) pendingError.fail(QzCodecErr::EngineRun);
    // liblzma takes no dictionary below 4096 bytes, the smallest the header records.
    lz.dict_size = std::max(dictionary, kMinDictionary);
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

    lzma_stream coder = LZMA_STREAM_INIT;
    lzma_ret const started = lzma_raw_encoder(&coder, filters.data());
    std::unique_ptr<lzma_stream, EndCoder> const guard(&coder);
    if (started == LZMA_MEM_ERROR) pendingError.fail(QzErr::OutOfMemory);
    if (started != LZMA_OK) pendingError.fail(QzCodecErr::EngineRun);

    // Version 4.65, 5 property bytes: (pb * 5 + lp) * 9 + lc, then the
    // dictionary size.
    uint32_t const recorded = recordedDictionary(dictionary);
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

    std::vector<uint8_t> in(kBlock);
    std::vector<uint8_t> out(kBlock);
    bool sourceEnded = false;
    coder.next_out = out.data();
    coder.avail_out = kBlock;
    for (;;) {
        if (coder.avail_in == 0 && !sourceEnded) {
            uint32_t got = source->read(in.data(), kBlock);
            if (got > kBlock) got = kBlock;  // a faulty source cannot overrun
            normalBytes += got;
            sourceEnded = got == 0;
            coder.next_in = in.data();
            coder.avail_in = got;
        }
        lzma_ret const ret = lzma_code(&coder, sourceEnded ? LZMA_FINISH : LZMA_RUN);
        if (coder.avail_out == 0 || ret == LZMA_STREAM_END) {
            writeInner(out.data(), kBlock - static_cast<uint32_t>(coder.avail_out));
            coder.next_out = out.data();
            coder.avail_out = kBlock;
        }
        if (ret == LZMA_STREAM_END) return;
        if (ret == LZMA_MEM_ERROR) pendingError.fail(QzErr::OutOfMemory);
        if (ret != LZMA_OK) pendingError.fail(QzCodecErr::CorruptData);
    }
}
