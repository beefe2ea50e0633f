/*
 * Reads a BinHex 4.0 file as an archive of one item, the data fork. loadDirectory runs readHeader,
 * which lets locateHeader find the encoded text and then decodes the header into the item's name,
 * size and dates. This leaves dataStart and headerLength behind, and extractStream depends on
 * both, so the directory has to be loaded first. extractStream decodes again from dataStart, skips
 * the header and limits the rest to the fork's length; the CRC behind the fork is read only when
 * checks are asked for.
 */
#include "formats/BinHexExtractArchive.h"

#include <cstring>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/BaseArchiveItem.h"
#include "codec/CompressErrors.h"
#include "formats/BinHexDecodeStream.h"
#include "formats/FormatSupport.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/LineStream.h"
#include "foundation/streams/SubStream.h"

namespace {

constexpr unsigned int kOneItem = 0x20;
constexpr char kBanner[] = "(This file must be converted with BinHex 4.0)";
constexpr uint32_t kBannerLength = sizeof kBanner - 1;
constexpr uint32_t kPieceLength = 100;
constexpr uint32_t kLineBuffer = 4096;
// After the name: version, type, creator, Finder flags, the two fork lengths.
constexpr uint32_t kFieldsAfterName = 1 + 4 + 4 + 2 + 4 + 4;
constexpr uint32_t kDataLengthAt = 1 + 4 + 4 + 2;  // within those fields
// The name's length byte, the fields and the header CRC.
constexpr uint32_t kHeaderOverhead = 1 + kFieldsAfterName + 2;

// Compares 45 bytes, so the caller must have at least that many behind text.
bool isBanner(unsigned char const* text) {
    return std::memcmp(text, kBanner, kBannerLength) == 0;
}

// The first byte is the highest: 00 00 01 2C gives 300. The bytes are widened before the shift
// because a byte of 0x80 or more, shifted by 24 as a signed int, would not fit.
uint32_t loadBigEndian32(unsigned char const* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The stored CRC after a range; false when it is cut off.
bool readStoredCrc(QzStream* decoder, uint16_t& stored) {
    // These two bytes pass through the decoder like any others and enter its running sum, so
    // callers must take getCheckSum() before they call this.
    unsigned char bytes[2];
    if (qzStreamReadFull(decoder, bytes, 2) != 2) return false;
    stored = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

}  // namespace

BinHexExtractArchive::BinHexExtractArchive() {
    // The base starts with flag 1 (case-sensitive names).
    setArchiveFlags(QzArchiveFlag::CaseSensitive | kOneItem);
}

QzPtr<BinHexExtractArchive> BinHexExtractArchive::create() {
    return qzMake<BinHexExtractArchive>();
}

bool BinHexExtractArchive::locateHeader() {
    QzStream* const input = archiveStream();
    if (!input) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const lines = LineStream::create(input, QzLineFlags::SkipEmpty, kLineBuffer);
    if (!lines) throw QzException(QzErr::MissingObject);
    unsigned char piece[kPieceLength];
    for (;;) {
        uint32_t const n = lines->read(piece, kPieceLength);
        if (n == 0) return false;
        if (n < kBannerLength) continue;
        // The banner may stand at the start or at the end of the piece. With 47 bytes the second
        // test begins at piece + 2; with exactly 45 it would repeat the first.
        if (isBanner(piece) || (n > kBannerLength && isBanner(piece + n - kBannerLength))) break;
    }
    for (;;) {
        // One byte at a time, so that the position taken below lies directly behind the colon.
        unsigned char c = 0;
        if (lines->read(&c, 1) == 0) return false;
        if (c == ':') break;
    }
    // Asked of the line stream, which delivered the colon, and later used as an absolute position
    // in the archive stream.
    dataStart = lines->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    return true;
}

bool BinHexExtractArchive::readHeader(QzArchiveItem* item) {
    // Tested before any input is read: an item that cannot be filled in is the caller's error, not
    // a bad file.
    auto* const update = qzQuery<QzArchiveItemUpdate>(item);
    if (!update) throw QzException(QzErr::InvalidArgument);
    if (!locateHeader()) return false;
    QzStream* const input = archiveStream();
    QzStat status;
    status.setUsageMask(0xffff);
    input->getStat(&status);
    // The line stream has been reading from this same input, so its position has to be set anew
    // before the decoder starts.
    input->seek(static_cast<int64_t>(dataStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<BinHexDecodeStream> const decoder = BinHexDecodeStream::create(input);

    // The name's length byte, the longest name and the fields after it.
    unsigned char header[1 + 255 + kFieldsAfterName];
    if (qzStreamReadFull(decoder.get(), header, 1) != 1) return false;
    uint32_t const nameLength = header[0];
    // Counted in expanded bytes, not characters of the file: a name of 8 bytes gives 8 + 22 = 30,
    // with the header CRC included. extractStream skips this many.
    headerLength = nameLength + kHeaderOverhead;
    if (qzStreamReadFull(decoder.get(), header + 1, nameLength + kFieldsAfterName) !=
        nameLength + kFieldsAfterName)
        return false;
    // Covers the length byte, the name and the 19 bytes of fields, and must be taken before the
    // stored CRC is read.
    uint16_t const expected = decoder->getCheckSum();
    uint16_t stored = 0;
    if (!readStoredCrc(decoder.get(), stored)) return false;
    if (stored != expected) throw QzException(QzBinHexError::BadHeaderCrc);

    unsigned char const* const name = header + 1;
    // The name shown ends at a zero byte if it holds one, but the fields are still found by the
    // full nameLength.
    auto const* const nul = static_cast<unsigned char const*>(std::memchr(name, 0, nameLength));
    uint32_t const shown = nul ? static_cast<uint32_t>(nul - name) : nameLength;
    QzString text;
    if (shown != 0)
        text.append(reinterpret_cast<char const*>(name), shown, QZ_CP_LOCALE | QZ_CP_KEEP_BYTES);
    update->setAttributes(status.getAttributes());
    update->setDate(status.getModifyDate(), Qz_DATE_MODIFY);
    update->setName(text.c_str());
    // With a name of 8 bytes the data fork's length starts at header[1 + 8 + 11], which is
    // header[20].
    update->setSize(loadBigEndian32(header + 1 + nameLength + kDataLengthAt));
    // The length of the whole file, so text before the banner and the resource fork count as well.
    update->setCompressSize(status.getSize());
    if (auto* const base = qzQuery<BaseArchiveItem>(item)) base->markStoredName();
    return true;
}

bool BinHexExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    QzPtr<BaseArchiveItem> const item = BaseArchiveItem::create();
    // A missing or short header comes back as code 1402 and makes the result false; a wrong header
    // CRC leaves readHeader as an exception. The item is created outside the function because
    // endItem is a plain pointer to it.
    unsigned int const code =
        qzformat::loadWithProgress(concrete, this, 1, [&](QzArchiveItem*& endItem) {
            bool const found = readHeader(item.get());
            if (found && !rootFolder().insertItem(item.get(), 0))
                throw QzException(QzErr::MissingObject);
            if (concrete && concrete->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD,
                                                     nullptr, 1, 1) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
            endItem = item.get();
            return found ? 0u : QzBinHexError::NoHeader;
        });
    return code == 0;
}

QzPtr<QzStream> BinHexExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                    unsigned int flags) {
    QzPtr<QzStream> const input = qzformat::itemInput(context, this, archiveStream(), item, flags);
    if (!item) return input;
    input->seek(static_cast<int64_t>(dataStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // The encoded text itself cannot be checked.
    if (flags & QzExtractFlag::Stored)
        return qzWithChecks(flags,
                            QzPtr<QzStream>(ExtractArchiveItemStream::create(
                                                input.get(), item, flags, nullptr, nullptr, nullptr)
                                                .get()),
                            [] { return qzRefusingChecks(QzErr::InvalidArgument); });
    QzPtr<BinHexDecodeStream> const decoder = BinHexDecodeStream::create(input.get());
    // Past the header, whose CRC the directory load checked.
    if (qzformat::skipData(decoder.get(), headerLength) != headerLength)
        throw QzException(QzCodecErr::DataEnded);
    // The skipped header went into the sum as well; the CRC behind the fork covers the fork alone.
    decoder->resetCheckSum();
    // The limit stops readers at the fork's last byte, which leaves the decoder exactly in front
    // of the stored CRC.
    QzPtr<QzStream> const data = SubStream::create(decoder.get(), item->getSize());
    QzPtr<QzStream> const fork(
        ExtractArchiveItemStream::create(data.get(), item, flags, decoder.get(), nullptr, nullptr)
            .get());
    // Checked: the whole fork, then the CRC stored behind it, reported.
    QzPtr<ArchiveContext> const concrete(qzformat::concreteContext(context));
    uint64_t const size = item->getSize();
    // The check runs when the fork has been read, after this method has returned, so the inner
    // function captures its own pointers to the context, item and decoder.
    QzPtr<QzArchiveItem> const held(item);
    return qzWithChecks(flags, fork, [&] {
        return qzEndChecks(
            size, [this, concrete, held, decoder, size](QzStream*, uint64_t read, uint64_t) {
                // Fewer bytes than the fork holds would be a short file.
                if (read < size) throw QzException(QzCodecErr::DataEnded);
                // Order matters: the sum is taken first, then the stored value is read from the
                // same decoder.
                uint16_t const expected = decoder->getCheckSum();
                uint16_t stored = 0;
                bool const present = readStoredCrc(decoder.get(), stored);
                unsigned int const result = present && stored == expected ? 0 : QzErr::CheckValue;
                qzformat::reportCheck(concrete.get(), this, held.get(), result);
            });
    });
}
