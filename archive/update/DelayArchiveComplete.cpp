// Completing a real save: the source files and folders of moved entries are
// deleted, or wiped, once the new archive is in place. Folders come after
// everything below them and go only when empty.
//
// Only the file that the save read is removed, as it was read: the path is
// examined without following a link, and its device, inode, size and
// modification time must be those recorded before its data was read. A file
// that grew or was rewritten since, and a path that has become a link or
// another file, stay and are reported with the reason.
#include <sys/stat.h>

#include <cerrno>

#include "archive/ArchiveContext.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DelayArchive.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kMove = 0x20000;
constexpr unsigned int kNotDeleted = 5;

DelayArchiveItem* pendingOf(QzArchiveItem* element) {
    return qzQuery<DelayArchiveItem>(element);
}

// The disk path of a pending entry read from a file; empty otherwise.
QzString sourcePathOf(DelayArchiveItem* item) {
    QzDataLink* const link = item->getDataLink();
    auto* file = qzQuery<DataLinkFile>(link);
    return file ? QzString(file->getPath().c_str()) : QzString();
}

}  // namespace

void DelayArchive::saveComplete(ArchiveContext* context, QzArchiveOptions* options) {
    if (!context || !options) throw QzException(QzErr::InvalidArgument);
    struct Reset {
        DelayArchive& archive;
        ~Reset() {
            archive.m_completeTotal = 0;
            archive.m_completeDone = 0;
            archive.m_movedSources.clear();
        }
    } reset{*this};

    QzPtr<QzIterator> all = m_model.root().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE,
                                                        QzItemFlag::StateDeleted);
    if (!all) throw QzException(QzErr::MissingObject);
    uint64_t count = 0;
    while (QzArchiveItem* next = all->next())
        if (next->getFlags() & kMove) ++count;
    if (count == 0) return;

    QzArchiveRootFolder* const root = this;
    if (context->notifyProgressBegin(root, nullptr, Qz_PROGRESS_DELETE_SOURCE, nullptr, count) ==
        QzErr::Aborted)
        throw QzException(QzErr::Aborted);
    m_completeDone = 0;
    m_completeTotal = count;
    try {
        saveCompleteDeleteSource(context, &m_model.root(), options);
    } catch (QzException const& e) {
        context->notifyProgressEnd(root, nullptr, Qz_PROGRESS_DELETE_SOURCE, nullptr, e.code);
        // The archive is saved: only an abort reaches the caller.
        if (e.code == QzErr::Aborted) throw;
        return;
    } catch (...) {
        context->notifyProgressEnd(root, nullptr, Qz_PROGRESS_DELETE_SOURCE, nullptr,
                                   QzErr::Unexpected);
        throw;
    }
    context->notifyProgressEnd(root, nullptr, Qz_PROGRESS_DELETE_SOURCE, nullptr, 0);
}

unsigned int DelayArchive::deleteSource(ArchiveContext* context, QzArchiveItem* element,
                                        QzString const& path, unsigned int flags,
                                        Qz_FILE_WIPE wipe) {
    struct stat now;
    if (::lstat(qzfs::narrow(path.c_str()).c_str(), &now) != 0)
        return FileSystem::lookupError(static_cast<unsigned int>(errno));
    switch (m_movedSources.judge(pendingOf(element), now)) {
        case MovedSources::Verdict::Same:
            break;
        case MovedSources::Verdict::Changed:
            return QzErr::SourceChanged;
        case MovedSources::Verdict::Replaced:
            return QzErr::SourceReplaced;
        case MovedSources::Verdict::Unknown:
            return kNotDeleted;
    }
    if (flags & QzItemFlag::Folder)
        return S_ISDIR(now.st_mode) && g_pFileSystem->deleteFolder(path.c_str(), false)
                   ? 0
                   : kNotDeleted;
    if (S_ISDIR(now.st_mode)) return kNotDeleted;
    QzArchiveRootFolder* const root = this;
    if (wipe != Qz_FILE_WIPE_NONE)
        return qzFileWipe(context, root, element, path.c_str(), wipe) ? 0 : kNotDeleted;
    if (g_pFileSystem->deleteFile(path.c_str())) return 0;
    return FileSystem::lookupError(static_cast<unsigned int>(errno));
}

void DelayArchive::saveCompleteDeleteSource(ArchiveContext* context, QzArchiveFolder* folder,
                                            QzArchiveOptions* options) {
    if (!context || !folder || !options) throw QzException(QzErr::InvalidArgument);
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    Qz_FILE_WIPE const wipe = options->getFileWipe();
    QzArchiveRootFolder* const root = this;

    QzPtr<QzIterator> folders =
        folder->itemIterator(QzItemKind::Folders, false, Qz_ITEM_SORT_NONE, 0);
    if (!folders) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = folders->next()) {
        auto* sub = qzQuery<QzArchiveFolderItem>(next);
        if (!sub) break;
        saveCompleteDeleteSource(context, static_cast<QzArchiveFolder*>(sub), options);
    }

    auto removeOne = [&](QzArchiveItem* element) {
        DelayArchiveItem* const item = pendingOf(element);
        if (!item) return;
        unsigned int const flags = element->getFlags();
        if (!(flags & kMove) || (flags & QzItemFlag::StateDeleted)) return;
        QzString const path = sourcePathOf(item);
        if (path.isEmpty()) return;
        try {
            ++m_completeDone;
            context->notifyProgress(root, element, Qz_PROGRESS_DELETE_SOURCE, path.c_str(),
                                    m_completeDone, m_completeTotal);
            unsigned int const kept = deleteSource(context, element, path, flags, wipe);
            if (kept != 0 &&
                context->notifyProgressResult(root, element, Qz_PROGRESS_DELETE_SOURCE_ITEM,
                                              path.c_str(), kept) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
        } catch (QzException const& e) {
            if (qzIsCriticalCreateError(e.code)) throw;
            if (e.code != 0 &&
                context->notifyProgressResult(root, element, Qz_PROGRESS_DELETE_SOURCE_ITEM,
                                              path.c_str(), e.code) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
        }
    };

    QzPtr<QzIterator> entries =
        folder->itemIterator(QzItemKind::Files, false, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
    if (!entries) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = entries->next())
        if (auto* entry = qzQuery<QzArchiveItem>(next)) removeOne(entry);
    if (auto* self = qzQuery<QzArchiveItem>(folder)) removeOne(self);
}
