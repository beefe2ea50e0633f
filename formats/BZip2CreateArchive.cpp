/*
 * Writes a bzip2 file, which holds one item, either by compressing what the caller writes or by
 * copying a bzip2 stream that exists already. A set current means the one place is taken, so both
 * ways of adding refuse a further item; a set compressor means an item is still open. addItemEnd
 * closes that item, save finishes it if that was not done and hands over a reader, and abort gives
 * the archive up.
 */
#include "formats/BZip2CreateArchive.h"

#include <new>

#include "archive/options/QzItemOptions.h"
#include "codec/CompressStream.h"
#include "codec/QzCompressMethod.h"
#include "formats/BZip2ArchiveItem.h"
#include "formats/BZip2ExtractArchive.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kFilesAndFolders = 0x90;
constexpr uint32_t kCompressBuffer = 32768;

}  // namespace

BZip2CreateArchive::BZip2CreateArchive() {}

BZip2CreateArchive::~BZip2CreateArchive() = default;

QzPtr<BZip2CreateArchive> BZip2CreateArchive::create() {
    return qzMake<BZip2CreateArchive>();
}

void* BZip2CreateArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<CreateArchive, BZip2CreateArchive>(this, id);
}

// With current null again, the check for a first item lets a new one in.
void BZip2CreateArchive::dropItem() {
    current = nullptr;
    releaseStreams();
}

void BZip2CreateArchive::releaseStreams() {
    // The outer stream goes first, because it sits on top of the compressor.
    dataStream = nullptr;
    compressor = nullptr;
}

QzArchiveItem* BZip2CreateArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                                  QzArchiveFolder*, QzPtr<QzStream>& out,
                                                  QzItemOptions* options, unsigned int flags) {
    requireFirstItem(current != nullptr);
    QzItemOptions* const inForce = optionsInForce(options);
    qzformat::bareName(status);
    current = BZip2ArchiveItem::create();
    current->setStat(status, 0);
    current->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
    rootFolder().insertItem(current.get(), 0);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    beginItem(context, [&] {
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        // Without options in force the level is 9, the highest bzip2 has.
        uint16_t const level = inForce ? inForce->getCompressMethod().getLevel() : 9;
        compressor = CompressStream::create(
            getOutput(), true,
            QzCodecSetup{.id = Qz_COMPRESS_BZIP2, .level = level, .bufferSize = kCompressBuffer});
        // The caller's bytes pass through the progress stream, then the translation, then the
        // compressor, and from there into the output. The streams are built from the output
        // upwards and must be closed the other way round.
        QzPtr<QzStream> const translated = getTranslateStream(context, compressor.get(), inForce);
        dataStream = dataProgress(context, translated.get(), current.get());
    });
    out = QzPtr<QzStream>(dataStream.get());
    return current.get();
}

void BZip2CreateArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    // Nothing is open after a raw copy or an earlier end, so a further call does nothing.
    if (!current || !compressor) return;
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    // The outer stream is closed before the compressor, so that anything it still passes on gets
    // in before the bzip2 stream is finished.
    if (dataStream) dataStream->close();
    compressor->close();
    if (completed) {
        // The true sizes are known only after close, and they must be read before releaseStreams
        // drops the compressor.
        current->setSize(compressor->getNormalBytes());
        current->setCompressSize(compressor->getCompressBytes());
    }
    releaseStreams();
    qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, completed ? 0 : 3);
    if (!completed) {
        // An item given up leaves no trace: the output is emptied and rewound, the entry removed
        // and current cleared, so another item can be begun. After a completed item current stays
        // set.
        getOutput()->setSize(0);
        getOutput()->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        rootFolder().removeItem(current.get());
        current = nullptr;
    }
}

QzArchiveItem* BZip2CreateArchive::addExistingItem(QzArchiveContext* context,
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
    QzPtr<QzStream> raw;
    // A bzip2 source can be copied as it is, and so can a ZIP entry of method bzip2, since its
    // data is a complete bzip2 stream by itself. An option flag can forbid either copy, and then
    // the data is decoded and added anew.
    if (sourceType == Qz_ARCHIVE_BZIP2 && !(optionFlags & kNoRawCopy))
        raw = source->extractStream(context, item, QzExtractFlag::Stored);
    else if (sourceType == Qz_ARCHIVE_ZIP && item->getCompressMethodID() == Qz_COMPRESS_BZIP2 &&
             !(optionFlags & kNoZipRawCopy))
        raw = source->extractStream(context, item, kZipCompressed);
    if (!raw) {
        QzPtr<QzStream> const decoded = source->extractStream(context, item, kDecoded);
        // current is still null here, so the ordinary way of adding finds the place free.
        addItemEx(context, record, folder, nullptr, decoded.get(), inForce,
                  QzItemFlag::StateDefault);
        return current.get();
    }
    current = BZip2ArchiveItem::create();
    current->setFlags(QzItemFlag::StateDefault, QzItemFlag::StateMask);
    current->setStat(record, 0);
    // No compressor runs for a raw copy and so none counts bytes; the compressed size is taken
    // over from the source item.
    current->setCompressSize(item->getCompressSize());
    rootFolder().insertItem(current.get(), 0);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    try {
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        QzPtr<ProgressStream> const copy = ProgressStream::create(context, this);
        if (!copy) throw QzException(QzErr::MissingObject);
        copy->reset(getOutput(), current.get(), Qz_PROGRESS_COPY_ITEM, current->getSize(), nullptr);
        raw->copyTo(copy.get(), qzformat::kAll, nullptr, nullptr);
        copy->close();
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, 0);
    } catch (QzException const& e) {
        // The end of the item is reported with the error's code before the archive is deleted, and
        // the caller gets the original exception.
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, e.code);
        abort(context);
        throw;
    }
    return current.get();
}

unsigned int BZip2CreateArchive::abort(QzArchiveContext*) {
    // Dropped without close, so a later addItemEnd or save finds no open item to finish.
    compressor = nullptr;
    return deleteArchive();
}

QzPtr<QzExtractArchive> BZip2CreateArchive::save(QzArchiveContext* context) {
    // An item begun and not ended: its bzip2 stream is finished.
    if (compressor) {
        if (dataStream) dataStream->close();
        compressor->close();
        releaseStreams();
    }
    QzPtr<QzStream> const reading = reopenForReading(context, current.get());
    // Without a stream to read from there is no reader, and the caller gets an empty pointer.
    if (!reading) return {};
    QzPtr<BZip2ExtractArchive> const reader = BZip2ExtractArchive::create();
    // The reader is given this archive's root, so the entry added here serves it without a new
    // listing.
    reader->initialize(getSession(), getArchiveOptions(), getDefaultItemOptions(), reading.get(),
                       getRoot());
    // The entry is filled again from the status of the written file, which gives it the file's
    // length as its compressed size. An archive saved without an item has no entry, and the step
    // is passed over.
    auto* const first = rootFolder().getItem(0, kFilesAndFolders);
    if (first)
        if (auto* const update = qzQuery<QzArchiveItemUpdate>(*first))
            SetBZip2ItemData(reading.get(), update);
    return QzPtr<QzExtractArchive>(reader.get());
}
