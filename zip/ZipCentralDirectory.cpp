// Loading the central directory of a ZIP archive: the end records, the
// directory's stream (plain, or compressed as a version 2 end record says),
// the archive extra data record, the central headers, the offsets of an
// archive with data in front, the self-extractor size and the inner archive
// of a time-stamped wrapper.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/QzArchiveIids.h"
#include "codec/CompressStream.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/MemoryStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipMultiStream.h"

namespace {

// Header text without the UTF-8 flag: the locale's code set.
constexpr unsigned int kHeaderCodePage = 1;

constexpr uint32_t kDirectoryBuffer = 0x8000;
// A first local header this close to the start is no self-extractor: room
// for the 4-byte split marker.
constexpr uint64_t kPrefixThreshold = 4;
constexpr uint64_t kAllOnes = ~uint64_t{0};
// The smallest local header: its fixed part.
constexpr uint64_t kLocalHeaderFixed = 30;
// Decoded directory data arrives in steps of at most this much.
constexpr uint32_t kDecodeStep = 0x100000;
// The code of an exception that was not a QzException.
constexpr uint32_t kForeignException = 109;
// The result of a name changed on insertion.
// The result of an invalid-name notice: a name changed, or an entry the
// tree refuses to hold.
constexpr uint32_t kNameChanged = 1010;

// The four bytes at offset of stream, or 0 when they cannot be read.
uint32_t signatureAt(QzStream* stream, uint64_t offset, uint32_t segment) {
    stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
    unsigned char bytes[4];
    return qzStreamReadFull(stream, bytes, 4) == 4 ? qzLoadUINT32(bytes) : 0;
}

bool isAbortAnswer(unsigned int answer) {
    return answer == QzErr::Aborted;
}

// A read-only view of a one-file archive that serves reads from one window
// of bytes read ahead, so that local headers lying close together cost one
// read between them and no seek. Positions are those of the inner stream.
// Invariant: the window holds [windowStart, windowStart + held) of the inner
// stream; a read that does not lie inside it goes to the inner stream,
// which is moved to the read position first, as a plain seek and read would.
class LocalHeaderWindow : public FilteredStream {
  public:
    static QzPtr<LocalHeaderWindow> create(QzStream* inner) {
        return QzPtr<LocalHeaderWindow>(new LocalHeaderWindow(inner));
    }

    // Reads up to count bytes at offset into the window (fewer at the end of
    // the archive); the inner stream's errors pass through.
    void fill(uint64_t offset, uint32_t count) {
        QzStream* const source = requireInner();
        held = 0;
        source->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
        if (window.getSize() < count) window.allocate(count, false);
        held = qzStreamReadFull(source, window.getData(), count);
        windowStart = offset;
        innerAt = offset + held;
        innerKnown = true;
    }
    bool holds(uint64_t offset, uint32_t count) const {
        return offset >= windowStart && offset - windowStart <= held &&
               held - (offset - windowStart) >= count;
    }

    uint32_t read(void* buffer, uint32_t count) override {
        if (holds(position, count)) {
            std::memcpy(buffer, window.getData() + (position - windowStart), count);
            position += count;
            return count;
        }
        QzStream* const source = requireInner();
        if (!innerKnown || innerAt != position)
            source->seek(static_cast<int64_t>(position), Qz_SEEK_BEGIN, segment);
        uint32_t const got = source->read(buffer, count);
        position += got;
        innerAt = position;
        innerKnown = true;
        return got;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::NotSupported); }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t to) override {
        if (origin == Qz_SEEK_BEGIN && offset >= 0) {
            position = static_cast<uint64_t>(offset);
            segment = to;
            return position;
        }
        if (origin == Qz_SEEK_CURRENT && to == Qz_SEGMENT_CURRENT &&
            (offset >= 0 || static_cast<uint64_t>(-offset) <= position)) {
            position += static_cast<uint64_t>(offset);
            return position;
        }
        position = requireInner()->seek(offset, origin, to);
        innerAt = position;
        innerKnown = true;
        return position;
    }
    QzPtr<QzStream> clone() override { return {}; }

  private:
    explicit LocalHeaderWindow(QzStream* innerStream) : FilteredStream(innerStream) {}

    QzBuffer window;
    uint64_t windowStart = 0;
    uint32_t held = 0;
    uint64_t position = 0;
    uint32_t segment = 0;
    uint64_t innerAt = 0;
    bool innerKnown = false;
};

// Local headers closer than this to the one before are read in the same
// window; farther apart, reading the bytes between costs more than a seek.
constexpr uint64_t kLocalHeaderGap = 0x2000;
constexpr uint32_t kLocalWindow = 0x40000;
// Room past a run's last local header: its fixed part, name and extra field
// as most writers make them, and a short link target behind them.
constexpr uint32_t kLocalHeaderTail = 0x1000;
constexpr uint64_t kLargestSeek = static_cast<uint64_t>(INT64_MAX) - kLocalWindow;

ZipArchiveItem* zipItemOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// Decodes exactly size bytes from decoder into a memory stream. The block
// grows with the data that comes, so a stated size the data does not reach
// allocates only what arrived; fewer bytes than stated is 1100.
QzPtr<QzStream> decodeIntoMemory(QzStream* decoder, uint64_t size) {
    if (size == 0) throw QzException(QzErr::InvalidArgument);
    auto const total = static_cast<uint32_t>(size);
    std::vector<unsigned char> data;
    uint32_t got = 0;
    while (got < total) {
        uint32_t const step = std::min(total - got, kDecodeStep);
        data.resize(uint64_t{got} + step);
        uint32_t const n = qzStreamReadFull(decoder, data.data() + got, step);
        got += n;
        if (n < step) break;
    }
    if (got != total) throw QzException(QzZipReadErr::DirectorySizes);
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, total);
    if (memory->write(data.data(), total) != total) throw QzException(QzErr::ShortWrite);
    memory->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return memory;
}

// Visits every ZIP entry that items yields.
template <class Visit>
void forEachZipItem(QzPtr<QzIterator> items, Visit&& visit) {
    if (!items) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = items->next())
        if (ZipArchiveItem* const item = zipItemOf(next)) visit(item);
}

// Where an entry's local data lies in the archive.
struct EntryExtent {
    uint32_t segment;
    uint64_t start;
    uint64_t end;  // at least: the fixed local header and the stored data
};

EntryExtent extentOf(ZipArchiveItem* item) {
    uint64_t const start = item->getStreamOffset(0);
    uint64_t const size = item->getCompressSize();
    uint64_t const end =
        size > kAllOnes - kLocalHeaderFixed - start ? kAllOnes : start + kLocalHeaderFixed + size;
    return {item->getStreamSegment(0), start, end};
}

// 1100 when an entry's data cannot all fit in front of the next entry of its
// segment, or of the directory in the directory's segment.
void checkExtents(std::vector<EntryExtent>& extents, uint32_t directorySegment,
                  uint64_t directoryStart) {
    // Entries usually come in the order of their data, which needs no sort.
    auto const before = [](EntryExtent const& a, EntryExtent const& b) {
        return a.segment != b.segment ? a.segment < b.segment : a.start < b.start;
    };
    if (!std::is_sorted(extents.begin(), extents.end(), before))
        std::sort(extents.begin(), extents.end(), before);
    for (size_t i = 0; i < extents.size(); ++i) {
        EntryExtent const& e = extents[i];
        bool const nextInSegment = i + 1 < extents.size() && extents[i + 1].segment == e.segment;
        if (nextInSegment && e.end > extents[i + 1].start)
            throw QzException(QzZipReadErr::DirectorySizes);
        // The directory follows the data of its segment.
        if (e.segment == directorySegment && e.end > directoryStart)
            throw QzException(QzZipReadErr::DirectorySizes);
    }
}

// A set's directory lies in the set: its segment not behind the end
// records', its bytes within the segments up to them. Weighed before the
// directory is read; one segment alone is weighed by directoryShift. The
// disks of a spanned set are not all at hand, so only split files are.
void weighDirectory(ZipCentralDirEnd const& end, ZipMultiStream& volumes) {
    uint32_t const first = end.getDirectorySegment();
    uint32_t const last = end.getRecordSegment();
    if (first > last || last >= volumes.getSegmentCount())
        throw QzException(QzZipReadErr::DirectorySizes);
    if (first == last || volumes.isSpanned()) return;
    uint64_t room = volumes.segmentFileSize(first);
    uint64_t const offset = end.getDirectoryOffset();
    if (offset > room) throw QzException(QzZipReadErr::DirectorySizes);
    room -= offset;
    for (uint32_t k = first + 1; k < last; ++k) {
        uint64_t const size = volumes.segmentFileSize(k);
        if (size > UINT64_MAX - room) throw QzException(QzZipReadErr::DirectorySizes);
        room += size;
    }
    if (end.getRecordPosition() > UINT64_MAX - room)
        throw QzException(QzZipReadErr::DirectorySizes);
    room += end.getRecordPosition();
    uint64_t const stored = end.isDirectoryPlain() ? end.getDirectorySize() : end.getCompressSize();
    if (stored > room) throw QzException(QzZipReadErr::DirectorySizes);
}

// An entry's local header lies in a segment of the set, inside that
// segment's file: a higher number, or an offset beyond a cut segment, is a
// damaged set, found before any of the entry is read.
void weighEntry(ZipArchiveItem& item, ZipMultiStream& volumes) {
    uint32_t const segment = item.getStreamSegment(0);
    if (segment >= volumes.getSegmentCount()) throw QzException(QzZipReadErr::DirectorySizes);
    if (volumes.isSpanned()) return;
    if (item.getStreamOffset(0) >= volumes.segmentFileSize(segment))
        throw QzException(QzZipReadErr::DirectorySizes);
}

}  // namespace

bool ZipExtractArchive::loadDirectory(QzArchiveContext* context) {
    return loadDirectoryEx(context, nullptr);
}

bool ZipExtractArchive::loadDirectoryEx(QzArchiveContext* ctx, QzDate const* date) {
    ArchiveContext* const context = ArchiveContext::from(ctx);
    QzStream* const stream = archiveStream();
    if (!stream) throw QzException(QzErr::MissingObject);
    if (!signatureState()) throw QzException(QzErr::MissingObject);
    // The end records of a split or spanned set are found by its volume
    // stream, which walks to the last segment.
    ZipMultiStream* const volumes = ZipMultiStream::from(stream);
    if (volumes) {
        if (!volumes->loadCentralDirEnd(centralEnd)) return false;
        weighDirectory(centralEnd, *volumes);
    } else {
        if (stream->getInterface(QzIid::VolumeSetClass)) throw QzException(QzErr::NotSupported);
        if (!centralEnd.read(stream, true)) return false;
    }

    unsigned int const version = centralEnd.getVersionToExtract() & 0xFF;
    if (version > kHighestVersion) {
        if (context)
            context->notifyProgressResult(this, nullptr, Qz_PROGRESS_VERSION_CHECK, nullptr,
                                          version);
        throw QzException(QzZipReadErr::NewerVersion);
    }
    offsetShift = directoryShift(stream);

    stamp.reset();
    ArchiveRootFolder& root = rootFolder();
    root.getComment().truncate(0);
    root.getComment().append(centralEnd.getComment(), 0xFFFFFFFF);
    root.setSegmentCount(centralEnd.getSegment() + 1);

    bool const notify = context && !innerFlag;
    try {
        if (notify) {
            unsigned int const answer = context->notifyProgressBegin(
                this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr, centralEnd.getItemCount());
            if (isAbortAnswer(answer)) throw QzException(QzErr::Aborted);
        }
        loadCentralDirectory(context, stream, date);

        // A time-stamped wrapper: its one stored entry "data" is the archive.
        // Only the outer reader looks, so wrappers nest one level at most.
        if (!innerFlag && (signatureState()->flags & kTimeStampSeen) &&
            centralEnd.getItemCount() == 1) {
            ZipArchiveItem* const data = zipItemOf(root.findItem(L"data", QzItemKind::Files));
            if (data && data->getStoredMethod() == 0) {
                QzPtr<QzStream> content = storedEntryStream(data);
                QzPtr<ZipExtractArchive> next = create();
                next->innerFlag = true;
                next->initialize(getSession(), getArchiveOptions(), getItemOptions(), nullptr,
                                 nullptr);
                next->initializeStream(content.get());
                // Without an end record of its own the data is no archive:
                // the wrapper's own entry stays what is listed.
                inner = nullptr;
                if (next->loadDirectoryEx(ctx, date)) inner = next;
            }
        }
        if (!innerFlag) {
            if (stamp.isPresent()) stamp.verify();
            reportQzAVStatus(ctx);
            reportQzDSStatus(ctx);
        }
        if (notify) context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr, 0);
    } catch (QzException const& failure) {
        // Every failure reaches the caller: a directory read only in part is
        // an error, not a progress notice alone.
        if (notify)
            context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr, failure.code);
        throw;
    } catch (...) {
        if (notify)
            context->notifyProgressEnd(this, nullptr, Qz_PROGRESS_DIR_LOAD, nullptr,
                                       kForeignException);
        throw QzException(kForeignException);
    }
    return true;
}

uint64_t ZipExtractArchive::directoryShift(QzStream* stream) {
    uint64_t const offset = centralEnd.getDirectoryOffset();
    uint64_t const size = centralEnd.getDirectorySize();
    uint64_t const record = centralEnd.getRecordPosition();
    directorySegment = centralEnd.getDirectorySegment();
    directoryStart = offset;
    if (ExtractArchive::getArchiveFlags() & QzArchiveFlag::Sequential) return 0;
    // Only a directory in the segment of the end records can be weighed
    // against them.
    if (directorySegment != centralEnd.getRecordSegment()) return 0;
    uint64_t const compressed = centralEnd.isDirectoryPlain() ? size : centralEnd.getCompressSize();
    if (offset > record || compressed > record - offset)
        throw QzException(QzZipReadErr::DirectorySizes);
    uint64_t const end = offset + compressed;
    if (end == record || !centralEnd.isDirectoryPlain()) return 0;
    // Something stands between the directory and its end records: a
    // signature record, or a prefix in front of an archive whose offsets
    // were not adjusted, which shifts everything by its length. The stored
    // offset is taken when a central header stands there.
    if (size != 0) {
        uint32_t const first = signatureAt(stream, offset, Qz_SEGMENT_CURRENT);
        if (first == kCentralHeaderSignature || first == ZipCentralExtraData::kSignature) return 0;
    }
    uint64_t const shifted = record - size;
    uint32_t const found = size == 0 ? 0 : signatureAt(stream, shifted, Qz_SEGMENT_CURRENT);
    if (size == 0 || found == kCentralHeaderSignature || found == ZipCentralExtraData::kSignature) {
        directoryStart = shifted;
        return shifted - offset;
    }
    // Neither: the scan in front of the first central header decides.
    return 0;
}

QzPtr<QzStream> ZipExtractArchive::getCentralDirStream(ArchiveContext* context, QzStream* stream) {
    if (!stream) throw QzException(QzErr::MissingObject);
    if (!(ExtractArchive::getArchiveFlags() & QzArchiveFlag::Sequential)) {
        uint32_t const segment = centralEnd.getDirectorySegment() == centralEnd.getSegment()
                                     ? Qz_SEGMENT_CURRENT
                                     : centralEnd.getDirectorySegment();
        stream->seek(static_cast<int64_t>(centralEnd.getDirectoryOffset() + offsetShift),
                     Qz_SEEK_BEGIN, segment);
    }
    if (centralEnd.isDirectoryPlain()) {
        // Headers are placed by the position they are read from. A read-ahead
        // that runs over a segment's end puts those read from the next
        // segment at the wrong segment and offset, so a directory spread over
        // several segments is read through the volume stream itself.
        if (ZipMultiStream::from(stream) &&
            centralEnd.getDirectorySegment() != centralEnd.getSegment())
            return QzPtr<QzStream>(stream);
        return qzCreateBufferedStream(stream, kDirectoryBuffer);
    }

    QzPtr<QzStream> working = qzCreateSubStream(stream, centralEnd.getCompressSize());
    QzPtr<QzStream> decrypted;
    if (centralEnd.getEncryptMethod(nullptr, nullptr) != 0) {
        working = getStrongDecryptStream(context, working.get(), nullptr);
        if (!working) throw QzException(QzZipReadErr::NoDecoder);
        decrypted = working;
    }
    // An encrypted directory (its decryption checks a MAC or its padding at
    // the end) is decoded whole, so the check runs before any header is
    // taken.
    auto const method = static_cast<Qz_COMPRESS_METHOD>(centralEnd.getCompressMethodID());
    if (!decrypted && method == Qz_COMPRESS_STORE) return working;
    // Only the methods that may compress a directory are read from one.
    QzCompressMethodInfo const* const row = qzFindCompressMethod(method);
    bool const decodable =
        row && row->extract && (row->capabilities & QzCompressCaps::CentralDirectory);
    auto const decoderOf = [&] {
        return QzPtr<QzStream>(
            CompressStream::create(working.get(), false,
                                   QzCodecSetup{.id = method, .bufferSize = kDirectoryBuffer})
                .get());
    };
    // Every compressed directory is decoded whole, bzip2 too: a signed one
    // is read again for its digest, which a stream read once cannot give.

    uint64_t const size = centralEnd.getNormalSize();
    if (size > kInMemoryLimit) throw QzException(QzZipReadErr::DirectorySizes);
    QzPtr<QzStream> decoder = working;
    if (method != Qz_COMPRESS_STORE) {
        if (!decodable) throw QzException(QzZipReadErr::NoDecoder);
        decoder = decoderOf();
    }
    QzPtr<QzStream> memory = decodeIntoMemory(decoder.get(), size);
    if (auto* checked = dynamic_cast<ZipAuthenticatedStream*>(decrypted.get()))
        checked->isValid();  // reads to the end and throws 1107 on a bad MAC or padding
    return memory;
}

// The bytes of stream in front of (start, segment), up to window of them;
// in a volume set they are taken from the segments before as well.
static uint32_t bytesInFront(QzStream* stream, uint64_t start, uint32_t segment,
                             unsigned char* data, uint32_t window) {
    ZipMultiStream* const volumes = ZipMultiStream::from(stream);
    uint32_t have = 0;
    for (uint64_t upto = start;;) {
        auto const take = static_cast<uint32_t>(std::min<uint64_t>(upto, window - have));
        if (take != 0) {
            stream->seek(static_cast<int64_t>(upto - take), Qz_SEEK_BEGIN, segment);
            unsigned char* const at = data + (window - have - take);
            if (qzStreamReadFull(stream, at, take) != take) return 0;
            have += take;
        }
        if (have == window || !volumes || segment == 0) break;
        --segment;
        // A segment that cannot be had holds no records this reader can
        // see: the signature is then reported as damaged.
        try {
            upto = volumes->segmentFileSize(segment);
        } catch (QzException const& e) {
            if (e.code == QzErr::Aborted) throw;
            break;
        }
    }
    // The bytes gathered end the buffer; move them to its start.
    if (have != window) std::memmove(data, data + (window - have), have);
    return have;
}

QzPtr<QzStream> ZipExtractArchive::signatureRecords(QzStream* stream, uint64_t start,
                                                    uint32_t segment) {
    // The records end where the directory begins: a digital signature
    // record, perhaps followed by an evidence record. They are looked for
    // backwards, each candidate judged by whether its lengths end exactly
    // at the directory. In a volume set they may begin in a segment before
    // the directory's, or fill the end of one before it.
    QzBuffer bytes;
    auto* const data =
        static_cast<unsigned char*>(bytes.allocate(static_cast<uint32_t>(kSignatureWindow), false));
    uint64_t const window =
        bytesInFront(stream, start, segment, data, static_cast<uint32_t>(kSignatureWindow));
    if (window < kSignatureHead) return {};
    for (uint64_t p = window - kSignatureHead + 1; p-- > 0;) {
        if (qzLoadUINT32(data + p) != kSignatureRecordMark) continue;
        uint64_t const after = p + kSignatureHead + qzLoadUINT16(data + p + 4);
        bool fits = after == window;
        if (!fits && after + kEvidenceHead <= window &&
            qzLoadUINT32(data + after) == kEvidenceRecordMark)
            fits = after + 8 + uint64_t{qzLoadUINT32(data + after + 4)} == window;
        if (!fits) continue;
        QzPtr<QzStream> records = MemoryStream::create(nullptr, static_cast<uint32_t>(window - p));
        records->write(data + p, static_cast<uint32_t>(window - p));
        records->seek(0, Qz_SEEK_BEGIN, 0);
        return records;
    }
    return {};
}

void ZipExtractArchive::verifyCentralSignature(ArchiveContext* context, QzStream* stream,
                                               QzHashStream* hashes, uint64_t start,
                                               uint32_t segment, QzStream* archive,
                                               uint64_t recordsEnd, uint32_t recordsSegment) {
    uint16_t const hashId = signState()->centralHashId();
    QzHashPtr digest;
    uint64_t const end = stream->tell();
    uint32_t const endSegment = stream->getSegment();
    // The signed bytes, also across the segments of a volume set.
    ZipMultiStream* const volumes = ZipMultiStream::from(stream);
    bool reachable = segment == endSegment ? end >= start : volumes && segment < endSegment;
    uint64_t length = 0;
    if (reachable && segment == endSegment) {
        length = end - start;
    } else if (reachable) {
        uint64_t const first = volumes->segmentFileSize(segment);
        reachable = first >= start;
        length = first - start + end;
        for (uint32_t s = segment + 1; reachable && s < endSegment; ++s)
            length += volumes->segmentFileSize(s);
    }
    // A directory that cannot be read again (a stream read once) has no
    // digest and no records: its signature is then reported as damaged.
    bool const again = reachable && (stream->getStat(nullptr) & Qz_STREAM_SEEK);
    if (again && hashId != 0) {
        hashes->reset();
        digest = hashes->createHash(hashId);
        stream->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, segment);
        unsigned char block[16384];
        for (uint64_t left = length; left != 0 && digest;) {
            uint32_t const want = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof block));
            if (qzStreamReadFull(hashes, block, want) != want)
                throw QzException(QzZipErr::BadCentralHeader);
            left -= want;
        }
    }
    QzPtr<QzStream> records =
        again ? signatureRecords(archive, recordsEnd, recordsSegment) : QzPtr<QzStream>();
    if (!records) {
        // Nothing where the records belong: read as damaged records.
        unsigned char none[kSignatureHead] = {};
        records = MemoryStream::create(nullptr, kSignatureHead);
        records->write(none, kSignatureHead);
        records->seek(0, Qz_SEEK_BEGIN, 0);
    }
    signState()->verifyCentralDS(context, this, records.get(), digest.get());
    stream->seek(static_cast<int64_t>(end), Qz_SEEK_BEGIN, endSegment);
}

// One pass over the central headers. On entry nothing is read; on exit the
// counts and positions hold for every header read, in the directory's order.
struct ZipExtractArchive::DirectoryPass {
    QzStream* directory;   // the directory's stream, for positions
    QzHashStream* hashed;  // the same, read through the hashes
    QzStream* in;          // what the headers are read from (hashed)
    ZipMultiStream* volumes;
    bool plain;
    uint64_t total;
    uint64_t n = 1;
    uint64_t loaded = 0;
    uint32_t firstSegment = 0xFFFFFFFF;
    uint64_t firstOffset = kAllOnes;
    uint64_t skipped = 0;
    unsigned int links = 0;
    bool signatureSeen = false;
    // Where the signed bytes begin: the archive extra data record or the
    // first central header.
    uint64_t signedStart = 0;
    uint32_t signedSegment = 0;
    // The extents of the entries the tree took, in the directory's order.
    std::vector<EntryExtent> placedExtents;
};

void ZipExtractArchive::loadCentralDirectory(ArchiveContext* context, QzStream* stream,
                                             QzDate const*) {
    QzPtr<QzStream> directory = getCentralDirStream(context, stream);
    ZipMultiStream* const volumes = ZipMultiStream::from(stream);
    QzHashStreamPtr hashed = qzCreateHashStream(getSession(), directory.get(), 0);
    if (!hashed) throw QzException(QzErr::MissingObject);
    DirectoryPass pass{.directory = directory.get(),
                       .hashed = hashed.get(),
                       .in = hashed.get(),
                       .volumes = volumes,
                       .plain = centralEnd.isDirectoryPlain(),
                       .total = centralEnd.getItemCount(),
                       .placedExtents = {}};
    ArchiveRootFolder& root = rootFolder();
    // The entries' dates come in runs of the same days, their names in runs
    // of the same folders.
    QzDosDateMemo const dates;
    ArchiveFolderWalkMemo const folders;
    // A hint only: no more entries than the directory's bytes can hold.
    uint64_t const fitting = centralEnd.getDirectorySize() / ZipArchiveItem::kCentralHeaderSize;
    root.reserveSize(
        static_cast<unsigned int>(std::min<uint64_t>({pass.total, fitting, 0x3fffffff})),
        QzItemKind::Files);

    readCentralHeaders(context, pass);
    if (pass.signatureSeen && signState()) verifyDirectorySignature(context, pass, stream);
    setPrefixSize(pass);
    establishLink(resolveInfoZipLocalFacts(stream, pass.links));
    // Fewer headers than the end record counts: the directory is damaged.
    if (pass.loaded < pass.total) throw QzException(QzZipErr::BadCentralHeader);
    checkLoadedExtents(pass);
    // Last: the steps above walk the tree, which still holds every entry.
    loadAltStreams();
}

void ZipExtractArchive::readCentralHeaders(ArchiveContext* context, DirectoryPass& pass) {
    for (;;) {
        unsigned char bytes[4];
        uint32_t const got = qzStreamReadFull(pass.in, bytes, 4);
        if (got == 0) break;
        if (got != 4) throw QzException(QzZipErr::BadCentralHeader);
        uint32_t signature = qzLoadUINT32(bytes);
        if (signature == ZipCentralDirEnd::kZip64EndSignature ||
            signature == ZipCentralDirEnd::kEndSignature)
            break;
        if (pass.n == 1) signature = readLeadingRecords(pass, bytes, signature);
        if (signature != kCentralHeaderSignature) break;
        QzPtr<ZipArchiveItem> item = readCentralEntry(pass);
        placeEntry(context, pass, item.get());
        // A signature record follows the counted headers of a signed
        // directory; without one, every header that follows is read.
        if (pass.n == pass.total && pass.signatureSeen) break;
        ++pass.n;
    }
}

uint32_t ZipExtractArchive::readLeadingRecords(DirectoryPass& pass, unsigned char (&bytes)[4],
                                               uint32_t signature) {
    pass.signedStart = pass.directory->tell() - 4;
    pass.signedSegment = pass.directory->getSegment();
    // The archive extra data record may stand in front of a plain
    // directory too (a signed one): it is read, not passed over as
    // data in front of the archive, which would shift every offset.
    if (signature == ZipCentralExtraData::kSignature) return readArchiveExtraData(pass, bytes);
    if (pass.plain && signature != kCentralHeaderSignature)
        return skipUncountedPrefix(pass, bytes, signature);
    return signature;
}

uint32_t ZipExtractArchive::readArchiveExtraData(DirectoryPass& pass, unsigned char (&bytes)[4]) {
    if (qzStreamReadFull(pass.in, bytes, 4) != 4) throw QzException(QzZipErr::BadCentralHeader);
    uint32_t const length = qzLoadUINT32(bytes);
    // The record lies inside the directory, before its headers.
    uint64_t const room = pass.plain                              ? centralEnd.getDirectorySize()
                          : centralEnd.getCompressMethodID() == 0 ? centralEnd.getCompressSize()
                                                                  : centralEnd.getNormalSize();
    if (length != 0) {
        if (room < ZipCentralExtraData::kHeadSize ||
            length > room - ZipCentralExtraData::kHeadSize ||
            extraData.read(pass.in, length) != length)
            throw QzException(QzZipErr::BadCentralHeader);
        uint32_t size = 0;
        if (qzGetExtraFieldData(QzExtraId::CentralSignature, size, extraData.getExtraData(),
                                extraData.getExtraSize(), 4)) {
            signatureState()->flags |= kCentralSignatureSeen;
            pass.signatureSeen = true;
        }
        if (signState()) signState()->parseCentral(&extraData);
    }
    if (qzStreamReadFull(pass.in, bytes, 4) != 4) throw QzException(QzZipErr::BadCentralHeader);
    return qzLoadUINT32(bytes);
}

uint32_t ZipExtractArchive::skipUncountedPrefix(DirectoryPass& pass, unsigned char (&bytes)[4],
                                                uint32_t signature) {
    // Data in front of the archive that the stored offset did not
    // count: look for the first header, keeping the tail of the
    // window that can still begin a signature.
    while (signature != kCentralHeaderSignature) {
        uint32_t keep = 0;
        if (bytes[1] == 0x50 && bytes[2] == 0x4B && bytes[3] == 0x01)
            keep = 3;
        else if (bytes[2] == 0x50 && bytes[3] == 0x4B)
            keep = 2;
        else if (bytes[3] == 0x50)
            keep = 1;
        std::memmove(bytes, bytes + 4 - keep, keep);
        uint32_t const fresh = 4 - keep;
        if (qzStreamReadFull(pass.in, bytes + keep, fresh) != fresh)
            throw QzException(QzZipErr::BadCentralHeader);
        pass.skipped += fresh;
        if (pass.skipped > kScanLimit) throw QzException(QzZipErr::BadCentralHeader);
        signature = qzLoadUINT32(bytes);
    }
    directoryStart += pass.skipped;
    pass.signedStart = pass.directory->tell() - 4;
    return signature;
}

QzPtr<ZipArchiveItem> ZipExtractArchive::readCentralEntry(DirectoryPass& pass) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    // Names without the UTF-8 flag or a Unicode path block are in the
    // locale's code set, as the archivers of UNIX hosts write them.
    item->readCentralHeader(pass.in, 1, kHeaderCodePage);
    ++pass.loaded;
    uint64_t const shift = offsetShift + pass.skipped;
    if (shift != 0 && item->getStreamSegment(0) == directorySegment)
        item->setStreamPosition(item->getStreamOffset(0) + shift, directorySegment, 0);
    if (pass.volumes) weighEntry(*item, *pass.volumes);
    if (pass.plain) stamp.processItem(item.get());
    if (pass.plain && (parseItemSignature(item.get()) & kCentralSignatureSeen))
        pass.signatureSeen = true;

    uint32_t const segment = item->getStreamSegment(0);
    if (segment <= pass.firstSegment) {
        pass.firstSegment = segment;
        pass.firstOffset = std::min(pass.firstOffset, item->getStreamOffset(0));
    }
    return item;
}

void ZipExtractArchive::placeEntry(ArchiveContext* context, DirectoryPass& pass,
                                   ZipArchiveItem* item) {
    // The name as stored, for the notices: the tree keeps only its last
    // component and hands the stored one over when it names the entry.
    QzString stored;
    QzArchiveItemUpdate* const placed =
        rootFolder().addItem(item, QzAddItem::Rename | QzAddItem::BothKinds, &stored);
    QzArchiveItem* const placedItem = qzQuery<QzArchiveItem>(placed);
    if (placedItem && (placedItem->getFlags() & QzItemFlag::Link)) ++pass.links;
    if (placed) pass.placedExtents.push_back(extentOf(item));
    if (!context) return;
    wchar_t const* const name = stored.c_str() ? stored.c_str() : item->getName();
    // An entry the tree cannot hold (a thousand of its name) is
    // reported, not dropped unseen; the entry of the archive's own
    // folder ("./") is the root and needs no place.
    bool const ownFolder =
        (item->getFlags() & QzItemFlag::Folder) && ArchiveFolder::namesItsFolder(name);
    if (!placed && !ownFolder &&
        isAbortAnswer(context->notifyProgressResult(this, item, Qz_PROGRESS_INVALID_ITEM_NAME, name,
                                                    kNameChanged)))
        throw QzException(QzErr::Aborted);
    if (placedItem && (placedItem->getFlags() & QzItemFlag::NameChanged) &&
        isAbortAnswer(context->notifyProgressResult(this, placedItem, Qz_PROGRESS_INVALID_ITEM_NAME,
                                                    name, kNameChanged)))
        throw QzException(QzErr::Aborted);
    if (isAbortAnswer(context->notifyProgress(this, placedItem, Qz_PROGRESS_DIR_LOAD, name, pass.n,
                                              pass.total)))
        throw QzException(QzErr::Aborted);
}

void ZipExtractArchive::verifyDirectorySignature(ArchiveContext* context, DirectoryPass& pass,
                                                 QzStream* stream) {
    // The records stand in front of the directory as stored: its first
    // header, or the decryption header of a hidden one.
    if (pass.plain)
        verifyCentralSignature(context, pass.directory, pass.hashed, pass.signedStart,
                               pass.signedSegment, stream, pass.signedStart, pass.signedSegment);
    else
        verifyCentralSignature(
            context, pass.directory, pass.hashed, pass.signedStart, pass.signedSegment, stream,
            centralEnd.getDirectoryOffset() + offsetShift, centralEnd.getDirectorySegment());
}

void ZipExtractArchive::setPrefixSize(DirectoryPass const& pass) {
    // Self-extractor size: the bytes in front of the first entry.
    uint64_t sfx = 0;
    if (pass.firstSegment == 0xFFFFFFFF && pass.firstOffset == kAllOnes) {
        if (directoryStart > kPrefixThreshold) sfx = directoryStart;
    } else if (pass.firstSegment == 0) {
        if (pass.firstOffset > kPrefixThreshold) sfx = pass.firstOffset;
    } else if (!(ExtractArchive::getArchiveFlags() & QzArchiveFlag::Sequential)) {
        sfx = pass.firstOffset == kAllOnes ? 0 : pass.firstOffset;
    }
    rootFolder().setSfxSize(static_cast<uint32_t>(sfx));
    // The first segment of a set is looked for as ".exe" only in front of a
    // self-extractor.
    if (pass.volumes) pass.volumes->setSfx(sfx != 0);
}

unsigned int ZipExtractArchive::resolveInfoZipLocalFacts(QzStream* stream, unsigned int links) {
    // Info-ZIP keeps owners, the access time and (with its 0x7875 field) the
    // mark of a symbolic link in the local headers only: take them from
    // there when the archive can seek, and count the links again.
    if (!(signatures->flags & kInfoZipSeen) || !(stream->getStat(nullptr) & 0x10)) return links;
    QzPtr<QzIterator> items =
        ExtractArchive::itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    // In the order of the local headers, so that the reads run forward
    // through the archive; the iterator holds the items meanwhile.
    struct Placed {
        uint32_t segment;
        uint64_t offset;
        QzArchiveItem* item;
        ZipArchiveItem* zip;
    };
    std::vector<Placed> placed;
    while (QzArchiveItem* next = items->next()) {
        ZipArchiveItem* const item = zipItemOf(next);
        placed.push_back({.segment = item ? item->getStreamSegment(0) : 0,
                          .offset = item ? item->getStreamOffset(0) : 0,
                          .item = next,
                          .zip = item});
    }
    std::stable_sort(placed.begin(), placed.end(), [](Placed const& a, Placed const& b) {
        return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
    });

    // A set of segments is read as before; one file through a window.
    QzPtr<LocalHeaderWindow> window;
    if (!ZipMultiStream::from(stream)) window = LocalHeaderWindow::create(stream);
    QzStream* const source = window ? static_cast<QzStream*>(window.get()) : stream;
    for (size_t i = 0; i < placed.size(); ++i) {
        ZipArchiveItem* const item = placed[i].zip;
        if (!item) continue;
        uint64_t const at = placed[i].offset;
        // An offset no seek can reach is refused by the item's own read.
        if (window && at <= kLargestSeek && !window->holds(at, ZipArchiveItem::kLocalHeaderSize)) {
            // The run of headers that lie close together from this one on.
            size_t last = i;
            while (last + 1 < placed.size() && placed[last + 1].zip &&
                   placed[last + 1].segment == placed[i].segment &&
                   placed[last + 1].offset - placed[last].offset <= kLocalHeaderGap &&
                   placed[last + 1].offset - at <= kLocalWindow - kLocalHeaderTail)
                ++last;
            if (last > i)
                window->fill(at,
                             static_cast<uint32_t>(placed[last].offset - at) + kLocalHeaderTail);
        }
        item->resolveInfoZIPUnix(source);
    }
    links = 0;
    for (Placed const& p : placed)
        if (p.item->getFlags() & QzItemFlag::Link) ++links;
    return links;
}

void ZipExtractArchive::checkLoadedExtents(DirectoryPass& pass) {
    // The extents kept on the way are those of the tree's entries, unless
    // the tree now holds others; in the directory's order, which is usually
    // that of the data, they need no sort.
    size_t held = 0;
    forEachZipItem(ExtractArchive::itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0),
                   [&](ZipArchiveItem*) { ++held; });
    if (held == pass.placedExtents.size())
        checkExtents(pass.placedExtents, directorySegment, directoryStart);
    else
        checkEntryExtents();
}

void ZipExtractArchive::checkEntryExtents() {
    std::vector<EntryExtent> extents;
    forEachZipItem(ExtractArchive::itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0),
                   [&](ZipArchiveItem* item) { extents.push_back(extentOf(item)); });
    checkExtents(extents, directorySegment, directoryStart);
}

void ZipExtractArchive::calculateQzAV() {
    if (inner) {
        inner->calculateQzAV();
        return;
    }
    stamp.reset();
    forEachZipItem(ExtractArchive::itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_POSITION, 0),
                   [&](ZipArchiveItem* item) { stamp.processItem(item); });
    stamp.verify();
}
