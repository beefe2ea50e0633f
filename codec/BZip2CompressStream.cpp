/*
 * Runs written bytes through libbzip2 into one fixed output buffer, which goes to the inner stream
 * when it fills and again at the end of a write. algorithmStart readies the encoder, write feeds
 * it with BZ_RUN, and close completes the stream with BZ_FINISH before ending it. These steps
 * share encoder.avail_out as the record of how much output is waiting, and pendingError, which
 * stops further work after a failure until algorithmStart clears it.
 */
#include "codec/BZip2CompressStream.h"

#include <cstring>
#include <new>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr int kWorkFactor = 30;

}  // namespace

BZip2CompressStream::BZip2CompressStream(uint32_t size) noexcept
    : CompressStream(true), bufferSize(size) {
    std::memset(&encoder, 0, sizeof encoder);
}

BZip2CompressStream::~BZip2CompressStream() {
    // Callers close first and see the errors there; a destructor cannot
    // report one.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<BZip2CompressStream> BZip2CompressStream::create(QzStream* stream, uint16_t level,
                                                       uint32_t bufferSize) {
    // With no output space the encoder could never finish.
    if (!stream || bufferSize == 0) throw QzException(QzErr::InvalidArgument);
    // A level of 0 or 12 becomes 9 here, before the encoder sees it: BZ2_bzCompressInit refuses
    // block sizes outside 1 to 9.
    if (level < 1 || level > 9) level = 9;
    QzPtr<BZip2CompressStream> result = qzMake<BZip2CompressStream>(bufferSize);
    result->reset(stream, level, 0);
    return result;
}

void BZip2CompressStream::algorithmStart() {
    // The zeroed record leaves the allocation callbacks null, so libbzip2 uses malloc and free.
    std::memset(&encoder, 0, sizeof encoder);
    if (output.getSize() != bufferSize) output.allocate(bufferSize, false);
    if (BZ2_bzCompressInit(&encoder, level, 0, kWorkFactor) != BZ_OK)
        throw QzException(QzCodecErr::EngineStart);
    encoder.next_out = reinterpret_cast<char*>(output.getData());
    encoder.avail_out = bufferSize;
    pendingError.reset();
    // Set only once the encoder exists, so after a failed start algorithmEnd and finish have
    // nothing to act on.
    state |= kStarted;
}

void BZip2CompressStream::algorithmEnd() {
    if (!(state & kStarted)) return;
    // Cleared before the call that can throw, so a second algorithmEnd never ends the same encoder
    // twice.
    state &= static_cast<uint16_t>(~kStarted);
    if (BZ2_bzCompressEnd(&encoder) != BZ_OK) throw QzException(QzCodecErr::EngineFinish);
}

uint32_t BZip2CompressStream::flushOutput() {
    requireInner();
    pendingError.throwIfFailed();
    // With a 4096 byte buffer and 1000 bytes still free, 3096 are waiting.
    uint32_t const pending = bufferSize - encoder.avail_out;
    if (pending == 0) return 0;
    try {
        writeInner(output.getData(), pending);
    } catch (...) {
        // Inner exceptions pass on unchanged; their code is what later calls
        // throw, since the bytes they lost cannot be made up.
        pendingError.keepCaught();
        throw;
    }
    encoder.next_out = reinterpret_cast<char*>(output.getData());
    encoder.avail_out = bufferSize;
    return pending;
}

uint32_t BZip2CompressStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    normalBytes += count;
    if (count == 0) {
        flushOutput();
        return 0;
    }
    // libbzip2's input pointer is not const, but the encoder only reads it.
    encoder.next_in = const_cast<char*>(static_cast<char const*>(data));
    encoder.avail_in = count;
    int result = BZ_RUN_OK;
    while (encoder.avail_in != 0) {
        // Room is made before the call, since BZ_RUN with a full output buffer could make no
        // progress.
        if (encoder.avail_out == 0) flushOutput();
        result = BZ2_bzCompress(&encoder, BZ_RUN);
        if (result < 0) break;
    }
    encoder.next_in = nullptr;
    encoder.avail_in = 0;
    // Output made before an encoder error is still handed on; this must precede recording the
    // error, because flushOutput throws once one is recorded.
    flushOutput();
    if (result < 0) pendingError.fail(QzCodecErr::EngineRun);
    return count;
}

void BZip2CompressStream::flush() {
    flushOutput();
}

void BZip2CompressStream::finish() {
    pendingError.throwIfFailed();
    if (!(state & kStarted)) return;
    for (;;) {
        int const result = BZ2_bzCompress(&encoder, BZ_FINISH);
        if (result < 0) pendingError.fail(QzCodecErr::EngineFinish);
        // Read before flushOutput, which makes the whole buffer free again and would hide whether
        // the encoder had stopped for lack of space.
        bool const roomLeft = encoder.avail_out != 0;
        flushOutput();
        if (result == BZ_STREAM_END) return;
        // Free space with the stream unfinished: the encoder cannot go on.
        if (roomLeft) pendingError.fail(QzCodecErr::EngineFinish);
    }
}

void BZip2CompressStream::close() {
    if (!inner) return;
    try {
        finish();
        algorithmEnd();
    } catch (...) {
        try {
            // Releases the encoder when finish threw; if algorithmEnd itself threw, kStarted is
            // already clear and this returns at once.
            algorithmEnd();
        } catch (...) {
        }
        inner = nullptr;
        throw;
    }
    inner = nullptr;
}
