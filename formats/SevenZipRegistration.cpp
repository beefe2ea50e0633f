// The 7z family's place in the archive layer's tables: its reader for the
// types 21 to 24 and the volume set of a 7z archive split into ".001"
// volumes.
#include "archive/ReaderFactory.h"
#include "archive/VolumeStream.h"
#include "formats/SevenZipExtractArchive.h"
#include "formats/SevenZipMultiStream.h"

namespace {

QzPtr<ExtractArchive> createSevenZipReader(Qz_ARCHIVE_TYPE type) {
    return QzPtr<ExtractArchive>(SevenZipExtractArchive::create(type).get());
}

}  // namespace

void qzRegisterSevenZipFormat() {
    qzSwapReaderCreate(Qz_ARCHIVE_7Z, &createSevenZipReader);
    qzSetSevenZipVolumeCreate(&SevenZipMultiStream::create);
}
