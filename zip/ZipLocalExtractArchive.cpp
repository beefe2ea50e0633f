#include "zip/ZipLocalExtractArchive.h"

#include <cstring>
#include <new>

#include "archive/model/ArchiveFolderItem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipMultiStream.h"

namespace {

// Header text without the UTF-8 flag: the locale's code set.
constexpr unsigned int kHeaderCodePage = 1;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kScanBuffer = 0x8000;
constexpr uint32_t kSkipStep = 512;
constexpr uint32_t kForeignException = 109;
constexpr uint32_t kNameChanged = 1010;

bool matches(unsigned char const* w, uint32_t signature) {
    return qzLoadUINT32(w) == signature;
}

}  // namespace

QzPtr<ZipLocalExtractArchive> ZipLocalExtractArchive::create(unsigned int createFlags) {
    return qzMake<ZipLocalExtractArchive>(createFlags);
}

void* ZipLocalExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ZipExtractArchive, ZipLocalExtractArchive>(this, id);
}

bool ZipLocalExtractArchive::loadDirectory(QzArchiveContext* ctx) {
    QzStream* const archive = archiveStream();
    if (!archive) throw QzException(QzErr::MissingObject);
    // A split set's segment count is not known without the end records: the
    // scan reads on into further segments while they are found.
    if (ZipMultiStream* const volumes = ZipMultiStream::from(archive)) {
        uint64_t const at = archive->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        uint32_t const segment = archive->getSegment();
        volumes->readCountUnknown();
        archive->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN, segment);
    }
    ArchiveContext* const context = ArchiveContext::from(ctx);
    QzPtr<QzStream> stream = qzCreateBufferedStream(archive, kScanBuffer);
    if (context && context->notifyProgressBegin(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr, 0) ==
                       QzErr::Aborted)
        throw QzException(QzErr::Aborted);

    // Where the header being read began: the place a damaged one is told at.
    uint64_t place = 0;
    uint32_t failure = 0;
    try {
        unsigned char w[4];
        uint32_t want = 4;
        uint32_t keep = 0;
        for (;;) {
            if (qzStreamReadFull(stream.get(), w + keep, want) != want) break;
            bool const local = matches(w, kLocalSignature);
            if (local || matches(w, kCentralSignature)) {
                place = stream->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT) - 4;
                if (local)
                    loadLocal(context, stream.get());
                else
                    loadCentral(context, stream.get());
                keep = 0;
            } else if (w[1] == 0x50 && w[2] == 0x4B && (w[3] == 0x01 || w[3] == 0x03)) {
                keep = 3;
            } else if (w[2] == 0x50 && w[3] == 0x4B) {
                keep = 2;
            } else if (w[3] == 0x50) {
                keep = 1;
            } else {
                keep = 0;
            }
            std::memmove(w, w + 4 - keep, keep);
            want = 4 - keep;
        }
    } catch (QzException const& e) {
        // An abort, and a failing stream under repair (whose headers do not
        // throw), reach the caller.
        if (e.code == QzErr::Aborted || (flags & kKeepScanning)) {
            if (context)
                context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr, e.code);
            throw;
        }
        // A cut or damaged header ends the listing: the entries before it
        // stay, and the damage is told once they are reported.
        failure = e.code;
    } catch (...) {
        if (context)
            context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr,
                                       kForeignException);
        throw QzException(kForeignException);
    }
    bool const found = rootFolder().itemCount(QzItemKind::All, false) != 0;
    if (context && found) {
        uint64_t const length = stream->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        for (auto const& [item, end] : dataEnds)
            if (end > length &&
                context->notifyProgressResult(this, item.get(), Qz_PROGRESS_DIR_LOAD, nullptr,
                                              QzZipExtractErr::Truncated) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
        if (context->notifyProgressResult(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr,
                                          QzZipErr::BadEndRecord) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
    }
    dataEnds.clear();
    if (failure != 0)
        qzListingDamaged(context, *this, failure, place);
    else if (context)
        context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr, 0);
    return found;
}

void ZipLocalExtractArchive::loadLocal(ArchiveContext* context, QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint64_t const position = stream->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    uint32_t const segment = stream->getSegment();
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setStreamPosition(position - 4, segment, 0);
    try {
        item->readLocalHeader(stream, 1, kHeaderCodePage);
    } catch (QzException const& failure) {
        if (!(flags & kKeepScanning)) throw;
        damaged.push_back({position - 4, segment, QzString(item->getName()), failure.code});
        // What the header claimed to hold may be further entries.
        stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, segment);
        return;
    }

    if (!(item->getGeneralFlags() & ZipGpFlag::DataDescriptor))
        dataEnds.emplace_back(
            QzPtr<QzArchiveItem>(item.get()),
            stream->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT) + item->getCompressSize());
    QzString const name(item->getName());
    QzArchiveItemUpdate* const placed =
        rootFolder().addItem(item.get(), QzAddItem::Rename | QzAddItem::BothKinds);
    QzArchiveItem* const placedItem = qzQuery<QzArchiveItem>(placed);
    if (context) {
        if (placedItem && (placedItem->getFlags() & QzItemFlag::NameChanged) &&
            context->notifyProgressResult(this, placedItem, Qz_PROGRESS_INVALID_ITEM_NAME, name,
                                          kNameChanged) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        ++entriesSeen;
        if (context->notifyProgress(this, placedItem, Qz_PROGRESS_DIR_LOAD, nullptr, entriesSeen,
                                    0) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
    }
    if (flags & kSkipData) {
        unsigned char skip[kSkipStep];
        uint64_t left = item->getCompressSize();
        while (left != 0) {
            uint32_t const step = left < kSkipStep ? static_cast<uint32_t>(left) : kSkipStep;
            uint32_t const n = stream->read(skip, step);
            left -= n;
            if (n < step) break;
        }
    }
}

void ZipLocalExtractArchive::loadCentral(ArchiveContext*, QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    if (flags & kKeepScanning) {
        uint64_t const position = stream->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        uint32_t const segment = stream->getSegment();
        try {
            item->readCentralHeader(stream, 1, kHeaderCodePage);
        } catch (QzException const&) {
            stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, segment);
            return;
        }
        // A damaged length may have taken the next header into this one:
        // the scan goes on right after this signature, so that it meets
        // every header that follows.
        stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, segment);
    } else {
        item->readCentralHeader(stream, 1, kHeaderCodePage);
    }
    parseItemSignature(item.get());
    QzString path;
    item->getFullName(path, nullptr, true);
    if (flags & kKeepScanning) centralSeen.push_back(path);
    // A name may be a file and a folder at once: look for the entry's own kind.
    unsigned int const kind =
        (item->getFlags() & QzItemFlag::Folder) ? QzItemKind::Folders : QzItemKind::Files;
    QzArchiveItem* const found = rootFolder().findItem(path, kind | QzItemKind::NoLinks);
    ZipArchiveItem* const local = qzQuery<ZipArchiveItem>(found);
    // Only a central header that describes the local header found at its
    // recorded place replaces that entry.
    if (!local || local->getStreamOffset(0) != item->getStreamOffset(0) ||
        local->getStreamSegment(0) != item->getStreamSegment(0))
        return;
    QzPtr<ZipArchiveItem> keep(local);
    if (auto* const node = qzQuery<ArchiveFolderItem>(found)) {
        // A folder entry is a folder of the tree, which keeps what it
        // holds: it becomes a folder no entry stands for, which the central
        // header's entry then takes.
        node->removeRealItem();
    } else {
        auto* folder = qzQuery<ArchiveFolder>(local->getParentFolder());
        if (!folder) folder = &rootFolder();
        folder->removeItem(local);
    }
    rootFolder().addItem(item.get(), QzAddItem::BothKinds);
    // The tree holds the central entry, whose place is the key.
    if (flags & kKeepScanning) replaced[item.get()] = keep;
}

ZipArchiveItem* ZipLocalExtractArchive::replacedLocal(
    ZipArchiveItem const* central) const noexcept {
    auto const found = replaced.find(central);
    return found == replaced.end() ? nullptr : found->second.get();
}
