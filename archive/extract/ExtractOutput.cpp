/*
 * Stacks up to two layers over a borrowed target stream: progress on top, line-end conversion
 * below it. The constructor builds from the target upwards, data enters at top(), and close()
 * works downwards, so that each layer can still write into the one beneath. Without a context or a
 * conversion the layer is left out and top() gives the next one down.
 */
#include "archive/extract/ExtractOutput.h"

#include <utility>

#include "archive/FormatRegistry.h"
#include "foundation/object/QzErrors.h"

namespace {

// The conversion of item's format, or empty where its format has none or
// leaves the entry to the common one.
QzPtr<QzStream> formatConversion(QzArchiveItem* item, QzStream* out, LineEnds mode) {
    if (!item) return {};
    for (FormatRow const& row : qzFormatRows()) {
        QzFormatDescriptor const& format = *row.format;
        if (!format.lineEnds || !format.entryClass || !item->getInterface(format.entryClass))
            continue;
        // The first format whose entry class the item has decides, even when it returns nothing;
        // the constructor then falls back to the common translation.
        return format.lineEnds(item, out, mode);
    }
    return {};
}

}  // namespace

LineEnds qzLineEndsOf(Qz_EOL style) noexcept {
    // A number above the last known style becomes Keep, so the data stays as it is.
    return style <= Qz_EOL_REMOVE ? static_cast<LineEnds>(style) : LineEnds::Keep;
}

ExtractOutput::ExtractOutput(QzArchiveItem* item, QzStream* target, LineEnds mode,
                             ExtractProgress const& progress)
    : m_target(target) {
    if (target && mode != LineEnds::Keep) {
        m_converter = formatConversion(item, target, mode);
        // Data the archive marks as text is converted without judging it.
        uint32_t const sample = item && (item->getFlags() & QzItemFlag::Text) ? 0 : kTextSample;
        if (!m_converter)
            m_converter = EOLTranslationStream::create(target, qzEolStyleOf(mode), sample);
    }
    if (progress.context) {
        m_progress = ProgressStream::create(progress.context, progress.root);
        if (!m_progress) throw QzException(QzErr::MissingObject);
        m_progress->reset(m_converter ? m_converter.get() : target, item, Qz_PROGRESS_EXTRACT,
                          progress.total, progress.name);
    }
}

ExtractOutput::ExtractOutput(ExtractOutput&& other) noexcept
    : m_target(std::exchange(other.m_target, nullptr)),
      m_converter(std::move(other.m_converter)),
      m_progress(std::move(other.m_progress)) {}

ExtractOutput& ExtractOutput::operator=(ExtractOutput&& other) noexcept {
    if (this != &other) {
        // The progress layer is replaced first because it writes into the converter.
        m_progress = std::move(other.m_progress);
        m_converter = std::move(other.m_converter);
        m_target = std::exchange(other.m_target, nullptr);
    }
    return *this;
}

// The progress stream's own destructor ends its phase quietly.
ExtractOutput::~ExtractOutput() = default;

QzStream* ExtractOutput::top() const noexcept {
    if (m_progress) return m_progress.get();
    if (m_converter) return m_converter.get();
    return m_target;
}

void ExtractOutput::close() {
    if (m_progress) {
        // The member is emptied before closing, so a close that throws is not repeated by a second
        // call.
        QzPtr<ProgressStream> const progress = std::move(m_progress);
        progress->close();
    }
    if (m_converter) {
        QzPtr<QzStream> const converter = std::move(m_converter);
        converter->close();
    }
}
