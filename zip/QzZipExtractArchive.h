#pragma once
// Interface 34: what a ZIP archive reader offers beyond QzExtractArchive.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Bits of getAuthMethod.
namespace QzZipAuth {
constexpr unsigned int Stamp = 0x1;            // an authenticity-verification stamp
constexpr unsigned int SignedEntries = 0x2;    // an entry carries its own signature
constexpr unsigned int SignedDirectory = 0x4;  // the central directory is signed
}  // namespace QzZipAuth

// The status bits the reader's getSignature (QzSignatureList) gives for the central signature.
namespace QzCentralSignStatus {
constexpr unsigned short Verified = 0x01;
constexpr unsigned short NotVerified = 0x02;
constexpr unsigned short HashValid = 0x08;    // its hash algorithm may be used
constexpr unsigned short HashRefused = 0x10;  // its hash algorithm is barred in FIPS mode
constexpr unsigned short Unusable = 0x40;     // no central record that loads
}  // namespace QzCentralSignStatus

// Flag of getArchiveStream: the stream of the central directory.
constexpr unsigned int kZipArchiveStreamDirectory = 0x1000;

class QzZipExtractArchive : public QzObject {
  public:
    static constexpr QzIidOf<QzZipExtractArchive> kIid{QzIid::ZipExtractArchive};

    virtual unsigned int getAuthMethod() = 0;
    // Report the signature and stamp results to the context (null: none).
    virtual void reportQzDSStatus(QzArchiveContext* context) = 0;
    virtual void reportQzAVStatus(QzArchiveContext* context) = 0;
    // The signer of the central directory into signer (empty when none was
    // found); true only when its signature verified and so did the
    // signer's certificate chain.
    virtual bool getQzDSInfo(QzCertificatePtr& signer) = 0;
    // The three texts of the authenticity stamp; true when it carries the
    // first. The stamp cannot be deciphered here, so the texts stay empty
    // and the answer is false: a stamp is only ever present.
    virtual bool getQzAVInfo(QzString& first, QzString& second, QzString& third) = 0;
    // Adds certificate and its issuers to the archive's signer store (the
    // one getCertificateStore hands out), unless it is there already.
    // Null or not the system's certificate 104; no signature state 102.
    virtual void addCertificate(QzCertificate* certificate) = 0;
    // The archive's recipient list (field 0x0019 of an encrypted central
    // directory); empty when it carries none.
    virtual QzCertificateStorePtr getRecipientList() = 0;
    // The archive's stored data; with kZipArchiveStreamDirectory the central
    // directory's stream at its first byte.
    virtual QzPtr<QzStream> getArchiveStream(QzArchiveContext* context, QzArchiveItem* item,
                                             unsigned int flags) = 0;

  protected:
    ~QzZipExtractArchive() = default;
};
