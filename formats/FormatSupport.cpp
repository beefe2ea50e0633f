/*
 * Shared steps for reading files that hold a single packed item, along with progress and check
 * reporting that other readers can use. An extraction finds its input, preferring the stream the
 * context keeps, names the item from the file's status, and pulls the data through a chain of
 * streams: input, progress counter, decoder, item stream, checks. The callback steps wrap that
 * pull and turn its failures into a result code. Sequential inputs take a separate path
 * throughout: they are not positioned, their item is filled on the way, and what remains of them
 * is drained at the end.
 */
#include "formats/FormatSupport.h"

#include <cwchar>
#include <cwctype>
#include <memory>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/QzArchiveIids.h"
#include "codec/BZip2ExtractStream.h"
#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/TrailingGarbage.h"
#include "formats/GZipArchiveItem.h"
#include "formats/LayerCheckStream.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferWindowStream.h"

namespace qzformat {

namespace {

// Both strings must end together: "gz" against "gzip" leaves the loop after two equal characters,
// and the last test then finds the "i" and answers false.
bool sameIgnoringCase(wchar_t const* a, wchar_t const* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    return *a == 0 && *b == 0;
}

// The checks of a one-item file's data: its length, and garbage its
// decoder passed over after the data, told as the gzip reader tells it
// (the data is whole: the check stays passed).
class OneItemChecks final : public QzItemChecks {
  public:
    // The context and the item are held through QzPtr, but root is a plain pointer, so the root
    // folder must outlive this object.
    OneItemChecks(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item)
        : m_context(context), m_root(root), m_item(item), m_length(qzLengthChecks(item)) {}
    QzStream* begin(QzStream* target) override { return m_length->begin(target); }
    uint64_t limit() const override { return m_length->limit(); }
    void end(QzStream* data, uint64_t read, uint64_t written) override {
        // The length check runs first, so an exception from it leaves before any garbage is
        // reported.
        m_length->end(data, read, written);
        auto const* const decoder = qzQuery<QzTrailingGarbage>(data);
        if (!m_context || !decoder || !decoder->trailingGarbage()) return;
        m_context->notifyProgressResult(m_root, m_item.get(), Qz_PROGRESS_CHECKSUM, nullptr,
                                        QzGZipError::TrailingGarbage);
        // The data itself passed its decoder's checks.
        m_context->notifyProgressResult(m_root, m_item.get(), Qz_PROGRESS_CHECKSUM, nullptr, 0);
    }
    void abandon() noexcept override { m_length->abandon(); }

  private:
    QzPtr<ArchiveContext> m_context;
    QzArchiveRootFolder* m_root;
    QzPtr<QzArchiveItem> m_item;
    std::unique_ptr<QzItemChecks> m_length;
};

}  // namespace

ArchiveContext* concreteContext(QzArchiveContext* context) {
    return qzQuery<ArchiveContext>(context);
}

QzPtr<QzStream> readerInput(QzArchiveContext* context, QzArchiveRootFolder* root, QzStream* own) {
    if (ArchiveContext* const concrete = concreteContext(context))
        if (QzPtr<QzStream> kept = concrete->getArchiveStream(root)) return kept;
    return QzPtr<QzStream>(own);
}

// Only the text after the last dot is compared. With a rule from "tgz" to ".tar", "dir/a.tgz"
// becomes "a.tar"; with a rule from "gz" to null, "a.txt.gz" becomes "a.txt"; "a.jpg" matches
// neither and becomes "a.jpg.out".
QzString singleItemName(QzStat const& status, ExtensionRule const* rules, unsigned int count) {
    QzString name;
    if ((status.getUsageMask() & QzStatMask::Name) && !status.getName().isEmpty())
        name = QzString(qzFileNameFindName(status.getName().c_str()));
    if (name.isEmpty()) return QzString(L"data");
    wchar_t const* const text = name.c_str();
    wchar_t const* const dot = std::wcsrchr(text, L'.');
    if (!dot) return name.append(L".out");
    for (unsigned int i = 0; i < count; ++i) {
        if (!sameIgnoringCase(dot + 1, rules[i].extension)) continue;
        QzString stem;
        if (dot != text) stem.append(text, static_cast<unsigned int>(dot - text));
        if (rules[i].replacement) stem.append(rules[i].replacement);
        return stem;
    }
    return name.append(L".out");
}

void setSingleItemData(QzStream* stream, QzArchiveItemUpdate* item, ExtensionRule const* rules,
                       unsigned int count) {
    if (!stream || !item) throw QzException(QzErr::InvalidArgument);
    QzStat status;
    // The mask goes in with all its bits set and is read again after getStat, where it decides
    // whether the name and the size are used.
    status.setUsageMask(0xffff);
    stream->getStat(&status);
    QzString const name = singleItemName(status, rules, count);
    status.getName() = name;
    status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() | QzStatMask::Name));
    // The length is that of the packed file, so it has to be taken over before the next line
    // clears the Size bit; with the bit left set, setStat would receive the packed length as the
    // item's own size.
    if (status.getUsageMask() & QzStatMask::Size) item->setCompressSize(status.getSize());
    status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() & ~QzStatMask::Size));
    item->setStat(status, 0);
}

void bareName(QzStat& status) {
    if (!(status.getUsageMask() & QzStatMask::Name)) return;
    // The last component is copied into a string of its own first, because it is taken from the
    // very name that the next line overwrites.
    QzString const bare(qzFileNameFindName(status.getName().c_str()));
    status.getName() = bare;
}

QzPtr<QzStream> layerDecoder(QzSession* session, QzStream* input, Qz_COMPRESS_METHOD method,
                             bool trailer) {
    // The bzip2 decoder's read buffer; options bit 0x2 for deflate.
    constexpr uint16_t kDecoderOptions = 2;
    constexpr uint32_t kDecoderBuffer = 0x8000;
    // What the inflater may read past its data and give back: its buffer.
    constexpr uint32_t kTrailerWindow = 0x10000;
    if (!input) throw QzException(QzErr::InvalidArgument);
    // The decoder gives back what it read past the data by seeking back,
    // which leaves the input on the trailer; a forward-only input gets a
    // window for that.
    QzPtr<QzStream> raw(input);
    if (trailer && !(input->getStat(nullptr) & Qz_STREAM_SEEK))
        raw = BufferWindowStream::create(input, kTrailerWindow);
    // A bzip2 layer is a whole file, which ends where the bytes after a
    // stream begin no other one (the gzip layer steps from member to member
    // itself).
    QzPtr<QzCompressStream> const decoder =
        method == Qz_COMPRESS_BZIP2
            ? QzPtr<QzCompressStream>(
                  BZip2ExtractStream::create(raw.get(), kDecoderBuffer,
                                             BZip2ExtractStream::Input::WholeFile)
                      .get())
            : qzCreateCompressStreamEx(session, raw.get(), false, method, 0, kDecoderOptions,
                                       kDecoderBuffer);
    // The check stream gets raw and not input: when a window was put in between, the bytes the
    // decoder gave back are in the window, and the trailer has to be read from there.
    return LayerCheckStream::create(decoder.get(), trailer ? raw.get() : nullptr);
}

// The result is what was really read, so it is less than count when the stream ends early; a
// caller that needs all the bytes has to compare.
uint64_t skipData(QzStream* stream, uint64_t count) {
    if (!stream) throw QzException(QzErr::MissingObject);
    uint64_t read = 0;
    stream->copyTo(nullptr, count, &read, nullptr);
    return read;
}

void progressBegin(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                   Qz_PROGRESS phase, uint64_t total) {
    // An abort is honoured only when a phase begins; progressEnd drops the answer it gets.
    if (context &&
        context->notifyProgressBegin(root, item, phase, nullptr, total) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

void progressEnd(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 Qz_PROGRESS phase, unsigned int result) {
    if (context) context->notifyProgressEnd(root, item, phase, nullptr, result);
}

void reportCheck(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 unsigned int result) {
    if (context) context->notifyProgressResult(root, item, Qz_PROGRESS_CHECKSUM, nullptr, result);
    // Data that fails its check is never kept: once reported, the failure
    // ends the entry, so that its temporary goes and the target keeps what
    // it had.
    if (result != 0) throw QzException(result);
}

QzPtr<ProgressStream> extractProgress(QzArchiveContext* context, QzArchiveRootFolder* root,
                                      QzStream* input, QzArchiveItem* item) {
    if (!item || !concreteContext(context) || item->getCompressSize() == 0) return {};
    QzPtr<ProgressStream> progress = ProgressStream::create(context, root);
    // The cases with nothing to report have returned already, so a null here is an error and not
    // an empty answer.
    if (!progress) throw QzException(QzErr::MissingObject);
    progress->reset(input, item, Qz_PROGRESS_EXTRACT, item->getCompressSize(), nullptr);
    return progress;
}

// A nonzero answer to Begin skips the item with no End step. A nonzero answer to Extract skips
// only the decoding: End still follows and receives that answer as its code. An abort answered to
// any step throws at once, so after one at Begin or Extract no End is sent.
unsigned int extractSingleItem(QzArchiveContext* context, QzExtractCallback callback, void* data,
                               QzArchiveItem* item,
                               std::function<void(QzStream* target)> const& extract) {
    QzPtr<QzStream> target;
    unsigned int const begin = callback(context, item, QzExtractPhase::Begin, target, 0, data);
    if (begin == QzErr::Aborted) throw QzException(QzErr::Aborted);
    if (begin != 0) return 0;
    unsigned int const answer = callback(context, item, QzExtractPhase::Extract, target, 0, data);
    if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
    unsigned int code = answer;
    unsigned int extracted = 0;
    if (answer == 0) {
        try {
            // A target the callback left empty arrives as null, and the data are then decoded and
            // dropped.
            extract(target.get());
            extracted = 1;
        } catch (QzException const& e) {
            // The failure stops here: if extract throws 101, End is called with 101 and the
            // function returns 0, so the callback is the one place that learns the code.
            // Exceptions of other types pass through without an End step.
            code = e.code;
        }
    }
    if (callback(context, item, QzExtractPhase::End, target, code, data) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
    return extracted;
}

QzPtr<QzStream> itemInput(QzArchiveContext* context, QzArchiveRootFolder* root, QzStream* own,
                          QzArchiveItem* item, unsigned int flags) {
    QzPtr<QzStream> input = readerInput(context, root, own);
    if (!item) {
        if (flags != QzExtractFlag::Stored) throw QzException(QzErr::InvalidArgument);
    } else if (!input) {
        throw QzException(QzErr::MissingObject);
    }
    return input;
}

// The position must be read before the seek replaces it. With the end at 120, a stream standing at
// 120 gives 100 for a place of 100 and 120 for a place of 130; a stream standing at 110 had bytes
// left, so the failure was no cut and the answer is -1.
int64_t cutAt(QzStream* stream, uint64_t place) {
    uint64_t const reached = stream->tell();
    uint64_t const end = stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    if (reached < end) return -1;
    return static_cast<int64_t>(place < end ? place : end);
}

unsigned int loadWithProgress(ArchiveContext* context, QzArchiveRootFolder* root, uint64_t total,
                              std::function<unsigned int(QzArchiveItem*& endItem)> const& load) {
    // Stands outside the try block, so an abort answered here leaves without an end of the phase
    // being reported.
    progressBegin(context, root, nullptr, Qz_PROGRESS_DIR_LOAD, total);
    unsigned int code = 0;
    QzArchiveItem* endItem = nullptr;
    try {
        code = load(endItem);
    } catch (DamagedListing const& e) {
        if (root)
            qzListingDamaged(context, *root, e.code, e.offset);
        else
            progressEnd(context, root, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        return e.code;
    } catch (QzException const& e) {
        progressEnd(context, root, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    } catch (...) {
        progressEnd(context, root, nullptr, Qz_PROGRESS_DIR_LOAD, QzCodecErr::ForeignException);
        throw;
    }
    progressEnd(context, root, endItem, Qz_PROGRESS_DIR_LOAD, code);
    return code;
}

QzPtr<QzStream> oneItemStream(QzArchiveContext* context, ExtractArchive& reader,
                              QzArchiveItem* item, unsigned int flags,
                              std::function<QzPtr<QzStream>(QzStream* below)> const& decoder) {
    QzPtr<QzStream> const input = itemInput(context, &reader, reader.archiveStream(), item, flags);
    if (!item) return input;
    if (!(reader.getArchiveFlags() & QzArchiveFlag::Sequential))
        input->seek(static_cast<int64_t>(item->getStreamOffset(0)), Qz_SEEK_BEGIN,
                    Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> data = input;
    QzPtr<ProgressStream> progress;
    if (!(flags & QzExtractFlag::Stored)) {
        // The progress stream sits below the decoder, so it counts packed bytes, the same unit as
        // the total it was given from getCompressSize. Stored data pass through neither of the
        // two.
        progress = extractProgress(context, &reader, input.get(), item);
        data = decoder(progress ? static_cast<QzStream*>(progress.get()) : input.get());
    }
    QzPtr<QzStream> const decoded(
        ExtractArchiveItemStream::create(data.get(), item, flags, nullptr, nullptr, progress.get())
            .get());
    return qzWithChecks(flags, decoded, [&] {
        return std::make_unique<OneItemChecks>(concreteContext(context), &reader, item);
    });
}

QzArchiveItem* loadedItem(ExtractArchive& reader) {
    if (reader.getArchiveFlags() & QzArchiveFlag::Sequential) return nullptr;
    return reader.getItem(0, QzItemKind::Files);
}

unsigned int oneItemExtractArchive(QzArchiveContext* context, ExtractArchive& reader,
                                   QzExtractCallback callback, void* data,
                                   QzArchiveItemUpdate* item,
                                   std::function<void(QzStream* input)> const& fill) {
    // The decoded data, with its checks.
    constexpr unsigned int kDecodedVerified = 0x0E | QzExtractFlag::Checked;
    QzPtr<QzStream> const input = readerInput(context, &reader, reader.archiveStream());
    if (!input) throw QzException(QzErr::MissingObject);
    QzArchiveItem* target = loadedItem(reader);
    // A loaded item is used as it stands, and fill and the item argument are ignored. For a
    // sequential reader fill must run before the callback's steps, since the callback is handed
    // the item at Begin.
    if (!target) {
        fill(input.get());
        target = item;
    }
    unsigned int const extracted =
        extractSingleItem(context, callback, data, target, [&](QzStream* out) {
            // Opened inside the callable, so that a QzException from making the stream, as well as
            // one from copying, becomes the code of the End step.
            QzPtr<QzStream> const stream = reader.extractStream(context, target, kDecodedVerified);
            if (stream) stream->copyTo(out, kAll, nullptr, nullptr);
        });
    // Also runs after an extraction whose failure went to the callback. An abort is thrown past
    // this line and leaves the rest unread.
    if (reader.getArchiveFlags() & QzArchiveFlag::Sequential) skipData(input.get(), kAll);
    return extracted;
}

}  // namespace qzformat
