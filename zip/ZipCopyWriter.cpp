// The copy writer: reading an entry of a source ZIP archive for the new
// archive (stored, decrypted, or as checked content), its local extra
// fields, and the raw copy of its stored bytes.
//
// Invariants:
// - nothing of a copy is accepted unless all of it arrived: stored bytes
//   that end short fail the entry with 1112, content read for a new CRC or
//   new signatures must match the source's CRC-32 and size (1002);
// - the writer keeps its state on its own (the caller's stack), so the
//   multi-threaded writer can run a copy from its output thread.
#include "zip/ZipCopyWriter.h"

#include <cstring>
#include <new>
#include <utility>

#include "archive/extract/QzExtractArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/ProgressStream.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"

namespace {

// Extraction flags of the source reads: the stored bytes (with no entry:
// the archive stream, from which local headers are read), the compressed
// bytes decrypted, the content.
constexpr unsigned int kExtractStored = 0x1;
constexpr unsigned int kExtractDecrypted = 0x2;
constexpr unsigned int kExtractContent = 0x6;
// Extra fields are counted in 2-byte ids and lengths.
constexpr unsigned int kWidth = 2;
constexpr unsigned short kHashCrc32 = 1;

// The content of a source entry as it is read for a new CRC-32 or new
// signatures: the bytes are hashed on the way, and once the entry's size has
// passed (or the content ended before it) they must match the source's size
// and, where it has one, its CRC-32 - else 1002, before the caller has
// accepted anything made from them.
class CheckedContent final : public FilteredStream {
  public:
    CheckedContent(QzSession* session, QzStream* content, ZipArchiveItem& source)
        : FilteredStream(content),
          session(session),
          size(source.getSize()),
          crc(source.getCheckSum()),
          crcKnown(source.isCRC32Valid()) {
        restart();
    }

    uint32_t read(void* buffer, uint32_t count) override {
        uint32_t const got = requireInner()->read(buffer, count);
        if (got == 0) {
            if (!checked) verify();
            return 0;
        }
        if (hash->write(buffer, got) != got) throw QzException(QzErr::ShortWrite);
        done += got;
        if (done > size) throw QzException(QzErr::CheckValue);
        if (done == size) verify();
        return got;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::WriteOnReadOnly); }
    // Only back to the start, for a second pass over the same content.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override {
        if (offset == 0 && origin == Qz_SEEK_CURRENT) return requireInner()->tell();
        if (offset != 0 || origin != Qz_SEEK_BEGIN) throw QzException(QzErr::SeekNotPossible);
        uint64_t const at = requireInner()->seek(0, Qz_SEEK_BEGIN, segment);
        restart();
        return at;
    }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }
    QzPtr<QzStream> clone() override { return {}; }

  private:
    void restart() {
        hash = HashStream::create(session, nullptr, kHashCrc32);
        if (!hash) throw QzException(QzErr::MissingObject);
        done = 0;
        checked = false;
    }
    void verify() {
        checked = true;
        if (done != size || (crcKnown && hash->getCheckSum(kHashCrc32) != crc))
            throw QzException(QzErr::CheckValue);
    }

    QzSession* session;
    QzPtr<HashStream> hash;
    uint64_t const size;
    uint32_t const crc;
    bool const crcKnown;
    uint64_t done = 0;
    bool checked = false;
};

QzPtr<QzStream> checkedContent(QzSession* session, QzPtr<QzStream> content,
                               ZipArchiveItem& source) {
    if (!content) return {};
    return qzMake<CheckedContent>(session, content.get(), source);
}

bool sameExtra(ZipArchiveItem& a, ZipArchiveItem& b) {
    uint32_t const length = a.getExtraSize();
    if (length != b.getExtraSize()) return false;
    return length == 0 || std::memcmp(a.getExtraData(), b.getExtraData(), length) == 0;
}

bool hasInfoZipFields(ZipArchiveItem& item) {
    uint32_t size = 0;
    for (uint16_t id : {QzExtraId::InfoZipTime, QzExtraId::InfoZipUnix1, QzExtraId::InfoZipUnix2})
        if (qzGetExtraFieldData(id, size, item.getExtraData(), item.getExtraSize(), kWidth))
            return true;
    return false;
}

}  // namespace

ZipCopyWriter::ZipCopyWriter(ArchiveContext* context, QzSession* session, QzExtractArchive* source,
                             ZipArchiveItem* entry, ZipEntryWriter const& writer)
    : context(context), session(session), source(source), entry(entry), writer(writer) {
    if (!source || !entry) throw QzException(QzErr::InvalidArgument);
}

// Leaves out of a status record the dates, owners, device and link fields
// that only repeat the entry's own. Set again, they would rebuild the
// entry's extra fields and round its dates anew into the header's DOS time,
// which for a traditionally encrypted entry also gives its check byte; a
// copy that changes nothing must describe the entry exactly as before.
// Attributes that only repeat the entry's are left out too: those of an
// MS-DOS entry carry a Unix half derived in memory, which set again would be
// written as stored. Name, size and comment stay: they are set as they are.
void ZipCopyWriter::leaveOutRepeats(QzStat& status, ZipArchiveItem& entry) {
    QzStat self;
    self.setUsageMask(status.getUsageMask());
    entry.getStat(self, 0, nullptr);
    uint16_t const both = status.getUsageMask() & self.getUsageMask();
    uint16_t same = 0;
    for (auto [bit, type] : {std::pair{QzStatMask::AccessDate, Qz_DATE_ACCESS},
                             std::pair{QzStatMask::ModifyDate, Qz_DATE_MODIFY},
                             std::pair{QzStatMask::CreateDate, Qz_DATE_CREATE}}) {
        QzDate given;
        QzDate held;
        status.getDate(given, type);
        self.getDate(held, type);
        if (given == held) same |= bit;
    }
    if (status.getGroupID() == self.getGroupID()) same |= QzStatMask::GroupID;
    if (status.getUserID() == self.getUserID()) same |= QzStatMask::UserID;
    if (status.getMajorDevice() == self.getMajorDevice() &&
        status.getMinorDevice() == self.getMinorDevice())
        same |= QzStatMask::Device;
    if (status.getAttributes() == self.getAttributes()) same |= QzStatMask::Attributes;
    if (status.getLinkCount() == self.getLinkCount()) same |= QzStatMask::LinkCount;
    QzString const& link = status.getLinkName();
    QzString const& heldLink = self.getLinkName();
    if ((link.isEmpty() && heldLink.isEmpty()) ||
        QzString::compare(link.c_str(), heldLink.c_str()) == 0)
        same |= QzStatMask::LinkName;
    status.setUsageMask(0, static_cast<uint16_t>(both & same));
}

// Loading an archive turns Info-ZIP's time and owner fields into the UNIX
// field of the entry in memory; an entry whose extra data the update did
// not change gets its central fields back as the source's directory holds
// them, so that a copy describes the file exactly as before.
void ZipCopyWriter::restoreInfoZipFields(ZipArchiveItem& item) {
    auto* const zipSource = qzQuery<QzZipExtractArchive>(source);
    // Only where loading put a field of its own in their place.
    uint32_t size = 0;
    bool const converted = qzGetExtraFieldData(QzExtraId::Unix, size, entry->getExtraData(),
                                               entry->getExtraSize(), kWidth) ||
                           qzGetExtraFieldData(QzExtraId::Ntfs, size, entry->getExtraData(),
                                               entry->getExtraSize(), kWidth);
    if (!zipSource || !converted || hasInfoZipFields(*entry) || !sameExtra(*entry, item)) return;
    QzPtr<QzStream> directory =
        zipSource->getArchiveStream(context, entry, kZipArchiveStreamDirectory);
    if (!directory) return;
    QzPtr<ZipArchiveItem> stored = ZipArchiveItem::create();
    stored->readCentralHeader(directory.get(), 0, 1);
    // Only the header of this very entry, and only where it held the fields.
    if (stored->getStreamOffset(0) != entry->getStreamOffset(0) ||
        stored->getStreamSegment(0) != entry->getStreamSegment(0) || !hasInfoZipFields(*stored))
        return;
    item.setExtraData(stored->getExtraData(), stored->getExtraSize());
}

void ZipCopyWriter::takeLocalExtra() {
    if (QzPtr<QzStream> archive = source->extractStream(context, nullptr, kExtractStored))
        localLength = entry->readLocalExtraData(archive.get(), local);
}

void ZipCopyWriter::dropLocalField(uint16_t id) {
    if (localLength)
        localLength =
            qzDelExtraField(static_cast<unsigned char*>(local.getData()), id, localLength, kWidth);
}

QzPtr<QzStream> ZipCopyWriter::content() {
    return checkedContent(session, source->extractStream(context, entry, kExtractContent), *entry);
}

QzPtr<QzStream> ZipCopyWriter::decrypted() {
    return source->extractStream(context, entry, kExtractDecrypted);
}

void ZipCopyWriter::copyExactly(QzStream* from, QzStream* target, uint64_t count) {
    uint64_t read = 0;
    from->copyTo(target, count, &read, nullptr);
    if (read != count) throw QzException(QzZipExtractErr::Truncated);
}

void ZipCopyWriter::writeHeader(ZipArchiveItem& item) {
    auto* const data = localLength ? static_cast<unsigned char*>(local.getData()) : nullptr;
    item.writeLocalHeaderExtra(writer.output(), data, localLength, writer.headerFlags(),
                               writer.nameCodePage());
}

void ZipCopyWriter::writeRaw(ZipArchiveItem& item, ProgressStream* progress) {
    writeHeader(item);
    uint64_t const stored = item.getCompressSize();
    // The reader gives a folder no stream: one without stored bytes is its
    // header (and descriptor) alone.
    if (stored != 0 || !(item.getFlags() & QzItemFlag::Folder)) {
        progress->reset(writer.output(), &item, Qz_PROGRESS_COPY_ITEM, stored, nullptr);
        QzPtr<QzStream> bytes = source->extractStream(context, entry, kExtractStored);
        if (!bytes) throw QzException(QzErr::MissingObject);
        copyExactly(bytes.get(), progress, stored);
        progress->close();
    }
    writer.writeTrailingDescriptor(item, item.getZip64Size(false, 0, writer.headerFlags()) != 0);
}
