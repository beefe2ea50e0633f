// The data of one ZIP entry: the archive stream placed behind its local
// header (or, in a sequential walk, where the walk stands), the stored bytes
// cut out, then the decryption and the decoder of its method; and the
// archive stream placed at one of the records of an entry or the archive.
#include <cstring>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/QzArchiveIids.h"
#include "codec/CompressStream.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/SubStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipDataSubStream.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"

namespace {

// The input buffers of the bzip2 and the stream-driven method-10 decoders.
constexpr uint32_t kDecoderBuffer = 0x8000;
// The fixed part of a central header, its name, extra and comment lengths.
constexpr uint32_t kCentralFixed = 46;
constexpr uint32_t kCentralNameLength = 28;
// A Unicode path block: version, CRC-32 of the header's name, the name.
constexpr uint32_t kUnicodePathHead = 5;

ZipArchiveItem* zipItemOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

template <class T>
QzPtr<QzStream> asStream(QzPtr<T> const& made) {
    return QzPtr<QzStream>(made.get());
}

}  // namespace

// A name is decoded up to its first NUL, so what the extraction driver sees
// of "a\0b" is "a": another name than the archive's, which may even be that
// of another entry. Such names are refused rather than shortened.
bool ZipExtractArchive::nameFieldsHoldNul(unsigned char const* name, uint32_t nameLength,
                                          unsigned char const* extra, uint32_t extraLength) {
    if (name && std::memchr(name, 0, nameLength)) return true;
    uint32_t size = 0;
    unsigned char const* const path =
        qzGetExtraFieldData(QzExtraId::UnicodePath, size, extra, extraLength, 2);
    return path && size > kUnicodePathHead &&
           std::memchr(path + kUnicodePathHead, 0, size - kUnicodePathHead);
}

QzPtr<QzStream> ZipExtractArchive::streamInUse(ArchiveContext* context) {
    if (context) {
        QzPtr<QzStream> kept = context->getArchiveStream(this);
        if (kept) return kept;
    }
    return QzPtr<QzStream>(archiveStream());
}

bool ZipExtractArchive::centralNameHoldsNul(ZipArchiveItem* item) {
    // Only a plain directory's headers are judged here; those of a
    // compressed one were checked as they were decoded.
    if (!centralEnd.isDirectoryPlain()) return false;
    // An entry found only by its local header (the archive's end records
    // are lost) has no central header.
    if (!item->hasCentralHeader()) return false;
    // Noted when the header was read: reading it again cost each entry a
    // seek and a read.
    return item->centralNameHoldsNul();
}

QzPtr<QzStream> ZipExtractArchive::extractStream(QzArchiveContext* ctx, QzArchiveItem* item,
                                                 unsigned int flags) {
    if (inner) return inner->extractStream(ctx, item, flags);
    ArchiveContext* context = ArchiveContext::from(ctx);
    QzPtr<ArchiveContext> own;
    if (!context) {
        own = ArchiveContext::create(getSession());
        context = own.get();
    }
    bool const sequential = (ExtractArchive::getArchiveFlags() & QzArchiveFlag::Sequential) != 0;
    QzPtr<QzStream> stream = sequential && walkInput ? walkInput : streamInUse(context);
    if (!item) {
        if (flags != QzExtractFlag::Stored) throw QzException(QzErr::InvalidArgument);
        return stream;
    }
    bool const raw = (flags & QzExtractFlag::Stored) != 0;
    // A folder has no data, also one the tree made without an entry; only
    // the stored bytes of a folder entry that has some are read, by a copy.
    // A folder entry asked for with its checks gets them alone (its
    // signatures).
    if (item->getFlags() & QzItemFlag::Folder) {
        if (!raw && qzWantsChecks(flags) && zipItemOf(item))
            return CheckedItemStream::create(nullptr, entryChecks(ctx, item, nullptr));
        ZipArchiveItem* const folder = raw ? zipItemOf(item) : nullptr;
        if (!folder || folder->getCompressSize() == 0) return {};
    }
    ZipArchiveItem* const zip = zipItemOf(item);
    if (!zip) throw QzException(QzErr::InvalidArgument);
    if (!stream) throw QzException(QzErr::MissingObject);

    if (!raw) {
        unsigned int const version = zip->getVersionToExtract() & 0xFF;
        if (version > kHighestVersion) {
            context->notifyProgressResult(this, item, Qz_PROGRESS_VERSION_CHECK, nullptr, version);
            return {};
        }
    }
    // The walk looked at the local header's raw name itself.
    if (!sequential && (flags & ZipExtractFlag::Decode) && centralNameHoldsNul(zip))
        throw QzException(QzZipExtractErr::InvalidName);

    uint64_t const stored = zip->getCompressSize();
    QzPtr<QzStream> data;
    if (!sequential) {
        zip->skipLocalHeader(stream.get(), true);
    } else if (zip->getGeneralFlags() & ZipGpFlag::DataDescriptor) {
        // Read in order with the sizes behind the data: the data ends where
        // its descriptor begins.
        data = asStream(ZipDataSubStream::create(stream.get(), *zip));
    }
    if (!data) data = SubStream::create(stream.get(), stored);

    bool const encrypted = (item->getFlags() & ZipItemFlag::Encrypted) != 0;
    QzPtr<QzStream> top;
    QzPtr<QzStream> decryption;
    if (raw) {
        top = data;
    } else if (flags & ZipExtractFlag::Decode) {
        QzStream* source = data.get();
        if (encrypted) {
            decryption = getDecryptStream(context, data.get(), item);
            if (!decryption) return {};
            source = decryption.get();
        }
        top = qzZipCheckDecryptedEnd(getDecompressStream(context, source, item, flags).get(),
                                     decryption.get());
    } else if (flags & ZipExtractFlag::Decrypt) {
        if (encrypted) {
            decryption = getDecryptStream(context, data.get(), item);
            top = decryption;
        } else {
            top = data;
        }
    }
    QzPtr<QzStream> const entry = asStream(ExtractArchiveItemStream::create(
        top.get(), item, flags, stream.get(), decryption.get(), nullptr));
    if (raw || !(flags & ZipExtractFlag::Decode)) return entry;
    return qzWithChecks(flags, entry, [&] { return entryChecks(ctx, item, entry.get()); });
}

QzPtr<QzStream> ZipExtractArchive::getDecompressStream(ArchiveContext*, QzStream* stream,
                                                       QzArchiveItem* item, unsigned int flags) {
    ZipArchiveItem* const zip = zipItemOf(item);
    if (!stream || !zip) throw QzException(QzErr::InvalidArgument);
    Qz_COMPRESS_METHOD const method = zip->getCompressMethodID();
    // Stored data is read as it is: the stream below keeps its seeking and
    // the end check of its decryption.
    if (method == Qz_COMPRESS_STORE) return QzPtr<QzStream>(stream);
    QzCompressMethodInfo const* const row = qzFindCompressMethod(method);
    if (!row || !row->extract) throw QzException(QzZipReadErr::NoDecoder);
    // An entry read in order with a data descriptor has no size yet: its
    // decoder runs to the end of its data. Every other one stops at the
    // size its header gives, however much the data would expand to.
    bool const sized = (zip->getUsageMask() & QzStatMask::Size) != 0;
    QzCodecSetup const setup{
        .id = method,
        .bufferSize = kDecoderBuffer,
        .size = sized ? zip->getSize() : kQzUnknownSize,
        .generalFlags = zip->getGeneralFlags(),
        .flags = (flags & ZipExtractFlag::StreamDecoder) ? QzCodecFlag::Piecewise : 0u,
    };
    return asStream(row->extract(stream, setup));
}

QzPtr<QzStream> ZipExtractArchive::getArchiveStream(QzArchiveContext* ctx, QzArchiveItem* item,
                                                    unsigned int kind) {
    if (inner) return inner->getArchiveStream(ctx, item, kind);
    QzStream* const stream = archiveStream();
    if (kind == kZipArchiveStreamDirectory) {
        if (!stream) throw QzException(QzErr::MissingObject);
        QzPtr<QzStream> directory = getCentralDirStream(ArchiveContext::from(ctx), stream);
        ZipArchiveItem* const zip = zipItemOf(item);
        if (!zip) return directory;
        uint64_t const at = zip->getStreamOffset(kZipArchiveStreamDirectory);
        if (centralEnd.isDirectoryPlain()) {
            directory->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN,
                            zip->getStreamSegment(kZipArchiveStreamDirectory));
        } else {
            // A decoded directory is read forward only; its header positions
            // count from its first byte.
            qzStreamCopyTo(directory.get(), nullptr, at, nullptr, nullptr);
        }
        return directory;
    }
    uint64_t offset = 0;
    uint32_t segment = 0;
    switch (kind) {
        case ZipRecordKind::LocalHeader: {
            if (!stream) throw QzException(QzErr::MissingObject);
            if (ZipArchiveItem* const zip = zipItemOf(item)) {
                offset = zip->getStreamOffset(0);
                segment = zip->getStreamSegment(0);
            }
            stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
            return QzPtr<QzStream>(stream);
        }
        case ZipRecordKind::EndRecords:
        case ZipRecordKind::SignatureRecord:
            // No signature record position is kept: the signature record is
            // looked for at the end records.
            if (!stream) throw QzException(QzErr::MissingObject);
            offset = centralEnd.getRecordPosition();
            segment = centralEnd.getRecordSegment();
            if (offset == 0 && segment == 0 && itemCount(QzItemKind::All, false) != 0) return {};
            stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
            return QzPtr<QzStream>(stream);
        default:
            return {};
    }
}
