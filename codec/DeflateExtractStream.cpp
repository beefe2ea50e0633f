#include "codec/DeflateExtractStream.h"

#include <algorithm>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/Inflate.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kExpanding = 0x8000;

int32_t engineMode(Qz_COMPRESS_METHOD method) {
    return method == Qz_COMPRESS_DEFLATE ? Qz_INFLATE_DEFLATE : Qz_INFLATE_DEFLATE64;
}

// The whole run's engine results and the codes they give.
struct ResultCode {
    int32_t result;
    uint32_t code;
};
constexpr ResultCode kWholeRunCodes[] = {
    {3, QzCodecErr::CorruptData},
    {4, QzCodecErr::EngineRun},
    {Qz_INFLATE_BAD_DATA, QzCodecErr::CorruptData},
    {Qz_INFLATE_BAD_BLOCK_TYPE, QzCodecErr::CorruptData},
    {Qz_INFLATE_BAD_CODE, QzCodecErr::DataEnded},
    {Qz_INFLATE_INPUT_ENDED, QzCodecErr::DataEnded},
};

uint32_t wholeRunCode(int32_t result) {
    auto const it = std::find_if(std::begin(kWholeRunCodes), std::end(kWholeRunCodes),
                                 [result](ResultCode const& row) { return row.result == result; });
    return it == std::end(kWholeRunCodes) ? QzCodecErr::EngineRun : it->code;
}

// What an extracting stream never is, whatever its inner stream can do.
constexpr Qz_STREAM_STATE kNeverOffered =
    Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE;

// The work area (window and tables) of the thread's last stream, kept for
// its next one: a run over many small entries would otherwise allocate and
// free it for each. Its old bytes are never read: the inflater reads only
// what its own stream has written.
struct SpareWork {
    QzBuffer block;
    ~SpareWork();
};
thread_local bool t_spareGone = false;  // the thread's spare is destroyed: keep none
thread_local SpareWork t_spare;
SpareWork::~SpareWork() {
    t_spareGone = true;
}

}  // namespace

DeflateExtractStream::DeflateExtractStream(Qz_COMPRESS_METHOD methodId, bool driven,
                                           bool endsWithInputEnd) noexcept
    : CompressStream(false),
      method(methodId),
      readDriven(driven),
      endsWithInput(endsWithInputEnd) {}

DeflateExtractStream::~DeflateExtractStream() {
    if (!work.isEmpty() && !t_spareGone && t_spare.block.isEmpty()) t_spare.block = std::move(work);
}

QzPtr<DeflateExtractStream> DeflateExtractStream::create(QzStream* stream,
                                                         Qz_COMPRESS_METHOD method, bool readDriven,
                                                         bool endsWithInput) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (method != Qz_COMPRESS_DEFLATE && method != Qz_COMPRESS_DEFLATE64)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<DeflateExtractStream> result =
        qzMake<DeflateExtractStream>(method, readDriven || endsWithInput, endsWithInput);
    result->reset(stream, 65535, 0);
    return result;
}

void DeflateExtractStream::algorithmStart() {
    uint32_t const size = qzGetBufferSize(kExpanding | method);
    if (work.getSize() != size) {
        if (!t_spareGone && t_spare.block.getSize() == size)
            work = std::move(t_spare.block);
        else
            work.allocate(size, false);
    }
    if (qzinflate_reset(&readCB, work.getData(), this, engineMode(method)) != 0)
        throw QzException(QzCodecErr::EngineStart);
    pendingError.reset();
    inputGivenBack = false;
    dataEnded = false;
    state |= kStarted;
}

void DeflateExtractStream::algorithmEnd() {
    state &= static_cast<uint16_t>(~kStarted);
}

unsigned int DeflateExtractStream::readCB(void* buffer, unsigned int count, void* context) {
    auto* const self = static_cast<DeflateExtractStream*>(context);
    if (!self || self->pendingError.failed() || (self->state & kEndOfInput) || !self->inner)
        return 0;
    uint32_t got = 0;
    try {
        got = self->inner->read(buffer, count);
    } catch (...) {
        self->pendingError.keepCaught();
        return 0;
    }
    // Only a read of 0 ends the input; a short one (a pipe, a volume's end)
    // is handed on as it is, since the inflater takes any count.
    got = std::min(got, count);
    self->compressBytes += got;
    if (got == 0) self->state |= kEndOfInput;
    return got;
}

void DeflateExtractStream::writeCB(void const* data, unsigned int count, void* context) {
    auto* const self = static_cast<DeflateExtractStream*>(context);
    if (!self || self->pendingError.failed() || count == 0) return;
    if (!self->copyTarget) {
        self->normalBytes += count;  // skipped: checked, not kept
        return;
    }
    try {
        uint32_t const put = self->copyTarget->write(data, count);
        self->normalBytes += std::min(put, count);
        if (put < count) self->pendingError.keep(QzErr::ShortWrite);
    } catch (...) {
        self->pendingError.keepCaught();
    }
}

int32_t DeflateExtractStream::engineError() const {
    int32_t const error = qzinflate_error(work.getData());
    return endsWithInput && error == Qz_INFLATE_INPUT_ENDED ? 0 : error;
}

bool DeflateExtractStream::endedInsideStep() const {
    return endsWithInput && qzinflate_error(work.getData()) == Qz_INFLATE_INPUT_ENDED &&
           !pendingError.failed();
}

void DeflateExtractStream::giveBackInput() {
    if (inputGivenBack) return;
    // Non-zero only once the data has ended and all of it was delivered.
    uint32_t const unused = qzinflate_unused(work.getData(), nullptr);
    if (unused == 0) return;
    QzStream* const source = inner.get();
    try {
        if (!(source->getStat(nullptr) & Qz_STREAM_SEEK)) return;  // asked again next time
        source->seek(-static_cast<int64_t>(unused), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    } catch (...) {
        pendingError.failCaught();
    }
    compressBytes -= unused;
    inputGivenBack = true;
}

uint32_t DeflateExtractStream::read(void* buffer, uint32_t count) {
    requireInner();
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    // A failure that an earlier read met while decoding waits until the
    // data decoded before it has been read; any other is thrown at once.
    bool const decodeFailed = readDriven && qzinflate_error(work.getData()) > 0;
    readDriven = true;
    if (!decodeFailed) pendingError.throwIfFailed();
    if (count == 0) return 0;
    uint32_t const got = qzinflate_read(work.getData(), buffer, count);
    // The callbacks' failure is the cause of any engine error that follows it.
    if (engineError() != 0) pendingError.keep(QzCodecErr::EngineRun);
    normalBytes += got;
    if (got == 0) pendingError.throwIfFailed();
    giveBackInput();
    return got;
}

Qz_STREAM_STATE DeflateExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~kNeverOffered) | Qz_STREAM_READ | Qz_STREAM_INPUT;
}

void DeflateExtractStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                                  uint64_t* bytesWritten) {
    if (readDriven) {
        CompressStream::copyTo(target, count, bytesRead, bytesWritten);
        return;
    }
    requireInner();
    pendingError.throwIfFailed();
    // Once the data has ended there is nothing more to copy; a second run
    // would take the bytes behind the data for more of it.
    if (dataEnded) {
        if (bytesRead) *bytesRead = 0;
        if (bytesWritten) *bytesWritten = 0;
        return;
    }
    uint32_t const size = qzGetBufferSize(kExpanding | method);
    if (work.getSize() != size) {
        if (!t_spareGone && t_spare.block.getSize() == size)
            work = std::move(t_spare.block);
        else
            work.allocate(size, false);
    }
    copyTarget = target;
    int32_t const result = qzinflate(&readCB, &writeCB, work.getData(), this, engineMode(method));
    copyTarget = nullptr;
    pendingError.throwIfFailed();
    if (result != 0) pendingError.fail(wholeRunCode(result));
    dataEnded = true;
    giveBackInput();
    if (bytesRead) *bytesRead = getCompressBytes();
    if (bytesWritten) *bytesWritten = getNormalBytes();
}
