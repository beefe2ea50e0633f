// The X.509 certificate object: construction, persistence, the display
// name and hash caches, the private key's loading, the session it works
// for, and its chain status.
#include "certs/X509CertOpenSSL.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <new>

#include "certs/CertStoreUNIXDB.h"
#include "certs/ZRAPIPW.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// OpenSSL's cached extension data computed afresh, so that a certificate
// without a key-usage extension reads as having none.
void refreshExtensions(X509* certificate) {
    if (!certificate) return;
    // Purpose -1 tests nothing; the call is made for its side effect of parsing and caching the
    // extensions.
    X509_check_purpose(certificate, -1, 0);
    ERR_clear_error();
}

}  // namespace

// key is read according to keyKindOf: an EVP_PKEY that this object takes over and frees, the path
// of a PEM file, or DER bytes of keySize; Database does not read it. DER that does not decode
// leaves an object with neither certificate nor key.
X509CertOpenSSL::X509CertOpenSSL(unsigned char const* der, unsigned int derSize, int keyKindOf,
                                 void* key, unsigned int keySize, wchar_t const* friendlyNameOf)
    : friendlyName(friendlyNameOf) {
    if (der && derSize) {
        unsigned char const* p = der;
        certificate = d2i_X509(nullptr, &p, static_cast<long>(derSize));
        ERR_clear_error();
    }
    if (!certificate) return;
    refreshExtensions(certificate);
    switch (keyKindOf) {
        case KeyObject:
            privateKey = static_cast<EVP_PKEY*>(key);
            keyKind = privateKey ? KeyObject : NoKey;
            break;
        case PemFile:
            if (key) {
                keyFile = static_cast<char const*>(key);
                keyKind = PemFile;
            }
            break;
        case DerKey:
            if (key && keySize) {
                unsigned char const* p = static_cast<unsigned char const*>(key);
                privateKey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keySize));
                ERR_clear_error();
                // The DER bytes are not kept, so the decoded key counts as a KeyObject, which
                // clearPrivateKey does not drop.
                if (privateKey) keyKind = KeyObject;
            }
            break;
        case Database:
            keyKind = Database;
            break;
        default:
            break;
    }
    // Also true for a file or database key that is not loaded yet, so getPrivateKey can still come
    // back with null.
    keyPresent = keyKind != NoKey;
}

// The caller keeps both arguments: the certificate is duplicated and the key gets a further
// reference.
X509CertOpenSSL::X509CertOpenSSL(X509* source, EVP_PKEY* key) {
    if (source) {
        certificate = X509_dup(source);
        if (!certificate) throw QzException(QzErr::OutOfMemory);
        refreshExtensions(certificate);
    }
    if (key) {
        if (EVP_PKEY_up_ref(key) != 1) throw QzException(QzErr::OutOfMemory);
        privateKey = key;
        keyKind = KeyObject;
        keyPresent = true;
    }
}

X509CertOpenSSL::~X509CertOpenSSL() {
    EVP_PKEY_free(privateKey);
    X509_free(certificate);
}

X509CertOpenSSLPtr X509CertOpenSSL::create(unsigned char const* der, unsigned int derSize,
                                           int keyKind, void* key, unsigned int keySize,
                                           wchar_t const* friendlyName) {
    QzPtr<X509CertOpenSSL> const made =
        qzMake<X509CertOpenSSL>(der, derSize, keyKind, key, keySize, friendlyName);
    X509CertOpenSSLPtr held(made);
    made->enableAllAlgorithms();
    return held;
}

X509CertOpenSSLPtr X509CertOpenSSL::create(X509* source, EVP_PKEY* key) {
    X509CertOpenSSL* made = nullptr;
    try {
        made = new X509CertOpenSSL(source, key);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    X509CertOpenSSLPtr held(made);
    made->enableAllAlgorithms();
    return held;
}

void* X509CertOpenSSL::getInterface(unsigned int id) {
    return qzAnswer<QzCertificate, BaseCert, BaseCertOpenSSL, X509CertOpenSSL>(this, id);
}

unsigned int X509CertOpenSSL::sizeMax(unsigned int) {
    int const length = i2d_X509(requireX509(), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        throw QzException(QzErr::WrongKind);
    }
    return static_cast<unsigned int>(length);
}

unsigned int X509CertOpenSSL::save(void* buffer, unsigned int size, unsigned int kind) {
    unsigned int const length = sizeMax(kind);
    // A missing or short buffer gives 0, while a certificate that cannot be encoded has already
    // thrown from sizeMax.
    if (!buffer || size < length) return 0;
    auto* p = static_cast<unsigned char*>(buffer);
    return i2d_X509(certificate, &p) == static_cast<int>(length) ? length : 0;
}

void X509CertOpenSSL::clearPrivateKey() {
    // A KeyObject could not be loaded again, so it stays; a file or database key is dropped.
    // keyPresent remains set, so the next getPrivateKey reads the key anew, and pointers it
    // returned before must no longer be used.
    if (!keyPresent || !privateKey || keyKind == KeyObject) return;
    EVP_PKEY_free(privateKey);
    privateKey = nullptr;
}

wchar_t const* X509CertOpenSSL::getCachedSubjectCN(unsigned int flags) {
    // The result points into a member string, so the caller must not free it or keep it beyond
    // this object.
    if (!friendlyName.isEmpty() && !(flags & QzCertProp::NoFriendlyName))
        return friendlyName.c_str();
    if (subjectName.isEmpty()) getName(subjectName, QzCertProp::DisplayText);
    return subjectName;
}

void X509CertOpenSSL::getCachedHash(QzBuffer& out, unsigned int kind) {
    // Size 0 marks a hash not computed yet. Kinds other than these two are computed on each call.
    QzBuffer* cache = kind == QzCertProp::CertSHA1  ? &certificateHash
                      : kind == QzCertProp::KeySHA1 ? &publicKeyHash
                                                    : nullptr;
    if (!cache) {
        calculateHash(out, kind);
        return;
    }
    if (cache->getSize() == 0) calculateHash(*cache, kind);
    out = *cache;
}

QzCertificateStorePtr X509CertOpenSSL::getValidationStore() {
    if (weakValidationStore) return weakValidationStore->resolve();
    return validationStore;
}

// A store that offers a weak pointer is held through that alone, another one directly. The member
// not used is cleared, so getValidationStore finds one at most; a null store fails the cast and
// clears both.
void X509CertOpenSSL::setValidationStore(QzCertificateStore* store) {
    auto* source = dynamic_cast<QzWeakSource<QzCertificateStore>*>(store);
    if (source) {
        weakValidationStore = source->getWeakPoiner();
        validationStore = nullptr;
    } else {
        validationStore = store;
        weakValidationStore = nullptr;
    }
}

void X509CertOpenSSL::setSession(QzSession* session) {
    // A session without a weak source is not remembered, and getSession then gives null.
    auto* source = dynamic_cast<QzWeakSource<QzSession>*>(session);
    sessionRef = source ? source->getWeakPoiner()
                        : QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>>();
}

QzSessionPtr X509CertOpenSSL::getSession() const {
    return sessionRef ? sessionRef->resolve() : QzSessionPtr();
}

// Returns the key loaded earlier or loads it on first use. The object keeps ownership, so callers
// must not free the result. A failed load is not remembered: the next call tries again and may ask
// for the passphrase again.
EVP_PKEY* X509CertOpenSSL::getPrivateKey(QzSession* session) {
    if (!keyPresent) return nullptr;
    if (privateKey) return privateKey;
    EVP_PKEY* loaded = nullptr;
    if (keyKind == PemFile) {
        // record reaches getPWFunc as its user data when OpenSSL finds the PEM encrypted, so it
        // has to outlive the read.
        ZRAPIPW record(session, QzString(keyFile.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8), 0);
        std::unique_ptr<BIO, BioFree> file(BIO_new_file(keyFile.c_str(), "r"));
        if (file) {
            record.addFlags(QzKeyRequest::File);
            loaded = PEM_read_bio_PrivateKey(file.get(), nullptr, &ZRAPIPW::getPWFunc, &record);
        }
        ERR_clear_error();
    } else if (keyKind == Database) {
        loaded = qzGetPrivateKeyFromUNIXDB(session, this);
    }
    privateKey = loaded;
    return privateKey;
}

EVP_PKEY* X509CertOpenSSL::getPublicKey() {
    // X509_get_pubkey adds a reference, so the caller must free the result, unlike that of
    // getPrivateKey.
    EVP_PKEY* key = certificate ? X509_get_pubkey(certificate) : nullptr;
    ERR_clear_error();
    return key;
}

void X509CertOpenSSL::checkOnce() {
    if (chainChecked) return;
    QzSessionPtr session = getSession();
    issuer =
        CertStoreUNIXDB::buildChain(session.get(), this, nullptr, &chainStatus, &selfSignature);
    // Set after the chain building, so an exception there lets the next call try again.
    chainChecked = true;
}

QzCertificatePtr X509CertOpenSSL::getIssuer() {
    if (issuer) return issuer;
    // The row an earlier chain building chose reads the issuer back without
    // a new search; when it finds nothing, the chain is built.
    if (issuerRow >= 0) {
        // A query that finds nothing or throws falls through to checkOnce. An issuer found here is
        // returned without being stored in the member.
        QzSessionPtr session = getSession();
        try {
            if (QzCertificatePtr found =
                    CertStoreUNIXDB::getCertByQuery(session.get(), issuerStore, issuerRow))
                return found;
        } catch (QzException const&) {
        }
    }
    checkOnce();
    return issuer;
}

unsigned int X509CertOpenSSL::checkEx(unsigned int, QzDate* date, unsigned int* extra) {
    if (date) {
        // A given date gets a chain built for it on each call, answered from local results instead
        // of the kept ones, which were built without a date.
        QzSessionPtr session = getSession();
        uint32_t status = 0;
        uint32_t self = 0;
        (void)CertStoreUNIXDB::buildChain(session.get(), this, date, &status, &self);
        if (extra) *extra |= self;
        return status;
    }
    // The kept status is that of a chain building of this object, never the
    // 0 of one that did not run.
    checkOnce();
    if (extra) *extra = selfSignature;
    return chainStatus;
}
