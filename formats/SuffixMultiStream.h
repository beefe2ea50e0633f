#pragma once
// The volume files of a multi-volume ARJ or LHA archive read as one stream:
// segment 0 is the file opened, segment n the file of volume n, whose name
// is the first one's with its extension replaced by a numbered one
// (Backup.arj, Backup.a01, ... Backup.a100). Each volume file is one whole
// segment; the streams never look inside them. The formats differ only in
// a row: the extensions the base name drops, the numbered extension, and
// whether an opened volume's path is recorded for later reopening.
#include <cstdint>
#include <vector>

#include "archive/options/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

struct SuffixVolumeRow {
    wchar_t const* const* baseExtensions;  // dropped from the name, any case
    unsigned int extensionCount;
    wchar_t const* volumeFormat;  // of volume n >= 1: ".a%02u"
    bool recordPaths;             // an opened volume's path is kept as its segment name
};

// ARJ: Backup.arj, Backup.a01, ...; each volume's path is recorded, so
// reopening one finds it where it was. LHA: x.lzh or x.lha, x.l01, ...;
// every reopening derives the name again from where a volume was last found.
extern SuffixVolumeRow const kArjVolumes;
extern SuffixVolumeRow const kLhaVolumes;

// Read only. Reads run on into the next volume for as long as one opens
// (flag OpenEnded); a volume that is not there is asked for once through
// the split listener (with the volume's file name), which may name the
// folder to look in (later volumes are then looked for there first). When it is still not there, or
// no listener was given, the volume is unavailable: a seek to it throws 203, a read ends short. The
// listener's answer 4 throws 4. Class number 211; every other number as MultiStream answers it.
class SuffixMultiStream final : public MultiStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<SuffixMultiStream> kIid{QzIid::SuffixMultiStreamClass};

    void* getInterface(unsigned int id) override;
    // A null name throws 104, no memory 101, no process file system 102.
    // The name is made absolute before it is split, so a relative one is
    // looked for in the current folder. Its file is opened at once: the file
    // layer's errors leave with the name (302 when it is missing).
    static QzPtr<SuffixMultiStream> create(SuffixVolumeRow const& row, QzArchiveContext* context,
                                           wchar_t const* name, uint64_t segmentSize,
                                           uint16_t flags);

    bool openSegment(uint32_t segment) override;
    // A stream of its own over the same set, which opens its file when first
    // read; empty once more than one volume is known, in write mode, or when
    // the current volume's stream does not clone.
    QzPtr<QzStream> clone() override;

    // Whether the file of segment is there, found without asking anyone.
    bool hasVolume(uint32_t segment);
    // The archive is no volume set: reads end with the first file, and no
    // next volume is asked for when it ends.
    void endWithFirst() { flags = static_cast<uint16_t>(flags & ~QzMultiFlags::OpenEnded); }
    // Whether a volume was left out because no one answered the question
    // for it (QzSplitAnswer::Unanswered): the reader then keeps what the
    // volumes before it hold.
    bool volumeUnanswered() const { return unanswered; }
    // Whether segment is such a volume; it is never asked for again.
    bool volumeLeftOut(uint32_t segment) const {
        return segment < leftOut.size() && leftOut[segment];
    }
    // The first of the kGapReach volumes after segment whose file is there,
    // found without asking anyone; 0 when none is. Past a volume left out,
    // the set goes on only where a later one is there.
    static constexpr uint32_t kGapReach = 99;
    uint32_t nextVolumeThere(uint32_t segment);

  private:
    SuffixMultiStream(SuffixVolumeRow const& row, QzArchiveContext* context, wchar_t const* name,
                      uint64_t segmentSize, uint16_t flags);
    ~SuffixMultiStream() override = default;

    // The stream of segment's file, or empty when it is unavailable.
    QzPtr<QzStream> loadSplitSegment(uint32_t segment);
    // The file name of segment's volume, without a folder.
    QzString volumeName(uint32_t segment) const;
    // Opens the file of segment in folderText without asking anyone.
    QzPtr<QzStream> openVolume(uint32_t segment, QzString const& folderText);

    SuffixVolumeRow const& row;
    QzString folder;  // with its trailing "/"; where a volume was last found
    QzString name;    // of the first volume
    QzString base;    // name less a base extension
    bool unanswered = false;
    std::vector<bool> leftOut;  // by segment
};

// Whether e is the seek to a volume of volumes (may be null) left out for
// want of an answer: the split listener named it, and the reader keeps what
// the volumes before it hold.
bool qzVolumeLeftOut(QzException const& e, SuffixMultiStream const* volumes);

// The volume maker of a format's descriptor (QzVolumeCreate) for row: the
// set of the archive named, read with the share mode of a plain archive
// file; the mode and the options are not used.
template <SuffixVolumeRow const& row>
QzPtr<QzStream> qzSuffixVolumeCreate(QzArchiveContext* context, wchar_t const* name, QzStat const*,
                                     uint64_t segmentSize, uint16_t, QzArchiveRootFolder*,
                                     QzArchiveOptions*) {
    return QzPtr<QzStream>(static_cast<MultiStream*>(
        SuffixMultiStream::create(row, context, name, segmentSize, 0).get()));
}
