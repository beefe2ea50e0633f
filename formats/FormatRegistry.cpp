// The create functions that formats/FormatRows.cpp registers in the archive
// layer's reader and writer tables, so that the archive layer needs none of
// the formats' headers.
#include "archive/CreateArchive.h"
#include "archive/ExtractArchive.h"
#include "formats/BZip2CreateArchive.h"
#include "formats/BZip2ExtractArchive.h"
#include "formats/GZipCreateArchive.h"
#include "formats/GZipExtractArchive.h"
#include "formats/TarCreateArchive.h"
#include "formats/TarExtractArchive.h"
#include "formats/UUDecodeArchive.h"
#include "formats/UUEncodeArchive.h"

QzPtr<ExtractArchive> qzCreateGZipReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(GZipExtractArchive::create().get());
}

QzPtr<ExtractArchive> qzCreateBZip2Reader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(BZip2ExtractArchive::create().get());
}

QzPtr<ExtractArchive> qzCreateTarReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(TarExtractArchive::create().get());
}

QzPtr<CreateArchive> qzCreateGZipWriter(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(GZipCreateArchive::create().get());
}

QzPtr<CreateArchive> qzCreateBZip2Writer(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(BZip2CreateArchive::create().get());
}

QzPtr<CreateArchive> qzCreateTarWriter(Qz_ARCHIVE_TYPE type) {
    return QzPtr<CreateArchive>(TarCreateArchive::create(type).get());
}

// Type 11 uses the backquote for zero, type 12 is xxencode.
QzPtr<ExtractArchive> qzCreateUUReader(Qz_ARCHIVE_TYPE type) {
    return QzPtr<ExtractArchive>(
        UUDecodeArchive::create(type == Qz_ARCHIVE_XXE ? Qz_ENCODE_XXE : Qz_ENCODE_UUE_BQ).get());
}

QzPtr<CreateArchive> qzCreateUUWriter(Qz_ARCHIVE_TYPE type) {
    return QzPtr<CreateArchive>(
        UUEncodeArchive::create(type == Qz_ARCHIVE_XXE ? Qz_ENCODE_XXE : Qz_ENCODE_UUE_BQ).get());
}
