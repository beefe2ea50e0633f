// Finishing a ZIP archive: the central directory behind the last entry, the
// end records, the segment count, and the reader over the finished archive.
#include "archive/options/ArchiveOptions.h"
#include "codec/CompressStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/HashStream.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipDirectoryWriter.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr unsigned int kAllEntries = 0x80090;
constexpr unsigned int kOptionRefuseEmpty = 0x4;
constexpr uint32_t kEmptyArchive = 1012;
// The compressor's buffer hint (the bzip2 buffer size).
constexpr uint32_t kDirectoryBufferHint = 0x8000;

}  // namespace

void ZipExtractArchive::takeWrittenSignatures(ZipSignState& writer) {
    if (certificateState) certificateState->takeWritten(writer);
}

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
    if (!signState) throw QzException(QzErr::MissingObject);
    ZipDirectoryWriter::joinSourceSigners(*signState, sourceStores);
    // centralRecordField: the central record of a signed directory
    // (beginSignedDirectory).
    ZipDirectoryFields const fields{
        .centralRecord = centralRecordField,
        .signerStore = ZipDirectoryWriter::storeField(signState->signerStore.get()),
        .recipientStore = (mode & kDirectoryEncrypted)
                              ? ZipDirectoryWriter::storeField(signState->recipientStore.get())
                              : QzBuffer()};
    QzPtr<QzIterator> items = itemIterator(kAllEntries, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    ZipDirectoryWriter writer({.context = context,
                               .reporter = this,
                               .extraSelection = requireOptions().getExtraData(),
                               .headerFlags = headerFlags,
                               .nameCodePage = nameCodePage});
    return writer.write(stream, *items, centralExtraData, fields, segment, offset, itemCount,
                        segmentItemCount, mode);
}

unsigned int ZipCreateArchive::openDirectoryStack(ArchiveContext* context, ArchiveOptions& options,
                                                  ZipCreateItemData& record,
                                                  ZipDirectoryStack& stack, unsigned int mode,
                                                  QzStream* below) {
    unsigned int bits = 0;
    unsigned int requestFlags = 0;
    Qz_ENCRYPT_METHOD const method = options.getEncryptMethod(&bits, &requestFlags);
    unsigned short level = 0;
    unsigned short compressOptions = 0;
    Qz_COMPRESS_METHOD compression = options.getCompressMethodID(&level, &compressOptions);
    bool const encrypt = method > Qz_ENCRYPT_AE2;
    // The passphrase methods leave the directory plain, though hashed.
    if (compression != Qz_COMPRESS_STORE || method != Qz_ENCRYPT_NONE)
        stack.hashId = static_cast<uint16_t>(options.getHashAlg());
    if (!encrypt && compression == Qz_COMPRESS_STORE) return mode;

    // A compressed or encrypted directory is one stream: no header is
    // placed inside a segment of its own.
    mode = 0;
    stack.gate = CutOffStream::create(below);
    below = stack.gate.get();
    if (encrypt) {
        // The method was made at initialize; a directory asked to be hidden
        // is never written in the clear.
        if (!setupStrongEncryption(context, method, bits, requestFlags, nullptr, &record))
            throw QzException(QzZipWriteErr::NoPassword);
        stack.cipher = getStrongEncryptStream(context, below, &record);
        below = stack.cipher.get();
        mode |= kDirectoryEncrypted;
    }
    if (compression != Qz_COMPRESS_STORE) {
        // LZMA and PPMd cannot compress a directory: deflate at its best.
        if (!(QzCompressMethod::getCapabilities(compression) & QzCompressCaps::CentralDirectory)) {
            compression = Qz_COMPRESS_DEFLATE;
            level = 9;
            compressOptions = 0;
        }
        stack.compressor = qzCreateCompressStreamEx(getSession(), below, true, compression, level,
                                                    compressOptions, kDirectoryBufferHint);
        if (!stack.compressor) throw QzException(QzErr::MissingObject);
        mode |= kDirectoryCompressed;
    }
    return mode;
}

QzPtr<QzExtractArchive> ZipCreateArchive::readerOverWritten(QzArchiveContext* context,
                                                            ArchiveOptions& options,
                                                            ZipCentralDirEnd const& end,
                                                            QzObject* directoryMethod) {
    ArchiveRootFolder* const tree = getRoot();
    if (!tree) throw QzException(QzErr::MissingObject);
    tree->setSegmentCount(end.getSegment() + 1);
    signState->clearSignatureCertCache();

    QzPtr<QzStream> reopened = makeExtractStream(context, nullptr);
    if (!reopened) return {};
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    if (!reader) throw QzException(QzErr::MissingObject);
    reader->initialize(getSession(), &options, getItemOptions(), reopened.get(), tree);
    reader->takeWrittenRecords(end, centralExtraData);
    if (authenticity) reader->calculateQzAV();
    reader->takeWrittenSignatures(*signState);
    // The directory's method goes with the reader, as if it had opened the
    // directory: a later save keeps it.
    if (directoryMethod) reader->keepOpeningMethod(directoryMethod);
    return QzPtr<QzExtractArchive>(static_cast<QzExtractArchive*>(reader.get()));
}

QzPtr<QzExtractArchive> ZipCreateArchive::save(QzArchiveContext* context) {
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzZipWriteErr::NoOutput);
    cachedCompressor = nullptr;

    ArchiveOptions* const options = getOptions();
    if (!options) throw QzException(QzErr::MissingObject);
    uint64_t const itemCount = countWrittenEntries();
    if ((options->getFlags() & kOptionRefuseEmpty) && itemCount == 0) {
        abort(context);
        throw QzException(kEmptyArchive);
    }

    uint64_t const directoryOffset = output->tell();
    uint32_t const directorySegment = output->getSegment();
    ArchiveContext* const archiveContext = ArchiveContext::from(context);
    unsigned int mode = (headerFlags & ZipHeaderFlag::CanReserve) ? kDirectoryReserve : 0;
    if (!signState) throw QzException(QzErr::MissingObject);

    // A signed directory is written aside and placed behind its records.
    SignedDirectory aside;
    bool const signing = beginSignedDirectory(archiveContext, itemCount, aside);
    QzStream* const base = signing ? aside.held.get() : output;

    // The directory's own options: the stack it is written through, from
    // the output up (cipher, compressor, hash), made before anything of
    // it is written; the decryption header goes straight to the output
    // (aside, with the rest, when the directory is signed).
    ZipDirectoryStack stack;
    QzPtr<ZipCreateItemData> const directoryRecord = ZipCreateItemData::create();
    if (itemCount != 0) {
        mode = openDirectoryStack(archiveContext, *options, *directoryRecord, stack, mode, base);
    } else {
        // An empty archive carries neither store.
        signState->signerStore = nullptr;
        signState->recipientStore = nullptr;
    }

    // A signed directory's end record carries the signer's hash of the
    // plain directory, not the directory options' own.
    if (signing && stack.hashId != 0) stack.hashId = aside.hashId;
    QzPtr<HashStream> hashed = HashStream::create(getSession(), stack.top(base), stack.hashId);
    if (!hashed || (signing && !hashed->getHash(aside.hashId) && !hashed->createHash(aside.hashId)))
        throw QzException(QzErr::MissingObject);
    hashed->setContentType(Qz_CONTENT_BINARY);

    QzPtr<QzExtractArchive> result;
    try {
        if (archiveContext &&
            archiveContext->notifyProgressBegin(this, nullptr, Qz_PROGRESS_DIR_SAVE, nullptr,
                                                itemCount) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);

        ZipDirectoryFacts facts{
            .offset = directoryOffset, .segment = directorySegment, .itemCount = itemCount};
        // Written aside, a directory starts at 0 and needs no room kept.
        facts.plainSize =
            signing ? writeCentralHeaders(archiveContext, hashed.get(), 0, 0, facts.itemCount,
                                          facts.segmentItemCount, mode & ~kDirectoryReserve)
                    : writeCentralHeaders(archiveContext, hashed.get(), directorySegment,
                                          directoryOffset, facts.itemCount, facts.segmentItemCount,
                                          mode);
        facts.storedSize = ZipDirectoryWriter::closeStack(stack, facts.plainSize);
        if (signing) {
            placeSignedDirectory(archiveContext, aside, hashed.get(), output, facts.storedSize,
                                 mode);
            facts.offset = aside.offset;
            facts.segment = aside.segment;
            facts.segmentItemCount = aside.segmentItemCount;
        }

        ZipCentralDirEnd end(1);
        ZipDirectoryWriter::writeEnd(
            output, end, getComment(), facts, *options, stack, directoryRecord->cryptoMethod.get(),
            hashed.get(), (headerFlags & ZipHeaderFlag::CanReserve) != 0 || plainFileOutput);

        result = readerOverWritten(context, *options, end, directoryRecord->cryptoMethod.get());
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
