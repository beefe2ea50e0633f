#pragma once
// The one door through which an existing archive of any type is opened for
// reading or told apart by its type (opening it for update is
// QzDelayArchive.h's qzOpenDelayFile).
//
// Type 0xff (Qz_ARCHIVE_DETECT) asks the open entry points to detect the
// type. A combined type (0x104 tar in bzip2, 0x304 tar in gzip) is opened by
// unwrapping its outer layer with a decoder and reading the inner archive
// through it. Errors leave as QzException: 104 null arguments, 1001 a type
// without reader or a file that was not recognised, 1009 a stream that was
// not recognised or a directory that could not be read (or the format's own
// code: 1205 tar, 1226 RAR, 1251 ARJ, 1276 LHA, 1301 gzip, 1402 BinHex), 102
// for type 13, 200 for a stream a reader refuses, 1301 or 1302 for a tar in
// gzip whose gzip header is damaged, and the file layer's QzFileException
// (302 for a missing file). Nothing is left behind when one is thrown.
//
// A stream that cannot seek (a pipe) is detected through a push-back stream,
// so that the reader starts again at its first byte; the reader then reads it
// in one pass.
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "archive/extract/QzExtractArchiveFile.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveContext;
class QzArchiveOptions;
class QzSession;
class QzStream;

// The reader over stream, its directory loaded (a sequential reader is
// returned without one). context and options may be null. Type 0xff with a
// null stream, or content not recognised, throws 1009.
QzPtr<QzExtractArchive> qzOpenArchiveStream(QzSession* session, QzArchiveContext* context,
                                            QzStream* stream, Qz_ARCHIVE_TYPE type,
                                            QzArchiveOptions* options);

// Opens the named archive file for reading (type 0xff detects it) and loads
// its directory, reporting through context; the reader is handed out in the
// file-extracting wrapper. Split and spanned ZIP sets are read as one volume
// stream only when the context has a split-archive listener. A null name
// throws 104; a file of type 0xff that is not recognised 1001. Never empty.
QzPtr<QzExtractArchiveFile> qzOpenArchiveFile(QzSession* session, QzArchiveContext* context,
                                              wchar_t const* name, Qz_ARCHIVE_TYPE type,
                                              QzArchiveOptions* options);

// The type of the stream, or of the named file when stream is null; 0xff
// when both are null or nothing is recognised. Never throws. The session is
// not used. The Ex forms store the detail flags of a ZIP archive
// (QzDetect in FileFormat.h) and the central directory's encryption where
// the pointers are given, 0 when the archive has none. A stream is read from
// its start: a PushBackStream over a pipe can be rewound afterwards with
// seek(0) and opened.
Qz_ARCHIVE_TYPE qzDetectArchiveFile(QzSession* session, wchar_t const* name, QzStream* stream);
Qz_ARCHIVE_TYPE qzDetectArchiveFileEx(QzSession* session, wchar_t const* name, QzStream* stream,
                                      unsigned int* details);
Qz_ARCHIVE_TYPE qzDetectArchiveFileEx2(QzSession* session, wchar_t const* name, QzStream* stream,
                                       unsigned int* details, Qz_ENCRYPT_METHOD* encryptMethod,
                                       unsigned int* keyBits, unsigned int* encryptFlags);
// The type of the name's last extension alone (any case); 0xff for a null
// name, an unknown extension and "exe".
Qz_ARCHIVE_TYPE qzDetectArchiveFileExt(wchar_t const* name);

// The opener the archive context calls (its slot: archive/ArchiveContext.h):
// qzOpenArchiveFile with no archive options, the archive returned through its
// QzObject part (it answers 21 with its QzExtractArchiveFile part).
QzPtr<QzObject> qzOpenArchiveObject(QzSession* session, QzArchiveContext* context,
                                    wchar_t const* name, Qz_ARCHIVE_TYPE type);
// Sets qzOpenArchiveObject as the opener; called once at start-up
// (qzRegisterFormats).
void qzRegisterArchiveFileOpener();
