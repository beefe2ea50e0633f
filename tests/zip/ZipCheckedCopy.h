#pragma once
// The copy of one ZIP entry's data through the reader's checks, over a data
// stream the test made itself (the reader's extractStream builds the same
// CheckedItemStream over the entry's decoded data).
#include <cstdint>

#include "archive/extract/CheckedItemStream.h"
#include "zip/ZipExtractArchive.h"

namespace testsupport {

inline uint64_t checkedCopy(ZipExtractArchive& reader, QzArchiveContext* context,
                            QzArchiveItem* item, QzStream* in, QzStream* out) {
    QzPtr<QzStream> const checked =
        CheckedItemStream::create(in, reader.entryChecks(context, item, in));
    uint64_t written = 0;
    checked->copyTo(out, ~uint64_t{0}, nullptr, &written);
    return written;
}

}  // namespace testsupport
