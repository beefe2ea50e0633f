/*
 * Lists and extracts a gzip file as an archive with one item. Loading reads the first header, adds
 * the item and, unless the archive is sequential, decodes the first member once as a test.
 * Extraction stacks streams on the archive's input: progress, a window, the inflater, then the
 * item's stream, with the member checks joined on by qzWithChecks. Listing and extraction share
 * the input's position, so they seek before or after their work, while a sequential input is only
 * read forward.
 */
#include "formats/GZipExtractArchive.h"

#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "codec/VKTExtractStream.h"
#include "formats/FormatSupport.h"
#include "formats/GZipArchiveItem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferWindowStream.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/ProgressStream.h"

namespace {

constexpr unsigned int kOneItem = 0x20;
// Twice kInflateBuffer (65536 against 32768), so a whole inflater buffer read too far still lies
// within the window.
constexpr uint32_t kWindow = 65536;
constexpr uint32_t kInflateBuffer = 32768;
constexpr unsigned short kCrc32 = 1;

// Decodes bare deflate data: input must already stand behind the member's header, and the trailer
// is left for the caller to read.
QzPtr<QzStream> inflater(QzStream* input) {
    return QzPtr<QzStream>(
        VKTExtractStream::create(input, Qz_COMPRESS_DEFLATE, kInflateBuffer).get());
}

// The checks of the data: the first member's CRC-32 against its trailer,
// then every further member (its own header, data and trailer), whose data
// goes on into the copy's target; the result is reported in phase 18. A
// caller that reads the stream instead of copying it gets the first
// member's data, and the further members are only checked.
class MemberChecks final : public QzItemChecks {
  public:
    MemberChecks(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 QzStream* raw)
        : m_context(context), m_root(root), m_item(item), m_raw(raw) {}
    // The copy writes into the hash stream, which passes the bytes on to target. The target is
    // kept as well, because end writes the later members to it through hash streams of their own.
    QzStream* begin(QzStream* target) override {
        m_target = target;
        m_hash = HashStream::create(nullptr, target, kCrc32);
        if (!m_hash) throw QzException(QzErr::MissingObject);
        return m_hash.get();
    }
    uint64_t limit() const override { return kToEnd; }
    // Needs begin to have run and the first member's data to be fully read, since the raw stream
    // must stand on the trailer. Checking the trailer moves past it, to where the next header
    // would begin.
    void end(QzStream*, uint64_t read, uint64_t) override {
        unsigned int result =
            GZipArchiveItem::checkTrailer(m_raw.get(), m_hash->getCheckSum(kCrc32), read);
        m_hash = nullptr;
        // A later member's damage ends the copy with its own code, as the
        // first member's would.
        QzPtr<GZipArchiveItem> const next = GZipArchiveItem::create();
        bool garbage = false;
        // With two good members, the first trailer gives 0, the second header is read, its data
        // copied and its trailer gives 0; the next header read then returns false and ends the
        // loop. If the first trailer gives 1002, no further header is read and nothing of the
        // second member reaches the target.
        while (result == 0 && next->readNextHeader(m_raw.get(), &garbage)) {
            QzPtr<HashStream> memberHash = HashStream::create(nullptr, m_target, kCrc32);
            if (!memberHash) throw QzException(QzErr::MissingObject);
            // Each member needs a fresh inflater, but all read through the one raw stream, so
            // bytes read too far are still there for the trailer.
            QzPtr<QzStream> const data = inflater(m_raw.get());
            uint64_t size = 0;
            data->copyTo(memberHash.get(), qzformat::kAll, &size, nullptr);
            result =
                GZipArchiveItem::checkTrailer(m_raw.get(), memberHash->getCheckSum(kCrc32), size);
        }
        // Garbage after whole data keeps the data and is told as a failed
        // check is, without ending the entry.
        if (result == 0 && garbage && m_context)
            m_context->notifyProgressResult(m_root, m_item.get(), Qz_PROGRESS_CHECKSUM, nullptr,
                                            QzGZipError::TrailingGarbage);
        // Reported once for all members: 0, or the code of the first trailer that failed.
        qzformat::reportCheck(m_context.get(), m_root, m_item.get(), result);
    }

  private:
    QzPtr<ArchiveContext> m_context;
    // A plain pointer, unlike the members around it: the archive must outlive this object.
    QzArchiveRootFolder* m_root;
    QzPtr<QzArchiveItem> m_item;
    QzPtr<QzStream> m_raw;
    QzStream* m_target = nullptr;
    QzPtr<HashStream> m_hash;
};

}  // namespace

GZipExtractArchive::GZipExtractArchive() {
    // The base starts with flag 1 (case-sensitive names).
    setArchiveFlags(QzArchiveFlag::CaseSensitive | kOneItem);
}

QzPtr<GZipExtractArchive> GZipExtractArchive::create() {
    return qzMake<GZipExtractArchive>();
}

void* GZipExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, GZipExtractArchive>(this, id);
}

// True means that the item is listed, even if its data proved damaged; a header that gives a
// non-zero code returns false. Exceptions close the progress phase with their code and go on to
// the caller.
bool GZipExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    QzPtr<GZipArchiveItem> const item = GZipArchiveItem::create();
    unsigned int result = 0;
    try {
        qzformat::progressBegin(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, 1);
        // Thrown inside the try, so that the phase begun above is closed for a missing stream too.
        if (!archiveStream()) throw QzException(QzErr::MissingObject);
        result = item->readHeader(archiveStream(), 0, true);
        // Added before the test decode, so a damaged member still has its item in the listing.
        if (result == 0 && !rootFolder().addItem(item.get(), 0))
            throw QzException(QzErr::MissingObject);
        if (concrete && concrete->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD, nullptr, 1,
                                                 1) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        bool const sequential = getArchiveFlags() & QzArchiveFlag::Sequential;
        // The test decode has to return to the start of the data, so it is left out for a
        // sequential archive.
        if (result == 0 && !sequential && decodeFails(concrete, *item)) return true;
        qzformat::progressEnd(concrete, this, item.get(), Qz_PROGRESS_DIR_LOAD, result);
    } catch (QzException const& e) {
        qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    }
    return result == 0;
}

// The decoded bytes are thrown away and only counted. If two reads give 32768 bytes each and the
// third throws, the damage is reported at 65536.
bool GZipExtractArchive::decodeFails(ArchiveContext* context, GZipArchiveItem& item) {
    QzStream* const input = archiveStream();
    uint64_t const data = input->tell();
    uint64_t decoded = 0;
    try {
        QzPtr<QzStream> const member =
            qzformat::layerDecoder(getSession(), input, Qz_COMPRESS_DEFLATE, true);
        QzBuffer chunk;
        void* const bytes = chunk.allocate(kInflateBuffer, false);
        while (uint32_t const got = member->read(bytes, kInflateBuffer))
            decoded += got;
    } catch (QzException const& e) {
        // An abort says nothing about the data, so it goes up to loadDirectory instead of being
        // listed as damage.
        if (e.code == QzErr::Aborted) throw;
        input->seek(static_cast<int64_t>(data), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        // Both values come from the trailer, which can't be relied on once the member has failed
        // to decode.
        item.dropUsage(QzStatMask::Size | QzItemUsage::CheckSum);
        qzListingDamaged(context, *this, e.code, decoded);
        return true;
    }
    input->seek(static_cast<int64_t>(data), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return false;
}

QzPtr<QzStream> GZipExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                  unsigned int flags) {
    QzPtr<QzStream> const input = qzformat::readerInput(context, this, archiveStream());
    // Only for Stored with no other flag: the input is handed out from where it stands, or as null
    // if there is none, as the null check comes later.
    if (!item && flags == QzExtractFlag::Stored) return input;
    bool const sequential = getArchiveFlags() & QzArchiveFlag::Sequential;
    if (!input) throw QzException(QzErr::MissingObject);
    // Without an item, or in a sequential archive, the input must already stand on the first
    // deflate byte.
    if (item && !sequential)
        input->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN,
                    Qz_SEGMENT_CURRENT);
    if (flags & QzExtractFlag::Stored)
        return QzPtr<QzStream>(ExtractArchiveItemStream::create(input.get(), item, flags,
                                                                input.get(), nullptr, nullptr)
                                   .get());
    QzPtr<ProgressStream> const progress =
        qzformat::extractProgress(context, this, input.get(), item);
    // Progress lies below the inflater, so it sees compressed bytes, not decoded ones.
    QzStream* const below = progress ? static_cast<QzStream*>(progress.get()) : input.get();
    // The inflater gives back what it read past the deflate data by seeking
    // back; the window makes that possible on a pipe, and leaves the raw
    // stream on the trailer.
    QzPtr<QzStream> const window = BufferWindowStream::create(below, kWindow);
    QzPtr<QzStream> const data = inflater(window.get());
    QzPtr<QzStream> const first(ExtractArchiveItemStream::create(
                                    data.get(), item, flags, window.get(), nullptr, progress.get())
                                    .get());
    // The checks get the same window the inflater reads from; on the stream below it, the bytes
    // read ahead would be missing and the trailer not found.
    return qzWithChecks(flags, first, [&] {
        return std::make_unique<MemberChecks>(qzformat::concreteContext(context), this, item,
                                              window.get());
    });
}

unsigned int GZipExtractArchive::extractArchive(QzArchiveContext* context,
                                                QzExtractCallback callback, void* data,
                                                unsigned int flags) {
    QzPtr<QzStream> const input = qzformat::readerInput(context, this, archiveStream());
    bool const sequential = getArchiveFlags() & QzArchiveFlag::Sequential;
    if (!input) throw QzException(QzErr::MissingObject);
    if (!sequential) input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<GZipArchiveItem> const read = GZipArchiveItem::create();
    // An item from an earlier loadDirectory is used again; otherwise the header is read here, and
    // read must live on until the extraction is over, as item then points to it.
    QzArchiveItem* item = qzformat::loadedItem(*this);
    if (!item) {
        if (unsigned int const code = read->readHeader(input.get(), 0, true))
            throw QzException(code);
        item = read.get();
    }
    unsigned int const extracted =
        qzformat::extractSingleItem(context, callback, data, item, [&](QzStream* target) {
            // Checked brings in the later members and the trailer checks during copyTo; without it
            // only the first member's data would be written.
            QzPtr<QzStream> const stream =
                extractStream(context, item, flags | 0x10 | QzExtractFlag::Checked);
            stream->copyTo(target, qzformat::kAll, nullptr, nullptr);
        });
    // Runs after the extraction, so that a sequential input is read to its end even where bytes
    // were left over.
    if (sequential) qzformat::skipData(input.get(), qzformat::kAll);
    return extracted;
}
