#pragma once
// A 7z archive split into numbered volume files (base.7z.001, .002, ...)
// read as one seekable stream. Volumes are opened one at a time as reads
// and seeks reach them; a volume the set needs that is not where the first
// one lies is asked for through the split listener.
//
// Where the set ends is known from the archive's own start header (the
// signature header in the first 32 bytes gives the offset and size of the
// header at the end): the stream is that long, a seek from the end works,
// and nobody is asked for a volume past the last. Without a readable start
// header the set ends at the first volume that is not there.
//
// A volume asked for that no one brings (the listener answers
// QzSplitAnswer::Unanswered) is left out: every volume but the last is as
// long as the first, so the ones after it keep their places, and a read
// ends where the gap begins. The handler then reads what lies outside the
// gap; its checks fail what runs into it.
#include <cstdint>
#include <vector>

#include "foundation/QzArchiveServices.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/object/QzString.h"

class SevenZipMultiStream final : public MultiStream {
  public:
    // listener may be null; name is the first volume, made a full path. No
    // process-wide file system: 102.
    SevenZipMultiStream(QzSplitArchiveListener* listener, wchar_t const* name, uint16_t flags);

    // The volume maker the volume opener calls for a 7z name ending in
    // ".001". No memory: 101.
    static QzPtr<QzStream> create(QzSplitArchiveListener* listener, wchar_t const* name,
                                  unsigned int flags);

    // Over all volumes; the segment argument is not used. Before the start
    // or past the end: 206.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override;
    // A new stream over the same first volume, with the places of the
    // volumes found so far.
    QzPtr<QzStream> clone() override;
    // Makes volume (Qz_SEGMENT_CURRENT: the current one) current, opening
    // it when it is not; false when it cannot be found.
    bool openSegment(uint32_t volume) override;
    bool segmentLeftOut(uint32_t volume) const override {
        return volume < leftOut.size() && leftOut[volume];
    }

  private:
    ~SevenZipMultiStream() override = default;

    QzPtr<QzStream> loadSplitSegment(uint32_t volume);
    // The start header of the first volume, read once it is open.
    void learnLength(QzStream* first);
    // Whether the set needs the volume: only such a one is asked for.
    bool needed(uint32_t volume) const;
    uint64_t positionOf(uint32_t volume) const;
    // The size the set's layout gives volume (all but the last as long as
    // the first); 0 while the length or the first volume is unknown.
    uint64_t layoutSize(uint32_t volume) const;
    // Marks volume left out and gives it its layout size.
    void leaveOut(uint32_t volume);
    // Whether every volume there is as long as the layout says: only then
    // are the places behind a left-out volume right.
    bool layoutHolds() const;

    QzString folder;
    QzString fileName;
    QzString baseName;
    std::vector<uint64_t> volumeSizes;
    uint64_t length = 0;        // the archive's length, 0 while unknown
    uint32_t volumeCount = 0;   // volumes the length needs, 0 while unknown
    std::vector<bool> leftOut;  // by volume
    uint64_t gapOffset = 0;     // the place inside a left-out current volume
};
