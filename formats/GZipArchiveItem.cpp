#include "formats/GZipArchiveItem.h"

#include <new>

#include "foundation/QzBuffer.h"
#include "foundation/QzDate.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzFileName.h"
#include "foundation/QzStat.h"
#include "foundation/QzString.h"

namespace {

// Header flag bits.
constexpr uint8_t kHeaderCrc = 0x02;
constexpr uint8_t kExtra = 0x04;
constexpr uint8_t kName = 0x08;
constexpr uint8_t kComment = 0x10;

constexpr uint32_t kFixedHeader = 10;
constexpr uint8_t kDeflate = 8;
// A stored name or comment longer than this is taken for a damaged header:
// it would only be a way to make the reader hold unbounded text.
constexpr uint32_t kTextLimit = 0x10000;

// Reads up to and including the terminating NUL; the text (ISO 8859-1, as
// the format stores it) goes to out when given. False when the data ends
// first or the text is longer than the limit.
bool readZeroTerminated(QzStream* stream, QzString* out) {
    unsigned char byte = 0;
    for (uint32_t length = 0;; ++length) {
        if (stream->read(&byte, 1) != 1) return false;
        if (byte == 0) return true;
        if (length == kTextLimit) return false;
        if (out) {
            wchar_t const wide = static_cast<wchar_t>(byte);
            out->append(&wide, 1);
        }
    }
}

}  // namespace

QzPtr<GZipArchiveItem> GZipArchiveItem::create() {
    GZipArchiveItem* const made = new (std::nothrow) GZipArchiveItem;
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<GZipArchiveItem>(made);
}

unsigned int GZipArchiveItem::readHeader(QzStream* stream, unsigned int /*flags*/,
                                         bool takeStatus) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char fixed[kFixedHeader];
    if (qzStreamReadFull(stream, fixed, kFixedHeader) < kFixedHeader) return QzGZipError::BadHeader;
    if (fixed[0] != 0x1F || fixed[1] != 0x8B) return QzGZipError::BadHeader;
    if (fixed[2] != kDeflate) return QzGZipError::BadMethod;
    headerFlags = fixed[3];
    uint32_t const modified = qzLoadUINT32(fixed + 4);
    os = fixed[9];

    if (headerFlags & kExtra) {
        unsigned char lengthBytes[2];
        if (qzStreamReadFull(stream, lengthBytes, 2) < 2) return QzGZipError::BadHeader;
        uint32_t fieldRoom = 2;
        uint16_t extraLength = 0;
        qzLoadVerifyUINT16(lengthBytes, fieldRoom, extraLength, true);
        uint32_t remaining = extraLength;
        unsigned char skip[512];
        while (remaining != 0) {
            uint32_t const step = remaining < sizeof skip ? remaining : sizeof skip;
            if (qzStreamReadFull(stream, skip, step) < step) return QzGZipError::BadHeader;
            remaining -= step;
        }
    }
    QzString storedName;
    if ((headerFlags & kName) && !readZeroTerminated(stream, &storedName))
        return QzGZipError::BadHeader;
    if ((headerFlags & kComment) && !readZeroTerminated(stream, nullptr))
        return QzGZipError::BadHeader;
    if (headerFlags & kHeaderCrc) {
        unsigned char headerCrc[2];
        if (qzStreamReadFull(stream, headerCrc, 2) < 2) return QzGZipError::BadHeader;
    }

    QzStat status;
    status.setUsageMask(0xffff);
    Qz_STREAM_STATE const state = stream->getStat(&status);
    if (!storedName.isEmpty()) {
        setName(storedName.c_str());
    } else if ((status.getUsageMask() & QzStatMask::Name) && !status.getName().isEmpty()) {
        QzString bare;
        qzFileNameGetNameWithoutExtension(bare, qzFileNameFindName(status.getName().c_str()),
                                          QZ_COUNT_ALL, true);
        setName(bare.c_str());
    }
    if (takeStatus && (status.getUsageMask() & QzStatMask::Attributes))
        setAttributes(status.getAttributes());
    if (modified != 0) {
        setDate(QzDate(static_cast<unsigned long long>(modified)), Qz_DATE_MODIFY);
    } else if (takeStatus && (status.getUsageMask() & QzStatMask::ModifyDate)) {
        QzDate date;
        status.getDate(date, Qz_DATE_MODIFY);
        setDate(date, Qz_DATE_MODIFY);
    }

    if (state & (Qz_STREAM_POSITION | Qz_STREAM_SEEK)) {
        uint64_t const dataStart = stream->tell();
        uint64_t const end = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
        if (end >= dataStart + 8) {
            stream->seek(-8, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
            unsigned char trailer[8];
            if (qzStreamReadFull(stream, trailer, 8) == 8) {
                crc = qzLoadUINT32(trailer);
                setSize(qzLoadUINT32(trailer + 4));
                setCompressSize(end - dataStart - 8);
            }
        }
        stream->seek(static_cast<int64_t>(dataStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    }
    return 0;
}
