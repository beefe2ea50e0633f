#pragma once
// The signing settings of the option data (an X.509 and an OpenPGP profile):
// what is signed, the hash, the time-stamping address, the personal-
// certificate filters and the signing certificate.
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzBuffer.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/profiles/QzProfileCertificates.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLRecordFields.h"

namespace QzSignHash {
constexpr uint32_t MD5 = 0x8003;  // read from old settings, never used to sign
constexpr uint32_t SHA1 = 0x8004;
constexpr uint32_t SHA256 = 0x800C;
constexpr uint32_t SHA384 = 0x800D;
constexpr uint32_t SHA512 = 0x800E;
}  // namespace QzSignHash

class SignProfileData final : public QzOptionMember {
  public:
    explicit SignProfileData(bool openPGP);
    ~SignProfileData() = default;

    void* getInterface(unsigned int) override { return nullptr; }

    // Methods 6, SHA-256, no address, no signer; the personal filters stay.
    void reset(QzCommonOptionData* common);
    // Null element or common option data: 104.
    bool loadXML(QzXMLElement* element, QzCommonOptionData* common, unsigned int flags);
    // Flag 0x10: the signer's identity is not written.
    void saveXML(QzXMLElement* element, unsigned int flags);
    // Signers, authentication methods and the time-stamping address. Asking
    // for signatures without a signing certificate throws 102; item
    // signatures that the archive step would drop (methods 2 with both
    // options) and an MD5 hash throw 104.
    void initOptions(QzProfileCertificates* certificates, QzArchiveOptions* archive,
                     QzItemOptions* item, unsigned int flags);
    QzCertificate* getCertificate(QzProfileCertificates* certificates);
    // Null, or a certificate of the other kind, clears the signer.
    void setCertificate(QzProfileCertificates* certificates, QzCertificate* certificate);

    uint32_t methods = 6;
    uint32_t hashAlgorithm = QzSignHash::SHA256;
    uint32_t flags = 0;
    uint32_t strictFlags = 0xFF;
    QzString timestampURL;
    QzString personalFilterIssuer;
    QzString personalFilterSubject;
    QzBuffer signerIssuer;
    QzBuffer signerSerial;

    bool isOpenPGP() const noexcept { return openPGP; }
    // The element it was loaded from or last saved into.
    QzXMLElement* getElement() const noexcept { return element.get(); }

  private:
    bool rightKind(QzProfileCertificates* certificates, QzCertificate* certificate) const;

    QzCertificatePtr signer;
    QzCertificateStorePtr signerStore;
    QzPtr<QzXMLElement> element;
    bool openPGP;
};

_NAME_CODE const* qzSignHashNames() noexcept;
