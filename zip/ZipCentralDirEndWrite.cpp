// Writing the records that close a ZIP archive: the ZIP64 end record
// (version 1, or version 2 for a compressed or encrypted directory), the
// ZIP64 locator and the classic end record with the comment.
#include <cstring>

#include "archive/model/RecordFields.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipCentralDirEnd.h"

using namespace qzrecord;

namespace {

constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kVersionMadeBy = 65;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionDirectory = 62;
constexpr uint32_t kZip64Version2Size = 84;  // without the hash data
constexpr uint16_t kHashCrc32 = 1;

// A classic field holds value only below its escape value; the escape
// itself means "see the ZIP64 record".
uint16_t field16(uint64_t value) {
    return static_cast<uint16_t>(value >= kMax16 ? kMax16 : value);
}
uint32_t field32(uint64_t value) {
    return static_cast<uint32_t>(value >= kMax32 ? kMax32 : value);
}

}  // namespace

void ZipCentralDirEnd::setComment(wchar_t const* text) {
    QzString wide(text ? text : L"");
    if (wide.isEmpty()) {
        comment = QzString();
        rawComment.release();
        commentLength = 0;
        return;
    }
    QzBuffer bytes;
    unsigned int length = 0;
    qzUnicode2Code(bytes, wide.c_str(), QZ_COUNT_ALL, &length, codePage);
    if (length > kMax16) throw QzException(QzErr::InvalidArgument);
    comment = wide;
    rawComment = std::move(bytes);
    commentLength = length;
}

void ZipCentralDirEnd::setCompressInfo(uint16_t method, uint64_t compressedSize,
                                       uint64_t plainSize) {
    compressMethod = method;
    compressSize = compressedSize;
    normalSize = plainSize;
}

void ZipCentralDirEnd::setEncryptInfo(uint16_t algorithm, uint16_t bitLength, uint16_t flags) {
    encryptAlgorithm = algorithm;
    encryptBits = bitLength;
    encryptFlags = flags;
}

void ZipCentralDirEnd::setHashData(uint16_t algorithm, void const* data, uint32_t size) {
    if (size > kMax16 || (size != 0 && !data) || (algorithm == kHashCrc32 && size != 0 && size < 4))
        throw QzException(QzErr::InvalidArgument);
    QzBuffer copy;
    if (size != 0) copy.assign(data, size);
    hashAlgorithm = algorithm;
    hashData = std::move(copy);
}

bool ZipCentralDirEnd::needsZip64() const noexcept {
    return needsVersion2() || segment >= kMax16 || segmentItemCount >= kMax16 ||
           itemCount >= kMax16 || directorySegment >= kMax16 || directorySize >= kMax32 ||
           directoryOffset >= kMax32;
}

uint32_t ZipCentralDirEnd::zip64WriteSize() const noexcept {
    if (!needsZip64()) return 0;
    if (!needsVersion2()) return kZip64FixedSize + kLocatorSize;
    return kZip64Version2Size + kLocatorSize + (hashData.getSize() & 0xFFFF);
}

void ZipCentralDirEnd::write(QzStream* stream, bool reserve) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint64_t position = stream->tell();
    segment = stream->getSegment();
    versionMadeBy = kVersionMadeBy;
    bool const zip64 = needsZip64();
    if (zip64 && versionNeeded < kVersionZip64) versionNeeded = kVersionZip64;
    if (needsVersion2() && versionNeeded < kVersionDirectory) versionNeeded = kVersionDirectory;
    uint32_t const zip64Length = zip64WriteSize();
    uint32_t const total = writeSize();

    if (reserve) {
        uint32_t const before = segment;
        if (!stream->reserve(total, 1)) throw QzException(QzErr::ShortWrite);
        segment = stream->getSegment();
        // Some streams stand behind the room they reserved, others still at
        // its start: within the same segment the start is known; on a new
        // segment the room ends at the stream's position.
        if (segment == before)
            stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        else
            stream->seek(-static_cast<int64_t>(total), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        position = stream->tell();
        // A segment number in the records has moved with the reservation;
        // the ZIP64 decision is taken again for it.
        if (needsZip64() != zip64) {
            if (versionNeeded < kVersionZip64) versionNeeded = kVersionZip64;
            return write(stream, true);
        }
    }
    recordPosition = position;
    recordSegment = segment;

    QzBuffer buffer;
    auto* const start = static_cast<unsigned char*>(buffer.allocate(total, true));
    unsigned char* p = start;
    if (zip64Length != 0) p = writeZip64(p, zip64Length, position);
    p = writeZip32(p);
    if (stream->write(start, total) != total) throw QzException(QzErr::ShortWrite);
}

unsigned char* ZipCentralDirEnd::writeZip32(unsigned char* out) const {
    if (!out) throw QzException(QzErr::InvalidArgument);
    unsigned char* p = storeUINT32(out, kEndSignature);
    p = storeUINT16(p, field16(segment));
    p = storeUINT16(p, field16(directorySegment));
    if (needsVersion2()) {
        // The counts of a compressed or encrypted directory are only in
        // its ZIP64 record.
        p = storeUINT16(p, 0);
        p = storeUINT16(p, static_cast<uint16_t>(kMax16));
    } else {
        p = storeUINT16(p, field16(segmentItemCount));
        p = storeUINT16(p, field16(itemCount));
    }
    p = storeUINT32(p, field32(directorySize));
    p = storeUINT32(p, field32(directoryOffset));
    p = storeUINT16(p, static_cast<uint16_t>(commentLength));
    if (commentLength != 0) {
        std::memcpy(p, rawComment.getData(), commentLength);
        p += commentLength;
    }
    return p;
}

unsigned char* ZipCentralDirEnd::writeZip64(unsigned char* out, unsigned int length,
                                            unsigned long long offset) const {
    if (!out || length != zip64WriteSize() || length == 0)
        throw QzException(QzErr::InvalidArgument);
    unsigned char* p = storeUINT32(out, kZip64EndSignature);
    // The size field counts the record behind itself: the record's length
    // less 12, which is length less the locator and those 12 bytes.
    p = storeUINT64(p, length - kLocatorSize - 12);
    p = storeUINT16(p, versionMadeBy);
    p = storeUINT16(p, versionNeeded);
    p = storeUINT32(p, segment);
    p = storeUINT32(p, directorySegment);
    p = storeUINT64(p, segmentItemCount);
    p = storeUINT64(p, itemCount);
    p = storeUINT64(p, directorySize);
    p = storeUINT64(p, directoryOffset);
    if (needsVersion2()) {
        uint32_t const hashLength = hashData.getSize() & 0xFFFF;
        p = storeUINT16(p, compressMethod);
        p = storeUINT64(p, compressSize);
        p = storeUINT64(p, normalSize);
        p = storeUINT16(p, encryptAlgorithm);
        p = storeUINT16(p, encryptBits);
        p = storeUINT16(p, encryptFlags);
        p = storeUINT16(p, hashAlgorithm);
        p = storeUINT16(p, static_cast<uint16_t>(hashLength));
        if (hashLength != 0) {
            auto const* hash = static_cast<unsigned char const*>(hashData.getData());
            // The CRC-32 is kept as a number in memory (as the reader
            // leaves it); on disk it is little-endian, the rest as bytes.
            uint32_t copied = 0;
            if (hashAlgorithm == kHashCrc32) {
                uint32_t value = 0;
                std::memcpy(&value, hash, sizeof value);
                p = storeUINT32(p, value);
                copied = 4;
            }
            std::memcpy(p, hash + copied, hashLength - copied);
            p += hashLength - copied;
        }
    }
    p = storeUINT32(p, kLocatorSignature);
    p = storeUINT32(p, segment);
    p = storeUINT64(p, offset);
    p = storeUINT32(p, segment + 1);
    return p;
}

void ZipCentralDirEnd::copyValues(ZipCentralDirEnd const& source) {
    if (&source == this) return;
    segment = source.segment;
    segmentItemCount = source.segmentItemCount;
    itemCount = source.itemCount;
    directorySize = source.directorySize;
    directoryOffset = source.directoryOffset;
    directorySegment = source.directorySegment;
    comment = source.comment;
    rawComment = source.rawComment;
    commentLength = source.commentLength;
    versionMadeBy = source.versionMadeBy;
    versionNeeded = source.versionNeeded;
    compressMethod = source.compressMethod;
    compressSize = source.compressSize;
    normalSize = source.normalSize;
    encryptAlgorithm = source.encryptAlgorithm;
    encryptBits = source.encryptBits;
    encryptFlags = source.encryptFlags;
    hashAlgorithm = source.hashAlgorithm;
    hashData = source.hashData;
    recordPosition = source.recordPosition;
    recordSegment = source.recordSegment;
}
