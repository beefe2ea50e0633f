// Copying ZIP entries out: one entry into a caller's stream, and the walk
// over an archive that can only be read in order (a pipe), which finds its
// entries from their local headers and hands each to the caller's callback.
//
// The walk reads through a push-back stream of its own: what a data window
// looked at beyond an entry's data is handed back to it, so nothing is ever
// sought back on the input.
#include <cstring>

#include "archive/extract/ExtractFile.h"
#include "archive/extract/ExtractOutput.h"
#include "archive/model/QzArchiveIids.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/PushBackStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr uint64_t kWholeStream = ~uint64_t{0};
// The local header behind its signature: 26 bytes, the name and extra
// lengths at their end.
constexpr uint32_t kLocalFixedTail = 26;
constexpr uint32_t kLocalNameLength = 22;
// Bit 0 of readLocalHeader and readCentralHeader: the signature was read.
constexpr uint32_t kSignatureRead = 1;
// Header names without the UTF-8 flag: the locale's code set.
constexpr unsigned int kHeaderCodePage = 1;
// The failure flag of callback stage 2.
constexpr unsigned int kNoData = 1;

// Reads and drops count bytes; whether all of them were there.
bool skipBytes(QzStream* stream, uint64_t count) {
    uint64_t got = 0;
    qzStreamCopyTo(stream, nullptr, count, &got, nullptr);
    return got == count;
}

// Clears the walk's input on every way out of the walk.
struct WalkInput {
    QzPtr<QzStream>& slot;
    ~WalkInput() { slot = nullptr; }
};

}  // namespace

bool ZipExtractArchive::localNameHoldsNul(QzStream* stream) {
    auto* const input = dynamic_cast<PushBackStream*>(stream);
    if (!input) return false;
    unsigned char fixed[kLocalFixedTail];
    uint32_t const got = qzStreamReadFull(input, fixed, kLocalFixedTail);
    if (got < kLocalFixedTail) {
        // Cut short: reading the header proper says so.
        input->pushBack(fixed, got);
        return false;
    }
    uint32_t const nameLength = fixed[kLocalNameLength] | fixed[kLocalNameLength + 1] << 8;
    uint32_t const extraLength = fixed[kLocalNameLength + 2] | fixed[kLocalNameLength + 3] << 8;
    QzBuffer held;
    auto* const bytes = static_cast<unsigned char*>(
        held.allocate(kLocalFixedTail + nameLength + extraLength, false));
    std::memcpy(bytes, fixed, kLocalFixedTail);
    uint32_t const variable =
        qzStreamReadFull(input, bytes + kLocalFixedTail, nameLength + extraLength);
    bool const nul = variable == nameLength + extraLength &&
                     nameFieldsHoldNul(bytes + kLocalFixedTail, nameLength,
                                       bytes + kLocalFixedTail + nameLength, extraLength);
    input->pushBack(bytes, kLocalFixedTail + variable);
    return nul;
}

uint64_t ZipExtractArchive::extractToStream(QzArchiveContext* context, QzArchiveItem* item,
                                            QzStream* target, unsigned int flags) {
    if (inner) return inner->extractToStream(context, item, target, flags);
    if (!item) throw QzException(QzErr::InvalidArgument);
    bool const verify = (flags & QzExtractFlag::Verify) == QzExtractFlag::Verify;
    if (!target && !verify) return 0;
    bool const folder = (item->getFlags() & QzItemFlag::Folder) != 0;
    QzPtr<QzStream> entry =
        extractStream(context, item, verify && !folder ? flags | QzExtractFlag::Checked : flags);
    if (!entry) {
        // A folder has no data. A file without a stream could not be read
        // (a newer version needed, no decryption for it): what extraction
        // refuses fails a test as well.
        if (folder) return 0;
        throw QzException((item->getFlags() & ZipItemFlag::Encrypted)
                              ? QzExtractResult::NeedsDecryption
                              : QzErr::MissingObject);
    }

    QzString name;
    ExtractProgress counting;
    if (context && (flags & QzExtractFlag::Progress)) {
        item->getFullName(name, nullptr, true);
        uint64_t const total =
            (flags & QzExtractFlag::Stored) ? item->getCompressSize() : item->getSize();
        counting = {
            .context = context, .root = item->getArchive(), .total = total, .name = name.c_str()};
    }
    ExtractOutput output(item, target, LineEnds::Keep, counting);
    uint64_t written = 0;
    entry->copyTo(output.top(), kWholeStream, nullptr, &written);
    output.close();
    entry->close();
    return written;
}

unsigned int ZipExtractArchive::extractArchive(QzArchiveContext* ctx, QzExtractCallback callback,
                                               void* data, unsigned int flags) {
    if (inner) return inner->extractArchive(ctx, callback, data, flags);
    if (!(ExtractArchive::getArchiveFlags() & QzArchiveFlag::Sequential))
        return ExtractArchive::extractArchive(ctx, callback, data, flags);
    if (!callback) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> const source = streamInUse(ArchiveContext::from(ctx));
    if (!source) throw QzException(QzErr::MissingObject);
    walkInput = QzPtr<QzStream>(PushBackStream::create(source.get(), 0).get());
    WalkInput const clear{walkInput};
    QzStream* const input = walkInput.get();

    // window[0, held) are the bytes of the next signature test.
    unsigned char window[4];
    uint32_t held = 0;
    unsigned int count = 0;
    for (;;) {
        if (held < 4 && qzStreamReadFull(input, window + held, 4 - held) != 4 - held) {
            // The data ran out before the end record: the archive is cut off.
            throw QzException(QzZipExtractErr::Truncated);
        }
        held = 0;
        bool const signature = window[0] == 0x50 && window[1] == 0x4B;
        if (signature && window[2] == 0x03 && window[3] == 0x04) {
            unsigned int const result = extractLocalItem(ctx, callback, data, input, flags);
            if (result == QzExtractAnswer::Stop) return count;
            if (result == 0) {
                ++count;
            } else if (result != 1) {
                throw QzException(result);
            }
            continue;
        }
        if (signature && window[2] == 0x01 && window[3] == 0x02) {
            // Read only to step over it.
            QzPtr<ZipArchiveItem> passed = ZipArchiveItem::create();
            passed->readCentralHeader(input, kSignatureRead, kHeaderCodePage);
            continue;
        }
        if (signature && (window[2] == 0x05 || window[2] == 0x06) && window[3] == 0x06) {
            centralEnd.readStream(input, window[2] == 0x06);
            ArchiveRootFolder& root = rootFolder();
            root.getComment().truncate(0);
            if (centralEnd.getComment())
                root.getComment().append(centralEnd.getComment(), 0xFFFFFFFF);
            root.setSegmentCount(centralEnd.getSegment() + 1);
            return count;
        }
        // Garbage, or a record the walk has no use for (a data descriptor
        // not read with its entry): keep the tail that may begin a
        // signature, so that "PK" in front of a header does not hide it.
        uint32_t keep = 0;
        if (window[1] == 0x50 && window[2] == 0x4B)
            keep = 3;
        else if (window[2] == 0x50 && window[3] == 0x4B)
            keep = 2;
        else if (window[3] == 0x50)
            keep = 1;
        std::memmove(window, window + 4 - keep, keep);
        held = keep;
    }
}

unsigned int ZipExtractArchive::extractLocalItem(QzArchiveContext* ctx, QzExtractCallback callback,
                                                 void* data, QzStream* stream, unsigned int flags) {
    if (inner) return inner->extractLocalItem(ctx, callback, data, stream, flags);
    if (!stream) throw QzException(QzErr::MissingObject);
    if (!callback) throw QzException(QzErr::InvalidArgument);
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    if (!item) throw QzException(QzErr::MissingObject);
    bool const badName = localNameHoldsNul(stream);
    item->readLocalHeader(stream, kSignatureRead, kHeaderCodePage);
    uint64_t const start = stream->tell();
    uint16_t const general = item->getGeneralFlags();
    if (general & ZipGpFlag::MaskedHeader) throw QzException(QzZipExtractErr::MaskedHeader);
    bool const described = (general & ZipGpFlag::DataDescriptor) != 0;
    // Every entry of the walk is read with its checks (a folder has none
    // here): the end of described data is known only once it is checked.
    unsigned int const checkedFlags =
        (item->getFlags() & QzItemFlag::Folder) ? flags : flags | QzExtractFlag::Checked;

    QzArchiveItemUpdate* const placed =
        rootFolder().addItem(item.get(), QzAddItem::Rename | QzAddItem::BothKinds);
    auto* const shown = qzQuery<QzArchiveItem>(placed);
    QzArchiveItem* const handed = shown ? shown : item.get();

    auto skip = [&]() -> unsigned int {
        if (!described)
            return skipBytes(stream, item->getCompressSize()) ? 1 : QzZipExtractErr::Truncated;
        // The end of the data is known only once it has been decoded; it is
        // checked on the way.
        QzPtr<QzStream> entry = extractStream(ctx, item.get(), checkedFlags);
        if (!entry) throw QzException(QzZipExtractErr::NoDescriptorEnd);
        entry->copyTo(nullptr, kWholeStream, nullptr, nullptr);
        return 1;
    };

    QzPtr<QzStream> target;
    if (badName) {
        // The driver would see the name only up to the NUL: refused.
        if (ArchiveContext* const context = ArchiveContext::from(ctx)) {
            if (context->notifyProgressResult(this, handed, Qz_PROGRESS_INVALID_ITEM_NAME,
                                              item->getName(), QzZipExtractErr::InvalidName) ==
                QzExtractAnswer::Abort)
                throw QzException(QzErr::Aborted);
        }
        return skip();
    }
    unsigned int const decision = callback(ctx, handed, QzExtractPhase::Begin, target, 0, data);
    if (decision == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
    if (decision == QzExtractAnswer::Stop) return QzExtractAnswer::Stop;
    if (decision != QzExtractAnswer::Continue) return skip();

    if (callback(ctx, handed, QzExtractPhase::Extract, target, 0, data) == QzExtractAnswer::Abort)
        throw QzException(QzErr::Aborted);
    QzPtr<QzStream> entry = extractStream(ctx, item.get(), checkedFlags);
    bool failed = false;
    unsigned int checkFailed = 0;
    if (!entry) {
        failed = !(item->getFlags() & QzItemFlag::Folder);
    } else {
        try {
            entry->copyTo(target.get(), kWholeStream, nullptr, nullptr);
        } catch (QzException const& e) {
            // Data that fails its check ends its entry, not the walk: the
            // callback is given the failure, so that nothing of it is kept,
            // and the walk goes on behind the data.
            if (e.code != QzErr::CheckValue && e.code != QzCryptoErr::AuthCode) throw;
            checkFailed = e.code;
        }
        entry = nullptr;
    }
    unsigned int const value = failed ? kNoData : checkFailed;
    if (callback(ctx, handed, QzExtractPhase::End, target, value, data) == QzExtractAnswer::Abort)
        throw QzException(QzErr::Aborted);
    if (described) {
        // Without data the next header cannot be found.
        if (failed) throw QzException(QzZipExtractErr::NoDescriptorEnd);
        return checkFailed ? 1 : 0;
    }
    // What the decoder left of the stored data.
    uint64_t const consumed = stream->tell() - start;
    uint64_t const stored = item->getCompressSize();
    if (consumed < stored && !skipBytes(stream, stored - consumed))
        return QzZipExtractErr::Truncated;
    return failed || checkFailed ? 1 : 0;
}
