/*
 * Serves reads of expanded data by driving a decoder, picked from a table by compression method,
 * through one QzEngineStream record. create looks up the table row, and algorithmStart prepares
 * the record and the input buffer. A read points the record at the caller's buffer, then
 * alternates engine steps with refills from the inner stream until the buffer is full or the data
 * ends. Unused input stays in the record between reads, so the next read resumes where the last
 * one stopped.
 */
#include "codec/VKTExtractStream.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/Inflate.h"
#include "codec/VKTExplode.h"
#include "foundation/object/QzException.h"

// An expanding engine of the stream interface, a row per method.
struct VKTExtractEngine {
    Qz_COMPRESS_METHOD method;
    int32_t (*init)(QzEngineStream* record);
    // A negative result is a failure and 1 is the end of the data; after any other result read
    // goes on by the room and input left in the record.
    int32_t (*step)(QzEngineStream* record, int32_t flush);
    int32_t (*end)(QzEngineStream* record);
};

namespace {

constexpr int32_t kMoreInput = 0;

// The inflate init takes a variant as a second argument, so a lambda binds it to fit the
// one-argument init pointer. create rejects a method that has no row here.
constexpr VKTExtractEngine kEngines[] = {
    {Qz_COMPRESS_DEFLATE,
     [](QzEngineStream* record) { return qzInflateStreamInit(record, Qz_INFLATE_DEFLATE); },
     qzInflateStream, qzInflateStreamEnd},
    {Qz_COMPRESS_DEFLATE64,
     [](QzEngineStream* record) { return qzInflateStreamInit(record, Qz_INFLATE_DEFLATE64); },
     qzInflateStream, qzInflateStreamEnd},
    {Qz_COMPRESS_VKT_IMPLODE, qzExplodeStreamInit, qzExplodeStream, qzExplodeStreamEnd},
};

VKTExtractEngine const* findEngine(Qz_COMPRESS_METHOD method) {
    auto const it =
        std::find_if(std::begin(kEngines), std::end(kEngines),
                     [method](VKTExtractEngine const& row) { return row.method == method; });
    return it == std::end(kEngines) ? nullptr : &*it;
}

}  // namespace

// Keeps the row's address, not a copy, so the row must outlive the stream; the rows of kEngines
// are static.
VKTExtractStream::VKTExtractStream(VKTExtractEngine const& row, uint32_t bufferSize) noexcept
    : CompressStream(false), engine(&row), method(row.method), inputSize(bufferSize) {}

VKTExtractStream::~VKTExtractStream() {
    try {
        close();
    } catch (...) {
    }
    // Does nothing unless kStarted is still set, so it covers a close that threw before the engine
    // was ended.
    endEngine();
}

QzPtr<VKTExtractStream> VKTExtractStream::create(QzStream* stream, Qz_COMPRESS_METHOD method,
                                                 uint32_t bufferSize) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    VKTExtractEngine const* const row = findEngine(method);
    // Without an input buffer no byte could reach the engine.
    if (!row || bufferSize == 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<VKTExtractStream> result = qzMake<VKTExtractStream>(*row, bufferSize);
    result->reset(stream, 65535, 0);
    return result;
}

void VKTExtractStream::algorithmStart() {
    record = QzEngineStream{};
    if (input.getSize() < inputSize) input.allocate(inputSize, false);
    record.zalloc = _QzTessel_zalloc;
    record.zfree = _QzTessel_zfree;
    record.opaque = nullptr;
    failure.reset();
    endReached = false;
    if (engine->init(&record) != 0) {
        if (record.state) engine->end(&record);  // what a failed start left attached
        record = QzEngineStream{};
        throw QzException(QzCodecErr::EngineStart);
    }
    // The engines refuse a null input pointer even when no byte is announced.
    record.next_in = input.getData();
    record.avail_in = 0;
    // Set only after init has succeeded, because algorithmEnd and endEngine take this flag as the
    // sign that there is an engine to end.
    state |= kStarted;
}

void VKTExtractStream::algorithmEnd() {
    if (!(state & kStarted)) return;
    CompressStream::algorithmEnd();
    if (engine->end(&record) != 0) throw QzException(QzCodecErr::EngineFinish);
}

void VKTExtractStream::endEngine() noexcept {
    if (!(state & kStarted)) return;
    CompressStream::algorithmEnd();
    engine->end(&record);
}

void VKTExtractStream::endOfData() {
    endReached = true;
    // If a refill brought 4096 bytes and the data ended after 1000 of them, left is 3096: the
    // count drops by 3096 and the source is moved back as far.
    uint32_t const left = record.avail_in;
    if (left == 0) return;
    record.avail_in = 0;
    compressBytes -= left;
    QzStream* const source = inner.get();
    // The count is widened before it is negated, since negating a uint32_t would wrap to a large
    // positive offset.
    if (source->getStat(nullptr) & Qz_STREAM_SEEK)
        source->seek(-static_cast<int64_t>(left), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
}

uint32_t VKTExtractStream::read(void* buffer, uint32_t count) {
    QzStream* const source = requireInner();
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    // Tested before the count, so after a failure even a read of 0 bytes throws.
    failure.throwIfFailed();
    if (count == 0 || endReached) return 0;
    record.next_out = static_cast<unsigned char*>(buffer);
    record.avail_out = count;
    try {
        for (;;) {
            // Taken before the step, so when the source runs dry the engine still gets one step
            // with the finish flag before the read can fail for lack of input.
            bool const inputEnded = (state & kEndOfInput) != 0;
            // qzExplodeStream compares this flag with Qz_EXPLODE_FINISH, so the two finish
            // constants must be equal.
            int32_t const result =
                engine->step(&record, inputEnded ? Qz_INFLATE_FINISH : kMoreInput);
            if (result < 0) throw QzException(QzCodecErr::EngineRun);
            if (result == 1) {
                endOfData();
                break;
            }
            // A full buffer ends the read even if the end of the data has not been seen; the next
            // read may then find it and return 0.
            if (record.avail_out == 0) break;
            // Room is left, so the engine wants input; with input still in
            // the window, or none to come, it cannot go on.
            if (record.avail_in != 0 || inputEnded) throw QzException(QzCodecErr::EngineRun);
            // The inner stream is read only when the engine asks, so nothing
            // is read past the data that a later step would not need.
            uint32_t const got = std::min(source->read(input.getData(), inputSize), inputSize);
            if (got == 0) {
                state |= kEndOfInput;
                continue;
            }
            record.next_in = input.getData();
            // got is capped at inputSize, so avail_in cannot run past the buffer even if the
            // source reports more than was asked for.
            record.avail_in = got;
            compressBytes += got;
        }
    } catch (...) {
        // Exceptions from the inner stream are kept here too, not just engine failures.
        failure.keepCaught();
        throw;
    }
    // Smaller than count only when the data ended: with count 100 and 30 bytes of room left, 70
    // were delivered.
    uint32_t const delivered = count - record.avail_out;
    normalBytes += delivered;
    return delivered;
}
