#include "codec/DeflateCompressStream.h"

#include <new>

#include "codec/CompressErrors.h"
#include "codec/Deflate.h"
#include "foundation/object/QzException.h"

namespace {

// The engine's type argument: 1 deflate, 0 Deflate64.
unsigned int engineType(Qz_COMPRESS_METHOD method) {
    return method == Qz_COMPRESS_DEFLATE ? 1u : 0u;
}

}  // namespace

DeflateCompressStream::DeflateCompressStream(Qz_COMPRESS_METHOD methodId) noexcept
    : CompressStream(true), method(methodId) {}

DeflateCompressStream::~DeflateCompressStream() {
    // Callers close first and see the errors there; a destructor cannot
    // report one.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<DeflateCompressStream> DeflateCompressStream::create(QzStream* stream,
                                                           Qz_COMPRESS_METHOD method,
                                                           uint16_t level) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (level == 0) level = 5;
    if (level > 9) level = 9;
    if (method != Qz_COMPRESS_DEFLATE && method != Qz_COMPRESS_DEFLATE64)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<DeflateCompressStream> result = qzMake<DeflateCompressStream>(method);
    result->reset(stream, level, 0);
    return result;
}

void DeflateCompressStream::algorithmStart() {
    uint32_t const size = qzGetBufferSize(method);
    if (work.getSize() != size) {
        laidOut = false;
        work.allocate(size, false);
    }
    // A work area an earlier start laid out is restarted: only the last
    // stream's traces are undone.
    int const started =
        laidOut ? qzdeflate_restart(&writeCB, work.getData(), this, level, engineType(method))
                : qzdeflate_reset(&writeCB, work.getData(), this, level, engineType(method));
    if (started != 0) throw QzException(QzCodecErr::EngineStart);
    laidOut = true;
    pendingError.reset();
    state |= kStarted;
}

void DeflateCompressStream::algorithmEnd() {
    state &= static_cast<uint16_t>(~kStarted);
}

uint32_t DeflateCompressStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    if (qzdeflate_write(work.getData(), data, count) != 0) pendingError.fail(QzCodecErr::EngineRun);
    // What the callback caught is thrown now that the engine has returned.
    pendingError.throwIfFailed();
    normalBytes += count;
    return count;
}

void DeflateCompressStream::writeCB(void const* data, unsigned int count, void* context) {
    auto* const self = static_cast<DeflateCompressStream*>(context);
    if (!self) return;
    // Once a piece is lost, what follows cannot be decoded: write nothing more
    // and keep the first failure, the cause.
    if (self->pendingError.failed() || count == 0) return;
    if (!self->inner) {
        self->pendingError.keep(QzErr::MissingObject);
        return;
    }
    try {
        self->writeInner(data, count);
    } catch (...) {
        self->pendingError.keepCaught();
    }
}

void DeflateCompressStream::flush() {
    if (!inner) return;
    pendingError.throwIfFailed();
    if (!(state & kStarted) || work.isEmpty()) return;
    if (qzdeflate_flush(work.getData()) != 0) pendingError.fail(QzCodecErr::EngineFinish);
    pendingError.throwIfFailed();
    algorithmEnd();
}

void DeflateCompressStream::close() {
    try {
        flush();
    } catch (...) {
        inner = nullptr;
        throw;
    }
    inner = nullptr;
}
