// The certificates of the encryption and signing profiles: reset, checked,
// and replaced by a default from the user's personal store when missing or
// no longer acceptable.
#include <cwchar>

#include "foundation/object/QzException.h"
#include "options/store/CommonOptionData.h"

namespace {

// Sees to it that the encryption and signing profiles, each in an X.509 and an OpenPGP form, have
// a certificate to work with. The validate methods reset the profiles if asked and then let
// verifyProfilePair test what is set and look for a default in the personal store where that
// fails. checkedStatus and matchCertificate serve both the test of the current X.509 certificate
// and the search for a new one. All of this rests on the certificates object, whose absence
// requireSearch turns into an exception.
constexpr unsigned int kStrict = 0x1;
constexpr unsigned int kCountRevocation = 0x2;

unsigned int keyUsageFor(bool forEncryption) {
    return forEncryption ? QzKeyUsage::KeyEncipherment : QzKeyUsage::DigitalSignature;
}

// True when one "OU=" value of the subject lines matches the filter: the
// filter's first n characters equal the value's n, n the value's length.
bool unitMatches(QzString const& subject, QzString const& filter) {
    wchar_t const* text = subject.c_str();
    size_t const filterLength = filter.length();
    wchar_t const* from = text;
    while (wchar_t const* at = std::wcsstr(from, L"OU=")) {
        wchar_t const* value = at + 3;
        wchar_t const* end = value;
        while (*end && *end != L'\n' && *end != L'\r')
            ++end;
        size_t const n = static_cast<size_t>(end - value);
        // The value may be shorter than the filter but not longer. With the filter "Sales North",
        // the value "Sales" has n 5 and matches the filter's first five characters; with the
        // filter "Sales", the value "Sales North" has n 11 and fails.
        if (n <= filterLength && std::wmemcmp(filter.c_str(), value, n) == 0) return true;
        from = end;
    }
    return false;
}

}  // namespace

void CommonOptionData::verifyCertificates() {
    validateEncryptProfiles(false, true);
    validateSignProfiles(false, true);
}

// Returns 0 for an acceptable certificate. It uses certificates unchecked, so callers go through
// requireSearch first.
unsigned int CommonOptionData::checkedStatus(QzCertificate* certificate, unsigned int flags,
                                             bool forEncryption) {
    unsigned int status = certificates->getStatus(certificate);
    // Done before the strict check, which is handed the reduced status: without flag 0x2 a
    // revocation finding does not count against the certificate.
    if (!(flags & kCountRevocation)) status &= ~QzCertificateStatus::Revocation;
    if (flags & kStrict) {
        uint32_t const strictFlags =
            forEncryption ? encryptProfile.strictFlags : signProfile.strictFlags;
        status =
            certificates->strictCheck(certificate, status, keyUsageFor(forEncryption), strictFlags);
    }
    return status;
}

void CommonOptionData::validateEncryptProfiles(bool resetProfiles, bool verify) {
    // The reset comes first, so that a verification in the same call works on the cleared profiles
    // and can fill them with defaults.
    if (resetProfiles) {
        encryptProfile.reset(this);
        encryptProfilePGP.reset(this);
        modified = true;
    }
    if (verify) verifyProfilePair(true);
}

void CommonOptionData::validateSignProfiles(bool resetProfiles, bool verify) {
    if (resetProfiles) {
        signProfile.reset(this);
        signProfilePGP.reset(this);
        modified = true;
    }
    if (verify) verifyProfilePair(false);
}

void CommonOptionData::verifyProfilePair(bool forEncryption) {
    // Throws when there is no certificates object, before either profile has been touched.
    QzProfileCertificates* search = requireSearch();
    auto current = [&](bool pgp) -> QzCertificate* {
        if (forEncryption) return (pgp ? encryptProfilePGP : encryptProfile).getRecipient(search);
        return (pgp ? signProfilePGP : signProfile).getCertificate(search);
    };
    auto store = [&](bool pgp, QzCertificate* certificate) {
        if (forEncryption)
            (pgp ? encryptProfilePGP : encryptProfile).setRecipient(search, certificate);
        else
            (pgp ? signProfilePGP : signProfile).setCertificate(search, certificate);
        modified = true;
    };

    // X.509: kept when it is a certificate with a key and, under the strict
    // test, passes it and the personal filters. An OpenPGP key is no
    // certificate of a ZIP archive: its key cannot wrap an entry's.
    uint32_t const flags = forEncryption ? encryptProfile.flags : signProfile.flags;
    QzCertificate* x509 = current(false);
    bool keep =
        x509 && search->getType(x509) != QzCertificateType::OpenPGP && search->hasPrivateKey(x509);
    // Without flag 0x1 the status is not asked at all: an X.509 certificate with a key stays
    // whatever its status.
    if (keep && (flags & kStrict))
        keep = checkedStatus(x509, flags, forEncryption) == 0 &&
               matchCertificate(x509, forEncryption, flags);
    // When the search finds nothing, the profile keeps the certificate it had; it is not cleared.
    if (!keep) {
        if (QzCertificatePtr chosen = getDefaultCertificate(forEncryption, flags))
            store(false, chosen.get());
    }

    // OpenPGP: kept when it has a key.
    QzCertificate* key = current(true);
    if (!key || !search->hasPrivateKey(key)) {
        uint32_t const flagsPGP = forEncryption ? encryptProfilePGP.flags : signProfilePGP.flags;
        if (QzCertificatePtr chosen = getDefaultCertificatePGP(forEncryption, flagsPGP))
            store(true, chosen.get());
    }
}

QzProfileCertificates* CommonOptionData::requireSearch() {
    if (!certificates)
        throw QzException(QzErr::MissingObject, L"the personal certificate store cannot be opened");
    return certificates.get();
}

QzCertificateIteratorPtr CommonOptionData::personalCertificates() {
    // Opened on first use and kept for later searches. An empty store is no error: the iterator
    // ends at once and the search returns null.
    if (!personalStore) personalStore = requireSearch()->openPersonalStore();
    if (!personalStore)
        throw QzException(QzErr::MissingObject, L"the personal certificate store cannot be opened");
    QzCertificateIteratorPtr iterator = personalStore->getIterator(0);
    if (!iterator)
        throw QzException(QzErr::MissingObject, L"the personal certificate store cannot be listed");
    return iterator;
}

// Takes the first X.509 certificate that has a key, status 0 and matching filters. Suppose A has
// no key, B has one but a bad status, and C passes: C is returned. Without C the answer is B, and
// with A alone it is A, but under flag 0x1 both cases give null.
QzCertificatePtr CommonOptionData::getDefaultCertificate(bool forEncryption, unsigned int flags) {
    QzCertificateIteratorPtr iterator = personalCertificates();
    QzProfileCertificates* search = certificates.get();
    QzCertificatePtr firstSeen;
    QzCertificatePtr firstWithKey;
    while (QzCertificatePtr certificate = iterator->next()) {
        if (search->getType(certificate.get()) == QzCertificateType::OpenPGP) continue;
        if (!firstSeen) firstSeen = certificate;
        if (!search->hasPrivateKey(certificate.get())) continue;
        if (!firstWithKey) firstWithKey = certificate;
        if (checkedStatus(certificate.get(), flags, forEncryption) == 0 &&
            matchCertificate(certificate.get(), forEncryption, flags))
            return certificate;
    }
    if (flags & kStrict) return {};
    return firstWithKey ? firstWithKey : firstSeen;
}

QzCertificatePtr CommonOptionData::getDefaultCertificatePGP(bool forEncryption, unsigned int) {
    QzCertificateIteratorPtr iterator = personalCertificates();
    QzProfileCertificates* search = certificates.get();
    uint32_t const strictFlags =
        forEncryption ? encryptProfile.strictFlags : signProfile.strictFlags;
    QzCertificatePtr firstSeen;
    QzCertificatePtr firstKey;
    while (QzCertificatePtr certificate = iterator->next()) {
        if (!firstSeen) firstSeen = certificate;
        if (search->getType(certificate.get()) != QzCertificateType::OpenPGP ||
            !search->hasPrivateKey(certificate.get()))
            continue;
        if (!firstKey) firstKey = certificate;
        // Starts from status 0 without asking getStatus, so the strict check alone decides,
        // whatever the profile's flags.
        if (search->strictCheck(certificate.get(), 0, keyUsageFor(forEncryption), strictFlags) == 0)
            return certificate;
    }
    return firstKey ? firstKey : firstSeen;
}

bool CommonOptionData::matchCertificate(QzCertificate* certificate, bool forEncryption,
                                        unsigned int) {
    if (!certificate || !certificates || !certificates->hasPrivateKey(certificate)) return false;
    QzString const& issuerFilter =
        forEncryption ? encryptProfile.personalFilterIssuer : signProfile.personalFilterIssuer;
    QzString const& subjectFilter =
        forEncryption ? encryptProfile.personalFilterSubject : signProfile.personalFilterSubject;
    // An empty filter lets everything pass. The issuer is compared as a whole text, the subject by
    // its OU values only, and both must agree.
    if (issuerFilter.length()) {
        QzString issuer;
        certificates->getText(certificate, QzCertificateText::IssuerName, issuer);
        if (QzString::compare(issuer.c_str(), issuerFilter.c_str()) != 0) return false;
    }
    if (!subjectFilter.length()) return true;
    QzString subject;
    certificates->getText(certificate, QzCertificateText::SubjectLines, subject);
    return unitMatches(subject, subjectFilter);
}
