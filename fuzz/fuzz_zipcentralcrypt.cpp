// Arbitrary bytes as a ZIP archive whose central directory is compressed
// and strong-encrypted (the seeds are such archives, by passphrase with
// 3DES, whose key is cheap to derive): the version 2 end record, the
// decryption header, the cipher's padding or MAC, the inflated directory
// and its headers are read with a listener that answers a wrong passphrase
// and then the right one. Every entry that loaded is then listed and
// extracted into a sink. Every run must end in data or an error code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/ProgressStream.h"
#include "foundation/QzException.h"
#include "foundation/QzSession.h"
#include "foundation/QzStream.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/PasswordListenerDouble.h"
#include "zip/ZipExtractArchive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> copy(data, data + size);
    QzPtr<QzStream> stream = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    QzPtr<testsupport::PasswordListenerDouble> listener(
        new testsupport::PasswordListenerDouble({"wrong", "pw"}));
    context->setPasswordListener(listener.get());
    QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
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
        // A directory that does not open ends in its code.
    }
    return 0;
}
