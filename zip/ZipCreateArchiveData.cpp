// Writing entry data: the data writers stack the compressor, the hash and
// the progress stream over the archive output (direct mode; a small entry
// on a plain file over a buffer of the writer's, its header then written
// once in front of it), a temporary buffer (temporary-buffer mode) or the
// output with a data descriptor behind the data (streamed mode), and settle
// the entry's sizes and CRC.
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
#include "foundation/fs/TempBufferStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"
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
// A small entry of the direct mode is compressed aside, so that its header
// goes out once, in front of its data, with no seek back to it: at this
// size the seeks and writes an entry saves cost more than the copy. The
// aside buffer holds a little more, for data that did not compress; what
// outgrows it (a file that grew) goes to its temporary file.
constexpr uint64_t kSmallEntryMax = 0x10000;
constexpr uint32_t kSmallEntryBuffer = kSmallEntryMax + kMemorySlack;
// A source whose data no longer matches what was known of it when its
// header went out (it grew past 32 bits, or gave fewer bytes than its size).
constexpr uint32_t kSourceChanged = QzErr::WrongKind;

// The traditional cipher's work buffer.
constexpr unsigned int kKorvaneBuffer = 0x400;

Qz_PROGRESS phaseOf(Qz_COMPRESS_METHOD method) {
    return method == Qz_COMPRESS_STORE ? Qz_PROGRESS_STORE : Qz_PROGRESS_COMPRESS;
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

bool ZipCreateArchive::writeStatic(ArchiveContext* context, QzStream* source,
                                   QzItemOptions* options, QzCompressMethod const& method,
                                   ZipCreateItemData* record) {
    if (!source || !options || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    ZipEntryWriter const writer = entryWriter();
    QzStream* const output = writer.output();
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
    writer.markStart(*item);
    uint32_t const headerSize = writer.layOut(*item, record->header, record->encryptionOverhead,
                                              keep ? ZipHeaderFlag::ForceZip64 : 0);

    // The header laid out now is the one written, aside or not: only when
    // its bytes go out changes.
    QzStream* const aside = streamed || keep ? nullptr : smallEntryAside(*item);
    if (streamed) {
        writer.writeStreamedHeader(*item, sizeKnown ? knownSize : 0,
                                   sizeKnown ? encryptedSize(*record, knownSize) : 0);
    } else if (!aside) {
        writer.reserveHeaderRoom(headerSize);
    }
    attachCompressor(context, aside ? aside : output, chosen, record);
    DataCounts const counts = feedEntry(context, source, options, record, progress.get(),
                                        phaseOf(id), sizeKnown ? knownSize : kAll);
    // The header promised the size: a source that gave less broke it.
    if (sizeKnown && counts.normal != knownSize) throw QzException(kSourceChanged);

    if (!streamed && id != Qz_COMPRESS_STORE && !keep && counts.normal < counts.compressed) {
        progress->close();
        // What went aside is dropped when the buffer is next taken.
        if (!aside) writer.discardFrom(start, segment);
        return false;
    }
    finishEntryData(context, record, counts);
    progress->close();
    // So did the stored size it gave: what the cipher wrote must match.
    if (sizeKnown && item->getCompressSize() != encryptedSize(*record, knownSize))
        throw QzException(kSourceChanged);

    if (streamed) {
        // The header that went out carried the ZIP64 block.
        writer.writeStreamedDescriptor(*item);
        return true;
    }
    // The room was laid out for the sizes known before the data; data that
    // outgrew 32 bits cannot have its sizes put there.
    if (record->header.zip64Length == 0 &&
        (item->getSize() >= kMax32 || item->getCompressSize() >= kMax32))
        throw QzException(kSourceChanged);
    ZipEntryWriter::raiseForZip64(*item, record->header.zip64Length != 0);
    if (aside) {
        writer.writeBuffered(nullptr, *item, record->header, aside);
        return true;
    }
    writer.rewriteHeader(*item, record->header, start + headerSize + item->getCompressSize(),
                         segment);
    return true;
}

QzStream* ZipCreateArchive::smallEntryAside(ZipArchiveItem& item) {
    // A plain file only: elsewhere a header must find room inside one
    // segment, which only the direct write reserves.
    if (!plainFileOutput || item.getSize() > kSmallEntryMax) return nullptr;
    if (!smallEntryBuffer) {
        smallEntryBuffer = TempBufferStream::create(tempFolder().c_str(), kSmallEntryBuffer);
    } else {
        // Emptied of the last entry, of an attempt that did not pay, or of
        // an entry that failed half-way.
        smallEntryBuffer->close();
    }
    return smallEntryBuffer.get();
}

bool ZipCreateArchive::writeStaticTemp(ArchiveContext* context, QzStream* source,
                                       QzItemOptions* options, QzCompressMethod const& method,
                                       ZipCreateItemData* record) {
    if (!source || !options || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    entryWriter();  // fails early without output or options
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
    entryWriter().layOut(*item, record->header, 0);
    ZipEntryWriter::raiseForZip64(*item, record->header.zip64Length != 0);
}

void ZipCreateArchive::copyOutTempBuffer(ProgressStream* progress, ZipCreateItemData* record) {
    layOutFinalHeader(record);
    writeLaidOutEntry(progress, record);
    getOutput()->flush();
}

void ZipCreateArchive::writeLaidOutEntry(ProgressStream* progress, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    entryWriter().writeBuffered(progress, *item, record->header, record->tempBuffer.get());
    record->tempBuffer = nullptr;
}

QzPtr<QzStream> ZipCreateArchive::writeDynamicStart(ArchiveContext* context, QzItemOptions* options,
                                                    QzCompressMethod const& method,
                                                    ZipCreateItemData* record) {
    if (!options || !record) throw QzException(QzErr::InvalidArgument);
    ZipArchiveItem* const item = requireItem(record);
    ZipEntryWriter const writer = entryWriter();
    QzStream* const output = writer.output();
    unsigned int const writerFlags = getArchiveFlags();

    QzCompressMethod chosen = method;
    // Pushed data has no length known in advance: streamed, it is deflated
    // so that a reader of the stream finds its end.
    if ((writerFlags & ZipWriterFlag::Streamed) && chosen.getMethodID() == Qz_COMPRESS_STORE)
        chosen = QzCompressMethod();
    item->setCompressMethod(chosen);

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    uint64_t const expected = item->getSize();
    writer.markStart(*item);
    QzStream* sink = output;
    if (writerFlags & ZipWriterFlag::Streamed) {
        writer.writeStreamedHeader(*item, 0, 0);
    } else if (writerFlags & ZipWriterFlag::TempBuffer) {
        record->tempBuffer = TempBufferStream::create(tempFolder().c_str(), kPushedLimit);
        sink = record->tempBuffer.get();
    } else {
        // Room for the ZIP64 block whatever the data turns out to be.
        item->setSize(kMax32);
        item->setCompressSize(kMax32);
        uint32_t const headerSize =
            writer.layOut(*item, record->header, record->encryptionOverhead);
        item->setSize(expected);
        item->setCompressSize(0);
        writer.reserveHeaderRoom(headerSize);
    }
    attachCompressor(context, sink, chosen, record);
    setupHash(context, record->compressor.get(), options, record);
    QzPtr<QzStream> translated = getTranslateStream(context, record->hashStream.get(), options);
    progress->reset(translated.get(), item, phaseOf(chosen.getMethodID()), expected, nullptr);
    return QzPtr<QzStream>(progress.get());
}

void ZipCreateArchive::writeDynamicEnd(ArchiveContext* context, ZipCreateItemData* record) {
    ZipArchiveItem* const item = requireItem(record);
    ZipEntryWriter const writer = entryWriter();
    QzStream* const output = writer.output();
    if (!record->compressor) throw QzException(QzErr::MissingObject);
    unsigned int const writerFlags = getArchiveFlags();

    QzPtr<ProgressStream> progress = ProgressStream::create(context, this);
    QzCompressStream* const compressor = record->compressor.get();
    compressor->close();
    finishEntryCipher(record);
    DataCounts const counts{compressor->getNormalBytes(), compressor->getCompressBytes(), 0};
    finishEntryData(context, record, counts);

    if (writerFlags & ZipWriterFlag::Streamed) {
        writer.writeStreamedDescriptor(*item);
    } else if (writerFlags & ZipWriterFlag::TempBuffer) {
        record->compressor = nullptr;
        copyOutTempBuffer(progress.get(), record);
    } else {
        uint64_t const end = output->tell();
        uint32_t const segment = output->getSegment();
        ZipEntryWriter::raiseForZip64(*item, record->header.zip64Length != 0);
        writer.rewriteHeader(*item, record->header, end, segment);
    }
}
