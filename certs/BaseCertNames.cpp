// The names of an X.509 certificate as text, and the match of a name a
// user gives against the subject or issuer and their alternative names.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "certs/BaseCertOpenSSL.h"
#include "foundation/object/QzException.h"

namespace {

// The name printer's flags: one attribute per line (or "; " between them),
// the most specific first, short attribute names, UTF-8 values, unknown
// attributes dumped in hexadecimal.
constexpr unsigned long kLines = XN_FLAG_SEP_MULTILINE | XN_FLAG_DN_REV |
                                 XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_UTF8_CONVERT;
constexpr unsigned long kOneLine = XN_FLAG_SEP_SPLUS_SPC | XN_FLAG_DN_REV |
                                   XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_UTF8_CONVERT;
static_assert(kLines == 0x1140010 && kOneLine == 0x1130010);

// The attribute keys in the order the display name tries them. A key is
// matched against the attributes themselves, never against the printed
// text, so that a value holding "CN=" or a line feed cannot pose as another
// attribute; "E=" is no attribute name OpenSSL prints and so never matches.
struct NameKey {
    char const* key;
    int nid;
};
constexpr NameKey kKeys[] = {
    {"CN=", NID_commonName},
    {"OU=", NID_organizationalUnitName},
    {"O=", NID_organizationName},
    {"emailAddress=", NID_pkcs9_emailAddress},
    {"E=", NID_undef},
};
constexpr unsigned int kEmailKey = 3;

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct NamesFree {
    void operator()(GENERAL_NAMES* names) const noexcept { GENERAL_NAMES_free(names); }
};

void appendUtf8(QzString& out, unsigned char const* text, int length) {
    if (!text || length <= 0) return;
    // A value ends at its first line feed, as a line of the rendering does.
    void const* newline = std::memchr(text, '\n', static_cast<size_t>(length));
    if (newline) length = static_cast<int>(static_cast<unsigned char const*>(newline) - text);
    if (length > 0)
        out.append(reinterpret_cast<char const*>(text), static_cast<unsigned int>(length),
                   QZ_CP_UTF8);
}

void appendAsn1(QzString& out, ASN1_STRING const* value) {
    unsigned char* utf8 = nullptr;
    int const length = value ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
    if (length > 0) appendUtf8(out, utf8, length);
    OPENSSL_free(utf8);
    ERR_clear_error();
}

// The value of the most specific attribute of nid (the last one encoded).
bool valueOf(X509_NAME const* name, int nid, QzString& out) {
    if (!name || nid == NID_undef) return false;
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != nid) continue;
        appendAsn1(out, X509_NAME_ENTRY_get_data(entry));
        return true;
    }
    return false;
}

int nidOfKey(char const* key, unsigned int keyLength) {
    for (NameKey const& row : kKeys)
        if (std::strlen(row.key) == keyLength && std::memcmp(row.key, key, keyLength) == 0)
            return row.nid;
    return NID_undef;
}

bool isEmailProperty(unsigned int property) {
    return (property & QzCertProp::KindMask) == QzCertProp::Email;
}

// Calls visit for each general name of every alternative-name extension of
// nid, in order, until it answers true (then true).
template <class Visit>
bool eachAlternativeName(X509* x509, int nid, Visit visit) {
    int position = -1;
    while ((position = X509_get_ext_by_NID(x509, nid, position)) >= 0) {
        std::unique_ptr<GENERAL_NAMES, NamesFree> names(
            static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(X509_get_ext(x509, position))));
        ERR_clear_error();
        if (!names) continue;
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i)
            if (visit(sk_GENERAL_NAME_value(names.get(), i))) return true;
    }
    return false;
}

bool sameText(ASN1_STRING const* value, wchar_t const* text) {
    QzString converted;
    appendAsn1(converted, value);
    return !converted.isEmpty() && QzString::compareIgnoreCase(converted.c_str(), text) == 0;
}

}  // namespace

void getNameFromDN(QzString& out, X509_NAME const* name, unsigned int property, bool whole,
                   char const* key, unsigned int keyLength) {
    if (!name) return;
    if (isEmailProperty(property)) {
        valueOf(name, NID_pkcs9_emailAddress, out);
        return;
    }
    if (!whole) {
        if (key) valueOf(name, nidOfKey(key, keyLength), out);
        return;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) throw QzException(QzErr::OutOfMemory);
    unsigned long const flags = (property & QzCertProp::SemicolonRDNs) ? kOneLine : kLines;
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) {
        ERR_clear_error();
        return;
    }
    char* text = nullptr;
    long const length = BIO_get_mem_data(bio.get(), &text);
    if (length > 0) out.append(text, static_cast<unsigned int>(length), QZ_CP_UTF8);
}

bool findNameInDN(X509_NAME const* name, wchar_t const* text, unsigned int flags) {
    if (!name || !text) return false;
    int const nid = (flags & QzNameKind::CommonName) ? NID_commonName
                    : (flags & QzNameKind::Email)    ? NID_pkcs9_emailAddress
                                                     : NID_undef;
    QzString value;
    if (!valueOf(name, nid, value)) return false;
    return QzString::compareIgnoreCase(value.c_str(), text) == 0;
}

void BaseCertOpenSSL::getName(QzString& out, unsigned int property) {
    X509* x509 = requireX509();
    out = QzString();
    bool const whole = !(property & QzCertProp::OneValue);
    bool const issuer = (property & QzCertProp::KindMask) == QzCertProp::Issuer;
    bool const email = isEmailProperty(property);
    X509_NAME const* name = issuer ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
    int const altNid = issuer ? NID_issuer_alt_name : NID_subject_alt_name;

    for (unsigned int k = email ? kEmailKey : 0; k < std::size(kKeys); ++k) {
        char const* key = kKeys[k].key;
        unsigned int const keyLength = static_cast<unsigned int>(std::strlen(key));
        getNameFromDN(out, name, property, whole, key, keyLength);
        if (!out.isEmpty()) return;
        bool const found = eachAlternativeName(x509, altNid, [&](GENERAL_NAME* general) {
            if (general->type == GEN_DIRNAME)
                getNameFromDN(out, general->d.directoryName, property, whole, key, keyLength);
            else if (email && general->type == GEN_EMAIL)
                appendAsn1(out, general->d.rfc822Name);
            return !out.isEmpty();
        });
        if (found) return;
    }
}

bool BaseCertOpenSSL::hasName(wchar_t const* text, unsigned int flags) {
    X509* x509 = requireX509();
    if (!text) return false;
    bool const issuer = flags & QzNameKind::OfIssuer;
    X509_NAME const* name = issuer ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
    if (findNameInDN(name, text, flags)) return true;
    return eachAlternativeName(
        x509, issuer ? NID_issuer_alt_name : NID_subject_alt_name, [&](GENERAL_NAME* general) {
            switch (general->type) {
                case GEN_DIRNAME:
                    return findNameInDN(general->d.directoryName, text, flags);
                case GEN_EMAIL:
                    return (flags & QzNameKind::Email) && sameText(general->d.rfc822Name, text);
                case GEN_DNS:
                    return (flags & QzNameKind::DNS) && sameText(general->d.dNSName, text);
                default:
                    return false;
            }
        });
}
