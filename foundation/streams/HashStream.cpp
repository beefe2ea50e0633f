#include "foundation/streams/HashStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"

namespace {

enum class ByteClass : uint8_t { Tolerated, Text, Binary };

constexpr std::array<ByteClass, 256> makeByteClasses() {
    std::array<ByteClass, 256> classes{};
    for (unsigned b = 0; b < 256; ++b) {
        if (b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31))
            classes[b] = ByteClass::Binary;
        else if (b == 9 || b == 10 || b == 13 || b >= 32)
            classes[b] = ByteClass::Text;
        else
            classes[b] = ByteClass::Tolerated;  // 7, 8, 11, 12, 26, 27
    }
    return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = makeByteClasses();

// Every byte from 0x20 up is text; below it, bit b of these masks says
// whether byte b is binary or text (the rest are tolerated).
constexpr uint32_t kBinaryBelowSpace = 0xF3FFC07Fu;  // 0-6, 14-25, 28-31
constexpr uint32_t kTextBelowSpace = 0x00002600u;    // 9, 10, 13

// A judgement is settled by the first binary byte or after this many bytes.
constexpr uint32_t kJudgeWindow = 8192;

// Inner-stream bits that are not passed on: the hashes cover the bytes in the
// order they passed, so the stream offers no random access, resizing or
// segments.
constexpr Qz_STREAM_STATE kMaskedBits =
    Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE | Qz_STREAM_SHARED;

}  // namespace

Qz_CONTENT_TYPE qzJudgeContent(void const* data, uint32_t n) noexcept {
    auto const* bytes = static_cast<unsigned char const*>(data);
    bool text = false;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: only the bytes below 0x20 need a look of
    // their own, and the judgement depends on which classes occur, not where.
    __m128i const space = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
        auto const atLeastSpace =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v)));
        text |= atLeastSpace != 0;
        for (uint32_t low = ~atLeastSpace & 0xFFFFu; low != 0; low &= low - 1) {
            uint32_t const b = bytes[i + static_cast<uint32_t>(std::countr_zero(low))];
            if ((kBinaryBelowSpace >> b) & 1u) return Qz_CONTENT_BINARY;
            text |= ((kTextBelowSpace >> b) & 1u) != 0;
        }
    }
#endif
    for (; i < n; ++i) {
        ByteClass const c = kByteClasses[bytes[i]];
        if (c == ByteClass::Binary) return Qz_CONTENT_BINARY;
        text |= c == ByteClass::Text;
    }
    return text ? Qz_CONTENT_TEXT : Qz_CONTENT_DETECT;
}

HashStream::HashStream(QzSession* sessionRef, QzStream* innerStream)
    : session(sessionRef), inner(innerStream) {}

HashStream::~HashStream() = default;

QzPtr<HashStream> HashStream::create(QzSession* session, QzStream* inner, unsigned short id) {
    QzPtr<HashStream> result = qzMake<HashStream>(session, inner);
    if (id != 0) result->createHash(id);
    return result;
}

QzHashStreamPtr qzCreateHashStream(QzSession* session, QzStream* inner, unsigned short id) {
    return QzHashStreamPtr(HashStream::create(session, inner, id).get());
}

void* HashStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, QzHashStream, HashStream>(this, id);
}

QzStream* HashStream::requireInner() const {
    QzStream* const stream = inner.get();
    if (!stream) throw QzException(QzErr::NotOpen);
    return stream;
}

void HashStream::feed(void const* data, uint32_t count) {
    for (QzHashPtr const& hash : hashes)
        hash->calculate(data, count);
    judge(static_cast<unsigned char const*>(data), count);
}

// Runs while the type is Qz_CONTENT_DETECT. judgedCount <= kJudgeWindow on
// entry and exit; reaching the window settles the judgement.
void HashStream::judge(unsigned char const* data, uint32_t count) {
    if (contentType != Qz_CONTENT_DETECT) return;
    uint32_t const room = kJudgeWindow - judgedCount;
    uint32_t const n = std::min(count, room);
    Qz_CONTENT_TYPE const found = qzJudgeContent(data, n);
    if (found == Qz_CONTENT_BINARY) {
        contentType = Qz_CONTENT_BINARY;
        return;
    }
    textSeen |= found == Qz_CONTENT_TEXT;
    judgedCount += n;
    if (judgedCount == kJudgeWindow) contentType = textSeen ? Qz_CONTENT_TEXT : Qz_CONTENT_BINARY;
}

Qz_CONTENT_TYPE HashStream::getContentType() const {
    if (contentType != Qz_CONTENT_DETECT) return contentType;
    return textSeen ? Qz_CONTENT_TEXT : Qz_CONTENT_BINARY;
}

uint32_t HashStream::read(void* buffer, uint32_t count) {
    uint32_t const got = requireInner()->read(buffer, count);
    if (got != 0) feed(buffer, std::min(got, count));
    return got;
}

// The bytes go out first, so that only what the inner stream took is hashed.
uint32_t HashStream::write(void const* data, uint32_t count) {
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (!inner) {
        feed(data, count);
        return count;
    }
    uint32_t const taken = inner->write(data, count);
    feed(data, std::min(taken, count));
    if (taken < count) throw QzException(QzErr::ShortWrite);
    return count;
}

void HashStream::flush() {
    requireInner()->flush();
}

uint64_t HashStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    return inner ? inner->seek(offset, origin, segment) : 0;
}

uint32_t HashStream::getSegment() {
    return inner ? inner->getSegment() : 0;
}

uint32_t HashStream::getSegmentCount() {
    return inner ? inner->getSegmentCount() : 1;
}

void HashStream::close() {
    if (!inner) return;
    flush();
    inner = nullptr;
}

bool HashStream::setSize(uint64_t size) {
    QzStream* const stream = requireInner();
    flush();
    return stream->setSize(size);
}

Qz_STREAM_STATE HashStream::getStat(QzStat* stat) {
    if (!inner) return Qz_STREAM_WRITE | Qz_STREAM_POSITION;
    return inner->getStat(stat) & ~kMaskedBits;
}

bool HashStream::reserve(uint32_t count, uint32_t flags) {
    return requireInner()->reserve(count, flags);
}

void HashStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                        uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

// The checksums hand out their values little-endian, except Adler-32, which
// gives its most significant byte first (as in the zlib format).
uint32_t HashStream::getCheckSum(unsigned short id) {
    QzHashPtr const hash = getHash(id);
    if (!hash) return 0;
    QzBuffer value;
    hash->getHashValue(value);
    uint32_t const size = value.getSize();
    if (size != 4 && size != 2) return 0;
    unsigned char const* p = value.getData();
    bool const bigEndian = id == QzHashId::Adler32;
    uint32_t number = 0;
    for (uint32_t i = 0; i < size; ++i)
        number |= uint32_t{p[i]} << (8 * (bigEndian ? size - 1 - i : i));
    return number;
}

QzHashPtr HashStream::getHash(unsigned short id) {
    for (QzHashPtr const& hash : hashes)
        if (hash->getAlgorithmID() == id) return hash;
    return QzHashPtr();
}

void HashStream::addHash(QzHash* hash) {
    if (!hash) throw QzException(QzErr::InvalidArgument);
    if (getHash(hash->getAlgorithmID())) return;
    hashes.emplace_back(hash);
}

QzHashPtr HashStream::createHash(unsigned short id) {
    if (QzHashPtr held = getHash(id)) return held;
    QzHashPtr made = qzCreateHash(session.get(), id);
    if (made) hashes.push_back(made);
    return made;
}

void HashStream::reset() {
    for (QzHashPtr const& hash : hashes)
        hash->reset();
    contentType = Qz_CONTENT_DETECT;
    judgedCount = 0;
    textSeen = false;
}
