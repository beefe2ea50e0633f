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
// - an entry that keeps general-purpose bit 3 (encrypted: its check byte came
//   from the DOS time) is followed by its data descriptor; an unencrypted one
//   lost the bit on the way and carries its sizes and CRC in the header;
// - writeCopy keeps its state in the writing record and on its own stack, so
//   the multi-threaded writer can run it from its output thread.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/TempBufferStream.h"
#include "zip/QzZipExtractArchive.h"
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

// Archive rule: the archive is timestamped (and every file signed); item
// rule: per-file signatures.
constexpr unsigned short kAuthTimestamp = 0x08;
constexpr uint8_t kAuthSignItem = 0x02;

// The key record that goes with a WinZip AES field.
constexpr uint16_t kAesKeyField = 0x0021;

constexpr unsigned int kExtractStored = 0x1;
constexpr unsigned int kExtractDecrypted = 0x2;
constexpr unsigned int kExtractContent = 0x6;
constexpr unsigned int kExtractOtherFormat = 0x4;

constexpr unsigned int kStateNormal = 1;
constexpr uint32_t kTempBufferLimit = 0x100000;
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
constexpr unsigned int kWidth = 2;
constexpr unsigned short kHashCrc32 = 1;

void seekTo(QzStream* stream, uint64_t offset, uint32_t segment) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw QzException(QzErr::SeekNotPossible);
    stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
}

// count bytes from source into target; a source that ends before them is a
// truncated entry.
void copyExactly(QzStream* source, QzStream* target, uint64_t count) {
    uint64_t read = 0;
    source->copyTo(target, count, &read, nullptr);
    if (read != count) throw QzException(QzZipExtractErr::Truncated);
}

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
    auto* checked = new (std::nothrow) CheckedContent(session, content.get(), source);
    if (!checked) throw QzException(QzErr::OutOfMemory);
    return QzPtr<QzStream>(checked);
}

void clearGeneralFlags(ZipArchiveItem& item, uint16_t bits) {
    item.setGeneralFlags(static_cast<uint16_t>(item.getGeneralFlags() & ~bits));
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

// Loading an archive turns Info-ZIP's time and owner fields into the UNIX
// field of the entry in memory; an entry whose extra data the update did
// not change gets its central fields back as the source's directory holds
// them, so that a copy describes the file exactly as before.
void restoreInfoZipFields(QzArchiveContext* context, QzZipExtractArchive* source,
                          ZipArchiveItem& entry, ZipArchiveItem& item) {
    // Only where loading put a field of its own in their place.
    uint32_t size = 0;
    bool const converted = qzGetExtraFieldData(QzExtraId::Unix, size, entry.getExtraData(),
                                               entry.getExtraSize(), kWidth) ||
                           qzGetExtraFieldData(QzExtraId::Ntfs, size, entry.getExtraData(),
                                               entry.getExtraSize(), kWidth);
    if (!source || !converted || hasInfoZipFields(entry) || !sameExtra(entry, item)) return;
    QzPtr<QzStream> directory =
        source->getArchiveStream(context, &entry, kZipArchiveStreamDirectory);
    if (!directory) return;
    QzPtr<ZipArchiveItem> stored = ZipArchiveItem::create();
    stored->readCentralHeader(directory.get(), 0, 1);
    // Only the header of this very entry, and only where it held the fields.
    if (stored->getStreamOffset(0) != entry.getStreamOffset(0) ||
        stored->getStreamSegment(0) != entry.getStreamSegment(0) || !hasInfoZipFields(*stored))
        return;
    item.setExtraData(stored->getExtraData(), stored->getExtraSize());
}

// Leaves out of a status record the dates, owners, device and link fields
// that only repeat the entry's own. Set again, they would rebuild the
// entry's extra fields and round its dates anew into the header's DOS time,
// which for a traditionally encrypted entry also gives its check byte; a
// copy that changes nothing must describe the entry exactly as before. Name,
// attributes, size and comment stay: they are set as they are.
void leaveOutRepeats(QzStat& status, ZipArchiveItem& entry) {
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
    if (status.getLinkCount() == self.getLinkCount()) same |= QzStatMask::LinkCount;
    QzString const& link = status.getLinkName();
    QzString const& heldLink = self.getLinkName();
    if ((link.isEmpty() && heldLink.isEmpty()) ||
        QzString::compare(link.c_str(), heldLink.c_str()) == 0)
        same |= QzStatMask::LinkName;
    status.setUsageMask(0, static_cast<uint16_t>(both & same));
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
        leaveOutRepeats(own, *entry);
        status = &own;
    }
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzArchiveItem* const result =
        insertItem(entry, status, folder, options, kStateNormal, record.get());
    if (!record->item) return result;

    QzPtr<ZipArchiveItem> const main = record->item;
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
    try {
        if (ctx && ctx->notifyProgressBegin(this, result, Qz_PROGRESS_ADD_ITEM, nullptr,
                                            result->getSize()) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        requireItem(record.get())->setOptions(options);
        writeCopy(ctx, record->sourceArchive.get(), record->sourceItem.get(),
                  record->itemOptions.get(), record.get());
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
    } catch (QzException const& e) {
        fail(e);
    } catch (...) {
        abort(context);
        throw;
    }

    // A folder entry answers with the tree folder that wraps it, under which
    // the caller places what the folder holds.
    if (main->getFlags() & QzItemFlag::Folder) {
        ArchiveFolder* parent = folderFace(main->getParentFolder());
        if (!parent) parent = &rootFolder();
        if (QzArchiveItem* wrapper = parent->findItemType(main->getName(), QzItemKind::Folders))
            return wrapper;
    }
    return result;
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
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzErr::MissingObject);
    ArchiveOptions& archiveOptions = requireOptions();

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    unsigned int const itemFlags = item->getFlags();
    uint16_t mode = options->getOptionFlags() & kModeMask;
    bool const timestamped = (archiveOptions.getAuthMethod() & kAuthTimestamp) != 0;
    bool const signingAsked = timestamped || (options->getAuthMethod() & kAuthSignItem);

    // A timestamped archive signs each entry once with its signer's hash.
    if (timestamped) {
        unsigned short signerHash = 0;
        bool signerKnown = false;
        bool matched = false;
        unsigned int const count = entry->getSignatureCount();
        for (unsigned int i = 0; i < count && !matched; ++i) {
            unsigned short hashId = 0;
            entry->getSignature(i, &hashId, nullptr);
            if (!signerKnown) {
                if (!signState) throw QzException(QzErr::MissingObject);
                if (archiveOptions.getSignatureCount() != 0)
                    archiveOptions.getSignature(0, &signerHash, nullptr);
                signerKnown = true;
            }
            matched = hashId == signerHash;
        }
        if (matched) {
            mode &= static_cast<uint16_t>(~kSign);
        } else {
            mode |= kSign | kKeepSignatures;
        }
    }

    QzStat status;
    status.setUsageMask(0xFFFF);
    entry->getStat(status, 0, nullptr);
    uint64_t const size = entry->getSize();

    auto* const zipSource = qzQuery<QzZipExtractArchive>(source);
    restoreInfoZipFields(context, zipSource, *entry, *item);

    QzBuffer local;
    uint32_t localLength = 0;
    if (!(mode & kNoLocalExtra)) {
        if (QzPtr<QzStream> archive = source->extractStream(context, nullptr, kExtractStored))
            localLength = entry->readLocalExtraData(archive.get(), local);
    }
    auto* const localData = localLength ? static_cast<unsigned char*>(local.getData()) : nullptr;

    if ((mode & kSign) && !(mode & kKeepSignatures)) item->delExtraField(kZipSignatureField);

    // The content pass: CRC-32 and new signatures from the source's content.
    auto contentPass = [&](QzPtr<QzStream> content) {
        if (!content) return;
        setupHash(context, nullptr, options, record);
        progress->reset(record->hashStream.get(), item, Qz_PROGRESS_READ, size, nullptr);
        QzPtr<QzStream> checked = checkedContent(getSession(), content, *entry);
        checked->copyTo(progress.get(), size, nullptr, nullptr);
        // A content that stopped exactly at the size has been checked;
        // one that did not must still end there.
        unsigned char probe = 0;
        checked->read(&probe, 1);
        progress->close();
        saveHash(context, record);
    };

    if (entry->isWinZipAES() && (mode & (kReencrypt | kRecompress))) {
        if (!(mode & kRecompress))
            contentPass(source->extractStream(context, entry, kExtractContent));
        Qz_COMPRESS_METHOD const real = item->getCompressMethodID();
        for (uint16_t id : {QzExtraId::WinZipAes, kAesKeyField}) {
            if (localLength) localLength = qzDelExtraField(localData, id, localLength, kWidth);
            item->delExtraField(id);
        }
        item->setCompressMethodID(real);
        if (status.getSize() == 0) {
            clearGeneralFlags(*item, ZipGpFlag::Encrypted);
            item->setCompressMethodID(Qz_COMPRESS_STORE);
            item->setCompressSize(0);
            item->resetFlags();
            item->setVersion(10);
        }
    }

    if (status.getSize() == 0) {
        // Not written anew: what setOptions took over from the options (a
        // method, encryption bits) would describe bytes that are not there.
        if ((mode & (kReencrypt | kRecompress)) && !entry->isWinZipAES()) {
            constexpr uint16_t kSourceBits =
                ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption | ZipGpFlag::DeflateOptions;
            item->setStoredMethod(entry->getStoredMethod());
            item->setGeneralFlags(static_cast<uint16_t>((item->getGeneralFlags() & ~kSourceBits) |
                                                        (entry->getGeneralFlags() & kSourceBits)));
            item->resetFlags();
        }
        mode &= static_cast<uint16_t>(~(kReencrypt | kRecompress));
        if (item->getCompressSize() == 0)
            clearGeneralFlags(*item, ZipGpFlag::Encrypted | ZipGpFlag::StrongEncryption);
    }
    // Bit 3 stays only with encryption; without it the header takes the
    // sizes and CRC.
    if (!item->isEncrypted()) clearGeneralFlags(*item, ZipGpFlag::DataDescriptor);

    // A folder entry without stored bytes is its header alone; one with
    // them is copied raw below, bytes and all, as its sizes say.
    if ((itemFlags & QzItemFlag::Folder) && item->getCompressSize() == 0) {
        item->writeLocalHeaderExtra(output, localData, localLength, headerFlags, nameCodePage);
        return item;
    }

    if (mode & kRecompress) {
        writeRecompressedCopy(context, status, record);
        return item;
    }
    if ((mode & kSign) && signingAsked)
        contentPass(source->extractStream(context, entry, kExtractContent));
    if (mode & kReencrypt) {
        writeReencryptedCopy(context, record);
        return item;
    }

    // The raw copy.
    item->writeLocalHeaderExtra(output, localData, localLength, headerFlags, nameCodePage);
    uint64_t const stored = item->getCompressSize();
    progress->reset(output, item, Qz_PROGRESS_COPY_ITEM, stored, nullptr);
    QzPtr<QzStream> bytes = source->extractStream(context, entry, kExtractStored);
    if (!bytes) throw QzException(QzErr::MissingObject);
    copyExactly(bytes.get(), progress.get(), stored);
    progress->close();
    if (item->getGeneralFlags() & ZipGpFlag::DataDescriptor)
        writeDataDescriptor(output, *item, item->getZip64Size(false, 0, headerFlags) != 0);
    return item;
}

void ZipCreateArchive::writeReencryptedCopy(ArchiveContext* context, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    ZipArchiveItem* const entry = record->sourceItem.get();
    QzStream* const output = getOutput();
    ArchiveOptions& archiveOptions = requireOptions();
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
        item->setStreamPosition(output->tell(), output->getSegment(), 0);
        headerSize =
            item->getLocalHeaderSize(record->header, archiveOptions.getExtraData(),
                                     record->encryptionOverhead, headerFlags, nameCodePage);
        reserveHeaderRoom(output, headerSize);
    }

    QzPtr<QzStream> stored =
        record->sourceArchive->extractStream(context, entry, kExtractDecrypted);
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
        item->writeLocalHeader(output, archiveOptions.getExtraData(), headerFlags, nameCodePage);
        QzStream* const buffer = record->tempBuffer.get();
        buffer->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        progress->reset(output, item, Qz_PROGRESS_COPY, item->getCompressSize(), nullptr);
        copyExactly(buffer, progress.get(), item->getCompressSize());
        progress->close();
        record->tempBuffer = nullptr;
        writeTrailingDescriptor(output, *item, item->getZip64Size(false, 0, headerFlags) != 0);
        return;
    }
    uint64_t const start = item->getStreamOffset(0);
    uint32_t const segment = item->getStreamSegment(0);
    seekTo(output, start, segment);
    item->writeLocalHeader(output, record->header);
    seekTo(output, start + headerSize + item->getCompressSize(), segment);
    writeTrailingDescriptor(output, *item, record->header.zip64Length != 0);
}

void ZipCreateArchive::writeRecompressedCopy(ArchiveContext* context, QzStat const& status,
                                             ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    ZipArchiveItem* const entry = record->sourceItem.get();
    QzItemOptions* const options = record->itemOptions.get();
    auto content = [&] {
        return checkedContent(getSession(),
                              record->sourceArchive->extractStream(context, entry, kExtractContent),
                              *entry);
    };

    item->delExtraField(QzExtraId::StrongEncryption);
    QzCompressMethod method = getCompressMethod(status, options);
    // Before the set-up: a traditional entry takes bit 3 back there.
    clearGeneralFlags(*item, ZipGpFlag::DataDescriptor);
    setEncryptMethod(context, options, record);
    QzPtr<QzStream> data = content();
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
        data = content();
        if (!data) throw QzException(QzErr::MissingObject);
    }
    item->setCompressMethod(method);
    write();
}
