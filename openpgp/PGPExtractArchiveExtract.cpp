// PGPExtractArchive: extraction. The data of the item (or of a member of
// the tar archive inside) comes from an extraction pass of the parser,
// which stops at the literal data; the message is finished, and every check
// it carries made, only after the data has been read.
#include <functional>
#include <memory>
#include <utility>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "formats/FormatSupport.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPExtractArchive.h"

namespace {

// Extract flag of an extraction this reader starts itself in extractArchive.
constexpr unsigned int kOwnExtraction = 0x10;

QzPtr<QzStream> itemStream(QzStream* data, QzArchiveItem* item, unsigned int flags) {
    return QzPtr<QzStream>(
        ExtractArchiveItemStream::create(data, item, flags, nullptr, nullptr, nullptr).get());
}

unsigned int flagsOf(QzStream* source) {
    auto* const stream = qzQuery<ExtractArchiveItemStream>(source);
    return stream ? stream->getFlags() : 0;
}

}  // namespace

QzPtr<QzStream> PGPExtractArchive::extractStream(QzArchiveContext* context,
                                                 QzArchiveItem* requested, unsigned int flags) {
    QzPtr<QzStream> const source = qzformat::readerInput(context, this, archiveStream());
    if (!requested) {
        if (flags == QzExtractFlag::Stored) return source;
        throw QzException(QzErr::InvalidArgument);
    }
    if (!sequential()) {
        if (!source) throw QzException(QzErr::MissingObject);
        // Every extraction parses the message afresh from its first octet;
        // a parse left unfinished by an earlier caller is dropped.
        clearParseState(context);
        source->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        initializeStream(source.get());
    }
    if (flags & QzExtractFlag::Stored) return itemStream(source.get(), requested, flags);
    if (!source) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const data = parsePGPStream(context, source.get(), flags);
    if (!data) return {};
    if (innerArchive && requested != item.get()) {
        attachInnerArchive(data.get());
        QzPtr<QzStream> const member = innerArchive->extractStream(context, requested, flags);
        // A member of a sequential message carries the tar reader's checks
        // alone: extractArchive finishes the message after the last member.
        if (sequential()) return member;
        return qzWithChecks(flags, member, [&] { return messageChecks(context, member.get()); });
    }
    QzPtr<QzStream> const literal = itemStream(data.get(), requested, flags);
    return qzWithChecks(flags, literal, [&] { return messageChecks(context, literal.get()); });
}

namespace {

// The rest of the message after the item's data, with every check it
// carries; nothing is copied from a stream the message has closed already.
class MessageChecks final : public QzItemChecks {
  public:
    using Finish = std::function<void(QzStream* source, unsigned int flags)>;
    MessageChecks(QzStream* source, Finish finish)
        : m_source(source), m_finish(std::move(finish)) {}
    QzStream* begin(QzStream* target) override {
        m_open = m_source && m_source->isOpen();
        m_flags = flagsOf(m_source);
        return target;
    }
    uint64_t limit() const override { return m_open ? kToEnd : 0; }
    void end(QzStream*, uint64_t, uint64_t) override {
        if (m_open) m_finish(m_source, m_flags);
    }

  private:
    QzStream* m_source;  // the stream checked, which holds these checks
    Finish m_finish;
    bool m_open = false;
    unsigned int m_flags = 0;
};

}  // namespace

std::unique_ptr<QzItemChecks> PGPExtractArchive::messageChecks(QzArchiveContext* context,
                                                               QzStream* source) {
    return std::make_unique<MessageChecks>(source,
                                           [this, context](QzStream* data, unsigned int flags) {
                                               parsePGPStream(context, data, flags);
                                           });
}

void PGPExtractArchive::checkedCopy(QzArchiveContext* context, QzStream* source, QzStream* target) {
    if (!source) return;
    CheckedItemStream::create(source, messageChecks(context, source))
        ->copyTo(target, qzformat::kAll, nullptr, nullptr);
}

unsigned int PGPExtractArchive::extractArchive(QzArchiveContext* context,
                                               QzExtractCallback callback, void* data,
                                               unsigned int flags) {
    QzPtr<QzStream> const source = qzformat::readerInput(context, this, archiveStream());
    // The members of the tar archive inside, through the tar reader, then
    // the rest of the message.
    auto const members = [&](QzStream* literal) {
        attachInnerArchive(literal);
        unsigned int const result = innerArchive->extractArchive(context, callback, data, flags);
        checkedCopy(context, literal, nullptr);
        return result;
    };
    if (item && innerArchive) {
        QzPtr<QzStream> const literal = extractStream(context, item.get(), flags);
        return literal ? members(literal.get()) : 0;
    }
    QzPtr<QzStream> current;
    if (!item) {
        // Not listed (a sequential message): the item is made while the
        // message is read, named by its literal data packet.
        if (!source) throw QzException(QzErr::MissingObject);
        item = PGPArchiveItem::create();
        SetPGPItemData(source.get(), item.get());
        current = extractStream(context, item.get(), flags);
        if (!current) {
            item = nullptr;
            return 0;
        }
        if (innerArchive) return members(current.get());
    }
    unsigned int const extracted =
        qzformat::extractSingleItem(context, callback, data, item.get(), [&](QzStream* target) {
            if (!current) current = extractStream(context, item.get(), flags | kOwnExtraction);
            checkedCopy(context, current.get(), target);
        });
    // A sequential input stands after the item also when it was skipped.
    if (sequential() && current && current->isOpen()) {
        try {
            qzformat::skipData(current.get(), qzformat::kAll);
        } catch (QzException const&) {
            // The item was skipped or has failed already; nothing more to tell.
        }
    }
    return extracted;
}
