// Opens arbitrary bytes as tar under a compressed layer, as a .tgz, .tbz or
// plain tar is opened (the first byte picks which), from a memory stream:
// the layer's decoder and the check at its end, the tar walk, and every
// entry's data read to its end. Damage must end in a code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/QzExtractArchive.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/MemoryStream.h"
#include "library/QzRegisterFormats.h"

namespace {

constexpr Qz_ARCHIVE_TYPE kTypes[] = {Qz_ARCHIVE_TAR_GZIP, Qz_ARCHIVE_TAR_BZIP2, Qz_ARCHIVE_TAR};
constexpr uint32_t kContent = 0x6;

void readAll(QzStream* stream) {
    unsigned char buffer[4096];
    while (stream->read(buffer, sizeof buffer) != 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2 || size > 0x400000) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    Qz_ARCHIVE_TYPE const type = kTypes[data[0] % 3];
    std::vector<unsigned char> copy(data + 1, data + size);
    QzPtr<QzStream> stream = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    try {
        QzPtr<QzExtractArchive> reader =
            qzOpenArchiveStream(session.get(), context.get(), stream.get(), type, nullptr);
        QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* item = items ? items->next() : nullptr) {
            try {
                if (QzPtr<QzStream> content = reader->extractStream(context.get(), item, kContent))
                    readAll(content.get());
            } catch (QzException const&) {
                // One entry's damage; the next is read all the same.
            }
        }
    } catch (QzException const&) {
    }
    return 0;
}
