#include "codec/CmpscExtractStream.h"

#include <new>
#include <vector>

#include "codec/CmpscExpand.h"
#include "codec/CompressErrors.h"
#include "codec/DeflateExtractStream.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kHeaderSize = 6;
constexpr uint8_t kFormat = 1;
constexpr uint8_t kSymbolSizeMask = 0x0F;
constexpr uint8_t kFlagsMask = 0xF0;
constexpr uint8_t kFlagRequired = 0x80;
constexpr uint8_t kFlagDeflated = 0x40;
constexpr uint8_t kFlagsReserved = 0x30;
constexpr uint8_t kMinSymbolSize = 9;
constexpr uint8_t kMaxSymbolSize = 13;
constexpr uint32_t kEntrySize = 8;
// The engine's input area beyond its least work buffer.
constexpr uint32_t kInputArea = 32768;
// Stored bytes of a deflated dictionary are taken in pieces of this size, so
// memory grows with the bytes that arrive, not with the size the header claims.
constexpr uint32_t kStoredPiece = 0x10000;
constexpr uint32_t kDrainPiece = 4096;

}  // namespace

CmpscExtractStream::CmpscExtractStream(uint64_t size) noexcept
    : CompressStream(false), itemSize(size) {}

CmpscExtractStream::~CmpscExtractStream() {
    try {
        close();
    } catch (...) {
    }
}

QzPtr<CmpscExtractStream> CmpscExtractStream::create(QzStream* stream, uint64_t size) {
    if (!stream) return {};
    QzPtr<CmpscExtractStream> result = qzMake<CmpscExtractStream>(size);
    result->reset(stream, 65535, 0);
    return result;
}

void* CmpscExtractStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, CmpscExtractStream>(this, id);
}

void CmpscExtractStream::algorithmStart() {
    // A rewind reads the header again; the buffers are kept for reuse.
    headerReady = false;
    engineReady = false;
    pendingError.reset();
    failure.reset();
    CompressStream::algorithmStart();
}

uint32_t CmpscExtractStream::readStored(uint8_t* buffer, uint32_t count) {
    uint32_t have = 0;
    while (have < count && !(state & kEndOfInput)) {
        uint32_t got = inner->read(buffer + have, count - have);
        if (got > count - have) got = count - have;  // a faulty inner stream cannot overrun
        compressBytes += got;
        if (got == 0) state |= kEndOfInput;
        have += got;
    }
    return have;
}

void CmpscExtractStream::init_header() {
    uint8_t header[kHeaderSize];
    if (readStored(header, kHeaderSize) < kHeaderSize) failure.fail(QzCodecErr::EngineStart);
    formatByte = header[0];
    headerFlags = header[1] & kFlagsMask;
    symbolSize = header[1] & kSymbolSizeMask;
    dictionarySize = uint32_t{header[2]} | uint32_t{header[3]} << 8 | uint32_t{header[4]} << 16 |
                     uint32_t{header[5]} << 24;
    if (formatByte != kFormat) failure.fail(QzCodecErr::EngineStart);
    if (symbolSize < kMinSymbolSize || symbolSize > kMaxSymbolSize)
        failure.fail(QzCodecErr::EngineStart);
    if ((headerFlags & kFlagsReserved) || !(headerFlags & kFlagRequired))
        failure.fail(QzCodecErr::EngineStart);
    if (dictionarySize == 0) failure.fail(QzCodecErr::EngineStart);

    if (headerFlags & kFlagDeflated) {
        loadDeflatedDictionary();
    } else {
        // A symbol of n bits addresses 2^n entries: a larger dictionary is
        // not of this symbol size. A smaller one holds the entries it has;
        // the engine looks at no index beyond them.
        if (dictionarySize > kEntrySize << symbolSize) failure.fail(QzCodecErr::EngineStart);
        if (dictionaryBuffer.getSize() != dictionarySize)
            dictionaryBuffer.allocate(dictionarySize, false);
        if (readStored(dictionaryBuffer.getData(), dictionarySize) < dictionarySize)
            failure.fail(QzCodecErr::EngineStart);
        dictionaryBytes = dictionarySize;
    }
    headerReady = true;
}

void CmpscExtractStream::loadDeflatedDictionary() {
    uint32_t const full = kEntrySize << symbolSize;
    dictionaryBuffer.allocate(full, true);

    std::vector<uint8_t> stored;
    while (stored.size() < dictionarySize) {
        uint32_t const have = static_cast<uint32_t>(stored.size());
        uint32_t const piece =
            dictionarySize - have < kStoredPiece ? dictionarySize - have : kStoredPiece;
        stored.resize(have + piece);
        if (readStored(stored.data() + have, piece) < piece) failure.fail(QzCodecErr::EngineStart);
    }

    QzPtr<QzStream> const source = qzCreateMemoryStream(stored.data(), dictionarySize);
    if (!source) failure.fail(QzErr::OutOfMemory);
    QzPtr<DeflateExtractStream> const inflater =
        DeflateExtractStream::create(source.get(), Qz_COMPRESS_DEFLATE, true);
    if (!inflater) failure.fail(QzErr::OutOfMemory);
    uint8_t* const entries = dictionaryBuffer.getData();
    uint32_t filled = 0;
    while (filled < full) {
        uint32_t const got = inflater->read(entries + filled, full - filled);
        if (got == 0) break;
        filled += got;
    }
    if (filled < full) failure.fail(QzCodecErr::EngineStart);
    // Bytes beyond the dictionary are dropped; the data must still end
    // exactly where the stored dictionary does. Decoding what is dropped is
    // bounded: data that expand to more than twice the dictionary are no
    // dictionary of this size.
    uint8_t scratch[kDrainPiece];
    uint32_t dropped = 0;
    for (uint32_t got; (got = inflater->read(scratch, sizeof scratch)) != 0;) {
        dropped += got;
        if (dropped > full) failure.fail(QzCodecErr::EngineStart);
    }
    if (inflater->getCompressBytes() != dictionarySize) failure.fail(QzCodecErr::EngineStart);
    dictionaryBytes = full;
}

void CmpscExtractStream::init() {
    if (!headerReady) init_header();
    if (engineReady) return;
    uint32_t const size = qzGetCmpscExpandBufferSize() + kInputArea;
    if (workBuffer.getSize() != size) workBuffer.allocate(size, false);
    pendingError.reset();
    // The engine makes its first fill here.
    if (!qzCmpscExpandInit(read_buf, size, workBuffer.getData(), symbolSize,
                           dictionaryBuffer.getData(), dictionaryBytes, this))
        failure.fail(QzCodecErr::EngineStart);
    if (pendingError.failed()) failure.fail(pendingError.code());
    engineReady = true;
}

unsigned int CmpscExtractStream::read_buf(void* buffer, unsigned int size, void* context) {
    auto* const self = static_cast<CmpscExtractStream*>(context);
    if (!self || self->pendingError.failed() || (self->state & kEndOfInput) || !self->inner)
        return 0;
    // Any exception stays here: the engine takes the 0 for the end of the
    // input, and the stream throws the kept code once it has returned.
    try {
        uint32_t got = self->inner->read(buffer, size);
        if (got > size) got = size;
        self->compressBytes += got;
        if (got == 0) self->state |= kEndOfInput;
        return got;
    } catch (...) {
        self->pendingError.keepCaught();
    }
    return 0;
}

uint32_t CmpscExtractStream::read(void* buffer, uint32_t count) {
    if (!buffer) throw QzException(QzErr::MissingObject);
    requireInner();
    failure.throwIfFailed();
    try {
        init();
    } catch (...) {
        failure.failCaught(true);
    }
    pendingError.reset();
    uint32_t produced = 0;
    int32_t const result =
        qzCmpscExpandRead(workBuffer.getData(), static_cast<uint8_t*>(buffer), count, &produced);
    if (result < 0) failure.fail(QzCodecErr::CorruptData);
    if (pendingError.failed()) failure.fail(pendingError.code());
    normalBytes += produced;
    return produced;
}
