// CreateArchive::performAddFile: one file of the file system becomes an entry
// through the derived writer's addItemEx.
//
// The file is opened through SourceFile, the way it was found: a file swapped
// for a link, a FIFO or another device in between is skipped (code 103)
// rather than stored or waited on.
#include <cstdint>

#include "archive/update/CreateArchive.h"
#include "archive/update/LinkTurns.h"
#include "archive/update/SourceFile.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
constexpr uint32_t kTypeLink = SourceFile::kTypeLink;
constexpr uint32_t kTypeRegular = SourceFile::kTypeRegular;
constexpr uint32_t kTypeBlock = SourceFile::kTypeBlock;
constexpr uint32_t kTypeSocket = SourceFile::kTypeSocket;
constexpr uint32_t kTypeFifo = SourceFile::kTypeFifo;

// A file that reports size 0 is probed for this many bytes: some files
// (those of /proc, for one) have content all the same.
constexpr uint32_t kEmptyProbe = 128;

// Descriptor streams of special files read as data: devices deliver blocks
// of this size, and each read waits at most this long for data (a FIFO waits
// for its writer without limit).
constexpr uint16_t kBlockSize = 512;
constexpr uint16_t kWaitSeconds = 5;

constexpr unsigned int kPlainAddition = 2;
constexpr unsigned int kShareRead = 1;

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

// The status of the link at path when path is a symbolic link whose target
// is missing; false otherwise. targetExact tells whether its target could be
// converted from the locale's code set.
bool findDanglingLink(wchar_t const* path, QzStat& link, bool& targetExact) {
    QzStat target;
    link.setUsageMask(0);
    if (fileSystem().getFileStat(target, path, &link, targetExact)) return false;
    return (link.getUsageMask() & QzStatMask::Attributes) &&
           SourceFile::typeOf(link.getAttributes()) == kTypeLink;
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
    QzPtr<QzStringObject> name = qzMake<QzStringObject>();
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

QzPtr<QzStringObject> CreateArchive::firstLinkName(uint64_t device, uint64_t inode) {
    LinkTurns::waitForTurn();
    std::unique_lock<std::mutex> hold(claimLock);
    for (;;) {
        QzPtr<QzStringObject> stored = findLinkName(device, inode);
        if (stored || claimed.insert({device, inode}).second) {
            LinkTurns::passTurn();
            return stored;
        }
        // An earlier name is being stored: whether it was decides.
        LinkTurns::passTurn();
        claimEnded.wait(hold);
    }
}

void CreateArchive::releaseLinkClaim(uint64_t device, uint64_t inode) {
    {
        std::lock_guard<std::mutex> const hold(claimLock);
        claimed.erase({device, inode});
    }
    claimEnded.notify_all();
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
    uint32_t const type = SourceFile::typeOf(status.getAttributes());
    bool const special = SourceFile::isSpecialType(type);

    // A link stored as a link, and a special file not read as data, are
    // entries without data: they are never opened.
    if (!SourceFile::hasData(type, optionBits)) {
        *item = addItemEx(context, status, folder, path, nullptr, options, flags);
        return 0;
    }

    SourceFile opened = SourceFile::open(path, status, optionBits, kShareRead);
    if (!opened.stream && !opened.opened) {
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
        return opened.error;
    }
    if (!opened.stream) return opened.error;
    QzPtr<QzStream> source = std::move(opened.stream);
    FileStream* const file = opened.file;
    QzExtraStat::Info const& identity = opened.identity;

    // A claim on a hard-linked file ends however the entry does: a name
    // waiting for it takes the data over when no entry was made.
    struct Claim {
        CreateArchive* writer = nullptr;
        uint64_t device = 0;
        uint64_t inode = 0;
        ~Claim() {
            if (writer) writer->releaseLinkClaim(device, inode);
        }
    } claim;
    bool linkCandidate = false;
    // Only a further name of a hard-linked file waits for the entries
    // before it to decide: any other goes on at once.
    if (special || !hardLinks || identity.linkCount < 2) LinkTurns::passTurn();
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
            QzPtr<QzStringObject> first = firstLinkName(identity.device, identity.fileId);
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
            claim.device = identity.device;
            claim.inode = identity.fileId;
            claim.writer = this;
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
