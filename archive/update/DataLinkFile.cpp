/*
 * Keeps the path of a file to be added in two compact pieces and joins them again when a stream is
 * opened, the entry is placed or the record is saved. setPath is the one writer of those pieces,
 * used by the constructor and by load, and getPath is their reader. Placing runs from processLink
 * through processLinkEx to the writer's performAddFile, and reading from getStream through
 * openFound to SourceFile::open. A per-thread variable remembers the last folder text so that
 * links made in a row for one folder share it.
 */
#include "archive/update/DataLinkFile.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "archive/update/CreateArchive.h"
#include "archive/update/DataLinkSupport.h"
#include "archive/update/SourceFile.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
constexpr unsigned int kShareRead = 1;
constexpr unsigned int kShareReadWrite = 3;
// The highest character value that fits a leaf stored one byte a character; a single higher one
// makes the whole leaf wide.
constexpr wchar_t kWidestNarrow = 0xFF;

// The folder part the last link made on this thread keeps: a walk makes the
// links of one folder one after another.
thread_local QzPtr<QzStringObject, QzStringObject> t_lastFolder;

// Returns the remembered folder text when it equals the first length characters of text, else
// makes a new one and remembers that. Only the latest folder is kept, so paths that alternate
// between two folders get a new object each time.
QzPtr<QzStringObject, QzStringObject> sharedFolder(wchar_t const* text, uint32_t length) {
    QzStringObject* const last = t_lastFolder.get();
    // The lengths are compared first, so wmemcmp stays within both texts.
    if (last && last->length() == length && std::wmemcmp(last->c_str(), text, length) == 0)
        return t_lastFolder;
    // A new object is made instead of changing the remembered one, which earlier links may still
    // hold as their folder.
    QzPtr<QzStringObject, QzStringObject> made = qzMake<QzStringObject>();
    made->append(text, length);
    t_lastFolder = made;
    return made;
}
}  // namespace

QzPtr<DataLinkFile> DataLinkFile::create(wchar_t const* path, unsigned int flags) {
    try {
        return QzPtr<DataLinkFile>(new DataLinkFile(path, flags));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

// The cast drops everything above the low byte: flags 0x140 are kept as 0x40, which is
// kShareWrite.
DataLinkFile::DataLinkFile(wchar_t const* filePath, unsigned int flags)
    : linkFlags(static_cast<uint8_t>(flags)) {
    setPath(filePath);
}

// Splits text after its last "/": "a/b/c.txt" gives start 4, the folder "a/b/" and the 5-character
// leaf "c.txt". A name without a slash has no folder, and "a/b/" has no leaf. The scan needs no
// separate case for an empty text, as start is then 0.
void DataLinkFile::setPath(wchar_t const* text) {
    uint32_t const length = QzString::length(text);
    uint32_t start = length;
    while (start > 0 && text[start - 1] != L'/')
        --start;
    QzPtr<QzStringObject, QzStringObject> folderPart;
    if (start > 0) folderPart = sharedFolder(text, start);
    uint32_t const rest = length - start;
    bool wide = false;
    // Stops at the first character above 0xFF, since that one already decides the form of the
    // leaf.
    for (uint32_t i = start; i < length && !wide; ++i)
        wide = static_cast<uint32_t>(text[i]) > kWidestNarrow;
    std::unique_ptr<unsigned char[]> bytes;
    if (rest > 0) {
        // For "c.txt" this is 5 bytes, or 20 when the leaf is wide and wchar_t has 4 bytes. The
        // nothrow form returns null, which becomes the library's own exception on the next line.
        bytes.reset(new (std::nothrow) unsigned char[wide ? rest * sizeof(wchar_t) : rest]);
        if (!bytes) throw QzException(QzErr::OutOfMemory);
        if (wide)
            std::memcpy(bytes.get(), text + start, rest * sizeof(wchar_t));
        else
            for (uint32_t i = 0; i < rest; ++i)
                bytes[i] = static_cast<unsigned char>(text[start + i]);
    }
    // The members change only from here on, after everything that can throw, so a failed setPath
    // leaves the old path whole.
    folder = std::move(folderPart);
    leaf = std::move(bytes);
    leafLength = rest;
    leafWide = wide;
}

// Joins folder and leaf into a new string. The folder part already ends in "/", so no separator is
// added.
QzString DataLinkFile::getPath() const {
    uint32_t const folderLength = folder ? folder->length() : 0;
    QzString path;
    if (folderLength + leafLength == 0) return path;
    // The count leaves out the terminator, which is written below at the index equal to this
    // count.
    path.reallocate(folderLength + leafLength);
    wchar_t* const cells = path.getBuffer();
    if (folderLength) std::wmemcpy(cells, folder->c_str(), folderLength);
    if (leafWide)
        std::memcpy(cells + folderLength, leaf.get(), leafLength * sizeof(wchar_t));
    else
        for (uint32_t i = 0; i < leafLength; ++i)
            cells[folderLength + i] = static_cast<wchar_t>(leaf[i]);
    cells[folderLength + leafLength] = 0;
    return path;
}

void* DataLinkFile::getInterface(unsigned int id) {
    return qzAnswer<QzDataLink, DataLinkEx, QzPersistMemory, DataLinkFile>(this, id);
}

QzString& DataLinkFile::getName(QzString& name) const {
    name = getPath();
    return name;
}

QzPtr<QzStream> DataLinkFile::getStream(QzArchiveContext*, unsigned int) {
    // Without the status of the scan, the path must name a regular file
    // itself, not a link to one.
    QzStat regular;
    // The file type belongs in the upper 16 bits of the attributes, where the Unix mode is kept.
    regular.setAttributes(SourceFile::kTypeRegular << 16);
    return openFound(regular, 0);
}

QzPtr<QzStream> DataLinkFile::openFound(QzStat const& found, uint16_t optionBits) {
    // With kShareWrite set the file is opened with share 3, otherwise with share 1.
    unsigned int const share = (linkFlags & kShareWrite) ? kShareReadWrite : kShareRead;
    QzString const path = getPath();
    SourceFile opened = SourceFile::open(path.c_str(), found, optionBits, share);
    // SourceFile::open reports failure through an empty stream and a code; the path is added here
    // so that the exception names the file.
    if (!opened.stream) throw QzFileException(opened.error, path.c_str(), 0);
    return std::move(opened.stream);
}

unsigned int DataLinkFile::processLink(QzArchiveContext* context, QzCreateArchive* writer,
                                       QzStat& status, QzArchiveFolder* folder,
                                       QzItemOptions* options, QzArchiveItem** item) {
    // performAddFile belongs to CreateArchive and not to the QzCreateArchive interface, so the
    // writer is asked for its concrete class first.
    auto* base = qzQuery<CreateArchive>(writer);
    if (!base) throw QzException(QzErr::InvalidArgument);
    return processLinkEx(context, base, status, folder, options, QzItemFlag::StateAdded, item);
}

unsigned int DataLinkFile::processLinkEx(QzArchiveContext* context, CreateArchive* writer,
                                         QzStat& status, QzArchiveFolder* folder,
                                         QzItemOptions* options, unsigned int flags,
                                         QzArchiveItem** item) {
    if (!writer) throw QzException(QzErr::InvalidArgument);
    // Built before the guard, so an exception from getPath reaches the caller as thrown and is not
    // turned into a result code.
    QzString const path = getPath();
    return qzdatalink::placeGuarded([&] {
        // performAddFile wants somewhere to put the entry; the caller may
        // not.
        QzArchiveItem* written = nullptr;
        unsigned int const result = writer->performAddFile(context, status, folder, path.c_str(),
                                                           options, flags, linkFlags, &written);
        // Reached only when performAddFile returns; if it throws, the caller's item is left as it
        // was.
        if (item) *item = written;
        return result;
    });
}

unsigned int DataLinkFile::sizeMax(unsigned int) const {
    QzString const path = getPath();
    QzString const* const texts[] = {&path};
    return qzdatalink::recordSize(texts, 1);
}

unsigned int DataLinkFile::save(void* buffer, unsigned int size, unsigned int) const {
    QzString const path = getPath();
    QzString const* const texts[] = {&path};
    return qzdatalink::saveRecord(QzDataLinkType::File, texts, 1, buffer, size);
}

unsigned int DataLinkFile::load(void const* data, unsigned int size, unsigned int) {
    QzString path;
    QzString* const texts[] = {&path};
    // A bad record throws here, before setPath, so the link keeps its previous path. The link
    // flags stay as they are in either case.
    unsigned int const used = qzdatalink::loadRecord(QzDataLinkType::File, texts, 1, data, size);
    setPath(path.c_str());
    return used;
}
