/*
 * Runs the callback-driven zextract decoder to its end inside one copyTo call, with the stream
 * itself as the callbacks' context. The decoder pulls compressed bytes through readCB from the
 * inner stream and pushes expanded blocks through writeCB to the target. Neither callback lets an
 * exception out into the decoder: a failure is kept in errorCode and thrown once zextract has
 * returned. A kept failure or a reached limit makes readCB answer 0, which the decoder takes for
 * the end of the input.
 */
#include "codec/CompressLZWExtractStream.h"

#include <new>

#include "codec/CompressErrors.h"
#include "codec/CompressLZW.h"
#include "foundation/object/QzException.h"

CompressLZWExtractStream::CompressLZWExtractStream() noexcept : CompressStream(false) {}

CompressLZWExtractStream::~CompressLZWExtractStream() = default;

QzPtr<CompressLZWExtractStream> CompressLZWExtractStream::create(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<CompressLZWExtractStream> result = qzMake<CompressLZWExtractStream>();
    result->reset(stream, 0xFFFF, 0);
    return result;
}

uint32_t CompressLZWExtractStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE CompressLZWExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    // The base class leaves an extracting stream its read bit; it is cleared here because read
    // throws.
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

unsigned int CompressLZWExtractStream::readCB(void* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<CompressLZWExtractStream*>(context);
    if (!self || self->errorCode.failed() || self->limitReached || (self->state & kEndOfInput) ||
        !self->inner)
        return 0;
    // The decoder takes a short answer for the end of the input within a
    // group, so the request is filled unless the inner stream ends.
    auto* const bytes = static_cast<unsigned char*>(buffer);
    unsigned int have = 0;
    try {
        while (have < size) {
            uint32_t got = self->inner->read(bytes + have, size - have);
            if (got > size - have) got = size - have;  // a faulty inner stream cannot overrun
            self->compressBytes += got;
            if (got == 0) {
                self->state |= kEndOfInput;
                break;
            }
            have += got;
        }
    } catch (...) {
        // The bytes already gathered for this request are given up; copyTo reports the kept
        // failure instead of a result.
        self->errorCode.keepCaught();
        return 0;
    }
    return have;
}

void CompressLZWExtractStream::writeCB(void const* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<CompressLZWExtractStream*>(context);
    if (!self || self->errorCode.failed() || self->limitReached || size == 0) return;
    // Cannot wrap, since normalBytes never passes outputLimit. With a limit of 40000 from 0, the
    // first block of 32768 goes out whole and the second is cut to 7232.
    uint64_t const room = self->outputLimit - self->normalBytes;
    auto const count = static_cast<uint32_t>(room < size ? room : size);
    try {
        uint32_t put = count;
        if (self->target) put = self->target->write(buffer, count);
        if (put > count) put = count;
        self->normalBytes += put;
        // Expanded bytes the target drops would be lost data.
        if (put < count) self->errorCode.keep(QzErr::ShortWrite);
    } catch (...) {
        self->errorCode.keepCaught();
    }
    // The caller asked for no more: the rest is not decoded.
    if (self->normalBytes == self->outputLimit) self->limitReached = true;
}

void CompressLZWExtractStream::copyTo(QzStream* newTarget, uint64_t count, uint64_t* bytesRead,
                                      uint64_t* bytesWritten) {
    requireInner();
    target = newTarget;
    errorCode.reset();
    // The limit is a total since the reset, as normalBytes runs on between calls. A sum that wraps
    // is set to the largest value.
    outputLimit = normalBytes + count;
    if (outputLimit < normalBytes) outputLimit = ~uint64_t{0};
    limitReached = count == 0;
    int32_t const status = limitReached ? 0 : zextract(readCB, writeCB, this, 0);
    // Thrown before status is looked at: a read failure within the header also makes the decoder
    // return -1, and would otherwise be reported as corrupt data.
    errorCode.throwIfFailed();
    if (status != 0) throw QzException(QzCodecErr::CorruptData);
    if (bytesRead) *bytesRead = getCompressBytes();
    if (bytesWritten) *bytesWritten = getNormalBytes();
}
