// Arbitrary bytes repaired as a damaged ZIP archive (the first byte picks
// whether a context listens). Whatever the input, the repair ends in its
// result or the system's code, and a repaired archive is whole: its own
// central directory loads, and every entry that is not encrypted reads back
// with its CRC-32 and size, but those the repair said it kept damaged or
// unchecked (which only a listening context hears).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzExtractArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/ProgressListenerDouble.h"
#include "zip/QzZipFix.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// How many entries the repair kept without a sound check.
class KeptUnsound final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        if (phase == Qz_PROGRESS_CHECKSUM && item && result != 0) ++count;
        return 0;
    }
    size_t count = 0;

  protected:
    ~KeptUnsound() override = default;
};

// The repaired archive read back through its own directory; the entries
// that fail their check are no more than those kept so (null: none was
// heard of). They are counted, not named: a name the locale cannot hold
// reads back in another form.
void readBack(QzSession* session, std::vector<unsigned char>& out, uint64_t length,
              KeptUnsound const* kept) {
    size_t failing = 0;
    QzPtr<QzStream> stream = qzCreateMemoryStream(out.data(), static_cast<uint32_t>(length));
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(stream.get());
    require(reader->loadDirectory(nullptr));
    QzPtr<ProgressStream> sink = ProgressStream::create(nullptr, nullptr);
    QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = items->next()) {
        auto* zip = qzQuery<ZipArchiveItem>(item);
        require(zip != nullptr);
        if (zip->isEncrypted()) continue;
        try {
            reader->extractToStream(nullptr, item, sink.get(), QzExtractFlag::Verify);
        } catch (QzException const&) {
            ++failing;
        }
    }
    require(!kept || failing <= kept->count);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2 || size > 0x40000) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> bytes(data + 1, data + size);
    QzPtr<QzStream> input = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Room for every entry's data and headers twice over, and a directory.
    std::vector<unsigned char> out(bytes.size() * 4 + 0x10000);
    QzPtr<QzStream> output = qzCreateMemoryStream(out.data(), static_cast<uint32_t>(out.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    QzPtr<KeptUnsound> kept = qzMake<KeptUnsound>();
    context->addProgressListener(kept.get());
    bool const listening = (data[0] & 1) != 0;
    QzPtr<QzZipFix> fix = qzCreateZipFix(session.get());
    uint32_t result = QzZipFixResult::NothingFound;
    try {
        result = fix->fixArchive(listening ? context.get() : nullptr, input.get(), output.get());
    } catch (QzException const&) {
        return 0;
    }
    require(result == QzZipFixResult::Repaired || result == QzZipFixResult::NothingFound);
    if (result == QzZipFixResult::Repaired)
        readBack(session.get(), out, output->tell(), listening ? kept.get() : nullptr);
    return 0;
}
