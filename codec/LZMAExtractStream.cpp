#include "codec/LZMAExtractStream.h"

#include <lzma.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kBlock = 0x10000;  // bytes per inner read and per target write
constexpr uint32_t kMinDictionary = 4096;
constexpr uint8_t kMaxPropertiesByte = (4 * 5 + 4) * 9 + 8;  // pb 4, lp 4, lc 8

struct EndCoder {
    void operator()(lzma_stream* s) const { lzma_end(s); }
};

}  // namespace

LZMAExtractStream::LZMAExtractStream(uint64_t size) noexcept
    : CompressStream(false), uncompressedSize(size) {}

LZMAExtractStream::~LZMAExtractStream() {
    try {
        close();
    } catch (...) {
    }
}

QzPtr<LZMAExtractStream> LZMAExtractStream::create(QzStream* stream, uint64_t size) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<LZMAExtractStream> result = qzMake<LZMAExtractStream>(size);
    result->reset(stream, 65535, 0);
    return result;
}

void* LZMAExtractStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, LZMAExtractStream>(this, id);
}

uint32_t LZMAExtractStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE LZMAExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

void LZMAExtractStream::algorithmStart() {
    pendingError.reset();
    CompressStream::algorithmStart();
}

void LZMAExtractStream::copyTo(QzStream* target, uint64_t, uint64_t* bytesRead,
                               uint64_t* bytesWritten) {
    requireInner();
    pendingError.throwIfFailed();
    QzPtr<QzStream> const held(target);  // kept for the length of the call
    try {
        expand(target);
    } catch (...) {
        pendingError.failCaught(true);
    }
    if (bytesRead) *bytesRead = compressBytes;
    if (bytesWritten) *bytesWritten = normalBytes;
}

uint32_t LZMAExtractStream::decoderDictionary(uint32_t declared, uint64_t size) {
    // No match reaches further back than the output so far, so a dictionary
    // larger than a known size is never used; the header alone must not
    // decide how much memory an item takes. Smaller dictionaries decode the
    // same with the smallest one liblzma takes.
    uint64_t bounded = declared;
    if (size != kUnknownSize && size < bounded) bounded = size;
    return bounded < kMinDictionary ? kMinDictionary : static_cast<uint32_t>(bounded);
}

uint32_t LZMAExtractStream::readInner(uint8_t* buffer, uint32_t count) {
    if (state & kEndOfInput) return 0;
    uint32_t got = inner->read(buffer, count);
    if (got > count) got = count;  // a faulty inner stream cannot overrun
    compressBytes += got;
    if (got == 0) state |= kEndOfInput;
    return got;
}

void LZMAExtractStream::expand(QzStream* target) {
    // The header arrives in as many reads as the inner stream needs.
    std::array<uint8_t, 9> header{};
    uint32_t have = 0;
    while (have < header.size()) {
        uint32_t const got = readInner(header.data() + have, header.size() - have);
        if (got == 0) pendingError.fail(QzCodecErr::DataEnded);
        have += got;
    }
    // The version bytes 0 and 1 are not looked at.
    if (header[2] != 5 || header[3] != 0) pendingError.fail(QzCodecErr::DataEnded);

    uint8_t lclppb = header[4];
    if (lclppb > kMaxPropertiesByte) pendingError.fail(QzCodecErr::CorruptData);
    lzma_options_lzma lz{};
    if (lzma_lzma_preset(&lz, 6)) pendingError.fail(QzCodecErr::EngineRun);
    lz.lc = lclppb % 9;
    lclppb /= 9;
    lz.lp = lclppb % 5;
    lz.pb = lclppb / 5;
    lz.dict_size = uint32_t{header[5]} | uint32_t{header[6]} << 8 | uint32_t{header[7]} << 16 |
                   uint32_t{header[8]} << 24;
    lz.dict_size = decoderDictionary(lz.dict_size, uncompressedSize);
    lz.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lz.ext_size_low = static_cast<uint32_t>(uncompressedSize);
    lz.ext_size_high = static_cast<uint32_t>(uncompressedSize >> 32);
    std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA1EXT, &lz}, {LZMA_VLI_UNKNOWN, nullptr}}};

    lzma_stream coder = LZMA_STREAM_INIT;
    lzma_ret const started = lzma_raw_decoder(&coder, filters.data());
    std::unique_ptr<lzma_stream, EndCoder> const guard(&coder);
    if (started == LZMA_MEM_ERROR) pendingError.fail(QzErr::OutOfMemory);
    // liblzma refuses lc + lp above 4.
    if (started != LZMA_OK) pendingError.fail(QzCodecErr::CorruptData);

    std::vector<uint8_t> in(kBlock);
    std::vector<uint8_t> out(kBlock);
    coder.next_out = out.data();
    coder.avail_out = kBlock;
    for (;;) {
        // liblzma 5.4.1 can report valid data with a known size as corrupt
        // when its input runs dry at the moment the output buffer fills, so
        // the input is kept topped up until the inner stream ends.
        if (coder.avail_in < kBlock / 2 && !(state & kEndOfInput)) {
            size_t const kept = coder.avail_in;
            if (kept != 0) std::memmove(in.data(), coder.next_in, kept);
            coder.next_in = in.data();
            while (coder.avail_in < kBlock && !(state & kEndOfInput))
                coder.avail_in += readInner(in.data() + coder.avail_in,
                                            kBlock - static_cast<uint32_t>(coder.avail_in));
        }
        bool const ended = (state & kEndOfInput) != 0;
        lzma_ret const ret = lzma_code(&coder, ended ? LZMA_FINISH : LZMA_RUN);
        if (coder.avail_out == 0 || ret == LZMA_STREAM_END) {
            uint32_t const n = kBlock - static_cast<uint32_t>(coder.avail_out);
            if (target && n != 0) {
                // Expanded bytes the target drops would be lost data.
                if (target->write(out.data(), n) < n) pendingError.fail(QzErr::ShortWrite);
            }
            normalBytes += n;
            coder.next_out = out.data();
            coder.avail_out = kBlock;
        }
        if (ret == LZMA_STREAM_END) break;
        if (ret == LZMA_MEM_ERROR) pendingError.fail(QzErr::OutOfMemory);
        // LZMA_BUF_ERROR: the input ended before the data did.
        if (ret != LZMA_OK) pendingError.fail(QzCodecErr::CorruptData);
    }
    // liblzma stops at the known size; more or fewer bytes cannot pass.
    if (uncompressedSize != kUnknownSize && normalBytes != uncompressedSize)
        pendingError.fail(QzCodecErr::CorruptData);
}
