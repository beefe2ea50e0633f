#include "formats/ArjExtractArchive.h"

#include <memory>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/ArchiveFolder.h"
#include "codec/CompressErrors.h"
#include "formats/ArjArchiveItem.h"
#include "formats/ArjExtract.h"
#include "formats/ArjExtractStream.h"
#include "formats/FormatSupport.h"
#include "formats/SuffixMultiStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kEncryptedItemFlag = 0x200;

std::unique_ptr<ArjExtract> newExtract() {
    std::unique_ptr<ArjExtract> arj(new (std::nothrow) ArjExtract);
    if (!arj) throw QzException(QzErr::OutOfMemory);
    return arj;
}

// Where enterNextVolume left the stream: after the main header of a volume.
struct VolumeEntered {
    uint8_t flags;  // the main header's
    bool overGap;   // a volume no one could bring lies before it
};

// Moves the stream to the start of the volume after its current one and
// reads that volume's main header. A volume no one could bring is passed
// over when a later one is there (each one between is asked for in turn):
// the set reads on from the next header the later volumes hold. A volume
// that is not there otherwise: 203 from the seek; one without a valid main
// header: 1251.
VolumeEntered enterNextVolume(QzStream* stream, SuffixMultiStream* volumes, ArjExtract& arj) {
    uint32_t next = stream->getSegment() + 1;
    bool overGap = false;
    for (;; ++next, overGap = true) {
        try {
            stream->seek(0, Qz_SEEK_BEGIN, next);
            break;
        } catch (QzException const& e) {
            if (e.code != QzErr::SegmentOpen || !volumes || !volumes->volumeLeftOut(next) ||
                volumes->nextVolumeThere(next) == 0)
                throw;
        }
    }
    if (arj.readHeader(stream) != ArjHeaderRead::Header) throw QzException(QzArjError::BadHeader);
    return {arj.flags, overGap};
}

}  // namespace

ArjExtractArchive::ArjExtractArchive() = default;

QzPtr<ArjExtractArchive> ArjExtractArchive::create() {
    return qzMake<ArjExtractArchive>();
}

void* ArjExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, ArjExtractArchive>(this, id);
}

bool ArjExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    std::unique_ptr<ArjExtract> const arj = newExtract();
    bool found = false;
    qzformat::loadWithProgress(concrete, this, 0, [&](QzArchiveItem*&) {
        QzStream* const stream = archiveStream();
        if (!stream) throw QzException(QzErr::MissingObject);
        stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        int64_t const first = arj->findHeader(stream);
        if (first < 0) return 0u;
        stream->seek(first, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        if (arj->readHeader(stream) != ArjHeaderRead::Header) return 0u;
        found = true;
        uint8_t volumeFlags = arj->flags;
        // Only an archive whose main header says it continues has a next
        // volume: the end of any other one is damage, never a volume to ask for.
        auto* const volumes = qzQuery<SuffixMultiStream>(stream);
        if (volumes && !(volumeFlags & QzArjHeader::Continues)) volumes->endWithFirst();
        unsigned int links = 0;
        uint64_t count = 0;
        // Behind a volume left out, the first header may be the rest of the
        // file that ran into it (cutName): that is no entry of its own.
        bool afterGap = false;
        QzString cutName;
        for (;;) {
            QzPtr<ArjArchiveItem> const item = ArjArchiveItem::create();
            uint64_t const place = stream->tell();
            ArjHeaderRead read = ArjHeaderRead::Damaged;
            try {
                read = item->readHeader(stream, *arj);
            } catch (QzException const& e) {
                if (e.code != QzArjError::BadHeader) throw;
            }
            if (read == ArjHeaderRead::Damaged) {
                // An archive cut short: the entries before the cut stay, the
                // loss is told. Other damage fails the listing.
                int64_t const cut = qzformat::cutAt(stream, place);
                if (cut < 0) throw QzException(QzArjError::BadHeader);
                establishLink(links);
                throw qzformat::DamagedListing(QzArjError::BadHeader, static_cast<uint64_t>(cut));
            }
            bool restOfCut = false;
            bool setEnds = false;
            try {
                if (read == ArjHeaderRead::End) {
                    // Each volume ends with the marker; its main header says
                    // whether another one follows.
                    if (!(volumeFlags & QzArjHeader::Continues)) break;
                    VolumeEntered const entered = enterNextVolume(stream, volumes, *arj);
                    volumeFlags = entered.flags;
                    afterGap = entered.overGap;
                    continue;
                }
                // A part of a file begun in a volume that was not read: the
                // file is not whole. It is listed, to be reported, unless it
                // is the rest of the one listed as running into the gap.
                if (item->getHeaderFlags() & QzArjHeader::StartsBefore) {
                    item->setCut();
                    restOfCut =
                        afterGap && QzString::compare(item->getName(), cutName.c_str()) == 0;
                }
                afterGap = false;
                // A file split over volumes: its parts' sizes add up, the CRC
                // is the last part's; the listing goes on behind the last part.
                for (uint8_t partFlags = item->getHeaderFlags();
                     partFlags & QzArjHeader::Continues;) {
                    VolumeEntered const entered = enterNextVolume(stream, volumes, *arj);
                    volumeFlags = entered.flags;
                    if (entered.overGap) {
                        // Its next part was in the volume left out.
                        item->setCut();
                        afterGap = true;
                        cutName = QzString(item->getName());
                        break;
                    }
                    QzPtr<ArjArchiveItem> const part = ArjArchiveItem::create();
                    if (part->readHeader(stream, *arj) != ArjHeaderRead::Header)
                        throw QzException(QzArjError::BadHeader);
                    item->setCompressSize(item->getCompressSize() + part->getCompressSize());
                    item->setSize(item->getSize() + part->getSize());
                    item->setCheckSum(part->getCheckSum());
                    partFlags = part->getHeaderFlags();
                }
            } catch (QzException const& e) {
                // A volume that did not come, with none after it: the set
                // ends there. The file running into it is listed, to be
                // reported; it is not whole.
                if (!qzVolumeLeftOut(e, volumes)) throw;
                if (read == ArjHeaderRead::End) break;
                item->setCut();
                setEnds = true;
            }
            if (!restOfCut) {
                QzArchiveItemUpdate* const added =
                    rootFolder().addItem(item.get(), QzAddItem::Rename);
                if (added) {
                    if (added->getFlags() & QzItemFlag::Link) ++links;
                    ++count;
                    if (concrete && concrete->notifyProgress(this, added, Qz_PROGRESS_DIR_LOAD,
                                                             nullptr, count, 0) == QzErr::Aborted)
                        throw QzException(QzErr::Aborted);
                }
            }
            if (setEnds) break;
        }
        establishLink(links);
        return 0u;
    });
    return found;
}

QzPtr<QzStream> ArjExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                 unsigned int flags) {
    QzPtr<QzStream> const source = qzformat::itemInput(context, this, archiveStream(), item, flags);
    if (!item) return source;
    // What the volumes there hold of it is no file: it ends, or begins, at
    // a volume that was not read.
    auto* const arjItem = qzQuery<ArjArchiveItem>(item);
    if (arjItem && arjItem->isCut()) throw QzException(QzCodecErr::DataEnded);
    source->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN,
                 item->getStreamSegment(0));
    QzPtr<QzStream> data = source;
    if (!(flags & QzExtractFlag::Stored)) {
        if (item->getFlags() & kEncryptedItemFlag) throw QzException(QzArjError::Garbled);
        data = QzPtr<QzStream>(ArjExtractStream::create(source.get(), item).get());
    }
    QzPtr<QzStream> const entry(
        ExtractArchiveItemStream::create(data.get(), item, flags, nullptr, nullptr, nullptr).get());
    // Checked: the decoder's CRC result, reported.
    QzPtr<ArchiveContext> const concrete(qzformat::concreteContext(context));
    QzPtr<QzArchiveItem> const held(item);
    return qzWithChecks(flags, entry, [&] {
        return qzEndChecks(QzItemChecks::kToEnd,
                           [this, concrete, held](QzStream* stream, uint64_t, uint64_t) {
                               auto* const decoder = qzQuery<ArjExtractStream>(stream);
                               uint32_t const result = decoder ? decoder->result() : 0;
                               qzformat::reportCheck(concrete.get(), this, held.get(), result);
                           });
    });
}
