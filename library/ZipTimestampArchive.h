#pragma once
// Timestamping an existing ZIP archive, or renewing its timestamps, and
// putting the result in the archive's place. The way depends on the
// evidence record the archive carries:
//   none (or no timestamps)       first timestamp: the archive written again
//                                 through the delayed-update save, every file
//                                 and the central directory signed, stamped;
//   newest stamp of the signer's  renewal: the archive's bytes up to its
//   hash algorithm                digital signature record kept byte for
//                                 byte, then the records and end records anew;
//   another hash algorithm        wrapping: a new signed, stamped archive
//                                 whose one stored entry "data" is the old one.
//
// Refused before anything is written: a split archive, and one whose central
// directory is compressed or encrypted (its records cannot be copied as
// they stand). A renewal first checks that the central signature still
// verifies. The new file is written beside the archive and takes its name
// only when complete (qzReplaceArchiveFile); a TSA that does not answer, or
// any failure before that, leaves the archive as it was and no temporary.
// When the replacement itself fails the finished copy is kept and its name
// given back in kept.
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzString.h"

namespace QzTimestampArchiveErr {
constexpr unsigned int NotDone = 5;            // not a ZIP archive, no TSA answer, nothing stamped
constexpr unsigned int NotPlain = 100;         // split, or a compressed or encrypted directory
constexpr unsigned int CentralInvalid = 1105;  // the central signature no longer verifies
}  // namespace QzTimestampArchiveErr

// 0 on success, else a status or an exception code. The options name the
// signer (first of their signer list) and the TSA URL (QzArchiveOptions2):
// either missing throws 104. flags are not read.
unsigned int qzZipTimestampArchiveEx(QzSession* session, QzArchiveContext* context,
                                     QzDelayArchive* archive, QzArchiveOptions* options,
                                     unsigned int flags, QzString* kept = nullptr);
// The same for the archive at path, opened for the call.
unsigned int qzZipTimestampArchive(QzSession* session, QzArchiveContext* context,
                                   wchar_t const* path, QzArchiveOptions* options,
                                   unsigned int flags);
