/*
 * Reads and writes the header and the 8-byte trailer of a gzip member and keeps what they say in
 * one archive entry. Reading goes front to back through a small reader that hashes the bytes it
 * hands out, so the header CRC can be checked last. The position behind the header is recorded as
 * the data offset: readTrailer returns the stream to it, and writeTrailer measures the compressed
 * size from it. A header must therefore be read or written before either of them runs. The usage
 * mask tells which of CRC, size and compressed size are known.
 */
#include "formats/GZipArchiveItem.h"

#include <cstring>
#include <new>

#include "archive/options/QzItemOptions.h"
#include "codec/CompressErrors.h"
#include "codec/QzCompressMethod.h"
#include "crypto/CrcTable.h"
#include "formats/FormatSupport.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

namespace {

constexpr uint32_t kFixedHeader = 10;
constexpr uint8_t kDeflate = 8;
// The part of a stored name that is kept; the rest of a longer one is read
// and dropped, so that the data is still found behind it.
constexpr uint32_t kNameLimit = 1024;
constexpr uint32_t kTextItemFlag = 0x800;
constexpr uint32_t kEncryptedItemFlag = 0x200;
constexpr uint32_t kCompressedItemFlag = 0x100;
// FLG bits that no revision of the format defines for reading.
constexpr uint8_t kReservedFlags = 0xE0;

// The bytes of a member header as they are read, with the CRC-32 of them
// that the optional header CRC holds the low half of.
struct HeaderReader {
    QzStream* stream;
    // Holds the running value before the final inversion, which headerCrc() makes, so that one
    // read can continue where the last one stopped.
    uint32_t crc = 0xFFFFFFFFu;

    uint32_t read(void* buffer, uint32_t count) {
        uint32_t const got = qzStreamReadFull(stream, buffer, count);
        crc = qzcrc32(buffer, got, crc);
        return got;
    }
    uint16_t headerCrc() const { return static_cast<uint16_t>(crc ^ 0xFFFFFFFFu); }
};

// Reads up to and including the terminating NUL; the first kNameLimit bytes
// go to kept when given. False when the data ends first.
bool readZeroTerminated(HeaderReader& in, QzBuffer* kept, uint32_t* keptLength) {
    unsigned char byte = 0;
    uint32_t length = 0;
    for (;;) {
        if (in.read(&byte, 1) != 1) return false;
        if (byte == 0) break;
        // Bytes past the limit are still read and hashed: of a 1030-byte name 1024 are kept and 6
        // dropped. kept must already have room for kNameLimit bytes.
        if (kept && length < kNameLimit) kept->getData()[length++] = byte;
    }
    if (keptLength) *keptLength = length;
    return true;
}

// Whether the stream holds only zeros from here to its end.
bool onlyZerosLeft(QzStream* stream) {
    unsigned char bytes[512];
    for (;;) {
        uint32_t const got = qzStreamReadFull(stream, bytes, sizeof bytes);
        for (uint32_t i = 0; i < got; ++i)
            if (bytes[i] != 0) return false;
        // A short block is taken as the end of the data, so a stream with nothing left counts as
        // only zeros.
        if (got < sizeof bytes) return true;
    }
}

// The name of a member that stores none, from the file's name.
constexpr qzformat::ExtensionRule kNameRules[] = {
    {L"gz", nullptr}, {L"gzip", nullptr}, {L"tgz", L".tar"}};

}  // namespace

GZipArchiveItem::GZipArchiveItem() {
    BaseArchiveItem::setFlags(kCompressedItemFlag, 0);
}

// A field added to the class must be added here as well, or copies start with its default value.
GZipArchiveItem::GZipArchiveItem(GZipArchiveItem const& other)
    : BaseArchiveItem(other),
      crc(other.crc),
      headerFlags(other.headerFlags),
      os(other.os),
      extraFlags(other.extraFlags),
      extra(other.extra),
      usageMask(other.usageMask) {}

QzPtr<GZipArchiveItem> GZipArchiveItem::create() {
    return qzMake<GZipArchiveItem>();
}

QzPtr<GZipArchiveItem> GZipArchiveItem::create(GZipArchiveItem const& other) {
    return qzMake<GZipArchiveItem>(other);
}

void* GZipArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, GZipArchiveItem>(this, id);
}

wchar_t const* GZipArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzString(QzCompressMethod::getName(Qz_COMPRESS_DEFLATE));
    return out.c_str();
}

// Text and Encrypted are kept in the header's flag byte, so that what callers see and what
// writeHeader stores cannot differ.
unsigned int GZipArchiveItem::getFlags() {
    unsigned int flags = BaseArchiveItem::getFlags();
    if (headerFlags & QzGZipFlag::Encrypted) flags |= kEncryptedItemFlag;
    if (headerFlags & QzGZipFlag::Text) flags |= kTextItemFlag;
    return flags;
}

unsigned int GZipArchiveItem::setFlags(unsigned int set, unsigned int clear) {
    BaseArchiveItem::setFlags(set, clear);
    // A bit given in both set and clear ends up set in the flag byte, because set is tested first.
    if (set & kTextItemFlag)
        headerFlags |= QzGZipFlag::Text;
    else if (clear & kTextItemFlag)
        headerFlags &= static_cast<uint8_t>(~QzGZipFlag::Text);
    if (set & kEncryptedItemFlag)
        headerFlags |= QzGZipFlag::Encrypted;
    else if (clear & kEncryptedItemFlag)
        headerFlags &= static_cast<uint8_t>(~QzGZipFlag::Encrypted);
    return getFlags();
}

void GZipArchiveItem::setOptions(QzItemOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    // Content type 0 turns the text flag on and any other value turns it off, so call this before
    // writeHeader stores the flag byte.
    if (options->getContentType() == 0)
        setFlags(kTextItemFlag, 0);
    else
        setFlags(0, kTextItemFlag);
}

// Size 0 just empties the field, and data is not looked at then. The Extra flag is left alone
// here; writeHeader raises it when the buffer holds something.
void GZipArchiveItem::setExtraField(unsigned char const* data, uint32_t size) {
    extra.release();
    if (size) extra.assign(data, size);
}

// Fields are set as they are parsed, so after a nonzero return the entry is partly filled and the
// stream stands somewhere inside the header.
unsigned int GZipArchiveItem::readHeader(QzStream* stream, unsigned int codePage, bool useStatus) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzStat status;
    // With an empty mask the later tests find no status values unless useStatus fills them in.
    status.setUsageMask(0);
    Qz_STREAM_STATE state = 0;
    if (useStatus) {
        status.setUsageMask(0xffff);
        state = stream->getStat(&status);
        if (status.getUsageMask() & QzStatMask::Attributes) setAttributes(status.getAttributes());
        if (status.getUsageMask() & QzStatMask::Size)
            setCompressSize(status.getSize());
        else
            usageMask &= ~QzItemUsage::CompressSize;
    }

    // From here to the header CRC every read has to go through this reader; a byte taken straight
    // from the stream would be missing from the CRC.
    HeaderReader in{stream};
    unsigned char fixed[kFixedHeader];
    if (in.read(fixed, kFixedHeader) < kFixedHeader) return QzGZipError::BadHeader;
    if (fixed[0] != 0x1F || fixed[1] != 0x8B) return QzGZipError::BadHeader;
    if (fixed[2] != kDeflate) return QzGZipError::BadMethod;
    headerFlags = fixed[3];
    // The reserved bits may announce fields this reader cannot step over.
    if (headerFlags & kReservedFlags) return QzGZipError::ReservedFlags;
    // Taken as signed, so a time stamp with the top bit set is treated like 0, as no time given.
    int32_t const modified = static_cast<int32_t>(qzLoadUINT32(fixed + 4));
    extraFlags = fixed[8];
    os = fixed[9];
    if (modified > 0) {
        setDate(QzDate(static_cast<unsigned long long>(modified)), Qz_DATE_MODIFY);
    } else {
        QzDate date;
        // Without a date in the status an unset date is stored, which writeHeader turns back into
        // 0.
        if (status.getUsageMask() & QzStatMask::ModifyDate) status.getDate(date, Qz_DATE_MODIFY);
        setDate(date, Qz_DATE_MODIFY);
    }

    if (headerFlags & QzGZipFlag::Extra) {
        unsigned char lengthBytes[2];
        if (in.read(lengthBytes, 2) < 2) return QzGZipError::BadHeader;
        uint32_t const extraLength = qzLoadUINT16(lengthBytes);
        // XLEN 0 is a valid, empty extra field.
        extra.release();
        if (extraLength != 0) {
            // The length has two bytes, so a damaged header can ask for 65535 bytes at most.
            extra.allocate(extraLength, true);
            if (in.read(extra.getData(), extraLength) < extraLength) return QzGZipError::BadHeader;
        }
    }
    // Each member is read into a fresh item: a member without a name never
    // inherits the one of an earlier member.
    if (headerFlags & QzGZipFlag::Name) {
        QzBuffer bytes;
        bytes.allocate(kNameLimit, false);
        uint32_t length = 0;
        if (!readZeroTerminated(in, &bytes, &length)) return QzGZipError::BadHeader;
        QzString stored;
        if (length) stored.append(reinterpret_cast<char const*>(bytes.getData()), length, codePage);
        // Only the last component is a name: a member is one file, never a
        // path to write into.
        setName(qzFileNameFindName(stored.c_str()));
    } else {
        setName(qzformat::singleItemName(status, kNameRules, 3).c_str());
    }
    // The comment has no place in the entry, but it must be read to reach what follows it, and its
    // bytes count for the header CRC.
    if ((headerFlags & QzGZipFlag::Comment) && !readZeroTerminated(in, nullptr, nullptr))
        return QzGZipError::BadHeader;
    if (headerFlags & QzGZipFlag::HeaderCrc) {
        // Taken before the two stored bytes are read, because read() would hash them too and the
        // values would no longer match.
        uint16_t const computed = in.headerCrc();
        unsigned char stored[2];
        if (in.read(stored, 2) < 2) return QzGZipError::BadHeader;
        if (qzLoadUINT16(stored) != computed) return QzGZipError::BadHeaderCrc;
    }

    uint64_t const dataOffset = stream->tell();
    // Must come before readTrailer, which uses this offset to put the stream back.
    setStreamPosition(dataOffset, stream->getSegment(), 0);
    // The size and CRC are unknown until readTrailer accepts a trailer and sets these bits again.
    usageMask &= ~(QzStatMask::Size | QzItemUsage::CheckSum);
    if (!useStatus) return 0;
    uint64_t const streamSize = (status.getUsageMask() & QzStatMask::Size) ? status.getSize() : 0;
    // Everything between the header and the last 8 bytes is counted as data: a 1000-byte stream
    // with data at offset 20 gives 972. A stream too short for a trailer, or of unknown size,
    // gives 0, and the trailer is then not tried.
    setCompressSize(streamSize >= dataOffset + kTrailerSize ? streamSize - dataOffset - kTrailerSize
                                                            : 0);
    if (getCompressSize() == 0 || !(state & Qz_STREAM_SEEK)) return 0;
    readTrailer(stream, streamSize);
    return 0;
}

bool GZipArchiveItem::readNextHeader(QzStream* stream, bool* garbage) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (garbage) *garbage = false;
    unsigned char magic[2];
    uint32_t const got = qzStreamReadFull(stream, magic, sizeof magic);
    if (got == 0) return false;
    // This test must come first: with a single byte read, magic[1] holds nothing, and the next
    // condition would look at it.
    if (magic[0] == 0x1F && got < sizeof magic) throw QzException(QzCodecErr::DataEnded);
    if (magic[0] != 0x1F || magic[1] != 0x8B) {
        bool const zeros = magic[0] == 0 && (got < sizeof magic || magic[1] == 0);
        // A nonzero byte among these two settles the answer without reading on. A lone zero byte
        // at the very end counts as padding. Without garbage the rest of the stream is left
        // unread.
        if (garbage) *garbage = !zeros || !onlyZerosLeft(stream);
        return false;
    }
    // readHeader checks the magic bytes itself and needs them for the header CRC.
    stream->seek(-static_cast<int64_t>(sizeof magic), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    // The stream's status describes the whole file, not this member, so it is not used, and no
    // trailer is looked up.
    unsigned int const code = readHeader(stream, 0, false);
    // The magic bytes have already matched, so BadHeader can only mean that the data ended inside
    // the header.
    if (code == QzGZipError::BadHeader) throw QzException(QzCodecErr::DataEnded);
    if (code != 0) throw QzException(QzCodecErr::CorruptData);
    return true;
}

unsigned int GZipArchiveItem::checkTrailer(QzStream* stream, uint32_t crc, uint64_t size) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char trailer[kTrailerSize];
    // The trailer holds the size modulo 2^32: 5368709120 bytes are compared as 1073741824.
    if (qzStreamReadFull(stream, trailer, kTrailerSize) != kTrailerSize ||
        qzLoadUINT32(trailer) != crc || qzLoadUINT32(trailer + 4) != static_cast<uint32_t>(size))
        return QzErr::CheckValue;
    return 0;
}

void GZipArchiveItem::readTrailer(QzStream* stream, uint64_t streamSize) {
    uint64_t const dataOffset = getStreamOffset(0);
    // The subtraction cannot wrap: the caller comes here only with a nonzero compressed size,
    // which needs a stream longer than header and trailer together.
    stream->seek(static_cast<int64_t>(streamSize - kTrailerSize), Qz_SEEK_BEGIN,
                 Qz_SEGMENT_CURRENT);
    unsigned char trailer[kTrailerSize];
    uint32_t const got = qzStreamReadFull(stream, trailer, kTrailerSize);
    // Goes back before anything is judged, so that the returns below all leave the stream at the
    // data.
    stream->seek(static_cast<int64_t>(dataOffset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (got != kTrailerSize) return;
    // A trailer is believed when the data could have shrunk to the
    // compressed size: deflate never inflates by more than about 2 percent.
    uint64_t const packed = getCompressSize();
    uint32_t const unpacked = qzLoadUINT32(trailer + 4);
    if (packed >= (uint64_t{1} << 32)) return;
    uint64_t const times100 = packed * 100;
    // With 1000 packed bytes a size of 990 passes (100000 against 100980) and 900 fails (against
    // 91800). Up to 10 packed bytes any size passes, since the fixed cost of deflate outweighs a
    // percentage there: empty data still takes 2 bytes. Above 42949672 packed bytes the product no
    // longer fits 32 bits, and only a size larger than the packed one is accepted.
    bool const plausible =
        unpacked > packed || packed <= 10 ||
        (times100 <= 0xFFFFFFFFu &&
         static_cast<uint32_t>(times100) <= static_cast<uint32_t>(uint64_t{unpacked} * 102));
    if (!plausible) return;
    setSize(unpacked);
    crc = qzLoadUINT32(trailer);
    usageMask |= QzStatMask::Size | QzItemUsage::CheckSum;
}

// The flag byte is first brought in line with the fields that will follow it, and the entry keeps
// the changed flags.
void GZipArchiveItem::writeHeader(QzStream* stream, unsigned int codePage) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzBuffer nameBytes;
    unsigned int nameLength = 0;
    QzString const name(getName() ? getName() : L"");
    if (!name.isEmpty()) name.convertToMultiByte(nameBytes, &nameLength, codePage);
    if (extra.getSize() != 0) headerFlags |= QzGZipFlag::Extra;
    if (nameLength != 0) headerFlags |= QzGZipFlag::Name;
    // An empty name is no name: the flag would make readers take the data's
    // first bytes for one.
    if (nameLength == 0) headerFlags &= static_cast<uint8_t>(~QzGZipFlag::Name);
    // Comment and header CRC are never written: this entry carries neither.
    headerFlags &= static_cast<uint8_t>(~(QzGZipFlag::Comment | QzGZipFlag::HeaderCrc));
    // A flag left from a header with an empty extra field still writes the two length bytes, here
    // 0, because readers expect them wherever the flag is set.
    uint32_t const extraLength = (headerFlags & QzGZipFlag::Extra) ? extra.getSize() & 0xFFFF : 0;
    // The name "a.txt" without an extra field gives 10 + 0 + 6 = 16 bytes, the terminating NUL
    // included.
    uint32_t const total = kFixedHeader +
                           ((headerFlags & QzGZipFlag::Extra) ? 2 + extraLength : 0) +
                           (nameLength ? nameLength + 1 : 0);
    QzBuffer header;
    unsigned char* p = static_cast<unsigned char*>(header.allocate(total, true));
    p[0] = 0x1F;
    p[1] = 0x8B;
    p[2] = kDeflate;
    p[3] = headerFlags;
    QzDate const date = BaseArchiveItem::getDate(Qz_DATE_MODIFY);
    // In a gzip header 0 means that no time is given.
    qzStoreUINT32(p + 4, date.isSet() ? static_cast<uint32_t>(date.getStdTime64()) : 0);
    p[8] = extraFlags;
    p[9] = os;
    unsigned char* q = p + kFixedHeader;
    if (headerFlags & QzGZipFlag::Extra) {
        q[0] = static_cast<unsigned char>(extraLength);
        q[1] = static_cast<unsigned char>(extraLength >> 8);
        std::memcpy(q + 2, extra.getData(), extraLength);
        q += 2 + extraLength;
    }
    if (nameLength) {
        std::memcpy(q, nameBytes.getData(), nameLength);
        q[nameLength] = 0;
    }
    uint32_t const written = stream->write(p, total);
    if (written != total) throw QzException(QzErr::ShortWrite);
    // writeTrailer subtracts this position, so the deflate data must start right here.
    setStreamPosition(stream->tell(), stream->getSegment(), 0);
}

// Call it with the stream directly behind the last data byte: offset 16 and position 116 give a
// compressed size of 100. The CRC and size must have been set before. A short write shows only in
// the returned count, which the caller has to compare with kTrailerSize.
uint32_t GZipArchiveItem::writeTrailer(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    setCompressSize(stream->tell() - getStreamOffset(0));
    unsigned char trailer[kTrailerSize];
    qzStoreUINT32(trailer, crc);
    qzStoreUINT32(trailer + 4, static_cast<uint32_t>(getSize()));
    return stream->write(trailer, kTrailerSize);
}
