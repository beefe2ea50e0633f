#include "codec/StreamingDeflateStream.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/Deflate.h"
#include "codec/VKTImplode.h"
#include "foundation/object/QzException.h"

// A compressing engine of the stream interface, a row per method.
struct StreamingCompressEngine {
    Qz_COMPRESS_METHOD method;
    uint16_t (*normaliseLevel)(uint16_t requested);
    int (*init)(QzEngineStream* record, uint16_t level, uint16_t options);
    int (*step)(QzEngineStream* record, int flush);
    int (*end)(QzEngineStream* record);
};

namespace {

constexpr int kFinish = 2;

// Stands for "no input" in the record: the engines refuse a null pointer
// even when no byte is announced.
constexpr unsigned char kNoInput = 0;

uint16_t deflateLevel(uint16_t requested) {
    if (requested == 0) return 5;
    return std::min<uint16_t>(requested, 9);
}

uint16_t implodeDictionary(uint16_t requested) {
    return requested == 1024 || requested == 2048 ? requested : uint16_t{4096};
}

// Implode: text mode from the options (non-zero: text), the dictionary size
// from the level (1024 and 2048 stay, anything else becomes 4096).
constexpr StreamingCompressEngine kEngines[] = {
    {Qz_COMPRESS_DEFLATE, deflateLevel,
     [](QzEngineStream* record, uint16_t level, uint16_t) {
         return qzDeflateStreamInit(record, level, 1);
     },
     qzDeflateStream, qzDeflateStreamEnd},
    {Qz_COMPRESS_DEFLATE64, deflateLevel,
     [](QzEngineStream* record, uint16_t level, uint16_t) {
         return qzDeflateStreamInit(record, level, 0);
     },
     qzDeflateStream, qzDeflateStreamEnd},
    {Qz_COMPRESS_VKT_IMPLODE, implodeDictionary,
     [](QzEngineStream* record, uint16_t level, uint16_t options) {
         return qzImplodeStreamInit(record, options != 0 ? 1 : 0, level);
     },
     qzImplodeStream, qzImplodeStreamEnd},
};

StreamingCompressEngine const* findEngine(Qz_COMPRESS_METHOD method) {
    auto const it =
        std::find_if(std::begin(kEngines), std::end(kEngines),
                     [method](StreamingCompressEngine const& row) { return row.method == method; });
    return it == std::end(kEngines) ? nullptr : &*it;
}

}  // namespace

StreamingDeflateStream::StreamingDeflateStream(StreamingCompressEngine const& row,
                                               uint32_t bufferSize) noexcept
    : CompressStream(true), engine(&row), method(row.method), outputSize(bufferSize) {}

StreamingDeflateStream::~StreamingDeflateStream() {
    // Callers close first and see the errors there; a destructor cannot
    // report one, but must still free the engine's state.
    try {
        close();
    } catch (...) {
    }
    endEngine();
}

QzPtr<StreamingDeflateStream> StreamingDeflateStream::create(QzStream* stream,
                                                             Qz_COMPRESS_METHOD method,
                                                             uint16_t level, uint16_t options,
                                                             uint32_t bufferSize) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    StreamingCompressEngine const* const row = findEngine(method);
    // Without output room the engine could never move on.
    if (!row || bufferSize == 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<StreamingDeflateStream> result = qzMake<StreamingDeflateStream>(*row, bufferSize);
    result->reset(stream, row->normaliseLevel(level), options);
    return result;
}

void StreamingDeflateStream::algorithmStart() {
    record = QzEngineStream{};
    if (output.getSize() < outputSize) output.allocate(outputSize, false);
    record.zalloc = _QzTessel_zalloc;
    record.zfree = _QzTessel_zfree;
    record.opaque = nullptr;
    failure.reset();
    if (engine->init(&record, level, options) != 0) {
        engine->end(&record);  // what a failed start left attached
        record = QzEngineStream{};
        throw QzException(QzCodecErr::EngineStart);
    }
    record.next_in = &kNoInput;
    resetOutputWindow();
    state |= kStarted;
}

void StreamingDeflateStream::algorithmEnd() {
    if (!(state & kStarted)) return;
    state &= static_cast<uint16_t>(~kStarted);
    if (engine->end(&record) != 0) throw QzException(QzCodecErr::EngineFinish);
}

bool StreamingDeflateStream::endEngine() noexcept {
    if (!(state & kStarted)) return true;
    state &= static_cast<uint16_t>(~kStarted);
    return engine->end(&record) == 0;
}

void StreamingDeflateStream::resetOutputWindow() {
    record.next_out = output.getData();
    record.avail_out = outputSize;
}

uint32_t StreamingDeflateStream::flushOutput() {
    requireInner();
    failure.throwIfFailed();
    uint32_t const produced = outputSize - record.avail_out;
    if (produced == 0) return 0;
    try {
        writeInner(output.getData(), produced);
    } catch (...) {
        failure.keepCaught();
        throw;
    }
    resetOutputWindow();
    return produced;
}

uint32_t StreamingDeflateStream::write(void const* data, uint32_t count) {
    requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    failure.throwIfFailed();
    if (count == 0) return 0;
    record.next_in = static_cast<unsigned char const*>(data);
    record.avail_in = count;
    try {
        while (record.avail_in != 0) {
            uint32_t const before = record.avail_in;
            int const result = engine->step(&record, 0);
            bool const produced = record.avail_out != outputSize;
            // Output made before a failure still reaches the inner stream.
            flushOutput();
            if (result < 0 || (record.avail_in == before && !produced))
                throw QzException(QzCodecErr::EngineRun);
        }
    } catch (...) {
        record.next_in = &kNoInput;
        record.avail_in = 0;
        failure.keepCaught();
        throw;
    }
    // The caller's bytes are all taken; the record must not point at them.
    record.next_in = &kNoInput;
    normalBytes += count;
    return count;
}

void StreamingDeflateStream::close() {
    if (!inner) {
        algorithmEnd();
        return;
    }
    failure.throwIfFailed();
    if (!(state & kStarted)) {  // the engine never started: nothing to finish
        inner = nullptr;
        return;
    }
    try {
        record.next_in = &kNoInput;
        record.avail_in = 0;
        for (;;) {
            int const result = engine->step(&record, kFinish);
            if (result < 0) throw QzException(QzCodecErr::EngineFinish);
            bool const filled = record.avail_out == 0;
            flushOutput();
            if (result == 1) break;
            // Room left and still not finished: the engine cannot go on.
            if (!filled) throw QzException(QzCodecErr::EngineFinish);
        }
        algorithmEnd();
    } catch (...) {
        failure.keepCaught();
        throw;
    }
    inner = nullptr;
}
