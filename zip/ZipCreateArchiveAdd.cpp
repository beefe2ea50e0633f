// Adding entries to a ZIP archive: insertion into the tree, the choice of
// method and compress stream, the add operations with their progress
// reports and the failure protocol, folders, and withdrawing an entry.
#include <exception>
#include <string_view>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/QzSHLink.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/QzCompressProfile.h"
#include "archive/update/QzArchiveAddFile.h"
#include "crypto/CryptoMethod.h"
#include "crypto/KorvaneCrypt.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/MemoryStream.h"
#include "zip/ZipCreateArchive.h"

namespace {

// Item option flags read here.
constexpr uint16_t kOptionFolderEntries = 0x0001;
constexpr uint16_t kOptionKeepCompressed = 0x0100;

// Archive-option extra-data bit: the operating-system fields are stored.
constexpr unsigned short kExtraSystemFields = 0x4;
// setStat modes of a new entry: everything, or DOS attributes only.
constexpr unsigned short kStatAll = 0;
constexpr unsigned short kStatDosOnly = 4;

// The central-position selector of setStreamPosition.
constexpr unsigned short kCentralPosition = 0x1000;

// A status that carries nothing but a name and attributes.
constexpr uint16_t kNameOnlyMask = QzStatMask::Name | QzStatMask::Attributes;

constexpr unsigned int kResultWithdrawn = 3;
// The bzip2 compressor's output buffer.
constexpr uint32_t kCompressorBuffer = 0x8000;

ArchiveFolder* folderFace(QzArchiveFolder* folder) {
    return qzQuery<ArchiveFolder>(folder);
}

// The failure protocol of one entry operation: the end of phase 9 carries
// the code (109 for an exception of another type); a critical code, or a
// foreign exception, gives the whole archive up, any other withdraws only
// the entry. The exception travels on unchanged.
template <class Body>
auto entryProtocol(ZipCreateArchive& writer, ArchiveContext* context, ZipCreateItemData* record,
                   QzArchiveItem* item, Body&& body) -> decltype(body()) {
    // The record lives until the protocol is done, whatever abort drops.
    QzPtr<ZipCreateItemData> const keep(record);
    QzPtr<ZipArchiveItem> const keepItem(record ? record->item : QzPtr<ZipArchiveItem>());
    auto report = [&](unsigned int code) {
        if (!context) return;
        // A listener that fails now must not hide the entry's own error.
        try {
            context->notifyProgressEnd(&writer, item, Qz_PROGRESS_ADD_ITEM, nullptr, code);
        } catch (...) {
        }
    };
    try {
        return body();
    } catch (QzException const& e) {
        report(e.code);
        if (qzIsCriticalCreateError(e.code)) {
            writer.abort(context);
        } else {
            writer.rollbackItem(record);
        }
        throw;
    } catch (...) {
        report(QzZipWriteErr::ForeignException);
        writer.abort(context);
        throw;
    }
}

// The data of a symbolic link entry: its target, stored, in the locale's
// code set like the target in its UNIX field. Info-ZIP zip and unzip,
// python3's zipfile, bsdtar and 7z write links this way and restore a link
// from its data, so without it they would make an empty file. Null for any
// other entry, whose source stays as given. Every writer passes through
// here: addItemEx is the one way in for an entry without data of its own,
// and only insertItem and saveItem below it are replaced by the
// multi-threaded writer.
QzPtr<QzStream> linkTargetData(ZipArchiveItem& item, QzStat const& status,
                               QzCompressMethod& method) {
    if (item.isLink() != Qz_LINK_SYMBOLIC || status.getLinkName().isEmpty()) return {};
    QzBuffer bytes;
    uint32_t count = 0;
    ZipArchiveItem::encodeText(bytes, count, status.getLinkName().c_str(), QZ_CP_LOCALE);
    if (count == 0) return {};
    QzPtr<QzStream> data = MemoryStream::create(nullptr, count);
    if (data->write(bytes.getData(), count) != count) throw QzException(QzErr::ShortWrite);
    data->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    method.setMethod(Qz_COMPRESS_STORE, 0, 0);
    return data;
}

}  // namespace

ZipArchiveItem* ZipCreateArchive::requireItem(ZipCreateItemData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    if (!record->item) throw QzException(QzZipWriteErr::NoItem);
    return record->item.get();
}

void ZipCreateArchive::beginAddPhase(ArchiveContext* context, QzArchiveItem* item) {
    if (!context) return;
    if (context->notifyProgressBegin(this, item, Qz_PROGRESS_ADD_ITEM, nullptr, item->getSize()) ==
        QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

void ZipCreateArchive::endPhase(ArchiveContext* context, QzArchiveItem* item, Qz_PROGRESS phase,
                                unsigned int result) {
    if (!context) return;
    if (phase == Qz_PROGRESS_STORE) {
        context->notifyProgressResult(this, item, phase, nullptr, result);
    } else {
        context->notifyProgressEnd(this, item, phase, nullptr, result);
    }
}

namespace {

// A copied entry that the source's tree renamed for its own use ("same(1).txt"
// beside "same.txt") is written under the name its archive stores: its path
// (the bare name, or the full name a status gave it) ends in the tree's name,
// which gives way to the stored one.
void writeBackStoredName(ZipArchiveItem& source, ZipArchiveItem& entry) {
    wchar_t const* const stored = source.getStoredName();
    wchar_t const* const treeName = source.getName();
    wchar_t const* const path = entry.getName();
    if (!stored || !treeName || !path) return;
    std::wstring_view const full(path);
    std::wstring_view const tail(treeName);
    if (full.size() < tail.size() || full.substr(full.size() - tail.size()) != tail) return;
    size_t const head = full.size() - tail.size();
    if (head != 0 && full[head - 1] != L'/') return;
    QzString renamed;
    renamed.append(path, static_cast<unsigned int>(head));
    renamed.append(stored);
    entry.setName(renamed);
}

}  // namespace

QzArchiveItem* ZipCreateArchive::insertItem(ZipArchiveItem* source, QzStat* status,
                                            QzArchiveFolder* folder, QzItemOptions* options,
                                            unsigned int flags, ZipCreateItemData* record) {
    if (!record || (!source && !status)) throw QzException(QzErr::InvalidArgument);
    if (!options) options = getItemOptions();
    record->clear();

    if (onlyTreeFolder(source, status, options)) {
        // Only a folder of the tree: no entry, nothing written.
        ArchiveFolder* target = folderFace(folder);
        if (!target) target = &rootFolder();
        QzString leaf;
        wchar_t const* const name = status ? status->getName().c_str() : source->getName();
        ArchiveFolder* parent = target->parsePath(leaf, name, true, nullptr, false);
        if (!parent) throw QzException(QzErr::MissingObject);
        QzPtr<ArchiveFolderItem> made = ArchiveFolderItem::create(leaf.c_str(), leaf.length());
        ArchiveFolderItem* placed = parent->insertFolder(made.get(), getTreeFlags());
        return placed ? static_cast<QzArchiveItem*>(placed) : nullptr;
    }

    record->item = makeEntry(source, status, options, flags);
    return placeEntry(folder, record);
}

bool ZipCreateArchive::onlyTreeFolder(ZipArchiveItem* source, QzStat* status,
                                      QzItemOptions* options) {
    if (!source && !status) throw QzException(QzErr::InvalidArgument);
    if (!options) options = getItemOptions();
    if (status)
        return status->isFolder() && (!(options->getOptionFlags() & kOptionFolderEntries) ||
                                      status->getUsageMask() == kNameOnlyMask);
    unsigned int const sourceFlags = source->getFlags();
    return (sourceFlags & QzItemFlag::Folder) &&
           (!(options->getOptionFlags() & kOptionFolderEntries) ||
            (sourceFlags & QzItemFlag::VirtualFolder));
}

QzPtr<ZipArchiveItem> ZipCreateArchive::makeEntry(ZipArchiveItem* source, QzStat* status,
                                                  QzItemOptions* options, unsigned int flags) {
    if (!options) options = getItemOptions();
    QzPtr<ZipArchiveItem> entry =
        source ? ZipArchiveItem::create(*source) : ZipArchiveItem::create();
    entry->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
    if (status) {
        unsigned short mode = kStatAll;
        if (!source && !(requireOptions().getExtraData() & kExtraSystemFields)) mode = kStatDosOnly;
        entry->setStat(*status, mode);
    }
    if (source) {
        writeBackStoredName(*source, *entry);
        QzString full;
        if (source->nameIsStoredName(full)) entry->keepStoredName(full);
    }
    entry->setOptions(options);
    entry->resetFlags();
    return entry;
}

QzArchiveItem* ZipCreateArchive::placeEntry(QzArchiveFolder* folder, ZipCreateItemData* record) {
    ArchiveFolder* target = folderFace(folder);
    if (!target) target = &rootFolder();
    ZipArchiveItem* const entry = requireItem(record);
    // Until its header is written the entry starts where the output ends
    // now, so that withdrawing it never cuts into the entries before it.
    QzStream* const output = getOutput();
    if (output) entry->setStreamPosition(output->tell(), output->getSegment(), 0);

    QzArchiveItemUpdate* placed = target->addItem(entry, getTreeFlags());
    if (!placed) {
        record->clear();
        throw QzException(QzZipWriteErr::DuplicateName);
    }
    uint64_t const number = ++entryCount;
    // Masked local headers carry the entry's number in place of its name.
    if (headerFlags & ZipHeaderFlag::EncryptedDirectory)
        entry->setStreamPosition(number, 0, kCentralPosition);
    return placed;
}

QzCompressMethod ZipCreateArchive::getCompressMethod(QzStat const& status, QzItemOptions* options) {
    if (!options) options = getItemOptions();
    if (!options) throw QzException(QzErr::MissingObject);
    QzPtr<QzCompressProfile> profile = options->getCompressProfile();
    QzCompressMethod const& chosen =
        profile ? profile->getCompressMethod(status) : options->getCompressMethod();
    QzCompressMethod method;
    method.setMethod(chosen.getMethodID(), chosen.getLevel(), chosen.getOptions());
    return method;
}

QzPtr<QzCompressStream> ZipCreateArchive::getCompressStream(ArchiveContext*, QzStream* target,
                                                            QzCompressMethod const& method,
                                                            uint64_t expectedSize) {
    Qz_COMPRESS_METHOD const id = method.getMethodID();
    if (id == Qz_COMPRESS_STORE)
        return CompressStream::create(target, true, QzCodecSetup{.id = Qz_COMPRESS_STORE});
    QzCodecSetup const setup{.id = id,
                             .level = method.getLevel(),
                             .options = method.getOptions(),
                             .bufferSize = kCompressorBuffer,
                             .size = expectedSize};
    return keptCompressor(target, setup);
}

QzPtr<QzCompressStream> ZipCreateArchive::keptCompressor(QzStream* target,
                                                         QzCodecSetup const& setup) {
    // Workers of the multi-threaded writer never share a compressor.
    if (getArchiveFlags() & ZipWriterFlag::MultiThreaded)
        return CompressStream::create(target, true, setup);
    return qzReuseCompressStream(cachedCompressor, target, setup);
}

namespace {

// The passphrase request of an entry and the wanted recipient kind.
constexpr unsigned int kRequestEntry = 2;
constexpr unsigned int kWantPassphrase = 1;

// The strength of a WinZip AES entry (1 to 3) from its key bits.
int aesStrength(unsigned int bits) {
    switch (bits) {
        case 128:
            return 1;
        case 192:
            return 2;
        case 0:
        case 256:
            return 3;
        default:
            throw QzException(QzErr::InvalidArgument);
    }
}

}  // namespace

bool ZipCreateArchive::askPassphrase(ArchiveContext* context, QzArchiveItem* item,
                                     Qz_ENCRYPT_METHOD method, unsigned int wanted,
                                     SimpleSecureBuffer& passphrase,
                                     QzPtr<QzCertificateStore>* recipients) {
    passphrase.release();
    QzPtr<QzPasswordListener> listener = context ? context->getPasswordListener() : nullptr;
    if (!listener) return false;
    QzStat stat;
    stat.setUsageMask(0xFFFF);
    if (item) {
        item->getStat(stat, 1, nullptr);
    } else {
        getStat(&stat);
    }
    SimpleSecureBuffer answer;  // wiped when it goes
    unsigned int const code = (static_cast<unsigned int>(method) << 16) | wanted;
    unsigned int const said = listener->onNeedPassword(
        this, stat, item ? kRequestEntry : kRequestEntry | 16, code, 0, answer, recipients);
    if (said == QzPasswordListener::kAnswerAbort) throw QzException(QzErr::Aborted);
    if (said == QzPasswordListener::kAnswerPassphrase && !answer.isEmpty())
        passphrase.assign(answer.getData(), answer.getSize());
    return !passphrase.isEmpty();
}

void ZipCreateArchive::setEncryptMethod(ArchiveContext* context, QzItemOptions* options,
                                        ZipCreateItemData* record) {
    if (!record || !options) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    unsigned int bits = 0;
    unsigned int requestFlags = 0;
    Qz_ENCRYPT_METHOD method = Qz_ENCRYPT_NONE;
    if (auto* const central = dynamic_cast<CryptoMethod*>(centralMethod.get())) {
        // An encrypted directory encrypts every entry with its method,
        // whatever the item options ask.
        QzCryptoAlgPtr const algorithm = central->getAlgorithm();
        if (!algorithm) throw QzException(QzErr::MissingObject);
        method = static_cast<Qz_ENCRYPT_METHOD>(algorithm->id());
        bits = algorithm->length();
        requestFlags = central->getFlags() & 0xFFFF;
    } else {
        method = options->getEncryptMethod(&bits, &requestFlags);
    }
    record->encryptionOverhead = 0;
    record->decryptionHeader.release();
    record->aesStream = nullptr;
    record->flags &= static_cast<uint8_t>(~ZipCreateItemData::kTraditional);
    if (method == Qz_ENCRYPT_NONE) {
        record->passphrase.release();
        item->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
        return;
    }
    if (method > Qz_ENCRYPT_AE2) {
        record->passphrase.release();
        // Neither passphrase nor certificate: the entry fails rather than
        // go out in the clear.
        if (!setupStrongEncryption(context, method, bits, requestFlags,
                                   options->getRecipientList().get(), record))
            throw QzException(QzZipWriteErr::NoPassword);
        return;
    }
    // Asked once per entry: a second set-up (the stored retry) keeps it,
    // and the recipients of the keys that WinZip AES may be given with it.
    bool const aes = method != Qz_ENCRYPT_TRADITIONAL;
    if (record->passphrase.isEmpty()) {
        record->aesRecipients = nullptr;
        if (!askPassphrase(context, item, method, kWantPassphrase, record->passphrase,
                           aes ? &record->aesRecipients : nullptr))
            throw QzException(QzZipWriteErr::NoPassword);
    }

    if (method == Qz_ENCRYPT_TRADITIONAL) {
        item->setEncryptMethod(method, bits, 0);
        record->flags |= ZipCreateItemData::kTraditional;
        record->encryptionOverhead = kKorvaneHeaderSize;
        // The check byte of the encryption header comes from the time,
        // which is known before the data; the CRC is not. The time is fixed
        // now, as the headers will carry it.
        item->setGeneralFlags(item->getGeneralFlags() | ZipGpFlag::DataDescriptor);
        if (!item->BaseArchiveItem::getDate(Qz_DATE_MODIFY).isSet())
            item->setDate(QzDate::currentTime(), Qz_DATE_MODIFY);
        return;
    }
    // The salt and key come when the data is written (openEntryCipher),
    // outside any lock of the multi-threaded writer.
    int const strength = aesStrength(bits);
    item->setEncryptMethod(method, static_cast<unsigned int>(strength) * 64 + 64, 0);
    record->encryptionOverhead =
        qzGetOverheadAE(method, static_cast<unsigned int>(strength) * 64 + 64);
    setupAesRecipients(
        context, record,
        record->aesRecipients ? record->aesRecipients.get() : options->getRecipientList().get(),
        strength);
}

QzArchiveItem* ZipCreateArchive::addItem(QzArchiveContext* context, QzStat& status,
                                         QzArchiveFolder* folder, QzStream* source,
                                         QzItemOptions* options) {
    return addItemEx(context, status, folder, nullptr, source, options, QzItemFlag::StateAdded);
}

QzArchiveItem* ZipCreateArchive::addItemEx(QzArchiveContext* context, QzStat& status,
                                           QzArchiveFolder* folder, wchar_t const*,
                                           QzStream* source, QzItemOptions* options,
                                           unsigned int flags) {
    if (!getOutput()) throw QzException(QzZipWriteErr::NoOutput);
    if (!options) options = getItemOptions();
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    insertItem(nullptr, &status, folder, options, flags, record.get());
    QzCompressMethod method;
    if (source && record->item && (record->item->getFlags() & QzItemFlag::File))
        method = getCompressMethod(status, options);
    QzPtr<QzStream> target;
    if (!source && record->item) {
        target = linkTargetData(*record->item, status, method);
        if (target) source = target.get();
    }
    return saveItem(context, method, source, options, record.get());
}

void ZipCreateArchive::prepareEmptyEntry(ArchiveContext* ctx, ZipArchiveItem* item,
                                         QzCompressMethod& method, QzItemOptions* options,
                                         ZipCreateItemData* record) {
    item->setEncryptMethod(Qz_ENCRYPT_NONE, 0, 0);
    method.setMethod(Qz_COMPRESS_STORE, 0, 0);
    item->setCompressMethod(method);
    item->setVersion(10);
    endPhase(ctx, item, Qz_PROGRESS_STORE, 0);
    if (!(item->getFlags() & QzItemFlag::Folder)) {
        setupHash(ctx, nullptr, options, record);
        saveHash(ctx, record);
    }
}

void ZipCreateArchive::takeKeepCompressed(QzItemOptions* options, ZipCreateItemData* record) {
    if (options->getOptionFlags() & kOptionKeepCompressed) {
        record->flags |= ZipCreateItemData::kKeepCompressed;
    } else {
        record->flags &= static_cast<uint8_t>(~ZipCreateItemData::kKeepCompressed);
    }
}

QzArchiveItem* ZipCreateArchive::saveItem(QzArchiveContext* context, QzCompressMethod& method,
                                          QzStream* source, QzItemOptions* options,
                                          ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    if (!options) options = getItemOptions();
    ArchiveContext* const ctx = ArchiveContext::from(context);
    record->context = ctx;

    return entryProtocol(*this, ctx, record, item, [&]() -> QzArchiveItem* {
        beginAddPhase(ctx, item);
        item->setOptions(options);
        unsigned int const writerFlags = getArchiveFlags();
        bool const isFolder = (item->getFlags() & QzItemFlag::Folder) != 0;

        if (isFolder || !source) {
            prepareEmptyEntry(ctx, item, method, options, record);
            writeEmptyEntryHeader(*item);
        } else if (writerFlags & ZipWriterFlag::Streamed) {
            setEncryptMethod(ctx, options, record);
            record->flags |= ZipCreateItemData::kKeepCompressed;
            writeStatic(ctx, source, options, method, record);
        } else {
            setEncryptMethod(ctx, options, record);
            takeKeepCompressed(options, record);
            bool const viaBuffer = (writerFlags & ZipWriterFlag::TempBuffer) != 0;
            auto write = [&] {
                return viaBuffer ? writeStaticTemp(ctx, source, options, method, record)
                                 : writeStatic(ctx, source, options, method, record);
            };
            if (!(source->getStat(nullptr) & Qz_STREAM_POSITION)) {
                // No second pass over a source that cannot be read again.
                record->flags |= ZipCreateItemData::kKeepCompressed;
                write();
            } else {
                item->setCompressMethod(method);
                if (!write()) {
                    // Compression did not pay; nothing of it remains.
                    method.setMethod(Qz_COMPRESS_STORE, 0, 0);
                    setEncryptMethod(ctx, options, record);
                    source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
                    write();
                }
            }
        }
        endPhase(ctx, item, Qz_PROGRESS_ADD_ITEM, 0);
        return item;
    });
}

void ZipCreateArchive::writeEmptyEntryHeader(ZipArchiveItem& item) {
    entryWriter().writeHeader(item);
}

QzArchiveItem* ZipCreateArchive::addItemBegin(QzArchiveContext* context, QzStat& status,
                                              QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                              QzItemOptions* options) {
    return addItemBeginEx(context, status, folder, out, options, QzItemFlag::StateAdded);
}

QzArchiveItem* ZipCreateArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                                QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                                QzItemOptions* options, unsigned int flags) {
    if (!getOutput()) throw QzException(QzZipWriteErr::NoOutput);
    if (!options) options = getItemOptions();
    if (!openEntry) {
        openEntry = ZipCreateItemData::create();
    } else if (openEntry->item) {
        addItemEnd(context, true);
    } else {
        openEntry->clear();
    }
    // addItemEnd may have given the archive up.
    if (!openEntry) throw QzException(QzErr::MissingObject);

    out = nullptr;
    QzPtr<ZipCreateItemData> record = openEntry;
    QzArchiveItem* const placed =
        insertItem(nullptr, &status, folder, options, flags, record.get());
    if (!record->item) return placed;

    ZipArchiveItem* const item = record->item.get();
    ArchiveContext* const ctx = ArchiveContext::from(context);
    record->context = ctx;
    entryProtocol(*this, ctx, record.get(), item, [&] {
        beginAddPhase(ctx, item);
        item->setOptions(options);
        QzCompressMethod const method = getCompressMethod(status, options);
        item->setCompressMethod(method);
        setEncryptMethod(ctx, options, record.get());
        out = writeDynamicStart(ctx, options, method, record.get());
    });
    return placed;
}

void ZipCreateArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    if (!openEntry || !openEntry->item) return;
    if (!getOutput()) throw QzException(QzZipWriteErr::NoOutput);
    QzPtr<ZipCreateItemData> record = openEntry;
    QzPtr<ZipArchiveItem> item = record->item;
    ArchiveContext* const ctx = ArchiveContext::from(context);
    entryProtocol(*this, ctx, record.get(), item.get(), [&] {
        if (completed) {
            writeDynamicEnd(ctx, record.get());
        } else {
            rollbackItem(record.get());
        }
        endPhase(ctx, item.get(), Qz_PROGRESS_ADD_ITEM, completed ? 0 : kResultWithdrawn);
    });
    record->clear();
}

QzArchiveFolderItem* ZipCreateArchive::addFolder(QzArchiveContext* context, QzStat& status,
                                                 QzArchiveFolder* folder, QzItemOptions* options) {
    if (!getOutput()) throw QzException(QzZipWriteErr::NoOutput);
    if (!options) options = getItemOptions();
    status.setFolder(true);
    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzArchiveItem* const placed =
        insertItem(nullptr, &status, folder, options, QzItemFlag::StateAdded, record.get());

    if (record->item) {
        ZipArchiveItem* const item = record->item.get();
        ArchiveContext* const ctx = ArchiveContext::from(context);
        record->context = ctx;
        entryProtocol(*this, ctx, record.get(), item, [&] {
            beginAddPhase(ctx, item);
            item->setOptions(options);
            QzCompressMethod store;
            store.setMethod(Qz_COMPRESS_STORE, 0, 0);
            item->setCompressMethod(store);
            item->setVersion(10);
            writeFolder(record.get());
            endPhase(ctx, item, Qz_PROGRESS_STORE, 0);
            endPhase(ctx, item, Qz_PROGRESS_ADD_ITEM, 0);
        });
        // The tree answers a stored folder with its real entry; the caller
        // wants the folder entry that wraps it.
        ArchiveFolder* parent = folderFace(item->getParentFolder());
        if (!parent) parent = &rootFolder();
        QzArchiveItem* wrapper = parent->findItemType(item->getName(), QzItemKind::Folders);
        return qzQuery<QzArchiveFolderItem>(wrapper);
    }
    return qzQuery<QzArchiveFolderItem>(placed);
}

void ZipCreateArchive::writeFolder(ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    writeEmptyEntryHeader(*item);
}

void ZipCreateArchive::rollbackItem(ZipCreateItemData* record) noexcept {
    if (!record || !record->item) return;
    QzPtr<ZipArchiveItem> const item = record->item;
    QzStream* const output = getOutput();
    if (output && !(getArchiveFlags() & ZipWriterFlag::TempBuffer)) {
        // Best effort: an output that cannot be cut keeps the bytes, which
        // no central header will name.
        try {
            uint64_t const start = item->getStreamOffset(0);
            output->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, item->getStreamSegment(0));
            output->setSize(start);
        } catch (...) {
        }
    }
    try {
        ArchiveFolder* parent = folderFace(item->getParentFolder());
        if (!parent) parent = getRoot();
        if (parent) {
            if (item->getFlags() & QzItemFlag::Folder) {
                QzArchiveItem* found = parent->findItemType(item->getName(), QzItemKind::Folders);
                auto* wrapper = qzQuery<ArchiveFolderItem>(found);
                if (wrapper &&
                    wrapper->getRealItem() == static_cast<QzArchiveItemUpdate*>(item.get()))
                    wrapper->removeRealItem();
            } else {
                parent->removeItem(item.get());
            }
            // The count is of entries in the tree, which an empty-archive
            // check and the directory rely on.
            uint64_t count = entryCount.load();
            while (count != 0 && !entryCount.compare_exchange_weak(count, count - 1)) {
            }
        }
    } catch (...) {
    }
    record->clear();
}
