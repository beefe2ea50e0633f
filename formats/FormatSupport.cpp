#include "formats/FormatSupport.h"

#include <cwchar>
#include <cwctype>

#include "archive/QzArchiveIids.h"
#include "codec/CompressStream.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "foundation/QzFileName.h"

namespace qzformat {

namespace {

bool sameIgnoringCase(wchar_t const* a, wchar_t const* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    return *a == 0 && *b == 0;
}

}  // namespace

ArchiveContext* concreteContext(QzArchiveContext* context) {
    return context ? static_cast<ArchiveContext*>(context->getInterface(QzIid::ArchiveContextClass))
                   : nullptr;
}

QzPtr<QzStream> readerInput(QzArchiveContext* context, QzArchiveRootFolder* root, QzStream* own) {
    if (ArchiveContext* const concrete = concreteContext(context))
        if (QzPtr<QzStream> kept = concrete->getArchiveStream(root)) return kept;
    return QzPtr<QzStream>(own);
}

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

void bareName(QzStat& status) {
    if (!(status.getUsageMask() & QzStatMask::Name)) return;
    QzString const bare(qzFileNameFindName(status.getName().c_str()));
    status.getName() = bare;
}

QzPtr<QzStream> layerDecoder(QzSession* session, QzStream* input, Qz_COMPRESS_METHOD method) {
    // The bzip2 decoder's read buffer; options bit 0x2 for deflate.
    constexpr uint16_t kDecoderOptions = 2;
    constexpr uint32_t kDecoderBuffer = 0x8000;
    return QzPtr<QzStream>(
        qzCreateCompressStreamEx(session, input, false, method, 0, kDecoderOptions, kDecoderBuffer)
            .get());
}

uint64_t skipData(QzStream* stream, uint64_t count) {
    if (!stream) throw QzException(QzErr::MissingObject);
    uint64_t read = 0;
    stream->copyTo(nullptr, count, &read, nullptr);
    return read;
}

void progressBegin(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                   Qz_PROGRESS phase, uint64_t total) {
    if (context &&
        context->notifyProgressBegin(root, item, phase, nullptr, total) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

void progressEnd(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                 Qz_PROGRESS phase, unsigned int result) {
    if (context) context->notifyProgressEnd(root, item, phase, nullptr, result);
}

QzPtr<ProgressStream> extractProgress(QzArchiveContext* context, QzArchiveRootFolder* root,
                                      QzStream* input, QzArchiveItem* item) {
    if (!item || !concreteContext(context) || item->getCompressSize() == 0) return {};
    QzPtr<ProgressStream> progress = ProgressStream::create(context, root);
    if (!progress) throw QzException(QzErr::MissingObject);
    progress->reset(input, item, Qz_PROGRESS_EXTRACT, item->getCompressSize(), nullptr);
    return progress;
}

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
            extract(target.get());
            extracted = 1;
        } catch (QzException const& e) {
            code = e.code;
        }
    }
    if (callback(context, item, QzExtractPhase::End, target, code, data) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
    return extracted;
}

}  // namespace qzformat
