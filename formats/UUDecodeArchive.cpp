/*
 * Finds the "begin" line of a text-encoded file, presents it as a single item and decodes the
 * lines behind it. Listing, stream extraction and whole-archive extraction each take the same
 * path: a line reader over the input, readHeader on it, then decoder on that same reader, which so
 * takes up right behind the header. readHeader has to come first, since it also sets the base64
 * member that decoder chooses by. The header gives no data size, so loadDirectory decodes
 * everything once to count it.
 */
#include "formats/UUDecodeArchive.h"

#include <cstring>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/BaseArchiveItem.h"
#include "formats/FormatSupport.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/LineStream.h"
#include "foundation/streams/ProgressStream.h"

namespace {

constexpr unsigned int kOneItem = 0x20;
// Serves twice: the code loadDirectory ends its progress with when no header turns up, and the
// exception extractStream throws for the same case.
constexpr uint32_t kNotRecognised = 1009;
constexpr uint32_t kLineFlags = 2;  // empty lines skipped
constexpr uint32_t kLineBuffer = 4096;
constexpr uint32_t kLineLimit = 1024;

QzPtr<QzStream> lineReader(QzStream* input) {
    return LineStream::create(input, kLineFlags, kLineBuffer);
}

}  // namespace

UUDecodeArchive::UUDecodeArchive(Qz_ENCODE_TYPE type) : encodeType(type) {
    setArchiveFlags(QzArchiveFlag::CaseSensitive | kOneItem);
}

QzPtr<UUDecodeArchive> UUDecodeArchive::create(Qz_ENCODE_TYPE type) {
    if (type > Qz_ENCODE_XXE) throw QzException(QzErr::InvalidArgument);
    return qzMake<UUDecodeArchive>(type);
}

void* UUDecodeArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, UUDecodeArchive>(this, id);
}

Qz_ARCHIVE_TYPE UUDecodeArchive::getArchiveType() {
    return encodeType == Qz_ENCODE_XXE ? Qz_ARCHIVE_XXE : Qz_ARCHIVE_UUE;
}

// Reads on until a line parses in full as a header, so a line that fails at any step costs nothing
// but itself. False comes back only when the line stream reports its end; status then holds no
// item.
bool UUDecodeArchive::readHeader(QzStream* lines, QzStat& status) {
    // One byte more than a read may fill: together with the memset before each read, the line
    // stays zero-terminated even at the full 1024 bytes.
    unsigned char line[kLineLimit + 1];
    status.setUsageMask(0xffff);
    for (;;) {
        std::memset(line, 0, sizeof line);
        uint32_t const got = lines->read(line, kLineLimit);
        if (got == 0) {
            // An empty read alone does not end the search; the stream also has to report its end.
            if (lines->getStat(nullptr) & Qz_STREAM_END) return false;
            continue;
        }
        if (got < 5 || std::memcmp(line, "begin", 5) != 0) continue;
        uint32_t pos = 5;
        bool marked = false;
        if (got >= 12 && std::memcmp(line + 5, "-base64", 7) == 0) {
            marked = true;
            pos = 12;
        }
        // "beginning", "begin:" and the like are text, not a header.
        if (pos >= got || line[pos] != ' ') continue;
        ++pos;
        uint32_t mode = 0;
        uint32_t const digitsFrom = pos;
        // The digits count as octal. "begin 644 a.txt" goes 6, 6*8+4 = 52, 52*8+4 = 420, which is
        // 0644, and leaves pos on the blank before the name.
        while (pos < got && line[pos] >= '0' && line[pos] <= '9')
            mode = mode * 8 + (line[pos++] - '0');
        // A mode without digits or a line without a name is no header, and the search goes on.
        if (pos == digitsFrom) continue;
        if (pos < got && line[pos] == ' ') ++pos;
        if (pos >= got) continue;
        // Set only now that the whole line is accepted, so a rejected "begin-base64" line cannot
        // change the decoder. A plain "begin" header sets it back to false.
        base64 = marked;
        QzString name;
        name.append(reinterpret_cast<char const*>(line + pos), got - pos, 0);
        QzStat own;
        own.setUsageMask(0xffff);
        if (QzStream* const input = archiveStream()) input->getStat(&own);
        // This replaces the whole status with the input's own, so the name and attributes from the
        // header must be set after it.
        status = own;
        // A "begin" line names one file: a path in it never decides where
        // the file lands.
        status.getName() = QzString(qzFileNameFindName(name.c_str()));
        // The Unix mode sits in the upper 16 bits of the attributes: 0644 (0x1A4) becomes
        // 0x01A40000. UUEncodeArchive reads it back from there.
        status.setAttributes((mode & 0xFFFF) << 16);
        return true;
    }
}

QzPtr<QzStream> UUDecodeArchive::decoder(QzStream* lines) {
    return DecodeStream::create(lines, base64 ? Qz_ENCODE_BASE64 : encodeType, kLineBuffer);
}

// The item exists only when a header was found. Without one, progress ends with 1009 and the
// result is false, with no exception; other failures are reported to progress and thrown on.
bool UUDecodeArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    QzStream* const input = archiveStream();
    if (!input) throw QzException(QzErr::MissingObject);
    QzPtr<BaseArchiveItem> item;
    // Starts as a failure and becomes 0 only after the item's sizes are known.
    unsigned int code = kNotRecognised;
    try {
        qzformat::progressBegin(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, 1);
        QzPtr<QzStream> const lines = lineReader(input);
        QzStat status;
        if (readHeader(lines.get(), status)) {
            item = BaseArchiveItem::create();
            item->setName(status.getName().c_str());
            item->setAttributes(status.getAttributes());
            item->setDate(status.getModifyDate(), Qz_DATE_MODIFY);
            if (!rootFolder().addItem(item.get(), 0)) throw QzException(QzErr::MissingObject);
            // The end is sought on the input itself, below the line reader, to learn its length.
            // The position must be put back before decoding, or the line reader would go on from
            // the end of the input.
            uint64_t const here = input->tell();
            uint64_t const length = input->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
            input->seek(static_cast<int64_t>(here), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            QzPtr<QzStream> const data = decoder(lines.get());
            // Decodes all the data and drops it, just for the byte count. The compressed size, by
            // contrast, is the length of the whole input, header and end lines included.
            uint64_t const size = qzformat::skipData(data.get(), qzformat::kAll);
            item->setCompressSize(length);
            item->setSize(size);
            code = 0;
        }
        // An abort is thrown inside the try, so the handler below ends the progress with that
        // code.
        if (concrete && concrete->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD, nullptr, 1,
                                                 1) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        qzformat::progressEnd(concrete, this, item.get(), Qz_PROGRESS_DIR_LOAD, code);
    } catch (QzException const& e) {
        qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    }
    return code == 0;
}

QzPtr<QzStream> UUDecodeArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                               unsigned int flags) {
    QzPtr<QzStream> const input = qzformat::readerInput(context, this, archiveStream());
    // Without an item only the raw input can be asked for, and flags must then be exactly Stored;
    // combined with another flag it is refused.
    if (!item) {
        if (flags == QzExtractFlag::Stored) return input;
        throw QzException(QzErr::InvalidArgument);
    }
    if (!input) throw QzException(QzErr::MissingObject);
    // A sequential input cannot be rewound and is read from where it stands. Any other starts at
    // 0, since listing or an earlier extraction has moved it.
    if (!(getArchiveFlags() & QzArchiveFlag::Sequential))
        input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // Stored data goes out as the encoded text from the start of the input, "begin" line included.
    if (flags & QzExtractFlag::Stored)
        return QzPtr<QzStream>(
            ExtractArchiveItemStream::create(input.get(), item, flags, nullptr, nullptr, nullptr)
                .get());
    QzPtr<ProgressStream> const progress =
        qzformat::extractProgress(context, this, input.get(), item);
    // Progress sits below the line reader, so it follows the encoded bytes read, not the decoded
    // ones.
    QzStream* const below = progress ? static_cast<QzStream*>(progress.get()) : input.get();
    QzPtr<QzStream> const lines = lineReader(below);
    QzStat status;
    // The header is searched again on this new reader, both to get past it and to set base64 for
    // decoder.
    if (!readHeader(lines.get(), status)) throw QzException(kNotRecognised);
    QzPtr<QzStream> const data = decoder(lines.get());
    QzPtr<QzStream> const decoded(
        ExtractArchiveItemStream::create(data.get(), item, flags, nullptr, nullptr, progress.get())
            .get());
    return qzWithChecks(flags, decoded, [&] { return qzLengthChecks(item); });
}

// Works without loadDirectory: the item is built anew from the header. An input without a header
// yields 0 extracted items, where extractStream throws.
unsigned int UUDecodeArchive::extractArchive(QzArchiveContext* context, QzExtractCallback callback,
                                             void* data, unsigned int flags) {
    QzPtr<QzStream> const input = qzformat::readerInput(context, this, archiveStream());
    if (!input) throw QzException(QzErr::MissingObject);
    bool const sequential = getArchiveFlags() & QzArchiveFlag::Sequential;
    if (!sequential) input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> const lines = lineReader(input.get());
    QzStat status;
    if (!readHeader(lines.get(), status)) return 0;
    QzPtr<BaseArchiveItem> const item = BaseArchiveItem::create();
    item->setName(status.getName().c_str());
    item->setAttributes(status.getAttributes());
    item->setDate(status.getModifyDate(), Qz_DATE_MODIFY);
    unsigned int const extracted =
        qzformat::extractSingleItem(context, callback, data, item.get(), [&](QzStream* target) {
            // The decoder is made only when a target is given, and continues on the reader that
            // has just passed the header.
            QzPtr<QzStream> const decoded = decoder(lines.get());
            QzPtr<QzStream> const stream = CheckedItemStream::create(
                ExtractArchiveItemStream::create(decoded.get(), item.get(), flags, nullptr, nullptr,
                                                 nullptr)
                    .get(),
                qzLengthChecks(item.get()));
            stream->copyTo(target, qzformat::kAll, nullptr, nullptr);
        });
    // On a sequential input the lines left behind the data, or all of them if the item was not
    // extracted, are read away. The early return above needs no such step, as readHeader has then
    // reached the end already.
    if (sequential) qzformat::skipData(lines.get(), qzformat::kAll);
    return extracted;
}
