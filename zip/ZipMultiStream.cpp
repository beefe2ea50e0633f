// ZipMultiStream: construction, segment selection, the end of a set, and the
// split-file scheme (finding, creating and naming segment files).
#include "zip/ZipMultiStream.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <random>

#include "archive/options/QzArchiveOptions.h"
#include "archive/update/ArchiveReplace.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipCentralDirEnd.h"

namespace {

std::atomic<QzFileSystem2*> g_volumeFileSystem{nullptr};

// A created segment must take this many bytes before it is used: a disk or
// folder with less room is refused at once.
constexpr uint32_t kReserveProbe = 16384;
// The first segment's marker is looked for in this many leading bytes (a
// self-extractor stub carries it inside them).
constexpr uint32_t kMarkerWindow = 64;
constexpr uint32_t kSpanMarker = 0x30304b50;
constexpr uint32_t kSplitSignature = 0x08074b50;
constexpr uint32_t kExecuteBits = 0111u << 16;
// Tries at a temporary name before the folder counts as unusable.
constexpr int kTemporaryTries = 16;

QzString extension(char const* format, uint32_t number) {
    char text[24];
    std::snprintf(text, sizeof text, format, number);
    return QzString(text, QZ_COUNT_ALL, 0);
}

QzString joined(wchar_t const* a, wchar_t const* b, wchar_t const* c = nullptr) {
    QzString out;
    if (a) out.append(a);
    if (b) out.append(b);
    if (c) out.append(c);
    return out;
}

bool hasExtension(QzString const& name, wchar_t const* ext) {
    unsigned int const n = name.length();
    unsigned int const m = QzString::length(ext);
    return n > m && QzString::compareIgnoreCase(name.c_str() + (n - m), ext) == 0;
}

void endFolder(QzString& folder) {
    if (!folder.isEmpty() && !folder.endsWith(L'/')) folder.append(L"/");
}

}  // namespace

QzFileSystem2* qzSetZipVolumeFileSystem(QzFileSystem2* fileSystem) noexcept {
    return g_volumeFileSystem.exchange(fileSystem);
}

QzFileSystem2& zipVolumeFileSystem() {
    if (QzFileSystem2* const given = g_volumeFileSystem.load()) return *given;
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

QzString ZipMultiStream::spanLabel(uint32_t disk) {
    char text[24];
    std::snprintf(text, sizeof text, "QzBACK# %03u", disk);
    return QzString(text, QZ_COUNT_ALL, 0);
}

QzPtr<ZipMultiStream> ZipMultiStream::create(QzArchiveContext* context, wchar_t const* name,
                                             QzStat const* status, uint64_t segmentSize,
                                             uint16_t flags, QzArchiveRootFolder* archive,
                                             QzArchiveOptions* options) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    QzPtr<ZipMultiStream> stream = qzMake<ZipMultiStream>();
    stream->construct(context, name, status, segmentSize, flags, archive, options);
    return stream;
}

void ZipMultiStream::construct(QzArchiveContext* ctx, wchar_t const* name, QzStat const* status,
                               uint64_t size, uint16_t mode, QzArchiveRootFolder* root,
                               QzArchiveOptions* opts) {
    if (status) {
        segmentStat = *status;
        mode |= ZipMultiFlag::HasStatus;
    }
    flags = mode;
    segmentSize = size;
    if (ctx) {
        if (QzPtr<QzSplitArchiveListener> split = ctx->getSplitListener()) listener = split;
    }
    zipVolumeFileSystem().getFullPath(streamName, name);
    segmentPath = streamName;
    wchar_t const* const full = streamName.c_str();
    wchar_t const* const last = qzFileNameFindName(full);
    folder = QzString();
    if (last && last != full) folder.append(full, static_cast<unsigned int>(last - full));
    fileName = QzString(last);
    baseName = fileName;
    for (wchar_t const* ext : {L".zip", L".exe", L".z01"}) {
        if (hasExtension(fileName, ext)) {
            baseName.truncate(fileName.length() - 4);
            break;
        }
    }
    // Only the disk check of a written set uses the context. A read set
    // holding it would close a ring: the context keeps the archive's
    // stream, which is this set.
    if (mode & ZipMultiFlag::Write) context = ctx;
    options = opts;
    archive = root;
}

ZipMultiStream::~ZipMultiStream() {
    // A written set that never completed leaves nothing behind.
    if (writeMode() && !completed) {
        MultiStream::close();
        removeTemporaries();
    }
}

ZipMultiStream* ZipMultiStream::from(QzStream* stream) {
    auto* const part = qzQuery<QzVolumeSet>(stream);
    return part ? dynamic_cast<ZipMultiStream*>(part) : nullptr;
}

void* ZipMultiStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<MultiStream, QzVolumeSet>(this, id);
}

void ZipMultiStream::releaseContext() {
    context = nullptr;
    archive = nullptr;
}

// ---- segments -------------------------------------------------------------

bool ZipMultiStream::openSegment(uint32_t segment) {
    if (segment == Qz_SEGMENT_CURRENT) segment = currentSegment;
    // Reading a set of known count, the last segment has its number.
    if (!writeMode() && segment == Qz_SEGMENT_LAST && !(flags & ZipMultiFlag::OpenEnded))
        segment = segmentCount - 1;
    if (segmentStream && segment == currentSegment) return true;
    QzPtr<QzStream> stream;
    if (writeMode()) {
        stream = isSpanned() ? createSpanSegment(segment) : createSplitSegment(segment);
    } else {
        stream = isSpanned() ? loadSpanSegment(segment) : loadSplitSegment(segment);
    }
    if (!stream) return false;
    segmentStream = stream;
    currentSegment = segment;
    if (segment != Qz_SEGMENT_LAST && segment >= segmentCount) segmentCount = segment + 1;
    return true;
}

void ZipMultiStream::readCountUnknown() {
    if (writeMode() || (flags & ZipMultiFlag::OpenEnded)) return;
    if (segmentCount <= 1 && currentSegment == 0) {
        // Segment 0 was the named file itself, taken for the last one; with
        // the count unknown it is the ".z01" when there is one.
        MultiStream::close();
        setSegmentName(0, nullptr);
        sfxFlag = false;
    }
    flags |= ZipMultiFlag::OpenEnded;
}

uint64_t ZipMultiStream::segmentFileSize(uint32_t segment) {
    auto const known = sizes.find(segment);
    if (known != sizes.end()) return known->second;
    QzPtr<QzStream> stream;
    if (segmentStream && segment == currentSegment) {
        stream = segmentStream;
    } else {
        stream = isSpanned() ? loadSpanSegment(segment) : loadSplitSegment(segment);
    }
    if (!stream) throw QzException(QzErr::SegmentOpen);
    uint64_t const at = stream->tell();
    uint64_t const size = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    stream->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    sizes[segment] = size;
    return size;
}

// ---- the end of the set ---------------------------------------------------

bool ZipMultiStream::loadEndFrom(QzPtr<QzStream> file, ZipCentralDirEnd& end) {
    unsigned long long position = 0;
    unsigned int length = 0;
    if (!end.find(file.get(), &position, &length)) return false;
    // The records name the segment they stand in; loaded through this
    // stream once it is that segment, a ZIP64 record in another segment is
    // reached by its number.
    uint32_t segment = 0;
    {
        ZipCentralDirEnd probe(1);
        file->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        unsigned char fixed[ZipCentralDirEnd::kEndSize];
        if (qzStreamReadFull(file.get(), fixed, sizeof fixed) != sizeof fixed)
            throw QzException(1103);
        probe.readZip32(fixed, sizeof fixed, true);
        segment = probe.getSegment();
    }
    if (segment == 0xFFFF && position >= ZipCentralDirEnd::kLocatorSize) {
        // The ZIP64 locator in front tells the number: its total of disks.
        unsigned char locator[ZipCentralDirEnd::kLocatorSize];
        file->seek(static_cast<int64_t>(position - ZipCentralDirEnd::kLocatorSize), Qz_SEEK_BEGIN,
                   Qz_SEGMENT_CURRENT);
        if (qzStreamReadFull(file.get(), locator, sizeof locator) == sizeof locator &&
            qzLoadUINT32(locator) == ZipCentralDirEnd::kLocatorSignature) {
            uint32_t const disks = qzLoadUINT32(locator + 16);
            segment = disks == 0 ? 0 : disks - 1;
        }
    }
    segmentStream = std::move(file);
    currentSegment = segment;
    loadCentral(segment);
    segmentStream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    end.load(this, length);
    return true;
}

bool ZipMultiStream::loadCentralDirEnd(ZipCentralDirEnd& end) {
    // The file named may be the last segment itself.
    QzPtr<QzStream> named = openFile(nullptr, streamName.c_str(), nullptr);
    // A name that leads nowhere, with no last segment found by its names
    // either, is a missing file, not a set without its end.
    bool const namedMissing = !named;
    if (named) {
        try {
            if (loadEndFrom(named, end)) return true;
        } catch (QzException const& failure) {
            // Bytes of an earlier segment that look like an end record: the
            // last segment is looked for by its own names.
            if (failure.code == QzErr::SegmentOpen || failure.code == QzErr::Aborted) throw;
        }
    }
    for (;;) {
        MultiStream::close();
        currentSegment = 0;
        segmentCount = 1;
        // A file found before without end records is not tried again.
        setSegmentName(0, nullptr);
        // The listener was asked already when no last segment opened.
        if (!openSegment(Qz_SEGMENT_LAST)) {
            if (namedMissing)
                throw QzFileException(QzErr::FileNotFound, streamName.c_str(), ENOENT);
            return false;
        }
        if (loadEndFrom(segmentStream, end)) return true;
        MultiStream::close();
        if (!loadSegment(Qz_SEGMENT_LAST)) return false;
    }
}

void ZipMultiStream::loadCentral(uint32_t segment) {
    currentSegment = segment;
    segmentCount = segment + 1;
    if (segment != 0) {
        setSegmentName(segment, segmentPath.c_str());
        // The first segment is looked for by its numbered names.
        setSegmentName(0, nullptr);
    }
    flags &= static_cast<uint16_t>(~ZipMultiFlag::Spanned);
    if (folder.isEmpty() || segment == 0) return;
    QzFileSystem2& fs = zipVolumeFileSystem();
    if (fs.getDriveType(folder.c_str()) != Qz_DRIVE_REMOVABLE) return;
    QzString label;
    fs.getVolumeLabel(label, folder.c_str());
    if (QzString::compare(label.c_str(), spanLabel(segment + 1).c_str()) == 0)
        flags |= ZipMultiFlag::Spanned;
}

bool ZipMultiStream::askFolder(uint32_t told, bool newDisk) {
    for (;;) {
        if (!listener) throw QzException(QzErr::MissingObject);
        QzString answer = folder;
        unsigned int const reply =
            listener->onNeedDirectory(told, newDisk, fileName.c_str(), answer);
        // A ZIP set is not read with a segment left out.
        if (reply == QzSplitAnswer::Abort || reply == QzSplitAnswer::Unanswered)
            throw QzException(QzErr::Aborted);
        if (reply != QzSplitAnswer::Retry) return false;
        QzStat found;
        found.setUsageMask(0xFFFF);
        if (answer.isEmpty() || !zipVolumeFileSystem().getFileStat(found, answer.c_str(), nullptr))
            continue;
        if (!found.isFolder()) {
            // A file stands for the folder it is in.
            wchar_t const* const full = answer.c_str();
            wchar_t const* const last = qzFileNameFindName(full);
            QzString parent;
            if (last && last != full) parent.append(full, static_cast<unsigned int>(last - full));
            answer = parent;
        }
        endFolder(answer);
        folder = answer;
        segmentPath = joined(folder.c_str(), fileName.c_str());
        return true;
    }
}

bool ZipMultiStream::loadSegment(uint32_t segment) {
    return askFolder(segment, writeMode());
}

// ---- split files: reading -------------------------------------------------

QzPtr<QzStream> ZipMultiStream::loadSplitSegment(uint32_t segment) {
    bool const openEnded = (flags & ZipMultiFlag::OpenEnded) != 0;
    if (!openEnded && segment != Qz_SEGMENT_LAST && segment >= segmentCount) return {};
    bool const last = segment == Qz_SEGMENT_LAST || (!openEnded && segment == segmentCount - 1);
    uint32_t const told = (!openEnded && last) ? Qz_SEGMENT_LAST : segment;
    for (;;) {
        QzPtr<QzStream> found;
        bool foundLast = false;
        auto attempt = [&](wchar_t const* name, QzString const& ext) {
            if (!found)
                found = openFile(folder.c_str(), name, ext.isEmpty() ? nullptr : ext.c_str());
        };
        if (segment != Qz_SEGMENT_LAST) {
            if (wchar_t const* const recorded = getSegmentName(segment); recorded && *recorded)
                found = openFile(nullptr, recorded, nullptr);
        }
        QzString const zip(L".zip");
        QzString const exe(L".exe");
        QzString const none;
        if (last) {
            attempt(baseName.c_str(), zip);
            attempt(fileName.c_str(), zip);
            attempt(fileName.c_str(), none);
        } else {
            QzString const zNN = extension(".z%02u", segment + 1);
            attempt(baseName.c_str(), zNN);
            attempt(fileName.c_str(), zNN);
            if (segment >= 99) {
                QzString const nnn = extension(".%03u", segment + 1);
                attempt(baseName.c_str(), nnn);
                attempt(fileName.c_str(), nnn);
            }
            if (segment == 0 && sfxFlag) {
                attempt(baseName.c_str(), exe);
                attempt(fileName.c_str(), exe);
            }
            if (openEnded && !found) {
                attempt(baseName.c_str(), zip);
                attempt(fileName.c_str(), zip);
                attempt(fileName.c_str(), none);
                attempt(baseName.c_str(), exe);
                attempt(fileName.c_str(), exe);
                if (found) foundLast = true;
            }
        }
        if (found) {
            if (foundLast) {
                segmentCount = segment + 1;
                flags &= static_cast<uint16_t>(~ZipMultiFlag::OpenEnded);
            }
            if (segment != Qz_SEGMENT_LAST) setSegmentName(segment, segmentPath.c_str());
            return found;
        }
        if (!askFolder(told, false)) {
            flags &= static_cast<uint16_t>(~ZipMultiFlag::OpenEnded);
            return {};
        }
    }
}

// ---- split files: writing -------------------------------------------------

QzPtr<QzStream> ZipMultiStream::createTemporary(uint32_t segment, QzString& path) {
    static std::atomic<uint32_t> serial{0};
    std::random_device random;
    for (int i = 0; i < kTemporaryTries; ++i) {
        std::string const tag = qzSegmentTempName(segment, random() ^ serial.fetch_add(1));
        path = joined(folder.c_str(), QzString(tag.c_str(), QZ_COUNT_ALL, 0).c_str());
        unsigned int error = 0;
        // Made new: nothing that stands at the name, a link included, is
        // opened or replaced.
        QzPtr<QzStream> stream = FileStream::create(path.c_str(), Qz_FILE_READ_WRITE, 0,
                                                    Qz_FILE_CREATE_NEW, &error, nullptr, 0);
        if (stream) {
            // Recorded where a record is kept (the archive's lock), so that
            // a run killed before the set is complete leaves it to the next.
            if (auto* const file = qzQuery<FileStream>(stream.get()))
                qzTellTempBeside(qzfs::narrow(path.c_str()).c_str(), file->descriptor());
            return stream;
        }
        if (error != QzErr::FileExists) return {};
    }
    return {};
}

QzPtr<QzStream> ZipMultiStream::createSplitSegment(uint32_t segment) {
    if (segment == Qz_SEGMENT_LAST) throw QzException(QzErr::InvalidArgument);
    // A segment written before is opened again, never made anew.
    if (auto const had = pending.find(segment); had != pending.end()) {
        MultiStream::close();
        return FileStream::create(had->second.temporary.c_str(), Qz_FILE_READ_WRITE, 0,
                                  Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    }
    if (segment == 1 && segmentStream) adjustSpanSignature();
    MultiStream::close();
    for (;;) {
        QzString path;
        if (QzPtr<QzStream> made = createTemporary(segment, path)) {
            bool usable = false;
            try {
                usable = made->reserve(kReserveProbe, 0) && made->setSize(0);
            } catch (QzException const&) {
                usable = false;
            }
            if (usable) {
                pending[segment] = Pending{path, folder};
                setSegmentName(segment, path.c_str());
                return made;
            }
            made->close();
            zipVolumeFileSystem().deleteFile(path.c_str());
        }
        // Give-up answers end the run here: a writer told "no segment"
        // would only ask again with its next write.
        if (!askFolder(segment, false)) throw QzException(QzErr::SegmentOpen);
    }
}

bool ZipMultiStream::adjustSpanSignature() {
    if (!segmentStream) return false;
    QzStream* const first = segmentStream.get();
    uint64_t const at = first->tell();
    first->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    unsigned char head[kMarkerWindow];
    uint32_t const got = qzStreamReadFull(first, head, kMarkerWindow);
    bool changed = false;
    // A segment size below the window leaves fewer bytes; the marker is
    // still looked for in them.
    if (unsigned char const* marker = BufferUtil::findSignature(head, got, kSpanMarker, true)) {
        unsigned char signature[4];
        qzStoreUINT32(signature, kSplitSignature);
        first->seek(marker - head, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (first->write(signature, sizeof signature) != sizeof signature)
            throw QzException(QzErr::ShortWrite);
        changed = true;
    }
    first->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return changed;
}

QzString ZipMultiStream::finalName(uint32_t segment, uint32_t count) const {
    auto const held = pending.find(segment);
    QzString const& in = held != pending.end() ? held->second.folder : folder;
    bool const stub = (flags & ZipMultiFlag::Sfx) != 0;
    if (stub && segment == 0) return joined(in.c_str(), baseName.c_str(), L".exe");
    if (segment + 1 == count)
        return stub ? joined(in.c_str(), baseName.c_str(), L".zip")
                    : joined(in.c_str(), fileName.c_str());
    return joined(in.c_str(), baseName.c_str(), extension(".z%02u", segment + 1).c_str());
}

void ZipMultiStream::commitSplit() {
    QzFileSystem2& fs = zipVolumeFileSystem();
    uint32_t const count = segmentCount;
    bool const stub = (flags & ZipMultiFlag::Sfx) != 0;
    // Status first, while nothing carries a final name; the last segment is
    // renamed last, so that a set interrupted here lacks its ".zip".
    for (uint32_t n = 0; n < count; ++n) {
        auto const held = pending.find(n);
        if (held == pending.end()) throw QzException(QzErr::SegmentOpen);
        if (flags & ZipMultiFlag::HasStatus) {
            QzStat record = segmentStat;
            // Only the stub's segment runs.
            if (stub && n != 0 && (record.getUsageMask() & QzStatMask::Attributes))
                record.setAttributes(record.getAttributes() & ~kExecuteBits);
            fs.setFileStat(held->second.temporary.c_str(), record, QZ_FS_EXACT_MODE);
        }
    }
    for (uint32_t n = 0; n < count; ++n) {
        Pending const& held = pending.at(n);
        QzString const target = finalName(n, count);
        if (!fs.moveFile(held.temporary.c_str(), target.c_str()))
            throw QzFileException(QzErr::FileWrite, target.c_str(), 0);
        setSegmentName(n, target.c_str());
    }
    pending.clear();
    removeStale(count);
}

void ZipMultiStream::removeStale(uint32_t count) {
    QzFileSystem2& fs = zipVolumeFileSystem();
    // Segments of an earlier set beyond the new one's numbered ones: the
    // new set names segments 1 .. count - 1 with numbers.
    for (uint32_t number = count;; ++number) {
        bool any = false;
        for (char const* format : {".z%02u", ".%03u"}) {
            if (format[1] != 'z' && number < 100) continue;
            QzString const path =
                joined(folder.c_str(), baseName.c_str(), extension(format, number).c_str());
            QzStat found;
            found.setUsageMask(QzStatMask::Attributes);
            if (!fs.getFileStat(found, path.c_str(), nullptr) || found.isFolder()) continue;
            any = true;
            fs.deleteFile(path.c_str());
        }
        if (!any) return;
    }
}

void ZipMultiStream::removeTemporaries() noexcept {
    for (auto const& [segment, held] : pending) {
        try {
            zipVolumeFileSystem().deleteFile(held.temporary.c_str());
        } catch (...) {
            // The others are still removed.
        }
    }
    pending.clear();
}

// ---- closing, deleting, cloning -------------------------------------------

void ZipMultiStream::close() {
    MultiStream::close();
    if (!writeMode() || completed) return;
    completed = true;
    if (isSpanned()) {
        if ((flags & ZipMultiFlag::HasStatus) && !segmentPath.isEmpty()) {
            QzStat record = segmentStat;
            if ((flags & ZipMultiFlag::Sfx) && currentSegment > 1 &&
                (record.getUsageMask() & QzStatMask::Attributes))
                record.setAttributes(record.getAttributes() & ~kExecuteBits);
            zipVolumeFileSystem().setFileStat(segmentPath.c_str(), record, QZ_FS_EXACT_MODE);
        }
        return;
    }
    try {
        commitSplit();
    } catch (...) {
        removeTemporaries();
        throw;
    }
}

unsigned int ZipMultiStream::deleteFiles() {
    MultiStream::close();
    QzFileSystem2& fs = zipVolumeFileSystem();
    if (writeMode() && !completed) {
        completed = true;
        removeTemporaries();
        if (isSpanned() && !segmentPath.isEmpty()) fs.deleteFile(segmentPath.c_str());
    } else if (flags & ZipMultiFlag::Sfx) {
        if (!segmentPath.isEmpty()) fs.deleteFile(segmentPath.c_str());
    } else {
        for (uint32_t n = 0; n < segmentCount; ++n) {
            wchar_t const* const name = getSegmentName(n);
            if (name && *name) fs.deleteFile(name);
        }
    }
    segmentCount = 1;
    clearSegmentNames();
    return 0;
}

QzPtr<QzStream> ZipMultiStream::clone() {
    if (writeMode() || segmentCount != 1) return {};
    if (!openSegment(Qz_SEGMENT_CURRENT)) return {};
    if (!segmentStream->clone()) return {};
    QzPtr<ZipMultiStream> copy =
        create(context.get(), segmentPath.c_str(),
               (flags & ZipMultiFlag::HasStatus) ? &segmentStat : nullptr, segmentSize,
               static_cast<uint16_t>(flags & ~ZipMultiFlag::HasStatus), archive, options.get());
    if (listener) copy->listener = listener;
    copy->currentSegment = currentSegment;
    copy->segmentCount = segmentCount;
    copy->sfxFlag = sfxFlag;
    return QzPtr<QzStream>(static_cast<QzStream*>(static_cast<MultiStream*>(copy.get())));
}
