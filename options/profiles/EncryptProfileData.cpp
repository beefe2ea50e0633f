// The encryption profiles of the option data.
#include "options/profiles/EncryptProfileData.h"

#include <cstring>

#include "foundation/object/QzException.h"
#include "options/settings/CertificateID.h"

namespace {
constexpr _NAME_CODE kAlgorithms[] = {
    {"none", 0},     {"korvane", 1},  {"DES", 0x6601},   {"3DES", 0x6603}, {"3DES", 0x6609},
    {"RC2", 0x6702}, {"RC4", 0x6801}, {"AES", 0x6610},   {"AES", 0x660F},  {"AES", 0x660E},
    {"AE1", 2},      {"AE2", 3},      {"CAST5", 0x6706}, {"IDEA", 0x6705}, {nullptr, 0},
};
constexpr uint32_t kSmartCard = QzEncryptOption::SmartCard;
constexpr uint32_t kWin2k = QzEncryptOption::Bit14;
constexpr uint32_t kMaxPassword = 260;

// "smart_card" and "win2k": missing or unreadable sets the bit.
void readBit(QzXMLElement* e, char const* name, uint32_t bit, uint32_t& word) {
    unsigned int value = 1;
    char const* v = e->getAttributeValue(name);
    if (!v || !qzReadUINT32(v, value)) value = 1;
    word = value ? (word | bit) : (word & ~bit);
}

void restore(QzBuffer const& stored, QzBuffer& out) {
    out.release();
    if (stored.getSize() == 0) return;
    out.allocate(stored.getSize(), false);
    xor_buff(stored.getData(), out.getData(), stored.getSize());
}

void obscure(SimpleSecureBuffer& stored, unsigned char const* bytes, unsigned int length) {
    stored.release();
    if (length == 0 || !bytes) return;
    stored.allocate(length, false);
    xor_buff(bytes, stored.getData(), length);
}
}  // namespace

_NAME_CODE const* qzEncryptAlgorithmNames() noexcept {
    return kAlgorithms;
}

EncryptProfileData::EncryptProfileData(bool pgp) : openPGP(pgp) {
    reset(nullptr);
}

void EncryptProfileData::resetEncryption(Qz_OPTION_TYPE type) {
    commandLine = type == Qz_OPTION_CLI;
    if (commandLine) {
        // OpenPGP has no traditional encryption: AES with its 256-bit key,
        // the pair a load of "AES" gives, so a saved default reads back as it was.
        algorithm = openPGP ? 0x6610 : 1;
        keyLength = openPGP ? 256 : 0;
        options = QzEncryptOption::SmartCard | QzEncryptOption::Bit14;
    } else {
        algorithm = 0x6610;
        keyLength = 256;
        options = QzEncryptOption::Passphrase | QzEncryptOption::Certificate |
                  QzEncryptOption::SmartCard | QzEncryptOption::Bit14;
    }
}

void EncryptProfileData::reset(QzCommonOptionData* common) {
    flags = 0;
    strictFlags = 0xFF;
    crlFlags = 2;
    enforcePassword = true;
    minPasswordLength = 8;
    maxPasswordLength = 250;
    minUpperCase = minLowerCase = minDigits = minSymbols = 0;
    upperCaseOptions = lowerCaseOptions = digitOptions = symbolOptions = 0;
    maxRepeat = 0;
    recipientIssuer.release();
    recipientSerial.release();
    recipient = nullptr;
    recipientStore = nullptr;
    resetEncryption(common ? common->getOptionType() : Qz_OPTION_CLI);
}

bool EncryptProfileData::loadXML(QzXMLElement* e, QzCommonOptionData* common, unsigned int) {
    if (!e || !common) throw QzException(QzErr::InvalidArgument);
    reset(common);
    element = e;
    unsigned int code = 0;
    if (qzReadNameAttribute(e, "alg", kAlgorithms, code)) algorithm = code;
    if (openPGP && algorithm == 1) algorithm = 0x6610;  // OpenPGP has no traditional encryption
    qzReadUINT32Field(e, "length", keyLength);
    if (algorithm == 0x6603 && keyLength == 112) algorithm = 0x6609;
    if (algorithm == 0x6610) {
        if (keyLength == 128)
            algorithm = 0x660E;
        else if (keyLength == 192)
            algorithm = 0x660F;
        else if (keyLength == 0)
            keyLength = 256;
    }
    qzReadUINT32Field(e, "options", options);
    options &= 0x3 | 0xFF00;
    if (algorithm == 1) options &= ~0x3u;
    if (openPGP && !commandLine && (options & 0x3) == 0) options |= 0x1;
    qzReadUINT32Field(e, "flags", flags);
    readBit(e, "smart_card", kSmartCard, options);
    readBit(e, "win2k", kWin2k, options);
    strictFlags = e->getAttributeUINT32("strict_flags", 0xFF);
    crlFlags = e->getAttributeUINT32("crl_flags", 2);
    qzReadPersonalFilters(e, personalFilterIssuer, personalFilterSubject);

    enforcePassword = e->getAttributeUINT32("enforce_pwd", 1) != 0;
    minPasswordLength = e->getAttributeUINT32("min_pwd_len", 8);
    if (minPasswordLength > kMaxPassword) minPasswordLength = kMaxPassword;
    if (minPasswordLength == 0) minPasswordLength = 1;
    maxPasswordLength = e->getAttributeUINT32("max_pwd_len", kMaxPassword);
    if (maxPasswordLength > kMaxPassword) maxPasswordLength = kMaxPassword;
    if (maxPasswordLength < minPasswordLength) maxPasswordLength = minPasswordLength;
    minUpperCase = e->getAttributeUINT32("min_pwd_ucase", 0);
    minLowerCase = e->getAttributeUINT32("min_pwd_lcase", 0);
    minDigits = e->getAttributeUINT32("min_pwd_digit", 0);
    minSymbols = e->getAttributeUINT32("min_pwd_symbol", 0);
    // The class minimums never add up past what a password may hold.
    uint64_t classes = uint64_t{minUpperCase} + minLowerCase + minDigits + minSymbols;
    if (classes > minPasswordLength)
        minPasswordLength = classes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(classes);
    // A minimum raised above the maximum raises the maximum with it.
    if (maxPasswordLength < minPasswordLength) maxPasswordLength = minPasswordLength;
    upperCaseOptions = e->getAttributeUINT32("pwd_ucase_opt", 0) & 0xFFFF;
    lowerCaseOptions = e->getAttributeUINT32("pwd_lcase_opt", 0) & 0xFFFF;
    digitOptions = e->getAttributeUINT32("pwd_digit_opt", 0) & 0xFFFF;
    symbolOptions = e->getAttributeUINT32("pwd_symbol_opt", 0) & 0xFFFF;
    maxRepeat = e->getAttributeUINT32("max_pwd_repeat", 0);

    for (unsigned int i = 0, n = e->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = e->getElement(i);
        if (!child) throw QzException(QzErr::MissingObject);
        if (char const* name = child->getName(); name && std::strcmp(name, "cert_id") == 0)
            qzLoadCertificateID(child.get(), recipientIssuer, recipientSerial);
    }
    qzReadBytesAttribute(e, "passphrase", passphrase);
    qzReadBytesAttribute(e, "key_passphrase", keyPassphrase);
    return true;
}

void EncryptProfileData::saveXML(QzXMLElement* e, unsigned int saveFlags) {
    qzRequireElement(e);
    qzRememberElement(element, e, saveFlags);
    bool const noSecrets = saveFlags & QzOptionSave::NoSecrets;
    e->addAttribute("name", "{1540-default}");
    e->addAttribute("description", "{1541-default}");
    qzWriteNameAttribute(e, "alg", kAlgorithms, algorithm);
    e->addAttributeUINT32("length", keyLength, 10);
    e->addAttributeUINT32("flags", flags, 16);
    e->addAttributeUINT32("options", options & ~(kSmartCard | kWin2k), 16);
    e->addAttributeUINT32("smart_card", (options & kSmartCard) ? 1 : 0, 10);
    e->addAttributeUINT32("win2k", (options & kWin2k) ? 1 : 0, 10);
    e->addAttributeUINT32("strict_flags", strictFlags, 16);
    e->addAttributeUINT32("crl_flags", crlFlags, 16);
    qzWritePersonalFilters(e, personalFilterIssuer, personalFilterSubject);
    e->addAttributeUINT32("enforce_pwd", enforcePassword ? 1 : 0, 10);
    e->addAttributeUINT32("min_pwd_len", minPasswordLength, 10);
    e->addAttributeUINT32("max_pwd_len", maxPasswordLength, 10);
    e->addAttributeUINT32("min_pwd_ucase", minUpperCase, 10);
    e->addAttributeUINT32("min_pwd_lcase", minLowerCase, 10);
    e->addAttributeUINT32("min_pwd_digit", minDigits, 10);
    e->addAttributeUINT32("min_pwd_symbol", minSymbols, 10);
    e->addAttributeUINT32("pwd_ucase_opt", upperCaseOptions, 16);
    e->addAttributeUINT32("pwd_lcase_opt", lowerCaseOptions, 16);
    e->addAttributeUINT32("pwd_digit_opt", digitOptions, 16);
    e->addAttributeUINT32("pwd_symbol_opt", symbolOptions, 16);
    e->addAttributeUINT32("max_pwd_repeat", maxRepeat, 10);
    if (noSecrets) {
        e->removeAttribute("passphrase");
        e->removeAttribute("key_passphrase");
    } else {
        qzWriteBytesAttribute(e, "passphrase", passphrase);
        qzWriteBytesAttribute(e, "key_passphrase", keyPassphrase);
    }
    while (e->removeElement("cert_id")) {
    }
    if (!noSecrets && recipientIssuer.getSize() && recipientSerial.getSize()) {
        QzPtr<QzXMLElement> child = e->addElement("cert_id", false);
        if (!child) throw QzException(QzErr::MissingObject);
        qzSaveCertificateID(child.get(), recipientIssuer, recipientSerial);
    }
}

QzCertificate* EncryptProfileData::getRecipient(QzProfileCertificates* certificates) {
    if (recipient) return recipient.get();
    if (!recipientIssuer.getSize() || !recipientSerial.getSize() || !certificates) return nullptr;
    QzCertificatePtr found =
        certificates->findByID(recipientIssuer.getData(), recipientIssuer.getSize(),
                               recipientSerial.getData(), recipientSerial.getSize(), 3);
    if (!found) return nullptr;
    if (openPGP && certificates->getType(found.get()) != QzCertificateType::OpenPGP) return nullptr;
    recipient = qzHoldCertificate(certificates, found.get(), recipientStore);
    return recipient.get();
}

void EncryptProfileData::setRecipient(QzProfileCertificates* certificates,
                                      QzCertificate* certificate) {
    if (!certificate || !certificates ||
        (openPGP && certificates->getType(certificate) != QzCertificateType::OpenPGP)) {
        recipient = nullptr;
        recipientStore = nullptr;
        recipientIssuer.release();
        recipientSerial.release();
        return;
    }
    recipient = qzHoldCertificate(certificates, certificate, recipientStore);
    qzGetCertificateID(certificates, certificate, recipientIssuer, recipientSerial);
}

void EncryptProfileData::initOptions(QzProfileCertificates* certificates, QzArchiveOptions*,
                                     QzItemOptions* item, unsigned int) {
    if (!item) return;
    if (algorithm > 1) {
        if (!(options & 0x2)) {
            item->setRecipientList(nullptr);
        } else if (getRecipient(certificates)) {
            item->setRecipientList(recipientStore.get());
        } else if (recipientIssuer.getSize() || recipientSerial.getSize()) {
            // Encrypting for a recipient that cannot be found must not fall
            // back on whatever list the options held before.
            throw QzException(QzErr::MissingObject,
                              L"the encryption recipient certificate was not found");
        } else {
            // The profile names no recipient of its own: the run's
            // recipients, set after this, are the only ones.
            item->setRecipientList(nullptr);
        }
    }
    item->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(algorithm), keyLength, options);
}

void EncryptProfileData::getPassphrase(QzBuffer& out) const {
    restore(passphrase, out);
}
void EncryptProfileData::getKeyPassphrase(QzBuffer& out) const {
    restore(keyPassphrase, out);
}
void EncryptProfileData::setPassphrase(unsigned char const* bytes, unsigned int length) {
    obscure(passphrase, bytes, length);
}
void EncryptProfileData::setKeyPassphrase(unsigned char const* bytes, unsigned int length) {
    obscure(keyPassphrase, bytes, length);
}
