// Arbitrary bytes as a gzip member header (with and without the stream's
// status, which reads the trailer at the end), then as a whole gzip file
// read by the reader with every member's trailer checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/GZipArchiveItem.h"
#include "formats/GZipExtractArchive.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static QzSessionPtr const session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    // A memory stream needs at least one byte.
    if (size == 0) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    for (bool useStatus : {false, true}) {
        QzPtr<QzStream> stream =
            qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        QzPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        try {
            if (item->readHeader(stream.get(), 0, useStatus) == 0)
                require(item->getStreamOffset(0) <= size && stream->tell() <= size);
        } catch (QzException const&) {
        }
    }
    QzPtr<QzStream> input = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<GZipExtractArchive> reader = GZipExtractArchive::create();
    try {
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(input.get());
        if (reader->loadDirectory(nullptr)) {
            QzArchiveItem* const entry = reader->getItem(0, QzItemKind::All);
            QzPtr<QzStream> source =
                reader->extractStream(nullptr, entry, 0xC | QzExtractFlag::Checked);
            if (source) source->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr);
        }
    } catch (QzException const&) {
    }
    return 0;
}
