// The properties of an X.509 certificate, its flags, equality, identifier,
// hashes and the signer test.
#include "certs/BaseCertOpenSSL.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "certs/CertificateID.h"
#include "crypto/CryptoErrors.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

struct KeyTypeFamily {
    int type;
    QzKeyFamily family;
};
// Several OpenSSL type numbers share a family. A type without a row, such as an elliptic curve
// key, ends as Other: it has no key-algorithm blob and its text is "Unknown".
constexpr KeyTypeFamily kKeyFamilies[] = {
    {EVP_PKEY_RSA, QzKeyFamily::RSA},  {EVP_PKEY_RSA2, QzKeyFamily::RSA},
    {EVP_PKEY_DSA, QzKeyFamily::DSA},  {EVP_PKEY_DSA1, QzKeyFamily::DSA},
    {EVP_PKEY_DSA2, QzKeyFamily::DSA}, {EVP_PKEY_DSA3, QzKeyFamily::DSA},
    {EVP_PKEY_DSA4, QzKeyFamily::DSA},
};

// The key-algorithm property: the OID text with its NUL.
constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";
constexpr char kDsaOid[] = "1.2.840.10040.4.1";

void setBytes(QzBuffer& out, unsigned char const* data, unsigned int size) {
    out.allocate(size, true);
    std::memcpy(out.getData(), data, size);
}

}  // namespace

QzKeyFamily qzKeyFamily(int keyType) noexcept {
    for (KeyTypeFamily const& row : kKeyFamilies)
        if (row.type == keyType) return row.family;
    return QzKeyFamily::Other;
}

// A null key is accepted because X509_get0_pubkey answers null for a key it cannot decode; that
// counts as Other.
QzKeyFamily qzKeyFamily(EVP_PKEY const* key) noexcept {
    return key ? qzKeyFamily(EVP_PKEY_get_id(key)) : QzKeyFamily::Other;
}

// Turns a missing X509 into an exception, so the methods that start here can hand the pointer to
// OpenSSL without testing it.
X509* BaseCertOpenSSL::requireX509() {
    X509* x509 = getX509();
    if (!x509) throw QzException(QzErr::WrongKind);
    return x509;
}

// OpenSSL answers UINT32_MAX when the extension is absent. That becomes 0 here, so callers cannot
// tell an absent extension from one with no bits set.
uint32_t BaseCertOpenSSL::keyUsageWord() {
    uint32_t const usage = X509_get_key_usage(requireX509());
    return usage == UINT32_MAX ? 0 : (usage & 0xFFFF);
}

// Needs an explicit statement: both 0 and 0xFFFF answer false, whereas isAuthority takes a missing
// key usage as permission. A word of 0x80 is true here and false in isEncryptionKey; 0x20 is the
// other way round.
bool BaseCertOpenSSL::isSigningKey() {
    uint32_t const word = keyUsageWord();
    return word != 0 && word != 0xFFFF && (word & KU_DIGITAL_SIGNATURE);
}

bool BaseCertOpenSSL::isEncryptionKey() {
    uint32_t const word = keyUsageWord();
    return word != 0 && word != 0xFFFF && (word & KU_KEY_ENCIPHERMENT);
}

// Builds the result in value and moves it to out as the last step, so a false return leaves out as
// it was. The kind bits choose the property, and the Reverse bit is applied once, after the
// switch, to whatever bytes were built.
bool BaseCertOpenSSL::getBlob(QzBuffer& out, unsigned int property) {
    X509* x509 = requireX509();
    uint32_t const kind = property & QzCertProp::KindMask;
    bool reverse = (property & QzCertProp::Reverse) != 0;
    QzBuffer value;
    switch (kind) {
        case QzCertProp::Subject:
        case QzCertProp::Issuer: {
            X509_NAME const* name = kind == QzCertProp::Subject ? X509_get_subject_name(x509)
                                                                : X509_get_issuer_name(x509);
            unsigned char const* der = nullptr;
            size_t length = 0;
            // The DER is lent by the name and not freed here; setBytes copies it. The upper bound
            // keeps the cast to a 32-bit size from cutting the length.
            if (!name || X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &length) != 1 ||
                length == 0 || length > 0xFFFFFFFFu) {
                ERR_clear_error();
                return false;
            }
            setBytes(value, der, static_cast<unsigned int>(length));
            break;
        }
        case QzCertProp::Serial: {
            // OpenSSL holds the serial with the most significant byte first, but this property is
            // given least significant first, so the meaning of Reverse flips. Serial 01 02 03
            // comes out as 03 02 01, and with Reverse as 01 02 03.
            reverse = !reverse;
            ASN1_INTEGER const* serial = X509_get0_serialNumber(x509);
            int const length = serial ? ASN1_STRING_length(serial) : 0;
            if (length <= 0) return false;
            unsigned char const* bytes = ASN1_STRING_get0_data(serial);
            // The bytes are a bare magnitude, so a set top bit would read as a minus sign in a
            // signed integer. Room for one more byte is made in front: for 8F two bytes are
            // allocated and 8F goes to index 1.
            bool const sign = bytes[0] & 0x80;
            value.allocate(static_cast<unsigned int>(length) + (sign ? 1 : 0), true);
            std::memcpy(value.getData() + (sign ? 1 : 0), bytes, static_cast<size_t>(length));
            break;
        }
        case QzCertProp::CertSHA1:
        case QzCertProp::CertMD5:
        case QzCertProp::KeySHA1:
        case QzCertProp::KeyMD5:
            getCachedHash(value, kind);
            if (value.getSize() == 0) return false;
            break;
        case QzCertProp::PublicKey: {
            // Only the content of the bit string, without the algorithm around it. The key hashes
            // cover the whole SubjectPublicKeyInfo, so hashing this blob does not give KeySHA1 or
            // KeyMD5.
            ASN1_BIT_STRING const* bits = X509_get0_pubkey_bitstr(x509);
            int const length = bits ? ASN1_STRING_length(bits) : 0;
            if (length <= 0) return false;
            setBytes(value, ASN1_STRING_get0_data(bits), static_cast<unsigned int>(length));
            break;
        }
        case QzCertProp::KeyUsage: {
            uint32_t const word = keyUsageWord();
            if (word == 0 || word == 0xFFFF) return false;
            value.allocate(2, true);
            // Keeps the first usage octet and bit 15, the decipher-only usage; the other bits of
            // the second octet are dropped.
            qzStoreUINT16(value.getData(), static_cast<uint16_t>(word & 0x80FF));
            break;
        }
        case QzCertProp::UsageFlags: {
            // Encryption is 1 and signing 2, so a key usage word of 0xA0 gives 3. Without a key
            // usage extension the value is 0 and the call still succeeds.
            uint32_t const flags = (isEncryptionKey() ? 1u : 0u) | (isSigningKey() ? 2u : 0u);
            value.allocate(4, true);
            qzStoreUINT32(value.getData(), flags);
            break;
        }
        case QzCertProp::One:
            value.allocate(4, true);
            qzStoreUINT32(value.getData(), 1);
            break;
        case QzCertProp::KeyAlgorithm: {
            QzKeyFamily const family = qzKeyFamily(X509_get0_pubkey(x509));
            // A key that cannot be decoded leaves entries in OpenSSL's thread-wide error queue;
            // they are cleared so that a later call does not take them for its own.
            ERR_clear_error();
            // sizeof counts the closing NUL, so the RSA text takes 21 bytes and the DSA text 18.
            if (family == QzKeyFamily::RSA)
                setBytes(value, reinterpret_cast<unsigned char const*>(kRsaOid), sizeof kRsaOid);
            else if (family == QzKeyFamily::DSA)
                setBytes(value, reinterpret_cast<unsigned char const*>(kDsaOid), sizeof kDsaOid);
            else
                return false;
            break;
        }
        default:
            return false;
    }
    if (reverse) qzInPlaceReverse(value.getData(), value.getSize());
    out = std::move(value);
    return true;
}

// Another kind than the two dates leaves time null and answers false. out is written only after
// the conversion succeeded.
bool BaseCertOpenSSL::getDate(QzDate& out, unsigned int kind) {
    X509* x509 = requireX509();
    uint32_t const which = kind & QzCertProp::KindMask;
    ASN1_TIME const* time = which == QzCertProp::NotBefore  ? X509_get0_notBefore(x509)
                            : which == QzCertProp::NotAfter ? X509_get0_notAfter(x509)
                                                            : nullptr;
    if (!time) return false;
    QzDate const converted = QzDate::convertASN1ToQzDate(time);
    if (!converted.isSet()) return false;
    out = converted;
    return true;
}

bool BaseCertOpenSSL::getText(QzString& out, unsigned int property) {
    X509* x509 = requireX509();
    if (property == QzCertProp::DisplayName) property = QzCertProp::DisplayText;
    // Compares the whole property word, flags included, not just its kind. An empty cached name
    // falls through to the switch below, which goes by the kind alone.
    if (property == QzCertProp::DisplayText || property == QzCertProp::SubjectText) {
        out = getCachedSubjectCN(property & QzCertProp::NoFriendlyName);
        if (!out.isEmpty()) return true;
    }
    out = QzString();
    switch (property & QzCertProp::KindMask) {
        case QzCertProp::Subject:
        case QzCertProp::Issuer:
        case QzCertProp::Email:
            getName(out, property);
            return true;
        case QzCertProp::KeyAlgorithm: {
            QzKeyFamily const family = qzKeyFamily(X509_get0_pubkey(x509));
            ERR_clear_error();
            out = family == QzKeyFamily::RSA   ? L"RSA"
                  : family == QzKeyFamily::DSA ? L"DSA"
                                               : L"Unknown";
            return true;
        }
        default:
            return BaseCert::getText(out, property);
    }
}

bool BaseCertOpenSSL::isAuthority(X509* certificate) {
    (void)X509_check_ca(certificate);  // fills OpenSSL's extension cache
    uint32_t const extensions = X509_get_extension_flags(certificate);
    // Without a key usage extension every usage is allowed (X509_get_key_usage
    // answers all bits then).
    return (extensions & EXFLAG_BCONS) && (extensions & EXFLAG_CA) &&
           (X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN);
}

unsigned int BaseCertOpenSSL::getFlags() {
    X509* x509 = requireX509();
    unsigned int flags = isSelfSigned() ? QzCertFlag::SelfSigned : 0;
    // A certification authority as OpenSSL judges one: basic constraints
    // with cA true (and certificate signing where a key usage is given), or
    // without them a version 1 root or an authority's key usage.
    if (X509_check_ca(x509) == 0) flags |= QzCertFlag::NotCA;
    return flags;
}

// Equality means the same issuer encoding and serial number; keys, dates and signatures are not
// compared. The same object is equal without reading either, and a blob that cannot be had on
// either side makes the answer false. Sizes are compared first so that memcmp stays within both
// buffers.
bool BaseCertOpenSSL::isEqual(QzCertificate* other) {
    if (!other) return false;
    if (other == static_cast<QzCertificate*>(this)) return true;
    BaseCert* base = qzBaseCert(other);
    if (!base) return false;
    QzBuffer ownIssuer, ownSerial, otherIssuer, otherSerial;
    if (!getBlob(ownIssuer, QzCertProp::Issuer) || !getBlob(ownSerial, QzCertProp::Serial) ||
        !base->getBlob(otherIssuer, QzCertProp::Issuer) ||
        !base->getBlob(otherSerial, QzCertProp::Serial))
        return false;
    return ownIssuer.getSize() == otherIssuer.getSize() &&
           ownSerial.getSize() == otherSerial.getSize() &&
           std::memcmp(ownIssuer.getData(), otherIssuer.getData(), ownIssuer.getSize()) == 0 &&
           std::memcmp(ownSerial.getData(), otherSerial.getData(), ownSerial.getSize()) == 0;
}

void BaseCertOpenSSL::getCertificateID(CertificateID& id) {
    requireX509();
    QzBuffer issuer, serial;
    if (!getBlob(issuer, QzCertProp::Issuer) || !getBlob(serial, QzCertProp::Serial))
        throw QzException(QzErr::WrongKind);
    // The identifier receives the blobs in getBlob's default order: the issuer as DER, the serial
    // least significant byte first.
    id.setIssuer(issuer.getData(), issuer.getSize());
    id.setSerial(serial.getData(), serial.getSize());
}

void BaseCertOpenSSL::calculateHash(QzBuffer& out, unsigned int kind) {
    X509* x509 = requireX509();
    bool const md5 = kind == QzCertProp::CertMD5 || kind == QzCertProp::KeyMD5;
    QzBuffer encoding;
    if (kind == QzCertProp::CertSHA1 || kind == QzCertProp::CertMD5) {
        unsigned int const size = sizeMax(0);
        if (size == 0) throw QzException(QzErr::MissingObject);
        encoding.allocate(size, false);
        // The encoding must fill exactly the size announced by sizeMax, otherwise the hash would
        // cover bytes that save did not write.
        if (save(encoding.getData(), size, 0) != size) throw QzException(QzErr::MissingObject);
    } else if (kind == QzCertProp::KeySHA1 || kind == QzCertProp::KeyMD5) {
        // The SubjectPublicKeyInfo as the certificate holds it, also for a key
        // type this OpenSSL cannot decode.
        unsigned char* der = nullptr;
        // With der null, OpenSSL allocates the output itself, which is why it is released with
        // OPENSSL_free once copied.
        int const length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509), &der);
        if (length <= 0) {
            ERR_clear_error();
            throw QzException(QzErr::InvalidArgument);
        }
        encoding.assign(der, static_cast<unsigned int>(length));
        OPENSSL_free(der);
    } else {
        throw QzException(QzErr::InvalidArgument);
    }
    QzHashPtr hash = createHash(md5 ? 0x8003 : 0x8004);
    if (!hash) throw QzException(QzErr::MissingObject);
    hash->calculate(encoding.getData(), encoding.getSize());
    hash->getHashValue(out);
}

// Tests signature and name separately, so a caller can see which one failed: a signer with the
// right subject but another key gives NameMatches alone. A null signer, or one without an X509,
// gives 0.
uint32_t BaseCertOpenSSL::verifySigner(BaseCertOpenSSL* signer) {
    X509* own = requireX509();
    X509* other = signer ? signer->getX509() : nullptr;
    if (!other) return 0;
    uint32_t bits = 0;
    EVP_PKEY* key = X509_get0_pubkey(other);
    if (key && X509_verify(own, key) > 0) bits |= QzSignerBits::SignatureVerifies;
    // A signature that does not verify is an ordinary answer here, so its errors must not stay
    // queued.
    ERR_clear_error();
    if (X509_NAME_cmp(X509_get_issuer_name(own), X509_get_subject_name(other)) == 0)
        bits |= QzSignerBits::NameMatches;
    if (bits != (QzSignerBits::SignatureVerifies | QzSignerBits::NameMatches)) return bits;
    // Reached only when both tests passed. Passing the certificate itself, as isSelfSigned does,
    // then gives SameCertificate, while a different certificate with a matching name and key gives
    // Both.
    return isEqual(signer) ? QzSignerBits::SameCertificate : QzSignerBits::Both;
}

X509_STORE* BaseCertOpenSSL::getCA(QzSession* session, STACK_OF(X509) * &certificates) {
    // Reset first, so that a session of another kind leaves the caller with null and not a stale
    // pointer.
    certificates = nullptr;
    Session* own = qzQuery<Session>(session);
    return own ? own->getStoreCA(certificates) : nullptr;
}
