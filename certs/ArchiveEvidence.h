#pragma once
// The timestamp half of an archive's signature state: the evidence record
// behind the digital signature record, which proves with RFC 3161 time
// stamps that the central signature existed at a time. A time stamp covers
// the digest of the central signature's bytes under its own hash algorithm.
//
// A request counts only when the TSA granted it and the new token verifies
// at once; a failed renewal leaves the record as it was. The TSA URL may
// carry "user:password@" before the host: it goes unchanged to the HTTP
// request (which sends the credentials to that host only, never to another
// one a redirect names), and every text shown to listeners masks the
// password (displayURL).
#include <cstdint>

#include "archive/ArchiveContext.h"
#include "archive/options/QzArchiveOptions.h"
#include "certs/CAVMethod.h"
#include "certs/ZipEvidenceRecord.h"
#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

// Evidence statuses (0 good).
namespace QzEvidenceStatus {
constexpr uint32_t Good = 0;
constexpr uint32_t NotVerified = 5;  // none obtained, not verified, or no TSA certificate
constexpr uint32_t HashUnavailable = 509;
constexpr uint32_t HashNotAllowed = 510;         // known, refused in FIPS mode
constexpr uint32_t OutsideValidity = 1119;       // the time lies outside the TSA certificate's
constexpr uint32_t FileSignatureMissing = 1120;  // an entry lacks its file signature
constexpr uint32_t TimestampNotVerified = 1121;  // one time stamp of a record (reports only)
constexpr uint32_t ForeignException = 109;
}  // namespace QzEvidenceStatus

// Bits of the signature state's flag word read and set here.
namespace QzEvidenceFlag {
constexpr uint32_t HashUsable = 0x8;
constexpr uint32_t HashRefused = 0x80;
constexpr uint32_t FileSignatureMissing = 0x200;
}  // namespace QzEvidenceFlag

class ArchiveEvidence {
  public:
    // Requests time out after this many seconds.
    static constexpr unsigned int kTimeout = 120;
    // The authentication-method bit of a timestamped archive.
    static constexpr uint32_t kAuthTimestamp = 0x8;

    explicit ArchiveEvidence(QzSession* session);

    // The URL as listeners see it: a password before the host (from the
    // first ":" after the scheme to the last "@") shown as "****".
    static QzString displayURL(wchar_t const* url);

    // A time stamp over record's signature from url, as a new record or as
    // the renewal of the one held; 0 when obtained (evidenceData then holds
    // the record's DER), 5 when not. Empty signature bytes: 104; no hash of
    // the record's algorithm: 102; renewal without a record: 105. Reported
    // as phase 44 with the masked URL; a listener's abort raises 4.
    uint32_t requestTimeStamp(ArchiveContext* context, QzArchiveRootFolder* root,
                              CAVMethod const& record, wchar_t const* url, bool renew);
    // Decodes evidenceData and verifies it over record's signature at date
    // (null: now); the evidence status, also stored into the record.
    // statusFlags is the signature state's flag word.
    uint32_t verifyEvidenceRecord(ArchiveContext* context, CAVMethod const& record,
                                  QzDate const* date, uint32_t& statusFlags);
    // Renews the time stamp from the options' TSA and verifies the result
    // (evidenceStatus); 5 without options or URL. Sets the timestamp bit of
    // authMethod.
    uint32_t renewTimestamp(ArchiveContext* context, QzArchiveRootFolder* root,
                            CAVMethod const& record, QzArchiveOptions* options,
                            uint32_t& authMethod, uint32_t& statusFlags);
    // Phase 45 around one phase-46 report per time stamp; null root: 104.
    void reportEvidenceRecord(ArchiveContext* context, QzArchiveRootFolder* root,
                              QzArchiveItem* item, uint32_t status);
    // Phase 46 around 47 (the stamp's own check, with its UTC time) and 48
    // (the TSA certificate judged at the stamp's time); without a signer a
    // single 46 result. Only an abort (4) leaves it.
    void reportTimestamp(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                         QzCertificate* signer, QzDate time, uint32_t status);

    QzBuffer evidenceData;
    ZipEvidenceRecordPtr evidenceRecord;
    uint32_t evidenceStatus = 0;
    QzDate timestampDate;

  private:
    // The digest of the record's signature bytes. No hash object: 102.
    QzBuffer digestOf(ArchiveContext* context, CAVMethod const& record);

    QzSessionPtr session;
};
