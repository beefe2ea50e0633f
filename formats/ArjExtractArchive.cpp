#include "formats/ArjExtractArchive.h"

#include <memory>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/ArchiveFolder.h"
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

// Moves the stream to the start of the volume after its current one and
// reads that volume's main header; its flags. A volume that is not there:
// 203 from the seek; one without a valid main header: 1251.
uint8_t enterNextVolume(QzStream* stream, ArjExtract& arj) {
    stream->seek(0, Qz_SEEK_BEGIN, stream->getSegment() + 1);
    if (arj.readHeader(stream) != ArjHeaderRead::Header) throw QzException(QzArjError::BadHeader);
    return arj.flags;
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
            try {
                if (read == ArjHeaderRead::End) {
                    // Each volume ends with the marker; its main header says
                    // whether another one follows.
                    if (!(volumeFlags & QzArjHeader::Continues)) break;
                    volumeFlags = enterNextVolume(stream, *arj);
                    continue;
                }
                // A file split over volumes: its parts' sizes add up, the CRC
                // is the last part's; the listing goes on behind the last part.
                for (uint8_t partFlags = item->getHeaderFlags();
                     partFlags & QzArjHeader::Continues;) {
                    volumeFlags = enterNextVolume(stream, *arj);
                    QzPtr<ArjArchiveItem> const part = ArjArchiveItem::create();
                    if (part->readHeader(stream, *arj) != ArjHeaderRead::Header)
                        throw QzException(QzArjError::BadHeader);
                    item->setCompressSize(item->getCompressSize() + part->getCompressSize());
                    item->setSize(item->getSize() + part->getSize());
                    item->setCheckSum(part->getCheckSum());
                    partFlags = part->getHeaderFlags();
                }
            } catch (QzException const& e) {
                // A volume that did not come: the entries of the volumes
                // before it stay, the one running into it is not whole.
                if (!qzVolumeLeftOut(e, volumes)) throw;
                break;
            }
            QzArchiveItemUpdate* const added = rootFolder().addItem(item.get(), QzAddItem::Rename);
            if (!added) continue;
            if (added->getFlags() & QzItemFlag::Link) ++links;
            ++count;
            if (concrete && concrete->notifyProgress(this, added, Qz_PROGRESS_DIR_LOAD, nullptr,
                                                     count, 0) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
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
