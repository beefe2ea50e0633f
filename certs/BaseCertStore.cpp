// The lookups and selection every store offers over its own iterator, and
// the predicates stores and database iterators filter with.
#include "certs/BaseCertStore.h"

#include <cstring>
#include <cwctype>
#include <new>
#include <string>

#include "certs/BaseCRL.h"
#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertificateID.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"

namespace {

// Either of these bits in a criterion's property makes isText treat the value as text before its
// kind is looked at.
constexpr uint32_t kTextModifiers = 0x11;

// Whether value is a SEQUENCE whose minimal DER length says how many bytes
// follow the length.
bool isDerName(unsigned char const* value, uint32_t length) {
    // The buffer must hold exactly one SEQUENCE with at least two bytes of content, so trailing
    // bytes or a cut value fail. The checks before value[0] also keep a null or very short value
    // from being read.
    if (!value || length <= 3 || value[0] != 0x30) return false;
    // Short form: one length byte covers up to 127 content bytes. A 50-byte value passes when its
    // second byte is 48.
    if (length - 2 <= 127) return value[1] == length - 2;
    // Long form: 0x80 + n announces n length bytes, read most significant first. A 200-byte value
    // needs 0x81 and then 197, because 200 - 2 - 1 = 197 bytes follow.
    for (uint32_t n = 1; n <= 4 && n + 2 <= length; ++n) {
        if (value[1] != 0x80 + n) continue;
        uint32_t const content = length - 2 - n;
        uint32_t minimal = 0;
        for (uint32_t rest = content; rest; rest >>= 8)
            ++minimal;
        // Only the shortest encoding counts. A 130-byte value with one length byte would hold 127
        // bytes, which belong in the short form, so no value of 130 bytes passes.
        if (content < 128 || minimal != n) return false;
        uint32_t said = 0;
        for (uint32_t i = 0; i < n; ++i)
            said = (said << 8) | value[2 + i];
        return said == content;
    }
    return false;
}

// Decides how compareData reads a criterion's value. A Subject or Issuer can arrive either as a
// DER name or as wide text, so the bytes themselves decide: only a well-formed DER SEQUENCE is
// compared as bytes. Other kinds without a modifier are bytes too, except Email.
bool isText(BaseCertStore::QzSelect const& criterion) {
    uint32_t const kind = criterion.property & QzCertProp::KindMask;
    if (criterion.property & kTextModifiers) return true;
    if (kind == QzCertProp::Email) return true;
    if (kind == QzCertProp::Subject || kind == QzCertProp::Issuer)
        return !isDerName(static_cast<unsigned char const*>(criterion.data), criterion.length);
    return false;
}

bool isKeyIdProperty(uint32_t property) {
    return property == QzCertProp::KeyID || property == QzCertProp::SecondKeyID;
}

// Compares whole strings, not prefixes. The length check comes first, which also keeps the loop
// within both strings; case is folded one character at a time.
bool textEquals(wchar_t const* a, std::wstring const& b, bool ignoreCase) {
    size_t const length = QzString::length(a);
    if (length != b.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        wchar_t x = a[i], y = b[i];
        if (ignoreCase) {
            x = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(x)));
            y = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(y)));
        }
        if (x != y) return false;
    }
    return true;
}

// A key ID of 16 hexadecimal digits against the subject of key-ID mode:
// the whole, or an eight-character subject against the low half.
bool keyIdMatches(std::wstring const& digits, wchar_t const* subject) {
    // textOf gives an empty string when the certificate has no such key ID, and that must not
    // match.
    if (digits.empty()) return false;
    if (QzString::compareIgnoreCase(digits.c_str(), subject) == 0) return true;
    // With digits 1122334455667788, the subject 55667788 matches because the comparison starts at
    // the ninth digit. The size check keeps the offset of 8 inside the string.
    return QzString::length(subject) == 8 && digits.size() == 16 &&
           QzString::compareIgnoreCase(digits.c_str() + 8, subject) == 0;
}

// A failed read and a null text both become an empty string. Callers therefore can't tell them
// apart, and must not take an empty result for a match.
std::wstring textOf(BaseCert* base, uint32_t property) {
    QzString text;
    if (!base->getText(text, property)) return std::wstring();
    return std::wstring(text.c_str() ? text.c_str() : L"");
}

}  // namespace

// The result is an untyped pointer, so each branch has to return the address of exactly the base
// that the number stands for. With two base classes those addresses can differ, which is why the
// casts come before the conversion to void*. The update part is not a base of this class, so the
// derived store passes it in.
void* BaseCertStore::storeInterface(unsigned int id, QzCertificateStoreUpdate* update) {
    if (id == QzIid::CertificateStore) return static_cast<QzCertificateStore*>(this);
    if (id == QzIid::BaseCertStore) return this;
    if (id == QzIid::CertificateStoreUpdate) return update;
    // Saved as a certificate container, as the archive's signer and
    // recipient lists are.
    if (id == QzIid::PersistMemory) return static_cast<QzPersistMemory*>(this);
    return nullptr;
}

QzCertificatePtr BaseCertStore::issuerOf(QzCRL* crl) {
    BaseCRL* base = qzBaseCRL(crl);
    QzBuffer issuer;
    // An empty issuer has to stop here: a criterion of length 0 matches every certificate, and an
    // unrelated one would be returned as the issuer.
    if (!base || !base->getBlob(issuer, QzCertProp::Issuer, 0) || issuer.getSize() == 0)
        return QzCertificatePtr();
    // The criterion only borrows the bytes of issuer, so that buffer has to outlive the select
    // call.
    QzSelect const criterion{QzCertProp::Subject, issuer.getSize(), issuer.getData()};
    QzCertificateIteratorPtr found = select(1, &criterion, 0);
    return found ? found->next() : QzCertificatePtr();
}

// A null session, or one that offers no weak reference, clears any earlier reference. The store
// does not keep the session alive, so callers of getSession must expect an empty result.
void BaseCertStore::setSession(QzSession* session) {
    auto* source = dynamic_cast<QzWeakSource<QzSession>*>(session);
    sessionRef = source ? source->getWeakPoiner()
                        : QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>>();
}

QzSessionPtr BaseCertStore::getSession() const {
    return sessionRef ? sessionRef->resolve() : QzSessionPtr();
}

bool BaseCertStore::shouldCompareAsText(QzSelect const& criterion) {
    uint32_t const kind = criterion.property & QzCertProp::KindMask;
    // A name criterion with a length but no data can't be examined for DER, and isText would call
    // it text. It is reported as not text here; compareData matches nothing for it.
    if ((kind == QzCertProp::Subject || kind == QzCertProp::Issuer) && criterion.length > 3 &&
        !criterion.data && !(criterion.property & kTextModifiers))
        return false;
    return isText(criterion);
}

bool BaseCertStore::compareData(QzCertificate* certificate, QzSelect const& criterion) {
    // Length 0 is the wildcard and is tested before anything else, so it matches even when data is
    // null.
    if (criterion.length == 0) return true;
    if (!criterion.data) return false;
    BaseCert* base = qzBaseCert(certificate);
    if (!base) return false;
    auto const* value = static_cast<unsigned char const*>(criterion.data);
    if (isKeyIdProperty(criterion.property)) {
        // Key IDs are compared as 8 raw bytes; any other length is a mismatch, not an error.
        if (criterion.length != 8) return false;
        static constexpr unsigned char kZero[8] = {};
        if (std::memcmp(value, kZero, 8) == 0) return true;
    }
    if (!isText(criterion)) {
        QzBuffer blob;
        if (!base->getBlob(blob, criterion.property)) return false;
        // Sizes are compared first, so memcmp never runs past the shorter value.
        return blob.getSize() == criterion.length &&
               std::memcmp(blob.getData(), value, criterion.length) == 0;
    }
    QzString text;
    if (!base->getText(text, criterion.property)) return false;
    auto const* wide = static_cast<wchar_t const*>(criterion.data);
    // The length is in bytes and need not include a terminator. With a 4-byte wchar_t, 14 bytes
    // give 3 characters and the 2 left over are ignored; a NUL ends the text sooner.
    size_t const limit = criterion.length / sizeof(wchar_t);
    size_t wanted = 0;
    while (wanted < limit && wide[wanted] != L'\0')
        ++wanted;
    // Case is ignored only when the property is exactly Email; names and other texts must match in
    // case as well.
    return textEquals(text.c_str(), std::wstring(wide, wanted),
                      criterion.property == QzCertProp::Email);
}

bool BaseCertStore::shouldInclude(QzCertificate* certificate, unsigned int count,
                                  QzSelect const* criteria, bool any) {
    if (!certificate) return false;
    if (count == 0) return true;
    if (!criteria) return false;
    // Stops at the first criterion that settles the answer: a match when any is set, a mismatch
    // otherwise. Running through the whole list means no match for any and no mismatch for all,
    // hence the return of !any.
    for (unsigned int i = 0; i < count; ++i) {
        bool const match = compareData(certificate, criteria[i]);
        if (any && match) return true;
        if (!any && !match) return false;
    }
    return !any;
}

bool BaseCertStore::shouldInclude(QzCertificate* certificate, unsigned int flags) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) return false;
    if ((flags & QzIterFlag::WithKey) && !base->hasPrivateKey()) return false;
    if ((flags & QzIterFlag::WithoutKey) && base->hasPrivateKey()) return false;
    unsigned int const type = base->getType();
    // With either signing flag set, a kind whose own flag is missing is dropped. OpenPGP
    // certificates must also be signing keys, while X.509 ones get no usage check here.
    if (flags & (QzIterFlag::X509Sign | QzIterFlag::PGPSign)) {
        if (type == QzCertKind::X509 && !(flags & QzIterFlag::X509Sign)) return false;
        if (type == QzCertKind::OpenPGP &&
            (!(flags & QzIterFlag::PGPSign) || !base->isSigningKey()))
            return false;
    }
    // Each test applies only when the other flag is absent: RSA alone demands an RSA key of either
    // kind, PGPEncrypt alone an OpenPGP encryption key.
    if (flags & (QzIterFlag::RSA | QzIterFlag::PGPEncrypt)) {
        if (!(flags & QzIterFlag::PGPEncrypt) && textOf(base, QzCertProp::KeyAlgorithm) != L"RSA")
            return false;
        if (!(flags & QzIterFlag::RSA) && (type != QzCertKind::OpenPGP || !base->isEncryptionKey()))
            return false;
    }
    // Disabled certificates are left out unless the caller asks for them; the flag admits them but
    // does not demand them.
    if (!(flags & QzIterFlag::Disabled) && (base->getFlags() & QzCertFlag::Disabled)) return false;
    return true;
}

QzCertificateIteratorPtr BaseCertStore::select(QzCertificateIteratorPtr const& source,
                                               unsigned int count, QzSelect const* criteria,
                                               bool any) {
    if (!criteria && count) throw QzException(QzErr::MissingObject);
    if (!source) return QzCertificateIteratorPtr();
    // Without criteria the source is handed back unread, so the caller shares its position instead
    // of getting a snapshot.
    if (count == 0) return source;
    QzPtr<ObjectIterator<QzCertificatePtr>> snapshot = qzMake<ObjectIterator<QzCertificatePtr>>();
    bool matched = false;
    // The source is read to its end here, so the result no longer depends on it, but the source is
    // used up afterwards.
    while (QzCertificatePtr next = source->next()) {
        if (!shouldInclude(next.get(), count, criteria, any)) continue;
        try {
            snapshot->push_back(next);
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
        matched = true;
    }
    // No match gives an empty pointer, not an iterator without entries, so callers must test the
    // result before calling next.
    if (!matched) return QzCertificateIteratorPtr();
    return QzCertificateIteratorPtr(snapshot.get());
}

QzCertificateIteratorPtr BaseCertStore::select(unsigned int count, QzSelect const* criteria,
                                               unsigned int flags) {
    if (!criteria && count) throw QzException(QzErr::MissingObject);
    // The same flags word serves both steps: the store's iterator filters by it, and its
    // AnyCriterion bit decides how the criteria combine.
    return select(getIterator(flags), count, criteria, (flags & QzIterFlag::AnyCriterion) != 0);
}

QzCertificatePtr BaseCertStore::findByID(unsigned char const* issuer, unsigned int issuerSize,
                                         unsigned char const* serial, unsigned int serialSize) {
    // All four arguments are checked before the store is read, so a bad call fails even on an
    // empty store.
    if (!issuer || !issuerSize || !serial || !serialSize) throw QzException(QzErr::InvalidArgument);
    QzCertificateIteratorPtr all = getIterator(0);
    if (!all) return QzCertificatePtr();
    while (QzCertificatePtr next = all->next()) {
        BaseCert* base = qzBaseCert(next.get());
        if (!base) continue;
        CertificateID id;
        base->getCertificateID(id);
        if (id.isEqual(issuer, issuerSize, serial, serialSize)) return next;
    }
    return QzCertificatePtr();
}

QzCertificatePtr BaseCertStore::findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                                    unsigned int algorithm) {
    if (!hash || size == 0) throw QzException(QzErr::InvalidArgument);
    uint32_t const property = algorithm == 0x8003   ? QzCertProp::KeyMD5
                              : algorithm == 0x8004 ? QzCertProp::KeySHA1
                                                    : 0;
    if (!property) throw QzException(QzErr::InvalidArgument);
    // Passing Disabled asks the iterator for disabled certificates too, unlike findByID, which
    // passes 0.
    QzCertificateIteratorPtr all = getIterator(QzIterFlag::Disabled);
    if (!all) return QzCertificatePtr();
    while (QzCertificatePtr next = all->next()) {
        BaseCert* base = qzBaseCert(next.get());
        QzBuffer blob;
        if (!base || !base->getBlob(blob, property) || blob.getSize() == 0) continue;
        // Never read beyond the hash given.
        if (blob.getSize() <= size && std::memcmp(blob.getData(), hash, blob.getSize()) == 0)
            return next;
    }
    return QzCertificatePtr();
}

QzCertificatePtr BaseCertStore::getIssuer(QzCertificate* certificate, unsigned int* status,
                                          unsigned int* statusFlags) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    // The check runs even when the caller wants no status. The word describes the certificate
    // passed in, not the issuer returned.
    unsigned int const word = base->checkEx(0, nullptr, statusFlags);
    if (status) *status = word;
    return base->getIssuer();
}

QzCertificatePtr BaseCertStore::findBySubject(wchar_t const* subject, unsigned int flags) {
    // An empty subject would match every certificate.
    if (!subject || !*subject) throw QzException(QzErr::InvalidArgument);
    // The replacement also reaches subjectMode below, so the default's usage preference applies
    // only when flags is entirely 0.
    if (flags == 0) flags = QzSubjectFlag::Default;
    enum { Name, Email, KeyID } mode;
    // If several mode bits are set, Name wins over Email and Email over KeyID; the modes are not
    // combined.
    if (flags & QzSubjectFlag::Name)
        mode = Name;
    else if (flags & QzSubjectFlag::Email)
        mode = Email;
    else if (flags & QzSubjectFlag::KeyID)
        mode = KeyID;
    else
        throw QzException(QzErr::InvalidArgument);

    unsigned int const kind = (flags & QzSubjectFlag::X509Only)      ? QzIterFlag::X509Only
                              : (flags & QzSubjectFlag::OpenPGPOnly) ? QzIterFlag::OpenPGPOnly
                                                                     : 0;
    QzCertificateIteratorPtr all = getIterator(kind);
    if (!all) return QzCertificatePtr();
    bool const everyKey = QzString::compare(subject, L"0000000000000000") == 0 ||
                          QzString::compare(subject, L"00000000") == 0;
    std::vector<QzCertificatePtr> candidates;
    while (QzCertificatePtr next = all->next()) {
        BaseCert* base = qzBaseCert(next.get());
        if (!base) continue;
        bool candidate = false;
        switch (mode) {
            case Name:
                // The display text must equal the subject exactly, including case; otherwise the
                // common names are tried.
                candidate = textOf(base, QzCertProp::DisplayText) == subject ||
                            base->hasName(subject, QzNameKind::CommonName);
                break;
            case Email:
                candidate = base->hasName(subject, QzNameKind::Email);
                break;
            case KeyID:
                candidate = everyKey || keyIdMatches(textOf(base, QzCertProp::KeyID), subject) ||
                            keyIdMatches(textOf(base, QzCertProp::SecondKeyID), subject);
                break;
        }
        if (!candidate) continue;
        try {
            candidates.push_back(next);
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    // Among the matches, one valid now beats one that is not, then the preferred key usage
    // decides, then the later expiry. On a full tie the one the iterator gave first stays. No
    // candidates give an empty result.
    return selectBestCert(candidates, subjectMode(flags));
}

void QzSelect_Auto::set(unsigned int recordCount, BaseCertStore::QzSelect const* records) {
    // The count drops to 0 before anything can throw, so a failed set leaves an empty selection.
    // The old block is released before records is read, so records must not point into this
    // object's own copy.
    count = 0;
    storage.release();
    if (!records || recordCount == 0) return;
    // The sum is 64 bits wide because two lengths of 0x80000000 would add up to 0 in 32 bits and
    // slip under the limit.
    uint64_t total = uint64_t{recordCount} * sizeof(BaseCertStore::QzSelect);
    for (unsigned int i = 0; i < recordCount; ++i)
        total += records[i].data ? records[i].length : 0;
    if (total > 0x7FFFFFFF) throw QzException(QzErr::InvalidArgument);
    storage.allocate(static_cast<unsigned int>(total), true);
    auto* copies = reinterpret_cast<BaseCertStore::QzSelect*>(storage.getData());
    // Values are packed behind the record array. With 16-byte records, two values of 8 and 5 bytes
    // make a block of 45 bytes, with the values at offsets 32 and 40.
    unsigned char* values = storage.getData() + uint64_t{recordCount} * sizeof(*copies);
    for (unsigned int i = 0; i < recordCount; ++i) {
        copies[i] = records[i];
        // A record with null data keeps its length and its null pointer, matching the total above,
        // which counted nothing for it.
        if (records[i].data && records[i].length) {
            std::memcpy(values, records[i].data, records[i].length);
            copies[i].data = values;
            values += records[i].length;
        }
    }
    // Set last, once every record has been copied and pointed at its value.
    count = recordCount;
}
