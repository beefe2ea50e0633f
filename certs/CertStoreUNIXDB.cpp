/*
 * Turns calls on one kind of certificate store into calls on the session's UNIXDB, with the
 * store's kind as the first argument. The kind is settled in create, before the object exists. add
 * is the gate for certificates: append and load go through it, so the rules on private keys and
 * equal certificates hold for them too. sizeMax and save go the other way, copying the store into
 * a memory store that then produces the bytes. addCRL has a gate of its own, which needs the
 * issuer's certificate to be stored first.
 */
#include "certs/CertStoreUNIXDB.h"

#include <new>
#include <vector>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/X509CertOpenSSL.h"
#include "certs/ZRAPIPW.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// One row ties a store name to its kind. kindOf walks the table both by number and by name, so a
// kind without a row can be reached by neither.
struct NamedKind {
    wchar_t const* name;
    uint32_t kind;
};
constexpr NamedKind kNames[] = {
    {L"MY", QzCertDatabase::MY},
    {L"ADDRESSBOOK", QzCertDatabase::AddressBook},
    {L"CA", QzCertDatabase::CA},
    {L"ROOT", QzCertDatabase::ROOT},
};

// The number decides first, and the name is read only when the low 16 bits are 0. By the header's
// numbers, type 0x10004 gives kind 4 whatever the name says, type 0 with "ca" is found by name,
// and type 3 throws even beside a valid name.
uint32_t kindOf(unsigned int type, wchar_t const* name) {
    uint32_t const low = type & 0xFFFF;
    for (NamedKind const& row : kNames)
        if (row.kind == low) return low;
    if (low != 0 || !name) throw QzException(QzErr::InvalidArgument);
    for (NamedKind const& row : kNames)
        if (QzString::compareIgnoreCase(row.name, name) == 0) return row.kind;
    throw QzException(QzErr::InvalidArgument);
}

// Treats a missing and an empty property as the same error, so that add does not search the
// database with an empty issuer or serial.
QzBuffer blobOf(BaseCert* certificate, uint32_t property) {
    QzBuffer value;
    if (!certificate->getBlob(value, property) || value.getSize() == 0)
        throw QzException(QzErr::InvalidArgument);
    return value;
}

}  // namespace

CertStoreUNIXDB::CertStoreUNIXDB(QzSession* session, uint32_t kindOfStore) : kind(kindOfStore) {
    setSession(session);
}

// kindOf runs before the allocation, so a wrong type or name throws with nothing made. Running out
// of memory leaves here as a QzException, like the other failures.
QzPtr<CertStoreUNIXDB, CertStoreUNIXDB> CertStoreUNIXDB::create(QzSession* session,
                                                                unsigned int type,
                                                                wchar_t const* name) {
    uint32_t const kind = kindOf(type, name);
    CertStoreUNIXDB* made = nullptr;
    try {
        made = new CertStoreUNIXDB(session, kind);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return QzPtr<CertStoreUNIXDB, CertStoreUNIXDB>(made);
}

void* CertStoreUNIXDB::getInterface(unsigned int id) {
    if (void* own = qzAnswer<CertStoreUNIXDB>(this, id)) return own;
    // The cast picks the CertStoreUpdate base of this object now, because the answer is returned
    // as void*, which cannot adjust the address later.
    return storeInterface(id, static_cast<CertStoreUpdate*>(this));
}

// Looked up anew on each call instead of being kept in a field, so a lost session is noticed at
// the next operation. getFileName relies on the WrongKind code thrown here.
UNIXDB& CertStoreUNIXDB::database() const {
    QzSessionPtr session = getSession();
    if (!session) throw QzException(QzErr::WrongKind);
    return UNIXDB::of(session.get());
}

QzCertificatePtr CertStoreUNIXDB::add(QzCertificate* certificate, unsigned int mode,
                                      unsigned int* added) {
    // Cleared first, because several ways out below return before the database is asked to store
    // anything.
    if (added) *added = 0;
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    // ROOT appears in neither test below, so it takes certificates with and without a key.
    bool const withKey = base->hasPrivateKey();
    if (kind == QzCertDatabase::MY && !withKey) return QzCertificatePtr();
    if ((kind == QzCertDatabase::AddressBook || kind == QzCertDatabase::CA) && withKey)
        return QzCertificatePtr();
    X509CertOpenSSL* x509 = qzX509Cert(certificate);
    if (!x509) return QzCertificatePtr();
    QzSessionPtr session = getSession();
    if (!qzQuery<Session>(session)) throw QzException(QzCertErr::NoPassphrase);

    // Stays empty unless Replace or ReplaceOlder finds an equal certificate. The stored one is
    // only noted here and handed over together with the new one at the end, so a failure over the
    // passphrase or the key leaves it in place.
    QzCertificatePtr replacing;
    if (mode != QzAddMode::Always) {
        QzBuffer const issuer = blobOf(base, QzCertProp::Issuer);
        QzBuffer const serial = blobOf(base, QzCertProp::Serial);
        QzCertificatePtr stored =
            findByID(issuer.getData(), issuer.getSize(), serial.getData(), serial.getSize());
        if (stored) {
            if (mode == QzAddMode::KeepNew) return QzCertificatePtr();
            if (mode == QzAddMode::ReturnOld) return stored;
            if (mode == QzAddMode::Replace) replacing = stored;
            if (mode == QzAddMode::ReplaceOlder) {
                QzDate oldStart, newStart;
                qzBaseCert(stored.get())->getDate(oldStart, QzCertProp::NotBefore);
                base->getDate(newStart, QzCertProp::NotBefore);
                // Only a strictly later start replaces: a stored certificate valid from 1 May
                // gives way to one from 2 May, while another one from 1 May is turned down.
                if (!(newStart > oldStart)) return QzCertificatePtr();
                replacing = stored;
            }
        }
    }
    // Only MY keeps the key; it is stored only under a passphrase.
    SimpleSecureBuffer encrypted;
    if (kind == QzCertDatabase::MY) {
        // Lives in this block only, so the passphrase is gone before the database call; what goes
        // on is the key encrypted under it.
        SimpleSecureBuffer passphrase;
        if (!qzGetNewKeyPassphrase(session.get(), x509, passphrase))
            throw QzException(QzCertErr::NoPassphrase,
                              L"no passphrase was given to store the private key under");
        if (!x509->getEncryptedPrivateKey(session.get(), encrypted,
                                          reinterpret_cast<char const*>(passphrase.getData())))
            throw QzException(QzCryptoErr::KeyWrap, L"the private key cannot be stored");
    }

    return database().addCertificate(kind, x509, encrypted, -1, added, replacing.get());
}

// The result of add is ignored, so a certificate that this kind does not take is passed over and
// the loop goes on. An exception from add does end it. For MY, each certificate that gets as far
// as the key step asks for a passphrase again.
void CertStoreUNIXDB::append(QzCertificateStore* store) {
    if (!store) throw QzException(QzErr::InvalidArgument);
    QzCertificateIteratorPtr all = store->getIterator(0);
    if (!all) throw QzException(QzErr::MissingObject);
    while (QzCertificatePtr next = all->next())
        add(next.get(), QzAddMode::ReplaceOlder, nullptr);
}

QzCertificateIteratorPtr CertStoreUNIXDB::getIterator(unsigned int flags) {
    return database().select(kind, 0, nullptr, flags);
}

QzCertificateIteratorPtr CertStoreUNIXDB::select(unsigned int count, QzSelect const* criteria,
                                                 unsigned int flags) {
    // No criteria with a count of 0 is allowed and makes the same database call as getIterator.
    if (!criteria && count) throw QzException(QzErr::MissingObject);
    return database().select(kind, count, criteria, flags);
}

QzCertificatePtr CertStoreUNIXDB::findByID(unsigned char const* issuer, unsigned int issuerSize,
                                           unsigned char const* serial, unsigned int serialSize) {
    return database().findByID(kind, issuer, issuerSize, serial, serialSize);
}

QzCertificatePtr CertStoreUNIXDB::findBySubject(wchar_t const* subject, unsigned int flags) {
    return database().findBySubject(kind, subject, flags);
}

QzCertificatePtr CertStoreUNIXDB::findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                                      unsigned int algorithm) {
    return database().findByPublicKeyHash(kind, hash, size, algorithm);
}

QzCertificateStorePtr CertStoreUNIXDB::copyToMemory() const {
    QzSessionPtr session = getSession();
    if (!session) throw QzException(QzErr::InvalidArgument);
    QzCertificateStorePtr memory = qzCreateCertificateStore(session.get(), 0x20, nullptr);
    if (!memory) throw QzException(QzErr::MissingObject);
    // The const_cast is needed because append takes a store it could change, while this method is
    // const.
    memory->append(const_cast<CertStoreUNIXDB*>(this));
    return memory;
}

// Makes a fresh copy, as save does, so the bound describes the certificates stored at this call;
// one added before save can make the container larger.
unsigned int CertStoreUNIXDB::sizeMax(unsigned int flags) const {
    QzCertificateStorePtr memory = copyToMemory();
    return qzBaseStore(memory.get())->sizeMax(flags);
}

unsigned int CertStoreUNIXDB::save(void* buffer, unsigned int size, unsigned int flags) const {
    QzCertificateStorePtr memory = copyToMemory();
    return qzBaseStore(memory.get())->save(buffer, size, flags);
}

// The bytes must yield a store before the first add, so data that gives none changes nothing here.
// The return value is the input size and does not tell how many certificates were taken.
unsigned int CertStoreUNIXDB::load(void const* data, unsigned int size, unsigned int) {
    QzSessionPtr session = getSession();
    if (!session) throw QzException(QzErr::InvalidArgument);
    QzCertificateStorePtr parsed = qzCreateCertificate(
        session.get(), static_cast<unsigned char const*>(data), size, nullptr, 0);
    if (!parsed) throw QzException(QzErr::InvalidArgument);
    append(parsed.get());
    return size;
}

bool CertStoreUNIXDB::setFriendlyName(QzCertificate* certificate, wchar_t const* name) {
    X509CertOpenSSL* x509 = qzX509Cert(certificate);
    if (!x509) return false;
    // Set on the caller's object before the database is updated, so the object carries the name
    // even when the update reports false.
    x509->setFriendlyName(name);
    return database().updateCertificateInfo(kind, x509);
}

bool CertStoreUNIXDB::remove(QzCertificate* certificate, unsigned int) {
    return database().deleteCertificate(kind, certificate);
}

QzCertificatePtr CertStoreUNIXDB::getIssuerCRL(QzCRL* crl) {
    return issuerOf(crl);
}

QzCRLIteratorPtr CertStoreUNIXDB::getCRL(QzCertificate* certificate, unsigned int) {
    QzBuffer hash;
    // Without a certificate the hash stays empty and the database gets size 0. A certificate that
    // has no key hash is an error instead, so it cannot pass for a call without one.
    if (certificate) {
        BaseCert* base = qzBaseCert(certificate);
        if (!base || !base->getBlob(hash, QzCertProp::KeySHA1) || hash.getSize() == 0)
            throw QzException(QzErr::InvalidArgument);
    }
    return database().getIteratorCRL(kind, hash.getData(), hash.getSize(), -1);
}

// The steps build on each other: the issuer is found first, its key then checks the signature, and
// its key hash names the group of CRLs that the new one is compared with.
QzCRLPtr CertStoreUNIXDB::addCRL(QzCRL* crl, unsigned int* added) {
    if (added) *added = 0;
    BaseCRL* base = qzBaseCRL(crl);
    if (!base) return QzCRLPtr();
    QzCertificatePtr issuer = getIssuerCRL(crl);
    if (!issuer) throw QzException(QzErr::InvalidArgument);
    X509CertOpenSSL* x509 = qzX509Cert(issuer.get());
    if (!x509 || !x509->verifyCRL(crl)) return QzCRLPtr();
    QzBuffer hash;
    if (!x509->getBlob(hash, QzCertProp::KeySHA1) || hash.getSize() == 0)
        throw QzException(QzErr::InvalidArgument);
    QzDate issued;
    base->getDate(issued, QzCertProp::CRLThisUpdate, 0);

    UNIXDB& db = database();
    std::vector<QzCRLPtr> older;
    bool seen = false;
    QzCRLIteratorPtr stored = db.getIteratorCRL(kind, hash.getData(), hash.getSize(), -1);
    while (QzCRLPtr next = stored ? stored->next() : QzCRLPtr()) {
        seen = true;
        BaseCRL* held = qzBaseCRL(next.get());
        QzDate date;
        // A stored CRL without a readable date counts as seen but is not put up for replacement.
        if (!held || !held->getDate(date, QzCertProp::CRLThisUpdate, 0)) continue;
        // The date decides and the version breaks a tie: with both dated 1 May, a stored version 1
        // is older than a new version 2.
        if (date < issued || (date == issued && held->getVersion() < base->getVersion()))
            older.push_back(next);
    }
    // Something is stored and none of it is older, so the new CRL is dropped. The loop has used up
    // the iterator, hence the reset before the first stored CRL is returned. For an issuer's first
    // CRL seen is false and the CRL goes in.
    if (older.empty() && seen) {
        stored->reset();
        return stored->next();
    }
    return db.addCRL(kind, crl, hash.getData(), hash.getSize(), older, added);
}

bool CertStoreUNIXDB::removeCRL(QzCRL* crl) {
    return database().deleteCRL(kind, crl);
}

QzString CertStoreUNIXDB::getFileName() {
    try {
        return database().getFileName(kind);
    } catch (QzException const& e) {
        // A lost session keeps its own code; the other QzException failures are reported as an
        // unreadable store.
        if (e.code == QzErr::WrongKind) throw;
        throw QzException(QzCertErr::StoreUnreadable);
    }
}

// Static, because the caller has a session and a row but needs no store object; the kind is the
// argument, not the field.
QzCertificatePtr CertStoreUNIXDB::getCertByQuery(QzSession* session, uint32_t kind, int64_t rowId) {
    return UNIXDB::of(session).getCertByQuery(kind, rowId);
}

X509CertOpenSSLPtr CertStoreUNIXDB::buildChain(QzSession* session, X509CertOpenSSL* certificate,
                                               QzDate* date, uint32_t* status,
                                               uint32_t* selfSigned) {
    return UNIXDB::of(session).buildChain(certificate, date, status, selfSigned);
}

QzString qzGetFileNameUNIXDB(QzCertificateStore* store) {
    CertStoreUNIXDB* database = qzQuery<CertStoreUNIXDB>(store);
    return database ? database->getFileName() : QzString();
}
