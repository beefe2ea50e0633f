/*
 * Finds and opens the numbered files of a volume set, one at a time. openSegment hands a segment
 * that is not current to loadSplitSegment, which tries openVolume and, on a miss, asks the
 * listener once for another folder before it tries again. The folder of the last success is
 * remembered and is the starting place for later volumes, while leftOut records the segments no
 * one answered for, so that they are not asked for again. hasVolume and nextVolumeThere use the
 * same openVolume but do not involve the listener.
 */
#include "formats/SuffixMultiStream.h"

#include <cwchar>
#include <new>

#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr wchar_t const* kArjExtensions[] = {L".arj"};
constexpr wchar_t const* kLhaExtensions[] = {L".lha", L".lzh"};

}  // namespace

// The width in the format is a minimum: segment 1 of Backup.arj is Backup.a01 and segment 100 is
// Backup.a100.
SuffixVolumeRow const kArjVolumes{kArjExtensions, 1, L".a%02u", true};
SuffixVolumeRow const kLhaVolumes{kLhaExtensions, 2, L".l%02u", false};

QzPtr<SuffixMultiStream> SuffixMultiStream::create(SuffixVolumeRow const& row,
                                                   QzArchiveContext* context, wchar_t const* name,
                                                   uint64_t segmentSize, uint16_t flags) {
    QzPtr<SuffixMultiStream> stream =
        qzMake<SuffixMultiStream>(row, context, name, segmentSize, flags);
    // The file named must be there: its absence is the file layer's error
    // with the name, as for any archive file, never a volume asked for.
    unsigned int const share = (flags & QzMultiFlags::NoShare) ? 0 : 1;
    // The stream is stored at once, so a later openSegment for the current segment returns without
    // opening the file again.
    stream->segmentStream = FileStream::create(stream->streamName.c_str(), Qz_FILE_READ, share,
                                               Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    if (row.recordPaths) stream->setSegmentName(0, stream->streamName.c_str());
    return stream;
}

SuffixMultiStream::SuffixMultiStream(SuffixVolumeRow const& volumeRow, QzArchiveContext* context,
                                     wchar_t const* fileName, uint64_t size, uint16_t openFlags)
    : row(volumeRow) {
    if (!fileName) throw QzException(QzErr::InvalidArgument);
    flags = static_cast<uint16_t>(openFlags | QzMultiFlags::OpenEnded);
    segmentSize = size;
    if (context) listener = context->getSplitListener();
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    QzString full;
    g_pFileSystem->getFullPath(full, fileName);
    streamName = full;
    segmentPath = full;
    wchar_t const* const text = full.c_str();
    wchar_t const* const bare = qzFileNameFindName(text);
    // Since bare points into text, the difference is the length of the folder part: /data/x.lzh
    // gives the folder /data/ and the name x.lzh.
    folder.append(text, static_cast<unsigned int>(bare - text));
    name = QzString(bare);
    // The whole name stays the base unless its last extension is in the row: a.b.ARJ becomes a.b,
    // but Backup.exe stays whole and its first ARJ volume is Backup.exe.a01.
    base = name;
    if (wchar_t const* const dot = std::wcsrchr(bare, L'.')) {
        for (unsigned int i = 0; i < row.extensionCount; ++i) {
            if (QzString::compareIgnoreCase(dot, row.baseExtensions[i]) != 0) continue;
            base = QzString();
            base.append(bare, static_cast<unsigned int>(dot - bare));
            break;
        }
    }
}

void* SuffixMultiStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<MultiStream, SuffixMultiStream>(this, id);
}

bool SuffixMultiStream::openSegment(uint32_t segment) {
    if (segment == Qz_SEGMENT_CURRENT) segment = currentSegment;
    if (segmentStream && segment == currentSegment) return true;
    if (writeMode()) return false;
    QzPtr<QzStream> const stream = loadSplitSegment(segment);
    // Members change only after a successful load, so a miss leaves the previous volume current.
    if (!stream) return false;
    segmentStream = stream;
    currentSegment = segment;
    // The count follows the highest segment opened, not the number of files: opening segment 4
    // makes it 5 even if segment 3 was left out.
    if (segment >= segmentCount) segmentCount = segment + 1;
    return true;
}

bool SuffixMultiStream::hasVolume(uint32_t segment) {
    // The stream opened for the test is dropped straight away, and neither folder nor the current
    // segment changes.
    return static_cast<bool>(openVolume(segment, folder));
}

uint32_t SuffixMultiStream::nextVolumeThere(uint32_t segment) {
    // From segment 3 this tries 4 to 102. The test against 0 ends the search when the number wraps
    // past the largest uint32_t, and keeps 0 free to mean none.
    for (uint32_t next = segment + 1; next != 0 && next - segment <= kGapReach; ++next)
        if (!volumeLeftOut(next) && hasVolume(next)) return next;
    return 0;
}

QzString SuffixMultiStream::volumeName(uint32_t segment) const {
    if (segment == 0) return name;
    wchar_t extension[24];
    // The buffer has room for the longest case, a dot, a letter, ten digits and the terminator.
    std::swprintf(extension, sizeof extension / sizeof extension[0], row.volumeFormat, segment);
    QzString file = base;
    file.append(extension);
    return file;
}

QzPtr<QzStream> SuffixMultiStream::openVolume(uint32_t segment, QzString const& folderText) {
    if (row.recordPaths) {
        // A recorded path is tried first; if it no longer opens, the search falls through to the
        // folder and the derived name.
        if (wchar_t const* const recorded = getSegmentName(segment))
            if (QzPtr<QzStream> found = openFile(nullptr, recorded, nullptr)) return found;
    }
    return openFile(folderText.c_str(), volumeName(segment).c_str(), nullptr);
}

QzPtr<QzStream> SuffixMultiStream::loadSplitSegment(uint32_t segment) {
    // No one was there to bring it: a later look finds no one either.
    if (volumeLeftOut(segment)) return {};
    // The listener may rewrite this copy; folder takes it over only once a volume has opened
    // there, so a wrong answer does not spoil later searches.
    QzString place = folder;
    // A volume is asked for once: a second miss is the end of the search,
    // never a loop that a listener answering 0 keeps going.
    for (bool asked = false;; asked = true) {
        if (QzPtr<QzStream> found = openVolume(segment, place)) {
            if (row.recordPaths) setSegmentName(segment, segmentPath.c_str());
            if (!place.isEmpty()) folder = place;
            return found;
        }
        // The second pass ends here, after the one answer has been tried.
        if (!listener || asked) return {};
        unsigned int const answer =
            listener->onNeedDirectory(segment, false, volumeName(segment).c_str(), place);
        if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
        if (answer == QzSplitAnswer::Unanswered) {
            unanswered = true;
            // Marking segment 5 in an empty vector grows it to six entries, the first five false.
            if (leftOut.size() <= segment) leftOut.resize(static_cast<size_t>(segment) + 1, false);
            leftOut[segment] = true;
        }
        // Only the answer 0 leads to another try, in the folder the listener left in place.
        if (answer != 0) return {};
        // An empty folder stays the current folder, not the root.
        if (!place.isEmpty() && !place.endsWith(L'/')) place.append(L"/");
    }
}

QzPtr<QzStream> SuffixMultiStream::clone() {
    if (segmentCount != 1 || writeMode()) return {};
    // The clone made here is only a test and is discarded; the copy opens the file by its name.
    if (!openSegment(Qz_SEGMENT_CURRENT) || !segmentStream->clone()) return {};
    QzPtr<SuffixMultiStream> const copy =
        create(row, nullptr, streamName.c_str(), segmentSize,
               static_cast<uint16_t>(flags & ~QzMultiFlags::OpenEnded));
    // The copy was created without a context, so its listener has to be handed over here.
    if (listener) copy->listener = listener;
    copy->unanswered = unanswered;
    // With the marks carried over, the copy does not ask again for a volume already left out.
    copy->leftOut = leftOut;
    copy->currentSegment = currentSegment;
    copy->segmentCount = segmentCount;
    return QzPtr<QzStream>(static_cast<QzStream*>(static_cast<MultiStream*>(copy.get())));
}

bool qzVolumeLeftOut(QzException const& e, SuffixMultiStream const* volumes) {
    // A null volumes gives false, as does a 203 from a set in which no question went unanswered.
    return e.code == QzErr::SegmentOpen && volumes && volumes->volumeUnanswered();
}
