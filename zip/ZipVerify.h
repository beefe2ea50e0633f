#pragma once
// The checks of one ZIP entry's data, carried by the stream the reader's
// extractStream gives with QzExtractFlag::Checked: the data goes from the
// entry stream through one hash stream into the output, and on the way its CRC-32,
// its size, the WinZip AES authentication code, the HMAC of strong
// encryption, the authenticity-stamp checksum and the per-file signatures
// are checked, each in the same single pass.
//
// Every check of the data's integrity runs with or without an archive
// context. With one, each outcome is reported as a progress result (phase
// 18 CRC, size or AES; 50 HMAC; 19 stamp checksum). A failed integrity or
// HMAC check is then thrown in either case (1002, or the AES stream's
// 1107), never passed over, so that no output of the entry is kept; that
// of an encrypted entry is thrown before any report.
#include <cstdint>
#include <memory>

#include "archive/ArchiveContext.h"
#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractOutput.h"
#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzHash.h"
#include "foundation/QzSession.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/QzStream.h"

class ZipArchiveItem;
class ZipAV;

// A WinZip AES code that does not match is the crypto layer's
// QzCryptoErr::AuthCode (1107).
namespace QzZipVerifyErr {
constexpr uint32_t SignatureNotVerified = 1105;
constexpr uint32_t SignatureRecord = 1111;   // a signature record of an unknown version
constexpr uint32_t StampNotVerified = 1104;  // an authenticity stamp that did not verify
}  // namespace QzZipVerifyErr

// What verification reads of a WinZip AES decryption stream, which answers
// interface 191 and is found by a run-time type check.
class ZipAesAuthentication {
  public:
    // 0 once the authentication code after the data matched the one
    // computed, 1107 until then.
    virtual uint32_t getAuthenticationResult() = 0;

  protected:
    ~ZipAesAuthentication() = default;
};

// What verification reads of a decryption stream that computes a MAC over
// the data it deciphers (strong encryption), found by a run-time type check.
class ZipMacCheck {
  public:
    // The MAC hash; empty when the stream computes none.
    virtual QzHashPtr getHash() = 0;
    // After the last byte: whether the MAC trailer matched.
    virtual bool isValid() = 0;

  protected:
    ~ZipMacCheck() = default;
};

// The checks of the authenticity stamp and of per-file signatures, which
// the reader's signature state supplies.
class ZipEntrySignatures {
  public:
    // Whether the entry takes part in the stamp's checksum.
    virtual bool needAVHash(ZipArchiveItem* item) = 0;
    // Verifies the entry's 0x0015 records against the hashes the stream kept
    // and reports each result through the context (null: nothing reported).
    virtual void verifyItemDS(ArchiveContext* context, QzArchiveRootFolder* root,
                              ZipArchiveItem* item, QzHashStream* hashes) = 0;

  protected:
    ~ZipEntrySignatures() = default;
};

// The signature checks while no signer certificates can be looked up: no
// entry takes part in a stamp, and each well-formed 0x0015 record is
// reported as not verified (phase 20, 1105); a cut one as 1117.
ZipEntrySignatures& qzZipUnverifiedSignatures();

// The bytes that the loadable head of a per-file signature record (u8
// version, u8 status, u16 hash id, u16 and the signer's identity, u16 and
// the signature) takes, with its version and hash id. A version other than 1
// or 2 throws 1111, a record cut short 104.
uint32_t qzZipLoadSignatureRecord(unsigned char const* data, uint32_t size, uint16_t& hashId);

struct ZipVerifyServices {
    QzSession* session = nullptr;              // used when the context gives none
    QzArchiveRootFolder* root = nullptr;       // the archive the reports name
    ZipEntrySignatures* signatures = nullptr;  // null: signed entries throw 102
    ZipAV const* stamp = nullptr;              // the archive's stamp, null when none is read
};

// The line-end conversion of a ZIP entry's data (the descriptor's lineEnds
// slot): an entry of length-prefixed records written by a mainframe host
// becomes lines; empty for every other entry, which takes the common one.
QzPtr<QzStream> qzZipLineEnds(QzArchiveItem* item, QzStream* out, LineEnds mode);

// The checks of item's data read from in (null only for a folder, whose
// signatures are checked), for a CheckedItemStream over in. Null or non-ZIP
// item, or no in for a file: 104.
std::unique_ptr<QzItemChecks> qzZipEntryChecks(ZipVerifyServices const& services,
                                               QzArchiveContext* context, QzArchiveItem* item,
                                               QzStream* in);

// Copies the entry's data from in into out (null: the data is only checked)
// and checks it, through the stream of the checks above. in is normally
// the reader's item stream, which gives the source stream behind the data
// (for a data descriptor) and the decryption stream. The result is the
// count of decoded bytes; out is the caller's output (ExtractOutput), which
// converts line ends.
//
// The copy is bounded by the entry's size; an entry whose size comes only
// with its data descriptor (general-purpose bit 3 and size 0) is read to the
// end of its data, stored ones too. The decoded length must equal the
// entry's size where that is known: fewer bytes, or more data behind them,
// fail the integrity check like a CRC mismatch.
//
// Thrown: 104 for a null or non-ZIP item, 102 for a signed entry without
// signature services, a signature record that cannot be loaded (before
// anything is copied), everything the copy throws (the hash stream made
// here is closed first), 4 for a listener's abort answer, and the failed
// checks as above. out itself is never closed.
uint64_t qzZipExtractVerify(ZipVerifyServices const& services, QzArchiveContext* context,
                            QzArchiveItem* item, QzStream* in, QzStream* out);
