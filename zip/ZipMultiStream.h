#pragma once
// ZipMultiStream (class 169): a ZIP archive stored in several files, read and
// written as one stream with segment numbers. Split sets are files side by
// side (archive.z01, archive.z02, ..., archive.zip); spanned sets are one
// file of the same name per removable disk, the disks labelled
// "QzBACK# 001", "QzBACK# 002", .... The split scheme is in
// ZipMultiStream.cpp, the removable-disk scheme and its disk check in
// ZipMultiStreamSpan.cpp.
//
// A written split set never overwrites a file in place: every segment is
// written under a temporary name in its folder and all of them take their
// final names when the set is closed complete; an older set's segments of
// higher numbers are removed only then. A set given up (deleteFiles, or
// released without being closed) removes its temporaries and leaves what
// stood under the final names.
#include <cstdint>
#include <map>

#include "archive/QzVolumeSet.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class QzArchiveOptions;
class ZipCentralDirEnd;

// Codes of QzSplitArchiveListener::onDisplayError sent by the disk check.
namespace QzSplitError {
constexpr unsigned short DiskFull = 0;
constexpr unsigned short DiskUsed = 1;  // the disk just filled in this run
constexpr unsigned short WriteProtected = 2;
constexpr unsigned short WipeFailed = 5;
}  // namespace QzSplitError

// Flag bits of a ZIP volume set beside those of QzZipMultiMode and
// QzMultiFlags.
namespace ZipMultiFlag {
constexpr uint16_t Write = 0x01;
constexpr uint16_t Sfx = 0x02;      // the first segment is a self-extractor, named ".exe"
constexpr uint16_t Spanned = 0x04;  // one segment per removable disk
constexpr uint16_t HasStatus = 0x10;
constexpr uint16_t OpenEnded = 0x20;  // the count is not known: read on to the ".zip"
constexpr uint16_t NoShare = 0x80;
}  // namespace ZipMultiFlag

// The file system the volume sets ask about drives, labels, free space,
// file status, renames and deletions; null (the default) is the process's.
// Returns the one before. For tests, which put a double in for the drives
// of removable disks that Linux does not report.
QzFileSystem2* qzSetZipVolumeFileSystem(QzFileSystem2* fileSystem) noexcept;
// The one in force: the one set, else the process's (none: 102).
QzFileSystem2& zipVolumeFileSystem();

class ZipMultiStream final : public MultiStream, public QzVolumeSet {
    friend struct QzMaker;

  public:
    // The volume label of disk number (counted from 1) of a spanned set.
    static QzString spanLabel(uint32_t disk);

    // Nothing is opened yet. A null name throws 104; no memory 101. The
    // listener is the context's split listener (may be absent until a
    // segment must be asked for: then 102). Only a set being written keeps
    // a counted reference to the context, until releaseContext.
    static QzPtr<ZipMultiStream> create(QzArchiveContext* context, wchar_t const* name,
                                        QzStat const* status, uint64_t segmentSize, uint16_t flags,
                                        QzArchiveRootFolder* archive, QzArchiveOptions* options);
    // The volume set behind stream, or null.
    static ZipMultiStream* from(QzStream* stream);

    // 169 its QzVolumeSet part; 32, 58, 149 and 66 as MultiStream.
    void* getInterface(unsigned int id) override;
    // Only a read set of one segment clones (to a new set over the same
    // file); anything else gives an empty pointer.
    QzPtr<QzStream> clone() override;
    // Reading: closes the current segment. Writing: the set is complete; the
    // segments take their final names (status applied) and stale segments
    // of an older, longer set are removed. Later closes do nothing more.
    void close() override;
    // Segment Qz_SEGMENT_CURRENT is the current one; when reading a set of
    // known count, Qz_SEGMENT_LAST is its last numbered segment.
    bool openSegment(uint32_t segment) override;

    wchar_t const* getStreamName() const override { return MultiStream::getStreamName(); }
    uint16_t getFlags() const override { return MultiStream::getFlags(); }
    uint32_t getSegmentCount() override { return MultiStream::getSegmentCount(); }
    wchar_t const* getSegmentName(uint32_t segment) const override {
        return MultiStream::getSegmentName(segment);
    }
    unsigned int deleteFiles() override;
    void releaseContext() override;

    // Finds and loads the end records, walking to the last segment (by its
    // names, or asking the listener); false when the listener gave up.
    bool loadCentralDirEnd(ZipCentralDirEnd& end);
    // The end records stand in segment: the count becomes segment + 1, and
    // the scheme (split or spanned) is chosen.
    void loadCentral(uint32_t segment);
    // Asks the listener for the folder of segment; false when it gave up,
    // 4 when it aborted.
    bool loadSegment(uint32_t segment);
    // Reading without the end records: the count is not known, so reads go
    // on into further segments while their files are found, the one under
    // the set's final name (".zip") ending it. A set that knows no more than
    // its named file starts again from the first segment, and no program of
    // the same base name is taken for that one. Does nothing when writing.
    void readCountUnknown();
    // The first segment's leading 0x30304b50 becomes 0x08074b50; false when
    // there was no marker.
    bool adjustSpanSignature();
    // The byte size of segment's file, found (or asked for) without making
    // it current; a segment that cannot be had throws 203.
    uint64_t segmentFileSize(uint32_t segment);

    bool isSfx() const noexcept { return sfxFlag; }
    void setSfx(bool value) noexcept { sfxFlag = value; }
    bool isSpanned() const noexcept { return (flags & ZipMultiFlag::Spanned) != 0; }

  private:
    ZipMultiStream() = default;
    ~ZipMultiStream() override;

    void construct(QzArchiveContext* context, wchar_t const* name, QzStat const* status,
                   uint64_t size, uint16_t mode, QzArchiveRootFolder* root,
                   QzArchiveOptions* options);

    // Split files (ZipMultiStream.cpp).
    QzPtr<QzStream> loadSplitSegment(uint32_t segment);
    QzPtr<QzStream> createSplitSegment(uint32_t segment);
    // Removable disks (ZipMultiStreamSpan.cpp).
    QzPtr<QzStream> loadSpanSegment(uint32_t segment);
    QzPtr<QzStream> createSpanSegment(uint32_t segment);

    // The end records found in file, a stream over the file at segmentPath:
    // loaded through this stream once their segment is known.
    bool loadEndFrom(QzPtr<QzStream> file, ZipCentralDirEnd& end);
    // The listener's folder for segment taken as the new folder (a file
    // names its folder): false when it gave up; retries while the answer
    // names nothing.
    bool askFolder(uint32_t told, bool newDisk);
    // A temporary file for segment in the current folder, made new.
    QzPtr<QzStream> createTemporary(uint32_t segment, QzString& path);
    // Where segment of a finished split set of count segments goes.
    QzString finalName(uint32_t segment, uint32_t count) const;
    void commitSplit();
    void removeStale(uint32_t count);
    void removeTemporaries() noexcept;

    QzString folder;    // with its trailing "/"
    QzString fileName;  // the last component of the stream name
    QzString baseName;  // fileName without ".zip", ".exe" or ".z01"
    bool overwriteAll = false;
    bool sfxFlag = true;
    QzArchiveRootFolder* archive = nullptr;
    QzPtr<QzArchiveContext> context;
    QzPtr<QzArchiveOptions> options;
    // Writing split files: each segment's temporary path and its folder.
    struct Pending {
        QzString temporary;
        QzString folder;
    };
    std::map<uint32_t, Pending> pending;
    bool completed = false;
    std::map<uint32_t, uint64_t> sizes;  // segment file sizes learned when reading
};
