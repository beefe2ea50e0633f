// An entry and its alternate streams as a block of central headers, and the
// entry made again from such a block.
#include "zip/QzZipItemExport.h"

#include <cstring>
#include <vector>

#include "archive/model/AltStream.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"

namespace {

constexpr uint32_t kCountSize = 4;
// The header reader's own choices: the signature is still to be read, and
// names without bit 11 are in the locale's code set.
constexpr uint32_t kReadSignature = 0;
constexpr unsigned int kLocaleCodePage = 1;

ZipArchiveItem* zipItemOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// The ZIP entry that stands for an entry of another format.
QzPtr<ZipArchiveItem> substituteOf(QzArchiveItem& entry) {
    QzStat status;
    status.setUsageMask(0xFFFF);
    entry.getStat(status, QZ_ITEM_STAT_FULL_NAME, nullptr);
    QzPtr<ZipArchiveItem> made = ZipArchiveItem::create();
    made->setStat(status, 0);
    made->setStreamPosition(entry.getStreamOffset(0), entry.getStreamSegment(0), 0);
    made->resetFlags();
    return made;
}

struct Header {
    ZipArchiveItem* entry;
    ZipArchiveItem::HeaderInfo info;
};

}  // namespace

extern "C" uint32_t qzSaveZipArchiveItemCD(QzArchiveItem* entry, QzBuffer& block) {
    if (!entry) return QzErr::MissingObject;
    try {
        QzPtr<ZipArchiveItem> substitute;
        ZipArchiveItem* main = zipItemOf(entry);
        if (!main) {
            substitute = substituteOf(*entry);
            main = substitute.get();
        }
        // Sized once; the same layouts are then written, so the block holds
        // exactly the headers counted.
        std::vector<Header> headers;
        headers.push_back({main, {}});
        if (main->getFlags() & QzItemFlag::HasAltStreams) {
            QzPtr<QzIterator> chain =
                main->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0);
            if (!chain) throw QzException(QzErr::MissingObject);
            while (QzArchiveItem* next = chain->next())
                if (ZipArchiveItem* const stream = zipItemOf(next)) headers.push_back({stream, {}});
        }
        uint64_t total = kCountSize;
        for (Header& h : headers)
            total += h.entry->getCentralHeaderSizeAlone(h.info);
        if (total > 0xFFFFFFFFu) throw QzException(QzErr::OutOfMemory);

        auto* const out =
            static_cast<unsigned char*>(block.allocate(static_cast<uint32_t>(total), false));
        if (!out) throw QzException(QzErr::OutOfMemory);
        auto const streams = static_cast<uint32_t>(headers.size() - 1);
        qzStoreUINT32(out, streams);
        unsigned char* at = out + kCountSize;
        unsigned char* const end = out + total;
        for (Header const& h : headers) {
            if (h.info.totalSize > static_cast<uint64_t>(end - at))
                throw QzException(QzErr::OutOfMemory);
            at = h.entry->writeCentralHeader(at, h.info);
        }
        return 0;
    } catch (QzException const& failure) {
        return failure.code;
    }
}

extern "C" uint32_t qzCreateZipArchiveItem(QzBuffer const& block, QzPtr<QzArchiveItem>& result) {
    uint32_t const size = block.getSize();
    if (size < kCountSize || !block.getData()) return QzErr::InvalidArgument;
    try {
        unsigned char const* const bytes = block.getData();
        uint32_t const count = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                               uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        // No header at all is a short one.
        if (size == kCountSize) throw QzException(QzZipErr::BadCentralHeader);
        // The reader only reads: the stream over the caller's bytes is never
        // written.
        QzPtr<QzStream> in =
            qzCreateMemoryStream(const_cast<unsigned char*>(bytes) + kCountSize, size - kCountSize);
        QzPtr<ZipArchiveItem> main = ZipArchiveItem::create();
        main->readCentralHeader(in.get(), kReadSignature, kLocaleCodePage);
        QzString file;
        QzString name;
        // Each header read consumes at least its fixed part, so a count
        // beyond the block ends at the first header that is not there.
        for (uint32_t i = 0; i < count; ++i) {
            QzPtr<ZipArchiveItem> stream = ZipArchiveItem::create();
            stream->readCentralHeader(in.get(), kReadSignature, kLocaleCodePage);
            unsigned int kind = 0;
            if (!qzAltStreamParseName(stream->getName(), file, kind, name)) continue;
            if (kind == Qz_ALT_STREAM_NTFS_ACL) continue;
            if (!qzAltStreamIsSafeName(name.c_str(), name.length()))
                throw QzException(QzErr::InvalidArgument);
            stream->setName(name.c_str());
            main->addAltStream(stream.get(), kind);
        }
        result = QzPtr<QzArchiveItem>(static_cast<QzArchiveItem*>(main.get()));
        return 0;
    } catch (QzException const& failure) {
        return failure.code;
    }
}
