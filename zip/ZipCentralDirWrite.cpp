// Writing the central directory: the archive extra data record with the
// archive-wide certificate fields where the directory is compressed or
// encrypted, then the central header of every entry, packed into one
// buffer and written in blocks, each header kept inside one segment when
// the output is a volume set.
#include <memory>

#include "archive/options/ArchiveOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "zip/ZipCreateArchive.h"

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr unsigned int kAllEntries = 0x80090;  // files, folders, alternate streams
constexpr unsigned int kCentralPosition = 0x1000;
constexpr uint16_t kCentralSignatureField = 0x0016;
// How a certificate is copied into the signer store.
constexpr unsigned int kStoreCopy = 6;

// A certificate store's field: the version 1 as two bytes, then the store's
// own saved form.
QzBuffer storeField(QzCertificateStore* store) {
    QzBuffer field;
    if (!store) return field;
    auto* persist = qzQuery<QzPersistMemory>(store);
    if (!persist) throw QzException(QzErr::MissingObject);
    uint32_t const size = persist->sizeMax(0);
    auto* const data = static_cast<unsigned char*>(field.allocate(size + 2, true));
    data[0] = 1;
    data[1] = 0;
    uint32_t const saved = persist->save(data + 2, size, 0);
    if (saved > size) throw QzException(QzErr::InvalidArgument);
    return field;
}

}  // namespace

void ZipCreateArchive::setCentralExtraData(void const* bytes, uint32_t size) {
    if (!bytes || size == 0) throw QzException(QzErr::InvalidArgument);
    centralExtraData.load(bytes, size, 0);
}

uint64_t ZipCreateArchive::writeCentralHeaders(ArchiveContext* context, QzStream* stream,
                                               unsigned int segment, unsigned long long offset,
                                               unsigned long long& itemCount,
                                               unsigned long long& segmentItemCount,
                                               unsigned int mode) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    bool const reserveMode = (mode & kDirectoryReserve) != 0;
    bool const plain = (mode & (kDirectoryCompressed | kDirectoryEncrypted)) == 0;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer) throw QzException(QzErr::OutOfMemory);
    if (!signState) throw QzException(QzErr::MissingObject);

    // The central record of a signed directory (beginSignedDirectory).
    QzBuffer const& signaturePreparation = centralRecordField;
    // The signers of signed entries copied from other archives join this
    // archive's signer store; a store that linked them could not be saved.
    for (QzCertificateStorePtr const& source : sourceStores) {
        if (!source) continue;
        if (!signState->signerStore) {
            signState->signerStore = source;
            continue;
        }
        QzCertificateIteratorPtr each = source->getIterator(0);
        while (QzCertificatePtr certificate = each ? each->next() : QzCertificatePtr())
            signState->signerStore->add(certificate.get(), kStoreCopy, nullptr);
    }
    QzBuffer const signerField = storeField(signState->signerStore.get());

    // The running total is 64-bit: a directory may pass 4 GiB.
    uint64_t total = 0;
    if (!plain) {
        if (mode & kDirectoryEncrypted) {
            QzBuffer const recipients = storeField(signState->recipientStore.get());
            if (!recipients.isEmpty())
                centralExtraData.addExtraField(kZipRecipientStoreField, recipients.getData(),
                                               recipients.getSize());
        }
        if (!signaturePreparation.isEmpty())
            centralExtraData.addExtraField(kCentralSignatureField, signaturePreparation.getData(),
                                           signaturePreparation.getSize());
        if (!signerField.isEmpty())
            centralExtraData.addExtraField(kZipSignerStoreField, signerField.getData(),
                                           signerField.getSize());
        if (centralExtraData.sizeMax(0) != 0) {
            uint32_t const expected =
                ZipCentralExtraData::kHeadSize + centralExtraData.getExtraSize();
            uint32_t const written = centralExtraData.write(stream);
            if (written != expected) throw QzException(QzErr::ShortWrite);
            total = written;
            centralExtraData.delExtraField(kCentralSignatureField);
            centralExtraData.delExtraField(kZipSignerStoreField);
            centralExtraData.delExtraField(kZipRecipientStoreField);
        }
    } else if (centralExtraData.sizeMax(0) != 0) {
        // A record carried over from the source archive stands in front of
        // a plain directory as it stood in the source's, inside the
        // directory, where the reader takes it.
        uint32_t const expected = ZipCentralExtraData::kHeadSize + centralExtraData.getExtraSize();
        if (reserveMode && !stream->reserve(expected, 1)) throw QzException(QzErr::ShortWrite);
        if (reserveMode)
            stream->seek(-static_cast<int64_t>(expected), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        uint32_t const written = centralExtraData.write(stream);
        if (written != expected) throw QzException(QzErr::ShortWrite);
        total = written;
    }

    QzPtr<QzIterator> items = itemIterator(kAllEntries, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    ArchiveOptions& options = requireOptions();
    uint16_t const extraSelection = options.getExtraData();

    uint64_t const expectedCount = itemCount;
    uint64_t count = 0;
    uint32_t pending = 0;
    uint64_t running = offset + total;
    uint32_t lastSegment = segment;

    auto writeOut = [&](void const* data, uint32_t size) {
        if (stream->write(data, size) != size) throw QzException(QzErr::ShortWrite);
    };
    auto flushPending = [&] {
        if (pending == 0) return;
        if (reserveMode)
            stream->seek(static_cast<int64_t>(running), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        writeOut(buffer.get(), pending);
        running += pending;
        pending = 0;
    };

    items->reset();
    while (items->hasNext()) {
        QzArchiveItem* const next = items->next();
        auto* const entry = qzQuery<ZipArchiveItem>(next);
        if (!entry) continue;
        ++count;
        bool const first = plain && count == 1;
        if (first) {
            if (!signaturePreparation.isEmpty())
                entry->addExtraField(kCentralSignatureField, signaturePreparation.getData(),
                                     signaturePreparation.getSize());
            if (!signerField.isEmpty())
                entry->addExtraField(kZipSignerStoreField, signerField.getData(),
                                     signerField.getSize());
        }
        ZipArchiveItem::HeaderInfo header;
        uint32_t const size =
            entry->getCentralHeaderSize(header, extraSelection, headerFlags, nameCodePage);

        bool fitsHere = uint64_t{pending} + size <= kBufferSize;
        if (fitsHere && reserveMode) fitsHere = stream->reserve(size, 0);
        if (!fitsHere) {
            flushPending();
            if (reserveMode) {
                // Opens the next segment when the current one is full, so no
                // header is divided between two.
                if (!stream->reserve(size, 1)) throw QzException(QzErr::ShortWrite);
                running = stream->tell() - size;
            }
        }
        uint64_t headerOffset = 0;
        if (size <= kBufferSize) {
            headerOffset = running + pending;
            entry->writeCentralHeader(buffer.get() + pending, header);
            pending += size;
        } else {
            // Only a header with very large extra fields gets a buffer of
            // its own; pending is 0 here.
            std::unique_ptr<unsigned char[]> own(new (std::nothrow) unsigned char[size]);
            if (!own) throw QzException(QzErr::OutOfMemory);
            entry->writeCentralHeader(own.get(), header);
            if (reserveMode)
                stream->seek(static_cast<int64_t>(running), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            headerOffset = running;
            writeOut(own.get(), size);
            running = stream->tell();
        }
        if (first) {
            entry->delExtraField(kZipSignerStoreField);
            entry->delExtraField(kCentralSignatureField);
        }

        if (plain) {
            uint32_t const here = stream->getSegment();
            segmentItemCount = here == lastSegment ? segmentItemCount + 1 : 1;
            lastSegment = here;
            entry->setStreamPosition(headerOffset, here, kCentralPosition);
        } else {
            entry->setStreamPosition(total, 0, kCentralPosition);
        }
        total += size;

        if (context && context->notifyProgress(this, entry, Qz_PROGRESS_DIR_SAVE, nullptr, count,
                                               expectedCount) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
    }
    flushPending();
    itemCount = count;
    return total;
}
