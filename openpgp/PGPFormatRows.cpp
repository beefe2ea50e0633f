// The OpenPGP message's rows in the archive layer's tables: its reader for
// archive type 25 and for tar inside OpenPGP, and its writer for type 25
// (the archive layer pairs it with the tar writer for tar inside OpenPGP).
// The archive layer cannot name the format, so it registers itself at
// start-up, in this one place.
#include "archive/ReaderFactory.h"
#include "archive/WriterFactory.h"
#include "openpgp/PGPCreateArchive.h"
#include "openpgp/PGPExtractArchive.h"

namespace {

QzPtr<ExtractArchive> createPGPReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(PGPExtractArchive::create().get());
}

QzPtr<CreateArchive> createPGPWriter(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(PGPCreateArchive::create().get());
}

}  // namespace

// Named so that the linker keeps the registration in every program.
extern bool const qzPGPFormatRegistered;
bool const qzPGPFormatRegistered = [] {
    qzSwapReaderCreate(Qz_ARCHIVE_PGP, &createPGPReader);
    qzSwapReaderCreate(Qz_ARCHIVE_TAR_PGP, &createPGPReader);
    qzSwapWriterCreate(Qz_ARCHIVE_PGP, 0, &createPGPWriter);
    return true;
}();
