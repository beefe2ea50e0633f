/*
 * Reads a Unix compress file as an archive of one item. loadDirectory builds the item from the
 * stream's status record and puts it into the root folder, and extractStream decodes its data
 * through a buffered stream. extractArchive does both in one call with an item of its own.
 */
#include "formats/CompressLZWExtractArchive.h"

#include <new>

#include "codec/CompressLZWExtractStream.h"
#include "formats/CompressLZWArchiveItem.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferedStream.h"

namespace {

constexpr unsigned int kOneItem = 0x20;
constexpr uint32_t kInputBuffer = 4096;

}  // namespace

CompressLZWExtractArchive::CompressLZWExtractArchive() {
    // The base starts with flag 1 (case-sensitive names).
    setArchiveFlags(QzArchiveFlag::CaseSensitive | kOneItem);
}

QzPtr<CompressLZWExtractArchive> CompressLZWExtractArchive::create() {
    return qzMake<CompressLZWExtractArchive>();
}

void* CompressLZWExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, CompressLZWExtractArchive>(this, id);
}

bool CompressLZWExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    // The function passed here looks at no byte of the content, so data that is not in compress
    // format still gets its item. It either returns 0 or throws, which is why the result is not
    // used and the method ends with true.
    qzformat::loadWithProgress(concrete, this, 1, [&](QzArchiveItem*& endItem) {
        QzPtr<CompressLZWArchiveItem> const item = CompressLZWArchiveItem::create();
        QzStream* const input = archiveStream();
        if (!input) throw QzException(QzErr::MissingObject);
        setLZWItemData(input, item.get());
        if (!rootFolder().insertItem(item.get(), 0)) throw QzException(QzErr::MissingObject);
        if (concrete && concrete->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD, nullptr, 1,
                                                 1) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        // endItem is a plain pointer, and the local item pointer is released when this function
        // returns; from then on the item lives through the folder it was inserted into.
        endItem = item.get();
        return 0u;
    });
    return true;
}

QzPtr<QzStream> CompressLZWExtractArchive::extractStream(QzArchiveContext* context,
                                                         QzArchiveItem* item, unsigned int flags) {
    return qzformat::oneItemStream(context, *this, item, flags, [](QzStream* below) {
        // The decoder reads through a buffer of 4096 bytes instead of going to the input directly.
        QzPtr<QzStream> const buffered = BufferedStream::create(below, kInputBuffer);
        return QzPtr<QzStream>(CompressLZWExtractStream::create(buffered.get()).get());
    });
}

unsigned int CompressLZWExtractArchive::extractArchive(QzArchiveContext* context,
                                                       QzExtractCallback callback, void* data,
                                                       unsigned int) {
    // Separate from the item in the root folder: it is filled by the function below once the input
    // is at hand.
    QzPtr<CompressLZWArchiveItem> const item = CompressLZWArchiveItem::create();
    return qzformat::oneItemExtractArchive(
        context, *this, callback, data, item.get(),
        [&](QzStream* input) { setLZWItemData(input, item.get()); });
}
