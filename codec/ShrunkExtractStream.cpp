/*
 * Expands one shrunk entry in a single run of the decoder: copyTo passes it two static callbacks
 * with the stream as context, readCB pulling from the inner stream and writeCB pushing to the
 * target. Exceptions stop inside the callbacks, which record them in errorCode, and copyTo throws
 * the recorded failure once the decoder has returned.
 */
#include "codec/ShrunkExtractStream.h"

#include <new>

#include "codec/CompressErrors.h"
#include "codec/Unshrink.h"
#include "foundation/object/QzException.h"

ShrunkExtractStream::ShrunkExtractStream(uint64_t size) noexcept
    : CompressStream(false), uncompressedSize(size) {}

ShrunkExtractStream::~ShrunkExtractStream() {
    // An exception leaving a destructor would terminate the program.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<ShrunkExtractStream> ShrunkExtractStream::create(QzStream* stream, uint64_t size) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<ShrunkExtractStream> result = qzMake<ShrunkExtractStream>(size);
    result->reset(stream, 0xFFFF, 0);
    return result;
}

uint32_t ShrunkExtractStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE ShrunkExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

unsigned int ShrunkExtractStream::readCB(void* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<ShrunkExtractStream*>(context);
    // A recorded failure ends the input, so the decoder finishes at once.
    if (!self || self->errorCode.failed() || (self->state & kEndOfInput) || !self->inner) return 0;
    try {
        uint32_t got = self->inner->read(buffer, size);
        if (got > size) got = size;  // a faulty inner stream cannot overrun
        self->compressBytes += got;
        if (got == 0) self->state |= kEndOfInput;
        return got;
    } catch (...) {
        self->errorCode.keepCaught(true);
        return 0;
    }
}

void ShrunkExtractStream::writeCB(void const* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<ShrunkExtractStream*>(context);
    // The decoder cannot be stopped from here, so chunks arriving after a failure are dropped
    // uncounted. Size 0 is normal: the decoder's last hand-over may have nothing pending.
    if (!self || self->errorCode.failed() || size == 0) return;
    try {
        if (self->target) {
            uint32_t const taken = self->target->write(buffer, size);
            // Dropped bytes would be lost data; a target that takes nothing
            // is no end of the output either.
            if (taken < size) {
                self->errorCode.keep(QzErr::ShortWrite);
                return;
            }
        }
        // A null target still counts, so such a run measures the expanded size.
        self->normalBytes += size;
    } catch (...) {
        self->errorCode.keepCaught(true);
    }
}

void ShrunkExtractStream::copyTo(QzStream* newTarget, uint64_t, uint64_t* bytesRead,
                                 uint64_t* bytesWritten) {
    requireInner();
    target = newTarget;  // adds the new reference before dropping the old one
    errorCode.reset();
    uint32_t const size = qzGetBufferSize(0x8000 | Qz_COMPRESS_SHRINK);
    if (work.getSize() != size) work.allocate(size, false);
    int32_t const status = qzunshrink(readCB, writeCB, work.getData(), this, uncompressedSize);
    // Checked before status: to the decoder a failed read looks like the end of the input, so it
    // may report Qz_UNSHRINK_OK for data that was cut short.
    errorCode.throwIfFailed();
    if (status != Qz_UNSHRINK_OK) throw QzException(QzCodecErr::EngineRun);
    if (bytesRead) *bytesRead = compressBytes;
    if (bytesWritten) *bytesWritten = normalBytes;
}
