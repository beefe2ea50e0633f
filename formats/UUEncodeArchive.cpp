/*
 * Writes one item as encoded text: addItemBeginEx puts out the "begin" line and hands the caller a
 * progress stream that feeds the encoder, which writes to the output. addItemEnd closes that chain
 * and adds the end line, and save reopens the result through a UUDecodeArchive. The member current
 * marks that the one item is taken, while dataStream tells whether it is still open. A failed item
 * is taken back by emptying the output where it can be rewound, and a critical error deletes the
 * archive.
 */
#include "formats/UUEncodeArchive.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "archive/model/BaseArchiveItem.h"
#include "archive/update/QzArchiveAddFile.h"
#include "formats/FormatSupport.h"
#include "formats/UUDecodeArchive.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/EncodeStream.h"

namespace {

constexpr uint32_t kEncodeBuffer = 4096;
// A file without permission bits is written readable by all and writable
// by its owner, never executable or writable by others.
constexpr uint32_t kDefaultMode = 0644;

// Whether a begin line carries the name as it stands: a line end would end
// the line, and decoders trim the blanks at either end of the name.
bool lineCarries(char const* name, unsigned int length) {
    if (!name || length == 0) return true;
    auto const blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (blank(name[0]) || blank(name[length - 1])) return false;
    return !std::memchr(name, '\n', length) && !std::memchr(name, '\r', length);
}

void writeAll(QzStream* output, std::string const& text) {
    uint32_t const size = static_cast<uint32_t>(text.size());
    // A partial write counts as a failure; the rest is not tried again.
    if (output->write(text.data(), size) != size) throw QzException(QzErr::ShortWrite);
}

}  // namespace

UUEncodeArchive::UUEncodeArchive(Qz_ENCODE_TYPE type) : encodeType(type) {}

// Defined here because the header only forward-declares BaseArchiveItem, the type current points
// to, and it is complete in this file.
UUEncodeArchive::~UUEncodeArchive() = default;

QzPtr<UUEncodeArchive> UUEncodeArchive::create(Qz_ENCODE_TYPE type) {
    return qzMake<UUEncodeArchive>(type);
}

void* UUEncodeArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<CreateArchive, UUEncodeArchive>(this, id);
}

Qz_ARCHIVE_TYPE UUEncodeArchive::getArchiveType() {
    return encodeType == Qz_ENCODE_XXE ? Qz_ARCHIVE_XXE : Qz_ARCHIVE_UUE;
}

// The caller gets out only once the header is written and both streams stand; on an exception this
// method leaves out unset.
QzArchiveItem* UUEncodeArchive::addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                               QzArchiveFolder*, QzPtr<QzStream>& out,
                                               QzItemOptions*, unsigned int flags) {
    requireFirstItem(current != nullptr);
    // In quiet mode the begin and end notices get a null context. The ProgressStream below is
    // still made with the caller's context.
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    qzformat::bareName(status);
    current = BaseArchiveItem::create();
    current->setStat(status, 0);
    if (!(status.getUsageMask() & QzStatMask::ModifyDate) || !status.getModifyDate().isSet())
        status.setModifyDate(QzDate::currentTime());
    current->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
    try {
        qzformat::progressBegin(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                                current->getSize());
        if (!rootFolder().insertItem(current.get(), 0)) throw QzException(QzErr::MissingObject);
        // The upper 16 bits hold the Unix mode, and the mask drops the file type: 0100644 becomes
        // 0644. Zero means no permission bits came with the item.
        uint32_t mode = (current->getAttributes() >> 16) & 07777;
        if (mode == 0) mode = kDefaultMode;
        QzString const bare(qzFileNameFindName(current->getName() ? current->getName() : L""));
        QzBuffer nameBytes;
        unsigned int nameLength = 0;
        char const* const narrow = bare.isEmpty() ? "" : bare.convertToAnsi(nameBytes, &nameLength);
        // Checked after the conversion and before the first write, so a refused name leaves no
        // partial line in the output.
        if (!lineCarries(narrow, nameLength)) throw QzException(QzUUError::NameNotCarried);
        char modeText[16];
        std::snprintf(modeText, sizeof modeText, "%o", mode);
        // With mode 0644 and the name a.txt this writes "begin 644 a.txt" and a line feed. The
        // mode has at most four octal digits after the mask above.
        writeAll(getOutput(),
                 std::string(encodeType == Qz_ENCODE_UUE_BASE64 ? "begin-base64 " : "begin ") +
                     modeText + " " + std::string(narrow ? narrow : "", nameLength) + "\n");
        // Made after the "begin" line is out, since both write to the same output and the encoded
        // lines must follow it.
        encoder = EncodeStream::create(
            getOutput(), encodeType == Qz_ENCODE_UUE_BASE64 ? Qz_ENCODE_BASE64 : encodeType,
            Qz_EOL_UNIX, kEncodeBuffer);
        dataStream = ProgressStream::create(context, this);
        if (!dataStream) throw QzException(QzErr::MissingObject);
        // The stream lies above the encoder, so progress runs over the item's plain bytes against
        // its plain size.
        dataStream->reset(encoder.get(), current.get(), Qz_PROGRESS_STORE, current->getSize(),
                          nullptr);
    } catch (QzException const& e) {
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, e.code);
        // Both streams are let go before the output they write to is emptied or deleted.
        dataStream = nullptr;
        encoder = nullptr;
        // A critical error gives up the whole archive. After any other, an output that can be
        // rewound is cut to nothing, so no half-written header stays; a sequential one keeps what
        // it was given.
        if (qzIsCriticalCreateError(e.code)) {
            abort(context);
        } else if (!(getArchiveFlags() & QzWriterFlag::Sequential)) {
            getOutput()->setSize(0);
            getOutput()->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            rootFolder().removeItem(current.get());
        }
        throw;
    }
    out = QzPtr<QzStream>(dataStream.get());
    return current.get();
}

// Without an open item this does nothing, so a second call after a completed item is harmless:
// dataStream is null by then.
void UUEncodeArchive::addItemEnd(QzArchiveContext* context, bool completed) {
    if (!current || !dataStream) return;
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    ArchiveContext* const concrete = isQuiet() ? nullptr : qzformat::concreteContext(context);
    try {
        if (completed) {
            // The order matters: the stream on top closes first, then the encoder below it, and
            // only then may the end line follow the encoded data.
            dataStream->close();
            encoder->close();
            // The closing lines end in LF like every other line: uudecode
            // does not take "end" followed by CR LF for the end line.
            writeAll(getOutput(), encodeType == Qz_ENCODE_UUE_BASE64 ? "====\n" : "end\n");
            // The output position after the end line, so the compressed size takes in the "begin"
            // and end lines too.
            current->setCompressSize(getOutput()->tell());
            dataStream = nullptr;
            encoder = nullptr;
        } else {
            dataStream = nullptr;
            encoder = nullptr;
            if (!(getArchiveFlags() & QzWriterFlag::Sequential)) {
                getOutput()->setSize(0);
                getOutput()->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            }
            // The item has to leave the folder while current still points to it. Clearing current
            // then lets another item be added, whereas a completed item keeps it set and blocks a
            // second one.
            rootFolder().removeItem(current.get());
            current = nullptr;
        }
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM,
                              completed ? 0 : 3);
    } catch (QzException const& e) {
        qzformat::progressEnd(concrete, this, current.get(), Qz_PROGRESS_ADD_ITEM, e.code);
        // A failure while finishing, such as a short write of the end line, leaves no usable file,
        // so the archive is deleted and the error thrown on.
        abort(context);
        throw;
    }
}

// The source's item is decoded and encoded anew rather than copied as text, so it may come from an
// archive of another format. The check for a second item comes before the source's stream is
// opened.
QzArchiveItem* UUEncodeArchive::addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                                QzArchiveItem* item, QzArchiveFolder* folder,
                                                QzStat* status, QzItemOptions* options) {
    if (!getOutput()) throw QzException(QzErr::NotOpen);
    if (!source || !item) throw QzException(QzErr::InvalidArgument);
    if (current) throw QzException(kSecondItem);
    QzStat record = recordOf(item, status);
    QzPtr<QzStream> const decoded = source->extractStream(context, item, kDecoded);
    return addItemEx(context, record, folder, nullptr, decoded.get(), options,
                     QzItemFlag::StateDefault);
}

// Lets go of the streams without writing an end line; current stays set.
void UUEncodeArchive::dropItem() {
    dataStream = nullptr;
    encoder = nullptr;
}

void UUEncodeArchive::copyFailed(QzArchiveContext* context, QzArchiveItem*, unsigned int) {
    // The item is withdrawn; another may be added.
    addItemEnd(context, false);
}

// The streams go before the archive is deleted, as the encoder still refers to its output.
unsigned int UUEncodeArchive::abort(QzArchiveContext*) {
    dataStream = nullptr;
    encoder = nullptr;
    return deleteArchive();
}

QzPtr<QzExtractArchive> UUEncodeArchive::save(QzArchiveContext* context) {
    // An item still open gets no end line.
    dataStream = nullptr;
    encoder = nullptr;
    QzPtr<QzStream> const reading = reopenForReading(context, current.get());
    // Nothing to reopen gives a null result, not an exception.
    if (!reading) return {};
    // The reader gets the writer's encode type; for Base64 the "begin-base64" line then makes it
    // choose the matching decoder.
    QzPtr<UUDecodeArchive> const reader = UUDecodeArchive::create(encodeType);
    reader->initialize(getSession(), getArchiveOptions(), getDefaultItemOptions(), reading.get(),
                       getRoot());
    return QzPtr<QzExtractArchive>(reader.get());
}
