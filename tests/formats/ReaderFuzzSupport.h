#pragma once
// What the fuzz targets of the ARJ, LHA and BinHex readers share: the
// reader opened over the input in memory, its directory loaded, every entry
// walked and every one of at most 1 MiB decoded and checked into nothing.
// A failure may only be a QzException; anything else stops the run.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"

namespace readerfuzz {

constexpr uint64_t kMaxDecoded = uint64_t{1} << 20;

inline QzSession* session() {
    static QzPtr<QzSession> const made = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    return made.get();
}

inline void run(QzPtr<ExtractArchive> reader, uint8_t const* data, size_t size) {
    std::vector<unsigned char> copy(data, data + size);
    QzPtr<QzStream> const stream =
        qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<ArchiveContext> const context = ArchiveContext::create(session());
    try {
        reader->initialize(session(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
    } catch (QzException const&) {
        // Damaged input ends in a code; what loaded is still walked.
    }
    QzPtr<QzIterator> items;
    try {
        items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    } catch (QzException const&) {
        return;
    }
    while (QzArchiveItem* item = items->next()) {
        QzString name;
        item->getFullName(name, nullptr, true);
        if (!(item->getFlags() & QzItemFlag::File) || item->getSize() > kMaxDecoded) continue;
        try {
            QzPtr<QzStream> const source =
                reader->extractStream(context.get(), item, 0x0C | QzExtractFlag::Checked);
            if (source) source->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr);
        } catch (QzException const&) {
        }
    }
}

}  // namespace readerfuzz
