#include "library/ZipTimestampArchive.h"

#include <new>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzDelayArchive.h"
#include "certs/ArchiveEvidence.h"
#include "certs/ZipEvidenceRecord.h"
#include "codec/QzCompressMethod.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"
#include "library/ZipDS.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

// Authentication methods of the ways.
constexpr uint8_t kAuthFirst = 0xE;  // sign each file and the directory, timestamp it
constexpr uint8_t kAuthWrap = 0x8;
// Item option flags of the re-signed entries of a first timestamp: their
// method and encryption are the source's (no recompression, no
// re-encryption), their signers replaced.
constexpr unsigned short kResignFlags = 0x4800;
// Archive flag cleared while a first timestamp saves.
constexpr unsigned int kArchiveFlagInPlace = 0x40;
// Extra-data setting of a wrapper: only the fields a wrapper needs.
constexpr uint16_t kWrapperExtraData = 2;
// The extra field that names the wrapped archive's timestamp hash.
constexpr uint16_t kWrappedHashField = 0x0020;
constexpr Qz_PROGRESS kCopyPhase = static_cast<Qz_PROGRESS>(3);
// The digital signature record.
constexpr uint32_t kSignatureMark = 0x05054b50;
// The archive ended before its records did.
constexpr uint32_t kShortArchive = 1100;

struct Signer {
    QzCertificatePtr certificate;
    unsigned short hashId = 0;
};

unsigned int answerCode(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (QzException const& e) {
        return e.code;
    } catch (...) {
        return QzEvidenceStatus::ForeignException;
    }
}

// Whether archive's evidence-record list holds a record with a time stamp:
// a record is only written with one the TSA granted and that verified, so a
// record without stamps counts as none.
bool holdsTimestamp(QzObject* archive) {
    auto* const list = qzQuery<QzZipEvidenceRecordList>(archive);
    unsigned int const count = list ? list->getEvidenceRecordCount() : 0;
    if (count == 0) return false;
    // The archive's own record is the last; a wrapped archive's come first.
    QzPtr<QzObject> const record = list->getEvidenceRecord(count - 1);
    auto* const evidence = qzQuery<QzZipEvidenceRecord>(record.get());
    return evidence && evidence->getTimestampCount() != 0;
}

// count bytes from source into target, or 1100 when the source ends first.
void copyExactly(QzStream* source, QzStream* target, uint64_t count) {
    uint64_t read = 0;
    qzStreamCopyTo(source, target, count, &read, nullptr);
    if (read != count) throw QzException(kShortArchive);
}

// The temporary beside the archive; deleted unless kept or handed over.
class Temporary {
  public:
    explicit Temporary(wchar_t const* archive) { stream = qzCreateTempBeside(archive, name); }
    ~Temporary() {
        if (!keep) discard();
    }
    void discard() noexcept {
        try {
            if (stream) stream->close();
        } catch (...) {
        }
        stream = nullptr;
        if (!name.isEmpty() && g_pFileSystem) g_pFileSystem->deleteFile(name.c_str());
        keep = true;
    }
    QzPtr<QzStream> stream;
    QzString name;
    bool keep = false;
};

// Puts the finished temporary in the archive's place. A failure keeps the
// temporary (it may be the only complete copy) and gives its name back.
unsigned int replaceWith(ArchiveContext* context, ZipExtractArchive* reader, QzString const& path,
                         Temporary& made, QzArchiveOptions* options, QzString* kept) {
    made.stream->close();
    made.stream = nullptr;
    reader->closeStream();
    try {
        qzReplaceArchiveFile(context, reader, path.c_str(), made.name.c_str(), nullptr,
                             options->getFileWipe(), 0);
    } catch (...) {
        made.keep = true;
        if (kept) *kept = made.name;
        throw;
    }
    made.keep = true;
    return 0;
}

// Renewal: the archive's entries up to its digital signature record as
// they are, the records anew (the renewed evidence), the central directory
// as it is, and end records that place it behind the grown records.
unsigned int renewInPlace(ArchiveContext* context, ZipExtractArchive* reader, ZipDS& signatures,
                          QzString const& path, QzArchiveOptions* options, QzString* kept) {
    // The central signature must still hold before it is stamped again.
    if (!signatures.centralVerified()) return QzTimestampArchiveErr::CentralInvalid;
    // The reader's streams are one stream: each position is taken at once.
    QzPtr<QzStream> directory =
        reader->getArchiveStream(context, nullptr, kZipArchiveStreamDirectory);
    if (!directory) return QzTimestampArchiveErr::NotDone;
    uint64_t const directoryStart = directory->tell();
    QzPtr<QzStream> const source =
        reader->getArchiveStream(context, nullptr, ZipRecordKind::LocalHeader);
    if (!source) return QzTimestampArchiveErr::NotDone;
    // The records end where the directory begins.
    uint64_t const oldRecords = signatures.recordsSize();
    if (directoryStart < oldRecords) return QzTimestampArchiveErr::NotDone;
    uint64_t const recordOffset = directoryStart - oldRecords;
    unsigned char mark[4] = {};
    source->seek(static_cast<int64_t>(recordOffset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (qzStreamReadFull(source.get(), mark, 4) != 4 || qzLoadUINT32(mark) != kSignatureMark)
        return QzTimestampArchiveErr::NotDone;
    ZipCentralDirEnd end(1);
    end.copyValues(reader->getCentralDirEnd());

    Temporary made(path.c_str());
    if (!made.stream) return QzTimestampArchiveErr::NotDone;
    if (uint32_t const status = signatures.renewTimestamp(context, reader, options)) return status;

    QzPtr<ProgressStream> progress = ProgressStream::create(context, reader);
    if (!progress) throw QzException(QzErr::MissingObject);
    progress->reset(made.stream.get(), nullptr, kCopyPhase, recordOffset, path.c_str());
    source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    copyExactly(source.get(), progress.get(), recordOffset);
    uint32_t const written = signatures.saveCentralDS(made.stream.get());
    source->seek(static_cast<int64_t>(directoryStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    copyExactly(source.get(), made.stream.get(), end.getDirectorySize());
    // The directory moves by what the records grew.
    end.setDirectoryOffset(end.getDirectoryOffset() + recordOffset + written - directoryStart);
    end.write(made.stream.get(), true);
    return replaceWith(context, reader, path, made, options, kept);
}

// Wrapping: a new archive whose one stored entry "data" holds the old one,
// signed and stamped with the signer's hash algorithm.
unsigned int wrap(QzSession* session, ArchiveContext* context, ZipExtractArchive* reader,
                  QzString const& path, QzArchiveOptions* options, Signer const& signer,
                  uint16_t wrappedHash, QzString* kept) {
    QzPtr<QzStream> const source =
        reader->getArchiveStream(context, nullptr, ZipRecordKind::LocalHeader);
    if (!source) return QzTimestampArchiveErr::NotDone;
    uint64_t const size = source->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);

    Temporary made(path.c_str());
    if (!made.stream) return QzTimestampArchiveErr::NotDone;

    options->setAuthMethod(kAuthWrap);
    options->setExtraData(kWrapperExtraData);
    if (auto* directory = qzQuery<QzArchiveOptionsCD>(options)) {
        directory->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
        directory->setCompressMethodID(Qz_COMPRESS_STORE, 0, 0);
    }
    QzPtr<QzItemOptions> itemOptions = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    if (!itemOptions) throw QzException(QzErr::MissingObject);
    itemOptions->setAuthMethod(kAuthWrap);
    itemOptions->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
    itemOptions->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
    itemOptions->addSignature(signer.certificate.get(), signer.hashId, nullptr, 0);

    QzPtr<QzCreateArchive> writer =
        qzCreateArchiveStream(session, context, made.stream.get(), Qz_ARCHIVE_ZIP, options);
    auto* zip = qzQuery<ZipCreateArchive>(writer.get());
    if (!zip) return QzTimestampArchiveErr::NotDone;

    QzStat status(L"data", QzStatMask::Name);
    status.setSize(size);
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    auto* inserted = qzQuery<ZipArchiveItem>(zip->insertItem(
        nullptr, &status, nullptr, itemOptions.get(), QzItemFlag::StateAdded, record.get()));
    if (!inserted) return QzTimestampArchiveErr::NotDone;
    unsigned char field[4] = {static_cast<unsigned char>(wrappedHash),
                              static_cast<unsigned char>(wrappedHash >> 8), 0, 0};
    inserted->addExtraField(kWrappedHashField, field, sizeof field);
    QzCompressMethod stored;
    stored.setMethod(Qz_COMPRESS_STORE, 0, 0);
    zip->saveItem(context, stored, source.get(), itemOptions.get(), record.get());
    QzPtr<QzExtractArchive> const result = writer->save(context);
    if (!holdsTimestamp(result.get())) return QzTimestampArchiveErr::NotDone;
    return replaceWith(context, reader, path, made, options, kept);
}

// First timestamp: every file re-signed and the directory signed and
// stamped by the delayed-update save, which keeps each entry's method and
// encryption. The save goes to a temporary beside the archive, which takes
// the archive's name only once it holds a stamp: a TSA that does not answer
// leaves the archive's bytes and dates as they were.
unsigned int firstTimestamp(QzArchiveContext* context, QzDelayArchive* archive,
                            ZipExtractArchive* reader, QzString const& path,
                            QzArchiveOptions* options, Signer const& signer, QzString* kept) {
    unsigned int const flags = archive->getArchiveFlags();
    archive->setArchiveFlags(flags & ~kArchiveFlagInPlace);
    struct RestoreFlags {
        QzDelayArchive* archive;
        unsigned int flags;
        ~RestoreFlags() { archive->setArchiveFlags(flags); }
    } const restore{archive, flags};
    options->setAuthMethod(kAuthFirst);
    QzPtr<QzItemOptions> itemOptions = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    if (!itemOptions) throw QzException(QzErr::MissingObject);
    itemOptions->setAuthMethod(kAuthFirst);
    itemOptions->addSignature(signer.certificate.get(), signer.hashId, nullptr, 0);
    itemOptions->setOptionFlags(kResignFlags);
    QzPtr<QzIterator> items = archive->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* item = items->next())
        archive->modifyItem(context, item, nullptr, nullptr, nullptr, itemOptions.get());

    Temporary made(path.c_str());
    if (!made.stream) return QzTimestampArchiveErr::NotDone;
    QzPtr<QzDelayArchive> const written = archive->saveCopyStream(
        context, made.stream.get(), Qz_ARCHIVE_ZIP, options, nullptr, Qz_ITEM_SORT_NONE);
    if (!holdsTimestamp(written.get())) return QzTimestampArchiveErr::NotDone;
    return replaceWith(ArchiveContext::from(context), reader, path, made, options, kept);
}

}  // namespace

unsigned int qzZipTimestampArchiveEx(QzSession* session, QzArchiveContext* context,
                                     QzDelayArchive* archive, QzArchiveOptions* options,
                                     unsigned int, QzString* kept) {
    if (kept) kept->truncate(0);
    if (!archive || archive->getArchiveType() != Qz_ARCHIVE_ZIP)
        return QzTimestampArchiveErr::NotDone;
    QzStat stat;
    archive->getStat(&stat);
    QzString const path = stat.getName();
    if (!options) throw QzException(QzErr::InvalidArgument);
    Signer signer;
    if (options->getSignatureCount() == 0) throw QzException(QzErr::InvalidArgument);
    signer.certificate = options->getSignature(0, &signer.hashId, nullptr);
    auto* server = qzQuery<QzArchiveOptions2>(options);
    wchar_t const* const url = server ? server->getTimestampURL() : nullptr;
    if (!signer.certificate || !url || !*url) throw QzException(QzErr::InvalidArgument);

    auto* reader = qzQuery<ZipExtractArchive>(archive);
    ZipDS* const signatures = reader ? dynamic_cast<ZipDS*>(reader->getSignState()) : nullptr;
    if (!signatures) return QzTimestampArchiveErr::NotDone;

    // Nothing is written for what the ways cannot carry whole.
    ZipCentralDirEnd end(1);
    end.copyValues(reader->getCentralDirEnd());
    if (end.getSegment() != 0 || end.getDirectorySegment() != 0 || end.getCompressMethodID() != 0 ||
        end.getEncryptMethod(nullptr, nullptr) != 0)
        return QzTimestampArchiveErr::NotPlain;

    ZipEvidenceRecord* const evidence = signatures->getEvidence().evidenceRecord.get();
    unsigned int const count = evidence ? evidence->getTimestampCount() : 0;
    if (count == 0) return firstTimestamp(context, archive, reader, path, options, signer, kept);

    auto* archiveContext = qzQuery<ArchiveContext>(context);
    QzString const shown = ArchiveEvidence::displayURL(url);
    if (archiveContext)
        archiveContext->notifyProgressBegin(archive, nullptr, Qz_PROGRESS_TIMESTAMP_ARCHIVE, shown,
                                            1);
    unsigned int result = QzTimestampArchiveErr::NotDone;
    try {
        QzPtr<QzZipTimestamp> const newest = evidence->getTimestamp(count - 1);
        if (newest && newest->getHashAlgID() == signer.hashId)
            result = renewInPlace(archiveContext, reader, *signatures, path, options, kept);
        else if (newest)
            result = wrap(session, archiveContext, reader, path, options, signer,
                          static_cast<uint16_t>(newest ? newest->getHashAlgID() : 0), kept);
    } catch (...) {
        result = answerCode(std::current_exception());
    }
    if (archiveContext)
        archiveContext->notifyProgressEnd(archive, nullptr, Qz_PROGRESS_TIMESTAMP_ARCHIVE, shown,
                                          result);
    return result;
}

unsigned int qzZipTimestampArchive(QzSession* session, QzArchiveContext* context,
                                   wchar_t const* path, QzArchiveOptions* options,
                                   unsigned int flags) {
    QzPtr<QzDelayArchive> archive =
        qzOpenDelayFile(session, context, path, Qz_ARCHIVE_ZIP, options);
    return qzZipTimestampArchiveEx(session, context, archive.get(), options, flags);
}
