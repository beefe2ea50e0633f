/*
 * Carries the shared steps of writers whose output holds a single item. Both plain adds pass on to
 * the Ex variants with the added state, and addItemEx itself runs begin, copy and end in that
 * order. A failure takes one of two routes, beginFailed while the item is being set up or
 * copyFailed while its data is copied, and both report the end of progress before they abort the
 * output. Saving starts with reopenForReading, which checks that there is an output and an item
 * before it hands the result back as a stream.
 */
#include "formats/SingleItemCreateArchive.h"

#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kOneItem = 0x20;
constexpr uint32_t kFilesAndFolders = 0x90;

}  // namespace

SingleItemCreateArchive::SingleItemCreateArchive() {
    // The bit is added to the flags the base class already holds, so those stay set.
    setWriterFlags(getArchiveFlags() | kOneItem);
}

QzArchiveItem* SingleItemCreateArchive::addItemBegin(QzArchiveContext* context, QzStat& status,
                                                     QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                                     QzItemOptions* options) {
    return addItemBeginEx(context, status, folder, out, options, QzItemFlag::StateAdded);
}

QzArchiveItem* SingleItemCreateArchive::addItem(QzArchiveContext* context, QzStat& status,
                                                QzArchiveFolder* folder, QzStream* source,
                                                QzItemOptions* options) {
    return addItemEx(context, status, folder, nullptr, source, options, QzItemFlag::StateAdded);
}

QzArchiveFolderItem* SingleItemCreateArchive::addFolder(QzArchiveContext*, QzStat&,
                                                        QzArchiveFolder*, QzItemOptions*) {
    // Null is the normal result here, so a caller cannot take it as a failure; only a missing
    // output throws.
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    return nullptr;
}

QzArchiveItem* SingleItemCreateArchive::addItemEx(QzArchiveContext* context, QzStat& status,
                                                  QzArchiveFolder* folder, wchar_t const*,
                                                  QzStream* source, QzItemOptions* options,
                                                  unsigned int flags) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    QzPtr<QzStream> data;
    QzArchiveItem* const item = addItemBeginEx(context, status, folder, data, options, flags);
    if (!item) return nullptr;
    // Without a source or a data stream the copy is skipped, yet the item is still ended below.
    if (source && data) {
        try {
            source->copyTo(data.get(), qzformat::kAll, nullptr, nullptr);
        } catch (QzException const& e) {
            // The data stream has to be closed before copyFailed, which aborts the output that
            // stream writes into.
            data->close();
            copyFailed(context, item, e.code);
            throw;
        } catch (...) {
            data->close();
            copyFailed(context, item, QzErr::Unexpected);
            throw;
        }
    }
    // This runs outside the try block, so an exception from it does not pass through copyFailed.
    addItemEnd(context, true);
    return item;
}

void SingleItemCreateArchive::beginFailed(QzArchiveContext* context, unsigned int code) {
    // The item is dropped first, which is why the progress call below passes null for it, and the
    // writer's streams are gone before abort deletes the output.
    dropItem();
    qzformat::progressEnd(isQuiet() ? nullptr : qzformat::concreteContext(context), this, nullptr,
                          Qz_PROGRESS_ADD_ITEM, code);
    abort(context);
}

QzPtr<ProgressStream> SingleItemCreateArchive::dataProgress(QzArchiveContext* context,
                                                            QzStream* inner, QzArchiveItem* item) {
    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    if (!progress) throw QzException(QzErr::MissingObject);
    progress->reset(inner, item, Qz_PROGRESS_COMPRESS, item->getSize(), nullptr);
    return progress;
}

void SingleItemCreateArchive::copyFailed(QzArchiveContext* context, QzArchiveItem* item,
                                         unsigned int code) {
    qzformat::progressEnd(isQuiet() ? nullptr : qzformat::concreteContext(context), this, item,
                          Qz_PROGRESS_ADD_ITEM, code);
    abort(context);
}

void SingleItemCreateArchive::requireFirstItem(bool begun) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    // The output is checked first, so a closed writer that had begun an item reports 201, not
    // 1005.
    if (begun) throw QzException(kSecondItem);
}

QzItemOptions* SingleItemCreateArchive::optionsInForce(QzItemOptions* options) {
    return options ? options : getDefaultItemOptions();
}

QzStat SingleItemCreateArchive::recordOf(QzArchiveItem* item, QzStat* status) {
    QzStat record;
    if (status) {
        record = *status;
    } else {
        record.setUsageMask(0xffff);
        item->getStat(record, 0, nullptr);
    }
    // Only the local copy is cut to its bare name; the caller's status keeps its path.
    qzformat::bareName(record);
    return record;
}

QzPtr<QzStream> SingleItemCreateArchive::reopenForReading(QzArchiveContext* context,
                                                          QzArchiveItemUpdate* current) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    if (rootFolder().itemCount(kFilesAndFolders, false) == 0) throw QzException(kNoItem);
    QzStat record;
    // Without a current item the mask stays 0, so the record marks no field.
    record.setUsageMask(0);
    if (current) {
        record.setUsageMask(0xffff);
        current->getStat(record, 0, nullptr);
        // The state is reset before the stream is made, so it is changed even when the result is
        // empty.
        current->setFlags(QzItemFlag::StateDefault, QzItemFlag::StateMask);
    }
    return makeExtractStream(context, &record);
}
