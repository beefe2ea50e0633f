/*
 * Forwards the calls for items, folders and queries to the inner writer and those for the comment
 * to the outer one. Both writers are reached through checked accessors, so a missing one throws
 * instead of being dereferenced. Entries are added while the outer item stays open around them.
 * Only save and abort drive both layers, the inner one first: save ends the inner archive, then
 * the outer item, then the outer archive, and may open the result for reading.
 */
#include "archive/update/NestedCreateArchive.h"

#include <exception>
#include <new>

#include "archive/FormatRegistry.h"
#include "archive/extract/QzArchiveOpen.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

// The outer writer must come with its item already begun and the inner writer already attached to
// that item's stream: nothing here begins the item or joins the two, yet save ends it.
QzPtr<NestedCreateArchive> NestedCreateArchive::create(Qz_ARCHIVE_TYPE type, CreateArchive* outer,
                                                       CreateArchive* inner) {
    // Refused before the object exists, so a failed call takes no reference to either writer.
    if (!outer || !inner) throw QzException(QzErr::InvalidArgument);
    return qzMake<NestedCreateArchive>(type, outer, inner);
}

NestedCreateArchive::NestedCreateArchive(Qz_ARCHIVE_TYPE type, CreateArchive* outer,
                                         CreateArchive* inner)
    : archiveType(type), outerArchive(outer), innerArchive(inner) {}

// The reference is borrowed from the pointer held here and must not outlive this object.
CreateArchive& NestedCreateArchive::outer() const {
    if (!outerArchive) throw QzException(QzErr::MissingObject);
    return *outerArchive;
}

CreateArchive& NestedCreateArchive::inner() const {
    if (!innerArchive) throw QzException(QzErr::MissingObject);
    return *innerArchive;
}

void* NestedCreateArchive::getInterface(unsigned int id) {
    // The inner writer's answer here would let a caller save the inner
    // archive alone, leaving the outer item without its trailer.
    if (void* own = qzAnswer<QzArchiveFolder, QzArchiveRootFolder, QzCreateArchive, CreateArchive>(
            this, id))
        return own;
    // A pointer obtained this way belongs to the inner writer, so calls made through it bypass
    // this class.
    return inner().getInterface(id);
}

QzPtr<QzIterator> NestedCreateArchive::itemIterator(unsigned int kinds, bool recursive,
                                                    Qz_ITEM_SORT sort, unsigned int exclude) {
    return inner().itemIterator(kinds, recursive, sort, exclude);
}

unsigned int NestedCreateArchive::itemCount(unsigned int kinds, bool recursive) {
    return inner().itemCount(kinds, recursive);
}

QzArchiveItem* NestedCreateArchive::getItem(unsigned int index, unsigned int kinds) {
    return inner().getItem(index, kinds);
}

QzArchiveItem* NestedCreateArchive::findItem(wchar_t const* name, unsigned int kinds) {
    return inner().findItem(name, kinds);
}

unsigned int NestedCreateArchive::getArchiveFlags() {
    return inner().getArchiveFlags();
}

// Reaches the inner writer alone. save tests NoReopen on the outer writer, so setting that flag
// here does not by itself prevent the reopening.
void NestedCreateArchive::setArchiveFlags(unsigned int flags) {
    inner().setArchiveFlags(flags);
}

QzArchiveOptions* NestedCreateArchive::getArchiveOptions() {
    return inner().getArchiveOptions();
}

// Must name the same writer as setComment, or a comment just set would not be the one read back.
wchar_t const* NestedCreateArchive::getComment() {
    return outer().getComment();
}

// The inner writer's figure; the outer layer's own packing is not asked for.
uint64_t NestedCreateArchive::getCompressSize() {
    return inner().getCompressSize();
}

QzItemOptions* NestedCreateArchive::getItemOptions() {
    return inner().getItemOptions();
}

unsigned int NestedCreateArchive::getSegmentCount() {
    return inner().getSegmentCount();
}

QzSession* NestedCreateArchive::getSession() {
    return inner().getSession();
}

uint64_t NestedCreateArchive::getSize() {
    return inner().getSize();
}

unsigned int NestedCreateArchive::getStat(QzStat* status) {
    return inner().getStat(status);
}

void NestedCreateArchive::setComment(wchar_t const* text) {
    outer().setComment(text);
}

QzArchiveItem* NestedCreateArchive::addItemBegin(QzArchiveContext* context, QzStat& status,
                                                 QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                                 QzItemOptions* options) {
    return inner().addItemBegin(context, status, folder, out, options);
}

// Ends only the entry begun on the inner writer. The outer item has to stay open across all
// entries, since ending it here would close it after the first one; save closes it.
void NestedCreateArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    inner().addItemEnd(context, completed);
}

QzArchiveItem* NestedCreateArchive::addItem(QzArchiveContext* context, QzStat& status,
                                            QzArchiveFolder* folder, QzStream* source,
                                            QzItemOptions* options) {
    return inner().addItem(context, status, folder, source, options);
}

QzArchiveFolderItem* NestedCreateArchive::addFolder(QzArchiveContext* context, QzStat& status,
                                                    QzArchiveFolder* folder,
                                                    QzItemOptions* options) {
    return inner().addFolder(context, status, folder, options);
}

QzArchiveItem* NestedCreateArchive::addExistingItem(QzArchiveContext* context,
                                                    QzExtractArchive* source, QzArchiveItem* item,
                                                    QzArchiveFolder* folder, QzStat* status,
                                                    QzItemOptions* options) {
    return inner().addExistingItem(context, source, item, folder, status, options);
}

QzArchiveItem* NestedCreateArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                                   QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                                   QzItemOptions* options, unsigned int flags) {
    return inner().addItemBeginEx(context, status, folder, out, options, flags);
}

QzArchiveItem* NestedCreateArchive::addItemEx(QzArchiveContext* context, QzStat& status,
                                              QzArchiveFolder* folder, wchar_t const* path,
                                              QzStream* source, QzItemOptions* options,
                                              unsigned int flags) {
    return inner().addItemEx(context, status, folder, path, source, options, flags);
}

unsigned int NestedCreateArchive::abort(QzArchiveContext* context) {
    // Both writers are looked up before either is aborted, so a missing one throws while neither
    // has been touched.
    CreateArchive& in = inner();
    CreateArchive& out = outer();
    // The inner writer's output is the outer item: only the outer writer
    // can remove what reached the disk.
    std::exception_ptr failure;
    unsigned int result = 0;
    try {
        result = in.abort(context);
    } catch (...) {
        // Kept instead of thrown, so that the outer abort below still runs.
        failure = std::current_exception();
    }
    try {
        unsigned int const outerResult = out.abort(context);
        // The inner result wins when it is not zero: inner 3 and outer 5 give 3, inner 0 and outer
        // 5 give 5.
        if (result == 0) result = outerResult;
    } catch (...) {
        // A second failure is dropped in favour of the inner one, which came first.
        if (!failure) failure = std::current_exception();
    }
    // An exception from either layer takes precedence over the results, even when the other layer
    // returned one.
    if (failure) std::rethrow_exception(failure);
    return result;
}

// Each step relies on the one before it, and an exception leaves the later steps undone; the
// caller then still has to call abort to give up both layers. The reader returned by the inner
// save is dropped, because the finished archive is opened from the outer output instead.
QzPtr<QzExtractArchive> NestedCreateArchive::save(QzArchiveContext* context) {
    // The inner end blocks go into the outer item before it is closed.
    inner().save(context);
    CreateArchive& out = outer();
    // Passing true marks the outer item as complete; this must come before the outer save, which
    // finishes the archive around it.
    out.addItemEnd(context, true);
    QzPtr<QzExtractArchive> written = out.save(context);
    // From here on the archive is already written, so an empty return means only that no reader is
    // available, not that the save failed.
    if (out.getArchiveFlags() & QzWriterFlag::NoReopen) return {};
    // An archive its outer format reads whole (an OpenPGP message) is read
    // as itself, not through the combined type.
    if (written && (qzFormatFlags(written->getArchiveType()) & QzFormatFlag::ReadsWrapped))
        return written;
    QzSession* const session = inner().getSession();
    // Requested after the outer save, so that the stream reads the finished output.
    QzPtr<QzStream> reading = out.makeExtractStream(context, nullptr);
    if (!session || !reading) return {};
    // The combined type makes the opener go through both layers: for 0x304, tar in gzip, the
    // caller gets the tar entries and not the single gzip item.
    return qzOpenArchiveStream(session, context, reading.get(), archiveType, nullptr);
}
