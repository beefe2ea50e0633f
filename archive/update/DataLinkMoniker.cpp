/*
 * Resolves an archive name and an entry name to a real entry at the moment its data is needed, so
 * the link itself holds nothing but two strings. getStream and processLink both open the archive
 * through openSource and look the entry up with findSourceItem. getStream reports what is missing
 * by throwing, while processLink returns a code for it and copies the entry under a stream lock.
 * The record methods pass the two strings to the shared record functions, archive name first.
 */
#include "archive/update/DataLinkMoniker.h"

#include <new>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchiveFile.h"
#include "archive/update/DataLinkSupport.h"
#include "archive/update/QzCreateArchive.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The archive the link names, with its type detected.
QzPtr<QzExtractArchiveFile> openSource(ArchiveContext& context, QzString const& name) {
    return context.openArchiveFile(name.c_str(), Qz_ARCHIVE_DETECT);
}

}  // namespace

QzPtr<DataLinkMoniker> DataLinkMoniker::create(wchar_t const* archiveName,
                                               wchar_t const* itemName) {
    // The constructor copies both names into strings; running out of memory for the object becomes
    // the library's own exception.
    try {
        return QzPtr<DataLinkMoniker>(new DataLinkMoniker(archiveName, itemName));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

DataLinkMoniker::DataLinkMoniker(wchar_t const* archive, wchar_t const* item)
    : archiveName(archive), itemName(item) {}

void* DataLinkMoniker::getInterface(unsigned int id) {
    return qzAnswer<QzDataLink, QzDataLink2, QzPersistMemory, DataLinkMoniker>(this, id);
}

QzString& DataLinkMoniker::getName(QzString& name) const {
    // The text is put together in a local string first, so name is untouched if an append throws.
    // Archive "a.zip" and entry "b/c.txt" give "a.zip@b/c.txt".
    QzString text(archiveName);
    text.append(L"@");
    text.append(itemName.c_str());
    name = std::move(text);
    return name;
}

unsigned int DataLinkMoniker::getArchiveName(QzString& name) const {
    name = archiveName;
    return 0;
}

QzArchiveItem* DataLinkMoniker::findSourceItem(QzExtractArchiveFile& archive) const {
    // An empty name means index 0 over all kinds of item, so the entry found need not be a file.
    if (itemName.isEmpty()) return archive.getItem(0, QzItemKind::All);
    return archive.findItem(itemName.c_str(), QzItemKind::All);
}

QzPtr<QzStream> DataLinkMoniker::getStream(QzArchiveContext* context, unsigned int flags) {
    // Opening needs the concrete context class, because openArchiveFile is called on
    // ArchiveContext and not on the interface.
    ArchiveContext* const concrete = ArchiveContext::from(context);
    if (!concrete) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzExtractArchiveFile> const archive = openSource(*concrete, archiveName);
    if (!archive) throw QzFileException(QzErr::FileNotFound, archiveName.c_str(), 0);
    QzArchiveItem* const item = findSourceItem(*archive);
    if (!item) throw QzException(QzDataLinkError::NoSuchItem, itemName.c_str());
    return archive->extractStream(context, item, flags);
}

unsigned int DataLinkMoniker::processLink(QzArchiveContext* context, QzCreateArchive* writer,
                                          QzStat& status, QzArchiveFolder* folder,
                                          QzItemOptions* options, QzArchiveItem** item) {
    // item is required here because it is written without a further test, both on the next line
    // and after the copy. It is already null when the context check below throws.
    if (!item || !writer) throw QzException(QzErr::InvalidArgument);
    *item = nullptr;
    ArchiveContext* const concrete = ArchiveContext::from(context);
    if (!concrete) throw QzException(QzErr::InvalidArgument);

    // Declared outside the try block so that the handlers can still unlock the archive through
    // releaseLock.
    QzPtr<QzExtractArchiveFile> archive;
    bool locked = false;
    // Only a lock this call took is given back.
    auto releaseLock = [&] {
        if (locked) {
            // Cleared before the call: if unlock throws, the handler runs releaseLock again and
            // must not unlock a second time.
            locked = false;
            archive->unlock(context, Qz_EXTRACT_LT_STREAM);
        }
    };
    try {
        archive = openSource(*concrete, archiveName);
        if (!archive) return QzErr::FileNotFound;
        if (!archive->lock(context, Qz_EXTRACT_LT_STREAM))
            return QzDataLinkError::StreamLockRefused;
        // Set only once the lock is granted, so the returns above leave with nothing to give back.
        locked = true;
        QzArchiveItem* const source = findSourceItem(*archive);
        if (!source) {
            releaseLock();
            return QzDataLinkError::NoSuchItem;
        }
        QzStat record;
        // Asks for every field of the entry's own status.
        record.setUsageMask(0xFFFF);
        source->getStat(record, 0, nullptr);
        // The overlay has to follow getStat. If status has only a name valid, the copy takes that
        // name and keeps the entry's own dates and attributes; in the reverse order the entry's
        // values would replace the caller's.
        record.copy(status);
        *item = writer->addExistingItem(context, archive.get(), source, folder, &record, options);
        releaseLock();
        return 0;
    } catch (QzException const& e) {
        releaseLock();
        // A bare throw keeps the exception's real class, such as QzFileException with its file
        // name.
        if (qzIsCriticalCreateError(e.code)) throw;
        return e.code;
    } catch (...) {
        releaseLock();
        throw;
    }
}

unsigned int DataLinkMoniker::sizeMax(unsigned int) const {
    // The order of the texts is the order of the record's fields, so sizeMax, save and load must
    // list them alike.
    QzString const* const texts[] = {&archiveName, &itemName};
    return qzdatalink::recordSize(texts, 2);
}

unsigned int DataLinkMoniker::save(void* buffer, unsigned int size, unsigned int) const {
    QzString const* const texts[] = {&archiveName, &itemName};
    return qzdatalink::saveRecord(QzDataLinkType::Moniker, texts, 2, buffer, size);
}

unsigned int DataLinkMoniker::load(void const* data, unsigned int size, unsigned int) {
    // loadRecord fills both names or neither, so a failed load leaves the link naming what it
    // named before.
    QzString* const texts[] = {&archiveName, &itemName};
    return qzdatalink::loadRecord(QzDataLinkType::Moniker, texts, 2, data, size);
}
