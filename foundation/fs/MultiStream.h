#pragma once
// A set of segment files (split parts side by side, or volumes spanned over
// removable disks) presented as one stream: the interface QzMultiStream, the
// interface QzSpecifyContext by which an archive context reaches a stream
// after it was made, and MultiStream, the base of every volume stream. How
// segment n is found, named, created or asked for is the subclass's, through
// openSegment; the base moves reads and writes from one segment to the next.
#include <cstdint>
#include <map>

#include "foundation/QzArchiveServices.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// Interface number 58. Positions are positions inside the current segment;
// seek chooses the segment.
class QzMultiStream : public QzStream {
  public:
    static constexpr QzIidOf<QzMultiStream> kIid{QzIid::MultiStream};

    // Makes segment (0-based, or Qz_SEGMENT_CURRENT for the current one) the
    // current segment; false when it cannot be had.
    virtual bool openSegment(uint32_t segment) = 0;
    // The largest size of one segment.
    virtual uint64_t getSegmentSize() const = 0;
    virtual void setSegmentCount(uint32_t count) = 0;
    // The name of the whole stream: the path of the archive.
    virtual wchar_t const* getStreamName() const = 0;
    // The file name recorded for segment, or null.
    virtual wchar_t const* getSegmentName(uint32_t segment) const = 0;
    // Qz_SEGMENT_CURRENT names the current segment; Qz_SEGMENT_LAST is
    // ignored.
    virtual void setSegmentName(uint32_t segment, wchar_t const* name) = 0;
    virtual void clearSegmentNames() = 0;

  protected:
    ~QzMultiStream() = default;
};

// Interface number 66.
class QzSpecifyContext : public QzObject {
  public:
    static constexpr QzIidOf<QzSpecifyContext> kIid{QzIid::SpecifyContext};

    virtual void specifyContext(QzArchiveContext* context) = 0;

  protected:
    ~QzSpecifyContext() = default;
};

// Flag bits the base reads; the others belong to the subclasses.
namespace QzMultiFlags {
constexpr uint16_t Write = 0x01;       // segments are created
constexpr uint16_t OpenEnded = 0x20;   // reads go on past the count while segments open
constexpr uint16_t OneSegment = 0x40;  // reads and writes never cross a boundary
constexpr uint16_t NoShare = 0x80;     // openFile opens with share mode 0, not 1
}  // namespace QzMultiFlags

// Class number 149; answers 32, 58 and 149 with itself and 66 with its
// QzSpecifyContext part. One segment stream is held at a time, opened
// lazily by the first operation that needs it.
//
// A segment that cannot be opened ends the operation with an error, never
// with a short count: 203 from read, write, seek and reserve (201 from a
// write that cannot open its current segment, 102 from setSize). Only an
// open-ended set (QzMultiFlags::OpenEnded) ends quietly where the segment
// after the last known one cannot be opened: that is how its end is found;
// and a read ends quietly where a segment the subclass left out begins.
class MultiStream : public QzImplements<QzMultiStream, QzSpecifyContext> {
  public:
    static constexpr QzIidOf<MultiStream> kIid{QzIid::MultiStreamClass};

    void* getInterface(unsigned int id) override;

    // Fills buffer across segment boundaries.
    uint32_t read(void* buffer, uint32_t count) override;
    // Moves on to the next segment whenever the current one reaches the
    // segment size; a segment stream that takes fewer bytes than given
    // throws 202.
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    // Opens segment and seeks inside it.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return currentSegment; }
    uint32_t getSegmentCount() override { return segmentCount; }
    bool isOpen() override { return static_cast<bool>(segmentStream); }
    // Closes the current segment stream and lets it go; the current number
    // stays, and a later operation opens that segment again.
    void close() override;
    bool setSize(uint64_t size) override;
    // Whether count more bytes fit in one piece in the current segment, or
    // with flags bit 0 in the next one, which becomes current. A position
    // plus count that reaches the segment size counts as not fitting. count
    // above the segment size: 104.
    bool reserve(uint32_t count, uint32_t flags) override;
    // The state bits follow the mode and the count, not the segment stream.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

    uint64_t getSegmentSize() const override { return segmentSize; }
    void setSegmentCount(uint32_t count) override { segmentCount = count; }
    wchar_t const* getStreamName() const override { return streamName.c_str(); }
    wchar_t const* getSegmentName(uint32_t segment) const override;
    void setSegmentName(uint32_t segment, wchar_t const* name) override;
    void clearSegmentNames() override { segmentNames.clear(); }

    // Whether a read has ended where a segment left out of the set begins:
    // what was read after that may lack data the set holds there. Stays set.
    bool gapWasReached() const noexcept { return gapReached; }

    // The listener becomes the context's split listener; a null context, or
    // one without a split listener, is 104.
    void specifyContext(QzArchiveContext* context) override;
    virtual uint16_t getFlags() const { return flags; }

    // Null: 104.
    void setListener(QzSplitArchiveListener* splitListener);
    // Borrowed; null when none was set.
    QzSplitArchiveListener* getListener() const { return listener.get(); }

  protected:
    MultiStream() = default;
    ~MultiStream() override = default;

    // Opens folder + name + extension (each may be null) for reading, as an
    // existing file; the path is left in segmentPath. Empty when the file
    // cannot be opened; only the file system's code 308 is thrown.
    QzPtr<QzStream> openFile(wchar_t const* folder, wchar_t const* name, wchar_t const* extension);

    // Finds the existing file of segment: the name recorded for it, else
    // folder + name + extension. When neither opens, the listener is asked
    // for the folder (newDisk: a removable disk must be inserted; the ZIP
    // volumes pass Qz_SEGMENT_LAST for the last disk): 0 searches again in
    // folder as the listener left it, with a "/" appended when it lacks one;
    // 4 throws 4; any other answer, or no listener, gives up and returns
    // empty. A file found has its path recorded as the segment's name.
    // answer (when given) receives the listener's last answer, or is left
    // as it was when the listener was not asked.
    QzPtr<QzStream> findSegment(uint32_t segment, QzString& folder, wchar_t const* name,
                                wchar_t const* extension, bool newDisk,
                                unsigned int* answer = nullptr);
    // Whether segment is left out of the set (no one could bring it): a
    // read ends, short, where it begins.
    virtual bool segmentLeftOut(uint32_t) const { return false; }

    bool writeMode() const { return (flags & QzMultiFlags::Write) != 0; }

    QzPtr<QzStream> segmentStream;  // null while no segment is open
    // Subclasses use Qz_SEGMENT_LAST for a last segment of unknown number.
    uint32_t currentSegment = 0;
    uint64_t segmentSize = ~uint64_t{0};  // all bits set: no limit
    uint32_t segmentCount = 1;
    QzString streamName;
    QzString segmentPath;  // the file openFile opened last
    uint16_t flags = 0;
    QzPtr<QzSplitArchiveListener> listener;
    QzStat segmentStat;  // attributes and dates for newly created segment files
    std::map<uint32_t, QzString> segmentNames;

  private:
    bool gapReached = false;
    // openSegment of the number after the current one; false when there is
    // none (the current one is Qz_SEGMENT_LAST) or it cannot be opened.
    bool openNextSegment();
    // The segment stream, which a successful openSegment must have left.
    QzStream* requireSegment() const;
};
