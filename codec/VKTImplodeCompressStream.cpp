/*
 * Feeds written bytes to the implode engine and passes the compressed output on to an inner
 * stream. algorithmStart readies the engine's work area, write hands it input, and close flushes
 * the rest. Output comes back through writeCB during those engine calls, so a failure there is
 * parked in pendingError and thrown by the method that made the call.
 */
#include "codec/VKTImplodeCompressStream.h"

#include <new>

#include "codec/CompressErrors.h"
#include "codec/VKTImplode.h"
#include "foundation/object/QzException.h"

VKTImplodeCompressStream::VKTImplodeCompressStream() noexcept : CompressStream(true) {}

VKTImplodeCompressStream::~VKTImplodeCompressStream() {
    // Callers close first and see the errors there.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<VKTImplodeCompressStream> VKTImplodeCompressStream::create(QzStream* stream,
                                                                 uint16_t dictionarySize,
                                                                 bool textMode) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<VKTImplodeCompressStream> result = qzMake<VKTImplodeCompressStream>();
    result->reset(stream, dictionarySize, textMode ? 1 : 0);
    return result;
}

void VKTImplodeCompressStream::algorithmStart() {
    uint32_t const size = qzGetBufferSize(Qz_COMPRESS_VKT_IMPLODE);
    // A work area of the right size is kept across resets; qzimplode_reset sets it up again.
    if (work.getSize() != size) work.allocate(size, false);
    pendingError.reset();
    if (qzimplode_reset(writeCB, work.getData(), this, options != 0 ? 1 : 0, level) != 0)
        throw QzException(QzCodecErr::EngineStart);
    // Reached only when the engine accepted the settings; write and close test this flag before
    // touching the work area.
    state |= kStarted;
}

void VKTImplodeCompressStream::writeCB(void const* data, unsigned int count, void* context) {
    auto* const self = static_cast<VKTImplodeCompressStream*>(context);
    // After a failure nothing more goes out: what follows a lost piece is
    // no use to a reader.
    if (!self || self->pendingError.failed() || count == 0) return;
    if (!self->inner) {
        self->pendingError.keep(QzErr::MissingObject);
        return;
    }
    // The callback returns nothing, so the engine cannot learn of a failure and runs on to its
    // end.
    try {
        self->writeInner(data, count);  // a short write is 202
    } catch (...) {
        self->pendingError.keepCaught();
    }
}

uint32_t VKTImplodeCompressStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    pendingError.throwIfFailed();
    // A reset whose start the engine refused leaves the work area unset.
    if (!(state & kStarted)) throw QzException(QzCodecErr::EngineStart);
    if (qzimplode_write(work.getData(), data, count) != 0) pendingError.keep(QzCodecErr::EngineRun);
    pendingError.throwIfFailed();
    // Counted only after success: if the callback fails during a 3000-byte write, none of the 3000
    // are added.
    normalBytes += count;
    return count;
}

void VKTImplodeCompressStream::close() {
    if (!inner) return;
    try {
        pendingError.throwIfFailed();
        if (state & kStarted) {
            // The flush calls writeCB, so inner must stay set until it returns.
            if (qzimplode_flush(work.getData()) != 0) pendingError.keep(QzCodecErr::EngineFinish);
            pendingError.throwIfFailed();
            algorithmEnd();
        }
    } catch (...) {
        // The flushed work area needs a reset before any further use.
        state &= static_cast<uint16_t>(~kStarted);
        inner = nullptr;
        throw;
    }
    inner = nullptr;
}
