#include "codec/VKTImplodeExtractStream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/Explode6.h"
#include "codec/VKTExplode.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kDelegateBufferSize = 0x8000;
constexpr uint32_t kExpanding = 0x8000;

// Whole-run engine results and the codes they become; any other result is
// 402. Method 6 gives only 0 and 5 (a bad tree); method 10 3 to 5.
struct ResultCode {
    int result;
    uint32_t code;
};
constexpr ResultCode kResultCodes[] = {
    {3, QzCodecErr::CorruptData}, {4, QzCodecErr::EngineRun}, {5, QzCodecErr::CorruptData},
    {6, QzCodecErr::CorruptData}, {7, QzCodecErr::DataEnded},
};

uint32_t codeOf(int result) {
    auto const it = std::find_if(std::begin(kResultCodes), std::end(kResultCodes),
                                 [result](ResultCode const& row) { return row.result == result; });
    return it == std::end(kResultCodes) ? QzCodecErr::EngineRun : it->code;
}

}  // namespace

VKTImplodeExtractStream::VKTImplodeExtractStream(Qz_COMPRESS_METHOD id, uint16_t entryFlags,
                                                 uint64_t size) noexcept
    : CompressStream(false), method(id), flags(entryFlags), sizeLimit(size) {}

QzPtr<VKTImplodeExtractStream> VKTImplodeExtractStream::create(QzStream* stream,
                                                               Qz_COMPRESS_METHOD method,
                                                               uint16_t flags, uint64_t size) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (method != Qz_COMPRESS_IMPLODE && method != Qz_COMPRESS_VKT_IMPLODE)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<VKTImplodeExtractStream> result = qzMake<VKTImplodeExtractStream>(method, flags, size);
    result->reset(stream, 65535, 0);
    return result;
}

void VKTImplodeExtractStream::algorithmStart() {
    delegate = nullptr;
    failure.reset();
    pendingError.reset();
    finished = false;
    limitReached = false;
    CompressStream::algorithmStart();
}

void VKTImplodeExtractStream::algorithmEnd() {
    if (delegate) {
        compressBytes = delegate->getCompressBytes();
        normalBytes = delegate->getNormalBytes();
        delegate = nullptr;
    }
    CompressStream::algorithmEnd();
}

uint64_t VKTImplodeExtractStream::getCompressBytes() {
    return delegate ? delegate->getCompressBytes() : compressBytes;
}

uint64_t VKTImplodeExtractStream::getNormalBytes() {
    return delegate ? delegate->getNormalBytes() : normalBytes;
}

Qz_STREAM_STATE VKTImplodeExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE bits = requireInner()->getStat(stat);
    bits &= ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
              Qz_STREAM_RESIZE);
    bits |= Qz_STREAM_INPUT;
    if (method == Qz_COMPRESS_VKT_IMPLODE) bits |= Qz_STREAM_READ;
    return bits;
}

uint32_t VKTImplodeExtractStream::read(void* buffer, uint32_t count) {
    QzStream* const source = requireInner();
    if (method == Qz_COMPRESS_IMPLODE) throw QzException(QzErr::ReadOnWriteOnly);
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    failure.throwIfFailed();
    if (finished) return 0;  // a whole run has taken the entry
    if (!delegate)
        delegate = VKTExtractStream::create(source, Qz_COMPRESS_VKT_IMPLODE, kDelegateBufferSize);
    if (sizeLimit != kUnknownSize) {
        uint64_t const delivered = delegate->getNormalBytes();
        if (delivered >= sizeLimit) return 0;
        count = static_cast<uint32_t>(std::min<uint64_t>(count, sizeLimit - delivered));
    }
    return delegate->read(buffer, count);
}

unsigned int VKTImplodeExtractStream::readCB(void* buffer, unsigned int count, void* context) {
    auto* const self = static_cast<VKTImplodeExtractStream*>(context);
    // A failure or the output limit ends the input, so the engine finishes
    // at once.
    if (!self || self->pendingError.failed() || (self->state & kEndOfInput) || !self->inner ||
        self->limitReached)
        return 0;
    auto* const bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    try {
        // The method-10 exploder takes a first delivery of fewer than 5
        // bytes for the whole data, so a short read of the inner stream must
        // not reach it as one.
        while (total < count) {
            uint32_t got = self->inner->read(bytes + total, count - total);
            if (got == 0) {
                self->state |= kEndOfInput;
                break;
            }
            got = std::min(got, count - total);  // a faulty inner stream cannot overrun
            if (self->compressBytes < sizeof self->head) {
                auto const at = static_cast<uint32_t>(self->compressBytes);
                std::memcpy(self->head + at, bytes + total,
                            std::min<uint32_t>(got, sizeof self->head - at));
            }
            self->compressBytes += got;
            total += got;
        }
    } catch (...) {
        self->pendingError.keepCaught();
        return 0;
    }
    return total;
}

void VKTImplodeExtractStream::writeCB(void const* data, unsigned int count, void* context) {
    auto* const self = static_cast<VKTImplodeExtractStream*>(context);
    if (!self || self->pendingError.failed()) return;
    // Output past the entry's size is not written out.
    auto const room =
        static_cast<uint32_t>(std::min<uint64_t>(count, self->sizeLimit - self->normalBytes));
    try {
        if (room != 0 && self->target) {
            uint32_t const taken = self->target->write(data, room);
            // Dropped bytes would be lost data, and a target that takes none
            // is no end of the output either.
            if (taken < room) {
                self->normalBytes += taken;
                self->pendingError.keep(QzErr::ShortWrite);
                return;
            }
        }
        self->normalBytes += room;
    } catch (...) {
        self->pendingError.keepCaught();
        return;
    }
    if (self->normalBytes == self->sizeLimit) self->limitReached = true;
}

bool VKTImplodeExtractStream::isEmptyImplodeStream() const {
    // Mode (binary or text), dictionary bits, then only the end code.
    return head[0] <= 1 && head[1] >= 4 && head[1] <= 6 && head[2] == 0x01 && head[3] == 0xFF;
}

void VKTImplodeExtractStream::expand() {
    uint32_t const size = qzGetBufferSize(kExpanding | method);
    if (work.getSize() != size) work.allocate(size, false);
    pendingError.reset();
    limitReached = false;
    int const result = method == Qz_COMPRESS_IMPLODE
                           ? qzexpl(readCB, writeCB, work.getData(), this, flags, sizeLimit)
                           : qzexplode(readCB, writeCB, work.getData(), this);
    if (pendingError.failed()) failure.fail(pendingError.code());
    // Once the entry's size is out, what the engine made of the input it
    // still held is of no concern.
    if (result == 0 || limitReached) return;
    // The 4-byte data of an empty entry is shorter than the exploder takes.
    if (method == Qz_COMPRESS_VKT_IMPLODE && result == Qz_EXPLODE_TOO_SHORT &&
        compressBytes == sizeof head && normalBytes == 0 && isEmptyImplodeStream())
        return;
    failure.fail(codeOf(result));
}

void VKTImplodeExtractStream::copyTo(QzStream* newTarget, uint64_t, uint64_t* bytesRead,
                                     uint64_t* bytesWritten) {
    requireInner();
    failure.throwIfFailed();
    target = newTarget;  // adds the new reference before dropping the old one
    try {
        if (delegate) {
            // Reading piece by piece has begun: the rest comes the same way.
            uint64_t rest = kUnknownSize;
            if (sizeLimit != kUnknownSize)
                rest = sizeLimit - std::min(sizeLimit, delegate->getNormalBytes());
            delegate->copyTo(newTarget, rest, nullptr, nullptr);
        } else if (!finished) {
            expand();
        }
    } catch (...) {
        failure.keepCaught();
        throw;
    }
    finished = true;
    if (bytesRead) *bytesRead = getCompressBytes();
    if (bytesWritten) *bytesWritten = getNormalBytes();
}
