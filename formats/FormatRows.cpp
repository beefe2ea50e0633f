// The other formats' rows in the archive layer's tables: the tar header test
// of format detection and the gzip member header that opening and saving a
// compound type step over. The archive layer cannot name the formats, so
// they register themselves at start-up.
#include "archive/FileFormat.h"
#include "archive/ReaderFactory.h"
#include "formats/GZipArchiveItem.h"
#include "formats/TarArchiveItem.h"

namespace {

bool probeTarHeader(unsigned char const* block) {
    return TarArchiveItem::verifyCheckSum(block, TarArchiveItem::kChecksumFromHeader);
}

unsigned int readGZipHeader(QzStream* stream) {
    QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
    return header->readHeader(stream, 0, true);
}

}  // namespace

// Named so that the linker keeps the registration in every program.
extern bool const qzFormatRowsRegistered;
bool const qzFormatRowsRegistered = [] {
    qzSetTarHeaderProbe(&probeTarHeader);
    qzSetGZipHeaderReader(&readGZipHeader);
    return true;
}();
