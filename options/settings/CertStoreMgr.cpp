// The certificate-store manager: the configured entries opened lazily,
// names looked up through them in order, and what each lookup accepts.
#include "options/settings/CertStoreMgr.h"

#include <cstring>
#include <new>
#include <vector>

#include "certs/BaseCert.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertificateID.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzString.h"

namespace {

QzCertDirectoryRoad g_directoryRoad;

struct NamePrefix {
    wchar_t const* prefix;
    unsigned int kind;
};
// Tried in this order; the first that starts the name wins.
constexpr NamePrefix kPrefixes[] = {
    {L"e=", QzCertNameKind::Email},    {L"cn=", QzCertNameKind::CommonName},
    {L"f=", QzCertNameKind::Friendly}, {L"kid=0x", QzCertNameKind::KeyId},
    {L"kid=", QzCertNameKind::KeyId},  {L"0x", QzCertNameKind::KeyId},
};

// The match bit of findBySubject for a kind.
unsigned int matchBit(unsigned int kind) {
    switch (kind) {
        case QzCertNameKind::CommonName:
            return QzSubjectFlag::Name;
        case QzCertNameKind::Email:
            return QzSubjectFlag::Email;
        case QzCertNameKind::KeyId:
            return QzSubjectFlag::KeyID;
        default:
            return 0;
    }
}

// Store selection of the search: the personal store, the address book and
// the root store, after any stores added to it.
constexpr unsigned int kDefaultStores = 0x7;
constexpr unsigned int kPersonalStore = 0x1;
// Directory search flags: the purpose, and the base of every search.
constexpr unsigned int kDirectoryEncrypt = 0x106;
constexpr unsigned int kDirectorySign = 0x206;

bool startsWith(wchar_t const* text, wchar_t const* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != *prefix) return false;
    return true;
}

template <class Face>
Face* faceOf(QzCertStoreData* data, unsigned int id) {
    return data ? static_cast<Face*>(data->getInterface(id)) : nullptr;
}

bool equalsIgnoreCase(QzString const& text, wchar_t const* other) {
    return QzString::compareIgnoreCase(text.c_str(), other) == 0;
}

// The stores of the default entry that a name can match in: the personal
// store and the address book.
constexpr unsigned int kSearchedStores[] = {0xF0001, 0xF0002};

QzString subjectOf(QzCertificate* certificate) {
    QzString text;
    if (BaseCert* cert = qzBaseCert(certificate)) cert->getText(text, QzCertProp::Subject);
    return text;
}

// The same OpenPGP key under another of its user IDs: one person, not a
// rival (its certificate ID's issuer part is the primary key's ID).
bool sameOpenPGPKey(QzCertificate* one, QzCertificate* other) {
    BaseCert* const a = qzBaseCert(one);
    BaseCert* const b = qzBaseCert(other);
    if (!a || !b || a->getType() != QzCertKind::OpenPGP || b->getType() != QzCertKind::OpenPGP)
        return false;
    CertificateID idA;
    CertificateID idB;
    a->getCertificateID(idA);
    b->getCertificateID(idB);
    return idA.getIssuerSize() != 0 && idA.getIssuerSize() == idB.getIssuerSize() &&
           std::memcmp(idA.getIssuer(), idB.getIssuer(), idA.getIssuerSize()) == 0;
}

// The other certificates of store that match the name as findBySubject
// matches it and that belong to someone else than chosen (another
// subject); renewals of the chosen certificate's subject are the store's
// to choose among.
void addOthers(BaseCertStore* store, QzCertName const& name, unsigned int flags,
               QzCertificate* chosen, std::vector<QzCertificatePtr>& found) {
    if (!store) return;
    uint32_t const length = QzString::length(name.rest) * sizeof(wchar_t);
    BaseCertStore::QzSelect criteria[2];
    unsigned int count = 1;
    unsigned int any = 0;
    if (name.kind == QzCertNameKind::Email) {
        criteria[0] = {QzCertProp::Email, length, name.rest};
    } else if (name.kind == QzCertNameKind::CommonName) {
        criteria[0] = {QzCertProp::DisplayText, length, name.rest};
        criteria[1] = {QzCertProp::SubjectText, length, name.rest};
        count = 2;
        any = QzIterFlag::AnyCriterion;
    } else {
        return;
    }
    QzString const own = subjectOf(chosen);
    QzCertificateIteratorPtr matches = store->select(count, criteria, any);
    while (QzCertificatePtr next = matches ? matches->next() : nullptr) {
        if (!qzIsValidCert(flags, next.get())) continue;
        QzString const subject = subjectOf(next.get());
        if (QzString::compare(subject.c_str(), own.c_str()) == 0 ||
            sameOpenPGPKey(chosen, next.get()))
            continue;
        bool seen = false;
        for (QzCertificatePtr const& held : found)
            seen = seen || QzString::compare(subjectOf(held.get()).c_str(), subject.c_str()) == 0 ||
                   sameOpenPGPKey(held.get(), next.get());
        if (!seen) found.push_back(next);
    }
}

}  // namespace

void qzSetCertDirectoryRoad(QzCertDirectoryRoad const& road) {
    g_directoryRoad = road;
}

QzCertName qzParseCertName(wchar_t const* name) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    for (NamePrefix const& row : kPrefixes)
        if (startsWith(name, row.prefix)) return {row.kind, name + QzString::length(row.prefix)};
    wchar_t const* at = wcschr(name, L'@');
    bool const email = at && wcschr(at + 1, L'.');
    return {email ? QzCertNameKind::Email : QzCertNameKind::CommonName, name};
}

bool qzIsValidCert(unsigned int flags, QzCertificate* certificate) {
    BaseCert* cert = qzBaseCert(certificate);
    if (!cert) return false;
    bool const pgp = cert->getType() == QzCertKind::OpenPGP;
    QzString algorithm;
    cert->getText(algorithm, QzCertProp::KeyAlgorithm);
    if (!pgp && !(flags & QzCertLookup::X509)) return false;
    if (pgp && !(flags & QzCertLookup::OpenPGP)) return false;
    if (flags & QzCertLookup::Encryption) {
        if (flags & QzCertLookup::X509) {
            if (!equalsIgnoreCase(algorithm, L"RSA")) return false;
        } else if (!equalsIgnoreCase(algorithm, L"RSA") &&
                   !equalsIgnoreCase(algorithm, L"Elgamal")) {
            return false;
        }
        return !pgp || cert->isEncryptionKey();
    }
    // A signing lookup names exactly one kind.
    if ((flags & QzCertLookup::X509) && pgp) return false;
    if ((flags & QzCertLookup::OpenPGP) && !pgp) return false;
    if (!equalsIgnoreCase(algorithm, L"RSA") && !equalsIgnoreCase(algorithm, L"DSA")) return false;
    return !pgp || cert->isSigningKey();
}

CertStoreMgr::~CertStoreMgr() {
    close();
}

void CertStoreMgr::initialize(QzSession* forSession, QzCertConfigData* configuration,
                              StatusCallback statusCallback, void* data) {
    if (!forSession) throw QzException(QzErr::InvalidArgument);
    close();
    session = forSession;
    callback = statusCallback;
    callbackData = data;
    search = qzCreateCertificateSearch(forSession, 0);
    if (!configuration) return;
    unsigned int const n = configuration->getStoreCount();
    try {
        list.reserve(n);
        for (unsigned int i = 0; i < n; ++i) {
            CertStoreEntry entry;
            entry.configuration = configuration->getStore(i);
            list.push_back(std::move(entry));
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

void CertStoreMgr::close() {
    search = nullptr;
    list.clear();
}

void CertStoreMgr::closeDirectories() {
    std::erase_if(list, [](CertStoreEntry const& entry) {
        return entry.configuration && entry.configuration->getType() == 1;
    });
}

void CertStoreMgr::report(CertStoreEntry& entry) {
    if (callback) callback(&entry, entry.status, callbackData);
}

bool CertStoreMgr::connect(CertStoreEntry* entry) {
    if (!entry) throw QzException(QzErr::InvalidArgument);
    if (entry->status != 0) return false;  // a failed entry is not tried again
    if (!entry->configuration) throw QzException(QzErr::MissingObject);
    switch (entry->configuration->getType()) {
        case 1: {
            if (!faceOf<QzLdapConnectData>(entry->configuration.get(), QzIid::LdapConnect))
                return false;
            if (entry->directory) return true;
            if (!session) throw QzException(QzErr::MissingObject);
            // No directory road yet: the entry is passed over without a
            // word, as one whose client cannot be made.
            if (!g_directoryRoad.connect) return false;
            bool const connected = g_directoryRoad.connect(*entry, session.get());
            report(*entry);
            return connected;
        }
        case 0: {
            if (entry->store) return true;
            auto* local =
                faceOf<QzCertStoreLocalData>(entry->configuration.get(), QzIid::CertStoreLocal);
            if (!local) {
                report(*entry);
                return false;
            }
            wchar_t const* location = local->getLocation();
            // The default stores, reached through the search.
            if (local->getOpenFlags() == 0 && (!location || !*location)) return true;
            try {
                entry->store =
                    qzCreateCertificateStore(session.get(), local->getOpenFlags(), location);
            } catch (QzException const& e) {
                entry->status = e.code ? e.code : QzErr::MissingObject;
            }
            report(*entry);
            return entry->store.get() != nullptr;
        }
        default:
            return false;
    }
}

unsigned int CertStoreMgr::findPublicCert(wchar_t const* name, std::vector<QzCertificatePtr>& found,
                                          unsigned int flags, unsigned int directoryFlags) {
    found.clear();
    if (!name) throw QzException(QzErr::InvalidArgument);
    if (!(flags & (QzCertLookup::X509 | QzCertLookup::OpenPGP)))
        flags |= QzCertLookup::X509 | QzCertLookup::OpenPGP;
    QzCertName const parsed = qzParseCertName(name);
    // Nothing is looked up for an empty name: it would match every
    // certificate of a store.
    if (!*parsed.rest) return 0;
    bool const encrypt = (flags & QzCertLookup::Encryption) != 0;
    unsigned int const directory = (directoryFlags & 0xff0000) +
                                   (encrypt ? kDirectoryEncrypt : kDirectorySign) +
                                   ((flags & QzCertLookup::Strict) ? 1 : 0);
    // A lookup of one kind asks the stores for that kind alone: an OpenPGP
    // key of the same name never hides a person's certificate, nor the
    // other way round.
    unsigned int const kinds = flags & (QzCertLookup::X509 | QzCertLookup::OpenPGP);
    unsigned int const match =
        matchBit(parsed.kind) +
        (encrypt ? QzSubjectFlag::PreferEncryption : QzSubjectFlag::PreferSigning) +
        (kinds == QzCertLookup::X509      ? QzSubjectFlag::X509Only
         : kinds == QzCertLookup::OpenPGP ? QzSubjectFlag::OpenPGPOnly
                                          : 0);
    for (CertStoreEntry& entry : list) {
        if (!entry.configuration) throw QzException(QzErr::MissingObject);
        if (!(entry.configuration->getFlags() & QZ_CERT_STORE_ENABLED) || !connect(&entry))
            continue;
        switch (entry.configuration->getType()) {
            case 0: {
                // Friendly names are looked up in directories only.
                if (parsed.kind == QzCertNameKind::Friendly || matchBit(parsed.kind) == 0) break;
                QzCertificatePtr certificate;
                if (BaseCertStore* store = qzBaseStore(entry.store.get())) {
                    certificate = store->findBySubject(parsed.rest, match);
                } else {
                    if (!search) throw QzException(QzErr::MissingObject);
                    certificate = search->findBySubject(parsed.rest, match + kDefaultStores);
                }
                if (!certificate || !qzIsValidCert(flags, certificate.get())) break;
                found.push_back(certificate);
                // Someone else of the same name is an ambiguity the caller
                // must hear of, not a choice the store makes silently.
                if (entry.store) {
                    addOthers(qzBaseStore(entry.store.get()), parsed, flags, certificate.get(),
                              found);
                } else {
                    for (unsigned int kind : kSearchedStores) {
                        QzCertificateStorePtr store;
                        try {
                            store = qzCreateCertificateStore(session.get(), kind, nullptr);
                        } catch (QzException const&) {
                            // A store that cannot be opened holds no rival.
                            continue;
                        }
                        addOthers(qzBaseStore(store.get()), parsed, flags, certificate.get(),
                                  found);
                    }
                }
                break;
            }
            case 1: {
                if ((flags & QzCertLookup::LocalOnly) || !g_directoryRoad.search) break;
                std::vector<QzCertificatePtr> yielded;
                if (!g_directoryRoad.search(entry, parsed.kind, parsed.rest, directory, yielded)) {
                    if (entry.status != 0) report(entry);
                    break;
                }
                for (QzCertificatePtr const& certificate : yielded)
                    if (qzIsValidCert(flags, certificate.get())) found.push_back(certificate);
                break;
            }
            default:
                break;
        }
        if (!found.empty()) break;
    }
    return static_cast<unsigned int>(found.size());
}

QzCertificatePtr CertStoreMgr::findPrivateCert(wchar_t const* name) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    QzCertName const parsed = qzParseCertName(name);
    if (!search || !*parsed.rest) return QzCertificatePtr();
    return search->findBySubject(
        parsed.rest, QzSubjectFlag::PreferSigning + matchBit(parsed.kind) + kPersonalStore);
}

unsigned int CertStoreMgr::findPrivateCerts(wchar_t const* name,
                                            std::vector<QzCertificatePtr>& found,
                                            unsigned int flags) {
    found.clear();
    QzCertificatePtr const chosen = findPrivateCert(name);
    if (!chosen) return 0;
    found.push_back(chosen);
    QzCertificateStorePtr store;
    try {
        store = qzCreateCertificateStore(session.get(), kSearchedStores[0], nullptr);
    } catch (QzException const&) {
        // A store that cannot be opened holds no rival.
        return 1;
    }
    addOthers(qzBaseStore(store.get()), qzParseCertName(name), flags, chosen.get(), found);
    return static_cast<unsigned int>(found.size());
}

bool CertStoreMgr::addLdapConnect(QzLdapConnectData* directory, bool connectNow) {
    if (!directory) throw QzException(QzErr::InvalidArgument);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!it->configuration) throw QzException(QzErr::MissingObject);
        if (it->configuration->getType() == 1 &&
            QzString::compare(it->configuration->getName(), directory->getName()) == 0) {
            list.erase(it);
            break;
        }
    }
    CertStoreEntry entry;
    entry.configuration = QzPtr<QzCertStoreData>(directory);
    bool const result = connectNow ? connect(&entry) : true;
    try {
        list.push_back(std::move(entry));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return result;
}
