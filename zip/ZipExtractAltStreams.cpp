// The alternate-stream chains of a loaded ZIP archive. In the directory each
// stream is an entry of its own, named after its main file with a marker
// and flagged with general-purpose bit 14; in memory it hangs in its main
// entry's chain under its stream name and is no entry of the folder tree.
#include <algorithm>
#include <vector>

#include "archive/model/AltStream.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveItemSort.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

ZipArchiveItem* zipItemOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// Links entry into the chain its name points to; false, with the entry left
// as it was, when it is to stay an ordinary entry.
bool linkStream(ZipArchiveItem* entry) {
    QzString file;
    QzString stream;
    unsigned int kind = 0;
    if (!qzAltStreamParseName(entry->getName(), file, kind, stream)) return false;
    // The writer makes no access lists: such an entry is left for what it
    // looks like.
    if (kind == Qz_ALT_STREAM_NTFS_ACL) return false;
    if (!qzAltStreamIsSafeName(stream.c_str(), stream.length())) return false;
    QzArchiveFolder* const parent = entry->getParentFolder();
    auto* const folder = qzQuery<ArchiveFolder>(parent);
    if (!folder) return false;
    // A plain lookup in this folder: the file's name is no path, and ".."
    // must not reach into the folder above.
    ZipArchiveItem* const owner = zipItemOf(folder->findItemType(file.c_str(), QzItemKind::All));
    if (!owner || owner == entry || owner->getAltStreamKind() != 0 ||
        (owner->getFlags() & QzItemFlag::AltStream))
        return false;
    // A second marker for a stream already linked (the markers are read in
    // any case) stays visible rather than failing the whole archive.
    if (owner->findItem(stream.c_str(), QzItemKind::All)) return false;

    QzPtr<ZipArchiveItem> const keep(entry);
    QzString const fullName(entry->getName());
    folder->removeItem(entry);
    entry->setName(stream.c_str());
    try {
        owner->addAltStream(entry, kind);
    } catch (QzException const&) {
        entry->setName(fullName.c_str());
        folder->insertItem(entry, 0);
        return false;
    }
    return true;
}

}  // namespace

void ZipExtractArchive::loadAltStreams() {
    ArchiveRootFolder& root = rootFolder();
    // Collected first: linking takes entries out of the folders walked. In
    // directory order, so that of two headers for one stream the first
    // wins; only the few marked entries are sorted, not the whole archive.
    std::vector<QzPtr<ZipArchiveItem>> marked;
    QzPtr<QzIterator> items = root.itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = items->next()) {
        ZipArchiveItem* const entry = zipItemOf(next);
        if (entry && (entry->getGeneralFlags() & ZipGpFlag::AltStream)) marked.emplace_back(entry);
    }
    std::sort(marked.begin(), marked.end(),
              [](QzPtr<ZipArchiveItem> const& a, QzPtr<ZipArchiveItem> const& b) {
                  return qzArchiveItemLessPosition(a.get(), b.get());
              });
    for (QzPtr<ZipArchiveItem> const& entry : marked)
        linkStream(entry.get());
}
