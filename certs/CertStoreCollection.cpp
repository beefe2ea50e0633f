/*
 * Keeps certificates in memory in two lists, split by kind, and shows those of linked stores
 * beside them. Certificates enter through add, which append and addCertificates also use; it picks
 * the list and turns the mode into a rule for equal certificates. For reading, getIterator and
 * select chain one iterator per linked store and then one over the own lists, whose steps come
 * back to getNext. The lock cannot be taken twice by one thread, so a method holding it must not
 * call one that takes it, such as getType or add.
 */
#include "certs/CertStoreCollection.h"

#include <cstring>
#include <new>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Only the low 16 bits tell the kind: type 0xF0001 is kept as 1, which is kMY.
constexpr uint32_t kKindMask = 0xFFFF;
constexpr uint32_t kMY = 1;
constexpr uint32_t kAddressBook = 2;
constexpr uint32_t kCA = 4;

// The kinds append may link. Kind 5, as in 0x30005, is not among them, so its certificates are
// copied.
bool isLinkableKind(uint32_t kind) {
    return kind == kMY || kind == kAddressBook || kind == kCA;
}

bool alwaysTrue(BaseCert*, BaseCert*) {
    return true;
}

// The incoming certificate starts no earlier than the one stored.
bool isNotOlder(BaseCert* existing, BaseCert* incoming) {
    if (!existing) return true;
    if (!incoming) return false;
    QzDate old, now;
    existing->getDate(old, QzCertProp::NotBefore);
    incoming->getDate(now, QzCertProp::NotBefore);
    // Equal start dates count as not older, so the incoming certificate then replaces the stored
    // one.
    return static_cast<uint64_t>(now.getStdTime64()) >= static_cast<uint64_t>(old.getStdTime64());
}

// The index of a certificate kind; another kind: 104.
unsigned int listOf(BaseCert* base) {
    // The result is an index into lists. getNext and the saving code rely on the same order, 0 for
    // X.509 and 1 for OpenPGP.
    unsigned int const type = base->getType();
    if (type == QzCertKind::X509) return 0;
    if (type == QzCertKind::OpenPGP) return 1;
    throw QzException(QzErr::InvalidArgument);
}

// Serves the chained iterators as well as the vectors of links and CRLs, so that a failed
// allocation reaches callers as a QzException in each case.
template <class Element, class Iterator>
void pushInto(Iterator& iterator, Element const& element) {
    try {
        iterator.push_back(element);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

using Chain = IteratorIterator<QzCertificatePtr>;
using ChainPtr = QzPtr<Chain, Chain>;

// Reserves one place per linked store and one for the own lists: three links reserve four.
ChainPtr newChain(size_t links) {
    ChainPtr chain = qzMake<Chain>();
    try {
        chain->reserve(links + 1);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return chain;
}

}  // namespace

CertStoreCollection::CertStoreCollection(QzSession* session, uint32_t type)
    : storeType(type & kKindMask) {
    setSession(session);
}

CertStoreCollection::~CertStoreCollection() {
    close();
    // close empties only the certificate lists, so the CRLs and links are released here.
    crls.clear();
    linked.clear();
}

CertStoreCollectionPtr CertStoreCollection::create(QzSession* session, unsigned int type) {
    if (!session) throw QzException(QzErr::MissingObject);
    CertStoreCollection* made = nullptr;
    try {
        made = new CertStoreCollection(session, type);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return CertStoreCollectionPtr(made);
}

void* CertStoreCollection::getInterface(unsigned int id) {
    // Its saved form is the PKCS#7 container of its certificates.
    if (void* own = qzAnswer<CertStoreCollection, QzPersistMemory>(this, id)) return own;
    // The update part is passed with the address of its own base, which can differ from that of
    // the object because the class has several bases.
    return storeInterface(id, static_cast<CertStoreUpdate*>(this));
}

unsigned int CertStoreCollection::getType() {
    // Code that already holds the lock reads storeType directly, as add and getIterator do.
    QzCriticalSection hold(lock);
    return storeType;
}

QzCertificatePtr CertStoreCollection::add(QzCertificate* certificate, unsigned int mode,
                                          unsigned int* added) {
    // Set before the checks, so that a refusal or an exception leaves 0.
    if (added) *added = 0;
    QzCriticalSection hold(lock);
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    // Other kinds, such as 5 or the 0 that close leaves behind, take certificates with and without
    // a private key.
    uint32_t const kind = storeType & kKindMask;
    if ((kind == kAddressBook || kind == kCA) && base->hasPrivateKey()) return QzCertificatePtr();
    if (kind == kMY && !base->hasPrivateKey()) return QzCertificatePtr();

    unsigned int const list = listOf(base);
    bool always = false;
    // The mode becomes either always or a rule that compares the stored certificate with the
    // incoming one; other modes leave both unset.
    BaseCertList::Replace replace = nullptr;
    if (mode == QzAddMode::Replace)
        replace = &alwaysTrue;
    else if (mode == QzAddMode::Always)
        always = true;
    else if (mode == QzAddMode::ReplaceOlder)
        replace = &isNotOlder;
    unsigned int stored = 0;
    BaseCertPtr held = lists[list].add(base, stored, always, replace);
    if (added) *added = stored;
    return QzCertificatePtr(static_cast<QzCertificate*>(held.get()));
}

bool CertStoreCollection::removeCertificate(QzCertificate* certificate) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    // Needs no lock, as listOf looks only at the certificate; a kind that fits neither list
    // throws.
    unsigned int const list = listOf(base);
    QzCriticalSection hold(lock);
    return lists[list].remove(base);
}

bool CertStoreCollection::remove(QzCertificate* certificate, unsigned int) {
    return removeCertificate(certificate);
}

bool CertStoreCollection::setFriendlyName(QzCertificate*, wchar_t const*) {
    // This store changes no names, and false tells the caller so.
    return false;
}

void CertStoreCollection::append(QzCertificateStore* store) {
    // A store linked to itself would make getIterator call itself while it holds the lock.
    if (!store || store == asStore()) throw QzException(QzErr::InvalidArgument);
    // getType releases the lock before returning, so it can be taken again for the link below.
    uint32_t const own = getType() & kKindMask;
    BaseCertStore* base = qzBaseStore(store);
    // A store that is no BaseCertStore counts as kind 0. Own kind 1 with theirs 2 links; own kind
    // 1 with theirs 5 or 0 copies.
    uint32_t const theirs = base ? base->getType() & kKindMask : 0;
    if (isLinkableKind(own) && isLinkableKind(theirs)) {
        QzCriticalSection hold(lock);
        pushInto(linked, QzCertificateStorePtr(store));
        return;
    }
    QzCertificateIteratorPtr all = store->getIterator(0);
    if (!all) throw QzException(QzErr::MissingObject);
    // Runs without the lock because add takes it for each certificate. One that add refuses is
    // passed over: going into kind 4, a certificate with a private key is left out and the loop
    // continues. An exception ends the copying, and what was added before it stays.
    while (QzCertificatePtr next = all->next()) {
        add(next.get(), QzAddMode::ReplaceOlder, nullptr);
        if (BaseCertOpenSSL* x509 = qzQuery<BaseCertOpenSSL>(next)) x509->setValidationStore(this);
    }
}

QzCertificateIteratorPtr CertStoreCollection::getInternalIterator(unsigned int flags) {
    // Asking for signing certificates of one kind also narrows the walk to that kind. When both
    // kinds' bits end up set, neither comparison in getNext matches and both lists are walked.
    if (flags & QzIterFlag::X509Sign) flags |= QzIterFlag::X509Only;
    if (flags & QzIterFlag::PGPSign) flags |= QzIterFlag::OpenPGPOnly;
    CertStoreCollectionPos start;
    start.flags = flags;
    start.list = (flags & 3) == QzIterFlag::OpenPGPOnly ? 1 : 0;
    using Live = LiveObjectIterator<QzCertificatePtr, CertStoreCollectionPos>;
    // The helper is a private base, so this conversion is possible only inside the class.
    LiveObjectIteratorHelper<QzCertificatePtr, CertStoreCollectionPos>* const walker = this;
    return qzMake<Live>(start, walker,
                        static_cast<QzObject*>(static_cast<QzCertificateStore*>(this)));
}

QzCertificatePtr CertStoreCollection::getNext(CertStoreCollectionPos& position) {
    uint32_t const which = position.flags & 3;
    uint32_t const first = which == QzIterFlag::OpenPGPOnly ? 1 : 0;
    uint32_t const last = which == QzIterFlag::X509Only ? 0 : 1;
    // After the last list position.list stands one beyond it, so further steps return empty at
    // once.
    if (position.list < first || position.list > last) return QzCertificatePtr();

    // Held for one step only. The lists may change between steps, which is why the position holds
    // an id and an index and no iterator into the map.
    QzCriticalSection hold(lock);
    while (position.list <= last) {
        auto const& groups = lists[position.list].groups();
        auto at = groups.begin();
        if (position.element < 0) {
            position.element = 0;
        } else {
            // Finds the same group or, if it went, the next one. Standing at id 7, element 2, with
            // 7 gone and 9 next, the walk goes on at id 9, element 0.
            at = groups.lower_bound(position.entry);
            // The group stood at went: go on from the start of the next.
            if (at != groups.end() && at->first != position.entry) position.element = 0;
        }
        for (; at != groups.end(); ++at, position.element = 0) {
            position.entry = at->first;
            BaseCertList::Group const* group = at->second.get();
            while (group && static_cast<size_t>(position.element) < group->size()) {
                // The index moves on before the filter is asked, so the next step starts behind
                // this certificate whether it was returned or passed over.
                BaseCertPtr const& candidate = (*group)[static_cast<size_t>(position.element++)];
                auto* certificate = static_cast<QzCertificate*>(candidate.get());
                if (shouldInclude(certificate, position.flags))
                    return QzCertificatePtr(certificate);
            }
        }
        ++position.list;
        // Makes the next list start at its first group; the id in entry belongs to the list just
        // finished.
        position.element = -1;
    }
    return QzCertificatePtr();
}

QzCertificateIteratorPtr CertStoreCollection::getIterator(unsigned int flags) {
    QzCriticalSection hold(lock);
    ChainPtr chain = newChain(linked.size());
    uint32_t const kind = storeType & kKindMask;
    // The kind's own condition is added to the caller's flags and so reaches the linked stores
    // too. A MY store asked for 0x20 ends up with 0x30, which no certificate can meet, and the
    // caller gets an empty chain, not null.
    if (kind == kAddressBook || kind == kCA) flags |= QzIterFlag::WithoutKey;
    if (kind == kMY) flags |= QzIterFlag::WithKey;
    if ((flags & (QzIterFlag::WithKey | QzIterFlag::WithoutKey)) ==
        (QzIterFlag::WithKey | QzIterFlag::WithoutKey))
        return QzCertificateIteratorPtr(chain.get());
    for (QzCertificateStorePtr const& store : linked)
        if (QzCertificateIteratorPtr part = store->getIterator(flags)) pushInto(*chain, part);
    pushInto(*chain, getInternalIterator(flags));
    return QzCertificateIteratorPtr(chain.get());
}

QzCertificateIteratorPtr CertStoreCollection::select(unsigned int count, QzSelect const* criteria,
                                                     unsigned int flags) {
    if (!criteria && count) throw QzException(QzErr::MissingObject);
    if (count == 0) return getIterator(flags);
    std::vector<QzCertificateStorePtr> links;
    {
        // The links are copied so that the lock is free again while other stores run their own
        // selection.
        QzCriticalSection hold(lock);
        links = linked;
    }
    ChainPtr chain = newChain(links.size());
    if ((flags & (QzIterFlag::WithKey | QzIterFlag::WithoutKey)) ==
        (QzIterFlag::WithKey | QzIterFlag::WithoutKey))
        return QzCertificateIteratorPtr(chain.get());
    bool const any = (flags & QzIterFlag::AnyCriterion) != 0;
    for (QzCertificateStorePtr const& store : links) {
        // A BaseCertStore applies the criteria itself; the certificates of another store are
        // iterated and filtered here.
        BaseCertStore* base = qzBaseStore(store.get());
        QzCertificateIteratorPtr part =
            base ? base->select(count, criteria, flags)
                 : select(store->getIterator(flags), count, criteria, any);
        if (part) pushInto(*chain, part);
    }
    if (QzCertificateIteratorPtr own = select(getInternalIterator(flags), count, criteria, any))
        pushInto(*chain, own);
    return QzCertificateIteratorPtr(chain.get());
}

QzCRLPtr CertStoreCollection::addCRL(QzCRL* crl, unsigned int* added) {
    if (added) *added = 0;
    if (!crl) return QzCRLPtr();
    QzCriticalSection hold(lock);
    // CRLs are not compared on entry, so adding one twice holds it twice; removeCRL then removes
    // both.
    pushInto(crls, QzCRLPtr(crl));
    if (added) *added = 1;
    return QzCRLPtr(crl);
}

bool CertStoreCollection::removeCRL(QzCRL* crl) {
    BaseCRL* base = qzBaseCRL(crl);
    // The result is true on each path, also when nothing was removed.
    if (!base) return true;
    QzCriticalSection hold(lock);
    // Goes from the back, so that erasing does not shift entries still to be checked: with four
    // entries, erasing index 2 moves only index 3, which was already looked at.
    for (size_t i = crls.size(); i > 0; --i)
        if (base->isEqual(crls[i - 1].get())) crls.erase(crls.begin() + static_cast<long>(i - 1));
    return true;
}

QzCRLIteratorPtr CertStoreCollection::getCRL(QzCertificate* certificate, unsigned int) {
    QzBuffer subject;
    BaseCert* base = qzBaseCert(certificate);
    // Without a readable, non-empty subject the filter is off and each CRL is listed.
    bool const filter = base && base->getBlob(subject, QzCertProp::Subject) && subject.getSize();
    QzPtr<ObjectIterator<QzCRLPtr>> list = qzMake<ObjectIterator<QzCRLPtr>>();
    bool kept = false;
    QzCriticalSection hold(lock);
    for (QzCRLPtr const& crl : crls) {
        if (filter) {
            // Issuer and subject are compared byte for byte, sizes first, so that memcmp stays
            // within both buffers.
            BaseCRL* held = qzBaseCRL(crl.get());
            QzBuffer issuer;
            if (!held || !held->getBlob(issuer, QzCertProp::Issuer, 0) ||
                issuer.getSize() != subject.getSize() ||
                std::memcmp(issuer.getData(), subject.getData(), subject.getSize()) != 0)
                continue;
        }
        pushInto(*list, crl);
        kept = true;
    }
    // Callers must test the result, since no match gives a null iterator and not an empty one.
    return kept ? QzCRLIteratorPtr(list.get()) : QzCRLIteratorPtr();
}

QzCertificatePtr CertStoreCollection::getIssuerCRL(QzCRL* crl) {
    return issuerOf(crl);
}

void CertStoreCollection::close() {
    QzCriticalSection hold(lock);
    // With type 0, add applies no private key condition and append copies where it might have
    // linked.
    storeType = 0;
    lists[0].clear();
    lists[1].clear();
}

// Unlike close, takes no lock and keeps the store type.
void CertStoreCollection::clearList() noexcept {
    lists[0].clear();
    lists[1].clear();
}

void CertStoreCollection::addCertificates(STACK_OF(X509) * certificates) {
    if (!certificates) return;
    QzSessionPtr session = getSession();
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509CertOpenSSLPtr made = X509CertOpenSSL::create(sk_X509_value(certificates, i), nullptr);
        // Done before add, so that the certificate already has its session when others can reach
        // it through the store.
        if (session) made->setSession(session.get());
        add(static_cast<QzCertificate*>(made.get()), QzAddMode::ReplaceOlder, nullptr);
        made->setValidationStore(this);
    }
}
