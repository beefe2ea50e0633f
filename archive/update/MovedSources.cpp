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
    return Identity{.device = static_cast<uint64_t>(status.st_dev),
                    .inode = static_cast<uint64_t>(status.st_ino),
                    .kind = static_cast<uint32_t>(status.st_mode & S_IFMT),
                    .size = static_cast<uint64_t>(status.st_size),
                    .modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec),
                    .modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec)};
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

MovedSources::Verdict MovedSources::judge(DelayArchiveItem* item, struct stat const& now) {
    Identity const is = identityOf(now);
    QzCriticalSection hold(m_lock);
    auto const found = m_sources.find(item);
    if (found == m_sources.end()) return Verdict::Unknown;
    return compare(found->second, is);
}

MovedSources::Verdict MovedSources::compare(Identity const& was, Identity const& is) noexcept {
    if (was.device != is.device || was.inode != is.inode || was.kind != is.kind)
        return Verdict::Replaced;
    if (was.kind == S_IFDIR) return Verdict::Same;
    bool const unchanged = was.size == is.size && was.modifiedSeconds == is.modifiedSeconds &&
                           was.modifiedNanoseconds == is.modifiedNanoseconds;
    return unchanged ? Verdict::Same : Verdict::Changed;
}

void MovedSources::clear() {
    QzCriticalSection hold(m_lock);
    m_sources.clear();
}
