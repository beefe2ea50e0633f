#include "foundation/streams/EOLTranslationStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/streams/HashStream.h"

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

// The inner stream is read in chunks of this size.
constexpr uint32_t kReadChunk = 32768;

Qz_EOL workingStyleOf(Qz_EOL style) {
    switch (style) {
        case Qz_EOL_NONE:
        case Qz_EOL_DOS:
        case Qz_EOL_MAC:
        case Qz_EOL_UNIX:
        case Qz_EOL_REMOVE:
            return style;
        case Qz_EOL_OS:
            return Qz_EOL_UNIX;
        default:
            return Qz_EOL_NONE;
    }
}

}  // namespace

EOLTranslationStream::EOLTranslationStream(QzStream* innerStream, Qz_EOL workingStyle,
                                           uint32_t sample)
    : FilteredStream(innerStream), sampleSize(sample), style(workingStyle) {}

EOLTranslationStream::~EOLTranslationStream() = default;

QzPtr<QzStream> EOLTranslationStream::create(QzStream* inner, Qz_EOL style, uint32_t sampleSize) {
    if (!inner) throw QzException(QzErr::InvalidArgument);
    return qzMake<EOLTranslationStream>(inner, workingStyleOf(style), sampleSize);
}

void* EOLTranslationStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, EOLTranslationStream>(this, id);
}

Qz_EOL EOLTranslationStream::detect(void const* data, uint32_t n) {
    uint32_t const sample = std::min(n, sampleSize);
    if (sample == 0 || style == Qz_EOL_NONE) return style;
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (qzJudgeContent(data, sample) != Qz_CONTENT_TEXT) style = Qz_EOL_NONE;
    return style;
}

// Each input byte yields at most two output bytes (a lone CR or LF that
// becomes CR LF), so 2n bytes of out always suffice.
void EOLTranslationStream::translate(unsigned char const* in, uint32_t n, unsigned char* out,
                                     uint32_t outSize, uint32_t* outLen) {
    if (!outLen || (n != 0 && (!in || !out)) || outSize / 2 < n)
        throw QzException(QzErr::InvalidArgument);
    if (n == 0) {
        *outLen = 0;
        return;
    }
    if (style == Qz_EOL_NONE) {
        std::memcpy(out, in, n);
        *outLen = n;
        return;
    }
    unsigned char lineEnd[2];
    uint32_t lineEndLen = 0;
    switch (style) {
        case Qz_EOL_DOS:
            lineEnd[0] = kCR;
            lineEnd[1] = kLF;
            lineEndLen = 2;
            break;
        case Qz_EOL_MAC:
            lineEnd[0] = kCR;
            lineEndLen = 1;
            break;
        case Qz_EOL_UNIX:
            lineEnd[0] = kLF;
            lineEndLen = 1;
            break;
        default:  // Qz_EOL_REMOVE
            break;
    }

    uint32_t i = 0;
    // The CR of this pair ended the previous chunk and was translated then.
    if (pendingCR && in[0] == kLF) i = 1;
    unsigned char* o = out;
    for (; i < n; ++i) {
        unsigned char const b = in[i];
        if (b != kCR && b != kLF) {
            *o++ = b;
            continue;
        }
        if (b == kCR && i + 1 < n && in[i + 1] == kLF) ++i;
        for (uint32_t k = 0; k < lineEndLen; ++k)
            *o++ = lineEnd[k];
    }
    pendingCR = in[n - 1] == kCR;
    *outLen = static_cast<uint32_t>(o - out);
}

void EOLTranslationStream::growOut(uint32_t size) {
    if (outBuffer.getSize() < size) outBuffer.allocate(size, false);
}

uint32_t EOLTranslationStream::read(void* buffer, uint32_t count) {
    if (count == 0) return 0;
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    auto* const dest = static_cast<unsigned char*>(buffer);
    QzBuffer input;  // one chunk of the inner stream, for this call only
    uint32_t given = 0;
    for (;;) {
        uint32_t const take = std::min(outLen - outPos, count - given);
        if (take != 0) {
            std::memcpy(dest + given, outBuffer.getData() + outPos, take);
            outPos += take;
            given += take;
        }
        if (given == count) return given;

        // outPos == outLen here: nothing translated is waiting.
        if (!inner) throw QzException(QzErr::MissingObject);
        if (input.isEmpty()) input.allocate(kReadChunk, false);
        uint32_t const got = std::min(inner->read(input.getData(), kReadChunk), kReadChunk);
        if (got == 0) return given;
        if (position == 0 && sampleSize != 0) detect(input.getData(), got);
        position += got;
        if (style != Qz_EOL_NONE) {
            // got <= kReadChunk, so 2 * got + 1 cannot overflow.
            growOut(2 * got + 1);
            translate(input.getData(), got, outBuffer.getData(), outBuffer.getSize(), &outLen);
        } else {
            growOut(got);
            std::memcpy(outBuffer.getData(), input.getData(), got);
            outLen = got;
        }
        outPos = 0;
    }
}

uint32_t EOLTranslationStream::write(void const* data, uint32_t count) {
    QzStream* const stream = requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (count > kMaxWrite) throw QzException(QzErr::WriteTooLarge);
    if (count == 0) return 0;
    auto const* const bytes = static_cast<unsigned char const*>(data);

    if (position == 0 && sampleSize != 0 && style != Qz_EOL_NONE) {
        detect(bytes, count);
        if (auto* hashStream = qzQuery<HashStream>(stream))
            hashStream->setContentType(style == Qz_EOL_NONE ? Qz_CONTENT_BINARY : Qz_CONTENT_TEXT);
    }

    unsigned char const* out = bytes;
    uint32_t outCount = count;
    if (style != Qz_EOL_NONE) {
        // count <= kMaxWrite, so 2 * count + 1 <= 0x7FFFFFFD.
        growOut(2 * count + 1);
        translate(bytes, count, outBuffer.getData(), outBuffer.getSize(), &outCount);
        out = outBuffer.getData();
        // The write took over outBuffer: read-side bytes still waiting in it
        // are given up.
        outLen = outPos = 0;
    }
    // Nothing to pass on when the write held only a dropped LF or line ends
    // that the style removes.
    if (outCount == 0) return count;
    uint32_t const taken = stream->write(out, outCount);
    position += std::min(taken, outCount);
    if (taken < outCount) throw QzException(QzErr::ShortWrite);
    return count;
}

uint64_t EOLTranslationStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    QzStream* const stream = requireInner();
    if (segment != Qz_SEGMENT_CURRENT && segment != 0) throw QzException(QzErr::SeekNotPossible);
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return position;
    if (offset != 0 || origin != Qz_SEEK_BEGIN) throw QzException(QzErr::SeekNotPossible);
    stream->seek(static_cast<int64_t>(startPosition), Qz_SEEK_BEGIN, startSegment);
    position = 0;
    pendingCR = false;
    outLen = outPos = 0;
    return 0;
}

QzPtr<QzStream> EOLTranslationStream::clone() {
    QzPtr<QzStream> innerClone = requireInner()->clone();
    if (!innerClone) return {};
    QzPtr<EOLTranslationStream> const copy =
        qzMake<EOLTranslationStream>(innerClone.get(), style, sampleSize);
    QzPtr<QzStream> result(copy);
    // The inner clone stands where the inner stream stands now; the copy
    // keeps this stream's start, so that its rewind goes to the same place.
    copy->startPosition = startPosition;
    copy->startSegment = startSegment;
    copy->position = position;
    copy->pendingCR = pendingCR;
    // The inner clone is past the bytes translated but not yet read: they
    // must come from the copy first.
    if (outPos < outLen) {
        uint32_t const waiting = outLen - outPos;
        copy->growOut(waiting);
        std::memcpy(copy->outBuffer.getData(), outBuffer.getData() + outPos, waiting);
        copy->outLen = waiting;
    }
    return result;
}

Qz_STREAM_STATE EOLTranslationStream::getStat(QzStat* stat) {
    return requireInner()->getStat(stat) & ~(Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED);
}
