// Copying entries of a source archive into the ZIP writer, the road of every
// update in place: the entry taken over as it is stored (raw copy), its
// compressed bytes decrypted and laid out anew (re-encrypting copy), or its
// content compressed again (recompressing copy), with the content read once
// more where a CRC-32 or a signature has to be made.
//
// Invariants:
// - nothing of a copy is accepted unless all of it arrived: stored bytes that
//   end short fail the entry with 1112, content read for a new CRC or new
//   signatures must match the source's CRC-32 and size (1002);
// - a raw copy keeps general-purpose bit 3 as the source has it and is then
//   followed by its data descriptor; an entry written anew (re-encrypted,
//   recompressed) sets the bit as its own writing needs it;
// - writeCopy keeps its state in the writing record and on its own stack, so
//   the multi-threaded writer can run it from its output thread.
#include <cstdint>
#include <limits>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/fs/TempBufferStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"
#include "zip/QzZipExtractArchive.h"
#include "zip/ZipCopyWriter.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"

namespace {

// Copy-mode bits of the item option flags.
constexpr uint16_t kModeMask = 0xF800;
constexpr uint16_t kKeepSignatures = 0x0800;
constexpr uint16_t kReencrypt = 0x1000;
constexpr uint16_t kRecompress = 0x2000;
constexpr uint16_t kSign = 0x4000;
constexpr uint16_t kNoLocalExtra = 0x8000;

// Archive rules: the directory is signed, the archive is timestamped (and
// every file signed); item rule: per-file signatures.
constexpr unsigned short kAuthSignDirectory = 0x04;
constexpr unsigned short kAuthTimestamp = 0x08;
constexpr uint8_t kAuthSignItem = 0x02;

// The key record that goes with a WinZip AES field.
constexpr uint16_t kAesKeyField = 0x0021;

constexpr unsigned int kExtractOtherFormat = 0x4;

constexpr unsigned int kStateNormal = 1;
constexpr uint32_t kTempBufferLimit = 0x100000;
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

void clearGeneralFlags(ZipArchiveItem& item, uint16_t bits) {
    item.setGeneralFlags(static_cast<uint16_t>(item.getGeneralFlags() & ~bits));
}

// Whether the save signs anything. An archive saved unsigned keeps no
// signature of its source: it reads as unsigned, never as a signed archive
// whose directory lost its signature.
bool savesSignatures(ArchiveOptions& archive, QzItemOptions& item) {
    return (archive.getAuthMethod() & (kAuthSignDirectory | kAuthTimestamp)) ||
           (item.getAuthMethod() & kAuthSignItem);
}

// A timestamped archive signs each entry once with its signer's hash: an
// entry that carries a signature of that hash keeps it, any other is signed
// anew, keeping the signatures it has.
uint16_t timestampedMode(uint16_t mode, ZipArchiveItem& entry, ArchiveOptions& options,
                         ZipSignState* signState) {
    unsigned short signerHash = 0;
    bool signerKnown = false;
    bool matched = false;
    unsigned int const count = entry.getSignatureCount();
    for (unsigned int i = 0; i < count && !matched; ++i) {
        unsigned short hashId = 0;
        entry.getSignature(i, &hashId, nullptr);
        if (!signerKnown) {
            if (!signState) throw QzException(QzErr::MissingObject);
            if (options.getSignatureCount() != 0) options.getSignature(0, &signerHash, nullptr);
            signerKnown = true;
        }
        matched = hashId == signerHash;
    }
    if (matched) return static_cast<uint16_t>(mode & ~kSign);
    return static_cast<uint16_t>(mode | kSign | kKeepSignatures);
}

// A WinZip AES entry written anew loses its AES fields (and the key record
// with them) in both headers, keeping its real method; an empty one is
// stored unencrypted.
void dropAesFields(ZipArchiveItem& item, ZipCopyWriter& copy, bool empty) {
    Qz_COMPRESS_METHOD const real = item.getCompressMethodID();
    for (uint16_t id : {QzExtraId::WinZipAes, kAesKeyField}) {
        copy.dropLocalField(id);
        item.delExtraField(id);
    }
    item.setCompressMethodID(real);
    if (!empty) return;
    clearGeneralFlags(item, ZipGpFlag::Encrypted);
    item.setCompressMethodID(Qz_COMPRESS_STORE);
    item.setCompressSize(0);
    item.resetFlags();
    item.setVersion(10);
}

// An empty entry is never written anew: what setOptions took over from the
// options (a method, encryption bits) would describe bytes that are not
// there, so the source's stand. The mode without re-encryption and
// recompression.
uint16_t settleEmptyCopy(ZipArchiveItem& item, ZipArchiveItem& entry, uint16_t mode) {
    if ((mode & (kReencrypt | kRecompress)) && !entry.isWinZipAES()) {
        constexpr uint16_t kSourceBits =
            ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption | ZipGpFlag::DeflateOptions;
        item.setStoredMethod(entry.getStoredMethod());
        item.setGeneralFlags(static_cast<uint16_t>((item.getGeneralFlags() & ~kSourceBits) |
                                                   (entry.getGeneralFlags() & kSourceBits)));
        item.resetFlags();
    }
    if (item.getCompressSize() == 0)
        clearGeneralFlags(item, ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption);
    return static_cast<uint16_t>(mode & ~(kReencrypt | kRecompress));
}

ArchiveFolder* folderFace(QzArchiveFolder* folder) {
    return qzQuery<ArchiveFolder>(folder);
}

}  // namespace

// ---------------------------------------------------------------------------
// The entry point.

QzArchiveItem* ZipCreateArchive::addExistingItem(QzArchiveContext* context,
                                                 QzExtractArchive* source, QzArchiveItem* item,
                                                 QzArchiveFolder* folder, QzStat* status,
                                                 QzItemOptions* options) {
    if (!getOutput()) throw QzException(QzZipWriteErr::NoOutput);
    if (!item || !source) throw QzException(QzErr::InvalidArgument);
    if (!options) options = getItemOptions();

    if (source->getArchiveType() != Qz_ARCHIVE_ZIP) {
        QzPtr<QzStream> content = source->extractStream(context, item, kExtractOtherFormat);
        QzStat own;
        if (!status) {
            own.setUsageMask(0xFFFF);
            item->getStat(own, 0, nullptr);
            status = &own;
        }
        return addItemEx(context, *status, folder, nullptr, content.get(), options, kStateNormal);
    }

    auto* const zipSource = qzQuery<QzZipExtractArchive>(source);
    auto* const entry = qzQuery<ZipArchiveItem>(item);
    if (!zipSource || !entry) throw QzException(QzErr::InvalidArgument);

    QzStat own;
    if (status) {
        own = *status;
        ZipCopyWriter::leaveOutRepeats(own, *entry);
        status = &own;
    }
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzArchiveItem* const result =
        insertItem(entry, status, folder, options, kStateNormal, record.get());
    if (!record->item) return result;

    QzPtr<ZipArchiveItem> const main = record->item;
    // Read before the hand-over: from then on the entry is the
    // multi-threaded writer's output thread's, which sets its flags as it
    // writes it.
    bool const isFolder = (main->getFlags() & QzItemFlag::Folder) != 0;
    ArchiveContext* const ctx = ArchiveContext::from(context);
    record->context = ctx;
    record->sourceArchive = source;
    record->sourceItem = entry;
    record->itemOptions = options;

    auto report = [&](unsigned int code) {
        if (!ctx) return;
        // A listener that fails now must not hide the entry's own error.
        try {
            ctx->notifyProgressEnd(this, result, Qz_PROGRESS_ADD_ITEM, nullptr, code);
        } catch (...) {
        }
    };
    // What a failure costs, called while it is handled: a critical code
    // gives the archive up, and so does any failure in a timestamped archive,
    // which must keep every entry it held; any other withdraws the entry,
    // with the alternate streams written behind it.
    auto fail = [&](QzException const& e) {
        if (qzIsCriticalCreateError(e.code)) {
            abort(context);
            throw;
        }
        if (requireOptions().getAuthMethod() & kAuthTimestamp) {
            abort(context);
            throw QzException(QzZipWriteErr::NotSigned);
        }
        rollbackItem(record.get());
        throw;
    };
    // The copies of the entry and of its streams are handed on together, once
    // the streams are chained into the entry; a group that fails is dropped.
    struct DropHeld {
        ZipCreateArchive& writer;
        ~DropHeld() { writer.dropCopies(); }
    } const dropHeld{*this};
    holdCopies();
    try {
        if (ctx && ctx->notifyProgressBegin(this, result, Qz_PROGRESS_ADD_ITEM, nullptr,
                                            result->getSize()) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        requireItem(record.get())->setOptions(options);
        writeCopy(ctx, record->sourceArchive.get(), record->sourceItem.get(),
                  record->itemOptions.get(), record.get());
        keepSourceSigners(source, entry, options);
        if (ctx) ctx->notifyProgressEnd(this, result, Qz_PROGRESS_ADD_ITEM, nullptr, 0);
    } catch (QzException const& e) {
        report(e.code);
        fail(e);
    } catch (...) {
        report(QzZipWriteErr::ForeignException);
        abort(context);
        throw;
    }

    // The alternate streams follow their main entry; each reports its own
    // progress.
    try {
        for (ZipArchiveItem* stream = entry->getNextAltStream(); stream;
             stream = stream->getNextAltStream()) {
            if ((stream->getFlags() & QzItemFlag::StateMask) == QzItemFlag::StateDeleted) continue;
            addExistingItemAltStream(context, source, stream, main.get(), stream->getName(),
                                     stream->getAltStreamKind(), options, 0);
        }
        handOverCopies();
    } catch (QzException const& e) {
        fail(e);
    } catch (...) {
        abort(context);
        throw;
    }

    // A folder entry answers with the tree folder that wraps it, under which
    // the caller places what the folder holds.
    if (isFolder) {
        ArchiveFolder* parent = folderFace(main->getParentFolder());
        if (!parent) parent = &rootFolder();
        if (QzArchiveItem* wrapper = parent->findItemType(main->getName(), QzItemKind::Folders))
            return wrapper;
    }
    return result;
}

void ZipCreateArchive::keepSourceSigners(QzExtractArchive* source, ZipArchiveItem* original,
                                         QzItemOptions* options) {
    if (!(original->getFlags() & ZipItemFlag::Signed) ||
        !savesSignatures(requireOptions(), *options))
        return;
    auto* const reader = qzQuery<ZipExtractArchive>(source);
    QzCertificateStorePtr store = reader ? reader->getCertificateStore() : QzCertificateStorePtr();
    if (!store) return;
    for (QzCertificateStorePtr const& held : sourceStores)
        if (held.get() == store.get()) return;
    sourceStores.push_back(store);
}

// ---------------------------------------------------------------------------
// One copied entry.

QzArchiveItem* ZipCreateArchive::writeCopy(ArchiveContext* context, QzExtractArchive* source,
                                           ZipArchiveItem* entry, QzItemOptions* options,
                                           ZipCreateItemData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    // The record carries the source from here on (the multi-threaded writer
    // queues it and calls again with the record's own fields).
    if (record->sourceArchive.get() != source) record->sourceArchive = source;
    if (record->sourceItem.get() != entry) record->sourceItem = entry;
    if (record->itemOptions.get() != options) record->itemOptions = options;
    if (!source || !entry || !options) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    ZipCopyWriter copy(context, getSession(), source, entry, entryWriter());
    ArchiveOptions& archiveOptions = requireOptions();

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    unsigned int const itemFlags = item->getFlags();
    uint16_t mode = options->getOptionFlags() & kModeMask;
    bool const timestamped = (archiveOptions.getAuthMethod() & kAuthTimestamp) != 0;
    bool const signingAsked = timestamped || (options->getAuthMethod() & kAuthSignItem);

    if (timestamped) mode = timestampedMode(mode, *entry, archiveOptions, signState.get());

    QzStat status;
    status.setUsageMask(0xFFFF);
    entry->getStat(status, 0, nullptr);
    uint64_t const size = entry->getSize();

    copy.restoreInfoZipFields(*item);
    if (!(mode & kNoLocalExtra)) copy.takeLocalExtra();

    if ((mode & kSign) && !(mode & kKeepSignatures)) item->delExtraField(kZipSignatureField);
    if (!savesSignatures(archiveOptions, *options)) item->delExtraField(kZipSignatureField);

    // The content pass: CRC-32 and new signatures from the source's content.
    auto contentPass = [&](QzPtr<QzStream> content) {
        if (!content) return;
        setupHash(context, nullptr, options, record);
        progress->reset(record->hashStream.get(), item, Qz_PROGRESS_READ, size, nullptr);
        content->copyTo(progress.get(), size, nullptr, nullptr);
        // A content that stopped exactly at the size has been checked;
        // one that did not must still end there.
        unsigned char probe = 0;
        content->read(&probe, 1);
        progress->close();
        saveHash(context, record);
    };

    if (entry->isWinZipAES() && (mode & (kReencrypt | kRecompress))) {
        if (!(mode & kRecompress)) contentPass(copy.content());
        dropAesFields(*item, copy, status.getSize() == 0);
    }
    if (status.getSize() == 0) mode = settleEmptyCopy(*item, *entry, mode);

    // A folder entry without stored bytes is its header alone, as the raw
    // copy writes it; one with them is copied as its mode says.
    if ((itemFlags & QzItemFlag::Folder) && item->getCompressSize() == 0) mode = 0;

    if (mode & kRecompress) {
        writeRecompressedCopy(context, copy, status, record);
        return item;
    }
    if ((mode & kSign) && signingAsked) contentPass(copy.content());
    if (mode & kReencrypt) {
        writeReencryptedCopy(context, copy, record);
        return item;
    }

    // The entry's flags as the source stores them: bit 3 too, which the copy
    // of an unencrypted entry had dropped, with its descriptor behind.
    item->setGeneralFlags(static_cast<uint16_t>(
        item->getGeneralFlags() | (entry->getGeneralFlags() & ZipGpFlag::DataDescriptor)));
    copy.writeRaw(*item, progress.get());
    return item;
}

void ZipCreateArchive::writeReencryptedCopy(ArchiveContext* context, ZipCopyWriter& copy,
                                            ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    ZipArchiveItem* const entry = record->sourceItem.get();
    ZipEntryWriter const writer = entryWriter();
    QzStream* const output = writer.output();
    bool const viaBuffer = (getArchiveFlags() & ZipWriterFlag::TempBuffer) != 0;

    item->delExtraField(QzExtraId::StrongEncryption);
    // Before the set-up: a traditional entry takes bit 3 back there.
    clearGeneralFlags(*item, ZipGpFlag::DataDescriptor);
    // Without a passphrase the copy fails (8) before a byte of it is
    // written; it never goes out decrypted.
    setEncryptMethod(context, record->itemOptions.get(), record);

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    QzStream* sink = output;
    uint32_t headerSize = 0;
    if (viaBuffer) {
        record->tempBuffer = TempBufferStream::create(tempFolder().c_str(), kTempBufferLimit);
        sink = record->tempBuffer.get();
    } else {
        writer.markStart(*item);
        headerSize = writer.layOut(*item, record->header, record->encryptionOverhead);
        writer.reserveHeaderRoom(headerSize);
    }

    QzPtr<QzStream> stored = copy.decrypted();
    if (!stored) throw QzException(QzErr::MissingObject);
    // The encryption header goes out first; the data through the cipher.
    progress->reset(openEntryCipher(context, sink, record), item, Qz_PROGRESS_ENCRYPT,
                    item->getCompressSize(), nullptr);
    uint64_t written = 0;
    stored->copyTo(progress.get(), kAll, nullptr, &written);
    progress->close();
    finishEntryCipher(record);
    // Without a cipher the bytes are the source's compressed data itself,
    // which must have arrived whole.
    if (!entry->isEncrypted() && written != entry->getCompressSize())
        throw QzException(QzZipExtractErr::Truncated);

    item->setCompressSize(record->cipherOutput != ZipCreateItemData::kNoCipher
                              ? record->cipherOutput
                              : written + record->encryptionOverhead);
    item->setVersion(10);

    if (viaBuffer) {
        writer.writeHeader(*item);
        QzStream* const buffer = record->tempBuffer.get();
        buffer->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        progress->reset(output, item, Qz_PROGRESS_COPY, item->getCompressSize(), nullptr);
        ZipCopyWriter::copyExactly(buffer, progress.get(), item->getCompressSize());
        progress->close();
        record->tempBuffer = nullptr;
        writer.writeTrailingDescriptor(*item, item->getZip64Size(false, 0, headerFlags) != 0);
        return;
    }
    writer.rewriteHeader(*item, record->header,
                         item->getStreamOffset(0) + headerSize + item->getCompressSize(),
                         item->getStreamSegment(0));
}

void ZipCreateArchive::writeRecompressedCopy(ArchiveContext* context, ZipCopyWriter& copy,
                                             QzStat const& status, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    QzItemOptions* const options = record->itemOptions.get();

    item->delExtraField(QzExtraId::StrongEncryption);
    QzCompressMethod method = getCompressMethod(status, options);
    // Before the set-up: a traditional entry takes bit 3 back there.
    clearGeneralFlags(*item, ZipGpFlag::DataDescriptor);
    setEncryptMethod(context, options, record);
    QzPtr<QzStream> data = copy.content();
    if (!data) throw QzException(QzErr::MissingObject);
    takeKeepCompressed(options, record);
    item->setCompressMethod(method);
    unsigned int const writerFlags = getArchiveFlags();
    auto write = [&] {
        return (writerFlags & (ZipWriterFlag::TempBuffer | ZipWriterFlag::MultiThreaded))
                   ? writeStaticTemp(context, data.get(), options, method, record)
                   : writeStatic(context, data.get(), options, method, record);
    };
    if (write()) return;

    // Compression did not pay: stored, from the start of the content where
    // it can go back there, else from a fresh read of the source.
    setEncryptMethod(context, options, record);
    method.setMethod(Qz_COMPRESS_STORE, 0, 0);
    if (data->getStat(nullptr) & Qz_STREAM_SEEK) {
        data->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    } else {
        data = copy.content();
        if (!data) throw QzException(QzErr::MissingObject);
    }
    item->setCompressMethod(method);
    write();
}
