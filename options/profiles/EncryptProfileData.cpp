// The encryption profiles of the option data.
#include "options/profiles/EncryptProfileData.h"

#include <cstring>

#include "foundation/object/QzException.h"
#include "options/settings/CertificateID.h"

namespace {
// Keeps one encryption profile, X.509 or OpenPGP, moves it between memory and its option-file
// element, and applies it to the item options of an add. The field table drives reset, loadXML and
// saveXML, and hooks handle the settings that depend on each other. These hooks share the profile
// being filled, so the cipher has to be known before the key length and the options word, and the
// minimum password length before the maximum. The recipient is stored as issuer and serial and
// looked up when first needed, while passphrases stay obscured until a getter restores them.
constexpr _NAME_CODE kAlgorithms[] = {
    {"none", 0},     {"korvane", 1},  {"DES", 0x6601},   {"3DES", 0x6603}, {"3DES", 0x6609},
    {"RC2", 0x6702}, {"RC4", 0x6801}, {"AES", 0x6610},   {"AES", 0x660F},  {"AES", 0x660E},
    {"AE1", 2},      {"AE2", 3},      {"CAST5", 0x6706}, {"IDEA", 0x6705}, {nullptr, 0},
};
// These two bits live in the options word in memory but have attributes of their own in the file,
// so the save of "options" masks them out and the two readBit hooks put them back.
constexpr uint32_t kSmartCard = QzEncryptOption::SmartCard;
constexpr uint32_t kWin2k = QzEncryptOption::Bit14;
// Caps both password lengths as they are read from the file.
constexpr uint32_t kMaxPassword = 260;

using E = EncryptProfileData;
using Field = QzXMLField<E>;

// "smart_card" and "win2k": missing or unreadable sets the bit.
void readBit(QzXMLElement* e, char const* name, uint32_t bit, uint32_t& word) {
    // Starts and falls back at 1, so a failed read cannot leave some other value to decide the
    // bit. Any readable number except 0 sets the bit, and only a readable 0 clears it.
    unsigned int value = 1;
    char const* v = e->getAttributeValue(name);
    if (!v || !qzReadUINT32(v, value)) value = 1;
    word = value ? (word | bit) : (word & ~bit);
}

// The names are fixed: a load takes nothing from them.
void loadNames(QzXMLElement*, E&) {}
void saveNames(QzXMLElement* e, E const&, unsigned int) {
    e->addAttribute("name", "{1540-default}");
    e->addAttribute("description", "{1541-default}");
}

// When no code is read, the algorithm that reset chose stays. An OpenPGP profile whose file says
// "korvane" ends with 0x6610 here, before loadKeyLength looks at the cipher.
void loadAlgorithm(QzXMLElement* e, E& p) {
    unsigned int code = 0;
    if (qzReadNameAttribute(e, "alg", kAlgorithms, code)) p.algorithm = code;
    if (p.isOpenPGP() && p.algorithm == 1) p.algorithm = 0x6610;  // OpenPGP has no traditional
}
// Several codes share a name, so the name alone does not restore the cipher: 0x660E and 0x6610 are
// both written "AES", and the "length" attribute tells them apart on the next load.
void saveAlgorithm(QzXMLElement* e, E const& p, unsigned int) {
    qzWriteNameAttribute(e, "alg", kAlgorithms, p.algorithm);
}

// The key length picks the cipher of a name several share: 3DES with 112
// bits, AES with 128 or 192; AES without a length has 256.
void loadKeyLength(QzXMLElement* e, E& p) {
    // Works on the code loadAlgorithm left, so it must run after it. For example, "AES" gives
    // 0x6610 and a length of 192 turns that into 0x660F. Other lengths, such as 256, leave the
    // code alone.
    qzReadUINT32Field(e, "length", p.keyLength);
    if (p.algorithm == 0x6603 && p.keyLength == 112) p.algorithm = 0x6609;
    if (p.algorithm == 0x6610) {
        if (p.keyLength == 128)
            p.algorithm = 0x660E;
        else if (p.keyLength == 192)
            p.algorithm = 0x660F;
        else if (p.keyLength == 0)
            p.keyLength = 256;
    }
}
void saveKeyLength(QzXMLElement* e, E const& p, unsigned int) {
    e->addAttributeUINT32("length", p.keyLength, 10);
}

// The recipient modes and the high byte are kept; traditional encryption
// has no recipient mode, and the windowed program's OpenPGP profile always
// one. The two switch bits have their own attributes.
void loadOptions(QzXMLElement* e, E& p) {
    constexpr uint32_t kModes = QzEncryptOption::Passphrase | QzEncryptOption::Certificate;
    qzReadUINT32Field(e, "options", p.options);
    // Drops the bits outside 0x3 and 0xFF00, so 0x14103 becomes 0x4103. The two switch bits pass
    // through here too, but the "smart_card" and "win2k" hooks decide them afterwards. If this
    // hook ran after those, the word read from the file would overwrite their result.
    p.options &= kModes | 0xFF00;
    // Needs the final algorithm, so "alg" has to be loaded first. With traditional encryption
    // 0x4103 becomes 0x4100.
    if (p.algorithm == 1) p.options &= ~kModes;
    // isCommandLine is set by the reset at the start of loadXML, so this test sees the type of the
    // common option data being loaded from.
    if (p.isOpenPGP() && !p.isCommandLine() && (p.options & kModes) == 0)
        p.options |= QzEncryptOption::Passphrase;
}
void saveOptions(QzXMLElement* e, E const& p, unsigned int) {
    // An options word of 0x4103 is written as 3; the 0x4100 part goes out through the two switch
    // attributes.
    e->addAttributeUINT32("options", p.options & ~(kSmartCard | kWin2k), 16);
}

void loadSmartCard(QzXMLElement* e, E& p) {
    readBit(e, "smart_card", kSmartCard, p.options);
}
void saveSmartCard(QzXMLElement* e, E const& p, unsigned int) {
    e->addAttributeUINT32("smart_card", (p.options & kSmartCard) ? 1 : 0, 10);
}
void loadWin2k(QzXMLElement* e, E& p) {
    readBit(e, "win2k", kWin2k, p.options);
}
void saveWin2k(QzXMLElement* e, E const& p, unsigned int) {
    e->addAttributeUINT32("win2k", (p.options & kWin2k) ? 1 : 0, 10);
}

// One table row serves two settings: this hook reads issuer and subject together, which is why the
// table has no row for the subject.
void loadFilters(QzXMLElement* e, E& p) {
    qzReadPersonalFilters(e, p.personalFilterIssuer, p.personalFilterSubject);
}
void saveFilters(QzXMLElement* e, E const& p, unsigned int) {
    qzWritePersonalFilters(e, p.personalFilterIssuer, p.personalFilterSubject);
}

void loadEnforce(QzXMLElement* e, E& p) {
    // A missing attribute enforces the rules, and so does any number other than 0.
    p.enforcePassword = e->getAttributeUINT32("enforce_pwd", 1) != 0;
}
void saveEnforce(QzXMLElement* e, E const& p, unsigned int) {
    e->addAttributeUINT32("enforce_pwd", p.enforcePassword ? 1 : 0, 10);
}

// Password lengths: 1 to kMaxPassword, the maximum not below the minimum;
// a missing maximum is kMaxPassword.
void loadMinLength(QzXMLElement* e, E& p) {
    // A missing length gives 8, 0 becomes 1 and 1000 becomes 260. loadXML may raise the result
    // later to fit the class minimums.
    p.minPasswordLength = e->getAttributeUINT32("min_pwd_len", 8);
    if (p.minPasswordLength > kMaxPassword) p.minPasswordLength = kMaxPassword;
    if (p.minPasswordLength == 0) p.minPasswordLength = 1;
}
void saveMinLength(QzXMLElement* e, E const& p, unsigned int) {
    e->addAttributeUINT32("min_pwd_len", p.minPasswordLength, 10);
}
void loadMaxLength(QzXMLElement* e, E& p) {
    p.maxPasswordLength = e->getAttributeUINT32("max_pwd_len", kMaxPassword);
    if (p.maxPasswordLength > kMaxPassword) p.maxPasswordLength = kMaxPassword;
    // Compares with the minimum already loaded, so "min_pwd_len" must come before "max_pwd_len". A
    // minimum of 20 with a maximum of 12 gives 20 for both.
    if (p.maxPasswordLength < p.minPasswordLength) p.maxPasswordLength = p.minPasswordLength;
}
void saveMaxLength(QzXMLElement* e, E const& p, unsigned int) {
    e->addAttributeUINT32("max_pwd_len", p.maxPasswordLength, 10);
}

// The profile's settings, in the order the option file has them; the
// secrets and the recipient's identity follow.
constexpr Field kFields[] = {
    {.attribute = "name", .codec = Field::Hook, .load = loadNames, .save = saveNames},
    {.attribute = "alg", .codec = Field::Hook, .load = loadAlgorithm, .save = saveAlgorithm},
    {.attribute = "length", .codec = Field::Hook, .load = loadKeyLength, .save = saveKeyLength},
    {.attribute = "flags", .codec = Field::Hex, .number = &E::flags},
    {.attribute = "options", .codec = Field::Hook, .load = loadOptions, .save = saveOptions},
    {.attribute = "smart_card", .codec = Field::Hook, .load = loadSmartCard, .save = saveSmartCard},
    {.attribute = "win2k", .codec = Field::Hook, .load = loadWin2k, .save = saveWin2k},
    {.attribute = "strict_flags",
     .codec = Field::Hex,
     .number = &E::strictFlags,
     .defaultCLI = 0xFF,
     .defaultGUI = 0xFF},
    {.attribute = "crl_flags",
     .codec = Field::Hex,
     .number = &E::crlFlags,
     .defaultCLI = QzProfileFlag::Crl,
     .defaultGUI = QzProfileFlag::Crl},
    {.attribute = "personal_filter_issuer",
     .codec = Field::Hook,
     .load = loadFilters,
     .save = saveFilters},
    {.attribute = "enforce_pwd", .codec = Field::Hook, .load = loadEnforce, .save = saveEnforce},
    {.attribute = "min_pwd_len",
     .codec = Field::Hook,
     .load = loadMinLength,
     .save = saveMinLength},
    {.attribute = "max_pwd_len",
     .codec = Field::Hook,
     .load = loadMaxLength,
     .save = saveMaxLength},
    {.attribute = "min_pwd_ucase", .codec = Field::Decimal, .number = &E::minUpperCase},
    {.attribute = "min_pwd_lcase", .codec = Field::Decimal, .number = &E::minLowerCase},
    {.attribute = "min_pwd_digit", .codec = Field::Decimal, .number = &E::minDigits},
    {.attribute = "min_pwd_symbol", .codec = Field::Decimal, .number = &E::minSymbols},
    {.attribute = "pwd_ucase_opt",
     .codec = Field::Hex,
     .number = &E::upperCaseOptions,
     .keep = 0xFFFF},
    {.attribute = "pwd_lcase_opt",
     .codec = Field::Hex,
     .number = &E::lowerCaseOptions,
     .keep = 0xFFFF},
    {.attribute = "pwd_digit_opt", .codec = Field::Hex, .number = &E::digitOptions, .keep = 0xFFFF},
    {.attribute = "pwd_symbol_opt",
     .codec = Field::Hex,
     .number = &E::symbolOptions,
     .keep = 0xFFFF},
    {.attribute = "max_pwd_repeat", .codec = Field::Decimal, .number = &E::maxRepeat},
};

// Reverses obscure by running the same xor_buff over the stored bytes, which works because the
// transform undoes itself. The output is emptied first, so with nothing stored the caller gets an
// empty buffer and not its earlier contents.
void restore(QzBuffer const& stored, QzBuffer& out) {
    out.release();
    if (stored.getSize() == 0) return;
    out.allocate(stored.getSize(), false);
    xor_buff(stored.getData(), out.getData(), stored.getSize());
}

// Null bytes or a zero length just clear the stored value. The old value is released before the
// new bytes are read, so the input must not point into the stored buffer itself.
void obscure(SimpleSecureBuffer& stored, unsigned char const* bytes, unsigned int length) {
    stored.release();
    if (length == 0 || !bytes) return;
    stored.allocate(length, false);
    xor_buff(bytes, stored.getData(), length);
}
}  // namespace

// The table is static: callers must not free it, and they find its end by the null name, not by a
// count.
_NAME_CODE const* qzEncryptAlgorithmNames() noexcept {
    return kAlgorithms;
}

// Without common option data the profile starts with the command line defaults.
EncryptProfileData::EncryptProfileData(bool pgp) : openPGP(pgp) {
    reset(nullptr);
}

// Also records the option type, which loadOptions consults later. Both types start with the two
// switch bits set; only the windowed one adds the recipient modes, giving 0x4103 against 0x4100.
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
    // The rows that give defaults have the same number for both option types, so the false here
    // does not affect the result. Hook rows name no member to reset, so their settings are
    // assigned by hand below and in resetEncryption.
    qzResetFields(*this, kFields, false);
    enforcePassword = true;
    minPasswordLength = 8;
    maxPasswordLength = 250;
    // Identity, certificate and store are cleared together. A certificate left behind would still
    // be returned by getRecipient although the profile no longer names it.
    recipientIssuer.release();
    recipientSerial.release();
    recipient = nullptr;
    recipientStore = nullptr;
    resetEncryption(common ? common->getOptionType() : Qz_OPTION_CLI);
}

bool EncryptProfileData::loadXML(QzXMLElement* e, QzCommonOptionData* common, unsigned int) {
    if (!e || !common) throw QzException(QzErr::InvalidArgument);
    // Comes before the fields are read, because the hooks change only part of the state and build
    // on the defaults for this option type.
    reset(common);
    element = e;
    qzLoadFields(e, *this, kFields);
    // The class minimums never add up past what a password may hold; a
    // minimum raised above the maximum raises the maximum with it.
    uint64_t classes = uint64_t{minUpperCase} + minLowerCase + minDigits + minSymbols;
    // The sum is taken in 64 bits so that four large minimums cannot wrap to a small number.
    // Minimums of 3, 3, 2 and 2 need 10 characters, so a minimum length of 8 becomes 10, and a
    // maximum of 9 then follows to 10.
    if (classes > minPasswordLength)
        minPasswordLength = classes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(classes);
    if (maxPasswordLength < minPasswordLength) maxPasswordLength = minPasswordLength;

    // The reset above emptied the identity, so an element without a "cert_id" child leaves the
    // profile with no recipient. Children with other names are skipped.
    for (unsigned int i = 0, n = e->getElementCount(); i < n; ++i) {
        QzPtr<QzXMLElement> child = e->getElement(i);
        if (!child) throw QzException(QzErr::MissingObject);
        if (char const* name = child->getName(); name && std::strcmp(name, "cert_id") == 0)
            qzLoadCertificateID(child.get(), recipientIssuer, recipientSerial);
    }
    // The attributes hold the obscured form, the same bytes saveXML writes, so they go straight
    // into the stored buffers without passing through obscure.
    qzReadBytesAttribute(e, "passphrase", passphrase);
    qzReadBytesAttribute(e, "key_passphrase", keyPassphrase);
    return true;
}

void EncryptProfileData::saveXML(QzXMLElement* e, unsigned int saveFlags) {
    qzRequireElement(e);
    qzRememberElement(element, e, saveFlags);
    bool const noSecrets = saveFlags & QzOptionSave::NoSecrets;
    qzSaveFields(e, *this, kFields, saveFlags);
    // The element may have been saved into before, so leaving the attributes unwritten is not
    // enough; they have to be removed.
    if (noSecrets) {
        e->removeAttribute("passphrase");
        e->removeAttribute("key_passphrase");
    } else {
        qzWriteBytesAttribute(e, "passphrase", passphrase);
        qzWriteBytesAttribute(e, "key_passphrase", keyPassphrase);
    }
    // Removes every earlier identity first, so repeated saves do not pile up children and a
    // cleared recipient does not survive in the element.
    while (e->removeElement("cert_id")) {
    }
    // An identity is written only when both issuer and serial are present, the same condition
    // getRecipient sets for a lookup.
    if (!noSecrets && recipientIssuer.getSize() && recipientSerial.getSize()) {
        QzPtr<QzXMLElement> child = e->addElement("cert_id", false);
        if (!child) throw QzException(QzErr::MissingObject);
        qzSaveCertificateID(child.get(), recipientIssuer, recipientSerial);
    }
}

QzCertificate* EncryptProfileData::getRecipient(QzProfileCertificates* certificates) {
    // Once a certificate is held, the argument is not looked at, so a later call with another or a
    // null certificates object returns the same recipient until reset or setRecipient drops it.
    if (recipient) return recipient.get();
    if (!recipientIssuer.getSize() || !recipientSerial.getSize() || !certificates) return nullptr;
    QzCertificatePtr found =
        certificates->findByID(recipientIssuer.getData(), recipientIssuer.getSize(),
                               recipientSerial.getData(), recipientSerial.getSize(), 3);
    if (!found) return nullptr;
    // A match of the wrong type counts as not found, but the stored identity stays, so initOptions
    // throws for it instead of encrypting without that recipient.
    if (openPGP && certificates->getType(found.get()) != QzCertificateType::OpenPGP) return nullptr;
    // Also fills recipientStore, which initOptions hands to the item as its recipient list.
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
    // Keeps the certificate for this run and its issuer and serial for the file, so saveXML can
    // write the recipient and a later load can find it again.
    recipient = qzHoldCertificate(certificates, certificate, recipientStore);
    qzGetCertificateID(certificates, certificate, recipientIssuer, recipientSerial);
}

void EncryptProfileData::initOptions(QzProfileCertificates* certificates, QzArchiveOptions*,
                                     QzItemOptions* item, unsigned int) {
    if (!item) return;
    // For algorithm 0 or 1 the item's recipient list is left as it was.
    if (algorithm > 1) {
        if (!(options & 0x2)) {
            item->setRecipientList(nullptr);
        } else if (getRecipient(certificates)) {
            // recipientStore is only valid here because the getRecipient call in the condition has
            // just filled it or found it filled.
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
    // Runs last, so when the recipient lookup throws, the item still has its earlier encryption
    // method.
    item->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(algorithm), keyLength, options);
}

// The caller receives a plain copy and has to look after it; the stored bytes stay obscured.
void EncryptProfileData::getPassphrase(QzBuffer& out) const {
    restore(passphrase, out);
}
void EncryptProfileData::getKeyPassphrase(QzBuffer& out) const {
    restore(keyPassphrase, out);
}
// Null or zero-length input removes the passphrase, after which hasPassphrase returns false.
void EncryptProfileData::setPassphrase(unsigned char const* bytes, unsigned int length) {
    obscure(passphrase, bytes, length);
}
void EncryptProfileData::setKeyPassphrase(unsigned char const* bytes, unsigned int length) {
    obscure(keyPassphrase, bytes, length);
}
