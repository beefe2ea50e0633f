// The edits of the delayed-update archive as its callers make them: the
// comment, and every change of the tree, which the archive checks against
// its delay flags and archive flags and then hands to its edit model
// (DelayEditModel). The save writes them.
#include "archive/update/DataLinkMoniker.h"
#include "archive/update/DelayArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Archive flag: the archive holds no folders (a single-stream type).
constexpr unsigned int kNoFoldersFlag = 0x20;
// newItem's own flag: a folder that exists already is returned as it is;
// with 0x1, a folder made by addFolder.
constexpr unsigned int kAddFolderFlags = 0x2 | 0x1;

bool isPending(QzArchiveItem* item) {
    return item->getInterface(DelayArchiveItem::kIid) != nullptr;
}

// A status that names something: the name is valid and not empty.
void requireName(QzStat const& stat) {
    if (!(stat.getUsageMask() & QzStatMask::Name) || stat.getName().isEmpty())
        throw QzException(QzDelayError::NoName);
}

}  // namespace

void DelayArchive::requireEditable() const {
    if (!(m_delayFlags & QzDelayFlag::Editable)) throw QzException(QzDelayError::NotEditable);
}

void DelayArchive::setComment(wchar_t const* text) {
    requireEditable();
    QzString comment;
    if (text) comment = text;
    m_comment = comment;
    m_delayFlags |= QzDelayFlag::Modified;
}

unsigned int DelayArchive::modifyItemFlags(QzArchiveContext*, QzArchiveItem* item, unsigned int set,
                                           unsigned int clear, bool recursive) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    requireEditable();
    return m_model.markFlags(item, set, clear, recursive);
}

QzArchiveItem* DelayArchive::renameItem(QzArchiveContext*, QzArchiveItem* item,
                                        QzArchiveFolder* folder, wchar_t const* name) {
    return m_model.rename(item, folder, name);
}

QzArchiveItem* DelayArchive::modifyItem(QzArchiveContext*, QzArchiveItem* item, QzStat* stat,
                                        QzArchiveFolder* folder, QzDataLink* link,
                                        QzItemOptions* options) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    requireEditable();
    return m_model.modify(item, stat, folder, link, options);
}

QzArchiveFolderItem* DelayArchive::addFolder(QzArchiveContext* context, QzStat& stat,
                                             QzArchiveFolder* folder, QzItemOptions* options) {
    requireName(stat);
    requireEditable();
    if (m_archiveFlags & kNoFoldersFlag) return nullptr;
    if (!stat.isFolder()) {
        if (!(stat.getUsageMask() & QzStatMask::Attributes)) stat.setAttributes(0);
        stat.setFolder(true);
        stat.setUsageMask(QzStatMask::Attributes, QzStatMask::Attributes);
    }
    QzArchiveItem* const made = m_model.newItem(ArchiveContext::from(context), stat, nullptr,
                                                folder, options, kAddFolderFlags);
    return qzQuery<QzArchiveFolderItem>(made);
}

QzArchiveItem* DelayArchive::addLink(QzArchiveContext* context, QzStat& stat, QzDataLink* link,
                                     QzArchiveFolder* folder, QzItemOptions* options,
                                     unsigned int flags) {
    requireName(stat);
    if (!link) throw QzException(QzErr::InvalidArgument);
    requireEditable();

    QzPtr<QzDataLink> use(link);
    auto* const moniker = qzQuery<DataLinkMoniker>(link);
    if (moniker) {
        QzString archiveName;
        moniker->getArchiveName(archiveName);
        if (!m_archivePath.isEmpty() && QzString::compare(archiveName, m_archivePath) == 0) {
            // The data lies in this very archive: copy the entry from it.
            QzString const& itemName = moniker->getItemName();
            QzArchiveItem* const entry = itemName.isEmpty()
                                             ? getItem(0, QzItemKind::Files)
                                             : findItem(itemName.c_str(), QzItemKind::All);
            if (entry) {
                QzPtr<QzDataLink> local = createLocalLink(entry);
                if (local) use = local;
            }
        }
    }
    return m_model.newItem(ArchiveContext::from(context), stat, use.get(), folder, options, flags);
}

QzPtr<QzDataLink> DelayArchive::createLocalLink(QzArchiveItem* item) {
    return m_model.localLink(item);
}

QzPtr<QzDataLink> DelayArchive::createRemoteLink(QzArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    // A pending entry's link that already names a file stays valid outside
    // this process as it is.
    if (isPending(item) && (item->getInterface(QzIid::DataLinkFileClass) ||
                            item->getInterface(QzIid::DataLinkMonikerClass)))
        return QzPtr<QzDataLink>(qzQuery<QzDataLink>(item));
    if (m_archivePath.isEmpty()) return {};
    QzString name;
    item->getFullName(name, nullptr, true);
    QzPtr<DataLinkMoniker> link = DataLinkMoniker::create(m_archivePath.c_str(), name.c_str());
    return QzPtr<QzDataLink>(qzQuery<QzDataLink>(link));
}
