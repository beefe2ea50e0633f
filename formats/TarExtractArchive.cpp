#include "formats/TarExtractArchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <unordered_map>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/options/QzArchiveOptions.h"
#include "codec/CompressStream.h"
#include "codec/TrailingGarbage.h"
#include "formats/FormatSupport.h"
#include "formats/GZipArchiveItem.h"
#include "formats/TarArchiveItem.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/SubStream.h"

namespace {

constexpr unsigned int kCompressStream = 9;
constexpr unsigned int kFiles = 0x80;
constexpr unsigned int kFilesAndFolders = 0x90;
constexpr uint64_t kStartOverLimit = 5;
constexpr wchar_t const kCopyName[] = L"tar-temp-extract-stream";
constexpr uint16_t kDeleteOnClose = Qz_FILE_DELETE_ON_CLOSE;
constexpr unsigned int kRefusedName = 1010;

uint64_t rounded(uint64_t size) {
    return (size + 511) / 512 * 512;
}

bool randomAccess(QzStream* stream) {
    return stream->getStat(nullptr) & Qz_STREAM_SEEK;
}

TarArchiveItem* tarItemOf(QzArchiveItem* item) {
    return item ? qzQuery<TarArchiveItem>(item) : nullptr;
}

// A member extraction makes from its header alone: a link, a device, a
// FIFO or a socket.
bool madeWithoutData(TarArchiveItem* member) {
    uint32_t const type = (member->getAttributes() >> 16) & S_IFMT;
    return member->isLink() != 0 || type == S_IFLNK || type == S_IFCHR || type == S_IFBLK ||
           type == S_IFIFO || type == S_IFSOCK;
}

// Entries that name nothing (an empty name of size 0) are dropped; files
// keep duplicates of one name in archive order, as tar extracts them; a
// member below a link or file member of the same path (d -> x, then
// d/child.txt) is kept beside it, for extraction to judge.
unsigned int addFlags(TarArchiveItem* item) {
    unsigned int flags = QzAddItem::RefuseNameless | QzAddItem::BothKinds;
    if (!(item->getFlags() & QzItemFlag::Folder)) flags |= QzAddItem::Append;
    return flags;
}

}  // namespace

QzPtr<TarExtractArchive> TarExtractArchive::create() {
    return qzMake<TarExtractArchive>();
}

void* TarExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, TarExtractArchive>(this, id);
}

Qz_ARCHIVE_TYPE TarExtractArchive::getArchiveType() {
    QzStream* const input = archiveStream();
    auto* const compress =
        input ? static_cast<QzCompressStream*>(input->getInterface(kCompressStream)) : nullptr;
    if (!compress) return Qz_ARCHIVE_TAR;
    switch (compress->getCompressMethodID()) {
        case Qz_COMPRESS_DEFLATE:
            return Qz_ARCHIVE_TAR_GZIP;
        case Qz_COMPRESS_BZIP2:
            return Qz_ARCHIVE_TAR_BZIP2;
        default:
            return Qz_ARCHIVE_TAR;
    }
}

void TarExtractArchive::reportRefused(ArchiveContext* context, TarArchiveItem* item) {
    // Nameless entries without data are dropped quietly: they name nothing.
    wchar_t const* const name = item->getName();
    if (!context || ((!name || !*name) && item->getSize() == 0)) return;
    // Nor is the entry of the archive's own folder ("./", as every tar made
    // with -C dir . holds): it is the root and needs no place.
    if (ArchiveFolder::namesItsFolder(name) &&
        ((item->getFlags() & QzItemFlag::Folder) || name[QzString::length(name) - 1] == L'/'))
        return;
    // An entry the tree cannot hold (a path through a file or link entry
    // of the same name) is told, never dropped in silence.
    context->notifyProgressResult(this, item, Qz_PROGRESS_INVALID_ITEM_NAME, item->getName(),
                                  kRefusedName);
}

uint64_t TarExtractArchive::skipEntry(QzStream* input, uint64_t size, bool seekable) {
    uint64_t const count = rounded(size);
    if (count == 0) return 0;
    if (seekable) {
        uint64_t const from = input->tell();
        uint64_t const end = input->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
        uint64_t const to = from + count <= end ? from + count : end;
        input->seek(static_cast<int64_t>(to), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        return to - from;
    }
    return qzformat::skipData(input, count);
}

unsigned int TarExtractArchive::layerCode(QzStream* input, unsigned int code) {
    if (code < QzTarError::BadChecksum || code > QzTarError::ShortData) return code;
    // Damage of the tar itself: the layer is read on to its end, where its
    // check tells whether the entries' bytes came through it sound.
    try {
        qzformat::skipData(input, qzformat::kAll);
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

bool TarExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    QzStream* const input = archiveStream();
    if (!input) throw QzException(QzErr::MissingObject);
    bool const seekable = randomAccess(input);
    if (!seekable) setArchiveFlags(getArchiveFlags() | QzArchiveFlag::Solid);
    qzformat::progressBegin(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, 0);
    unsigned int links = 0;
    uint64_t count = 0;
    bool const layered = getArchiveType() != Qz_ARCHIVE_TAR;
    layerFailure = 0;
    // Where the header being read began: the place a damaged one is told at.
    uint64_t place = 0;
    try {
        for (;;) {
            QzPtr<TarArchiveItem> const item = TarArchiveItem::create();
            place = input->tell();
            if (!item->readHeader(input)) break;
            QzArchiveItemUpdate* const added =
                rootFolder().addItem(item.get(), addFlags(item.get()));
            if (added) {
                ++count;
                if (concrete && concrete->notifyProgress(this, added, Qz_PROGRESS_DIR_LOAD, nullptr,
                                                         count, 0) == QzErr::Aborted)
                    throw QzException(QzErr::Aborted);
                if (added->getFlags() & QzItemFlag::Link) ++links;
            }
            uint64_t const size = item->getCompressSize();
            place = input->tell();
            if (skipEntry(input, size, seekable) != rounded(size))
                throw QzException(QzTarError::BadBlock);
        }
        // A compressed layer is read to its end, where its check is: the
        // tar may end long before (its end blocks, a record's padding).
        // Garbage after the layer's data is the file's: the listing is
        // whole, and ends with the warning.
        unsigned int result = 0;
        if (layered) {
            place = input->tell();
            qzformat::skipData(input, qzformat::kAll);
            auto const* const tail = qzQuery<QzTrailingGarbage>(input);
            if (tail && tail->trailingGarbage()) result = QzGZipError::TrailingGarbage;
        }
        establishLink(links);
        qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, result);
    } catch (QzException const& e) {
        // A name too deep for the tree is no damage: the archive is refused
        // with the name error rather than listed without the entry.
        auto const* const file = dynamic_cast<QzFileException const*>(&e);
        if (e.code == QzErr::Aborted || (file && file->getSystemError() == ENAMETOOLONG)) {
            qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
            throw;
        }
        // A damaged or cut archive: what was listed before the damage stays
        // and the damage is told; the damage of a compressed layer is every
        // entry's.
        qzListingDamaged(concrete, *this, e.code, place);
        if (layered) layerFailure = layerCode(input, e.code);
    } catch (...) {
        qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, 109);
        throw;
    }
    fileCount = itemCount(kFiles, true);
    return true;
}

QzPtr<QzStream> TarExtractArchive::temporaryCopy(QzArchiveContext* context, QzStream* source) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    if (concrete) {
        if (QzPtr<QzObject> const kept = concrete->getArchiveObject(this, kCopyName))
            if (auto* const stream = qzQuery<QzStream>(*kept)) return QzPtr<QzStream>(stream);
    } else if (ownCopy) {
        return ownCopy;
    }
    QzPtr<QzStream> copy = FileStream::createTemp(qzTempFolderOf(getArchiveOptions()).c_str(),
                                                  nullptr, kDeleteOnClose);
    source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    source->copyTo(copy.get(), qzformat::kAll, nullptr, nullptr);
    if (concrete)
        concrete->setArchiveObject(this, kCopyName, copy.get());
    else
        ownCopy = copy;
    return copy;
}

QzPtr<QzStream> TarExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                 unsigned int flags) {
    QzPtr<QzStream> source = qzformat::readerInput(context, this, archiveStream());
    if (!item) {
        if (flags == QzExtractFlag::Stored) return source;
        throw QzException(QzErr::InvalidArgument);
    }
    if (item->getFlags() & QzItemFlag::Folder) return {};
    if (!source) throw QzException(QzErr::MissingObject);
    if (TarArchiveItem* const tar = tarItemOf(item); tar && tar->isSparse())
        throw QzException(QzTarError::Sparse);
    source = positioned(context, source, item->getStreamOffset(0));
    QzPtr<QzStream> const window = SubStream::create(source.get(), item->getSize());
    QzPtr<QzStream> const data(
        ExtractArchiveItemStream::create(window.get(), item, flags, nullptr, nullptr, nullptr)
            .get());
    // Checked: the data must be as long as the header says, and a damaged
    // compressed layer is reported.
    QzPtr<ArchiveContext> const concrete(qzformat::concreteContext(context));
    uint64_t const size = item->getSize();
    QzPtr<QzArchiveItem> const held(item);
    return qzWithChecks(flags, data, [&] {
        return qzEndChecks(size, [this, concrete, held, size](QzStream*, uint64_t read, uint64_t) {
            if (read != size) throw QzException(QzTarError::ShortData);
            // Bytes that came through a failed layer never take a file's place.
            if (unsigned int const failed = checkLayer(concrete.get(), held.get()))
                throw QzException(failed);
        });
    });
}

QzPtr<QzStream> TarExtractArchive::positioned(QzArchiveContext* context, QzPtr<QzStream> source,
                                              uint64_t offset) {
    if (!(getArchiveFlags() & QzArchiveFlag::Solid)) {
        source->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    } else if (fileCount <= kStartOverLimit) {
        // A decompressing stream starts over when sought to 0.
        source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (qzformat::skipData(source.get(), offset) != offset)
            throw QzException(QzTarError::ShortData);
    } else {
        source = temporaryCopy(context, source.get());
        source->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    }
    return source;
}

QzPtr<QzStream> TarExtractArchive::storedBlocks(QzArchiveContext* context, TarArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> source = qzformat::readerInput(context, this, archiveStream());
    if (!source) throw QzException(QzErr::MissingObject);
    source = positioned(context, source, item->getHeaderOffset());
    return SubStream::create(source.get(), item->storedBlockBytes());
}

unsigned int TarExtractArchive::checkLayer(ArchiveContext* context, QzArchiveItem* item) {
    if (layerFailure == 0) return 0;
    if (context)
        context->notifyProgressResult(this, item, Qz_PROGRESS_CHECKSUM, nullptr, QzErr::CheckValue);
    return QzErr::CheckValue;
}

void TarExtractArchive::reportFailedMember(ArchiveContext* context, QzArchiveItem* item) {
    if (!context) return;
    QzString name;
    item->getFullName(name, nullptr, true);
    context->notifyProgressResult(this, item, Qz_PROGRESS_EXTRACT_FILE, name.c_str(),
                                  QzErr::CheckValue);
}

unsigned int TarExtractArchive::extractArchive(QzArchiveContext* context,
                                               QzExtractCallback callback, void* data,
                                               unsigned int flags) {
    unsigned int const archiveFlags = getArchiveFlags();
    bool const sequential = archiveFlags & QzArchiveFlag::Sequential;
    bool const solid = archiveFlags & QzArchiveFlag::Solid;
    if (!sequential && !solid)
        return ExtractArchive::extractArchive(context, callback, data, flags);
    QzPtr<QzStream> const input = qzformat::readerInput(context, this, archiveStream());
    if (!input && !sequential) throw QzException(QzErr::MissingObject);
    if (solid && input) input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // The listed entries in archive order: a forward-only pass meets them
    // by position, so entries of one name each get their own data.
    std::unordered_map<uint64_t, QzArchiveItem*> byOffset;
    if (!sequential) {
        QzPtr<QzIterator> const listed = itemIterator(kFilesAndFolders, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* const next = listed ? listed->next() : nullptr)
            if (!(next->getFlags() & QzItemFlag::VirtualFolder))
                byOffset.emplace(next->getStreamOffset(0), next);
    }
    unsigned int accepted = 0;
    // The callback may read an entry through extractStream (a hard link
    // whose target comes later), which moves the shared input: the walk
    // goes back to where it was.
    auto const resume = [&](uint64_t position) {
        if (sequential || input->tell() == position) return;
        input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (qzformat::skipData(input.get(), position) != position)
            throw QzException(QzTarError::ShortData);
    };
    bool const listedToDamage = archiveFlags & QzArchiveFlag::ListingDamaged;
    for (;;) {
        QzPtr<TarArchiveItem> const header = TarArchiveItem::create();
        try {
            if (!header->readHeader(input.get())) break;
        } catch (QzException const& e) {
            // The listing told this damage already: the walk ends there.
            if (sequential || !listedToDamage || e.code == QzErr::Aborted) throw;
            break;
        }
        uint64_t const size = header->getCompressSize();
        QzArchiveItem* item = nullptr;
        if (sequential) {
            item = rootFolder().addItem(header.get(), addFlags(header.get()));
            if (!item) reportRefused(qzformat::concreteContext(context), header.get());
        } else {
            auto const found = byOffset.find(header->getStreamOffset(0));
            if (found != byOffset.end()) item = found->second;
        }
        // A link or special member of a layer the listing found damaged is
        // made from its header alone, with no data whose checks would fail
        // it: it is told as failing them and not handed on, so that it takes
        // the place of nothing.
        bool const refused = item && layerFailure != 0 && madeWithoutData(header.get());
        if (refused) reportFailedMember(qzformat::concreteContext(context), item);
        if (!item || refused) {
            if (skipEntry(input.get(), size, false) != rounded(size)) break;
            continue;
        }
        QzPtr<QzStream> target;
        uint64_t const dataStart = sequential ? 0 : input->tell();
        unsigned int const answer = callback(context, item, QzExtractPhase::Begin, target, 0, data);
        if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
        resume(dataStart);
        if (answer == QzExtractAnswer::Stop) break;
        if (answer != 0) {
            if (skipEntry(input.get(), size, false) != rounded(size)) break;
            continue;
        }
        unsigned int const extract =
            callback(context, item, QzExtractPhase::Extract, target, 0, data);
        if (extract == QzErr::Aborted) throw QzException(QzErr::Aborted);
        resume(dataStart);
        if (extract != 0) {
            if (callback(context, item, QzExtractPhase::End, target, extract, data) ==
                QzErr::Aborted)
                throw QzException(QzErr::Aborted);
            // An entry left out (kept, or its target could not be made) is
            // passed over, and the walk goes on as every format's does.
            if (extract != QzExtractAnswer::Stop &&
                skipEntry(input.get(), size, false) == rounded(size))
                continue;
            break;
        }
        ++accepted;
        unsigned int result = 0;
        if (header->isSparse()) {
            result = QzTarError::Sparse;
            if (skipEntry(input.get(), size, false) != rounded(size))
                result = QzTarError::ShortData;
        } else if (!target) {
            if (skipEntry(input.get(), size, false) != rounded(size))
                result = QzTarError::ShortData;
        } else {
            uint64_t read = 0;
            input->copyTo(target.get(), size, &read, nullptr);
            if (read != size)
                result = QzTarError::ShortData;
            else if (qzformat::skipData(input.get(), rounded(size) - size) != rounded(size) - size)
                result = QzTarError::ShortData;
        }
        if (result == 0) result = checkLayer(qzformat::concreteContext(context), item);
        if (callback(context, item, QzExtractPhase::End, target, result, data) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        if (result == QzTarError::ShortData) break;
    }
    return accepted;
}
