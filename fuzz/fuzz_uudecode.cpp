// Arbitrary bytes as a uuencoded, xxencoded or Base64 file: the header
// search and the decoding of the item's lines, in each encode type the
// first byte picks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/UUDecodeArchive.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"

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
    if (size < 2) return 0;
    Qz_ENCODE_TYPE const type = static_cast<Qz_ENCODE_TYPE>(data[0] % 4);
    std::vector<unsigned char> bytes(data + 1, data + size);
    QzPtr<QzStream> input = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<UUDecodeArchive> reader = UUDecodeArchive::create(type);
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
