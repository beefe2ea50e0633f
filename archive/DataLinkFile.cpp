/*
 * Stands for a file on disk that is to become an archive entry. Its content can be read through
 * getStream, or the file can be handed to a writer: processLink finds the CreateArchive behind the
 * public interface and goes on to processLinkEx, which runs performAddFile inside placeGuarded.
 * The path can also be saved to a memory record and loaded from one.
 */
#include "archive/DataLinkFile.h"

#include <new>

#include "archive/CreateArchive.h"
#include "archive/DataLinkSupport.h"
#include "foundation/FileStream.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzFileSystem.h"

namespace {
constexpr unsigned int kShareRead = 1;
constexpr unsigned int kShareReadWrite = 3;
}  // namespace

QzPtr<DataLinkFile> DataLinkFile::create(wchar_t const* path, unsigned int flags) {
    try {
        return QzPtr<DataLinkFile>(new DataLinkFile(path, flags));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

// Only the low 8 bits of flags are kept: 0x101 is stored as 0x01.
DataLinkFile::DataLinkFile(wchar_t const* filePath, unsigned int flags)
    : path(filePath), linkFlags(static_cast<uint8_t>(flags)) {}

// The casts matter because a base may lie at another address than the object; the caller must turn
// the void pointer back into exactly the type its id stands for.
void* DataLinkFile::getInterface(unsigned int id) {
    switch (id) {
        case QzIid::DataLink:
            return static_cast<QzDataLink*>(this);
        case QzIid::DataLinkEx:
            return static_cast<DataLinkEx*>(this);
        case QzIid::PersistMemory:
            return static_cast<QzPersistMemory*>(this);
        case classId:
            return this;
        default:
            return nullptr;
    }
}

QzString& DataLinkFile::getName(QzString& name) const {
    name = path;
    return name;
}

QzPtr<QzStream> DataLinkFile::getStream(QzArchiveContext*, unsigned int) {
    unsigned int const share = (linkFlags & kShareWrite) ? kShareReadWrite : kShareRead;
    return FileStream::create(path.c_str(), Qz_FILE_READ, share, Qz_FILE_OPEN_EXISTING, nullptr,
                              nullptr, 0);
}

unsigned int DataLinkFile::processLink(QzArchiveContext* context, QzCreateArchive* writer,
                                       QzStat& status, QzArchiveFolder* folder,
                                       QzItemOptions* options, QzArchiveItem** item) {
    // A null writer and one that is not a CreateArchive both give a null base, and so the same
    // exception.
    auto* base = writer
                     ? static_cast<CreateArchive*>(writer->getInterface(QzIid::CreateArchiveClass))
                     : nullptr;
    if (!base) throw QzException(QzErr::InvalidArgument);
    return processLinkEx(context, base, status, folder, options, QzItemFlag::StateAdded, item);
}

unsigned int DataLinkFile::processLinkEx(QzArchiveContext* context, CreateArchive* writer,
                                         QzStat& status, QzArchiveFolder* folder,
                                         QzItemOptions* options, unsigned int flags,
                                         QzArchiveItem** item) {
    if (!writer) throw QzException(QzErr::InvalidArgument);
    return qzdatalink::placeGuarded([&] {
        // performAddFile wants somewhere to put the entry; the caller may
        // not.
        QzArchiveItem* written = nullptr;
        unsigned int const result = writer->performAddFile(context, status, folder, path.c_str(),
                                                           options, flags, linkFlags, &written);
        // Reached only when performAddFile returns; if it throws, the caller's item is left
        // untouched.
        if (item) *item = written;
        return result;
    });
}

unsigned int DataLinkFile::sizeMax(unsigned int) const {
    // The record holds the path but not linkFlags, so load leaves the flags given at creation.
    // sizeMax, save and load must list the same texts in the same order.
    QzString const* const texts[] = {&path};
    return qzdatalink::recordSize(texts, 1);
}

unsigned int DataLinkFile::save(void* buffer, unsigned int size, unsigned int) const {
    QzString const* const texts[] = {&path};
    return qzdatalink::saveRecord(QzDataLinkType::File, texts, 1, buffer, size);
}

unsigned int DataLinkFile::load(void const* data, unsigned int size, unsigned int) {
    QzString* const texts[] = {&path};
    return qzdatalink::loadRecord(QzDataLinkType::File, texts, 1, data, size);
}
