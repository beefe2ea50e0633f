/*
 * Reads a bzip2 file as an archive of one item. loadDirectory tests the signature and puts the
 * item into the root folder, extractStream lays a bzip2 decoder over that item's input, and
 * extractArchive does the whole job in one call with an item of its own. The qzformat helpers
 * shared with other formats take over the input and the callback, so what stays here is the
 * signature test, the item's data and the choice of decoder.
 */
#include "formats/BZip2ExtractArchive.h"

#include <new>

#include "codec/BZip2ExtractStream.h"
#include "formats/BZip2ArchiveItem.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kOneItem = 0x20;
constexpr uint32_t kNotRecognised = 1009;
constexpr uint32_t kDecodeBuffer = 32768;

}  // namespace

BZip2ExtractArchive::BZip2ExtractArchive() {
    // The base starts with flag 1 (case-sensitive names).
    setArchiveFlags(QzArchiveFlag::CaseSensitive | kOneItem);
}

QzPtr<BZip2ExtractArchive> BZip2ExtractArchive::create() {
    return qzMake<BZip2ExtractArchive>();
}

void* BZip2ExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, BZip2ExtractArchive>(this, id);
}

bool BZip2ExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const concrete = qzformat::concreteContext(context);
    QzPtr<BZip2ArchiveItem> const item = BZip2ArchiveItem::create();
    QzStream* const input = archiveStream();
    if (!input) throw QzException(QzErr::MissingObject);
    uint64_t const start = input->tell();
    // Stays at 1009 until the item is in the folder: a wrong signature is reported through
    // progressEnd and the false result, not by an exception.
    unsigned int code = kNotRecognised;
    try {
        qzformat::progressBegin(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, 1);
        unsigned char magic[2] = {0, 0};
        // A file of 0 or 1 bytes gives got below 2 and counts as not recognised.
        uint32_t const got = qzStreamReadFull(input, magic, 2);
        if (got == 2 && magic[0] == 'B' && magic[1] == 'Z') {
            SetBZip2ItemData(input, item.get());
            if (!rootFolder().insertItem(item.get(), 0)) throw QzException(QzErr::MissingObject);
            code = 0;
        }
        if (concrete && concrete->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD, nullptr, 1,
                                                 1) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        qzformat::progressEnd(concrete, this, item.get(), Qz_PROGRESS_DIR_LOAD, code);
        // Back to the position found on entry, also after a mismatch, so that the next reader
        // meets the signature again. With got at 0 nothing was consumed.
        if (got != 0) input->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    } catch (QzException const& e) {
        // An abort or a failed read ends the progress phase too, with the exception's code, before
        // the caller sees the exception.
        qzformat::progressEnd(concrete, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    }
    return code == 0;
}

QzPtr<QzStream> BZip2ExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                   unsigned int flags) {
    return qzformat::oneItemStream(context, *this, item, flags, [](QzStream* below) {
        return QzPtr<QzStream>(
            BZip2ExtractStream::create(below, kDecodeBuffer, BZip2ExtractStream::Input::WholeFile)
                .get());
    });
}

unsigned int BZip2ExtractArchive::extractArchive(QzArchiveContext* context,
                                                 QzExtractCallback callback, void* data,
                                                 unsigned int) {
    // A fresh item, filled from the input by the function passed below; the one loadDirectory put
    // into the root folder is not used.
    QzPtr<BZip2ArchiveItem> const item = BZip2ArchiveItem::create();
    return qzformat::oneItemExtractArchive(
        context, *this, callback, data, item.get(),
        [&](QzStream* input) { SetBZip2ItemData(input, item.get()); });
}
