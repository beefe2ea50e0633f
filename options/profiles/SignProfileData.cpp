// The signing profiles of the option data.
#include "options/profiles/SignProfileData.h"

#include "foundation/object/QzException.h"
#include "options/settings/CertificateID.h"

namespace {
constexpr _NAME_CODE kHashes[] = {{"sha1", QzSignHash::SHA1},     {"sha256", QzSignHash::SHA256},
                                  {"sha384", QzSignHash::SHA384}, {"sha512", QzSignHash::SHA512},
                                  {"md5", QzSignHash::MD5},       {nullptr, 0}};

bool startsWithIgnoreCase(char const* text, char const* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

using S = SignProfileData;
using Field = QzXMLField<S>;

void loadFilters(QzXMLElement* e, S& p) {
    qzReadPersonalFilters(e, p.personalFilterIssuer, p.personalFilterSubject);
}
void saveFilters(QzXMLElement* e, S const& p, unsigned int) {
    qzWritePersonalFilters(e, p.personalFilterIssuer, p.personalFilterSubject);
}

// The address is stored obscured: one in plain is not one this profile
// wrote, and is not taken.
void loadTimestampURL(QzXMLElement* e, S& p) {
    char const* url = e->getAttributeValue("timestamp_url");
    if (url && !startsWithIgnoreCase(url, "http:") && !startsWithIgnoreCase(url, "https:"))
        qzReadObscuredAttribute(e, "timestamp_url", p.timestampURL);
}
void saveTimestampURL(QzXMLElement* e, S const& p, unsigned int) {
    qzWriteObscuredAttribute(e, "timestamp_url", p.timestampURL);
}

// The profile's settings, in the order the option file has them; the
// signer's identity follows.
constexpr Field kFields[] = {
    {.attribute = "methods",
     .codec = Field::Hex,
     .number = &S::methods,
     .defaultCLI = 6,
     .defaultGUI = 6},
    {.attribute = "hash",
     .codec = Field::Name,
     .number = &S::hashAlgorithm,
     .names = kHashes,
     .defaultCLI = QzSignHash::SHA256,
     .defaultGUI = QzSignHash::SHA256},
    {.attribute = "flags", .codec = Field::Hex, .number = &S::flags},
    {.attribute = "strict_flags",
     .codec = Field::Hex,
     .number = &S::strictFlags,
     .defaultCLI = 0xFF,
     .defaultGUI = 0xFF},
    {.attribute = "personal_filter_issuer",
     .codec = Field::Hook,
     .load = loadFilters,
     .save = saveFilters},
    {.attribute = "timestamp_url",
     .codec = Field::Hook,
     .load = loadTimestampURL,
     .save = saveTimestampURL},
};
}  // namespace

_NAME_CODE const* qzSignHashNames() noexcept {
    return kHashes;
}

SignProfileData::SignProfileData(bool pgp) : openPGP(pgp) {
    reset(nullptr);
}

void SignProfileData::reset(QzCommonOptionData*) {
    qzResetFields(*this, kFields, false);
    timestampURL.truncate(0);
    signerIssuer.release();
    signerSerial.release();
    signer = nullptr;
    signerStore = nullptr;
}

bool SignProfileData::loadXML(QzXMLElement* e, QzCommonOptionData* common, unsigned int) {
    if (!e || !common) throw QzException(QzErr::InvalidArgument);
    reset(common);
    element = e;
    qzLoadFields(e, *this, kFields);
    if (QzPtr<QzXMLElement> id = e->findElement("cert_id"))
        qzLoadCertificateID(id.get(), signerIssuer, signerSerial);
    return true;
}

void SignProfileData::saveXML(QzXMLElement* e, unsigned int saveFlags) {
    qzRequireElement(e);
    qzRememberElement(element, e, saveFlags);
    qzSaveFields(e, *this, kFields, saveFlags);
    while (e->removeElement("cert_id")) {
    }
    if (!(saveFlags & QzOptionSave::NoSecrets) && signerIssuer.getSize() &&
        signerSerial.getSize()) {
        QzPtr<QzXMLElement> child = e->addElement("cert_id", false);
        if (!child) throw QzException(QzErr::MissingObject);
        qzSaveCertificateID(child.get(), signerIssuer, signerSerial);
    }
}

bool SignProfileData::rightKind(QzProfileCertificates* certificates,
                                QzCertificate* certificate) const {
    bool key = certificates->getType(certificate) == QzCertificateType::OpenPGP;
    return openPGP == key;
}

QzCertificate* SignProfileData::getCertificate(QzProfileCertificates* certificates) {
    if (signer) return signer.get();
    if (!signerIssuer.getSize() || !signerSerial.getSize() || !certificates) return nullptr;
    QzCertificatePtr found =
        certificates->findByID(signerIssuer.getData(), signerIssuer.getSize(),
                               signerSerial.getData(), signerSerial.getSize(), 1);
    if (!found || !rightKind(certificates, found.get())) return nullptr;
    signer = qzHoldCertificate(certificates, found.get(), signerStore);
    return signer.get();
}

void SignProfileData::setCertificate(QzProfileCertificates* certificates,
                                     QzCertificate* certificate) {
    if (!certificate || !certificates || !rightKind(certificates, certificate)) {
        signer = nullptr;
        signerStore = nullptr;
        signerIssuer.release();
        signerSerial.release();
        return;
    }
    signer = qzHoldCertificate(certificates, certificate, signerStore);
    qzGetCertificateID(certificates, certificate, signerIssuer, signerSerial);
}

void SignProfileData::initOptions(QzProfileCertificates* certificates, QzArchiveOptions* archive,
                                  QzItemOptions* item, unsigned int callFlags) {
    unsigned int m = methods & 0xFFFF;
    if (timestampURL.isEmpty()) m &= ~0x8u;
    bool const forced = callFlags & 0x200;
    bool const signArchive = archive && (m & 0xC || forced);
    bool const signItems = item && (m & 0xA || forced);
    if (archive && item && signItems && !signArchive)
        throw QzException(QzErr::InvalidArgument,
                          L"the signing profile asks for item signatures only, which are made only "
                          L"with an archive signature: it would sign nothing");
    QzCertificate* certificate = nullptr;
    if (signArchive || signItems) {
        certificate = getCertificate(certificates);
        if (!certificate)
            throw QzException(QzErr::MissingObject, L"the signing certificate was not found");
        if (hashAlgorithm == QzSignHash::MD5)
            throw QzException(QzErr::InvalidArgument, L"MD5 is not accepted for new signatures");
    }
    auto const hash = static_cast<unsigned short>(hashAlgorithm & 0xFFFF);
    if (archive) {
        archive->clearSignatureList();
        if (signArchive)
            archive->addSignature(certificate, hash, nullptr, 0);
        else
            m = 0;
        archive->setAuthMethod(static_cast<unsigned short>(m));
        if (auto* withURL = qzQuery<QzArchiveOptions2>(*archive))
            withURL->setTimestampURL(timestampURL.isEmpty() ? nullptr : timestampURL.c_str());
    }
    if (item) {
        item->clearSignatureList();
        if (signItems && (m & 0xA || forced)) {
            item->addSignature(certificate, hash, nullptr, 0);
            item->setAuthMethod(static_cast<unsigned short>(m));
        } else {
            item->setAuthMethod(0);
        }
    }
}
