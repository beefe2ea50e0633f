/*
 * Finds, parses and unpacks the entries of ARJ archives. A header read checks the id, the block
 * and its CRC, fills the object's fields, then runs through the extended headers and leaves the
 * stream at the entry's data. Unpacking works from those fields, so it must directly follow the
 * header read it belongs to; the next header replaces them. extract alternates the two, volume
 * after volume, until a part is not marked as continued. Headers that do not check out are
 * reported as Damaged, while a stream that ends inside one throws.
 */
#include "formats/ArjExtract.h"

#include <algorithm>
#include <memory>
#include <new>

#include "codec/CompressErrors.h"
#include "codec/LHarc.h"
#include "crypto/CrcTable.h"
#include "formats/DecoderIo.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"

namespace {

constexpr uint8_t kId0 = 0x60;
constexpr uint8_t kId1 = 0xEA;
constexpr uint32_t kMaxName = 511;
constexpr uint32_t kMaxComment = 2047;
// A candidate header needs its id, size word, fields and CRC.
constexpr uint32_t kHeaderOverhead = 8;

// Extended header "U": id, a byte of flags, then the block: its type in the
// top 3 bits and its length in the low 5, a length of 31 being followed by
// the real one in 16 bits.
constexpr unsigned char kUnixSpecialId = 'U';
constexpr uint32_t kLongLength = 31;

enum Method : uint8_t { kStored = 0, kLastHuffman = 3, kFast = 4 };

uint32_t crcOf(unsigned char const* data, uint32_t size) {
    return qzcrc32(data, size, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

// The text from at up to the first NUL before end, at most limit bytes.
std::string textAt(unsigned char const* at, unsigned char const* end, uint32_t limit) {
    // Without a NUL, stop is end and the text runs to the end of the header, still cut at limit.
    unsigned char const* stop = std::find(at, end, 0);
    if (static_cast<uint32_t>(stop - at) > limit) stop = at + limit;
    return std::string(reinterpret_cast<char const*>(at), static_cast<size_t>(stop - at));
}

ArjUnixSpecial parseSpecial(std::string const& block) {
    ArjUnixSpecial special;
    if (block.size() < 3) return special;
    auto const* const p = reinterpret_cast<unsigned char const*>(block.data());
    // A byte 0x45 is binary 010 00101: type 2 and a length of 5, so five bytes of data follow at
    // offset 3.
    uint32_t length = p[2] & 0x1F;
    size_t start = 3;
    if (length == kLongLength) {
        if (block.size() < 5) return special;
        length = qzLoadUINT16(p + 3);
        start = 5;
    }
    // start is at most block.size() after the tests above, so the subtraction cannot wrap. A block
    // too short for its length comes back with present unset.
    if (block.size() - start < length) return special;
    special.present = true;
    special.type = static_cast<uint8_t>(p[2] >> 5);
    special.data = block.substr(start, length);
    return special;
}

}  // namespace

uint8_t ArjExtract::getByte(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char byte = 0;
    if (stream->read(&byte, 1) != 1) throw QzException(QzArjError::BadHeader);
    return byte;
}

uint16_t ArjExtract::getWord(QzStream* stream) {
    // The low byte is read in a statement of its own because the operands of | have no fixed
    // order. Bytes 60 EA give 0xEA60; getLong does the same with words.
    uint16_t const low = getByte(stream);
    return static_cast<uint16_t>(low | uint16_t{getByte(stream)} << 8);
}

uint32_t ArjExtract::getLong(QzStream* stream) {
    uint32_t const low = getWord(stream);
    return low | uint32_t{getWord(stream)} << 16;
}

int64_t ArjExtract::findHeader(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint64_t const start = stream->tell();
    uint64_t const size = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    if (size < 2) return -1;
    // The limit is a position in the volume, not a distance from start, so a search begun at or
    // past it finds nothing.
    uint64_t const last = std::min<uint64_t>(size - 2, kSearchLimit);
    if (start >= last) return -1;
    // The area a header may start in, with room for the longest one behind
    // its last possible start.
    uint64_t const span = std::min<uint64_t>(size - start, last - start + kMaxHeader + 8);
    std::unique_ptr<unsigned char[]> const area(
        new (std::nothrow) unsigned char[static_cast<size_t>(span)]);
    if (!area) throw QzException(QzErr::OutOfMemory);
    // Finding the size moved the stream to its end. The search does not return to a header it
    // finds either: the caller gets the position and must seek there.
    stream->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    uint32_t const got = qzStreamReadFull(stream, area.get(), static_cast<uint32_t>(span));
    uint64_t const candidates = last - start;
    for (uint64_t a = 0; a < candidates && a + 1 < got; ++a) {
        if (area[a] != kId0 || area[a + 1] != kId1) continue;
        if (a + 4 > got) throw QzException(QzArjError::BadHeader);
        uint32_t const headerBytes = qzLoadUINT16(area.get() + a + 2);
        // The two id bytes can turn up by chance, so an unlikely size or a wrong CRC only moves
        // the search on by one byte.
        if (headerBytes < kFixedFields || headerBytes > kMaxHeader) continue;
        // The area has room for the longest header behind the last start, so this happens only
        // where the data itself ends.
        if (a + kHeaderOverhead + headerBytes > got) throw QzException(QzArjError::BadHeader);
        unsigned char const* const body = area.get() + a + 4;
        if (crcOf(body, headerBytes) == qzLoadUINT32(body + headerBytes))
            return static_cast<int64_t>(start + a);
    }
    return -1;
}

ArjHeaderRead ArjExtract::readHeader(QzStream* stream) {
    uint8_t const id0 = getByte(stream);
    uint8_t const id1 = getByte(stream);
    if (id0 != kId0 || id1 != kId1) return ArjHeaderRead::Damaged;
    return readBody(stream);
}

ArjHeaderRead ArjExtract::readBody(QzStream* stream) {
    headerSize = getWord(stream);
    if (headerSize == 0) return ArjHeaderRead::End;
    if (headerSize > kMaxHeader) return ArjHeaderRead::Damaged;
    if (qzStreamReadFull(stream, header, headerSize) != headerSize)
        throw QzException(QzArjError::BadHeader);
    // getLong also moves the stream past the CRC. The entry's fields are set only after this and
    // the size tests, so a damaged header leaves those of the one before.
    if (crcOf(header, headerSize) != getLong(stream)) return ArjHeaderRead::Damaged;
    uint8_t const firstHeaderSize = header[0];
    // The name starts at firstHeaderSize, so a larger value than headerSize would put it behind
    // end. Equal sizes give an empty name and comment.
    if (headerSize < kFixedFields || firstHeaderSize < kFixedFields || firstHeaderSize > headerSize)
        return ArjHeaderRead::Damaged;
    hostOS = header[3];
    flags = header[4];
    method = header[5];
    fileType = header[6];
    dateTime = qzLoadUINT32(header + 8);
    compressedSize = qzLoadUINT32(header + 12);
    originalSize = qzLoadUINT32(header + 16);
    fileCrc = qzLoadUINT32(header + 20);
    accessMode = qzLoadUINT16(header + 26);
    unsigned char const* const end = header + headerSize;
    unsigned char const* const name = header + firstHeaderSize;
    fileName = textAt(name, end, kMaxName);
    // Searched again rather than taken from fileName's length, which may have been cut at
    // kMaxName; the comment starts after the real NUL.
    unsigned char const* const nul = std::find(name, end, 0);
    comment = nul < end ? textAt(nul + 1, end, kMaxComment) : std::string();
    return readExtendedHeaders(stream);
}

ArjHeaderRead ArjExtract::readExtendedHeaders(QzStream* stream) {
    // The object is used for header after header, so an earlier entry's block must not carry over.
    special = ArjUnixSpecial();
    std::string block;
    // A size of 0 ends the list, which also means bytes[0] below exists. Of several "U" blocks the
    // last one counts.
    for (uint16_t size = getWord(stream); size != 0; size = getWord(stream)) {
        block.resize(size);
        if (qzStreamReadFull(stream, block.data(), size) != size)
            throw QzException(QzArjError::BadHeader);
        auto const* const bytes = reinterpret_cast<unsigned char const*>(block.data());
        if (crcOf(bytes, size) != getLong(stream)) return ArjHeaderRead::Damaged;
        if (bytes[0] == kUnixSpecialId) special = parseSpecial(block);
    }
    return ArjHeaderRead::Header;
}

uint32_t ArjExtract::decodePart(QzStream* source, QzStream* target) {
    QzPtr<HashStream> const hash = HashStream::create(nullptr, target, QzHashId::Crc32);
    if (!hash) throw QzException(QzErr::MissingObject);
    // Noted before the data are read, for the comparison at the end.
    uint32_t const segment = source->getSegment();
    if (method == kStored) {
        // Stored data are their own size; a header that says otherwise
        // cannot be believed about either.
        if (originalSize != compressedSize) throw QzException(QzCodecErr::CorruptData);
        uint64_t in = 0;
        source->copyTo(hash.get(), compressedSize, &in, nullptr);
        if (in < compressedSize) throw QzException(QzCodecErr::DataEnded);
    } else if (method <= kFast) {
        LHarc decoder;
        DecoderIo io(source, compressedSize, hash.get());
        io.finish(method == kFast ? decoder.meltArjFast(originalSize, DecoderIo::readCB,
                                                        DecoderIo::writeCB, &io)
                                  : decoder.meltStream(kArjShape, originalSize, DecoderIo::readCB,
                                                       DecoderIo::writeCB, &io));
    } else if (originalSize != 0) {
        // Only an entry with data needs a decoder; an empty one passes whatever its method.
        throw QzException(QzArjError::NoDecoder);
    } else {
        // A method without data: its CRC counts as 0.
        return 0;
    }
    // A part lies inside its volume: data that ran on into the next one
    // came from a volume cut short.
    if (source->getSegment() != segment) throw QzException(QzCodecErr::DataEnded);
    return hash->getCheckSum(QzHashId::Crc32);
}

uint32_t ArjExtract::extract(QzArchiveItem* item, QzStream* source, QzStream* target) {
    if (!item || !source) throw QzException(QzErr::InvalidArgument);
    uint32_t next = item->getStreamSegment(0);
    source->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN, next);
    // For a file starting in volume 2, the first seek uses 2 and next becomes 3, the volume its
    // continuation is read from.
    ++next;
    for (;;) {
        // Listed once, the header must be there again: anything else would
        // hand out a short file as the whole one.
        if (readHeader(source) != ArjHeaderRead::Header) throw QzException(QzArjError::BadHeader);
        // Each part is held against the CRC in its own header. By then its data have gone to
        // target, so a caller getting CheckValue must not take the output as good.
        if (decodePart(source, target) != fileCrc) return QzErr::CheckValue;
        // Tested before the next volume's main header is read, as that overwrites flags.
        if (!(flags & QzArjHeader::Continues)) return 0;
        source->seek(0, Qz_SEEK_BEGIN, next++);
        // The next volume's main header, then the continuation's own.
        if (readHeader(source) != ArjHeaderRead::Header) throw QzException(QzArjError::BadHeader);
    }
}
