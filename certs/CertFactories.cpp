/*
 * Turns certificate files and blobs into stores, and answers questions about single certificates:
 * lookup, issuer, permitted key uses, strict status and PKCS#12 export. CreateCertificate tries
 * the forms in a fixed order (key ring, PKCS#12, the store's own load, PEM or DER certificates,
 * then a CRL) and stops at the first that claims the data. Apart from key rings, the forms fill
 * one new store obtained from the session. Imports report trouble by QzException, while the
 * exports turn it into status codes. OpenSSL's error queue is cleared after the parsing attempts,
 * since a form that does not fit is an ordinary outcome here.
 */
#include "certs/CertFactories.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/update/ArchiveReplace.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertStoreUpdate.h"
#include "certs/CertificateID.h"
#include "certs/KeyProtection.h"
#include "certs/X509CRLOpenSSL.h"
#include "certs/X509CertOpenSSL.h"
#include "certs/ZRAPIPW.h"
#include "crypto/Session.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterrupt.h"
#include "foundation/streams/QzStream.h"

namespace {

// Compared with the low 16 bits of a type word only, so 0x50021 selects the file import just as
// 0x21 does.
constexpr uint32_t kCertificateFile = 0x21;
constexpr uint32_t kImportType = 0xF0000;
// 64u << 20 is 67,108,864 bytes; readWhole accepts a file of exactly this size and refuses one
// byte more.
constexpr uint32_t kLargestFile = 64u << 20;  // a certificate file is never this large

// These deleters let unique_ptr release the OpenSSL objects on the throwing paths too, such as an
// interrupt in the middle of an import.
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* x509) const noexcept { X509_free(x509); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct Pkcs12Free {
    void operator()(PKCS12* p12) const noexcept { PKCS12_free(p12); }
};
struct CrlFree {
    void operator()(X509_CRL* crl) const noexcept { X509_CRL_free(crl); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Callers hold the public interface, but the factories need the concrete Session; a session of
// another implementation is refused as an invalid argument.
Session& sessionOf(QzSession* session) {
    Session* own = qzQuery<Session>(session);
    if (!own) throw QzException(QzErr::InvalidArgument);
    return *own;
}

// BIO_new_mem_buf does not copy: the BIO reads straight from data, which must stay alive and
// unchanged for as long as the BIO is used.
Bio memoryOf(unsigned char const* data, unsigned int size) {
    Bio bio(BIO_new_mem_buf(data, static_cast<int>(size)));
    if (!bio) throw QzException(QzErr::OutOfMemory);
    return bio;
}

// An imported certificate: bound to the session, checked against the
// import store, added with the disposition of its kind.
void addImported(QzSession* session, QzCertificateStore* store, X509* x509, EVP_PKEY* key,
                 unsigned int disposition) {
    // Session and validation store are set before the add, so the store never receives an unbound
    // certificate.
    X509CertOpenSSLPtr made = X509CertOpenSSL::create(x509, key);
    made->setSession(session);
    made->setValidationStore(store);
    store->add(static_cast<QzCertificate*>(made.get()), disposition, nullptr);
}

// A certificate flagged NotCA is added without an equality test, so equal ones may stand side by
// side. A CA certificate takes the place of an equal stored one only when it starts later.
unsigned int dispositionOf(X509CertOpenSSL& certificate) {
    return (certificate.getFlags() & QzCertFlag::NotCA) ? QzAddMode::Always
                                                        : QzAddMode::ReplaceOlder;
}

// PKCS#12: false when the blob is none; store emptied (set to null) when the
// passphrase was refused or empty.
bool importPKCS12(QzSession* session, Session& own, unsigned char const* data, unsigned int size,
                  wchar_t const* name, QzCertificateStorePtr& store) {
    // d2i_PKCS12 advances the pointer it is given, so it works on a copy and data keeps pointing
    // at the start.
    unsigned char const* p = data;
    std::unique_ptr<PKCS12, Pkcs12Free> pfx(d2i_PKCS12(nullptr, &p, static_cast<long>(size)));
    ERR_clear_error();
    if (!pfx) return false;
    // With no listener there is nobody to ask for a passphrase. The blob is still PKCS#12, so true
    // keeps the caller from trying other forms, and the store comes back with nothing added.
    if (!own.getKeyPasswordListener()) return true;
    ZRAPIPW record(session, QzString(name), 0);
    SimpleSecureBuffer passphrase;
    // The request names an existing passphrase for a private key. An answer of at most one byte,
    // or one that begins with a zero byte, counts as empty and is treated like a refusal.
    if (!record.ask(QzKeyRequest::PrivateKey | QzKeyRequest::Existing, passphrase) ||
        passphrase.getSize() <= 1 || passphrase.getData()[0] == 0) {
        // The parameter is a reference, so this drops the caller's store: CreateCertificate then
        // returns null, which callers can tell from a store without entries.
        store = nullptr;
        return true;
    }
    // Nothing is added before the MAC has shown the passphrase right.
    QzPKCS12Contents contents;
    // When parsing fails the result is still true, but here the store stays non-null and nothing
    // has been added to it.
    if (!qzParsePKCS12(pfx.get(), reinterpret_cast<char const*>(passphrase.getData()), contents))
        return true;
    // The certificate that comes with the key is added without an equality test, so an equal one
    // already stored cannot keep its key out. The accompanying certificates carry no key and
    // replace only older equals.
    if (contents.certificate)
        addImported(session, store.get(), contents.certificate, contents.key, QzAddMode::Always);
    // The list may be absent, hence the test of contents.others before its length is taken.
    for (int i = 0; contents.others && i < sk_X509_num(contents.others); ++i)
        addImported(session, store.get(), sk_X509_value(contents.others, i), nullptr,
                    QzAddMode::ReplaceOlder);
    return true;
}

// The private keys of a key source, read in one pass when the first
// certificate asks: PEM blocks of any key kind (other blocks skipped) or DER
// keys one after another. The end of the source, or a key that cannot be
// decrypted, ends it. Keys are found by their public half.
class KeySource {
  public:
    // Source and passphrase record are only borrowed and must outlive this object; nothing is read
    // until matching is first called.
    KeySource(BIO* source, bool pemSource, ZRAPIPW& passphrases)
        : bio(source), pem(pemSource), record(passphrases) {}

    // The key that belongs to certificate, or null; owned by the source.
    EVP_PKEY* matching(X509* certificate) {
        // The keys are read lazily, so no passphrase is requested for them when no certificate
        // could be parsed.
        if (!read) readAll();
        EVP_PKEY* const wanted = X509_get0_pubkey(certificate);
        ERR_clear_error();
        if (!wanted) return nullptr;
        // The map only proposes a candidate and fits confirms it. The check matters because keys
        // whose public half cannot be encoded all share the empty form.
        if (auto const found = byPublicKey.find(publicForm(wanted)); found != byPublicKey.end())
            if (EVP_PKEY* key = fits(certificate, keys[found->second].get())) return key;
        // An EC point may be written compressed on one side and not on the
        // other: those keys are compared one by one.
        if (EVP_PKEY_get_base_id(wanted) != EVP_PKEY_EC) return nullptr;
        // Two encodings of the same EC point give different DER and miss each other in the map,
        // while X509_check_private_key compares the keys themselves. The scan is linear, but only
        // EC certificates without a map hit reach it.
        for (PkeyPtr const& key : keys)
            if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC)
                if (EVP_PKEY* fit = fits(certificate, key.get())) return fit;
        return nullptr;
    }

  private:
    void readAll() {
        // Set before the loop, so a pass that ends early or is interrupted is not started again,
        // and the user is not asked the same passphrases twice.
        read = true;
        BIO_reset(bio);
        for (;;) {
            qzThrowIfInterrupted();
            // The PEM reader skips blocks that are not private keys and calls back into record for
            // encrypted ones. The DER reader takes one key per call from the current position.
            PkeyPtr key(pem ? PEM_read_bio_PrivateKey(bio, nullptr, &ZRAPIPW::getPWFunc, &record)
                            : d2i_PrivateKey_bio(bio, nullptr));
            ERR_clear_error();
            // Null means the end of the source as well as an unreadable key, so keys that follow
            // an unreadable one are not reached.
            if (!key) return;
            // The first of equal keys is the one found.
            byPublicKey.try_emplace(publicForm(key.get()), keys.size());
            // Pushed after the map entry was made: keys.size() was then the index this key
            // receives here. With two keys stored, the third is entered as 2 and lands at keys[2].
            keys.push_back(std::move(key));
        }
    }
    // The DER SubjectPublicKeyInfo of the key serves as map key, so a private key and a
    // certificate meet on equal bytes. A key that cannot be encoded gives an empty string.
    static std::string publicForm(EVP_PKEY* key) {
        unsigned char* der = nullptr;
        // With der null, i2d_PUBKEY allocates the output itself, which is why it is released with
        // OPENSSL_free after the copy.
        int const length = i2d_PUBKEY(key, &der);
        std::string form;
        if (length > 0)
            form.assign(reinterpret_cast<char const*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        ERR_clear_error();
        return form;
    }
    // Returns key itself, not a new reference; ownership stays with keys.
    static EVP_PKEY* fits(X509* certificate, EVP_PKEY* key) {
        bool const fit = X509_check_private_key(certificate, key) == 1;
        ERR_clear_error();
        return fit ? key : nullptr;
    }

    BIO* bio;
    bool pem;
    ZRAPIPW& record;
    bool read = false;
    std::vector<PkeyPtr> keys;
    // Holds positions in keys rather than pointers. For equal public halves try_emplace leaves the
    // first position in place.
    std::unordered_map<std::string, size_t> byPublicKey;
};

// PEM or DER certificates with their keys; the number added. One pass over
// the certificates and one over the keys, the program's interrupt checked
// between blocks.
unsigned int importCertificates(QzSession* session, QzCertificateStore* store,
                                unsigned char const* data, unsigned int size,
                                unsigned char const* key, unsigned int keySize,
                                wchar_t const* name) {
    Bio certificates = memoryOf(data, size);
    // Without a separate key blob the keys are sought in the certificate data, through a second
    // BIO, so the two passes do not disturb each other's read position.
    Bio keyBio = key ? memoryOf(key, keySize) : memoryOf(data, size);
    ZRAPIPW record(session, QzString(name), 0);
    // The first read also decides the encoding: if a PEM certificate is found, the whole blob and
    // the keys are read as PEM, otherwise both are read as DER.
    X509Ptr next(PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr));
    bool const pem = next != nullptr;
    if (!pem) {
        // The failed PEM attempt has consumed the data, so the BIO is rewound before the DER
        // attempt.
        BIO_reset(certificates.get());
        next.reset(d2i_X509_bio(certificates.get(), nullptr));
    }
    ERR_clear_error();
    KeySource keys(keyBio.get(), pem, record);
    unsigned int count = 0;
    while (next) {
        qzThrowIfInterrupted();
        // The key is borrowed from keys, which lives until all certificates have been added.
        X509CertOpenSSLPtr made = X509CertOpenSSL::create(next.get(), keys.matching(next.get()));
        made->setSession(session);
        made->setValidationStore(store);
        store->add(static_cast<QzCertificate*>(made.get()), dispositionOf(*made), nullptr);
        ++count;
        // Reads the next certificate in the encoding settled above. The first one that does not
        // parse ends the loop; those before it stay added and counted.
        next.reset(pem ? PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr)
                       : d2i_X509_bio(certificates.get(), nullptr));
        ERR_clear_error();
    }
    return count;
}

void importCRL(QzCertificateStore* store, unsigned char const* data, unsigned int size) {
    static constexpr char kBegin[] = "-----BEGIN X509 CRL-----";
    // The marker may stand anywhere in the blob, so text ahead of the PEM block does no harm. The
    // - 1 leaves the literal's terminating zero out of the search.
    bool const pem =
        std::search(data, data + size, kBegin, kBegin + sizeof kBegin - 1) != data + size;
    std::unique_ptr<X509_CRL, CrlFree> crl;
    if (pem) {
        Bio bio = memoryOf(data, size);
        crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    } else {
        unsigned char const* p = data;
        crl.reset(d2i_X509_CRL(nullptr, &p, static_cast<long>(size)));
    }
    ERR_clear_error();
    CertStoreUpdate* update = qzStoreUpdate(store);
    // Data that is no CRL, or a store without the update interface, ends quietly: the caller then
    // returns the store with nothing added.
    if (!crl || !update) return;
    // release gives up the unique_ptr's ownership, so the CRL is not freed a second time when this
    // function ends.
    X509CRLOpenSSLPtr made = X509CRLOpenSSL::create(crl.release(), false);
    update->addCRL(static_cast<QzCRL*>(made.get()), nullptr);
}

// The octets begin as an OpenPGP key ring: a key packet header (tag 5 or
// 6) or the armour line of a key block.
bool looksLikeKeyRing(unsigned char const* data, unsigned int size) {
    static constexpr char kKeyBlock[] = "-----BEGIN PGP P";  // PUBLIC and PRIVATE KEY BLOCK
    static constexpr unsigned int kArmourSearch = 1024;
    // The armour line must lie wholly within the first 1024 bytes, or within the blob if that is
    // shorter.
    unsigned char const* const end = data + std::min(size, kArmourSearch);
    if (std::search(data, end, kKeyBlock, kKeyBlock + sizeof kKeyBlock - 1) != end) return true;
    // Needs at least one byte; CreateCertificate has refused empty data before this is reached.
    unsigned char const first = data[0];
    if (!(first & 0x80)) return false;
    // Bit 0x40 tells the new header format from the old. Old: 0x99 >> 2 is 0x26, and & 0x0F gives
    // tag 6. New: 0xC6 & 0x3F gives tag 6 as well. DER's 0x30 and the dash of a PEM line lack the
    // high bit and were turned away above.
    unsigned int const tag = (first & 0x40) ? (first & 0x3F) : ((first >> 2) & 0x0F);
    return tag == 5 || tag == 6;
}

// The keys of an OpenPGP key ring as a store, through the key-ring stores
// registered from above; empty for other data. A ring that does not read
// is an error of its own, not a try at the other forms.
QzCertificateStorePtr importKeyRing(QzSession* session, unsigned char const* data,
                                    unsigned int size) {
    QzCertServices const services = qzGetCertServices();
    // An empty result sends the caller on to the other forms, also when no key-ring service is
    // registered.
    if (!services.createKeyRingCollection || !looksLikeKeyRing(data, size)) return {};
    std::vector<unsigned char> copy(data, data + size);
    QzPtr<QzStream> ring = qzCreateMemoryStream(copy.data(), size);
    if (!ring) throw QzException(QzErr::MissingObject);
    return services.createKeyRingCollection(session, ring.get(), Qz_STORE_KIND_MEMORY);
}

void readWhole(wchar_t const* path, QzBuffer& out) {
    QzPtr<QzStream> stream =
        qzCreateFileStream(path, Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    if (!stream) throw QzException(QzErr::MissingObject);
    std::vector<unsigned char> bytes;
    unsigned char block[16384];
    for (;;) {
        uint32_t const got = stream->read(block, sizeof block);
        if (got == 0) break;
        // Checked before the block is appended, so memory use is bounded even for a source that
        // never ends, such as a device.
        if (bytes.size() + got > kLargestFile)
            throw QzException(QzErr::InvalidArgument, L"the certificate file is too large");
        bytes.insert(bytes.end(), block, block + got);
    }
    stream->close();
    // Whatever out held is dropped first; an empty file therefore leaves an empty buffer, which
    // the caller tests for.
    out.release();
    if (!bytes.empty()) out.assign(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

}  // namespace

QzCertificateStorePtr qzCreateCertificateStore(QzSession* session, unsigned int type,
                                               wchar_t const* name) {
    Session& own = sessionOf(session);
    // The file kind never reaches the session's createStore: name is then a path, and keys are
    // sought in that same file.
    if ((type & 0xFFFF) == kCertificateFile)
        return qzCreateCertificateFromFile(session, name, nullptr);
    return own.createStore(type, name);
}

QzCertificateStorePtr qzCreateCertificateMemStore(QzSession* session, QzCertificateStore* store,
                                                  unsigned int flags) {
    return sessionOf(session).createMemStore(store, flags);
}

QzCertificateStorePtr CreateCertificate(QzSession* session, unsigned char const* data,
                                        unsigned int size, unsigned char const* key,
                                        unsigned int keySize, wchar_t const* name) {
    // A key pointer with no bytes is an error, whereas a null key simply means that there is no
    // separate key blob.
    if (!data || size == 0 || (key && keySize == 0)) throw QzException(QzErr::InvalidArgument);
    Session& own = sessionOf(session);
    // Tried before a store is created, because a key ring brings its own.
    if (QzCertificateStorePtr ring = importKeyRing(session, data, size)) return ring;
    QzCertificateStorePtr store = own.createStore(kImportType, nullptr);
    if (!store) throw QzException(QzErr::MissingObject);

    // True means only that the blob was PKCS#12; the store returned may be filled, without entries
    // or null.
    if (importPKCS12(session, own, data, size, name, store)) return store;
    if (BaseCertStore* base = qzBaseStore(store.get())) {
        try {
            // Only QzException is caught: other failures, such as exhausted memory, end the import
            // instead of leading to the next form.
            base->load(data, size, 0);
            return store;
        } catch (QzException const&) {
            // Not a PKCS#7 collection: the next form is tried.
        }
    }
    // A count above zero ends the import, so a CRL is looked for only in data that yielded no
    // certificate.
    if (importCertificates(session, store.get(), data, size, key, keySize, name)) return store;
    importCRL(store.get(), data, size);
    return store;
}

QzCertificateStorePtr qzCreateCertificate(QzSession* session, unsigned char const* data,
                                          unsigned int size, unsigned char const* key,
                                          unsigned int keySize) {
    return CreateCertificate(session, data, size, key, keySize, nullptr);
}

QzCertificateStorePtr qzCreateCertificateFromFile(QzSession* session, wchar_t const* path,
                                                  wchar_t const* keyPath) {
    if (!path || !*path || !session) throw QzException(QzErr::InvalidArgument);
    // Called for its check alone: an unsuitable session is refused before any file is opened.
    sessionOf(session);
    QzBuffer data, key;
    readWhole(path, data);
    // An empty key file is passed on as no key at all, so the keys are then sought in the
    // certificate file. Passphrase requests still carry keyPath as their label.
    if (keyPath) readWhole(keyPath, key);
    if (data.getSize() == 0)
        throw QzException(QzErr::InvalidArgument, L"the certificate file is empty");
    // A refused PKCS#12 passphrase leaves no store.
    return CreateCertificate(session, data.getData(), data.getSize(),
                             keyPath && key.getSize() ? key.getData() : nullptr,
                             keyPath ? key.getSize() : 0, keyPath ? keyPath : path);
}

QzCertificatePtr qzCreateCertificateOpenSSL(QzSession* session, QzBuffer const& der,
                                            wchar_t const* friendlyName) {
    // The bytes are taken as a certificate without key material. The session is optional here,
    // unlike in the importing functions.
    X509CertOpenSSLPtr made = X509CertOpenSSL::create(
        der.getData(), der.getSize(), X509CertOpenSSL::NoKey, nullptr, 0, friendlyName);
    if (session) made->setSession(session);
    return QzCertificatePtr(static_cast<QzCertificate*>(made.get()));
}

QzCertificatePtr qzFindCertificate(QzCertificateStore* store, QzCertificate* certificate,
                                   unsigned int flags) {
    // No flag is defined for this call, so any value other than 0 is refused.
    if (!store || !certificate || flags) throw QzException(QzErr::InvalidArgument);
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::MissingObject);
    CertificateID id;
    base->getCertificateID(id);
    QzCertificateIteratorPtr all = store->getIterator(0);
    if (!all) throw QzException(QzErr::MissingObject);
    while (QzCertificatePtr next = all->next()) {
        // Identity is tested first, which spares building an identifier for the entry that is the
        // very object asked for.
        if (next.get() == certificate) return next;
        BaseCert* entry = qzBaseCert(next.get());
        if (!entry) throw QzException(QzErr::MissingObject);
        CertificateID other;
        entry->getCertificateID(other);
        // Equality means the same issuer and the same serial number, so a different object for the
        // same certificate is found too. The first match in the iterator's order wins.
        if (id.isEqual(other.getIssuer(), other.getIssuerSize(), other.getSerial(),
                       other.getSerialSize()))
            return next;
    }
    return QzCertificatePtr();
}

QzCertificatePtr qzCertificateGetIssuer(QzCertificate* certificate, unsigned int flags,
                                        QzDate* date, unsigned int* status, unsigned int* extra) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    // The check runs before the issuer is fetched, and its result does not hold the issuer back:
    // callers must look at status themselves. status may be null when it is not wanted.
    unsigned int const word = base->checkEx(flags, date, extra);
    if (status) *status = word;
    return base->getIssuer();
}

namespace {

// The purposes of an extended key usage under which a key signs content:
// any purpose, e-mail protection, code signing, document signing (the
// IETF's and the one of office documents), as their DER content bytes.
constexpr unsigned char kAnyPurpose[] = {0x55, 0x1D, 0x25, 0x00};
constexpr unsigned char kEmailProtection[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
constexpr unsigned char kCodeSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
constexpr unsigned char kDocumentSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x24};
constexpr unsigned char kOfficeDocumentSigning[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                    0x82, 0x37, 0x0A, 0x03, 0x0C};
// The length travels with the bytes because an encoded identifier can contain a zero byte, so no
// terminator could mark its end.
struct Purpose {
    unsigned char const* bytes;
    size_t size;
};
constexpr Purpose kSigningPurposes[] = {
    {kAnyPurpose, sizeof kAnyPurpose},
    {kEmailProtection, sizeof kEmailProtection},
    {kCodeSigning, sizeof kCodeSigning},
    {kDocumentSigning, sizeof kDocumentSigning},
    {kOfficeDocumentSigning, sizeof kOfficeDocumentSigning},
};

// Lengths are compared first, so memcmp never reads past the shorter identifier and a mere prefix
// is no match.
bool signsContent(ASN1_OBJECT const* purpose) {
    for (Purpose const& row : kSigningPurposes)
        if (OBJ_length(purpose) == row.size &&
            std::memcmp(OBJ_get0_data(purpose), row.bytes, row.size) == 0)
            return true;
    return false;
}

// An X.509 certificate's extended key usage lets its key sign content:
// there is none, or it names a purpose of signing. One that does not
// decode allows nothing.
bool extendedUsageSigns(X509* certificate) {
    // Tells the reasons for a null result apart. OpenSSL sets -1 when the extension is absent, -2
    // when it occurs more than once, and 0 or 1 when it is present, so a null with anything but -1
    // refuses signing.
    int critical = -1;
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
    ERR_clear_error();
    if (!usages) return critical == -1;
    bool found = false;
    // One signing purpose is enough; the loop stops at the first.
    for (int i = 0; !found && i < sk_ASN1_OBJECT_num(usages); ++i)
        found = signsContent(sk_ASN1_OBJECT_value(usages, i));
    EXTENDED_KEY_USAGE_free(usages);
    return found;
}

}  // namespace

bool qzKeyUsageAllows(QzCertificate* certificate, unsigned int requiredUsage) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    unsigned int size = 2;
    unsigned char bytes[2] = {};
    // All requested bits must be present. Bytes A0 00 load as 0x00A0: a request for 0x80 passes,
    // one for 0xC0 leaves 0x80 and is refused. A certificate that yields no two-byte key usage is
    // not restricted by this test.
    if (base->getBlob(bytes, &size, QzCertProp::KeyUsage) && size == sizeof bytes &&
        (qzLoadUINT16(bytes) & requiredUsage) != requiredUsage)
        return false;
    // The extended usage matters only when a digital signature is among the requested uses; for
    // other uses the key usage alone decides.
    if (!(requiredUsage & KU_DIGITAL_SIGNATURE)) return true;
    X509CertOpenSSL* x509 = qzX509Cert(certificate);
    X509* raw = x509 ? x509->getX509() : nullptr;
    // A certificate that is not X.509, or has no X509 object, has no extended usage to consult and
    // passes.
    return !raw || extendedUsageSigns(raw);
}

unsigned int qzCertificateStrictCheck(QzSession* session, QzCertificate* certificate,
                                      unsigned int status, unsigned int requiredUsage,
                                      unsigned int options) {
    BaseCert* base = qzBaseCert(certificate);
    if (!session || !base) throw QzException(QzErr::InvalidArgument);
    // The usage bit is decided afresh here, so one that came in with status does not survive
    // unless this check sets it again.
    if ((options & QzStrictCheck::KeyUsage) && !qzKeyUsageAllows(certificate, requiredUsage))
        status |= QzCertStatus::WrongUsage;
    else
        status &= ~QzCertStatus::WrongUsage;
    // The options only take bits away here. Status 0x13 with TimeValid alone first loses 0x10,
    // keeps 0x1 and then loses 0x2, giving 0x1. Bits outside these three, such as Revoked, pass
    // through unchanged.
    if (!(options & QzStrictCheck::TimeValid)) status &= ~QzCertStatus::NotTimeValid;
    if (!(options & QzStrictCheck::TimeNesting)) status &= ~QzCertStatus::NotTimeNested;
    return status;
}

unsigned int qzExportCertificatePKCS12Stream(QzSession* session, QzCertificate* certificate,
                                             QzStream* stream, wchar_t const* password,
                                             unsigned int flags) {
    X509CertOpenSSL* x509 = qzX509Cert(certificate);
    if (!session || !certificate || !stream || !password || !x509) return QzErr::InvalidArgument;
    try {
        // Exceptions end at this boundary: a QzException gives its own code, and one of unknown
        // type gives NotAnException.
        return x509->savePKCS12(session, stream, password, flags);
    } catch (QzException const& e) {
        return e.code;
    } catch (std::bad_alloc const&) {
        return QzErr::OutOfMemory;
    } catch (...) {
        return QzCertErr::NotAnException;
    }
}

unsigned int qzExportCertificatePKCS12(QzSession* session, QzCertificate* certificate,
                                       wchar_t const* path, wchar_t const* password,
                                       unsigned int flags) {
    if (!session || !certificate || !path || !*path || !password) return QzErr::InvalidArgument;
    // Declared outside the try so that the handlers can see the name; it is still empty if the
    // failure came before a file was created.
    QzString temporary;
    try {
        // Written beside the target under a private name, then renamed over
        // it: a failed export never leaves a half-written key file.
        QzPtr<QzStream> stream = qzCreateTempBeside(path, temporary);
        unsigned int const result =
            qzExportCertificatePKCS12Stream(session, certificate, stream.get(), password, flags);
        stream->flush();
        // Closed before the rename or the deletion, so that all the bytes have reached the file
        // when it takes the target's name.
        stream->close();
        if (result != 0) {
            if (g_pFileSystem) g_pFileSystem->deleteFile(temporary.c_str());
            return result;
        }
        QzStat mode;
        mode.setUsageMask(0);
        // The Unix mode sits in the high 16 bits: S_IFREG | 0600 is 0x8180, which becomes
        // 0x81800000. The cast to unsigned comes before the shift because that value would
        // overflow a signed int.
        mode.setAttributes(static_cast<uint32_t>(S_IFREG | 0600) << 16);
        qzReplaceArchiveFile(nullptr, nullptr, path, temporary.c_str(), &mode, Qz_FILE_WIPE_NONE,
                             0);
        return 0;
    } catch (QzException const& e) {
        if (!temporary.isEmpty() && g_pFileSystem) g_pFileSystem->deleteFile(temporary.c_str());
        return e.code;
    } catch (std::bad_alloc const&) {
        if (!temporary.isEmpty() && g_pFileSystem) g_pFileSystem->deleteFile(temporary.c_str());
        return QzErr::OutOfMemory;
    }
}
