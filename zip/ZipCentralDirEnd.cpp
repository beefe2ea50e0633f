#include "zip/ZipCentralDirEnd.h"

#include <algorithm>
#include <cstring>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// 22 fixed bytes and the longest comment.
constexpr uint32_t kSearchWindow = ZipCentralDirEnd::kEndSize + 0xFFFF;
// The fixed part of a ZIP64 record behind its signature and size field.
constexpr uint32_t kZip64SizeHeader = 12;
// The longest ZIP64 record body a writer makes: the version 2 fields with
// the longest hash data. A sequential reader cannot weigh the stated size
// against the file, so this bounds what it reads.
constexpr uint64_t kZip64MaxBody = 72 + 0xFFFF;
// Records this short are read into a fixed buffer.
constexpr uint32_t kZip64SmallBody = 128;

void readExactly(QzStream* stream, unsigned char* buffer, uint32_t count) {
    if (qzStreamReadFull(stream, buffer, count) != count) throw QzException(1103);
}

// How well a signature at pos, with rest bytes from it to the end of the
// stream, reads as the archive's end record.
enum class Fit { None, Fits, Exact };

Fit judgeCandidate(unsigned char const* record, uint64_t pos, uint64_t rest) {
    if (rest < ZipCentralDirEnd::kEndSize) return Fit::None;
    uint32_t remaining = ZipCentralDirEnd::kEndSize - 4;
    uint16_t segment = 0, directorySegment = 0, count = 0, commentLength = 0;
    uint32_t directorySize = 0, directoryOffset = 0;
    unsigned char const* p = qzLoadVerifyUINT16(record + 4, remaining, segment, true);
    p = qzLoadVerifyUINT16(p, remaining, directorySegment, true);
    p = qzLoadVerifyUINT16(p, remaining, count, true);
    p = qzLoadVerifyUINT16(p, remaining, count, true);
    p = qzLoadVerifyUINT32(p, remaining, directorySize, true);
    p = qzLoadVerifyUINT32(p, remaining, directoryOffset, true);
    qzLoadVerifyUINT16(p, remaining, commentLength, true);
    uint64_t const end = uint64_t{ZipCentralDirEnd::kEndSize} + commentLength;
    if (end > rest) return Fit::None;
    // The central directory lies before its end record; a prefix in front of
    // the archive only makes the stored offset smaller. Other segments and
    // ZIP64 markers cannot be checked here.
    if (segment == directorySegment && directorySize != 0xFFFFFFFF &&
        directoryOffset != 0xFFFFFFFF && uint64_t{directoryOffset} + directorySize > pos)
        return Fit::None;
    return end == rest ? Fit::Exact : Fit::Fits;
}

}  // namespace

ZipCentralDirEnd::ZipCentralDirEnd(unsigned int page) : codePage(page) {}

void* ZipCentralDirEnd::getInterface(unsigned int id) {
    return qzAnswer<QzZipCentralEnd, QzCentralDirMethod>(this, id);
}

uint16_t ZipCentralDirEnd::getEncryptMethod(unsigned int* bitLength, unsigned int* flags) {
    if (bitLength) *bitLength = encryptBits;
    if (flags) *flags = encryptFlags;
    return encryptAlgorithm;
}

bool ZipCentralDirEnd::find(QzStream* stream, unsigned long long* position, unsigned int* length) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint64_t const size = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_LAST);
    if (size < kEndSize) return false;
    uint32_t const window = static_cast<uint32_t>(std::min<uint64_t>(size, kSearchWindow));
    uint64_t const start = size - window;
    stream->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzBuffer buffer;
    unsigned char* const data = static_cast<unsigned char*>(buffer.allocate(window, false));
    if (qzStreamReadFull(stream, data, window) != window) return false;

    // An archive comment may hold the signature bytes itself, so the last
    // occurrence is not taken blindly: the nearest to the end whose comment
    // ends with the stream wins, else the nearest whose comment fits. When
    // none agrees with the stream (a comment cut short), the last one stands.
    unsigned char const* last = nullptr;
    unsigned char const* fitting = nullptr;
    unsigned char const* chosen = nullptr;
    for (uint32_t len = window; !chosen && len >= 4;) {
        unsigned char const* hit = BufferUtil::findLastSignature(data, len, kEndSignature, true);
        if (!hit) break;
        uint32_t const index = static_cast<uint32_t>(hit - data);
        // Fewer than 22 bytes behind a signature cannot make a record.
        if (!last && window - index >= kEndSize) last = hit;
        Fit const fit = judgeCandidate(hit, start + index, window - index);
        if (fit == Fit::Exact)
            chosen = hit;
        else if (fit == Fit::Fits && !fitting)
            fitting = hit;
        // Only occurrences that start before this one are left.
        len = index + 3;
    }
    if (!chosen) chosen = fitting;
    if (!chosen) chosen = last;
    if (!chosen) return false;
    uint32_t const index = static_cast<uint32_t>(chosen - data);
    if (position) *position = start + index;
    if (length) *length = window - index;
    return true;
}

bool ZipCentralDirEnd::read(QzStream* stream, bool loadRecords) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned long long position = 0;
    unsigned int length = 0;
    if (!find(stream, &position, &length)) return false;
    if (loadRecords) {
        stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        load(stream, length);
    }
    return true;
}

void ZipCentralDirEnd::load(QzStream* stream, unsigned int length) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint64_t const position = stream->tell();
    uint32_t const currentSegment = stream->getSegment();
    recordPosition = position;
    recordSegment = currentSegment;
    QzBuffer buffer;
    if (position <= kLocatorSize) {
        if (length == 0) throw QzException(1103);
        auto* const data = static_cast<unsigned char*>(buffer.allocate(length, false));
        stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        readExactly(stream, data, length);
        readZip32(data, length, true);
    } else {
        // length is at most the search window, so this cannot overflow.
        uint32_t const total = length + kLocatorSize;
        auto* const data = static_cast<unsigned char*>(buffer.allocate(total, false));
        uint64_t const locatorPosition = position - kLocatorSize;
        stream->seek(static_cast<int64_t>(locatorPosition), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        readExactly(stream, data, total);
        readZip32(data + kLocatorSize, length, true);
        recordSegment = segment;
        uint32_t remaining = kLocatorSize;
        uint32_t signature = 0, zip64Segment = 0;
        uint64_t zip64Offset = 0;
        unsigned char const* p = qzLoadVerifyUINT32(data, remaining, signature, true);
        p = qzLoadVerifyUINT32(p, remaining, zip64Segment, true);
        qzLoadVerifyUINT64(p, remaining, zip64Offset, true);
        if (signature == kLocatorSignature) {
            // The ZIP64 record must end before the locator when both share a
            // segment, and inside its own segment otherwise. The classic
            // segment field may hold the ZIP64 marker, so the segment the
            // stream stands in counts as shared too.
            uint32_t const seekSegment =
                zip64Segment == segment ? Qz_SEGMENT_CURRENT : zip64Segment;
            uint64_t limit = locatorPosition;
            if (zip64Segment != segment && zip64Segment != currentSegment)
                limit = stream->seek(0, Qz_SEEK_END, zip64Segment);
            if (zip64Offset > limit || limit - zip64Offset < kZip64SizeHeader)
                throw QzException(1103);
            stream->seek(static_cast<int64_t>(zip64Offset), Qz_SEEK_BEGIN, seekSegment);
            unsigned char head[kZip64SizeHeader];
            readExactly(stream, head, kZip64SizeHeader);
            uint32_t headLeft = kZip64SizeHeader;
            uint64_t recordSize = 0;
            p = qzLoadVerifyUINT32(head, headLeft, signature, true);
            qzLoadVerifyUINT64(p, headLeft, recordSize, true);
            if (signature == kZip64EndSignature) {
                if (recordSize > limit - zip64Offset - kZip64SizeHeader) throw QzException(1103);
                auto const size = static_cast<uint32_t>(recordSize);
                QzBuffer record;
                unsigned char* const body =
                    size ? static_cast<unsigned char*>(record.allocate(size, false)) : nullptr;
                if (size) readExactly(stream, body, size);
                recordPosition = zip64Offset;
                recordSegment = zip64Segment;
                readZip64(body, size);
                // Its central directory lies before it, as the classic one
                // lies before the classic record.
                if (directorySegment == zip64Segment &&
                    (directoryOffset > zip64Offset ||
                     directorySize > zip64Offset - directoryOffset))
                    throw QzException(1103);
            }
        }
    }
    segmentItemCount = std::min(segmentItemCount, itemCount);
    directorySegment = std::min(directorySegment, segment);
}

void ZipCentralDirEnd::readStream(QzStream* stream, bool zip64) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint16_t storedCommentLength = 0;
    if (!zip64) {
        unsigned char fixed[kEndSize - 4];
        readExactly(stream, fixed, sizeof fixed);
        readZip32(fixed, sizeof fixed, false);
        // The comment follows in the stream, so its length is taken as
        // stored, not cut to the fixed bytes.
        storedCommentLength = qzLoadUINT16(fixed + 16);
    } else {
        unsigned char sizeField[8];
        readExactly(stream, sizeField, sizeof sizeField);
        uint32_t left = sizeof sizeField;
        uint64_t size = 0;
        qzLoadVerifyUINT64(sizeField, left, size, true);
        if (size > kZip64MaxBody) throw QzException(1103);
        auto const bodySize = static_cast<uint32_t>(size);
        unsigned char small[kZip64SmallBody];
        QzBuffer large;
        unsigned char* body = small;
        if (bodySize > kZip64SmallBody)
            body = static_cast<unsigned char*>(large.allocate(bodySize, false));
        readExactly(stream, body, bodySize);
        readZip64(body, bodySize);
        // The locator and the classic record behind it: only the comment
        // length is taken from them.
        unsigned char tail[kLocatorSize + kEndSize];
        readExactly(stream, tail, sizeof tail);
        storedCommentLength = qzLoadUINT16(tail + kLocatorSize + 20);
    }
    commentLength = storedCommentLength;
    if (storedCommentLength == 0) return;
    QzBuffer buffer;
    auto* const text = static_cast<unsigned char*>(buffer.allocate(storedCommentLength, false));
    uint32_t const got = qzStreamReadFull(stream, text, storedCommentLength);
    readComment(got ? text : nullptr, got);
}

unsigned char const* ZipCentralDirEnd::readZip32(unsigned char const* data, unsigned int size,
                                                 bool checkSignature) {
    uint32_t remaining = size;
    unsigned char const* p = data;
    if (checkSignature) {
        uint32_t signature = 0;
        p = qzLoadVerifyUINT32(p, remaining, signature, true);
        if (signature != kEndSignature) throw QzException(1103);
    }
    uint16_t value16 = 0;
    uint32_t value32 = 0;
    p = qzLoadVerifyUINT16(p, remaining, value16, true);
    segment = value16;
    p = qzLoadVerifyUINT16(p, remaining, value16, true);
    directorySegment = value16;
    p = qzLoadVerifyUINT16(p, remaining, value16, true);
    segmentItemCount = value16;
    p = qzLoadVerifyUINT16(p, remaining, value16, true);
    itemCount = value16;
    p = qzLoadVerifyUINT32(p, remaining, value32, true);
    directorySize = value32;
    p = qzLoadVerifyUINT32(p, remaining, value32, true);
    directoryOffset = value32;
    p = qzLoadVerifyUINT16(p, remaining, value16, true);
    // A length beyond the bytes at hand is cut to them.
    commentLength = std::min<uint32_t>(value16, remaining);
    if (remaining != 0 && commentLength != 0) readComment(p, commentLength);
    return p;
}

unsigned char const* ZipCentralDirEnd::readZip64(unsigned char const* data, unsigned int size) {
    uint32_t remaining = size;
    unsigned char const* p = data;
    uint16_t value16 = 0;
    uint32_t value32 = 0;
    p = qzLoadVerifyUINT16(p, remaining, versionMadeBy, true);
    p = qzLoadVerifyUINT16(p, remaining, versionNeeded, true);
    p = qzLoadVerifyUINT32(p, remaining, segment, true);
    p = qzLoadVerifyUINT32(p, remaining, directorySegment, true);
    p = qzLoadVerifyUINT64(p, remaining, segmentItemCount, true);
    p = qzLoadVerifyUINT64(p, remaining, itemCount, true);
    p = qzLoadVerifyUINT64(p, remaining, directorySize, true);
    p = qzLoadVerifyUINT64(p, remaining, directoryOffset, true);
    if (versionNeeded > 61) {
        p = qzLoadVerifyUINT16(p, remaining, compressMethod, true);
        p = qzLoadVerifyUINT64(p, remaining, compressSize, true);
        p = qzLoadVerifyUINT64(p, remaining, normalSize, true);
        p = qzLoadVerifyUINT16(p, remaining, encryptAlgorithm, true);
        p = qzLoadVerifyUINT16(p, remaining, encryptBits, true);
        p = qzLoadVerifyUINT16(p, remaining, encryptFlags, true);
        p = qzLoadVerifyUINT16(p, remaining, hashAlgorithm, true);
        p = qzLoadVerifyUINT16(p, remaining, value16, true);
        if (value16 != 0) {
            // The hash data must lie inside the record, and a CRC-32 needs
            // its four bytes.
            if (value16 > remaining || (hashAlgorithm == 1 && value16 < 4)) throw QzException(1103);
            auto* const hash = static_cast<unsigned char*>(hashData.allocate(value16, true));
            if (hashAlgorithm == 1) {
                p = qzLoadVerifyUINT32(p, remaining, value32, true);
                std::memcpy(hash, &value32, sizeof value32);
                // The rest of a longer field is passed over.
                remaining -= value16 - 4;
                p += value16 - 4;
            } else {
                std::memcpy(hash, p, value16);
                remaining -= value16;
                p += value16;
            }
        }
    }
    return p;
}

unsigned char const* ZipCentralDirEnd::readComment(unsigned char const* data, unsigned int size) {
    if (!data || size == 0) {
        comment = QzString();
        rawComment.release();
        commentLength = 0;
        return data;
    }
    // The raw bytes with a terminating zero, then the wide text.
    auto* const raw = static_cast<unsigned char*>(rawComment.allocate(size + 1, false));
    std::memcpy(raw, data, size);
    raw[size] = 0;
    commentLength = size;
    comment = QzString(reinterpret_cast<char const*>(data), size, codePage);
    return data + size;
}
