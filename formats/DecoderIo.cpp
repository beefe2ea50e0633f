/*
 * Passes data between streams and a decoding engine through two callbacks that share one failure
 * slot. Once either callback has filled it, reads return 0 and writes do nothing. finish has to be
 * called after the engine returns, since only there does a kept failure or a bad engine result
 * become an exception.
 */
#include "formats/DecoderIo.h"

#include "codec/CompressErrors.h"
#include "codec/LHarc.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

unsigned int DecoderIo::readCB(void* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<DecoderIo*>(context);
    if (self->failure.failed() || self->inputLeft == 0 || !self->in) return 0;
    // With 10 bytes left and a size of 4096, 10 are asked for; once they have arrived, the next
    // call returns 0 without touching the stream.
    uint32_t const wanted = self->inputLeft < size ? static_cast<uint32_t>(self->inputLeft) : size;
    try {
        uint32_t got = self->in->read(buffer, wanted);
        if (got > wanted) got = wanted;
        self->inputLeft -= got;
        self->read += got;
        return got;
    } catch (...) {
        self->failure.keepCaught(true);
        return 0;
    }
}

void DecoderIo::writeCB(void const* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<DecoderIo*>(context);
    if (self->failure.failed() || size == 0) return;
    try {
        // Without a target put stays at size, so the bytes count as written and no short write is
        // kept.
        uint32_t put = size;
        if (self->out) put = self->out->write(buffer, size);
        if (put > size) put = size;
        self->written += put;
        // Decoded bytes the target drops would be lost data.
        if (put < size) self->failure.keep(QzErr::ShortWrite);
    } catch (...) {
        self->failure.keepCaught(true);
    }
}

void DecoderIo::finish(int32_t engineResult) const {
    struct Row {
        int32_t result;
        uint32_t code;
    };
    static constexpr Row kCodes[] = {
        {Qz_LZH_BAD_TABLE, QzCodecErr::CorruptData},
        {Qz_LZH_BAD_DISTANCE, QzCodecErr::CorruptData},
        {Qz_LZH_INPUT_ENDED, QzCodecErr::DataEnded},
        {Qz_LZH_NO_MEMORY, QzErr::OutOfMemory},
        {Qz_LZH_BAD_ARGUMENT, QzErr::InvalidArgument},
    };
    // Goes first because a failed read looks like ended input to the engine, whose own result
    // would hide the cause.
    failure.throwIfFailed();
    if (engineResult == Qz_LZH_OK) return;
    for (Row const& row : kCodes)
        if (row.result == engineResult) throw QzException(row.code);
    throw QzException(QzCodecErr::CorruptData);
}
