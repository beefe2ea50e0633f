#pragma once
// The encryption settings of the option data (an X.509 and an OpenPGP
// profile): cipher and key length, the options word with the recipient
// mode, the rules a new passphrase must meet, the personal-certificate
// filters, one recipient certificate and the stored passphrases.
#include <cstdint>

#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/object/QzBuffer.h"
#include "options/profiles/QzCommonOptionData.h"
#include "options/profiles/QzProfileCertificates.h"
#include "options/xml/QzXMLElement.h"
#include "options/xml/XMLRecordFields.h"

// The bits of an encryption profile's options word ("options", with
// "smart_card" and "win2k" apart in the option file).
namespace QzEncryptOption {
constexpr uint32_t Passphrase = 0x1;   // recipient mode: a passphrase
constexpr uint32_t Certificate = 0x2;  // recipient mode: certificates
constexpr uint32_t SmartCard = 0x100;
constexpr uint32_t Bit12 = 0x1000;
constexpr uint32_t Bit14 = 0x4000;
}  // namespace QzEncryptOption

// The bits of an encryption or signing profile's flags word.
namespace QzProfileFlag {
constexpr uint32_t Strict = 0x1;  // strict checks of the certificates
constexpr uint32_t Crl = 0x2;     // revocation checks
}  // namespace QzProfileFlag

class EncryptProfileData final : public QzOptionMember {
  public:
    explicit EncryptProfileData(bool openPGP);
    ~EncryptProfileData() = default;

    void* getInterface(unsigned int) override { return nullptr; }

    // Rules, identity and recipient to their defaults; the cipher by the
    // common option data's type (command line without one). Passphrases and
    // personal filters stay.
    void reset(QzCommonOptionData* common);
    void resetEncryption(Qz_OPTION_TYPE type);
    // Null element or common option data: 104.
    bool loadXML(QzXMLElement* element, QzCommonOptionData* common, unsigned int flags);
    // Flag 0x10 (a document others may read): neither the recipient
    // identity nor a passphrase is written, and any there are removed.
    void saveXML(QzXMLElement* element, unsigned int flags);
    // Sets the item options' encryption; with a recipient mode (options bit
    // 0x2) and a cipher above traditional, a recipient that cannot be found
    // throws 102 instead of leaving an earlier list in place.
    void initOptions(QzProfileCertificates* certificates, QzArchiveOptions* archive,
                     QzItemOptions* item, unsigned int flags);
    // Found once, then kept; null when there is none.
    QzCertificate* getRecipient(QzProfileCertificates* certificates);
    // Null (or, for OpenPGP, anything but a key) clears the recipient.
    void setRecipient(QzProfileCertificates* certificates, QzCertificate* certificate);
    // The plain bytes into out (emptied first).
    void getPassphrase(QzBuffer& out) const;
    void getKeyPassphrase(QzBuffer& out) const;
    void setPassphrase(unsigned char const* bytes, unsigned int length);
    void setKeyPassphrase(unsigned char const* bytes, unsigned int length);
    bool hasPassphrase() const noexcept { return passphrase.getSize() != 0; }

    uint32_t algorithm = 1;
    uint32_t keyLength = 0;
    uint32_t options = 0x4100;
    uint32_t flags = 0;
    uint32_t strictFlags = 0xFF;
    uint32_t crlFlags = 2;
    bool enforcePassword = true;
    uint32_t minPasswordLength = 8;
    uint32_t maxPasswordLength = 250;
    uint32_t minUpperCase = 0;
    uint32_t minLowerCase = 0;
    uint32_t minDigits = 0;
    uint32_t minSymbols = 0;
    uint32_t upperCaseOptions = 0;
    uint32_t lowerCaseOptions = 0;
    uint32_t digitOptions = 0;
    uint32_t symbolOptions = 0;
    uint32_t maxRepeat = 0;
    QzString personalFilterIssuer;
    QzString personalFilterSubject;
    QzBuffer recipientIssuer;
    QzBuffer recipientSerial;

    bool isOpenPGP() const noexcept { return openPGP; }
    // The element it was loaded from or last saved into.
    QzXMLElement* getElement() const noexcept { return element.get(); }
    bool isCommandLine() const noexcept { return commandLine; }

  private:
    QzCertificateStorePtr recipientStore;
    QzCertificatePtr recipient;
    SimpleSecureBuffer passphrase;     // obscured
    SimpleSecureBuffer keyPassphrase;  // obscured
    QzPtr<QzXMLElement> element;
    bool openPGP;
    bool commandLine = true;
};

// The algorithm names of "alg"; 0x6609 is written "3DES", 0x660E and 0x660F "AES".
_NAME_CODE const* qzEncryptAlgorithmNames() noexcept;
