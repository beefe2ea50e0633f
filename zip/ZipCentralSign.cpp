// Writing a signed central directory: its headers are written aside
// through the digest of the central record's algorithm, the signature
// records (the digital signature record and the evidence record) go into
// the archive in front of the directory, and the headers follow them.
//
// In front, not behind: every other ZIP reader takes the bytes after the
// last central header for the end records, and refuses anything else
// there; bytes between the last entry and the directory it passes over.
// The directory's offset in the end records is that of its first header,
// so that the records lie outside the directory and its size.
#include "archive/options/ArchiveOptions.h"
#include "foundation/streams/HashStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/TempBufferStream.h"
#include "zip/ZipCreateArchive.h"

namespace {

// Headers beyond this many bytes wait in a temporary file.
constexpr uint32_t kHeldInMemory = 0x100000;
constexpr unsigned int kAllEntries = 0x80090;  // files, folders, alternate streams
constexpr unsigned short kCentralPosition = 0x1000;

}  // namespace

uint64_t ZipCreateArchive::writeCentralDirectory(ArchiveContext* context, QzStream* stream,
                                                 unsigned int segment, unsigned long long offset,
                                                 unsigned long long& itemCount,
                                                 unsigned long long& segmentItemCount,
                                                 unsigned int mode, uint64_t& recordBytes) {
    if (!stream || !signState) throw QzException(QzErr::InvalidArgument);
    recordBytes = 0;
    centralRecordField.release();
    uint16_t hashId = 0;
    bool const sign = itemCount != 0 && signState->signCentralInit(context, this, getOptions(),
                                                                   centralRecordField, hashId);
    if (!sign) {
        centralRecordField.release();
        return writeCentralHeaders(context, stream, segment, offset, itemCount, segmentItemCount,
                                   mode);
    }
    if (mode != 0) {
        centralRecordField.release();
        throw QzException(QzErr::NotSupported,
                          L"signatures of split archives and of compressed or encrypted central "
                          L"directories");
    }

    QzPtr<QzStream> held = TempBufferStream::create(tempFolder().c_str(), kHeldInMemory);
    QzPtr<HashStream> digesting = HashStream::create(getSession(), held.get(), 0);
    if (!held || !digesting || !digesting->createHash(hashId))
        throw QzException(QzErr::MissingObject);
    digesting->setContentType(Qz_CONTENT_BINARY);
    uint64_t size = 0;
    try {
        size = writeCentralHeaders(context, digesting.get(), segment, offset, itemCount,
                                   segmentItemCount, mode);
    } catch (...) {
        centralRecordField.release();
        throw;
    }
    centralRecordField.release();

    recordBytes = signState->signCentral(context, this, digesting.get(), stream);
    // Asked for and not made: an archive that claims a signature it does
    // not carry is never written.
    if (recordBytes == 0) throw QzException(QzZipWriteErr::NotSigned);

    // The headers stand recordBytes further on than they were written for.
    QzPtr<QzIterator> items = itemIterator(kAllEntries, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    items->reset();
    while (items->hasNext())
        if (auto* const entry = qzQuery<ZipArchiveItem>(items->next()))
            entry->setStreamPosition(entry->getStreamOffset(kCentralPosition) + recordBytes,
                                     entry->getStreamSegment(kCentralPosition), kCentralPosition);

    held->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    uint64_t copied = 0;
    held->copyTo(stream, size, nullptr, &copied);
    if (copied != size) throw QzException(QzErr::ShortWrite);
    return size;
}
