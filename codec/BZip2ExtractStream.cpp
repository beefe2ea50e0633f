#include "codec/BZip2ExtractStream.h"

#include <cstring>
#include <new>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"

namespace {

// What begins a bzip2 stream: "BZh" and the block size digit.
constexpr uint32_t kMagicBytes = 4;

bool magicPrefix(unsigned char const* bytes, uint32_t count) {
    static constexpr unsigned char kMagic[] = {'B', 'Z', 'h'};
    for (uint32_t i = 0; i < count && i < sizeof kMagic; ++i)
        if (bytes[i] != kMagic[i]) return false;
    return count < kMagicBytes || (bytes[3] >= '1' && bytes[3] <= '9');
}

bool allZero(unsigned char const* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

BZip2ExtractStream::BZip2ExtractStream(uint32_t size, Input input) noexcept
    : CompressStream(false), bufferSize(size), kind(input) {
    std::memset(&decoder, 0, sizeof decoder);
}

BZip2ExtractStream::~BZip2ExtractStream() {
    // Ends the decoder, which holds the block memory; a destructor cannot
    // report a failure.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<BZip2ExtractStream> BZip2ExtractStream::create(QzStream* stream, uint32_t bufferSize,
                                                     Input input) {
    // With no input space the decoder would read nothing, for ever; the
    // magic of a following stream must fit in it whole.
    if (!stream || bufferSize == 0 || (input == Input::WholeFile && bufferSize < kMagicBytes))
        throw QzException(QzErr::InvalidArgument);
    QzPtr<BZip2ExtractStream> result = qzMake<BZip2ExtractStream>(bufferSize, input);
    result->reset(stream, 65535, 0);
    return result;
}

void* BZip2ExtractStream::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzTrailingGarbage>(this, id)) return own;
    return CompressStream::getInterface(id);
}

void BZip2ExtractStream::algorithmStart() {
    std::memset(&decoder, 0, sizeof decoder);
    if (input.getSize() != bufferSize) input.allocate(bufferSize, false);
    if (BZ2_bzDecompressInit(&decoder, 0, 0) != BZ_OK) throw QzException(QzCodecErr::EngineStart);
    finished = false;
    garbage = false;
    pendingError.reset();
    state |= kStarted;
}

void BZip2ExtractStream::algorithmEnd() {
    if (!(state & kStarted)) return;
    state &= static_cast<uint16_t>(~kStarted);
    if (BZ2_bzDecompressEnd(&decoder) != BZ_OK) throw QzException(QzCodecErr::EngineFinish);
}

bool BZip2ExtractStream::fillInput(uint32_t kept) {
    // The kept bytes are fewer than a magic's, so fewer than the buffer's.
    unsigned char* const data = input.getData();
    if (kept != 0) std::memmove(data, decoder.next_in, kept);
    uint32_t got = 0;
    try {
        got = inner->read(data + kept, bufferSize - kept);
    } catch (...) {
        // Passed on unchanged; the decoder missed input, so it stays failed.
        pendingError.keepCaught();
        throw;
    }
    if (got > bufferSize - kept) got = bufferSize - kept;  // a faulty inner stream cannot overrun
    decoder.next_in = reinterpret_cast<char*>(data);
    decoder.avail_in = kept + got;
    compressBytes += got;
    return got != 0;
}

bool BZip2ExtractStream::streamFollows(bool& moreInput) {
    while (moreInput && decoder.avail_in < kMagicBytes)
        moreInput = fillInput(decoder.avail_in);
    auto const* next = reinterpret_cast<unsigned char const*>(decoder.next_in);
    // A magic cut short by the input's end is a stream cut short: the
    // decoder tells it.
    if (magicPrefix(next, decoder.avail_in)) return true;
    garbage = !allZero(next, decoder.avail_in);
    while (moreInput && !garbage) {
        moreInput = fillInput();
        garbage =
            !allZero(reinterpret_cast<unsigned char const*>(decoder.next_in), decoder.avail_in);
    }
    decoder.avail_in = 0;
    return false;
}

void BZip2ExtractStream::decode() {
    bool moreInput = true;
    while (decoder.avail_out != 0 && !finished) {
        if (decoder.avail_in == 0) {
            // The inner stream ended earlier and the decoder wants more.
            if (!moreInput) pendingError.fail(QzCodecErr::DataEnded);
            moreInput = fillInput();
        }
        int const result = BZ2_bzDecompress(&decoder);
        if (result == BZ_DATA_ERROR) pendingError.fail(QzCodecErr::CorruptData);
        if (result < 0) pendingError.fail(QzCodecErr::EngineRun);
        if (result != BZ_STREAM_END) continue;
        if (moreInput && decoder.avail_in == 0) moreInput = fillInput();
        if (decoder.avail_in == 0 || (kind == Input::WholeFile && !streamFollows(moreInput))) {
            finished = true;
            break;
        }
        // Another bzip2 stream follows and is decoded as a continuation of
        // this one: a fresh decoder takes over the record's input and output.
        char* const nextIn = decoder.next_in;
        unsigned int const availIn = decoder.avail_in;
        char* const nextOut = decoder.next_out;
        unsigned int const availOut = decoder.avail_out;
        state &= static_cast<uint16_t>(~kStarted);
        BZ2_bzDecompressEnd(&decoder);
        std::memset(&decoder, 0, sizeof decoder);
        // Ending the data quietly here would pass a cut archive as whole.
        if (BZ2_bzDecompressInit(&decoder, 0, 0) != BZ_OK)
            pendingError.fail(QzCodecErr::EngineStart);
        state |= kStarted;
        decoder.next_in = nextIn;
        decoder.avail_in = availIn;
        decoder.next_out = nextOut;
        decoder.avail_out = availOut;
    }
}

uint32_t BZip2ExtractStream::read(void* buffer, uint32_t count) {
    requireInner();
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    decoder.next_out = static_cast<char*>(buffer);
    decoder.avail_out = count;
    try {
        decode();
    } catch (...) {
        decoder.next_out = nullptr;
        decoder.avail_out = 0;
        throw;
    }
    uint32_t const delivered = count - decoder.avail_out;
    // The caller's buffer is not kept past this call.
    decoder.next_out = nullptr;
    decoder.avail_out = 0;
    normalBytes += delivered;
    return delivered;
}
