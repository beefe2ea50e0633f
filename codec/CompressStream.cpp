/*
 * Implements the behaviour that the compress streams inherit, and acts by itself as the stored
 * method, which passes bytes through and counts them. A stream becomes usable through reset, which
 * takes the inner stream, notes where the data start, clears the counters and calls
 * algorithmStart; close, or another reset, calls algorithmEnd first if the method is started. The
 * state bits carry the direction and tell whether an engine has to be ended. The free functions at
 * the end lead to the factory, which finds a method's creating function by id and direction.
 */
#include "codec/CompressStream.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "codec/BZip2Engine.h"
#include "codec/CmpscExpand.h"
#include "codec/Deflate.h"
#include "codec/Explode6.h"
#include "codec/Inflate.h"
#include "codec/PpmdEngine.h"
#include "codec/Unshrink.h"
#include "codec/VKTExplode.h"
#include "codec/VKTImplode.h"
#include "foundation/object/QzException.h"

namespace {

// What each direction cannot offer of its inner stream's abilities: a
// compressing stream is written only, an extracting one read only, and
// neither seeks at random, has segments or takes a size.
constexpr Qz_STREAM_STATE kCompressingHides =
    Qz_STREAM_READ | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE | Qz_STREAM_INPUT;
// Unlike the compressing mask, this one lets the inner stream's input bit through.
constexpr Qz_STREAM_STATE kExtractingHides =
    Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE;

// The work-area sizes, a row per engine, each answered by the engine's own
// size function. Expanding engines are keyed by method id + 0x8000; an id
// without a row gets the inflater's size.
struct EngineSize {
    uint32_t engineId;
    uint32_t (*size)();
};
constexpr uint32_t kExpanding = 0x8000;
constexpr EngineSize kEngineSizes[] = {
    {Qz_COMPRESS_DEFLATE, qzGetDeflateBufferSize},
    {Qz_COMPRESS_DEFLATE64, qzGetDeflateBufferSize},
    {kExpanding | Qz_COMPRESS_DEFLATE, qzGetInflateBufferSize},
    {kExpanding | Qz_COMPRESS_DEFLATE64, qzGetInflateBufferSize},
    {Qz_COMPRESS_VKT_IMPLODE, qzGetImplodeBufferSize},
    {kExpanding | Qz_COMPRESS_VKT_IMPLODE, qzGetExplodeBufferSize},
    {Qz_COMPRESS_BZIP2, qzGetBzip2BufferSize},
    {kExpanding | Qz_COMPRESS_BZIP2, qzGetBunzip2BufferSize},
    {kExpanding | Qz_COMPRESS_IBMCMPSC, qzGetCmpscExpandBufferSize},
    {kExpanding | Qz_COMPRESS_SHRINK, qzGetShrunkBufferSize},
    {kExpanding | Qz_COMPRESS_IMPLODE, qzGetExplBufferSize},
};

}  // namespace

// Leaves the stream closed: there is no inner stream until reset, so requireInner throws before
// that.
CompressStream::CompressStream(bool compressing) noexcept
    : state(compressing ? kCompressing : uint16_t{0}) {}

QzPtr<CompressStream> CompressStream::createStored(QzStream* stream, bool compressing) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    // The pointer holds the one reference from here, so a failing reset
    // frees the object.
    QzPtr<CompressStream> result = qzMake<CompressStream>(compressing);
    result->reset(stream, 65535, 0);
    return result;
}

QzPtr<QzCompressStream> CompressStream::create(QzStream* stream, bool compress,
                                               QzCodecSetup const& setup) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzCompressMethodInfo const* const method = qzFindCompressMethod(setup.id);
    // A method may have a function for one direction only; an unknown id and a missing direction
    // both end as a null make.
    QzCompressStreamCreateFn const make =
        method ? (compress ? method->compress : method->extract) : nullptr;
    if (!make) throw QzException(QzErr::InvalidArgument);
    return make(stream, setup);
}

void* CompressStream::getInterface(unsigned int id) {
    return qzAnswer<QzCompressStream, QzStream, CompressStream>(this, id);
}

QzStream* CompressStream::requireInner() const {
    if (!inner) throw QzException(QzErr::NotOpen);
    return inner.get();
}

void CompressStream::writeInner(void const* data, uint32_t count) {
    uint32_t const taken = requireInner()->write(data, count);
    if (taken < count) throw QzException(QzErr::ShortWrite);
    compressBytes += count;
}

uint32_t CompressStream::read(void* buffer, uint32_t count) {
    // Checked before the direction, so a closed stream reports NotOpen whichever way it works.
    QzStream* const source = requireInner();
    if (isCompressing()) throw QzException(QzErr::ReadOnWriteOnly);
    uint32_t const got = source->read(buffer, count);
    compressBytes += got;
    normalBytes += got;
    return got;
}

uint32_t CompressStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!isCompressing()) throw QzException(QzErr::WriteOnReadOnly);
    writeInner(data, count);
    // Reached only when writeInner took everything, so a short write leaves both counters as they
    // were.
    normalBytes += count;
    return count;
}

void CompressStream::flush() {
    requireInner()->flush();
}

uint64_t CompressStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    QzStream* const stream = requireInner();
    if (segment != 0 && segment != Qz_SEGMENT_CURRENT) throw QzException(QzErr::SeekNotPossible);
    // Telling the position needs no ability of the inner stream and changes nothing. The answer
    // comes from the counters, so it is relative to the last reset and not to the inner stream's
    // start.
    if (offset == 0 && origin == Qz_SEEK_CURRENT)
        return isCompressing() ? getCompressBytes() : getNormalBytes();
    if (offset == 0 && origin == Qz_SEEK_BEGIN) {
        if (!(stream->getStat(nullptr) & Qz_STREAM_POSITION))
            throw QzException(QzErr::SeekNotPossible);
        // Back to where the data began in the inner stream, which need not be
        // its start; reset then restarts the method and the counters.
        stream->seek(static_cast<int64_t>(startPosition), Qz_SEEK_BEGIN, startSegment);
        // Must follow the inner seek: reset takes the inner stream's current position as the new
        // start, so the other order would move the start to wherever reading or writing had got
        // to.
        reset(stream, level, options);
        return 0;
    }
    throw QzException(QzErr::SeekNotPossible);
}

void CompressStream::close() {
    // Ended while inner is still held, so that an algorithmEnd override can still write through
    // writeInner. After that kStarted is clear and a second close skips this.
    if (state & kStarted) algorithmEnd();
    inner = nullptr;
}

bool CompressStream::setSize(uint64_t /*size*/) {
    throw QzException(QzErr::OpNotSupported);
}

bool CompressStream::reserve(uint32_t /*count*/, uint32_t /*flags*/) {
    throw QzException(QzErr::OpNotSupported);
}

Qz_STREAM_STATE CompressStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return bits & ~(isCompressing() ? kCompressingHides : kExtractingHides);
}

void CompressStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                            uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

void CompressStream::reset(QzStream* stream, uint16_t newLevel, uint16_t newOptions) {
    if (!stream) throw QzException(QzErr::MissingObject);
    // The old method ends while its own inner stream, level, options and counters are still in
    // place; anything it writes here belongs to the old data.
    if (state & kStarted) algorithmEnd();
    // Also needed when algorithmEnd was not called: the mark belongs to the previous input, and
    // would make the new one look exhausted.
    state &= static_cast<uint16_t>(~kEndOfInput);
    inner = stream;  // adds the new reference before dropping the old one
    startPosition = stream->tell();
    startSegment = stream->getSegment();
    options = newOptions;
    level = newLevel;
    compressBytes = 0;
    normalBytes = 0;
    // Comes last so that an override sees the new level and options, and bytes it writes at once
    // are counted from 0.
    algorithmStart();
}

void CompressStream::restart(QzStream* stream, QzCodecSetup const& setup) {
    reset(stream, setup.level, setup.options);
}

// With 1000 normal and 250 compressed bytes the result is 75; with 100 and 120 it is -20. The zero
// test avoids a division by 0.
double CompressStream::getCompressRatio() {
    auto const normal = static_cast<int64_t>(getNormalBytes());
    auto const compressed = static_cast<int64_t>(getCompressBytes());
    if (normal == 0) return 0.0;
    return (static_cast<double>(normal) - static_cast<double>(compressed)) /
           static_cast<double>(normal) * 100.0;
}

void CompressStream::algorithmStart() {
    // An override has to set this bit too, or close and reset would not call algorithmEnd for it.
    state |= kStarted;
}

void CompressStream::algorithmEnd() {
    // The direction bit stays, so the stream can be reset and used again the same way.
    state &= static_cast<uint16_t>(~(kStarted | kEndOfInput));
}

QzPtr<QzCompressStream> qzCreateCompressStream(QzSession* session, QzStream* stream, bool compress,
                                               QzCompressMethod const& method,
                                               uint32_t bufferSize) {
    uint16_t options = method.getOptions();
    // PPMd options are the memory size in MiB.
    if (method.getMethodID() == Qz_COMPRESS_PPMD && options == 0) options = kPpmdMaxMemory;
    return qzCreateCompressStreamEx(session, stream, compress, method.getMethodID(),
                                    method.getLevel(), options, bufferSize);
}

QzPtr<QzCompressStream> qzCreateCompressStreamEx(QzSession* session, QzStream* stream,
                                                 bool compress, Qz_COMPRESS_METHOD id,
                                                 uint16_t level, uint16_t options,
                                                 uint32_t bufferSize) {
    // The session is only tested for null; nothing of it reaches the factory.
    if (!session) throw QzException(QzErr::InvalidArgument);
    return CompressStream::create(
        stream, compress,
        QzCodecSetup{.id = id, .level = level, .options = options, .bufferSize = bufferSize});
}

QzPtr<QzCompressStream> qzReuseCompressStream(QzPtr<QzCompressStream>& kept, QzStream* target,
                                              QzCodecSetup const& setup) {
    // Only the method id is compared, not the direction, so kept must hold a compressing stream or
    // be empty.
    if (kept && kept->getCompressMethodID() == setup.id) {
        // restart belongs to CompressStream and not to the interface; a kept stream that does not
        // answer for this class is replaced below.
        if (CompressStream* const own = qzQuery<CompressStream>(kept)) {
            own->restart(target, setup);
            return kept;
        }
    }
    // If create throws, the assignment does not happen and kept still holds its former stream.
    kept = CompressStream::create(target, true, setup);
    return kept;
}

uint32_t qzGetBufferSize(uint32_t engineId) {
    auto const it =
        std::find_if(std::begin(kEngineSizes), std::end(kEngineSizes),
                     [engineId](EngineSize const& row) { return row.engineId == engineId; });
    // Qz_COMPRESS_SHRINK shows both outcomes: with kExpanding it finds its row, while the bare id
    // has none and gets the inflater's size.
    return it == std::end(kEngineSizes) ? qzGetInflateBufferSize() : it->size();
}
