#pragma once
// The descriptors of the formats in this folder (QzFormatDescriptor.h), one
// per type code, defined in <Name>Format.cpp. Formats whose reader is not
// built yet have their detection, extensions and slots already, so that a
// reader lands in its descriptor and nowhere else.
#include "archive/QzFormatDescriptor.h"

extern QzFormatDescriptor const kBZip2Format;
extern QzFormatDescriptor const kGZipFormat;
extern QzFormatDescriptor const kTarFormat;
extern QzFormatDescriptor const kTarBZip2Format;
extern QzFormatDescriptor const kTarGZipFormat;
extern QzFormatDescriptor const kEncodedFormat;
extern QzFormatDescriptor const kUueFormat;
extern QzFormatDescriptor const kXxeFormat;
extern QzFormatDescriptor const kBinHexFormat;
extern QzFormatDescriptor const kCabFormat;
extern QzFormatDescriptor const kExeFormat;
extern QzFormatDescriptor const kRarFormat;
extern QzFormatDescriptor const kLhaFormat;
extern QzFormatDescriptor const kArjFormat;
extern QzFormatDescriptor const kUnixCompressFormat;
extern QzFormatDescriptor const kSevenZipFormat;
extern QzFormatDescriptor const kHsfsFormat;
extern QzFormatDescriptor const kIsoFormat;
extern QzFormatDescriptor const kUdfFormat;

// A cabinet at the start of in, or inside an executable from offset 0x5000;
// its offset goes to offset when given. Unknown when there is none.
Qz_ARCHIVE_TYPE qzFindCabinet(QzStream* in, unsigned int* offset);

// The tar-in-outer type (tar in gzip, tar in bzip2) when the data inside
// the one-stream file at path begins with a tar header; outer otherwise.
// For files with no name to tell, as a copy of standard input.
Qz_ARCHIVE_TYPE qzTarInsideLayer(QzSession* session, wchar_t const* path, Qz_ARCHIVE_TYPE outer);
