#pragma once
// Loads a ZIP archive from bytes with a passphrase listener, then names and
// verifies every entry into a sink without output, as extraction checks it.
// Damaged input ends in a code; what loaded is still walked.
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipExtractArchive.h"

inline void fuzzLoadAndExtract(QzSession* session, std::vector<unsigned char>& bytes,
                               QzPasswordListener* listener) {
    QzPtr<QzStream> stream =
        qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    context->setPasswordListener(listener);
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
        QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* item = items->next()) {
            QzString name;
            item->getFullName(name, nullptr, true);
            try {
                QzPtr<ProgressStream> sink = ProgressStream::create(context.get(), reader.get());
                sink->reset(nullptr, item, Qz_PROGRESS_EXTRACT, 0, nullptr);
                reader->extractToStream(context.get(), item, sink.get(), 0x100C);
            } catch (QzException const&) {
            }
        }
    } catch (QzException const&) {
    }
}
