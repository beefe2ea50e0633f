#pragma once
// DelaySaveTarget: where a save of the delayed-update archive writes, and
// the step that puts the written archive in the old one's place.
//
// Invariants: until replace() succeeds, the old archive is untouched and
// a failed save leaves it as it was: one file is written to a temporary
// beside its final name (made by mkstemp in that folder, through the
// descriptor that made it) and renamed over it only when complete; the
// temporary is removed when the target is given up without replace(),
// and kept when replace() failed to copy it across file systems (1013,
// naming it: it holds the only complete new archive). A
// split set is written again as a split set of its segment size through
// the volume stream, which names the new segments only once the set is
// complete. "In place" means the same file (device and inode), however the
// path names it.
#include <cstdint>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

class DelaySaveTarget {
  public:
    // What the target reads of the archive being saved; borrowed.
    struct Archive {
        QzSession* session;
        QzArchiveRootFolder* face;  // the archive as listeners see it
        QzExtractArchive* source;   // the opened archive, or null
        QzString const& path;       // the opened archive's file; empty for a new one
        Qz_ARCHIVE_TYPE type;       // the archive's own type (its outer layer)
        uint32_t archiveFlags;
        uint32_t delayFlags;
    };

    // target: the full path asked for; given: the path as the caller gave it.
    DelaySaveTarget(Archive const& archive, QzString const& target, wchar_t const* given);
    ~DelaySaveTarget();
    DelaySaveTarget(DelaySaveTarget const&) = delete;
    DelaySaveTarget& operator=(DelaySaveTarget const&) = delete;

    // Decides how the archive is written: in place (a split set keeps its
    // segment size in options), as a new file through a temporary, or to the
    // name as it is; refuses what the delay flags forbid (1008) and makes the
    // temporary. The record the file is to get comes from stat, for an
    // in-place save without one from the old archive: statIn().
    void decide(QzArchiveOptions* options, QzStat const* stat);
    QzStat const* statIn() const noexcept { return m_statIn; }
    // Names the record by the archive's own final name, which formats that
    // store it (the item of a nested pair) take from there.
    void name(QzStat& fileStat) const;
    // The writer of type into the target.
    QzPtr<QzCreateArchiveFile> openWriter(ArchiveContext* context, Qz_ARCHIVE_TYPE type,
                                          QzStat& fileStat, QzArchiveOptions* options) const;

    // After the writer saved: a temporary takes the final name (with wipe
    // for the old file of an in-place save), and the old reader lets its
    // file go. True when the file was replaced so; after that, nothing is
    // given up any more.
    bool replace(ArchiveContext* context, QzStat const& fileStat, Qz_FILE_WIPE wipe);
    // The written archive's reader, moved onto the file under its final
    // name (finalName, with the archive's outer layer) after replace.
    void reopen(QzExtractArchiveFile* written, bool shared) const;
    // Whether the archive now lives at the target path (a save to a new name).
    bool movesToTarget() const noexcept { return m_asNew || (!m_throughTemp && !m_inPlace); }
    bool inPlace() const noexcept { return m_inPlace; }
    // replace() failed to copy the written archive across file systems:
    // the temporary stays, and the writer must not give it up.
    bool keepsTemporary() const noexcept { return m_kept; }
    // The old reader of an in-place split set lets its segments go: the new
    // set took their names.
    void releaseOldSet() const;

  private:
    // The segment size of the split set the source reads (the length of its
    // first segment), its last segment's path to m_lastSegment; 0 when the
    // source is one file or a spanned set.
    uint64_t splitSegmentSize();

    Archive m_archive;
    QzString const& m_target;
    wchar_t const* m_given;
    bool m_inPlace = false;
    bool m_asNew = false;
    bool m_throughTemp = false;
    bool m_replaced = false;
    // The replacement's copy failed: the temporary, which the failure
    // names, stays as the only complete new archive.
    bool m_kept = false;
    uint64_t m_splitSize = 0;
    QzString m_lastSegment;
    QzString m_finalName;
    QzString m_tempName;
    QzPtr<QzStream> m_temp;
    QzStat m_ownStat;
    QzStat const* m_statIn = nullptr;
};
