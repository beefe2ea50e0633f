// CreateArchive::performAddFile: one file of the file system becomes an entry
// through the derived writer's addItemEx.
//
// The file is opened the way it was found: without following a symbolic link
// unless links are followed, and without waiting on a FIFO or device unless
// the options ask for such files to be read; what was opened is then compared
// with the status recorded when the file was found, so a file swapped for a
// link, a FIFO or another device in between is skipped (code 103) rather than
// stored or waited on.
#include <cstdint>

#include "archive/CreateArchive.h"
#include "foundation/FileStream.h"
#include "foundation/FileSystem.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzFileSystem.h"

namespace {
// File types: bits 12 to 15 of the Unix mode in the upper half of the
// attributes.
constexpr uint32_t kTypeLink = 0xA000;
constexpr uint32_t kTypeRegular = 0x8000;
constexpr uint32_t kTypeBlock = 0x6000;
constexpr uint32_t kTypeSocket = 0xC000;
constexpr uint32_t kTypeFifo = 0x1000;
constexpr uint32_t kTypeChar = 0x2000;

// A file that reports size 0 is probed for this many bytes: some files
// (those of /proc, for one) have content all the same.
constexpr uint32_t kEmptyProbe = 128;

// Descriptor streams of special files read as data: devices deliver blocks
// of this size, and each read waits at most this long for data (a FIFO waits
// for its writer without limit).
constexpr uint16_t kBlockSize = 512;
constexpr uint16_t kWaitSeconds = 5;

constexpr unsigned int kPlainAddition = 2;

uint32_t fileType(uint32_t attributes) {
    return (attributes >> 16) & 0xF000u;
}

bool isSpecialType(uint32_t type) {
    return qzIsSpecialFile(type << 16);
}

uint16_t descriptorKind(uint32_t type) {
    switch (type) {
        case kTypeBlock:
            return Qz_FILE_BLOCK_STREAM;
        case kTypeSocket:
            return Qz_FILE_SELECT_STREAM | Qz_FILE_SELECT_SOCKET;
        case kTypeFifo:
            return Qz_FILE_SELECT_STREAM | Qz_FILE_SELECT_READ_AHEAD;
        default:
            return Qz_FILE_SELECT_STREAM;
    }
}

FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

// Whether what was opened is still the file that was found as foundType: of
// that kind (an ordinary file, or a followed link, must have led to a
// regular file), and a device of the recorded numbers. Owners and sizes are
// not compared: a filter listener may change the first, a growing file the
// second.
bool isFileFound(QzStat const& found, uint32_t foundType, QzStat const& opened) {
    uint32_t const expected = isSpecialType(foundType) ? foundType : kTypeRegular;
    if (fileType(opened.getAttributes()) != expected) return false;
    if ((foundType == kTypeBlock || foundType == kTypeChar) &&
        (found.getUsageMask() & QzStatMask::Device)) {
        return found.getMajorDevice() == opened.getMajorDevice() &&
               found.getMinorDevice() == opened.getMinorDevice();
    }
    return true;
}

// The status of the link at path when path is a symbolic link whose target
// is missing; false otherwise. targetExact tells whether its target could be
// converted from the locale's code set.
bool findDanglingLink(wchar_t const* path, QzStat& link, bool& targetExact) {
    QzStat target;
    link.setUsageMask(0);
    if (fileSystem().getFileStat(target, path, &link, targetExact)) return false;
    return (link.getUsageMask() & QzStatMask::Attributes) &&
           fileType(link.getAttributes()) == kTypeLink;
}
}  // namespace

QzPtr<QzStringObject> CreateArchive::findLinkName(uint64_t device, uint64_t inode) {
    QzCriticalSection locked(linkLock);
    if (!linkMap) throw QzException(QzErr::MissingObject);
    QzPtr<LinkNodeMap> nodes = linkMap->find(device);
    if (!nodes) return {};
    return nodes->find(inode);
}

void CreateArchive::recordLinkName(uint64_t device, uint64_t inode, QzArchiveItem* entry) {
    QzStringObject* const made = new (std::nothrow) QzStringObject();
    if (!made) throw QzException(QzErr::OutOfMemory);
    QzPtr<QzStringObject> name(made);
    entry->getFullName(*name, nullptr, true);
    QzPtr<LinkNodeMap> fresh = LinkNodeMap::create();

    QzCriticalSection locked(linkLock);
    if (!linkMap) throw QzException(QzErr::MissingObject);
    QzPtr<LinkNodeMap> nodes = linkMap->find(device);
    if (!nodes) {
        nodes = fresh;
        linkMap->insert(device, nodes.get());
    }
    // A name another thread recorded first stays.
    nodes->insert(inode, name.get());
}

unsigned int CreateArchive::performAddFile(QzArchiveContext* context, QzStat& status,
                                           QzArchiveFolder* folder, wchar_t const* path,
                                           QzItemOptions* options, unsigned int flags,
                                           unsigned int /*linkFlags*/, QzArchiveItem** item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    *item = nullptr;
    uint16_t const optionBits = options ? options->getOptionFlags() : 0;
    bool const followLinks = (optionBits & QzItemOptionFlags::FollowLinks) != 0;
    bool const hardLinks = (optionBits & QzItemOptionFlags::HardLinks) != 0;
    bool const readSpecial = (optionBits & QzItemOptionFlags::ReadSpecialFiles) != 0;
    uint32_t const type = fileType(status.getAttributes());
    bool const special = isSpecialType(type);

    // A link stored as a link, and a special file not read as data, are
    // entries without data: they are never opened.
    if ((type == kTypeLink && !followLinks) || (special && !readSpecial)) {
        *item = addItemEx(context, status, folder, path, nullptr, options, flags);
        return 0;
    }

    unsigned int error = 0;
    uint16_t openFlags = 0;
    if (!followLinks) openFlags |= Qz_FILE_OPEN_NO_FOLLOW;
    if (!special) openFlags |= Qz_FILE_OPEN_NO_WAIT;
    // A special file's status lets the file system check it (a device needs
    // its numbers, a socket is refused) and marks the stream as unseekable.
    QzPtr<QzStream> source = FileStream::create(path, Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING,
                                                &error, special ? &status : nullptr, openFlags);
    if (!source) {
        // A followed link whose target is gone is still a link: it is stored
        // as one rather than lost.
        QzStat link;
        bool targetExact = true;
        if (followLinks && findDanglingLink(path, link, targetExact)) {
            // Stored with "?" in its target, the link would point elsewhere.
            if (!targetExact) return QzErr::Conversion;
            link.setName(nullptr, 0);
            status.copy(link);
            *item = addItemEx(context, status, folder, path, nullptr, options, flags);
            return 0;
        }
        return error;
    }

    auto* const file = qzQuery<FileStream>(source);
    if (!file) throw QzException(QzErr::WrongKind);
    QzExtraStat::Info identity;
    file->getExtraStat(nullptr, &identity);
    if (!isFileFound(status, type, identity.status)) return QzErr::WrongKind;

    bool linkCandidate = false;
    if (special) {
        // Hard links of special files are not looked for: their data is
        // read, not shared.
        QzFileDescriptor descriptor = file->releaseDescriptor();
        source = qzCreateFileStreamFromDescriptor(descriptor.get(), descriptorKind(type),
                                                  kBlockSize, kWaitSeconds, nullptr);
        descriptor.release();
        // Stored as a regular file with the source's own permission bits.
        uint32_t const mode = kTypeRegular | ((status.getAttributes() >> 16) & 07777u);
        uint32_t attributes = (status.getAttributes() & 0xFFFFu) | (mode << 16);
        QzItemOptions* const applied = options ? options : getItemOptions();
        if (applied) {
            attributes = (attributes & applied->getAttributeMask()) | applied->getAttributeAdd();
        }
        status.setAttributes(attributes);
    } else {
        if (hardLinks && identity.linkCount >= 2) {
            QzPtr<QzStringObject> first = findLinkName(identity.device, identity.fileId);
            if (first) {
                // A further name of a file already stored: a link to its
                // first entry, without data.
                status.setLinkName(first->c_str(), QZ_COUNT_ALL);
                status.setSize(0);
                *item =
                    addItemEx(context, status, folder, nullptr, nullptr, options, kPlainAddition);
                return 0;
            }
            linkCandidate = true;
        }
        if (status.getSize() == 0) {
            unsigned char probe[kEmptyProbe];
            if (source->read(probe, sizeof probe) == 0) {
                source = nullptr;
            } else {
                source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            }
        }
    }

    *item = addItemEx(context, status, folder, path, source.get(), options, flags);
    if (linkCandidate && *item) recordLinkName(identity.device, identity.fileId, *item);
    return 0;
}
