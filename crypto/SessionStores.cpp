// The session's certificate stores: how a type word chooses, composes and
// caches them, where the OpenPGP key rings are found, and the trust material
// built from the CA and ROOT stores. The stores themselves come from the
// certificates subsystem through the registered hooks.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "crypto/Session.h"
#include "foundation/QzCertServices.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"

namespace {

std::mutex g_servicesMutex;
QzCertServices g_services;

// A directly made store (one database store or one key ring) is cached
// without the composite request bits; a composite with them, and marked as
// a composite: the key rings of AddressBook (0x80002) would otherwise share
// their key with the public ring alone, and each would replace the other.
constexpr uint32_t kDirectKeyMask = 0xAFFFF;
constexpr uint32_t kCompositeKeyMask = 0xFFFFF;
constexpr uint32_t kCompositeKey = 0x100000;
constexpr uint32_t kRequestBits = Qz_STORE_DATABASE | Qz_STORE_KEYRING;

struct NamedKind {
    wchar_t const* name;
    uint32_t kind;
};
constexpr NamedKind kStoreNames[] = {
    {L"MY", QzCertDatabase::MY},
    {L"AddressBook", QzCertDatabase::AddressBook},
    {L"CA", QzCertDatabase::CA},
    {L"ROOT", QzCertDatabase::ROOT},
};

// 0 for a name that is none of the four.
uint32_t kindOfName(wchar_t const* name) {
    for (NamedKind const& entry : kStoreNames)
        if (QzString::compareIgnoreCase(name, entry.name) == 0) return entry.kind;
    return 0;
}

bool isDatabaseKind(uint32_t kind) {
    return kind == QzCertDatabase::MY || kind == QzCertDatabase::AddressBook ||
           kind == QzCertDatabase::CA || kind == QzCertDatabase::ROOT;
}

struct KeyRing {
    unsigned int pathIndex;
    char const* variable;
    wchar_t const* defaults[2];  // under the home folder, tried in order
};
constexpr KeyRing kSecretRing = {
    1, "Qz_OPENPGP_SECRET_RING", {L"/.pgp/secring.skr", L"/.gnupg/secring.gpg"}};
constexpr KeyRing kPublicRing = {
    2, "Qz_OPENPGP_PUBLIC_RING", {L"/.pgp/pubring.pkr", L"/.gnupg/pubring.gpg"}};

// The key ring named, opened for reading; empty when it is no regular file
// or cannot be opened. The name is used as it stands: no expansion, and
// nothing but a file is opened - a FIFO or device would block the session,
// which holds its lock while it reads the ring.
QzPtr<QzStream, QzStream> openKeyRing(QzString const& name) {
    std::string const narrow = qzfs::narrow(name.c_str());
    struct stat status;
    if (stat(narrow.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return QzPtr<QzStream, QzStream>();
    }
    unsigned int error = 0;
    return qzCreateFileStream(name.c_str(), 1, 1, Qz_FILE_OPEN_EXISTING, &error, nullptr, 0);
}

void cacheStore(std::map<uint32_t, QzCertificateStorePtr>& cache, uint32_t key,
                QzCertificateStorePtr const& store) {
    try {
        cache[key] = store;
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

// Copies the X.509 certificates of store into anchors and onto chain (each
// where given), then - when at least one was taken - the store's X.509 CRLs
// into crls. The number of certificates taken.
unsigned int addStoreToX509Store(QzCertServices const& services, X509_STORE* anchors,
                                 STACK_OF(X509) * chain, X509_STORE* crls,
                                 QzCertificateStore* store) {
    if (!store || (!anchors && !chain) || !services.certificateX509) return 0;

    unsigned int added = 0;
    QzCertificateIteratorPtr const certificates = store->getIterator(0);
    if (!certificates) return 0;
    while (QzCertificatePtr const certificate = certificates->next()) {
        void* part = certificate->getInterface(QzIid::X509CertOpenSSL);
        X509* x509 = part ? services.certificateX509(part) : nullptr;
        if (!x509) continue;
        if (anchors && X509_STORE_add_cert(anchors, x509) != 1) {
            ERR_clear_error();
            continue;
        }
        if (chain) {
            // The stack holds its own reference: a certificate object may go
            // (deleted from its store) while the session still offers it.
            if (X509_up_ref(x509) != 1) throw QzException(QzErr::OutOfMemory);
            if (sk_X509_push(chain, x509) <= 0) {
                X509_free(x509);
                throw QzException(QzErr::OutOfMemory);
            }
        }
        ++added;
    }
    if (added == 0 || !crls || !services.crlX509) return added;

    auto* update = qzQuery<QzCertificateStoreUpdate>(store);
    if (!update) return added;
    QzCRLIteratorPtr const list = update->getCRL(nullptr, 0);
    if (!list) return added;
    while (QzCRLPtr const crl = list->next()) {
        X509_CRL* x509 = services.crlX509(crl.get());
        if (x509 && X509_STORE_add_crl(crls, x509) != 1) ERR_clear_error();
    }
    return added;
}

}  // namespace

QzCertServices qzRegisterCertServices(QzCertServices const& services) {
    std::lock_guard<std::mutex> hold(g_servicesMutex);
    QzCertServices const previous = g_services;
    g_services = services;
    return previous;
}

QzCertServices qzGetCertServices() {
    std::lock_guard<std::mutex> hold(g_servicesMutex);
    return g_services;
}

QzCertificateStorePtr Session::makeCollection(uint32_t type) {
    auto const make = qzGetCertServices().createCollection;
    return make ? make(this, type) : QzCertificateStorePtr();
}

QzCertificateStorePtr Session::createStore(unsigned int type, wchar_t const* name) {
    QzCriticalSection hold(lock);
    type &= ~Qz_STORE_IGNORED;
    if (!(getRealFlags() & QzSessionFlag::KeyRings)) type &= ~Qz_STORE_KEYRING;

    uint32_t kind = type & Qz_STORE_KIND_MASK;
    if (kind == 0) {
        kind = (!name || !*name) ? Qz_STORE_KIND_MEMORY : kindOfName(name);
        type |= kind;
    }
    if (kind == Qz_STORE_KIND_MEMORY) return makeCollection(type);
    if (!isDatabaseKind(kind)) throw QzException(QzErr::InvalidArgument);

    // The CA and ROOT stores exist only in the database.
    if ((kind == QzCertDatabase::CA || kind == QzCertDatabase::ROOT) && (type & Qz_STORE_KEYRING)) {
        if (!(type & Qz_STORE_DATABASE)) throw QzException(QzErr::InvalidArgument);
        type &= ~Qz_STORE_KEYRING;
    }

    uint32_t const requests = type & kRequestBits;
    if (requests == 0) return getStore(type, name);

    uint32_t const key = (type & kCompositeKeyMask) | kCompositeKey;
    if (auto const found = storeCache.find(key); found != storeCache.end() && found->second) {
        return found->second;
    }

    // Database members first, then the key rings.
    std::vector<uint32_t> members;
    try {
        if (kind == QzCertDatabase::AddressBook)
            members = {QzCertDatabase::MY, QzCertDatabase::AddressBook};
        else
            members = {kind};
        if (requests == kRequestBits) {
            size_t const count = members.size();
            for (size_t i = 0; i < count; ++i)
                members.push_back(members[i] | Qz_STORE_KEYRING);
        } else if (requests == Qz_STORE_KEYRING) {
            for (uint32_t& member : members)
                member |= Qz_STORE_KEYRING;
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    if (members.size() == 1) return getStore(type, name);

    QzCertificateStorePtr collection = makeCollection(kind);
    if (!collection) return collection;
    for (uint32_t member : members) {
        try {
            if (QzCertificateStorePtr part = getStore(member, nullptr)) {
                collection->append(part.get());
            }
        } catch (QzException const&) {
            // A member that cannot be made is left out; the rest still serve.
        }
    }
    cacheStore(storeCache, key, collection);
    return collection;
}

QzCertificateStorePtr Session::getStore(unsigned int type, wchar_t const* name) {
    uint32_t kind = type & Qz_STORE_KIND_MASK;
    if (kind == 0 && name && *name) {
        // Resolved here as well, so that a named store has its kind's key.
        kind = kindOfName(name);
        type |= kind;
    }
    uint32_t const key = type & kDirectKeyMask;
    if (auto const found = storeCache.find(key); found != storeCache.end() && found->second) {
        return found->second;
    }
    QzCertServices const services = qzGetCertServices();

    if (type & Qz_STORE_KEYRING) {
        QzPtr<QzStream, QzStream> ring = getKeyRingPGP(type);
        if (!ring || !services.createKeyRingCollection) return QzCertificateStorePtr();
        QzCertificateStorePtr store = services.createKeyRingCollection(this, ring.get(), type);
        if (store) cacheStore(storeCache, key, store);
        return store;
    }

    if (!isDatabaseKind(kind)) throw QzException(QzErr::InvalidArgument);
    QzCertificateStorePtr store = services.createDatabaseStore
                                      ? services.createDatabaseStore(this, type, name)
                                      : QzCertificateStorePtr();
    // Even an empty result is kept; an empty entry is tried again next time.
    cacheStore(storeCache, key, store);
    return store;
}

QzPtr<QzStream, QzStream> Session::getKeyRingPGP(unsigned int type) {
    uint32_t const kind = type & Qz_STORE_KIND_MASK;
    KeyRing const* ring = kind == QzCertDatabase::MY            ? &kSecretRing
                          : kind == QzCertDatabase::AddressBook ? &kPublicRing
                                                                : nullptr;
    if (!ring) return QzPtr<QzStream, QzStream>();

    // A name from the path or the environment is tried once and kept, even
    // when it does not open.
    QzString& path = paths[ring->pathIndex];
    if (!path.isEmpty()) return openKeyRing(path);
    char const* const named = std::getenv(ring->variable);
    if (named && *named) {
        path = QzString(named, static_cast<unsigned int>(std::strlen(named)), QZ_CP_LOCALE);
        return openKeyRing(path);
    }

    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    QzString home;
    if (!g_pFileSystem->getUserDirectory(home, 0)) return QzPtr<QzStream, QzStream>();
    for (wchar_t const* tail : ring->defaults) {
        QzString candidate(home);
        candidate.append(tail);
        if (QzPtr<QzStream, QzStream> opened = openKeyRing(candidate)) {
            path = std::move(candidate);
            return opened;
        }
    }
    return QzPtr<QzStream, QzStream>();
}

QzString Session::publicKeyRingsSearched(wchar_t const* named) {
    if (named && *named) return QzString(named);
    char const* const variable = std::getenv(kPublicRing.variable);
    if (variable && *variable)
        return QzString(variable, static_cast<unsigned int>(std::strlen(variable)), QZ_CP_LOCALE);
    QzString home;
    if (!g_pFileSystem || !g_pFileSystem->getUserDirectory(home, 0)) home = QzString(L"~");
    QzString rings;
    for (wchar_t const* tail : kPublicRing.defaults) {
        if (!rings.isEmpty()) rings.append(L" or ");
        rings.append(home.c_str());
        rings.append(tail);
    }
    return rings;
}

X509_STORE* Session::getStoreCA(STACK_OF(X509) * &chain) {
    QzCertificateStorePtr const root =
        createStore(Qz_STORE_IGNORED | QzCertDatabase::ROOT, nullptr);
    QzCertificateStorePtr const ca = createStore(Qz_STORE_IGNORED | QzCertDatabase::CA, nullptr);

    QzCriticalSection hold(lock);
    if (!trustAnchors) {
        // Built apart and taken over only when complete: a failure leaves
        // nothing half made behind, and the next call tries again.
        std::unique_ptr<X509_STORE, X509StoreFree> anchors(X509_STORE_new());
        if (!anchors) throw QzException(QzErr::OutOfMemory);
        STACK_OF_X509_Auto built(true);
        built.reset(sk_X509_new_null());
        if (!built.get()) throw QzException(QzErr::OutOfMemory);

        QzCertServices const services = qzGetCertServices();
        // Only ROOT certificates are trusted; CA certificates are offered
        // as intermediates, which a chain must still lead to a root through.
        addStoreToX509Store(services, anchors.get(), nullptr, anchors.get(), root.get());
        addStoreToX509Store(services, nullptr, built.get(), anchors.get(), ca.get());
        trustAnchors = std::move(anchors);
        intermediates.reset(built.release());
    }
    chain = intermediates.get();
    return trustAnchors.get();
}

QzCertificateStorePtr Session::createMemStore(QzCertificateStore*, unsigned int type) {
    QzCertificateStorePtr made = makeCollection(type);
    if (type & Qz_STORE_APPEND_STORE) {
        if (!made) throw QzException(QzErr::MissingObject);
        if (QzCertificateStorePtr appended = createStore(type, nullptr)) {
            made->append(appended.get());
        }
    }
    return made;
}
