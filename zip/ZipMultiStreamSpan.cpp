// ZipMultiStream over removable disks: reading a disk of a spanned set by its
// volume label, preparing each new disk for writing, and the disk check.
//
// Linux names no drives: a disk is the folder it is mounted at, so the drive
// of a path is its folder (not its first three characters), and the file
// system reports no folder as removable. Spanning therefore only runs where
// a file system of our own (a test double) says so; on fixed media the
// archive layer writes one plain file, and a set is read as split files.
#include <new>

#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipCheckFormat.h"
#include "zip/ZipMultiStream.h"

namespace {

constexpr wchar_t kSetLabelPrefix[] = L"QzBACK";

// The folder of path with its trailing "/"; empty when path has none.
QzString driveOf(wchar_t const* path) {
    QzString drive;
    wchar_t const* const last = qzFileNameFindName(path);
    if (last && last != path) drive.append(path, static_cast<unsigned int>(last - path));
    return drive;
}

bool sameLabel(QzString const& a, QzString const& b) {
    return QzString::compareIgnoreCase(a.c_str() ? a.c_str() : L"", b.c_str() ? b.c_str() : L"") ==
           0;
}

}  // namespace

// ---- the disk check -------------------------------------------------------

CheckFormat::CheckFormat(QzArchiveContext* ctx, QzSplitArchiveListener* split,
                         QzArchiveRootFolder* root, Qz_DISK_FMT option)
    : context(ctx), listener(split), archive(root), formatOption(option) {}

bool CheckFormat::getVolumeName(QzString& label, wchar_t const* path) {
    try {
        zipVolumeFileSystem().getVolumeLabel(label, path);
        return true;
    } catch (QzException const&) {
        return false;
    }
}

bool CheckFormat::doFormat(wchar_t const*, bool) {
    return false;
}

unsigned int CheckFormat::doCheck(wchar_t const* path, bool& overwriteAll,
                                  QzDate const& previousDate) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    if (!listener) throw QzException(QzErr::MissingObject);
    QzFileSystem2& fs = zipVolumeFileSystem();
    QzString const drive = driveOf(path);
    if (drive.isEmpty() || fs.getDriveType(drive.c_str()) != Qz_DRIVE_REMOVABLE) return Accepted;

    QzString label;
    fs.getVolumeLabel(label, drive.c_str());
    bool lowSpace = false;
    if (formatOption == Qz_DISK_FMT_NONE) {
        uint64_t free = 0;
        lowSpace = !fs.getFreeSpace(drive.c_str(), free) || free <= kLowSpace;
    }

    auto overwrite = [&]() -> bool {
        if (overwriteAll) return true;
        unsigned int const answer = listener->askOverwrite(label.c_str(), overwriteAll);
        if (answer == QzSplitAnswer::Abort) throw QzException(QzErr::Aborted);
        return answer == 0;
    };
    if (QzString::compareIgnoreCase(label.c_str() ? label.c_str() : L"", kSetLabelPrefix, 6) == 0) {
        QzStat found;
        found.setUsageMask(0xFFFF);
        bool const exists = fs.getFileStat(found, path, nullptr);
        if (exists && (found.getUsageMask() & QzStatMask::ModifyDate) &&
            found.getModifyDate() == previousDate) {
            listener->onDisplayError(QzSplitError::DiskUsed);
            return OtherDisk;
        }
        if (exists) {
            // The old file goes: its room counts as free.
            lowSpace = false;
            if (!overwrite()) return OtherDisk;
        } else if (!lowSpace && !overwrite()) {
            return OtherDisk;
        }
    }
    if (lowSpace) {
        listener->onDisplayError(QzSplitError::DiskFull);
        return OtherDisk;
    }

    QzString const probe = [&] {
        QzString p = drive;
        p.append(kProbeName);
        return p;
    }();
    unsigned int error = 0;
    QzPtr<QzStream> test = FileStream::create(probe.c_str(), Qz_FILE_READ_WRITE, 0,
                                              Qz_FILE_CREATE_NEW, &error, nullptr, 0);
    if (!test || !test->isOpen()) {
        listener->onDisplayError(QzSplitError::WriteProtected);
        return OtherDisk;
    }
    test->close();
    fs.deleteFile(probe.c_str());

    if (formatOption == Qz_DISK_FMT_WIPE &&
        !qzFileWipe(context.get(), archive, nullptr, drive.c_str(), Qz_FILE_WIPE_NONE)) {
        listener->onDisplayError(QzSplitError::WipeFailed);
        return OtherDisk;
    }
    return Accepted;
}

// ---- reading a disk -------------------------------------------------------

QzPtr<QzStream> ZipMultiStream::loadSpanSegment(uint32_t segment) {
    QzFileSystem2& fs = zipVolumeFileSystem();
    QzString const wanted = spanLabel(segment + 1);
    bool const known = !(flags & ZipMultiFlag::OpenEnded);
    uint32_t const told = (known && segment + 1 == segmentCount) ? Qz_SEGMENT_LAST : segment;
    for (;;) {
        QzString label;
        fs.getVolumeLabel(label, folder.c_str());
        bool const numbered = segment > segmentCount || segmentCount > 1;
        bool const wrongDisk = numbered && !label.isEmpty() && !sameLabel(label, wanted);
        if (!wrongDisk) {
            if (QzPtr<QzStream> found = openFile(folder.c_str(), fileName.c_str(), nullptr))
                return found;
        }
        if (!listener) throw QzException(QzErr::MissingObject);
        QzString answer = folder;
        unsigned int const reply = listener->onNeedDirectory(told, false, fileName.c_str(), answer);
        // A ZIP set is not read with a segment left out.
        if (reply == QzSplitAnswer::Abort || reply == QzSplitAnswer::Unanswered)
            throw QzException(QzErr::Aborted);
        if (reply != QzSplitAnswer::Retry) return {};
        if (!answer.isEmpty() && !answer.endsWith(L'/')) answer.append(L"/");
        folder = answer;
    }
}

// ---- preparing a disk -----------------------------------------------------

QzPtr<QzStream> ZipMultiStream::createSpanSegment(uint32_t segment) {
    QzFileSystem2& fs = zipVolumeFileSystem();
    if (fs.getDriveType(folder.c_str()) != Qz_DRIVE_REMOVABLE)
        throw QzException(QzErr::InvalidArgument);
    if (segment == 1 && segmentStream) {
        adjustSpanSignature();
        fs.setVolumeLabel(folder.c_str(), spanLabel(1).c_str());
    }
    if (segmentStream) {
        MultiStream::close();
        if (flags & ZipMultiFlag::HasStatus)
            fs.setFileStat(segmentPath.c_str(), segmentStat, QZ_FS_EXACT_MODE);
    }
    CheckFormat check(context.get(), listener.get(), archive,
                      options ? options->getFormatOption() : Qz_DISK_FMT_NONE);
    QzDate previous;
    QzString path = segmentPath.isEmpty() ? streamName : segmentPath;
    bool firstPass = true;
    for (;;) {
        bool tryCreate = false;
        if (firstPass && segment >= 1) {
            // The full disk is still in the drive: its file's date tells it
            // apart when it is offered again.
            QzStat full;
            full.setUsageMask(QzStatMask::ModifyDate);
            try {
                if (fs.getFileStat(full, path.c_str(), nullptr) &&
                    (full.getUsageMask() & QzStatMask::ModifyDate))
                    previous = full.getModifyDate();
            } catch (QzException const&) {
                previous = QzDate();
            }
            tryCreate = true;
        } else if (check.doCheck(path.c_str(), overwriteAll, previous) == CheckFormat::Accepted) {
            QzStat old;
            old.setUsageMask(QzStatMask::Attributes);
            if (fs.getFileStat(old, path.c_str(), nullptr)) fs.deleteFile(path.c_str());
            tryCreate = true;
        }
        firstPass = false;
        if (tryCreate) {
            unsigned int error = 0;
            QzStat const* const status = (flags & ZipMultiFlag::HasStatus) ? &segmentStat : nullptr;
            if (QzPtr<QzStream> made = FileStream::create(path.c_str(), Qz_FILE_READ_WRITE, 0,
                                                          Qz_FILE_CREATE_NEW, &error, status, 0)) {
                if (segment >= 1) fs.setVolumeLabel(folder.c_str(), spanLabel(segment + 1).c_str());
                segmentPath = path;
                setSegmentName(segment, path.c_str());
                return made;
            }
        }
        if (!listener) throw QzException(QzErr::MissingObject);
        QzString answer = folder;
        // Nothing but "look again" goes on: a writer cannot leave a disk out.
        if (listener->onNeedDirectory(segment, true, fileName.c_str(), answer) !=
            QzSplitAnswer::Retry)
            throw QzException(QzErr::Aborted);
        if (!answer.isEmpty() && !answer.endsWith(L'/')) answer.append(L"/");
        folder = answer;
        path = folder;
        path.append(fileName.c_str());
    }
}
