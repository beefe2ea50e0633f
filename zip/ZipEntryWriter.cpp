// The entry writer: local headers, copied-out data and data descriptors of
// new entries in the archive output.
//
// Invariants:
// - a header written into reserved room has exactly the size its room was
//   laid out with (the layout is taken before the data and only its values
//   change), so the data behind it never moves;
// - the output stands behind the entry's last byte (data or descriptor)
//   when a step returns, the position the next entry starts from;
// - a data descriptor has 64-bit sizes exactly when the entry's local
//   header carried a ZIP64 block, as readers decide by that block.
#include "zip/ZipEntryWriter.h"

#include <limits>

#include "archive/model/RecordFields.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"
#include "zip/ZipCreateArchive.h"

namespace {

constexpr uint16_t kVersionZip64 = 45;
// Signature, CRC-32 and two sizes of 32 or of 64 bits.
constexpr uint32_t kDescriptorSize32 = 16;
constexpr uint32_t kDescriptorSize64 = 24;

}  // namespace

ZipEntryWriter::ZipEntryWriter(ZipEntryLayout const& given) : layout(given) {
    if (!layout.output) throw QzException(QzErr::MissingObject);
}

void ZipEntryWriter::raiseForZip64(ZipArchiveItem& item, bool zip64) {
    if (zip64 && item.getVersionToExtract() < kVersionZip64)
        item.setVersionToExtract(kVersionZip64);
}

void ZipEntryWriter::seekTo(QzStream* stream, uint64_t offset, uint32_t segment) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw QzException(QzErr::SeekNotPossible);
    stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
}

void ZipEntryWriter::markStart(ZipArchiveItem& item) const {
    item.setStreamPosition(layout.output->tell(), layout.output->getSegment(), 0);
}

uint32_t ZipEntryWriter::layOut(ZipArchiveItem& item, ZipArchiveItem::HeaderInfo& header,
                                uint32_t growth, uint32_t extraFlags) const {
    return item.getLocalHeaderSize(header, layout.extraSelection, growth,
                                   layout.headerFlags | extraFlags, layout.nameCodePage);
}

void ZipEntryWriter::reserveHeaderRoom(uint32_t size) const {
    if (layout.plainFile) {
        layout.output->seek(size, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        return;
    }
    if (!layout.output->reserve(size, 1)) throw QzException(QzErr::ShortWrite);
}

void ZipEntryWriter::writeHeader(ZipArchiveItem& item, uint32_t extraFlags) const {
    item.writeLocalHeader(layout.output, layout.extraSelection, layout.headerFlags | extraFlags,
                          layout.nameCodePage);
}

void ZipEntryWriter::writeStreamedHeader(ZipArchiveItem& item, uint64_t size,
                                         uint64_t storedSize) const {
    uint64_t const before = item.getSize();
    item.setGeneralFlags(item.getGeneralFlags() | ZipGpFlag::DataDescriptor);
    // The CRC is known only behind the data; the sizes go ahead where they
    // are known, in the ZIP64 block the forced layout always carries.
    item.setSize(size);
    item.setCompressSize(storedSize);
    item.setCheckSum(0);
    raiseForZip64(item, true);
    writeHeader(item, ZipHeaderFlag::ForceZip64);
    item.setSize(before);
}

void ZipEntryWriter::rewriteHeader(ZipArchiveItem& item, ZipArchiveItem::HeaderInfo const& header,
                                   uint64_t resume, uint32_t segment) const {
    seekTo(layout.output, item.getStreamOffset(0), item.getStreamSegment(0));
    item.writeLocalHeader(layout.output, header);
    seekTo(layout.output, resume, segment);
    writeTrailingDescriptor(item, header.zip64Length != 0);
}

void ZipEntryWriter::discardFrom(uint64_t start, uint32_t segment) const {
    layout.output->setSize(start);
    seekTo(layout.output, start, segment);
}

void ZipEntryWriter::writeBuffered(ProgressStream* progress, ZipArchiveItem& item,
                                   ZipArchiveItem::HeaderInfo const& header,
                                   QzStream* buffer) const {
    if (!buffer) throw QzException(QzErr::MissingObject);
    buffer->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (layout.headerFlags & ZipHeaderFlag::CanReserve) {
        // Laid out again where it is written: its room is kept inside one
        // segment.
        writeHeader(item);
    } else {
        item.writeLocalHeader(layout.output, header);
    }
    uint64_t const total = item.getCompressSize();
    QzStream* target = layout.output;
    if (progress) {
        progress->reset(layout.output, &item, Qz_PROGRESS_COPY, total, nullptr);
        target = progress;
    }
    uint64_t read = 0;
    buffer->copyTo(target, total, &read, nullptr);
    // Fewer bytes back than went in: the entry in the output is broken.
    if (read != total) throw QzException(QzErr::ShortWrite);
    if (progress) progress->close();
    writeTrailingDescriptor(item, header.zip64Length != 0);
}

void ZipEntryWriter::writeDataDescriptor(ZipArchiveItem& item, bool zip64) const {
    unsigned char bytes[kDescriptorSize64];
    // An AE-2 entry keeps its CRC-32 out of every header.
    bool const hideCrc =
        item.isWinZipAES() && item.getEncryptMethod(nullptr, nullptr) == Qz_ENCRYPT_AE2;
    unsigned char* p = qzrecord::storeUINT32(bytes, ZipArchiveItem::kDataDescriptorSignature);
    p = qzrecord::storeUINT32(p, hideCrc ? 0 : item.getCheckSum());
    if (zip64) {
        p = qzrecord::storeUINT64(p, item.getCompressSize());
        qzrecord::storeUINT64(p, item.getSize());
    } else {
        p = qzrecord::storeUINT32(p, static_cast<uint32_t>(item.getCompressSize()));
        qzrecord::storeUINT32(p, static_cast<uint32_t>(item.getSize()));
    }
    uint32_t const length = zip64 ? kDescriptorSize64 : kDescriptorSize32;
    if (layout.output->write(bytes, length) != length) throw QzException(QzErr::ShortWrite);
    layout.output->flush();
}

void ZipEntryWriter::writeTrailingDescriptor(ZipArchiveItem& item, bool zip64) const {
    if (item.getGeneralFlags() & ZipGpFlag::DataDescriptor) writeDataDescriptor(item, zip64);
}

void ZipEntryWriter::writeStreamedDescriptor(ZipArchiveItem& item) const {
    raiseForZip64(item, true);
    writeDataDescriptor(item, true);
}
