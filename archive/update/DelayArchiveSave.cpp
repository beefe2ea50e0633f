// Saving a delayed-update archive: in place or to another path (where it
// is written and how it replaces the old archive: DelaySaveTarget), or as a
// copy of any type to a path or a stream; the save progress, and the
// choice of the runner that writes the tree.
#include <new>
#include <string>

#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/CreateArchiveFile.h"
#include "archive/update/DelayArchive.h"
#include "archive/update/DelaySaveTarget.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "archive/update/WriterFactory.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The delay flags forbid the save.
constexpr unsigned int kNotAllowed = 1008;
constexpr unsigned int kTooManyItems = 1011;
constexpr unsigned int kOptionKeepSfx = 0x1;
constexpr unsigned int kOptionNoShare = 0x20;
// The new archive takes neither the source ZIP archive's directory method
// nor its recipient list.
constexpr unsigned int kOptionOwnDirectoryMethod = 0x8;
constexpr unsigned int kArchiveSfx = 0x10;
constexpr unsigned int kArchiveMultiThreaded = 0x100;
constexpr wchar_t kCentralMethod[] = L"qz_CentralMethod";

// The self-extractor prefix of the archive being updated, written again in
// front of the new archive.
class CurrentSfxEngine final : public QzImplements<QzSfxEngine> {
    friend struct ::QzMaker;

  public:
    static QzPtr<CurrentSfxEngine> create(QzStream* stream) {
        return qzMake<CurrentSfxEngine>(stream);
    }
    void* getInterface(unsigned int id) override {
        return id == QzIid::SfxEngine ? static_cast<QzSfxEngine*>(this) : nullptr;
    }
    uint64_t getSize() override {
        if (!prefix) throw QzException(QzErr::MissingObject);
        uint64_t const size = prefix->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
        prefix->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        return size;
    }
    void save(QzStream* target) override {
        if (!target) throw QzException(QzErr::InvalidArgument);
        if (!prefix) throw QzException(QzErr::MissingObject);
        prefix->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        prefix->copyTo(target, ~uint64_t{0}, nullptr, nullptr);
    }

  private:
    explicit CurrentSfxEngine(QzStream* stream) : prefix(stream) {}
    ~CurrentSfxEngine() override = default;
    QzPtr<QzStream> prefix;
};

// The type actually written: a format that holds one file (an OpenPGP
// message) takes a tree of folders or several files as the type it names
// for them (tar in the message).
Qz_ARCHIVE_TYPE writtenType(Qz_ARCHIVE_TYPE type, QzArchiveFolder& root) {
    FormatRow const* const row = qzFindFormat(type);
    if (!row || row->format->severalAs == Qz_ARCHIVE_UNKNOWN) return type;
    if (root.itemCount(QzItemKind::Folders, false) != 0 ||
        root.itemCount(QzItemKind::Files, false) > 1)
        return row->format->severalAs;
    return type;
}

// A tree saved as the type its format names for several files is wrapped
// as that format's one item: the archive's comment goes to the outer
// writer, and the item options' compression to the wrapped item.
void wrapOptions(QzArchiveOptions* options, Qz_ARCHIVE_TYPE asked, Qz_ARCHIVE_TYPE writing,
                 QzString const& comment, QzItemOptions* itemOptions) {
    auto* const concrete = qzQuery<ArchiveOptions>(options);
    if (writing == asked || !concrete) return;
    if (!comment.isEmpty()) concrete->setComment(comment.c_str());
    concrete->setWrappedCompression(itemOptions ? std::optional(itemOptions->getCompressMethod())
                                                : std::nullopt);
}

void endQuietly(DelayArchive& archive, ArchiveContext* context, QzArchiveOptions* options,
                unsigned int code) noexcept {
    try {
        archive.saveEnd(context, options, code);
    } catch (...) {
        // The failure being handled is what the caller hears of.
    }
}

void abortQuietly(QzCreateArchive* writer, ArchiveContext* context) noexcept {
    if (!writer) return;
    try {
        writer->abort(context);
    } catch (...) {
    }
}

// The context a save runs in: the caller's, or one of its own kept in own.
ArchiveContext* contextOf(QzArchiveContext* given, QzSession* session, QzPtr<ArchiveContext>& own) {
    if (ArchiveContext* const used = ArchiveContext::from(given)) return used;
    own = ArchiveContext::create(session);
    return own.get();
}

unsigned int codeOf(QzException const& e) {
    return e.code;
}

// A save from an archive of a format that is read front to back into that
// format keeps the order of what it holds.
bool keepsStoredOrder(QzExtractArchive* source, QzCreateArchive* writer) {
    auto const keeps = [](Qz_ARCHIVE_TYPE type) {
        return (qzFormatFlags(qzInnerType(type)) & QzFormatFlag::KeepsStoredOrder) != 0;
    };
    return source && keeps(source->getArchiveType()) && keeps(writer->getArchiveType());
}

}  // namespace

// ---- progress ---------------------------------------------------------------------------

void DelayArchive::saveBegin(ArchiveContext* context, wchar_t const* text,
                             QzArchiveOptions* options) {
    if (!context) throw QzException(QzErr::InvalidArgument);
    m_movedSources.clear();
    m_saveProgress.count = 0;
    uint64_t const total = uint64_t{m_model.root().itemCount(QzItemKind::All, true)} + 1;
    m_saveProgress.total = static_cast<uint32_t>(total);
    if (context->notifyProgressBegin(this, nullptr, Qz_PROGRESS_SAVE, text, m_saveProgress.total) ==
        QzErr::Aborted)
        throw QzException(QzErr::Aborted);
    if (options && total > options->getItemLimit()) throw QzException(kTooManyItems);
}

void DelayArchive::saveEnd(ArchiveContext* context, QzArchiveOptions*, unsigned int result) {
    if (!context) throw QzException(QzErr::InvalidArgument);
    if (result == 0) {
        ++m_saveProgress.count;
        context->notifyProgress(this, nullptr, Qz_PROGRESS_SAVE, nullptr, m_saveProgress.count,
                                m_saveProgress.total);
    }
    context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_SAVE, nullptr, result);
}

// ---- the writer and the walk ---------------------------------------------------------

void DelayArchive::saveArchive(ArchiveContext* context, QzCreateArchive* writer,
                               QzArchiveOptions* options, Qz_ITEM_SORT sort, bool copy) {
    auto* base = qzQuery<CreateArchive>(writer);
    if (!base) throw QzException(QzErr::InvalidArgument);
    FormatRow const* const row = qzFindFormat(writer->getArchiveType());
    uint32_t const flags = row ? row->format->flags : 0;

    // A writer that encrypts its directory: entries written anew are marked
    // for it.
    QzArchiveOptions* const writerOptions = writer->getArchiveOptions();
    auto* central = qzQuery<QzArchiveOptionsCD>(writerOptions);
    if ((flags & QzFormatFlag::EncryptedDirectory) && central &&
        central->getEncryptMethod(nullptr, nullptr) != 0) {
        if (!m_centralEncrypted) {
            if (QzItemOptions* defaults = writer->getItemOptions())
                defaults->setOptionFlags(static_cast<uint16_t>(
                    defaults->getOptionFlags() | QzItemOptionFlags::ReencryptExisting));
        }
        QzPtr<QzIterator> files =
            m_model.root().itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE,
                                        QzItemFlag::StateDefault | QzItemFlag::StateDeleted);
        if (!files) throw QzException(QzErr::MissingObject);
        while (QzArchiveItem* next = files->next())
            if (auto* own = qzQuery<QzItemOptions>(next))
                own->setOptionFlags(static_cast<uint16_t>(own->getOptionFlags() |
                                                          QzItemOptionFlags::ReencryptExisting));
    }

    // From a format to itself: what the format keeps beyond its entries (a
    // ZIP archive's recipient list and archive extra data record) goes with
    // the archive.
    if (row && row->format->carryOver && m_source &&
        m_source->getArchiveType() == writer->getArchiveType())
        row->format->carryOver(m_source.get(), writer);

    writer->setComment(m_comment.c_str());

    if (row && row->format->threadedWriter && (m_archiveFlags & kArchiveMultiThreaded)) {
        auto* limits = qzQuery<QzArchiveOptions3>(options);
        unsigned int const threads =
            limits ? limits->getThreadLimit() : static_cast<unsigned int>(qzGetCPUCount());
        DelaySaveMT threaded(saveScope(context, base, copy));
        DelaySaveMT::ItemMap map;
        threaded.run(&map, threads);
        threaded.learnAll(map);
    } else if (sort != Qz_ITEM_SORT_NONE) {
        DelaySaveWalk(saveScope(context, base, copy)).sorted(sort);
    } else if (keepsStoredOrder(m_source.get(), writer)) {
        DelaySaveWalk(saveScope(context, base, copy)).stored();
    } else {
        DelaySaveWalk(saveScope(context, base, copy)).tree(nullptr, nullptr);
    }
}

DelaySaveScope DelayArchive::saveScope(ArchiveContext* context, CreateArchive* writer, bool copy) {
    return DelaySaveScope{.context = context,
                          .writer = writer,
                          .face = this,
                          .root = m_model.root(),
                          .source = m_source.get(),
                          .type = m_archiveType,
                          .copy = copy,
                          .progress = m_saveProgress,
                          .moved = m_movedSources};
}

void DelayArchive::saveTreeMT(ArchiveContext* context, CreateArchive* writer, DelayItemMap* map,
                              bool copy, unsigned int threads) {
    DelaySaveMT(saveScope(context, writer, copy)).run(map, threads);
}

// ---- save ------------------------------------------------------------------------------

bool DelayArchive::carryCentralMethod(ArchiveContext* context, unsigned int optionFlags) {
    context->setObject(kCentralMethod, nullptr);
    if ((optionFlags & kOptionOwnDirectoryMethod) || !m_sourceCentralEnd ||
        m_sourceCentralEnd->getEncryptMethod(nullptr, nullptr) == 0)
        return false;
    QzObject* const method = m_sourceCentralEnd->getOpeningMethod();
    if (!method || !method->getInterface(QzIid::CryptoMethod)) return false;
    context->setObject(kCentralMethod, method);
    return true;
}

void DelayArchive::prepareSaveOptions(ArchiveContext* context, QzArchiveOptions* options) {
    unsigned int const optionFlags = options->getFlags();
    if ((optionFlags & kOptionKeepSfx) && (m_archiveFlags & kArchiveSfx)) {
        QzPtr<QzSfxEngine> const engine = options->getSfxEngine();
        QzPtr<QzStream> const prefix = getSfxStream();
        if (prefix && !engine) {
            QzPtr<CurrentSfxEngine> const current = CurrentSfxEngine::create(prefix.get());
            options->setSfxEngine(current.get(), nullptr);
        }
    }

    // Nothing of an earlier save's central-directory method stays; the
    // method that opened the source's directory takes its place.
    bool const carried = carryCentralMethod(context, optionFlags);
    if (m_source &&
        (qzFormatFlags(m_source->getArchiveType()) & QzFormatFlag::EncryptedDirectory)) {
        auto* central = qzQuery<QzArchiveOptionsCD>(options);
        if (central && central->getEncryptMethod(nullptr, nullptr) != 0 &&
            !m_model.root().isDirty()) {
            central->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
            central->setCompressMethodID(static_cast<Qz_COMPRESS_METHOD>(0), 0, 0);
        }
    }
    // A save never writes in the clear the names that the source hid: a
    // source whose directory no method opened has the new directory asked
    // for with the source's algorithm, under the key of this run.
    if (!carried && !(optionFlags & kOptionOwnDirectoryMethod) && m_sourceCentralEnd) {
        unsigned int bits = 0;
        unsigned int flags = 0;
        auto const method =
            static_cast<Qz_ENCRYPT_METHOD>(m_sourceCentralEnd->getEncryptMethod(&bits, &flags));
        auto* central = qzQuery<QzArchiveOptionsCD>(options);
        if (method != 0 && central && central->getEncryptMethod(nullptr, nullptr) == 0) {
            central->setEncryptMethod(method, bits, flags & 0xFF);
            central->setCompressMethodID(Qz_COMPRESS_DEFLATE, 9, 0);
        }
    }
}

// Entry: the object is loaded (or new). Exit, on success: the new archive
// stands under the target's name, the moved sources are gone and the
// object is loaded from the new archive; on failure the old archive is as
// it was and the object unchanged but for the save's notices.
void DelayArchive::save(QzArchiveContext* context, wchar_t const* path, QzStat const* stat,
                        QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions,
                        Qz_ITEM_SORT sort) {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    wchar_t const* const given = path ? path : m_archivePath.c_str();
    if (!given || !*given) throw QzException(QzErr::InvalidArgument);
    QzString target;
    g_pFileSystem->getFullPath(target, given);

    QzPtr<ArchiveContext> own;
    ArchiveContext* const used = contextOf(context, m_session.get(), own);
    QzPtr<QzArchiveOptions> const options = validateOptions(archiveOptions);
    if (!options) throw QzException(QzErr::MissingObject);
    unsigned int const optionFlags = options->getFlags();
    prepareSaveOptions(used, options.get());
    Qz_FILE_WIPE const wipe = options->getFileWipe();

    QzPtr<QzCreateArchiveFile> writer;
    // Declared after the writer: a temporary given up goes before the
    // writer's last reference, as the failure handling expects.
    DelaySaveTarget where(DelaySaveTarget::Archive{.session = m_session.get(),
                                                   .face = this,
                                                   .source = m_source.get(),
                                                   .path = m_archivePath,
                                                   .type = m_archiveType,
                                                   .archiveFlags = m_archiveFlags,
                                                   .delayFlags = m_delayFlags},
                          target, given);
    try {
        saveBegin(used, target.c_str(), options.get());
        where.decide(options.get(), stat);
        QzStat fileStat = getTargetArchiveStat(where.statIn(), options.get());
        where.name(fileStat);

        Qz_ARCHIVE_TYPE const type = writtenType(m_archiveType, m_model.root());
        wrapOptions(options.get(), m_archiveType, type, m_comment, itemOptions);
        writer = where.openWriter(used, type, fileStat, options.get());
        saveArchive(used, writer.get(), options.get(), sort, false);
        QzPtr<QzExtractArchiveFile> const written = writer->saveFile(used, 0);

        if (where.replace(used, fileStat, wipe)) {
            if (where.movesToTarget()) m_archivePath = target;
            // The temporary's name is the archive's now: nothing to give up.
            writer = nullptr;
            where.reopen(written.get(), !(optionFlags & kOptionNoShare));
        } else if (where.inPlace()) {
            writer = nullptr;
            where.releaseOldSet();
        } else {
            m_archivePath = target;
        }

        writer = nullptr;
        saveComplete(used, options.get());
        setOptions(options.get());
        if (written) load(written.get());
        saveEnd(used, options.get(), 0);
    } catch (QzException const& e) {
        endQuietly(*this, used, options.get(), codeOf(e));
        // The archive written whole, which the failure names, stays.
        if (!where.keepsTemporary()) abortQuietly(writer.get(), used);
        throw;
    } catch (...) {
        endQuietly(*this, used, options.get(), QzErr::Unexpected);
        abortQuietly(writer.get(), used);
        throw;
    }
}

// ---- copies --------------------------------------------------------------------------

template <class Write>
QzPtr<QzDelayArchive> DelayArchive::saveCopyFramed(QzArchiveContext* context, wchar_t const* text,
                                                   Qz_ARCHIVE_TYPE type,
                                                   QzArchiveOptions* archiveOptions,
                                                   QzItemOptions* itemOptions, Write const& write) {
    QzPtr<ArchiveContext> own;
    ArchiveContext* const used = contextOf(context, m_session.get(), own);
    QzPtr<QzArchiveOptions> const options = validateOptions(archiveOptions);
    if (!options) throw QzException(QzErr::MissingObject);
    used->setObject(kCentralMethod, nullptr);
    // Only a copy into a format with encrypted directories takes the method.
    if (qzFormatFlags(type) & QzFormatFlag::EncryptedDirectory)
        carryCentralMethod(used, options->getFlags());

    QzPtr<QzDelayArchive> result;
    QzPtr<QzCreateArchive> writer;
    try {
        saveBegin(used, text, options.get());
        Qz_ARCHIVE_TYPE const writing = writtenType(type, m_model.root());
        wrapOptions(options.get(), type, writing, m_comment, itemOptions);
        QzPtr<QzExtractArchive> const written = write(used, writing, options.get(), writer);
        writer = nullptr;
        if (written)
            result = QzPtr<QzDelayArchive>(
                DelayArchive::create(m_session.get(), writing, written.get(), options.get()).get());
        saveEnd(used, options.get(), 0);
    } catch (QzException const& e) {
        endQuietly(*this, used, options.get(), codeOf(e));
        abortQuietly(writer.get(), used);
        throw;
    } catch (...) {
        endQuietly(*this, used, options.get(), QzErr::Unexpected);
        abortQuietly(writer.get(), used);
        throw;
    }
    return result;
}

QzPtr<QzDelayArchive> DelayArchive::saveCopy(QzArchiveContext* context, wchar_t const* path,
                                             QzStat const* stat, Qz_ARCHIVE_TYPE type,
                                             QzArchiveOptions* archiveOptions,
                                             QzItemOptions* itemOptions, Qz_ITEM_SORT sort) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    if (!(m_delayFlags & QzDelayFlag::Savable)) throw QzException(kNotAllowed);
    // Making the copy empties its target first: never the file being read.
    if (!m_archivePath.isEmpty() && qzIsSameFile(m_archivePath.c_str(), path))
        throw QzException(QzErr::InvalidArgument);
    return saveCopyFramed(context, path, type, archiveOptions, itemOptions,
                          [&](ArchiveContext* used, Qz_ARCHIVE_TYPE writing,
                              QzArchiveOptions* options, QzPtr<QzCreateArchive>& held) {
                              QzStat fileStat = getTargetArchiveStat(stat, options);
                              fileStat.setName(path, QZ_COUNT_ALL);
                              QzPtr<QzCreateArchiveFile> const writer =
                                  qzCreateArchiveFileEx(m_session.get(), used, path, writing,
                                                        &fileStat, options, m_archiveFlags);
                              held = QzPtr<QzCreateArchive>(writer.get());
                              saveArchive(used, writer.get(), options, sort, true);
                              return QzPtr<QzExtractArchive>(writer->saveFile(used, 0).get());
                          });
}

QzPtr<QzDelayArchive> DelayArchive::saveCopyStream(QzArchiveContext* context, QzStream* stream,
                                                   Qz_ARCHIVE_TYPE type,
                                                   QzArchiveOptions* archiveOptions,
                                                   QzItemOptions* itemOptions, Qz_ITEM_SORT sort) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (!(m_delayFlags & QzDelayFlag::Savable)) throw QzException(kNotAllowed);
    return saveCopyFramed(context, nullptr, type, archiveOptions, itemOptions,
                          [&](ArchiveContext* used, Qz_ARCHIVE_TYPE writing,
                              QzArchiveOptions* options, QzPtr<QzCreateArchive>& held) {
                              held = qzCreateArchiveStreamEx(m_session.get(), used, stream, writing,
                                                             options, m_archiveFlags);
                              saveArchive(used, held.get(), options, sort, true);
                              return held->save(used);
                          });
}
