/*
 * Represents an item of an existing archive as a data link, so that it can be read as a stream or
 * placed into another archive. create settles which item is meant, and the link then keeps it
 * together with its archive. getStream extracts through that archive, while processLink hands both
 * to a writer to copy the entry. The item may be null, for a folder node with no real item behind
 * it, and the methods that use it allow for that.
 */
#include "archive/update/DataLinkArchive.h"

#include <new>

#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/DataLinkSupport.h"
#include "archive/update/QzCreateArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
// The class of a pending item of the delayed-update archive: an entry not
// written anywhere yet, so there is nothing to copy.
constexpr unsigned int kPendingItemClass = QzIid::DelayArchiveItemClass;
}  // namespace

QzPtr<DataLinkArchive> DataLinkArchive::create(QzExtractArchive* archive, QzArchiveItem* item) {
    if (!archive || !item) throw QzException(QzErr::InvalidArgument);
    QzArchiveItem* real = item;
    // A folder node is replaced by the item it stands for. That can be null, and the link is still
    // made; only a null argument is refused.
    if (auto* node = qzQuery<ArchiveFolderItem>(item)) real = node->getRealItem();
    if (real && real->getInterface(kPendingItemClass)) throw QzException(QzErr::InvalidArgument);
    try {
        return QzPtr<DataLinkArchive>(new DataLinkArchive(archive, real));
    } catch (std::bad_alloc const&) {
        // Callers then have to deal with QzException alone when memory runs out.
        throw QzException(QzErr::OutOfMemory);
    }
}

DataLinkArchive::DataLinkArchive(QzExtractArchive* archive, QzArchiveItem* item)
    : source(archive), sourceItem(item) {}

void* DataLinkArchive::getInterface(unsigned int id) {
    // The order settles who answers when several could: the link first, then the item, and the
    // archive only for ids the item does not know.
    if (void* own = qzAnswer<QzDataLink, QzDataLink2, DataLinkArchive>(this, id)) return own;
    if (sourceItem)
        if (void* answer = sourceItem->getInterface(id)) return answer;
    return source ? source->getInterface(id) : nullptr;
}

QzString& DataLinkArchive::getName(QzString& name) const {
    // Emptied first, so a link without an item gives an empty name and not the caller's old text.
    name = QzString();
    if (sourceItem) sourceItem->getFullName(name, nullptr, true);
    return name;
}

QzPtr<QzStream> DataLinkArchive::getStream(QzArchiveContext* context, unsigned int flags) {
    // No item means no data, which is an empty stream and not an error; only an item without its
    // archive throws.
    if (!sourceItem) return {};
    if (!source) throw QzException(QzErr::MissingObject);
    return source->extractStream(context, sourceItem, flags);
}

unsigned int DataLinkArchive::processLink(QzArchiveContext* context, QzCreateArchive* writer,
                                          QzStat& status, QzArchiveFolder* folder,
                                          QzItemOptions* options, QzArchiveItem** item) {
    // Reset before anything can throw, so the caller never reads a stale entry after a failure.
    if (item) *item = nullptr;
    if (!writer) throw QzException(QzErr::InvalidArgument);
    return qzdatalink::placeGuarded([&]() -> unsigned int {
        QzArchiveItem* written = nullptr;
        // A real item is copied from its archive. Without one, a folder status still gets a fresh
        // folder entry, and otherwise nothing is written: the result is 0 with a null entry, so
        // callers must test the entry as well.
        if (sourceItem)
            written = writer->addExistingItem(context, source.get(), sourceItem, folder, &status,
                                              options);
        else if (status.isFolder())
            written = writer->addFolder(context, status, folder, options);
        if (item) *item = written;
        return 0;
    });
}

unsigned int DataLinkArchive::getArchiveName(QzString& name) const {
    if (!source) throw QzException(QzErr::MissingObject);
    QzStat status;
    // Set before getStat to ask for the name alone.
    status.setUsageMask(QzStatMask::Name);
    source->getStat(&status);
    name = status.getName();
    return 0;
}
