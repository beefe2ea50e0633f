// The record of moved sources: what a save read, so that its completion
// deletes nothing else.
#include "archive/update/MovedSources.h"

#include "archive/update/DataLinkFile.h"
#include "foundation/fs/FileSystem.h"

namespace {

constexpr unsigned int kMove = 0x20000;
// The save action that moves an entry's source once the entry is
// encrypted; whether it was is known only after the write.
constexpr unsigned int kSaveDeleteSourceOnEncrypt = 4;

// The file a pending entry reads, or null for any other data link.
DataLinkFile* fileOf(DelayArchiveItem* item) {
    if (!item || !item->getDataLink()) return nullptr;
    return qzQuery<DataLinkFile>(item->getDataLink());
}

}  // namespace

MovedSources::Identity MovedSources::identityOf(struct stat const& status) noexcept {
    return Identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                    static_cast<uint32_t>(status.st_mode & S_IFMT)};
}

void MovedSources::note(DelayArchiveItem* item, bool copy) {
    DataLinkFile* const file = copy ? nullptr : fileOf(item);
    if (!file) return;
    bool const mayMove = (item->getFlags() & kMove) ||
                         (item->getDelayOptions().getSaveActions() & kSaveDeleteSourceOnEncrypt);
    if (!mayMove) return;
    struct stat now;
    if (::lstat(qzfs::narrow(file->getPath().c_str()).c_str(), &now) != 0) {
        item->setFlags(0, kMove);
        return;
    }
    QzCriticalSection hold(m_lock);
    m_sources.emplace(item, identityOf(now));
}

void MovedSources::check(DelayArchiveItem* item, bool copy) {
    DataLinkFile* const file = copy ? nullptr : fileOf(item);
    if (!file) return;
    bool noted;
    {
        QzCriticalSection hold(m_lock);
        noted = m_sources.count(item) != 0;
    }
    struct stat now;
    // A source that was never noted as one to move cannot be moved: no look
    // at the file is needed to say so.
    bool const present = noted && ::lstat(qzfs::narrow(file->getPath().c_str()).c_str(), &now) == 0;
    if (present && is(item, identityOf(now))) return;
    // Replaced while it was read: what was archived is not what is there.
    item->setFlags(0, kMove);
    QzCriticalSection hold(m_lock);
    m_sources.erase(item);
}

bool MovedSources::is(DelayArchiveItem* item, Identity const& now) {
    QzCriticalSection hold(m_lock);
    auto const found = m_sources.find(item);
    return found != m_sources.end() && found->second.device == now.device &&
           found->second.inode == now.inode && found->second.kind == now.kind;
}

void MovedSources::clear() {
    QzCriticalSection hold(m_lock);
    m_sources.clear();
}
