/*
 * Looks for one certificate in several stores in turn and stops at the first hit. The public finds
 * check their arguments, wrap a single-store query in a lambda and hand it to find, which decides
 * from the flags which stores are asked. createStore opens a standard store when find needs it,
 * and the opened store stays in its member for later searches. Nothing here takes a lock, so calls
 * on one object from several threads need outside ordering.
 */
#include "certs/CertSearch.h"

#include <new>

#include "certs/BaseCertStore.h"
#include "certs/CertFactories.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kOwnStore = 0xF0001;
constexpr unsigned int kAddressBookStore = 0xF0002;
constexpr unsigned int kRootStore = 0x30005;

}  // namespace

QzCertificateSearchPtr qzCreateCertificateSearch(QzSession* session, unsigned int flags) {
    if (!session || flags) throw QzException(QzErr::InvalidArgument);
    // The temporary pointer holds the new object until the interface pointer has taken its own
    // reference.
    return QzCertificateSearchPtr(CertSearch::create(session).get());
}

QzPtr<CertSearch, CertSearch> CertSearch::create(QzSession* session) {
    return qzMake<CertSearch>(session);
}

void* CertSearch::getInterface(unsigned int id) {
    return qzAnswer<QzCertificateSearch, CertSearch>(this, id);
}

void CertSearch::addStore(QzCertificateStore* store) {
    if (!store) throw QzException(QzErr::InvalidArgument);
    try {
        // There is no check for duplicates: a store added twice is asked twice.
        added.emplace_back(store);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

void CertSearch::clearStoreList() {
    // Standard stores that are already open stay open.
    added.clear();
}

QzCertificateStorePtr CertSearch::createStore(unsigned int type) {
    // create accepts a null session, and such a search can ask only the added stores.
    if (!session) return QzCertificateStorePtr();
    try {
        return qzCreateCertificateStore(session.get(), type, nullptr);
    } catch (QzException const& e) {
        // An empty result lets find go on to the next store.
        if (e.code == QzCryptoErr::OpenSSL) return QzCertificateStorePtr();
        throw QzException(e.code);
    }
}

template <class Ask>
QzCertificatePtr CertSearch::find(unsigned int flags, Ask ask) {
    // With Own and Roots set, the added stores are asked first, then own, then roots; the address
    // book is neither opened nor asked.
    if (!(flags & QzSearchFlag::SkipAdded)) {
        for (QzCertificateStorePtr const& store : added)
            if (QzCertificatePtr found = ask(store.get())) return found;
    }
    struct Standard {
        unsigned int flag;
        // Points at the member, so that a store opened in the loop is kept.
        QzCertificateStorePtr* held;
        unsigned int type;
    } const standard[] = {
        {QzSearchFlag::Own, &own, kOwnStore},
        {QzSearchFlag::AddressBook, &addressBook, kAddressBookStore},
        {QzSearchFlag::Roots, &roots, kRootStore},
    };
    for (Standard const& s : standard) {
        if (!(flags & s.flag)) continue;
        // A store that could not be opened leaves the member null, so the next find tries again.
        if (!*s.held) *s.held = createStore(s.type);
        if (*s.held)
            if (QzCertificatePtr found = ask(s.held->get())) return found;
    }
    return QzCertificatePtr();
}

QzCertificatePtr CertSearch::findByID(unsigned char const* issuer, unsigned int issuerSize,
                                      unsigned char const* serial, unsigned int serialSize,
                                      unsigned int flags) {
    if (!issuer || !issuerSize || !serial || !serialSize) throw QzException(QzErr::InvalidArgument);
    return find(flags, [&](QzCertificateStore* store) {
        // A store that is no BaseCertStore yields an empty result, and the search goes on.
        BaseCertStore* base = qzBaseStore(store);
        return base ? base->findByID(issuer, issuerSize, serial, serialSize) : QzCertificatePtr();
    });
}

QzCertificatePtr CertSearch::findBySubject(wchar_t const* subject, unsigned int flags) {
    if (!subject) throw QzException(QzErr::InvalidArgument);
    // The remaining bits only choose stores, so they are not passed on.
    unsigned int const handed = flags & QzSearchFlag::SubjectBits;
    return find(flags, [&](QzCertificateStore* store) {
        BaseCertStore* base = qzBaseStore(store);
        return base ? base->findBySubject(subject, handed) : QzCertificatePtr();
    });
}

QzCertificatePtr CertSearch::findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                                 unsigned int algorithm, unsigned int flags) {
    if (!hash || size == 0) throw QzException(QzErr::InvalidArgument);
    return find(flags, [&](QzCertificateStore* store) {
        BaseCertStore* base = qzBaseStore(store);
        return base ? base->findByPublicKeyHash(hash, size, algorithm) : QzCertificatePtr();
    });
}
