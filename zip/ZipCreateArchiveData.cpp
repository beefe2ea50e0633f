// Writing entry data: the data writers stack the compressor, the hash and
// the progress stream over the archive output (direct mode), a temporary
// buffer (temporary-buffer mode) or the output with a data descriptor behind
// the data (streamed mode), and settle the entry's sizes and CRC.
//
// Invariants the writers keep:
// - an entry to be encrypted goes through its cipher stream straight from
//   the compressor, so no clear byte of it reaches the output, a temporary
//   buffer or a spill file; a traditional entry's data descriptor follows
//   its data in every mode (its check byte is the time's);
// - sizes are never written cut short: a local header whose room was laid
//   out without the ZIP64 block fails the entry when its data outgrew 32
//   bits, and sizes of 0xFFFFFFFF itself go into ZIP64;
// - a streamed stored entry carries its sizes in the local header, so that
//   a reader going through the stream finds its end; where the size is not
//   known in advance the entry is deflated instead, which ends by itself.
#include <cstdint>
#include <limits>

#include "archive/options/ArchiveOptions.h"
#include "crypto/KorvaneStream.h"
#include "crypto/QzDataTransform.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/TempBufferStream.h"
#include "zip/ZipCreateArchive.h"

namespace {

constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMax32 = 0xFFFFFFFF;
// Temporary-buffer memory limits: a pushed entry; an entry of unknown size;
// the largest entry kept in memory, with its slack.
constexpr uint32_t kPushedLimit = 0x100000;
constexpr uint32_t kUnknownSizeLimit = 0x8000;
constexpr uint64_t kMemoryEntryMax = 0xFFFFF;
constexpr uint32_t kMemorySlack = 0x1000;
constexpr uint16_t kVersionZip64 = 45;
// A source whose data no longer matches what was known of it when its
// header went out (it grew past 32 bits, or gave fewer bytes than its size).
constexpr uint32_t kSourceChanged = QzErr::WrongKind;

// The traditional cipher's work buffer.
constexpr unsigned int kKorvaneBuffer = 0x400;

Qz_PROGRESS phaseOf(Qz_COMPRESS_METHOD method) {
    return method == Qz_COMPRESS_STORE ? Qz_PROGRESS_STORE : Qz_PROGRESS_COMPRESS;
}

void seekTo(QzStream* stream, uint64_t offset, uint32_t segment) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw QzException(QzErr::SeekNotPossible);
    stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, segment);
}

// A local header that carries a ZIP64 block needs version 4.5 to be read.
void raiseForZip64(ZipArchiveItem& item, bool zip64) {
    if (zip64 && item.getVersionToExtract() < kVersionZip64)
        item.setVersionToExtract(kVersionZip64);
}

// Whether the source can tell its size in advance (a file, not a pipe).
bool knownSourceSize(QzStream* source, uint64_t& size) {
    QzStat stat;
    if (!(source->getStat(&stat) & Qz_STREAM_SEEK)) return false;
    size = stat.getSize();
    return true;
}

// The bytes a stored entry of size clear bytes takes once encrypted: the
// overhead, and for a block cipher the padding (a whole block when the size
// is already a multiple).
uint64_t encryptedSize(ZipCreateItemData const& record, uint64_t size) {
    if (auto* transform = dynamic_cast<QzDataTransform*>(record.cipher.get())) {
        unsigned int const block = transform->outputBlockSize();
        if (block > 1) size += block - size % block;
    }
    return size + record.encryptionOverhead;
}

}  // namespace

QzStream* ZipCreateArchive::openEntryCipher(ArchiveContext* context, QzStream* sink,
                                            ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    if (record->cipherGate) record->cipherGate->cut();
    record->cipherStream = nullptr;
    record->cipherGate = nullptr;
    record->cipherOutput = ZipCreateItemData::kNoCipher;
    bool const traditional = (record->flags & ZipCreateItemData::kTraditional) != 0;
    bool const strong = item->isStrongEncrypted();
    if (!traditional && !strong && !item->isWinZipAES()) return sink;
    QzPtr<CutOffStream> gate = CutOffStream::create(sink);
    QzPtr<QzStream> cipher;
    if (strong) {
        cipher = getStrongEncryptStream(context, gate.get(), record);
    } else if (traditional) {
        if (record->passphrase.isEmpty()) throw QzException(QzZipWriteErr::NoPassword);
        KorvaneCheck check;
        check.crc = item->getCheckSum();
        check.dosDateTime = item->BaseArchiveItem::getDate(Qz_DATE_MODIFY).getDosDateTime();
        check.flags = item->getGeneralFlags();
        cipher = KorvaneEncryptStream::create(gate.get(), record->passphrase.getData(),
                                              record->passphrase.getSize(), check, kKorvaneBuffer);
    } else {
        if (!record->aesStream) {
            unsigned int bits = 0;
            item->getEncryptMethod(&bits, nullptr);
            if (record->passphrase.isEmpty()) throw QzException(QzZipWriteErr::NoPassword);
            record->aesStream = WinZipAesStream::createEncrypt(record->passphrase.getData(),
                                                               record->passphrase.getSize(),
                                                               static_cast<int>(bits / 64 - 1));
        }
        cipher = qzSetWinZipAesContainedStreamAndWriteHeader(record->aesStream.get(), gate.get());
        record->aesStream = nullptr;
    }
    record->cipherGate = gate;
    record->cipherStream = cipher;
    return cipher.get();
}

void ZipCreateArchive::finishEntryCipher(ZipCreateItemData* record) {
    if (!record->cipherStream) return;
    QzPtr<QzStream> const cipher = std::move(record->cipherStream);
    cipher->flush();
    record->cipherOutput = record->cipherGate->bytesPassed();
    record->cipherGate = nullptr;
}

void ZipCreateArchive::attachCompressor(ArchiveContext* context, QzStream* target,
                                        QzCompressMethod const& method, ZipCreateItemData* record) {
    QzStream* const sink = openEntryCipher(context, target, record);
    record->compressorGate = CutOffStream::create(sink);
    record->compressor = getCompressStream(context, record->compressorGate.get(), method,
                                           requireItem(record)->getSize());
}

void ZipCreateArchive::writeTrailingDescriptor(QzStream* output, ZipArchiveItem& item, bool zip64) {
    if (item.getGeneralFlags() & ZipGpFlag::DataDescriptor)
        writeDataDescriptor(output, item, zip64);
}

ZipCreateArchive::DataCounts ZipCreateArchive::feedEntry(ArchiveContext* context, QzStream* source,
                                                         QzItemOptions* options,
                                                         ZipCreateItemData* record,
                                                         ProgressStream* progress,
                                                         Qz_PROGRESS phase, uint64_t limit) {
    ZipArchiveItem* const item = record->item.get();
    QzCompressStream* const compressor = record->compressor.get();
    uint64_t read = 0;
    setupHash(context, compressor, options, record);
    QzPtr<QzStream> translated = getTranslateStream(context, record->hashStream.get(), options);
    progress->reset(translated.get(), item, phase, item->getSize(), nullptr);
    source->copyTo(progress, limit, &read, nullptr);
    compressor->close();
    finishEntryCipher(record);
    return {compressor->getNormalBytes(), compressor->getCompressBytes(), read};
}

void ZipCreateArchive::finishEntryData(ArchiveContext* context, ZipCreateItemData* record,
                                       DataCounts const& counts) {
    ZipArchiveItem* const item = record->item.get();
    // An encrypted entry stores what its cipher wrote, padding included.
    uint64_t const total = record->cipherOutput != ZipCreateItemData::kNoCipher
                               ? record->cipherOutput
                               : counts.compressed + record->encryptionOverhead;
    item->setSize(counts.normal);
    item->setCompressSize(total);
    item->setVersion(10);
    saveHash(context, record);
}

void ZipCreateArchive::writeStreamedHeader(ZipCreateItemData* record, bool sizesKnown,
                                           uint64_t size) {
    ZipArchiveItem* const item = record->item.get();
    QzStream* const output = getOutput();
    uint64_t const before = item->getSize();
    item->setGeneralFlags(item->getGeneralFlags() | ZipGpFlag::DataDescriptor);
    // The CRC is known only behind the data; the sizes go ahead where they
    // are known, in the ZIP64 block the forced layout always carries.
    item->setSize(sizesKnown ? size : 0);
    item->setCompressSize(sizesKnown ? encryptedSize(*record, size) : 0);
    item->setCheckSum(0);
    raiseForZip64(*item, true);
    item->writeLocalHeader(output, requireOptions().getExtraData(),
                           headerFlags | ZipHeaderFlag::ForceZip64, nameCodePage);
    item->setSize(before);
}

bool ZipCreateArchive::writeStatic(ArchiveContext* context, QzStream* source,
                                   QzItemOptions* options, QzCompressMethod const& method,
                                   ZipCreateItemData* record) {
    if (!source || !options || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzErr::MissingObject);
    ArchiveOptions& archiveOptions = requireOptions();
    bool const streamed = (getArchiveFlags() & ZipWriterFlag::Streamed) != 0;
    bool const keep = (record->flags & ZipCreateItemData::kKeepCompressed) != 0;

    QzCompressMethod chosen = method;
    uint64_t knownSize = 0;
    bool const sizeKnown =
        streamed && chosen.getMethodID() == Qz_COMPRESS_STORE && knownSourceSize(source, knownSize);
    // A stored entry of unknown length behind a descriptor could not be
    // found the end of by a reader of the stream.
    if (streamed && chosen.getMethodID() == Qz_COMPRESS_STORE && !sizeKnown)
        chosen = QzCompressMethod();
    Qz_COMPRESS_METHOD const id = chosen.getMethodID();

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    item->setCompressMethod(chosen);
    uint64_t const start = output->tell();
    uint32_t const segment = output->getSegment();
    item->setStreamPosition(start, segment, 0);
    uint32_t const flags = headerFlags | (keep ? ZipHeaderFlag::ForceZip64 : 0);
    uint32_t const headerSize =
        item->getLocalHeaderSize(record->header, archiveOptions.getExtraData(),
                                 record->encryptionOverhead, flags, nameCodePage);

    if (streamed) {
        writeStreamedHeader(record, sizeKnown, knownSize);
    } else {
        reserveHeaderRoom(output, headerSize);
    }
    attachCompressor(context, output, chosen, record);
    DataCounts const counts = feedEntry(context, source, options, record, progress.get(),
                                        phaseOf(id), sizeKnown ? knownSize : kAll);
    // The header promised the size: a source that gave less broke it.
    if (sizeKnown && counts.normal != knownSize) throw QzException(kSourceChanged);

    if (!streamed && id != Qz_COMPRESS_STORE && !keep && counts.normal < counts.compressed) {
        progress->close();
        output->setSize(start);
        seekTo(output, start, segment);
        return false;
    }
    finishEntryData(context, record, counts);
    progress->close();
    // So did the stored size it gave: what the cipher wrote must match.
    if (sizeKnown && item->getCompressSize() != encryptedSize(*record, knownSize))
        throw QzException(kSourceChanged);

    if (streamed) {
        // The header that went out carried the ZIP64 block.
        raiseForZip64(*item, true);
        writeDataDescriptor(output, *item, true);
        return true;
    }
    // The room was laid out for the sizes known before the data; data that
    // outgrew 32 bits cannot have its sizes put there.
    if (record->header.zip64Length == 0 &&
        (item->getSize() >= kMax32 || item->getCompressSize() >= kMax32))
        throw QzException(kSourceChanged);
    raiseForZip64(*item, record->header.zip64Length != 0);
    seekTo(output, start, segment);
    item->writeLocalHeader(output, record->header);
    seekTo(output, start + headerSize + item->getCompressSize(), segment);
    writeTrailingDescriptor(output, *item, record->header.zip64Length != 0);
    return true;
}

bool ZipCreateArchive::writeStaticTemp(ArchiveContext* context, QzStream* source,
                                       QzItemOptions* options, QzCompressMethod const& method,
                                       ZipCreateItemData* record) {
    if (!source || !options || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzErr::MissingObject);
    requireOptions();
    bool const keep = (record->flags & ZipCreateItemData::kKeepCompressed) != 0;
    Qz_COMPRESS_METHOD const id = method.getMethodID();
    item->setCompressMethod(method);

    uint64_t const size = item->getSize();
    uint32_t limit = 0;  // larger entries go to a temporary file from the start
    if (size == 0) {
        limit = kUnknownSizeLimit;
    } else if (size <= kMemoryEntryMax) {
        limit = static_cast<uint32_t>(size) + kMemorySlack;
    }
    record->tempBuffer = TempBufferStream::create(tempFolder().c_str(), limit);
    QzStream* const buffer = record->tempBuffer.get();

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    attachCompressor(context, buffer, method, record);
    DataCounts const counts =
        feedEntry(context, source, options, record, progress.get(), phaseOf(id), kAll);
    progress->close();
    if (id != Qz_COMPRESS_STORE && !keep && counts.normal < counts.compressed) {
        record->tempBuffer = nullptr;
        return false;
    }
    finishEntryData(context, record, counts);
    record->compressor = nullptr;
    copyOutTempBuffer(progress.get(), record);
    return true;
}

void ZipCreateArchive::layOutFinalHeader(ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    // Final sizes: the header takes ZIP64 exactly where they need it.
    item->getLocalHeaderSize(record->header, requireOptions().getExtraData(), 0, headerFlags,
                             nameCodePage);
    raiseForZip64(*item, record->header.zip64Length != 0);
}

void ZipCreateArchive::copyOutTempBuffer(ProgressStream* progress, ZipCreateItemData* record) {
    layOutFinalHeader(record);
    writeLaidOutEntry(progress, record);
    getOutput()->flush();
}

void ZipCreateArchive::writeLaidOutEntry(ProgressStream* progress, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    QzStream* const output = getOutput();
    QzStream* const buffer = record->tempBuffer.get();
    if (!buffer) throw QzException(QzErr::MissingObject);
    buffer->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    ZipArchiveItem::HeaderInfo const& layout = record->header;
    if (headerFlags & ZipHeaderFlag::CanReserve) {
        // Laid out again where it is written: its room is kept inside one
        // segment.
        item->writeLocalHeader(output, requireOptions().getExtraData(), headerFlags, nameCodePage);
    } else {
        item->writeLocalHeader(output, layout);
    }
    uint64_t const total = item->getCompressSize();
    progress->reset(output, item, Qz_PROGRESS_COPY, total, nullptr);
    uint64_t read = 0;
    buffer->copyTo(progress, total, &read, nullptr);
    // Fewer bytes back than went in: the entry in the output is broken.
    if (read != total) throw QzException(QzErr::ShortWrite);
    progress->close();
    writeTrailingDescriptor(output, *item, layout.zip64Length != 0);
    record->tempBuffer = nullptr;
}

QzPtr<QzStream> ZipCreateArchive::writeDynamicStart(ArchiveContext* context, QzItemOptions* options,
                                                    QzCompressMethod const& method,
                                                    ZipCreateItemData* record) {
    if (!options || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzErr::MissingObject);
    ArchiveOptions& archiveOptions = requireOptions();
    unsigned int const writerFlags = getArchiveFlags();

    QzCompressMethod chosen = method;
    // Pushed data has no length known in advance: streamed, it is deflated
    // so that a reader of the stream finds its end.
    if ((writerFlags & ZipWriterFlag::Streamed) && chosen.getMethodID() == Qz_COMPRESS_STORE)
        chosen = QzCompressMethod();
    item->setCompressMethod(chosen);

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    uint64_t const expected = item->getSize();
    item->setStreamPosition(output->tell(), output->getSegment(), 0);
    QzStream* sink = output;
    if (writerFlags & ZipWriterFlag::Streamed) {
        writeStreamedHeader(record, false, 0);
    } else if (writerFlags & ZipWriterFlag::TempBuffer) {
        record->tempBuffer = TempBufferStream::create(tempFolder().c_str(), kPushedLimit);
        sink = record->tempBuffer.get();
    } else {
        // Room for the ZIP64 block whatever the data turns out to be.
        item->setSize(kMax32);
        item->setCompressSize(kMax32);
        uint32_t const headerSize =
            item->getLocalHeaderSize(record->header, archiveOptions.getExtraData(),
                                     record->encryptionOverhead, headerFlags, nameCodePage);
        item->setSize(expected);
        item->setCompressSize(0);
        reserveHeaderRoom(output, headerSize);
    }
    attachCompressor(context, sink, chosen, record);
    setupHash(context, record->compressor.get(), options, record);
    QzPtr<QzStream> translated = getTranslateStream(context, record->hashStream.get(), options);
    progress->reset(translated.get(), item, phaseOf(chosen.getMethodID()), expected, nullptr);
    return QzPtr<QzStream>(progress.get());
}

void ZipCreateArchive::writeDynamicEnd(ArchiveContext* context, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzErr::MissingObject);
    if (!record->compressor) throw QzException(QzErr::MissingObject);
    unsigned int const writerFlags = getArchiveFlags();

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    QzCompressStream* const compressor = record->compressor.get();
    compressor->close();
    finishEntryCipher(record);
    DataCounts const counts{compressor->getNormalBytes(), compressor->getCompressBytes(), 0};
    finishEntryData(context, record, counts);

    if (writerFlags & ZipWriterFlag::Streamed) {
        raiseForZip64(*item, true);
        writeDataDescriptor(output, *item, true);
    } else if (writerFlags & ZipWriterFlag::TempBuffer) {
        record->compressor = nullptr;
        copyOutTempBuffer(progress.get(), record);
    } else {
        uint64_t const end = output->tell();
        uint32_t const segment = output->getSegment();
        raiseForZip64(*item, record->header.zip64Length != 0);
        seekTo(output, item->getStreamOffset(0), item->getStreamSegment(0));
        item->writeLocalHeader(output, record->header);
        seekTo(output, end, segment);
        writeTrailingDescriptor(output, *item, record->header.zip64Length != 0);
    }
}
