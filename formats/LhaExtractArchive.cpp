#include "formats/LhaExtractArchive.h"

#include <cstdint>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/ArchiveFolder.h"
#include "codec/CompressErrors.h"
#include "formats/FormatSupport.h"
#include "formats/LhaArchiveItem.h"
#include "formats/LhaExtractStream.h"
#include "formats/SuffixMultiStream.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/SubStream.h"

namespace {

// The bytes of the current volume after the stream's position.
uint64_t leftInVolume(QzStream* stream) {
    uint64_t const position = stream->tell();
    uint64_t const end = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    stream->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return end > position ? end - position : 0;
}

// Moves the stream over count bytes, on into the following volumes of a
// volume set; a volume that is needed and missing is asked for (203 when it
// does not come). Outside a set, data that runs past the end of the input is
// damage at that end.
void skipForward(QzStream* stream, SuffixMultiStream* volumes, uint64_t count) {
    while (volumes) {
        uint64_t const left = leftInVolume(stream);
        if (count <= left) break;
        count -= left;
        stream->seek(0, Qz_SEEK_BEGIN, stream->getSegment() + 1);
    }
    if (count == 0) return;
    // A size no stream can hold is damage; as a signed offset it would
    // send the walk back over the headers it has read.
    if (count > static_cast<uint64_t>(INT64_MAX)) throw QzException(QzLhaError::NoItem);
    if (!volumes && count > leftInVolume(stream))
        throw qzformat::DamagedListing(QzLhaError::NoItem, stream->tell() + leftInVolume(stream));
    stream->seek(static_cast<int64_t>(count), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
}

// Where a volume ends between two headers the walk goes on in the next one.
// The end of a lone file is the end of the input (an archive may lack its
// end byte); in a volume set whose volume has run out without that byte,
// the next volume is needed and asked for (203 when it does not come).
bool atEndOfInput(QzStream* stream, SuffixMultiStream* volumes) {
    if (!volumes || leftInVolume(stream) != 0) return false;
    uint32_t const next = stream->getSegment() + 1;
    if (next == 1 && !volumes->hasVolume(next)) return true;
    stream->seek(0, Qz_SEEK_BEGIN, next);
    return false;
}

}  // namespace

LhaExtractArchive::LhaExtractArchive() = default;

QzPtr<LhaExtractArchive> LhaExtractArchive::create() {
    return qzMake<LhaExtractArchive>();
}

void* LhaExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, LhaExtractArchive>(this, id);
}

bool LhaExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    uint64_t count = 0;
    qzformat::loadWithProgress(concrete, this, 0, [&](QzArchiveItem*&) {
        QzStream* const stream = archiveStream();
        if (!stream) throw QzException(QzErr::MissingObject);
        auto* volumes = qzQuery<SuffixMultiStream>(stream);
        // Without a second volume beside it the file is no volume set: its
        // end is the end of the input, and no next volume is asked for.
        if (volumes && !volumes->hasVolume(1)) {
            volumes->endWithFirst();
            volumes = nullptr;
        }
        unsigned int links = 0;
        for (;;) {
            try {
                if (atEndOfInput(stream, volumes)) break;
            } catch (QzException const& e) {
                // A volume that did not come ends the listing.
                if (!qzVolumeLeftOut(e, volumes)) throw;
                break;
            }
            QzPtr<LhaArchiveItem> const item = LhaArchiveItem::create();
            uint64_t const place = stream->tell();
            LhaHeaderRead const read = item->readHeader(stream);
            if (read == LhaHeaderRead::Damaged) {
                // A lone file cut in a header: the entries before the cut
                // stay, the loss is told. Other damage fails the listing.
                int64_t const cut = volumes ? -1 : qzformat::cutAt(stream, place);
                if (cut < 0) throw QzException(QzLhaError::NoItem);
                establishLink(links);
                throw qzformat::DamagedListing(QzLhaError::NoItem, static_cast<uint64_t>(cut));
            }
            if (read == LhaHeaderRead::End || (read == LhaHeaderRead::NotHeader && count == 0))
                break;
            if (read == LhaHeaderRead::NotHeader) {
                // Bytes that are no header where the next entry or the end
                // byte belongs: the entries so far stay, the loss is told.
                establishLink(links);
                throw qzformat::DamagedListing(QzLhaError::NoItem, place);
            }
            uint64_t const size = item->getCompressSize();
            try {
                skipForward(stream, volumes, size);
            } catch (qzformat::DamagedListing const&) {
                // A lone file cut in the entry's data: the entry is listed
                // (its extraction tells the short data), then the loss.
                if (item->getName() && *item->getName() &&
                    rootFolder().addItem(item.get(), QzAddItem::Rename))
                    ++count;
                establishLink(links);
                throw;
            } catch (QzException const& e) {
                // A volume that did not come: the entries of the volumes
                // before it stay, the one running into it is not whole.
                if (!qzVolumeLeftOut(e, volumes)) throw;
                break;
            }
            QzArchiveItemUpdate* const added =
                item->getName() && *item->getName()
                    ? rootFolder().addItem(item.get(), QzAddItem::Rename)
                    : nullptr;
            if (added) {
                ++count;
                if (added->getFlags() & QzItemFlag::Link) ++links;
                if (concrete && concrete->notifyProgress(this, added, Qz_PROGRESS_DIR_LOAD, nullptr,
                                                         count, 0) == QzErr::Aborted)
                    throw QzException(QzErr::Aborted);
            }
        }
        establishLink(links);
        return 0u;
    });
    return count != 0;
}

namespace {

// The checks of an entry's data: as many bytes as it holds, and their
// CRC-16 against the header's, reported.
class LhaChecks final : public QzItemChecks {
  public:
    LhaChecks(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item)
        : m_context(context), m_root(root), m_item(item) {}
    QzStream* begin(QzStream* target) override {
        m_hash = HashStream::create(nullptr, target, QzHashId::Crc16);
        if (!m_hash) throw QzException(QzErr::MissingObject);
        return m_hash.get();
    }
    uint64_t limit() const override { return m_item->getSize(); }
    void end(QzStream*, uint64_t, uint64_t written) override {
        // Fewer bytes than the item holds would be a short file.
        if (written < m_item->getSize()) throw QzException(QzCodecErr::DataEnded);
        unsigned int const result =
            m_hash->getCheckSum(QzHashId::Crc16) == m_item->getCheckSum() ? 0 : QzErr::CheckValue;
        m_hash = nullptr;
        qzformat::reportCheck(m_context.get(), m_root, m_item.get(), result);
    }

  private:
    QzPtr<ArchiveContext> m_context;
    QzArchiveRootFolder* m_root;
    QzPtr<QzArchiveItem> m_item;
    QzPtr<HashStream> m_hash;
};

}  // namespace

QzPtr<QzStream> LhaExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                 unsigned int flags) {
    QzPtr<QzStream> const source = qzformat::itemInput(context, this, archiveStream(), item, flags);
    if (!item) return source;
    auto* const entry = qzQuery<LhaArchiveItem>(item);
    if (!entry) throw QzException(QzErr::InvalidArgument);
    source->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN,
                 item->getStreamSegment(0));
    QzPtr<QzStream> data = SubStream::create(source.get(), item->getCompressSize());
    if (!(flags & QzExtractFlag::Stored))
        data =
            QzPtr<QzStream>(LhaExtractStream::create(data.get(), item, entry->getMethodId()).get());
    QzPtr<QzStream> const stream(
        ExtractArchiveItemStream::create(data.get(), item, flags, nullptr, nullptr, nullptr).get());
    return qzWithChecks(flags, stream, [&] {
        return std::make_unique<LhaChecks>(qzformat::concreteContext(context), this, item);
    });
}
