// Finishing a ZIP archive: the central directory behind the last entry, the
// end records, the segment count, and the reader over the finished archive.
#include "archive/ArchiveOptions.h"
#include "foundation/HashStream.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzIterator.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr unsigned int kAllEntries = 0x80090;
constexpr unsigned int kOptionRefuseEmpty = 0x4;
constexpr uint32_t kEmptyArchive = 1012;

}  // namespace

void ZipExtractArchive::takeWrittenRecords(ZipCentralDirEnd const& end,
                                           ZipCentralExtraData const& extra) {
    centralEnd.copyValues(end);
    extraData.load(extra.getExtraData(), extra.getExtraSize(), 0);
}

uint64_t ZipCreateArchive::countWrittenEntries() {
    // The entries the directory will list, not those ever added: a
    // withdrawn entry must not make an empty archive pass as a full one.
    QzPtr<QzIterator> items = itemIterator(kAllEntries, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    uint64_t count = 0;
    items->reset();
    while (items->hasNext()) {
        QzArchiveItem* const item = items->next();
        if (item && item->getInterface(QzIid::ZipArchiveItemClass)) ++count;
    }
    return count;
}

QzPtr<QzExtractArchive> ZipCreateArchive::save(QzArchiveContext* context) {
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzZipWriteErr::NoOutput);
    cachedCompressor = nullptr;

    ArchiveOptions* const options = getOptions();
    if (!options) throw QzException(QzErr::MissingObject);
    uint64_t itemCount = countWrittenEntries();
    unsigned long long segmentItemCount = 0;
    if ((options->getFlags() & kOptionRefuseEmpty) && itemCount == 0) {
        abort(context);
        throw QzException(kEmptyArchive);
    }

    uint64_t const directoryOffset = output->tell();
    uint32_t const directorySegment = output->getSegment();
    ArchiveContext* const archiveContext = ArchiveContext::from(context);
    unsigned int mode = (headerFlags & ZipHeaderFlag::CanReserve) ? kDirectoryReserve : 0;
    if (!signState) throw QzException(QzErr::MissingObject);

    // The directory's own options. Its strong encryption and compression
    // are set up through setupStrongEncryption and the compress streams when
    // they exist; until then they are refused before anything is written.
    if (itemCount != 0) {
        unsigned int bits = 0;
        unsigned int requestFlags = 0;
        Qz_ENCRYPT_METHOD const method = options->getEncryptMethod(&bits, &requestFlags);
        if (method > Qz_ENCRYPT_AE2) {
            QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
            if (setupStrongEncryption(archiveContext, method, bits, requestFlags, nullptr,
                                      record.get()))
                throw QzException(QzErr::NotSupported);
        }
        if (options->getCompressMethodID(nullptr, nullptr) != Qz_COMPRESS_STORE)
            throw QzException(QzErr::NotSupported);
    } else {
        // An empty archive carries neither store.
        signState->signerStore = nullptr;
        signState->recipientStore = nullptr;
    }

    QzPtr<HashStream> hashed = HashStream::create(getSession(), output, 0);
    if (!hashed) throw QzException(QzErr::MissingObject);
    hashed->setContentType(Qz_CONTENT_BINARY);

    QzPtr<QzExtractArchive> result;
    try {
        if (archiveContext &&
            archiveContext->notifyProgressBegin(this, nullptr, Qz_PROGRESS_DIR_SAVE, nullptr,
                                                itemCount) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);

        unsigned long long count = itemCount;
        uint64_t recordBytes = 0;
        uint64_t const plainSize =
            writeCentralDirectory(archiveContext, hashed.get(), directorySegment, directoryOffset,
                                  count, segmentItemCount, mode, recordBytes);
        // Stored as written: no compression or cipher in the stack yet.
        uint64_t const storedSize = plainSize;

        ZipCentralDirEnd end(1);
        end.setComment(getComment());
        end.setItemCount(count);
        end.setSegmentItemCount(segmentItemCount);
        end.setDirectoryOffset(directoryOffset + recordBytes);
        end.setDirectorySegment(directorySegment);
        end.setDirectorySize(storedSize);
        end.write(output, (headerFlags & ZipHeaderFlag::CanReserve) != 0 || plainFileOutput);

        ArchiveRootFolder* const tree = getRoot();
        if (!tree) throw QzException(QzErr::MissingObject);
        tree->setSegmentCount(end.getSegment() + 1);
        signState->clearSignatureCertCache();

        if (QzPtr<QzStream> reopened = makeExtractStream(context, nullptr)) {
            QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
            if (!reader) throw QzException(QzErr::MissingObject);
            reader->initialize(getSession(), options, getItemOptions(), reopened.get(), tree);
            reader->takeWrittenRecords(end, centralExtraData);
            result = QzPtr<QzExtractArchive>(static_cast<QzExtractArchive*>(reader.get()));
        }
        if (archiveContext)
            archiveContext->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_SAVE, nullptr, 0);
    } catch (QzException const& e) {
        if (archiveContext)
            archiveContext->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_SAVE, nullptr, e.code);
        abort(context);
        throw;
    } catch (...) {
        if (archiveContext)
            archiveContext->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_SAVE, nullptr,
                                              QzZipWriteErr::ForeignException);
        abort(context);
        throw;
    }
    return result;
}
