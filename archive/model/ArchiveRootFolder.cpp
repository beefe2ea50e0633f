#include "archive/model/ArchiveRootFolder.h"

#include <new>

#include "archive/model/ArchiveFolderItem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

QzPtr<ArchiveRootFolder> ArchiveRootFolder::create() {
    return qzMake<ArchiveRootFolder>();
}

void* ArchiveRootFolder::getInterface(unsigned int id) {
    return qzAnswerOrBase<ArchiveFolder, ArchiveRootFolder>(this, id);
}

void ArchiveRootFolder::assign(QzArchiveRootFolder* archive) {
    if (!archive) throw QzException(QzErr::InvalidArgument);
    setRoot(archive);
    setOwner(archive);
    setOptions(static_cast<uint8_t>(archive->getArchiveFlags() & QZ_ARCHIVE_CASE_SENSITIVE));
    trimVirtualFolders(this);
}

void ArchiveRootFolder::trimVirtualFolders(ArchiveFolder* folder) {
    if (!folder) throw QzException(QzErr::InvalidArgument);
    for (unsigned int i = folder->itemCount(QzItemKind::Folders, false); i > 0; --i) {
        auto* sub = qzQuery<ArchiveFolderItem>(folder->getItem(i - 1, QzItemKind::Folders));
        trimVirtualFolders(&sub->getFolder());
        if (sub->isVirtual() && sub->getFolder().itemCount(QzItemKind::All, false) == 0)
            folder->removeFolder(sub);
    }
}
