// The data-link entry points (factories by interface, record saving and
// loading) and the record fields the persistable links share.
#include <cstdint>
#include <limits>
#include <utility>

#include "archive/model/RecordFields.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DataLinkMoniker.h"
#include "archive/update/DataLinkStream.h"
#include "archive/update/DataLinkSupport.h"
#include "archive/update/DataLinks.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
// The largest length a 16-bit field can hold. Text takes two bytes a unit, so the longest that
// fits is 65534 bytes, or 32767 units.
constexpr uint32_t kMaxText16Bytes = 0xFFFF;
}  // namespace

// A null path is refused here although DataLinkFile::create is called with one by qzLoadDataLink,
// which needs an empty link to load into.
QzPtr<QzDataLink> qzCreateDataLinkFile(wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    return QzPtr<QzDataLink>(DataLinkFile::create(path, 0).get());
}

// Only the archive name is required; a null item name is passed on as it is.
QzPtr<QzDataLink> qzCreateDataLinkMoniker(wchar_t const* archiveName, wchar_t const* itemName) {
    if (!archiveName) throw QzException(QzErr::InvalidArgument);
    return QzPtr<QzDataLink>(DataLinkMoniker::create(archiveName, itemName).get());
}

// Links made here have no case in qzLoadDataLink, so they cannot be brought back from a record.
QzPtr<QzDataLink> qzCreateDataLinkStream(QzStream* stream) {
    return QzPtr<QzDataLink>(DataLinkStream::create(stream).get());
}

// Meant to be called twice: with a null buffer for the space to provide, then with the buffer to
// write the record. A result of 0 from a link without QzPersistMemory means it cannot be saved;
// that is no error.
unsigned int qzSaveDataLink(QzDataLink* link, void* buffer, unsigned int size) {
    if (!link) throw QzException(QzErr::MissingObject);
    auto const* persist = qzQuery<QzPersistMemory>(link);
    if (!persist) return 0;
    if (!buffer) return persist->sizeMax(0);
    return persist->save(buffer, size, 0);
}

unsigned int qzLoadDataLink(QzPtr<QzDataLink, QzDataLink>& result, void const* record,
                            unsigned int size) {
    // Cleared before the checks, so the link held earlier is gone even when the record is refused.
    result = nullptr;
    if (!record || size == 0) throw QzException(QzErr::MissingObject);
    QzPersistMemory* persist = nullptr;
    // The first byte picks the class of the link. It is only looked at, not consumed: load gets
    // the record from its start and reads the type again.
    switch (*static_cast<unsigned char const*>(record)) {
        case QzDataLinkType::File: {
            QzPtr<DataLinkFile> link = DataLinkFile::create(nullptr, 0);
            persist = link.get();
            result = link.get();
            break;
        }
        case QzDataLinkType::Moniker: {
            QzPtr<DataLinkMoniker> link = DataLinkMoniker::create(nullptr, nullptr);
            persist = link.get();
            result = link.get();
            break;
        }
        default:
            throw QzException(QzErr::NotSupported);
    }
    // result holds the link, so persist stays valid.
    return persist->load(record, size, 0);
}

namespace qzdatalink {

// One type byte, then a two-byte length and the text for each string: "ab" and "c" give 1 + (2 +
// 4) + (2 + 2) = 11. The sum is kept in 64 bits and capped at the largest unsigned int, so a huge
// total cannot wrap round to a small one.
unsigned int recordSize(QzString const* const* texts, unsigned int count) noexcept {
    uint64_t size = 1;
    for (unsigned int i = 0; i < count; ++i)
        size += qzrecord::text16Size(*texts[i]);
    return size > std::numeric_limits<unsigned int>::max()
               ? std::numeric_limits<unsigned int>::max()
               : static_cast<unsigned int>(size);
}

unsigned int saveRecord(unsigned int type, QzString const* const* texts, unsigned int count,
                        void* buffer, unsigned int size) {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = recordSize(texts, count);
    // A larger buffer is fine; the return value tells how much of it was used.
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    // Every text is checked before the first byte is written.
    for (unsigned int i = 0; i < count; ++i)
        if (qzrecord::text16Size(*texts[i]) - 2 > kMaxText16Bytes)
            throw QzException(QzErr::InvalidArgument);
    auto* p = static_cast<unsigned char*>(buffer);
    // The type takes one byte, so it must stay below 256 or loadRecord's comparison would fail.
    p = qzrecord::storeUINT8(p, static_cast<uint8_t>(type));
    for (unsigned int i = 0; i < count; ++i)
        p = qzrecord::storeText16(p, *texts[i]);
    return needed;
}

unsigned int loadRecord(unsigned int type, QzString* const* texts, unsigned int count,
                        void const* record, unsigned int size) {
    if (!record || size == 0) throw QzException(QzErr::MissingObject);
    auto const* p = static_cast<unsigned char const*>(record);
    uint32_t remaining = size;
    uint8_t recordType = 0;
    p = qzLoadVerifyBYTE(p, remaining, recordType);
    if (recordType != type) throw QzException(QzErr::InvalidArgument);
    // Read whole before any text is replaced: a refused record changes
    // nothing.
    QzString read[2];
    // Has to stand before the loop, since read has room for two texts.
    if (count > 2) throw QzException(QzErr::InvalidArgument);
    for (unsigned int i = 0; i < count; ++i) {
        uint16_t bytes = 0;
        p = qzLoadVerifyUINT16(p, remaining, bytes, true);
        // Checked before the text is touched, so a length beyond the record's end is refused: with
        // 3 bytes left, a length of 4 throws.
        if (bytes > remaining) throw QzException(QzErr::InvalidArgument);
        // The length counts bytes, the loader takes units. An odd length of 5 gives two units,
        // while p still moves on by 5.
        read[i] = qzrecord::loadUTF16LE(p, bytes / 2u);
        p += bytes;
        remaining -= bytes;
    }
    for (unsigned int i = 0; i < count; ++i)
        *texts[i] = std::move(read[i]);
    // The bytes used, not the size given. Data after the record is allowed: an 11-byte record in a
    // block of 20 leaves 9 and returns 11.
    return size - remaining;
}

}  // namespace qzdatalink
