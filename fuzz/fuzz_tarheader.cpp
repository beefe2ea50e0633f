// Arbitrary bytes walked as a tar archive: entry headers with the GNU long
// name and link records and pax headers (records with any lengths) before
// them, read one after another as the reader's directory load does, and the
// whole archive listed by the reader. Every step must stay inside the input
// and advance by whole blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/TarArchiveItem.h"
#include "formats/TarExtractArchive.h"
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
    QzPtr<QzStream> stream =
        qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    try {
        uint64_t previous = 0;
        for (;;) {
            QzPtr<TarArchiveItem> item = TarArchiveItem::create();
            if (!item->readHeader(stream.get())) break;
            uint64_t const offset = item->getStreamOffset(0);
            require(offset % 512 == 0 && offset > previous && offset <= size);
            previous = offset;
            QzString link;
            item->getLinkInfo(link);
            uint64_t const skip = (item->getSize() + 511) / 512 * 512;
            if (skip > size - offset) break;
            stream->seek(static_cast<int64_t>(offset + skip), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        }
    } catch (QzException const&) {
        // A damaged header ends the walk with its code.
    }
    QzPtr<QzStream> again = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<TarExtractArchive> reader = TarExtractArchive::create();
    try {
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(again.get());
        require(reader->loadDirectory(nullptr));
    } catch (QzException const&) {
    }
    return 0;
}
