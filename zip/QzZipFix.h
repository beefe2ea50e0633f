#pragma once
// QzZipFix (interface 41): rebuilds a damaged ZIP archive from its local
// headers into a new archive. The damaged archive's own central directory
// and end records are not trusted: its entries are found by their local
// headers, each one's stored bytes are checked (CRC-32 and size; an
// encrypted entry with the key the context's passphrase listener gives)
// and copied as they are, with their extra fields, and the writer makes a
// new central directory and end records for them.
//
// What is sound is kept as it was: a central header met on the way gives
// its entry's attributes, comment and central fields, the end record its
// comment. A central header whose fields disagree with the local header
// or fail the check (one wrong size, CRC or method) gives way to the local
// header where that one checks. An archive whose central directory is
// encrypted (masked local headers) is repaired by that directory, read
// with the key the context gives, and its repair hides its directory under
// the same key; without the key the repair fails with the decryption's
// code, and with 1113 where that directory cannot be read.
//
// Nothing is dropped or kept silently: every entry that could not be
// recovered (a local header that cannot be read, data cut off, a data
// descriptor that cannot be found, an entry the old central directory
// names whose local header is gone) is reported by name as a phase-9
// (Qz_PROGRESS_ADD_ITEM) end notice with no item, the name as text and the
// code of what failed. An entry kept whose data fail their check (kept as
// it is stored, so that its own CRC marks it damaged for every reader), or
// that could not be checked, is reported as a phase-18
// (Qz_PROGRESS_CHECKSUM) result on its entry in the writer, its name as
// text and the code of the failure (see qzZipFixNoKey for the codes that
// mean no check was made). A listener's answer 4 stops the repair (4).
#include <cstdint>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Results of the two repairs.
namespace QzZipFixResult {
constexpr uint32_t Repaired = 0;      // a repaired archive was written
constexpr uint32_t NothingFound = 5;  // the input holds no entry that could be recovered
constexpr uint32_t OutputIsInput = 307;
}  // namespace QzZipFixResult

class QzZipFix : public QzObject {
  public:
    static constexpr QzIidOf<QzZipFix> kIid{QzIid::ZipFix};

    // input must be able to seek (else 206); output is written from its
    // current position and is not closed. Null streams: 104. The context
    // may be null: then nothing is reported.
    virtual uint32_t fixArchive(QzArchiveContext* context, QzStream* input, QzStream* output) = 0;
    // The file input repaired into the file output, which takes its name
    // only once it is complete: it is written to a temporary beside output
    // and renamed over it (the old output, if any, is untouched on every
    // failure and with result 5). An output that is the input (the same
    // device and inode, however it is named) is refused with 307 before
    // anything is written. An output that is a symbolic link is refused
    // (316). Files that cannot be opened or made: QzFileException with the
    // mapped code. Null names 104.
    virtual uint32_t fixArchiveFile(QzArchiveContext* context, wchar_t const* input,
                                    wchar_t const* output) = 0;
    // The signatures the input of the last repair was found to carry
    // (QzZipAuth::SignedEntries, SignedDirectory): the repaired archive is
    // written unsigned, without them. 0 before a repair.
    virtual unsigned int inputSignatures() const = 0;

  protected:
    ~QzZipFix() = default;
};

// A repair object for session. Null session 104; no memory 101.
QzPtr<QzZipFix> qzCreateZipFix(QzSession* session);

// Whether code says only that no key opened encrypted data (none given, a
// wrong one, none of the kind the data needs): the data may be sound. A
// phase-18 result with such a code, or with 1106 (no decoder for the
// method), is an entry copied without a check.
bool qzZipFixNoKey(uint32_t code);
