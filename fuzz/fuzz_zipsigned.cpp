// Arbitrary bytes opened as a signed ZIP archive: the signature fields of
// the central headers are taken, the signature records in front of the
// directory looked for and checked against the directory's digest, every
// entry tested with its per-file signatures, and the verdicts reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "fuzz/FuzzCertSession.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr uint64_t kLargestEntry = 0x100000;
// extractToStream without output: the data is tested.
constexpr unsigned int kTestOnly = 0x100C;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x400000) return 0;
    Session* const session = fuzzCertSession();
    std::vector<unsigned char> copy(data, data + size);
    QzPtr<QzStream> stream = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
        QzPtr<QzIterator> items =
            reader->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* item = items->next()) {
            // Small entries only: what matters here is their signatures.
            if (item->getSize() > kLargestEntry) continue;
            try {
                reader->extractToStream(context.get(), item, nullptr, kTestOnly);
            } catch (QzException const&) {
            }
        }
        reader->reportQzDSStatus(context.get());
        QzCertificatePtr signer;
        // No trusted root: nothing may pass as verified.
        if (reader->getQzDSInfo(signer)) __builtin_trap();
    } catch (QzException const&) {
    }
    return 0;
}
