/*
 * Answers queries on one OpenSSL CRL and replaces it on request. The queries answered here reach
 * the CRL through require(), and single entries through entry(), so an object without a CRL throws
 * instead of passing null to OpenSSL. init, load and clear free the CRL held before, which ends
 * the life of pointers handed out earlier. isRevoked builds on getBlob and getDate to search the
 * entries, and save and load carry the CRL as DER.
 */
#include "certs/X509CRLOpenSSL.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <new>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// One field to a line, the last field of the name first: C=DE, O=Example prints O=Example, then
// C=DE. Values come out as UTF-8, the encoding getText names when it appends them.
constexpr unsigned long kIssuerLines = XN_FLAG_SEP_MULTILINE | XN_FLAG_DN_REV |
                                       XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_UTF8_CONVERT;

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct EnumFree {
    void operator()(ASN1_ENUMERATED* value) const noexcept { ASN1_ENUMERATED_free(value); }
};

// A big-endian number without its leading zero bytes.
void stripLeadingZeros(unsigned char const*& data, unsigned int& size) {
    // Moves the caller's pointer and size, not the bytes: 00 00 8F 21 of size 4 becomes 8F 21 of
    // size 2, and a zero serial becomes size 0.
    while (size > 0 && *data == 0) {
        ++data;
        --size;
    }
}

// False means the date is absent or not convertible, and leaves out as it was.
bool dateOf(ASN1_TIME const* time, QzDate& out) {
    if (!time) return false;
    QzDate const converted = QzDate::convertASN1ToQzDate(time);
    if (!converted.isSet()) return false;
    out = converted;
    return true;
}

}  // namespace

X509CRLOpenSSLPtr X509CRLOpenSSL::create(X509_CRL* crl, bool copy) {
    QzPtr<X509CRLOpenSSL> const made = qzMake<X509CRLOpenSSL>();
    X509CRLOpenSSLPtr held(made);
    made->init(crl, copy);
    return held;
}

X509CRLOpenSSL::~X509CRLOpenSSL() {
    clear();
}

void X509CRLOpenSSL::init(X509_CRL* crl, bool copy) {
    X509_CRL* taken = crl;
    // The duplicate is made before clear(), so running out of memory keeps the CRL held so far.
    // Without copy this object frees crl later, so the caller must not.
    if (crl && copy) {
        taken = X509_CRL_dup(crl);
        if (!taken) throw QzException(QzErr::OutOfMemory);
    }
    clear();
    held = taken;
}

void X509CRLOpenSSL::clear() noexcept {
    X509_CRL_free(held);
    held = nullptr;
}

void* X509CRLOpenSSL::getInterface(unsigned int id) {
    if (id == QzIid::OpenSSLCRL) return held;
    return BaseCRL::getInterface(id);
}

X509_CRL* X509CRLOpenSSL::require() const {
    if (!held) throw QzException(QzErr::WrongKind);
    return held;
}

X509_REVOKED* X509CRLOpenSSL::entry(unsigned int index) {
    STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(require());
    // With three entries the indexes 0 to 2 pass; a CRL without an entry list refuses even 0.
    if (!entries || index >= static_cast<unsigned int>(sk_X509_REVOKED_num(entries)))
        throw QzException(QzErr::InvalidArgument);
    X509_REVOKED* found = sk_X509_REVOKED_value(entries, static_cast<int>(index));
    if (!found) throw QzException(QzErr::MissingObject);
    return found;
}

unsigned int X509CRLOpenSSL::getVersion() {
    long const version = X509_CRL_get_version(require());
    // OpenSSL gives the encoded number, one less than the usual name: a v2 CRL gives 1.
    return version < 0 ? 0xFFFFFFFFu : static_cast<unsigned int>(version);
}

unsigned int X509CRLOpenSSL::getCount() {
    STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(require());
    return entries ? static_cast<unsigned int>(sk_X509_REVOKED_num(entries)) : 0;
}

unsigned int X509CRLOpenSSL::getReason(unsigned int index) {
    int critical = 0;
    // The reason is an optional extension. The decoded object is new and has to be freed here;
    // null covers an absent extension as well as one that does not decode, and both answer
    // 0xFFFFFFFF.
    std::unique_ptr<ASN1_ENUMERATED, EnumFree> reason(static_cast<ASN1_ENUMERATED*>(
        X509_REVOKED_get_ext_d2i(entry(index), NID_crl_reason, &critical, nullptr)));
    ERR_clear_error();
    if (!reason) return 0xFFFFFFFFu;
    long const value = ASN1_ENUMERATED_get(reason.get());
    return value < 0 ? 0xFFFFFFFFu : static_cast<unsigned int>(value);
}

bool X509CRLOpenSSL::getBlob(QzBuffer& out, unsigned int kind, unsigned int index) {
    switch (kind & QzCertProp::KindMask) {
        case 0:
        case QzCertProp::Issuer: {
            X509_NAME* issuer = X509_CRL_get_issuer(require());
            unsigned char const* der = nullptr;
            size_t length = 0;
            if (!issuer || X509_NAME_get0_der(issuer, &der, &length) != 1 || length == 0)
                throw QzException(QzErr::MissingObject);
            out.assign(der, static_cast<unsigned int>(length));
            return true;
        }
        case QzCertProp::Serial: {
            ASN1_INTEGER const* serial = X509_REVOKED_get0_serialNumber(entry(index));
            int const length = serial ? ASN1_STRING_length(serial) : 0;
            if (length <= 0) throw QzException(QzErr::MissingObject);
            out.assign(ASN1_STRING_get0_data(serial), static_cast<unsigned int>(length));
            return true;
        }
        default:
            return false;
    }
}

bool X509CRLOpenSSL::getDate(QzDate& out, unsigned int kind, unsigned int index) {
    switch (kind & QzCertProp::KindMask) {
        case QzCertProp::CRLThisUpdate:
            return dateOf(X509_CRL_get0_lastUpdate(require()), out);
        case QzCertProp::CRLNextUpdate:
            return dateOf(X509_CRL_get0_nextUpdate(require()), out);
        case QzCertProp::CRLRevocationDate:
            return dateOf(X509_REVOKED_get0_revocationDate(entry(index)), out);
        default:
            return false;
    }
}

bool X509CRLOpenSSL::getText(QzString& out, unsigned int kind, unsigned int index) {
    uint32_t const which = kind & QzCertProp::KindMask;
    bool const issuer = which == 0 || which == QzCertProp::Issuer;
    // The issuer belongs to the whole list, so index is not passed on. Its hex form and the other
    // kinds are left to the base class.
    if (issuer && (kind & QzCertProp::HexDER)) return BaseCRL::getText(out, kind, 0);
    if (!issuer) return BaseCRL::getText(out, kind, index);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) throw QzException(QzErr::OutOfMemory);
    if (X509_NAME_print_ex(bio.get(), X509_CRL_get_issuer(require()), 0, kIssuerLines) >= 0) {
        char* text = nullptr;
        // text points into the BIO's memory without a terminating zero, so it is used with its
        // length and while bio lives.
        long const length = BIO_get_mem_data(bio.get(), &text);
        if (length > 0) out.append(text, static_cast<unsigned int>(length), QZ_CP_UTF8);
    }
    ERR_clear_error();
    return true;
}

// Matches the issuer first, then searches the entries for the serial number. index is written only
// on a match.
bool X509CRLOpenSSL::isRevoked(QzCertificate* certificate, QzDate* date, unsigned int* index,
                               unsigned int) {
    if (!certificate) throw QzException(QzErr::MissingObject);
    X509_CRL* crl = require();
    BaseCert* base = qzBaseCert(certificate);
    unsigned int const count = getCount();
    if (!base || count == 0) return false;

    QzBuffer issuer, own;
    if (!base->getBlob(issuer, QzCertProp::Issuer) || issuer.getSize() == 0) return false;
    unsigned char const* der = nullptr;
    size_t length = 0;
    // Serial numbers are unique only within one issuer, so the names must agree first. They are
    // compared as DER bytes: the same text in another string type counts as a different issuer.
    if (X509_NAME_get0_der(X509_CRL_get_issuer(crl), &der, &length) != 1 ||
        length != issuer.getSize() || std::memcmp(der, issuer.getData(), length) != 0)
        return false;
    QzBuffer serial;
    // Reverse is asked for so that the bytes run in the same order as the entries' big-endian
    // serials.
    if (!base->getBlob(serial, QzCertProp::Serial | QzCertProp::Reverse) || serial.getSize() == 0)
        return false;
    unsigned char const* wanted = serial.getData();
    unsigned int wantedSize = serial.getSize();
    stripLeadingZeros(wanted, wantedSize);

    QzDate const when = date ? *date : QzDate::currentTime();
    for (unsigned int i = 0; i < count; ++i) {
        QzBuffer listed;
        QzDate revoked;
        // An entry whose serial or date cannot be read is skipped, and the search goes on.
        try {
            if (!getBlob(listed, QzCertProp::Serial, i) ||
                !getDate(revoked, QzCertProp::CRLRevocationDate, i))
                continue;
        } catch (QzException const&) {
            continue;
        }
        unsigned char const* bytes = listed.getData();
        unsigned int size = listed.getSize();
        stripLeadingZeros(bytes, size);
        // An entry counts from its revocation date on: one dated 10 May is passed over for a check
        // at 9 May and matches at 11 May.
        if (size != wantedSize || std::memcmp(bytes, wanted, size) != 0 || revoked > when) continue;
        if (index) *index = i;
        return true;
    }
    return false;
}

unsigned int X509CRLOpenSSL::sizeMax(unsigned int) const {
    int const length = i2d_X509_CRL(require(), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    return static_cast<unsigned int>(length);
}

unsigned int X509CRLOpenSSL::save(void* buffer, unsigned int size, unsigned int kind) const {
    if (!buffer) throw QzException(QzErr::MissingObject);
    unsigned int const length = sizeMax(kind);
    // i2d writes without knowing the buffer's size, so this test must come before it.
    if (size < length) throw QzException(QzErr::InvalidArgument);
    auto* p = static_cast<unsigned char*>(buffer);
    if (i2d_X509_CRL(held, &p) != static_cast<int>(length)) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    return length;
}

unsigned int X509CRLOpenSSL::load(void const* data, unsigned int size, unsigned int kind) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    // Decoding comes before clear(), so bytes that fail leave the old CRL in place. d2i stops
    // after one structure, so the returned length can be less than size when more bytes follow.
    X509_CRL* decoded = d2i_X509_CRL(nullptr, &p, static_cast<long>(size));
    ERR_clear_error();
    if (!decoded) throw QzException(QzErr::InvalidArgument);
    clear();
    held = decoded;
    return sizeMax(kind);
}
