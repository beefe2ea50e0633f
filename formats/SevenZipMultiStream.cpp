/*
 * Presents the volumes of a split 7z archive as one seekable stream. The first volume's signature
 * header gives the total length and, divided by that volume's size, the number of volumes; without
 * it the set is taken to end at the first volume missing. seek walks the recorded volume sizes and
 * opens volumes through openSegment and loadSplitSegment as it meets them. A volume nobody can
 * supply may be left out: it becomes a gap with the size the layout gives it, so that later
 * volumes keep their positions.
 */
#include "formats/SevenZipMultiStream.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The signature header: 6 signature bytes, 2 version bytes, the CRC-32 of
// what follows, the offset of the end header after these 32 bytes and its
// size.
constexpr uint32_t kStartHeaderSize = 32;
constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// Volumes count from 0 but names from 1, so volume 1 gives .002. Three digits are a minimum:
// volume 999 gives .1000.
QzString extensionOf(uint32_t volume) {
    char text[16];
    std::snprintf(text, sizeof text, ".%03u", volume + 1);
    return QzString(text, QZ_COUNT_ALL, QZ_CP_UTF8);
}

}  // namespace

QzPtr<QzStream> SevenZipMultiStream::create(QzSplitArchiveListener* listener, wchar_t const* name,
                                            unsigned int flags) {
    return qzMake<SevenZipMultiStream>(listener, name, static_cast<uint16_t>(flags));
}

SevenZipMultiStream::SevenZipMultiStream(QzSplitArchiveListener* splitListener, wchar_t const* name,
                                         uint16_t streamFlags) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    flags = streamFlags;
    if (splitListener) setListener(splitListener);
    g_pFileSystem->getFullPath(streamName, name);
    segmentPath = streamName;
    wchar_t const* const last = qzFileNameFindName(streamName.c_str());
    fileName = QzString(last);
    auto const folderLength = static_cast<unsigned int>(last - streamName.c_str());
    if (folderLength > 0) folder.append(streamName.c_str(), folderLength);
    // For set.7z.001 the base name is set.7z, to which later volumes add their own extension. A
    // dot in first place does not count, so a file named .001 keeps its whole name as base.
    int const dot = QzString::lastIndexOf(fileName.c_str(), L'.');
    if (dot > 0)
        baseName.append(fileName.c_str(), static_cast<unsigned int>(dot));
    else
        baseName = fileName;
    segmentCount = 1;
}

// Needs volumeSizes[0] to be recorded already. With a first volume of 1000 bytes, offset 2400 and
// size 68, length is 32 + 2400 + 68 = 2500 and the count rounds up to 3 volumes.
void SevenZipMultiStream::learnLength(QzStream* first) {
    unsigned char header[kStartHeaderSize];
    first->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    uint32_t const got = qzStreamReadFull(first, header, kStartHeaderSize);
    // Rewound before any return, since this stream is about to become the current volume and must
    // start at its first byte.
    first->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (got != kStartHeaderSize || std::memcmp(header, kSignature, sizeof kSignature) != 0) return;
    uint64_t const offset = qzLoadUINT64(header + 12);
    uint64_t const size = qzLoadUINT64(header + 20);
    uint64_t const volume = volumeSizes.empty() ? 0 : volumeSizes[0];
    // Values that cannot describe an archive leave the length unknown.
    if (volume == 0 || offset > (uint64_t{1} << 62) || size > (uint64_t{1} << 62)) return;
    length = kStartHeaderSize + offset + size;
    uint64_t const count = (length + volume - 1) / volume;
    if (count > 0xFFFFFFF0u) {
        // length and volumeCount are known together or both 0; other methods test either one for
        // the same question.
        length = 0;
        return;
    }
    volumeCount = static_cast<uint32_t>(count);
    segmentCount = volumeCount;
}

bool SevenZipMultiStream::needed(uint32_t volume) const {
    return volume == 0 || volume < volumeCount;
}

// The size a volume should have: the first one's size for all but the last, which gets the rest.
// For a length of 2500 and volumes of 1000, volume 2 gets 500. 0 means that the layout is unknown
// or has no such volume.
uint64_t SevenZipMultiStream::layoutSize(uint32_t volume) const {
    uint64_t const first = volumeSizes.empty() ? 0 : volumeSizes[0];
    if (volumeCount == 0 || first == 0 || volume >= volumeCount) return 0;
    if (volume + 1 < volumeCount) return first;
    uint64_t const before = uint64_t{volume} * first;
    return before < length ? length - before : 0;
}

// Records the computed size as if the volume had been opened, so positionOf and the walk in seek
// count the gap like any other volume.
void SevenZipMultiStream::leaveOut(uint32_t volume) {
    if (leftOut.size() <= volume) leftOut.resize(static_cast<size_t>(volume) + 1, false);
    leftOut[volume] = true;
    if (volumeSizes.size() <= volume) volumeSizes.resize(static_cast<size_t>(volume) + 1, 0);
    volumeSizes[volume] = layoutSize(volume);
}

// Compares the real sizes of the opened volumes with the computed ones. A gap's size is only
// computed, so positions behind it can be relied on only while the volumes that are there fit the
// same layout.
bool SevenZipMultiStream::layoutHolds() const {
    for (uint32_t volume = 0; volume < volumeSizes.size(); ++volume) {
        // A size of 0 past the first: not opened yet.
        if (segmentLeftOut(volume) || (volume != 0 && volumeSizes[volume] == 0)) continue;
        if (volumeSizes[volume] != layoutSize(volume)) return false;
    }
    return true;
}

QzPtr<QzStream> SevenZipMultiStream::loadSplitSegment(uint32_t volume) {
    // Reached again in a clone, which takes over the left-out marks but not the sizes; leaveOut
    // fills in the size there.
    if (segmentLeftOut(volume)) {
        leaveOut(volume);
        return {};
    }
    // A copy, so that a search that finds nothing leaves folder as it was.
    QzString working = folder;
    QzString const extension = volume == 0 ? QzString() : extensionOf(volume);
    wchar_t const* const name = volume == 0 ? fileName.c_str() : baseName.c_str();
    wchar_t const* const ext = volume == 0 ? nullptr : extension.c_str();
    QzPtr<QzStream> found;
    if (needed(volume)) {
        unsigned int answer = QzSplitAnswer::Retry;
        found = findSegment(volume, working, name, ext, false, &answer);
        // No one is there to bring it (the listener named it): the set is
        // read without it, where its layout places the volumes after it.
        if (!found && answer == QzSplitAnswer::Unanswered && volume != 0 &&
            layoutSize(volume) != 0) {
            leaveOut(volume);
            return {};
        }
    } else if (wchar_t const* const recorded = getSegmentName(volume)) {
        found = openFile(nullptr, recorded, nullptr);
    } else {
        // Past the length no volume is asked for; without a length the set
        // ends at the first one missing.
        if (length != 0) return {};
        found = openFile(working.c_str(), name, ext);
        if (found) setSegmentName(volume, segmentPath.c_str());
    }
    if (!found) return {};
    if (!working.isEmpty()) folder = working;
    QzStat status;
    status.setUsageMask(QzStatMask::Size);
    found->getStat(&status);
    if (volumeSizes.size() <= volume) volumeSizes.resize(static_cast<size_t>(volume) + 1, 0);
    volumeSizes[volume] = status.getSize();
    // Only after the size is stored, because learnLength divides the length by it.
    if (volume == 0 && volumeCount == 0) learnLength(found.get());
    return found;
}

// False leaves the current stream and volume untouched. It is also the answer for a left-out
// volume, so callers that accept a gap must check segmentLeftOut as well.
bool SevenZipMultiStream::openSegment(uint32_t volume) {
    if (volume == Qz_SEGMENT_CURRENT) volume = currentSegment;
    if (volume == Qz_SEGMENT_LAST) return false;
    if (segmentStream && currentSegment == volume) return true;
    QzPtr<QzStream> const stream = loadSplitSegment(volume);
    if (!stream) return false;
    segmentStream = stream;
    currentSegment = volume;
    if (segmentCount < volume + 1) segmentCount = volume + 1;
    return true;
}

// Sums the sizes of the volumes before this one; a volume not sized yet adds nothing.
uint64_t SevenZipMultiStream::positionOf(uint32_t volume) const {
    uint64_t position = 0;
    for (uint32_t i = 0; i < volume && i < volumeSizes.size(); ++i)
        position += volumeSizes[i];
    return position;
}

uint64_t SevenZipMultiStream::tell() {
    uint64_t position = positionOf(currentSegment);
    // A gap has no stream to ask, so the offset that seek stored stands in for its position.
    if (segmentLeftOut(currentSegment)) return position + gapOffset;
    if (segmentStream) position += segmentStream->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    return position;
}

uint64_t SevenZipMultiStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) {
    // Opening the current volume first also learns the length, on which the cases below depend. A
    // current gap has nothing to open.
    if (!segmentLeftOut(currentSegment) && !openSegment(Qz_SEGMENT_CURRENT))
        throw QzException(QzErr::SeekNotPossible);
    uint64_t const current = tell();
    uint64_t base = 0;
    switch (origin) {
        case Qz_SEEK_BEGIN:
            break;
        case Qz_SEEK_CURRENT:
            base = current;
            break;
        case Qz_SEEK_END: {
            if (length == 0) {
                // No length: every volume there is, in order.
                uint32_t volume = 0;
                while (openSegment(volume))
                    ++volume;
                base = positionOf(volume);
            } else {
                base = length;
            }
            break;
        }
        default:
            throw QzException(QzErr::SeekNotPossible);
    }
    // The magnitude is taken as -(offset + 1) + 1, because negating the smallest int64_t directly
    // would overflow. For -5 this is 4 + 1 = 5.
    if (offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > base)
        throw QzException(QzErr::SeekNotPossible);
    uint64_t const target = offset < 0 ? base - (static_cast<uint64_t>(-(offset + 1)) + 1)
                                       : base + static_cast<uint64_t>(offset);
    if (length != 0 && target > length) throw QzException(QzErr::SeekNotPossible);
    if (target == current) return target;
    // Walk from the first volume; a target on a volume's end stays there,
    // but for a left-out one's, which is where the next one begins.
    uint64_t remainder = target;
    uint32_t volume = 0;
    bool overGap = false;
    for (;;) {
        // The walk needs each size it subtracts, so a volume not sized yet is opened here. One
        // left out in the attempt is sized too and the walk goes on.
        if (volume >= volumeSizes.size() || (volumeSizes[volume] == 0 && volume != 0)) {
            if (!openSegment(volume) && !segmentLeftOut(volume))
                throw QzException(QzErr::SeekNotPossible);
        }
        uint64_t const size = volumeSizes[volume];
        bool const gap = segmentLeftOut(volume);
        // With volumes of 1000, 1000 and 500 bytes, target 1000 stays at the end of volume 0. If
        // volume 1 is left out, target 2000 goes on to byte 0 of volume 2. A gap in last place
        // keeps its end, as nothing follows it.
        if (remainder < size || (remainder == size && (!gap || volume + 1 >= volumeCount))) break;
        overGap = overGap || gap;
        remainder -= size;
        ++volume;
    }
    // Checked after the walk, when the target volume has been sized as well and takes part in the
    // comparison.
    if (overGap && !layoutHolds()) throw QzException(QzErr::SeekNotPossible);
    if (segmentLeftOut(volume)) {
        // The old stream is dropped, so that nothing is taken from another volume while the
        // position lies in the gap.
        segmentStream = QzPtr<QzStream>();
        currentSegment = volume;
        gapOffset = remainder;
        return target;
    }
    if (!openSegment(volume) || !segmentStream) throw QzException(QzErr::MissingObject);
    segmentStream->seek(static_cast<int64_t>(remainder), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return target;
}

// The copy gets no position, sizes or length from this stream; it works them out again as it opens
// volumes. An empty pointer is the answer when there is no memory for it.
QzPtr<QzStream> SevenZipMultiStream::clone() {
    QzPtr<SevenZipMultiStream> const copy =
        qzMake<SevenZipMultiStream>(std::nothrow, nullptr, streamName.c_str(), flags);
    if (!copy) return {};
    if (QzSplitArchiveListener* const current = getListener()) copy->setListener(current);
    // The volumes found so far are opened where they were found: a volume
    // the user was asked for is never asked for twice in a run.
    copy->segmentNames = segmentNames;
    copy->folder = folder;
    copy->leftOut = leftOut;
    return QzPtr<QzStream>(copy.get());
}
