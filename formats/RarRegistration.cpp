// RAR's place in the archive layer's tables: its reader for type 8.
#include "archive/ReaderFactory.h"
#include "formats/RarExtractArchive.h"

namespace {

QzPtr<ExtractArchive> createRarReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(RarExtractArchive::create().get());
}

}  // namespace

void qzRegisterRarFormat() {
    qzSwapReaderCreate(Qz_ARCHIVE_RAR, &createRarReader);
}
