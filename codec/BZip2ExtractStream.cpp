#include "codec/BZip2ExtractStream.h"

#include <cstring>
#include <new>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"

BZip2ExtractStream::BZip2ExtractStream(uint32_t size) noexcept
    : CompressStream(false), bufferSize(size) {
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

QzPtr<BZip2ExtractStream> BZip2ExtractStream::create(QzStream* stream, uint32_t bufferSize) {
    // With no input space the decoder would read nothing, for ever.
    if (!stream || bufferSize == 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<BZip2ExtractStream> result = qzMake<BZip2ExtractStream>(bufferSize);
    result->reset(stream, 65535, 0);
    return result;
}

void BZip2ExtractStream::algorithmStart() {
    std::memset(&decoder, 0, sizeof decoder);
    if (input.getSize() != bufferSize) input.allocate(bufferSize, false);
    if (BZ2_bzDecompressInit(&decoder, 0, 0) != BZ_OK) throw QzException(QzCodecErr::EngineStart);
    finished = false;
    pendingError.reset();
    state |= kStarted;
}

void BZip2ExtractStream::algorithmEnd() {
    if (!(state & kStarted)) return;
    state &= static_cast<uint16_t>(~kStarted);
    if (BZ2_bzDecompressEnd(&decoder) != BZ_OK) throw QzException(QzCodecErr::EngineFinish);
}

bool BZip2ExtractStream::fillInput() {
    uint32_t got = 0;
    try {
        got = inner->read(input.getData(), bufferSize);
    } catch (...) {
        // Passed on unchanged; the decoder missed input, so it stays failed.
        pendingError.keepCaught();
        throw;
    }
    if (got > bufferSize) got = bufferSize;  // a faulty inner stream cannot overrun
    if (got == 0) return false;
    decoder.next_in = reinterpret_cast<char*>(input.getData());
    decoder.avail_in = got;
    compressBytes += got;
    return true;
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
        if (decoder.avail_in == 0) {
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
