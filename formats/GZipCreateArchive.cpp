/*
 * Writes a gzip file that holds a single item, either by compressing data handed in or by copying
 * data that is already deflated. New data passes through a chain of streams: progress,
 * translation, CRC and compressor, then the output. addItemBeginEx writes the member header and
 * builds the chain; addItemEnd closes it from the outside in and adds the trailer. current marks
 * that the one item is taken, while compressor marks that it is still being written. save closes a
 * chain left open and hands the finished file to a reader.
 */
#include "formats/GZipCreateArchive.h"

#include <new>

#include "archive/options/QzItemOptions.h"
#include "codec/CompressStream.h"
#include "codec/QzCompressMethod.h"
#include "formats/FormatSupport.h"
#include "formats/GZipArchiveItem.h"
#include "formats/GZipExtractArchive.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Selects the CRC-32 when the hash stream is created and again when its result is fetched, so both
// calls must use the same value.
constexpr unsigned short kCrc32 = 1;

}  // namespace

GZipCreateArchive::GZipCreateArchive() {}

GZipCreateArchive::~GZipCreateArchive() = default;

QzPtr<GZipCreateArchive> GZipCreateArchive::create() {
    return qzMake<GZipCreateArchive>();
}

void* GZipCreateArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<CreateArchive, GZipCreateArchive>(this, id);
}

void GZipCreateArchive::dropItem() {
    current = nullptr;
    releaseStreams();
}

// addItemEnd and save take a null compressor as the sign that no item is in progress, so this also
// ends the open state.
void GZipCreateArchive::releaseStreams() {
    dataStream = nullptr;
    crcStream = nullptr;
    compressor = nullptr;
}

// The folder argument is ignored: the item goes into the root folder.
QzArchiveItem* GZipCreateArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                                 QzArchiveFolder*, QzPtr<QzStream>& out,
                                                 QzItemOptions* options, unsigned int flags) {
    requireFirstItem(current != nullptr);
    QzItemOptions* const inForce = optionsInForce(options);
    qzformat::bareName(status);
    current = GZipArchiveItem::create();
    current->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
    current->setStat(status, 0);
    if (inForce) current->setOptions(inForce);
    rootFolder().insertItem(current.get(), 0);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    beginItem(context, [&] {
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        // Name, date and flag byte are taken from the item, so status and options must have been
        // applied by now. The header goes directly to the output, ahead of the first deflate byte,
        // and fixes the offset that the trailer code measures from.
        current->writeHeader(getOutput(), 0);
        uint16_t const level = inForce ? inForce->getCompressMethod().getLevel() : 0;
        compressor = CompressStream::create(
            getOutput(), true, QzCodecSetup{.id = Qz_COMPRESS_DEFLATE, .level = level});
        // Sits behind the translation and in front of the compressor, so the CRC covers the bytes
        // a reader gets back by inflating, not those the caller passed in.
        crcStream = HashStream::create(nullptr, compressor.get(), kCrc32);
        if (!crcStream) throw QzException(QzErr::MissingObject);
        QzPtr<QzStream> const translated = getTranslateStream(context, crcStream.get(), inForce);
        dataStream = dataProgress(context, translated.get(), current.get());
    });
    out = QzPtr<QzStream>(dataStream.get());
    return current.get();
}

void GZipCreateArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    // Nothing is left to end after a raw copy or a second call, because no compressor exists then.
    if (!current || !compressor) return;
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    // The caller's stream (translation included) is finished first, so that
    // its last bytes reach the compressor.
    if (dataStream) dataStream->close();
    if (completed) {
        // Has to precede the byte counts and the trailer: deflate holds data back until it is
        // closed, and the trailer must follow the last of it.
        compressor->close();
        current->setCheckSum(crcStream->getCheckSum(kCrc32));
        current->setSize(compressor->getNormalBytes());
        current->setCompressSize(compressor->getCompressBytes());
        current->addUsage(QzItemUsage::CheckSum | QzItemUsage::CompressSize | QzStatMask::Size);
        // Takes the CRC and size set above and replaces the compressed size with the distance from
        // the data offset.
        if (current->writeTrailer(getOutput()) != GZipArchiveItem::kTrailerSize)
            throw QzException(QzErr::ShortWrite);
    } else {
        // The file holds nothing but this item, so dropping it means emptying the output, header
        // included. The position goes back to 0 so that another header would start there.
        getOutput()->setSize(0);
        getOutput()->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        rootFolder().removeItem(current.get());
    }
    releaseStreams();
    qzformat::progressEnd(concrete, this, completed ? current.get() : nullptr, Qz_PROGRESS_ADD_ITEM,
                          completed ? 0 : 3);
    // Lets another item be begun after an abandoned one. After success current stays set, which
    // keeps a second item out and serves save.
    if (!completed) current = nullptr;
}

// Tries to copy the deflate data as it is and falls back to decoding and compressing again when
// the source or the options do not allow that, or when no raw stream is handed out.
QzArchiveItem* GZipCreateArchive::addExistingItem(QzArchiveContext* context,
                                                  QzExtractArchive* source, QzArchiveItem* item,
                                                  QzArchiveFolder* folder, QzStat* status,
                                                  QzItemOptions* options) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    if (!source || !item) throw QzException(QzErr::InvalidArgument);
    if (current) throw QzException(kSecondItem);
    QzItemOptions* const inForce = optionsInForce(options);
    QzStat record = recordOf(item, status);
    uint16_t const optionFlags = inForce ? inForce->getOptionFlags() : 0;
    Qz_ARCHIVE_TYPE const sourceType = source->getArchiveType();
    bool const fromGzip = sourceType == Qz_ARCHIVE_GZIP && !(optionFlags & kNoRawCopy);
    // A ZIP entry whose CRC-32 is not known (a WinZip AES entry of vendor
    // version 2 stores 0) cannot be given a correct trailer: it is
    // recompressed instead.
    bool const crcKnown = (item->getUsageMask() & QzItemUsage::CheckSum) &&
                          (item->getCheckSum() != 0 || item->getSize() == 0);
    bool const fromZip = sourceType == Qz_ARCHIVE_ZIP &&
                         item->getCompressMethodID() == Qz_COMPRESS_DEFLATE &&
                         !(optionFlags & kNoZipRawCopy) && crcKnown;
    QzPtr<QzStream> raw;
    if (fromGzip) raw = source->extractStream(context, item, QzExtractFlag::Stored);
    if (fromZip) raw = source->extractStream(context, item, kZipCompressed);
    if (!raw) {
        QzPtr<QzStream> const decoded = source->extractStream(context, item, kDecoded);
        addItemEx(context, record, folder, nullptr, decoded.get(), inForce,
                  QzItemFlag::StateDefault);
        return current.get();
    }

    current = GZipArchiveItem::create();
    // Only values the source marks as known are carried over. For a ZIP entry the CRC set here is
    // the one that ends up in the trailer.
    current->setFlags(QzItemFlag::StateDefault, QzItemFlag::StateMask);
    if (item->getUsageMask() & QzItemUsage::CheckSum) {
        current->setCheckSum(item->getCheckSum());
        current->addUsage(QzItemUsage::CheckSum);
    }
    current->setStat(record, 0);
    if (item->getUsageMask() & QzItemUsage::CompressSize) {
        current->setCompressSize(item->getCompressSize());
        current->addUsage(QzItemUsage::CompressSize);
    }
    rootFolder().insertItem(current.get(), 0);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    try {
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        // A new header is written from the item, so raw has to begin at the deflate data and not
        // at a header of its own.
        current->writeHeader(getOutput(), 0);
        QzPtr<ProgressStream> const copy = ProgressStream::create(context, this);
        if (!copy) throw QzException(QzErr::MissingObject);
        copy->reset(getOutput(), current.get(), Qz_PROGRESS_COPY_ITEM, current->getCompressSize(),
                    nullptr);
        raw->copyTo(copy.get(), qzformat::kAll, nullptr, nullptr);
        // Closed before the trailer is written, so that all the copied bytes lie in front of it.
        copy->close();
        // A gzip source brought its own trailer (and any further members).
        if (fromZip && current->writeTrailer(getOutput()) != GZipArchiveItem::kTrailerSize)
            throw QzException(QzErr::ShortWrite);
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, 0);
    } catch (QzException const& e) {
        // The failure is reported before abort deletes the archive the report refers to; the same
        // exception then goes on to the caller.
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, e.code);
        abort(context);
        throw;
    }
    return current.get();
}

// The compressor is let go without being closed, since the archive it writes to is deleted next.
// The result is the one deleteArchive gives.
unsigned int GZipCreateArchive::abort(QzArchiveContext*) {
    compressor = nullptr;
    crcStream = nullptr;
    return deleteArchive();
}

QzPtr<QzExtractArchive> GZipCreateArchive::save(QzArchiveContext* context) {
    // An item begun and not ended: its deflate data is finished, no trailer.
    if (compressor) {
        // Same order as in addItemEnd: the outer stream may still hold bytes for the compressor.
        if (dataStream) dataStream->close();
        compressor->close();
        releaseStreams();
    }
    QzPtr<QzStream> const reading = reopenForReading(context, current.get());
    // Without a stream to read from the caller gets an empty pointer, not an exception.
    if (!reading) return {};
    QzPtr<GZipExtractArchive> const reader = GZipExtractArchive::create();
    // The reader gets this writer's session, options and root folder, so it goes on with the same
    // folder object instead of starting with a new one.
    reader->initialize(getSession(), getArchiveOptions(), getDefaultItemOptions(), reading.get(),
                       getRoot());
    return QzPtr<QzExtractArchive>(reader.get());
}
