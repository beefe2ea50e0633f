#include "formats/ArjArchiveItem.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <new>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kCompressedItemFlag = 0x100;
constexpr uint32_t kEncryptedItemFlag = 0x200;
constexpr uint32_t kTextItemFlag = 0x800;
// MS-DOS hosts: mode 0666 in the high half, the attribute bits in the low.
constexpr uint32_t kDosAttributes = 0x01B60000;
constexpr uint32_t kMethodUnknown = 255;

// ARJ's file kinds in the top bits of a UNIX host's mode; the low 12 bits
// are the permissions.
constexpr uint16_t kKindMask = 0xF000;
constexpr uint16_t kKindFolder = 0x2000;
constexpr uint16_t kKindSpecial = 0x4000;
constexpr uint16_t kPermissions = 07777;

// The UNIX file type of each special block; a hard link is a regular file
// that names another entry.
struct SpecialKind {
    uint8_t block;
    uint32_t unixType;
};
constexpr SpecialKind kSpecialKinds[] = {
    {0, S_IFIFO}, {1, S_IFREG}, {2, S_IFLNK}, {3, S_IFBLK}, {4, S_IFCHR},
};
constexpr uint8_t kHardLinkBlock = 1;
constexpr uint8_t kSymbolicLinkBlock = 2;
constexpr uint8_t kBlockDevice = 3;
constexpr uint8_t kCharDevice = 4;

QzString textOf(std::string const& bytes, unsigned int codePage) {
    if (bytes.empty()) return QzString();
    return QzString(bytes.data(), static_cast<unsigned int>(bytes.size()),
                    codePage | QZ_CP_KEEP_BYTES);
}

}  // namespace

QzPtr<ArjArchiveItem> ArjArchiveItem::create() {
    return qzMake<ArjArchiveItem>();
}

void* ArjArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<LinkArchiveItem, ArjArchiveItem>(this, id);
}

Qz_COMPRESS_METHOD ArjArchiveItem::getCompressMethodID() {
    return method == 0 ? Qz_COMPRESS_STORE : static_cast<Qz_COMPRESS_METHOD>(kMethodUnknown);
}

wchar_t const* ArjArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    char const text[] = {'A', 'R', 'J', ' ', static_cast<char>('0' + method), 0};
    out = QzString(text, QZ_COUNT_ALL, QZ_CP_LOCALE);
    return out.c_str();
}

void ArjArchiveItem::setUnixAttributes(ArjExtract const& arj) {
    // A special file's block decides its kind (a hard link keeps the
    // regular kind); a special kind without one is a UNIX directory mode
    // stored as it is.
    uint32_t type = S_IFREG;
    uint16_t const kind = arj.accessMode & kKindMask;
    if (arj.special.present) {
        for (SpecialKind const& row : kSpecialKinds)
            if (row.block == arj.special.type) type = row.unixType;
    } else if (arj.fileType == QzArjHeader::FolderFile || kind == kKindFolder ||
               kind == kKindSpecial) {
        type = S_IFDIR;
    }
    setAttributes((type | (arj.accessMode & kPermissions)) << 16);
    if (!arj.special.present) return;
    uint8_t const block = arj.special.type;
    if (block == kHardLinkBlock || block == kSymbolicLinkBlock) {
        setLinkTarget(textOf(arj.special.data, QZ_CP_UTF8));
    } else if ((block == kBlockDevice || block == kCharDevice) && arj.special.data.size() >= 8) {
        uint64_t const device =
            qzLoadUINT64(reinterpret_cast<unsigned char const*>(arj.special.data.data()));
        setDeviceNumbers(gnu_dev_major(device), gnu_dev_minor(device));
    }
}

ArjHeaderRead ArjArchiveItem::readHeader(QzStream* stream, ArjExtract& arj) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint32_t const segment = stream->getSegment();
    setStreamPosition(stream->tell(), segment, 0);
    ArjHeaderRead const read = arj.readHeader(stream);
    if (read != ArjHeaderRead::Header) return read;
    // A local header lies inside its volume, and a main header (file type
    // 2) never stands where one is due: such bytes come from a volume cut
    // short, whose read ran on into the next one.
    if (stream->getSegment() != segment || arj.fileType == QzArjHeader::MainFile)
        return ArjHeaderRead::Damaged;

    method = arj.method;
    headerFlags = arj.flags;
    checksum = arj.fileCrc;
    bool const unixHost = arj.hostOS == QzArjHeader::HostUnix;
    unsigned int const codePage = (arj.flags & QzArjHeader::AnsiName) ? QZ_CP_LOCALE
                                  : unixHost                          ? QZ_CP_UTF8
                                                                      : 1;
    QzString name = textOf(arj.fileName, codePage);
    // Those systems separate folders with "\" (no name of theirs holds one).
    if (!unixHost) name.findAndReplace(L'\\', L'/');
    takeName(std::move(name));
    markStoredName();
    if (unixHost) {
        setUnixAttributes(arj);
        setDate(QzDate(static_cast<unsigned long long>(arj.dateTime)), Qz_DATE_MODIFY);
    } else {
        setAttributes(kDosAttributes + arj.accessMode);
        setModeDerived(true);
        setDate(QzDate(static_cast<unsigned short>(arj.dateTime >> 16),
                       static_cast<unsigned short>(arj.dateTime & 0xFFFF)),
                Qz_DATE_MODIFY);
    }
    setCompressSize(arj.compressedSize);
    setSize(arj.originalSize);
    uint32_t set = 0;
    if (method != 0) set |= kCompressedItemFlag;
    if (arj.flags & QzArjHeader::Garbled) set |= kEncryptedItemFlag;
    if (arj.fileType == QzArjHeader::TextFile) set |= kTextItemFlag;
    BaseArchiveItem::setFlags(set, 0);
    if (arj.compressedSize != 0)
        stream->seek(arj.compressedSize, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    return ArjHeaderRead::Header;
}
