// Writing a signed central directory: the directory as stored is written
// aside while the digest of the central record's algorithm runs over its
// plain bytes, the signature records (the digital signature record and the
// evidence record) go into the archive in front of the directory, and the
// stored directory follows them.
//
// In front, not behind: every other ZIP reader takes the bytes after the
// last central header for the end records, and refuses anything else
// there; bytes between the last entry and the directory it passes over.
// The directory's offset in the end records is that of its first byte
// (first header, archive extra data record or decryption header), so that
// the records lie outside the directory and its size.
//
// The digest covers the plain directory (archive extra data record and
// headers before compression and encryption): it is what the signer vouches
// for and what a reader holding the key can check; a reader without the key
// cannot read the directory at all, so it cannot take it for valid.
#include <vector>

#include "archive/options/ArchiveOptions.h"
#include "foundation/fs/TempBufferStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/HashStream.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipMultiStream.h"

namespace {

// Directory bytes beyond this many wait in a temporary file.
constexpr uint32_t kHeldInMemory = 0x100000;
constexpr unsigned int kAllEntries = 0x80090;  // files, folders, alternate streams
constexpr unsigned short kCentralPosition = 0x1000;
constexpr uint32_t kMoveOn = 1;  // reserve: open the next segment when full

// One central header as it lies in the held directory.
struct HeldHeader {
    ZipArchiveItem* entry;
    uint64_t offset;
};

void copyHeld(QzStream* held, QzStream* output, uint64_t size) {
    uint64_t copied = 0;
    held->copyTo(output, size, nullptr, &copied);
    if (copied != size) throw QzException(QzErr::ShortWrite);
}

// Makes room for size bytes inside one segment of output (the next one
// when the current one cannot hold them) and stands at its start.
void reserveInSegment(QzStream* output, uint64_t size) {
    auto const count = static_cast<uint32_t>(size);
    if (!output->reserve(count, 0) && !output->reserve(count, kMoveOn))
        throw QzException(QzErr::ShortWrite);
    output->seek(-static_cast<int64_t>(count), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
}

}  // namespace

bool ZipCreateArchive::beginSignedDirectory(ArchiveContext* context, uint64_t itemCount,
                                            SignedDirectory& aside) {
    if (!signState) throw QzException(QzErr::MissingObject);
    centralRecordField.release();
    aside.hashId = 0;
    if (itemCount == 0 || !signState->signCentralInit(context, this, getOptions(),
                                                      centralRecordField, aside.hashId)) {
        centralRecordField.release();
        return false;
    }
    aside.held = TempBufferStream::create(tempFolder().c_str(), kHeldInMemory);
    if (!aside.held) throw QzException(QzErr::MissingObject);
    return true;
}

uint64_t ZipCreateArchive::placeSignedDirectory(ArchiveContext* context, SignedDirectory& aside,
                                                HashStream* hashed, QzStream* output,
                                                uint64_t storedSize, unsigned int mode) {
    if (!hashed || !output || !aside.held) throw QzException(QzErr::InvalidArgument);
    // The record went into the first header (or the archive extra data
    // record) written aside; it is not wanted again.
    centralRecordField.release();

    uint64_t const recordBytes = signState->signCentral(context, this, hashed, output);
    // Asked for and not made: an archive that claims a signature it does
    // not carry is never written.
    if (recordBytes == 0) throw QzException(QzZipWriteErr::NotSigned);

    aside.held->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    bool const plain = (mode & (kDirectoryCompressed | kDirectoryEncrypted)) == 0;
    bool const volumes = ZipMultiStream::from(output) != nullptr;
    if (!plain) {
        // One stream of ciphertext or compressed data: its headers' positions
        // are inside the plain directory and stay. In a volume set it starts
        // where the next byte goes, never at a segment's very end.
        if (volumes && storedSize != 0) reserveInSegment(output, 1);
        aside.offset = output->tell();
        aside.segment = output->getSegment();
        copyHeld(aside.held.get(), output, storedSize);
        return recordBytes;
    }

    std::vector<HeldHeader> headers;
    QzPtr<QzIterator> items = itemIterator(kAllEntries, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    items->reset();
    while (items->hasNext())
        if (auto* const entry = qzQuery<ZipArchiveItem>(items->next()))
            headers.push_back({entry, entry->getStreamOffset(kCentralPosition)});

    if (!volumes || !(mode & kDirectoryReserve)) {
        aside.offset = output->tell();
        aside.segment = output->getSegment();
        for (HeldHeader const& h : headers)
            h.entry->setStreamPosition(aside.offset + h.offset, aside.segment, kCentralPosition);
        aside.segmentItemCount = headers.size();
        copyHeld(aside.held.get(), output, storedSize);
        return recordBytes;
    }

    // A volume set: every piece (a carried archive extra data record, each
    // header) inside one segment, as the unsigned directory is written.
    uint64_t const front = headers.empty() ? storedSize : headers.front().offset;
    bool started = false;
    uint32_t lastSegment = 0;
    auto place = [&](uint64_t size) {
        reserveInSegment(output, size);
        if (!started) {
            aside.offset = output->tell();
            aside.segment = lastSegment = output->getSegment();
            started = true;
        }
    };
    if (front != 0) {
        place(front);
        copyHeld(aside.held.get(), output, front);
    }
    aside.segmentItemCount = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
        uint64_t const end = i + 1 < headers.size() ? headers[i + 1].offset : storedSize;
        if (end < headers[i].offset) throw QzException(QzErr::InvalidArgument);
        uint64_t const size = end - headers[i].offset;
        place(size);
        uint32_t const here = output->getSegment();
        aside.segmentItemCount = here == lastSegment ? aside.segmentItemCount + 1 : 1;
        lastSegment = here;
        headers[i].entry->setStreamPosition(output->tell(), here, kCentralPosition);
        copyHeld(aside.held.get(), output, size);
    }
    return recordBytes;
}
