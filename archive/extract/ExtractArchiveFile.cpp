/*
 * Adds extraction to files on top of an archive reader. Queries, locks and stream extraction are
 * forwarded to the wrapped reader, while the calls that write files build a driver for that one
 * call and hand it the work. Drivers come from two maker functions kept for the whole process,
 * which must be registered with qzSetExtractFileDrivers before any file is extracted.
 */
#include "archive/extract/ExtractArchiveFile.h"

#include <atomic>
#include <new>

#include "archive/extract/ExtractFile.h"
#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzErrors.h"

namespace {

// Both start as null, which means no driver is available. They are atomic so that one thread may
// register makers while another extracts without a data race.
std::atomic<ExtractFileMaker> fileMaker{nullptr};
std::atomic<ExtractFileSetMaker> fileSetMaker{nullptr};

}  // namespace

// The two stores are separate, so a thread extracting at the same moment may see the new file
// maker beside the old set maker. Passing null takes a maker away again.
void qzSetExtractFileDrivers(ExtractFileMaker file, ExtractFileSetMaker fileSet) noexcept {
    fileMaker.store(file);
    fileSetMaker.store(fileSet);
}

// Together with the setter this lets a caller keep the current pair, install another and put the
// first back later.
void qzGetExtractFileDrivers(ExtractFileMaker& file, ExtractFileSetMaker& fileSet) noexcept {
    file = fileMaker.load();
    fileSet = fileSetMaker.load();
}

std::unique_ptr<ExtractFileDriver> qzMakeExtractFile(QzArchiveContext* context,
                                                     QzExtractArchive* reader,
                                                     QzItemOptions* options) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces the maker in between.
    ExtractFileMaker const make = fileMaker.load();
    std::unique_ptr<ExtractFileDriver> driver;
    if (make) driver = make(context, reader, options);
    // One test covers two cases: no maker was registered, or the maker returned no driver. Callers
    // can therefore use the result without a null check.
    if (!driver) throw QzException(QzErr::MissingObject);
    return driver;
}

// Depends on the second maker alone: with only the file maker registered, extractFile works while
// the pattern and set calls throw MissingObject.
std::unique_ptr<ExtractFileSetDriver> qzMakeExtractFileSet(QzArchiveContext* context,
                                                           QzExtractArchive* reader,
                                                           QzItemOptions* options) {
    ExtractFileSetMaker const make = fileSetMaker.load();
    std::unique_ptr<ExtractFileSetDriver> driver;
    if (make) driver = make(context, reader, options);
    if (!driver) throw QzException(QzErr::MissingObject);
    return driver;
}

QzPtr<ExtractArchiveFile> ExtractArchiveFile::create(QzExtractArchive* reader) {
    if (!reader) throw QzException(QzErr::InvalidArgument);
    return qzMake<ExtractArchiveFile>(reader);
}

// The forwarding methods reach the reader through here, so a missing one gives MissingObject
// instead of a null dereference.
QzExtractArchive& ExtractArchiveFile::requireReader() const {
    if (!reader) throw QzException(QzErr::MissingObject);
    return *reader.get();
}

// Only the two file-extraction types are answered by this object. Any other id, that of
// QzExtractArchive included, is answered by the reader, so the pointer returned may belong to the
// reader and bypass this wrapper. With no reader the answer is null, not an exception.
void* ExtractArchiveFile::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzExtractArchiveFile, ExtractArchiveFile>(this, id)) return own;
    return reader ? reader->getInterface(id) : nullptr;
}

QzPtr<QzIterator> ExtractArchiveFile::itemIterator(unsigned int kinds, bool recursive,
                                                   Qz_ITEM_SORT sort, unsigned int exclude) {
    return requireReader().itemIterator(kinds, recursive, sort, exclude);
}

unsigned int ExtractArchiveFile::itemCount(unsigned int kinds, bool recursive) {
    return requireReader().itemCount(kinds, recursive);
}

QzArchiveItem* ExtractArchiveFile::getItem(unsigned int index, unsigned int kinds) {
    return requireReader().getItem(index, kinds);
}

QzArchiveItem* ExtractArchiveFile::findItem(wchar_t const* path, unsigned int kinds) {
    return requireReader().findItem(path, kinds);
}

unsigned int ExtractArchiveFile::getArchiveFlags() {
    return requireReader().getArchiveFlags();
}

// The flags are kept by the reader and not here, so a change is seen by everyone who uses the same
// reader.
void ExtractArchiveFile::setArchiveFlags(unsigned int flags) {
    requireReader().setArchiveFlags(flags);
}

QzArchiveOptions* ExtractArchiveFile::getArchiveOptions() {
    return requireReader().getArchiveOptions();
}

Qz_ARCHIVE_TYPE ExtractArchiveFile::getArchiveType() {
    return requireReader().getArchiveType();
}

wchar_t const* ExtractArchiveFile::getComment() {
    return requireReader().getComment();
}

uint64_t ExtractArchiveFile::getCompressSize() {
    return requireReader().getCompressSize();
}

QzItemOptions* ExtractArchiveFile::getItemOptions() {
    return requireReader().getItemOptions();
}

unsigned int ExtractArchiveFile::getSegmentCount() {
    return requireReader().getSegmentCount();
}

QzSession* ExtractArchiveFile::getSession() {
    return requireReader().getSession();
}

uint64_t ExtractArchiveFile::getSize() {
    return requireReader().getSize();
}

unsigned int ExtractArchiveFile::getStat(QzStat* status) {
    return requireReader().getStat(status);
}

QzPtr<QzStream> ExtractArchiveFile::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                  unsigned int flags) {
    return requireReader().extractStream(context, item, flags);
}

// Goes to the reader's own method and not through extractStream above, so a reader that replaces
// the generic copy has its version used.
uint64_t ExtractArchiveFile::extractToStream(QzArchiveContext* context, QzArchiveItem* item,
                                             QzStream* target, unsigned int flags) {
    return requireReader().extractToStream(context, item, target, flags);
}

unsigned int ExtractArchiveFile::extractArchive(QzArchiveContext* context,
                                                QzExtractCallback callback, void* data,
                                                unsigned int flags) {
    return requireReader().extractArchive(context, callback, data, flags);
}

// The reader's stream may be moved by this call, as ExtractArchive does when it seeks to the
// start, so it should not be mixed with a read in progress on that stream.
QzPtr<QzStream> ExtractArchiveFile::getSfxStream() {
    return requireReader().getSfxStream();
}

// Locks are counted in the reader, so several wrappers around one reader share its counts, and a
// lock taken through one is visible through the others.
bool ExtractArchiveFile::lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) {
    return requireReader().lock(context, kind);
}

bool ExtractArchiveFile::unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) {
    return requireReader().unlock(context, kind);
}

unsigned int ExtractArchiveFile::queryLockCount(Qz_EXTRACT_LT kind) {
    return requireReader().queryLockCount(kind);
}

unsigned int ExtractArchiveFile::extractFile(QzArchiveContext* context, QzArchiveItem* item,
                                             wchar_t const* target, QzArchiveFolder* folder,
                                             QzItemOptions* options, QzItemFilter* filter,
                                             unsigned int flags) {
    // Tested before the reader and the maker, so a null item gives 104 even when no driver is
    // registered.
    if (!item) throw QzException(QzErr::InvalidArgument);
    // The driver is given the reader itself, not this wrapper. It is owned by this call and
    // destroyed on return or when extractItem throws, so no state carries over to the next
    // extraction.
    std::unique_ptr<ExtractFileDriver> driver =
        qzMakeExtractFile(context, &requireReader(), options);
    return driver->extractItem(item, target, folder, filter, flags);
}

// The pattern is not examined here; a null or empty one reaches the driver as it is, and its
// meaning is the driver's to decide.
unsigned int ExtractArchiveFile::extractFilePattern(QzArchiveContext* context,
                                                    wchar_t const* pattern, wchar_t const* target,
                                                    QzArchiveFolder* folder, QzItemOptions* options,
                                                    QzItemFilter* filter, unsigned int flags) {
    std::unique_ptr<ExtractFileSetDriver> driver =
        qzMakeExtractFileSet(context, &requireReader(), options);
    return driver->extractPattern(pattern, target, folder, filter, flags);
}

// Uses the same kind of driver as extractFilePattern, but the items come from a set, and
// itemFlags, exclude and recursive are passed through unchanged. As there, a null set is not
// refused here.
unsigned int ExtractArchiveFile::extractFileSet(QzArchiveContext* context, QzArchiveItemSet* set,
                                                wchar_t const* target, QzArchiveFolder* folder,
                                                QzItemOptions* options, QzItemFilter* filter,
                                                unsigned int flags, unsigned int itemFlags,
                                                unsigned int exclude, unsigned int recursive) {
    std::unique_ptr<ExtractFileSetDriver> driver =
        qzMakeExtractFileSet(context, &requireReader(), options);
    return driver->extractItemSet(set, target, folder, filter, flags, itemFlags, exclude,
                                  recursive);
}
