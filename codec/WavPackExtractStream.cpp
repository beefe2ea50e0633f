#include "codec/WavPackExtractStream.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

namespace {

constexpr uint32_t kFramesPerCall = 4096;
constexpr uint32_t kBlockRounding = 4096;
constexpr uint32_t kMaxChannels = 4096;  // the most a WavPack stream can carry
constexpr size_t kErrorTextSize = 1025;

// A size raised to the next multiple of 4096; 0 when that does not fit 32 bits.
uint32_t roundedUp(uint64_t size) {
    uint64_t const rounded = (size + kBlockRounding - 1) / kBlockRounding * kBlockRounding;
    return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

}  // namespace

WavPackExtractStream::WavPackExtractStream(uint64_t size) noexcept
    : CompressStream(false), itemSize(size) {}

WavPackExtractStream::~WavPackExtractStream() {
    if (context) WavpackCloseFile(context);
}

QzPtr<WavPackExtractStream> WavPackExtractStream::create(QzStream* inner, uint64_t size) {
    if (!inner) return {};
    QzPtr<WavPackExtractStream> result = qzMake<WavPackExtractStream>(size);
    result->reset(inner, 65535, 0);
    return result;
}

void* WavPackExtractStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, WavPackExtractStream>(this, id);
}

Qz_STREAM_STATE WavPackExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

void* WavPackExtractStream::decoderReader() {
    // libwavpack only reads the table.
    static WavpackStreamReader64 table = {
        readBytes,    writeBytes, getPos,  setPosAbs,    setPosRel,
        pushBackByte, getLength,  canSeek, truncateHere, closeFile,
    };
    return &table;
}

void WavPackExtractStream::init() {
    if (context) return;
    pushedBackByte = -1;
    char error[kErrorTextSize] = {};
    WavpackContext* const opened =
        WavpackOpenFileInputEx64(static_cast<WavpackStreamReader64*>(decoderReader()), this,
                                 nullptr, error, OPEN_WRAPPER, 0);
    if (!opened) {
        error[kErrorTextSize - 1] = '\0';
        // The decoder's message when it converts; the code holds either way.
        QzString text;
        try {
            text = QzString(error, UINT32_MAX, 0);
        } catch (...) {
        }
        throw QzException(QzCodecErr::CorruptData, text.c_str());
    }
    try {
        pendingError.throwIfFailed();
        int const n = WavpackGetNumChannels(opened);
        int const bytes = WavpackGetBytesPerSample(opened);
        // The output format follows from these; anything else is no PCM we
        // can lay out.
        if (n < 1 || static_cast<uint32_t>(n) > kMaxChannels || bytes < 1 || bytes > 4)
            throw QzException(QzCodecErr::CorruptData);
        channels = static_cast<uint32_t>(n);
        bytesPerSample = static_cast<uint32_t>(bytes);
        frameBytes = channels * bytesPerSample;
        uint32_t const wrapper = WavpackGetWrapperBytes(opened);
        bufferCapacity = 0x40000;
        if (wrapper > bufferCapacity) bufferCapacity = roundedUp(wrapper);
        if (bufferCapacity == 0) throw QzException(QzErr::OutOfMemory);
        outputBuffer.allocate(bufferCapacity, false);
        sampleBuffer.allocate(channels * kFramesPerCall * 4, false);
    } catch (...) {
        WavpackCloseFile(opened);
        throw;
    }
    context = opened;
    outputUsed = 0;
    pendingBytes = 0;
}

void WavPackExtractStream::reserveOutput(uint64_t size) {
    if (size <= bufferCapacity) return;
    uint32_t const capacity = roundedUp(size);
    if (capacity == 0) throw QzException(QzErr::OutOfMemory);
    // Called only with nothing pending, so no bytes are lost.
    outputBuffer.allocate(capacity, false);
    bufferCapacity = capacity;
    outputUsed = 0;
}

bool WavPackExtractStream::takeWrapper() {
    if (pendingBytes != 0) return true;
    uint32_t const size = WavpackGetWrapperBytes(context);
    if (size == 0) return false;
    reserveOutput(size);
    std::memcpy(outputBuffer.getData(), WavpackGetWrapperData(context), size);
    WavpackFreeWrapper(context);
    outputUsed = size;
    pendingBytes = size;
    return true;
}

bool WavPackExtractStream::readHeader() {
    return takeWrapper();
}

bool WavPackExtractStream::readTrailer() {
    if (pendingBytes != 0) return true;
    auto* const samples = reinterpret_cast<int32_t*>(sampleBuffer.getData());
    bool const taken = takeWrapper();
    // Asking past the last sample makes the decoder read the blocks after
    // it, whose wrapper data the next call takes.
    WavpackUnpackSamples(context, samples, 1);
    pendingError.throwIfFailed();
    return taken || takeWrapper();
}

void WavPackExtractStream::formatSamples(uint32_t frames) {
    auto const* v = reinterpret_cast<int32_t const*>(sampleBuffer.getData());
    uint8_t* out = outputBuffer.getData() + outputUsed;
    uint32_t const values = frames * channels;
    switch (bytesPerSample) {
        case 1:  // unsigned 8-bit samples
            for (uint32_t i = 0; i < values; ++i)
                *out++ = static_cast<uint8_t>(v[i] + 128);
            break;
        default:  // signed, low byte first; 4 bytes also for float data
            for (uint32_t i = 0; i < values; ++i) {
                auto const u = static_cast<uint32_t>(v[i]);
                for (uint32_t b = 0; b < bytesPerSample; ++b)
                    *out++ = static_cast<uint8_t>(u >> (8 * b));
            }
            break;
    }
    outputUsed += values * bytesPerSample;
}

bool WavPackExtractStream::readSamples() {
    // On entry nothing is pending: the buffer is filled from its start with
    // as many whole frames as fit.
    auto* const samples = reinterpret_cast<int32_t*>(sampleBuffer.getData());
    for (;;) {
        uint32_t const frames =
            std::min((bufferCapacity - outputUsed) / frameBytes, kFramesPerCall);
        if (frames == 0) break;
        uint32_t got = WavpackUnpackSamples(context, samples, frames);
        pendingError.throwIfFailed();
        if (got == 0) break;
        got = std::min(got, frames);
        formatSamples(got);
    }
    pendingBytes = outputUsed;
    return pendingBytes != 0;
}

bool WavPackExtractStream::drain(QzStream* target, uint64_t& count, uint64_t& written) {
    while (count != 0 && pendingBytes != 0) {
        auto const n = static_cast<uint32_t>(std::min<uint64_t>(pendingBytes, count));
        uint8_t const* from = outputBuffer.getData() + (outputUsed - pendingBytes);
        if (target) {
            uint32_t const taken = target->write(from, n);
            // Output the target drops would be lost data, also when it drops all.
            if (taken < n) {
                pendingError.fail(QzErr::ShortWrite);
            }
        }
        pendingBytes -= n;
        count -= n;
        written += n;
        delivered += n;
        if (pendingBytes == 0) outputUsed = 0;
    }
    return count != 0;
}

void WavPackExtractStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                                  uint64_t* bytesWritten) {
    requireInner();
    pendingError.throwIfFailed();
    uint64_t const readBefore = compressBytes;
    uint64_t written = 0;
    QzPtr<QzStream> const held(target);  // kept for the length of the call
    // Never more than the item's size, whatever the blocks decode to.
    if (itemSize != kUnknownSize) count = std::min(count, itemSize - std::min(itemSize, delivered));
    init();
    // Each phase goes on until its source is dry; a call that runs out of
    // count stops in its phase, and the next one resumes there, so the
    // output keeps its order however it is asked for.
    bool more = count != 0;
    while (more && phase != Phase::Done) {
        switch (phase) {
            case Phase::Header:
                while (more && readHeader())
                    more = drain(target, count, written);
                if (more) phase = Phase::Samples;
                break;
            case Phase::Samples:
                while (more && (pendingBytes != 0 || readSamples()))
                    more = drain(target, count, written);
                if (more) phase = Phase::Trailer;
                break;
            case Phase::Trailer:
                while (more && readTrailer())
                    more = drain(target, count, written);
                if (more) phase = Phase::Done;
                break;
            case Phase::Done:
                break;
        }
    }
    if (bytesWritten) *bytesWritten = written;
    if (bytesRead) *bytesRead = compressBytes - readBefore;
}

int32_t WavPackExtractStream::readBytes(void* id, void* data, int32_t count) {
    if (!id || count <= 0) return 0;
    auto* const s = static_cast<WavPackExtractStream*>(id);
    auto* p = static_cast<uint8_t*>(data);
    auto const want = static_cast<uint32_t>(count);
    uint32_t stored = 0;
    if (s->pushedBackByte >= 0) {
        p[stored++] = static_cast<uint8_t>(s->pushedBackByte);
        s->pushedBackByte = -1;
    }
    if (s->pendingError.failed()) return static_cast<int32_t>(stored);
    // The decoder takes a short answer for the end of its input, so the
    // inner stream is read until the request is met or it ends.
    try {
        while (stored < want) {
            uint32_t got = s->read(p + stored, want - stored);
            if (got == 0) break;
            stored += std::min(got, want - stored);
        }
    } catch (...) {
        s->pendingError.keepCaught(true);
    }
    return static_cast<int32_t>(stored);
}

int32_t WavPackExtractStream::writeBytes(void*, void*, int32_t) {
    return 0;  // an extracting stream takes no bytes; the decoder does not write
}

int64_t WavPackExtractStream::getPos(void* id) {
    if (!id) return 0;
    auto* const s = static_cast<WavPackExtractStream*>(id);
    // The stored bytes taken so far, less one the decoder gave back.
    return static_cast<int64_t>(s->compressBytes) - (s->pushedBackByte >= 0 ? 1 : 0);
}

int WavPackExtractStream::setPosAbs(void*, int64_t) {
    return -1;  // the stored data is read once, front to back
}

int WavPackExtractStream::setPosRel(void*, int64_t, int) {
    return -1;
}

int WavPackExtractStream::pushBackByte(void* id, int c) {
    if (!id) return -1;
    auto* const s = static_cast<WavPackExtractStream*>(id);
    if (s->pushedBackByte >= 0) return -1;
    s->pushedBackByte = c & 0xFF;
    return c;
}

int64_t WavPackExtractStream::getLength(void* id) {
    if (!id) return 0;
    uint64_t const size = static_cast<WavPackExtractStream*>(id)->itemSize;
    return size == kUnknownSize || size > INT64_MAX ? 0 : static_cast<int64_t>(size);
}

int WavPackExtractStream::canSeek(void*) {
    return 0;  // the decoder never seeks, whatever the inner stream can do
}

int WavPackExtractStream::truncateHere(void*) {
    return -1;
}

int WavPackExtractStream::closeFile(void*) {
    return 0;  // the inner stream belongs to the stream, not to the decoder
}
