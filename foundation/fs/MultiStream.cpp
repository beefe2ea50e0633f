#include "foundation/fs/MultiStream.h"

#include <algorithm>

#include "foundation/QzArchiveContext.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/QzFileSystem.h"

namespace {
// The file system's code for a file that is there but may not be opened now;
// the one open failure that is not taken for a missing segment.
constexpr uint32_t kSharingViolation = 308;

constexpr Qz_STREAM_STATE kWriteState = Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_POSITION |
                                        Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE |
                                        Qz_STREAM_INPUT;
constexpr Qz_STREAM_STATE kReadState =
    Qz_STREAM_READ | Qz_STREAM_POSITION | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED;
}  // namespace

void* MultiStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, QzMultiStream, MultiStream, QzSpecifyContext>(this, id);
}

QzStream* MultiStream::requireSegment() const {
    QzStream* const stream = segmentStream.get();
    if (!stream) throw QzException(QzErr::MissingObject);
    return stream;
}

bool MultiStream::openNextSegment() {
    if (currentSegment == Qz_SEGMENT_LAST) return false;
    return openSegment(currentSegment + 1);
}

// ---- data -----------------------------------------------------------------

uint32_t MultiStream::read(void* buffer, uint32_t count) {
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    if (count == 0) return 0;
    if (segmentLeftOut(currentSegment)) {
        gapReached = true;
        return 0;
    }
    if (!openSegment(Qz_SEGMENT_CURRENT)) throw QzException(QzErr::SegmentOpen);
    unsigned char* const out = static_cast<unsigned char*>(buffer);
    uint32_t total = 0;
    for (;;) {
        uint32_t const wanted = count - total;
        uint32_t const got = requireSegment()->read(out + total, wanted);
        total += got;
        if ((flags & QzMultiFlags::OneSegment) || total == count) return total;
        // A short read is the end of this segment.
        if (currentSegment == Qz_SEGMENT_LAST) return total;
        uint32_t const next = currentSegment + 1;
        bool const known = next < segmentCount;
        if (!known && !(flags & QzMultiFlags::OpenEnded)) return total;
        if (!openNextSegment()) {
            // A segment the count promises is missing: the data would end
            // short in the middle of the set, unless it was left out.
            if (known && !segmentLeftOut(next)) throw QzException(QzErr::SegmentOpen);
            if (segmentLeftOut(next)) gapReached = true;
            return total;
        }
    }
}

uint32_t MultiStream::write(void const* data, uint32_t count) {
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (!openSegment(Qz_SEGMENT_CURRENT)) throw QzException(QzErr::NotOpen);
    // A segment that holds nothing would have every write move on for ever.
    if (segmentSize == 0) throw QzException(QzErr::InvalidArgument);
    unsigned char const* const in = static_cast<unsigned char const*>(data);
    uint64_t position = requireSegment()->tell();
    uint32_t written = 0;
    for (;;) {
        // Invariant: written < count. Each chunk stops at the segment size,
        // so a chunk shorter than what is left leaves the segment full.
        uint64_t const room = position < segmentSize ? segmentSize - position : 0;
        uint32_t const chunk = static_cast<uint32_t>(std::min<uint64_t>(count - written, room));
        if (chunk > 0) {
            if (requireSegment()->write(in + written, chunk) < chunk) {
                throw QzException(QzErr::ShortWrite);
            }
            written += chunk;
            position += chunk;
        }
        if (flags & QzMultiFlags::OneSegment) return written;
        if (position < segmentSize) return written;
        // The segment is full: the next one becomes current at once, so that
        // getSegment and tell name where the next byte goes.
        if (!openNextSegment()) {
            if (written == count) return written;
            throw QzException(QzErr::SegmentOpen);
        }
        position = requireSegment()->tell();
        if (written == count) return written;
    }
}

void MultiStream::flush() {
    if (segmentStream) segmentStream->flush();
}

uint64_t MultiStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    if (!openSegment(segment)) throw QzException(QzErr::SegmentOpen);
    // The segment stream is one file of its own: inside it, the segment just
    // opened is its current one.
    return requireSegment()->seek(offset, origin, Qz_SEGMENT_CURRENT);
}

void MultiStream::close() {
    // Dropped even when its close fails.
    QzPtr<QzStream> const stream = std::move(segmentStream);
    if (stream) stream->close();
}

bool MultiStream::setSize(uint64_t size) {
    if (!segmentStream) openSegment(Qz_SEGMENT_CURRENT);
    return requireSegment()->setSize(size);
}

bool MultiStream::reserve(uint32_t count, uint32_t reserveFlags) {
    if (count > segmentSize) throw QzException(QzErr::InvalidArgument);
    if (!openSegment(Qz_SEGMENT_CURRENT)) throw QzException(QzErr::SegmentOpen);
    bool const mayMoveOn = (reserveFlags & 0x1) != 0;
    uint64_t const position = requireSegment()->tell();
    // count <= segmentSize, so the difference cannot wrap.
    bool const fits = position < segmentSize - count;
    if (fits && requireSegment()->reserve(count, 0)) return true;
    if (!mayMoveOn) return false;
    if (!openNextSegment()) throw QzException(QzErr::SegmentOpen);
    return requireSegment()->reserve(count, 0);
}

Qz_STREAM_STATE MultiStream::getStat(QzStat* stat) {
    if (stat) {
        if (segmentStream) {
            segmentStream->getStat(stat);
            // One segment's size is not the size of the set.
            if (segmentCount > 1) {
                stat->setSize(0);
                stat->setUsageMask(0, QzStatMask::Size);
            }
        } else {
            stat->setUsageMask(QzStatMask::Name);
        }
        stat->setName(streamName.c_str(), QZ_COUNT_ALL);
    }
    if (writeMode()) return kWriteState;
    return segmentCount > 1 ? kReadState : (kReadState | Qz_STREAM_SHARED);
}

void MultiStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                         uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

// ---- names, listener, context ---------------------------------------------

wchar_t const* MultiStream::getSegmentName(uint32_t segment) const {
    auto const found = segmentNames.find(segment);
    return found == segmentNames.end() ? nullptr : found->second.c_str();
}

void MultiStream::setSegmentName(uint32_t segment, wchar_t const* name) {
    if (segment == Qz_SEGMENT_CURRENT) segment = currentSegment;
    if (segment == Qz_SEGMENT_LAST) return;
    segmentNames[segment] = name;
}

void MultiStream::setListener(QzSplitArchiveListener* splitListener) {
    if (!splitListener) throw QzException(QzErr::InvalidArgument);
    listener = splitListener;
}

void MultiStream::specifyContext(QzArchiveContext* context) {
    if (!context) throw QzException(QzErr::InvalidArgument);
    auto* const notify = qzQuery<QzArchiveContextNotify>(context);
    QzPtr<QzSplitArchiveListener> const split =
        notify ? notify->getSplitListener() : QzPtr<QzSplitArchiveListener>();
    setListener(split.get());
}

// ---- finding segment files ------------------------------------------------

QzPtr<QzStream> MultiStream::openFile(wchar_t const* folder, wchar_t const* name,
                                      wchar_t const* extension) {
    segmentPath = QzString();
    if (folder) segmentPath.append(folder);
    if (name) segmentPath.append(name);
    if (extension) segmentPath.append(extension);
    if (segmentPath.isEmpty()) return {};
    unsigned int const share = (flags & QzMultiFlags::NoShare) ? 0 : 1;
    unsigned int error = 0;
    QzPtr<QzStream> stream = FileStream::create(segmentPath.c_str(), Qz_FILE_READ, share,
                                                Qz_FILE_OPEN_EXISTING, &error, nullptr, 0);
    if (!stream && error == kSharingViolation) throw QzException(kSharingViolation);
    return stream;
}

QzPtr<QzStream> MultiStream::findSegment(uint32_t segment, QzString& folder, wchar_t const* name,
                                         wchar_t const* extension, bool newDisk,
                                         unsigned int* answer) {
    for (;;) {
        QzPtr<QzStream> found;
        if (wchar_t const* const recorded = getSegmentName(segment)) {
            found = openFile(nullptr, recorded, nullptr);
        }
        if (!found) found = openFile(folder.c_str(), name, extension);
        if (found) {
            setSegmentName(segment, segmentPath.c_str());
            return found;
        }
        if (!listener) return {};
        QzString fileName(name);
        if (extension) fileName.append(extension);
        unsigned int const reply =
            listener->onNeedDirectory(segment, newDisk, fileName.c_str(), folder);
        if (answer) *answer = reply;
        if (reply == QzErr::Aborted) throw QzException(QzErr::Aborted);
        if (reply != 0) return {};
        // An empty folder stays the current folder, not the root.
        if (!folder.isEmpty() && !folder.endsWith(L'/')) folder.append(L"/");
    }
}
