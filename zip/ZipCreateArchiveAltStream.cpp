// Alternate streams of the ZIP writer: each is an entry of its own, written
// like any other, but hung into its main entry's chain instead of the tree.
// Its headers get general-purpose bit 14 from setOptions and its marker name
// from getFullName, both of which need it in the chain first; so a stream
// whose entry then fails is taken out again, after the failure protocol has
// cut its bytes off or given the archive up.
#include "archive/model/AltStream.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

// The central-position selector of setStreamPosition.
constexpr unsigned short kCentralPosition = 0x1000;
// Extraction flags for a source entry of another format: decrypted (0x2),
// decoded (0x4) and verified (0xC), as extraction reads entries.
constexpr unsigned int kExtractPlain = 14;

[[noreturn]] void invalid() {
    throw QzException(QzErr::InvalidArgument);
}

ZipArchiveItem* zipItemOf(QzArchiveItem* item) {
    return qzQuery<ZipArchiveItem>(item);
}

// What both add operations demand of their arguments before anything is
// made: the main entry of this writer, the kind and the stream name.
ZipArchiveItem* checkedMain(QzArchiveRootFolder* writer, QzArchiveItem* main, wchar_t const* name,
                            unsigned int kind) {
    ZipArchiveItem* const entry = zipItemOf(main);
    if (!entry || (entry->getFlags() & QzItemFlag::AltStream)) invalid();
    if (entry->getArchive() != writer) invalid();
    // An access list would be written under its main entry's own name: its
    // kind gives it neither bit 14 nor the marker.
    if (kind != Qz_ALT_STREAM_NTFS_STREAM && kind != Qz_ALT_STREAM_MAC_RESOURCE_FORK) invalid();
    // The name becomes part of the entry's name and, when extracted, of a
    // file name.
    if (!name || !qzAltStreamIsSafeName(name, QzString::length(name))) invalid();
    if (entry->findItem(name, QzItemKind::All)) invalid();
    return entry;
}

// Takes a stream whose entry failed back out: its bytes and count, unless
// the entry's failure protocol did that already (it empties the record) or
// gave the archive up, and its link in the chain.
void withdraw(ZipCreateArchive& writer, ZipArchiveItem& owner, ZipArchiveItem* stream,
              ZipCreateItemData* record) noexcept {
    if (record->item) writer.rollbackItem(record);
    owner.removeAltStream(stream);
}

}  // namespace

void ZipCreateArchive::startAltStream(ZipArchiveItem& main, ZipArchiveItem* stream,
                                      wchar_t const* name, unsigned int kind,
                                      ZipCreateItemData* record) {
    QzStream* const output = getOutput();
    if (!output) throw QzException(QzZipWriteErr::NoOutput);
    stream->setName(name);
    stream->setDate(main.getDate(Qz_DATE_MODIFY), Qz_DATE_MODIFY);
    stream->setFlags(QzItemFlag::StateAdded, QzItemFlag::StateMask);
    // The entry starts where the output ends now: withdrawing it must cut
    // only its own bytes.
    stream->setStreamPosition(output->tell(), output->getSegment(), 0);
    main.addAltStream(stream, kind);
    record->item = stream;
    uint64_t const number = ++entryCount;
    if (headerFlags & ZipHeaderFlag::EncryptedDirectory)
        stream->setStreamPosition(number, 0, kCentralPosition);
}

QzArchiveItem* ZipCreateArchive::addItemAltStream(QzArchiveContext* context, QzArchiveItem* main,
                                                  wchar_t const* streamName, unsigned int kind,
                                                  QzStream* data, QzItemOptions* options,
                                                  unsigned int) {
    if (!getOutput()) throw QzException(QzZipWriteErr::NoOutput);
    if (!main || !streamName || !data) invalid();
    ZipArchiveItem* const owner = checkedMain(this, main, streamName, kind);
    if (!options) options = getItemOptions();
    if (!options) throw QzException(QzErr::MissingObject);

    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzPtr<ZipArchiveItem> stream = ZipArchiveItem::create();
    startAltStream(*owner, stream.get(), streamName, kind, record.get());
    // The options' own method: a compression profile chooses by the file's
    // status, which a stream does not have.
    QzCompressMethod const& chosen = options->getCompressMethod();
    QzCompressMethod method;
    method.setMethod(chosen.getMethodID(), chosen.getLevel(), chosen.getOptions());
    try {
        return saveItem(context, method, data, options, record.get());
    } catch (...) {
        withdraw(*this, *owner, stream.get(), record.get());
        throw;
    }
}

QzArchiveItem* ZipCreateArchive::addExistingItemAltStream(
    QzArchiveContext* context, QzExtractArchive* source, QzArchiveItem* sourceStream,
    QzArchiveItem* main, wchar_t const* streamName, unsigned int kind, QzItemOptions* options,
    unsigned int flags) {
    ArchiveContext* const ctx = context ? ArchiveContext::from(context) : nullptr;
    if (!main || !streamName) invalid();
    ZipArchiveItem* const owner = checkedMain(this, main, streamName, kind);
    if (!options) options = getItemOptions();
    if (!options) throw QzException(QzErr::MissingObject);
    if (!source) invalid();

    ZipArchiveItem* const original = zipItemOf(sourceStream);
    if (!original) {
        // Another format: its data, decoded, is written anew.
        QzPtr<QzStream> data = source->extractStream(context, sourceStream, kExtractPlain);
        return addItemAltStream(context, main, streamName, kind, data.get(), options, flags);
    }

    QzPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    QzPtr<ZipArchiveItem> copy = ZipArchiveItem::create(*original);
    startAltStream(*owner, copy.get(), streamName, kind, record.get());
    record->context = ctx;
    try {
        writeCopy(ctx, source, original, options, record.get());
    } catch (...) {
        withdraw(*this, *owner, copy.get(), record.get());
        throw;
    }
    keepSourceSigners(source, original, options);
    return copy.get();
}
