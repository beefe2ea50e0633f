// Opens arbitrary bytes as a ZIP archive from a memory stream, through the
// central directory and through the local-header scan, and walks the
// entries of whatever loaded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipLocalExtractArchive.h"

namespace {

// Runs each input through two readers in turn, the second passed as its base type so that both
// take the same path. open calls initialize, initializeStream and loadDirectory in that order,
// then walk, even when loading threw. walk compares nothing: it only asks for values, so a fault
// shows as a crash, a sanitizer report or an exception other than QzException.
void walk(ZipExtractArchive* reader) {
    QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = items->next()) {
        QzString name;
        item->getFullName(name, nullptr, true);
        (void)item->getSize();
        (void)item->getCompressSize();
        (void)item->getCheckSum();
    }
    (void)reader->getComment();
    (void)reader->getArchiveFlags();
}

void open(QzSession* session, QzPtr<ZipExtractArchive> reader, std::vector<unsigned char>& copy) {
    QzPtr<QzStream> stream = qzCreateMemoryStream(copy.data(), static_cast<uint32_t>(copy.size()));
    QzPtr<ArchiveContext> context = ArchiveContext::create(session);
    try {
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
    } catch (QzException const&) {
        // Damaged input ends in a code; what loaded is still walked.
    }
    // A try of its own, so a failed load does not skip the walk, and an error while iterating ends
    // only this reader's pass.
    try {
        walk(reader.get());
    } catch (QzException const&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // The upper bound of 4 MiB also keeps the size within the 32-bit cast in open.
    if (size == 0 || size > 0x400000) return 0;
    // Built on the first accepted input, after the locale is set, and reused for later ones.
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> copy(data, data + size);
    open(session.get(), ZipExtractArchive::create(), copy);
    QzPtr<ZipLocalExtractArchive> local = ZipLocalExtractArchive::create(0);
    open(session.get(), QzPtr<ZipExtractArchive>(local.get()), copy);
    return 0;
}
