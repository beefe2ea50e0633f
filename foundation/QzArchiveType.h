#pragma once
// The archive type codes: the low byte names the format, a high byte an
// outer layer wrapped around it (bzip2, gzip, OpenPGP).
#include <cstdint>

enum Qz_ARCHIVE_TYPE : int32_t {
    Qz_ARCHIVE_ZIP = 0,
    Qz_ARCHIVE_BZIP2 = 1,
    Qz_ARCHIVE_CAB = 2,
    Qz_ARCHIVE_GZIP = 3,
    // Tar by header style: detection reports the first; the writer tells
    // the other three apart.
    Qz_ARCHIVE_TAR = 4,
    Qz_ARCHIVE_TAR_USTAR = 5,
    Qz_ARCHIVE_TAR_GNU = 6,
    Qz_ARCHIVE_TAR_PAX = 7,
    Qz_ARCHIVE_RAR = 8,
    Qz_ARCHIVE_LHA = 9,
    Qz_ARCHIVE_ARJ = 10,
    Qz_ARCHIVE_UUE = 11,
    Qz_ARCHIVE_XXE = 12,
    Qz_ARCHIVE_ENCODED = 13,  // the text-encoding group; has no reader
    Qz_ARCHIVE_BINHEX = 14,
    Qz_ARCHIVE_ZIP_LOCAL = 17,  // a ZIP archive read from its local headers
    Qz_ARCHIVE_COMPRESS = 19,   // Unix compress
    Qz_ARCHIVE_7Z = 21,
    Qz_ARCHIVE_HSFS = 22,  // an HFS+ volume, or a High Sierra CD-ROM image
    Qz_ARCHIVE_ISO = 23,
    Qz_ARCHIVE_UDF = 24,
    Qz_ARCHIVE_PGP = 25,
    Qz_ARCHIVE_EXE = 0xfe,  // a guess from the name only, never a result
    // Not recognised; as an argument of the open entry points: detect it.
    Qz_ARCHIVE_UNKNOWN = 0xff,
    Qz_ARCHIVE_DETECT = 0xff,
    Qz_ARCHIVE_TAR_BZIP2 = 0x104,
    Qz_ARCHIVE_TAR_GZIP = 0x304,
    Qz_ARCHIVE_TAR_PGP = 0x1904,
};
