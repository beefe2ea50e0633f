// The read operations of the certificate database: by identifier, public
// key hash, subject and row, and filtered iteration over a kind's table.
#include <new>
#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/SqlStatement.h"
#include "certs/UNIXDB.h"
#include "certs/UNIXDBCertIterator.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"

namespace {

// Certificates are read here in two ways. Lookups by row number or by CertID run their own
// statement and hand the row to certificateFromRow. Lookups by key hash or subject turn their
// arguments into criteria records, pass them to select and read from the iterator it returns. The
// overloads without a kind wrap the ones with a kind and take the first table that answers. A
// missing connection counts as nothing found, while unusable arguments throw QzException.
constexpr uint32_t kKinds[] = {QzCertDatabase::MY, QzCertDatabase::AddressBook, QzCertDatabase::CA,
                               QzCertDatabase::ROOT};

// The condition is pasted into the SQL as it stands, so it must be fixed text with ? for the
// values, such as "CertID = ?". The caller binds those. certificateFromRow receives the statement
// with these five columns in this order, so a change to the list concerns it as well.
std::string selectRows(uint32_t kind, char const* condition) {
    return std::string("SELECT ID, Type, FriendlyName, Certificate, PrivateKeyDB FROM ") +
           sqlName(UNIXDB::certificateTable(kind)) + " WHERE " + condition;
}

// An iterator without elements instead of a null one, so that the caller can call next at once.
QzCertificateIteratorPtr nothing() {
    QzPtr<ObjectIterator<QzCertificatePtr>> none = qzMake<ObjectIterator<QzCertificatePtr>>();
    return QzCertificateIteratorPtr(none.get());
}

template <class Find>
QzCertificatePtr firstOfKinds(Find find) {
    // The order decides: a hit in MY hides one in ROOT, and an exception from find ends the search
    // instead of moving on to the next kind.
    for (uint32_t kind : kKinds)
        if (QzCertificatePtr found = find(kind)) return found;
    return QzCertificatePtr();
}

}  // namespace

QzCertificateIteratorPtr UNIXDB::select(uint32_t kind, unsigned int count,
                                        BaseCertStore::QzSelect const* criteria,
                                        unsigned int flags) {
    DBConnectionPtr db = connection(kind, false);
    // The low two bits are compared as one value. This answer is a null iterator, unlike the empty
    // one below, and findBySubject turns null into MissingObject.
    if ((flags & 3) == QzIterFlag::OpenPGPOnly) return QzCertificateIteratorPtr();
    // The certificates of a ROOT file that others may write are never
    // offered: the trust anchors are taken from this iteration.
    if (!db || !isTrusted(kind)) return nothing();
    // Clears bits 0, 1, 6, 9 and 11 and passes the rest on: 0xA47 becomes 0x4.
    unsigned int const kept = flags & ~0xA43u;
    UNIXDBCertIterator* made = nullptr;
    try {
        made = new UNIXDBCertIterator(db, kind, 0, criteria ? count : 0, criteria, kept,
                                      getWeakSession());
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    QzCertificateIteratorPtr iterator(made);
    // A count without records is refused when the statement is built.
    if (count && !criteria) iterator->reset();
    return iterator;
}

// rowId is where the iterator starts, not an exact match as in getCertByQuery. Rows without a
// readable certificate are passed over on the way.
QzCertificatePtr UNIXDB::getNextCert(uint32_t kind, int64_t rowId) {
    DBConnectionPtr db = connection(kind, false);
    if (!db) return QzCertificatePtr();
    QzCertificateIteratorPtr rows(
        new UNIXDBCertIterator(db, kind, rowId, 0, nullptr, 0, getWeakSession()));
    return rows->next();
}

QzCertificatePtr UNIXDB::getCertByQuery(uint32_t kind, int64_t rowId) {
    DBConnectionPtr db = connection(kind, false);
    if (!db) return QzCertificatePtr();
    SqlStatement query(db->get(), selectRows(kind, "ID = ?"));
    if (!query.integer(1, rowId) || query.step() != SQLITE_ROW) return QzCertificatePtr();
    // The local pointer keeps the session alive while certificateFromRow works with the raw one.
    QzSessionPtr owner = getSession();
    return certificateFromRow(query.get(), kind, owner.get());
}

QzCertificatePtr UNIXDB::findByID(uint32_t kind, unsigned char const* certID, unsigned int size) {
    DBConnectionPtr db = connection(kind, false);
    if (!db) return QzCertificatePtr();
    SqlStatement query(db->get(), selectRows(kind, "CertID = ?"));
    if (!query.blob(1, certID, size)) return QzCertificatePtr();
    QzSessionPtr owner = getSession();
    // A matching row that yields no certificate does not end the search; the next row with the
    // same CertID gets its turn.
    while (query.step() == SQLITE_ROW)
        if (QzCertificatePtr found = certificateFromRow(query.get(), kind, owner.get()))
            return found;
    return QzCertificatePtr();
}

QzCertificatePtr UNIXDB::findByID(uint32_t kind, unsigned char const* issuer,
                                  unsigned int issuerSize, unsigned char const* serial,
                                  unsigned int serialSize) {
    // addCertificate fills the CertID column through the same makeCertID, which is why comparing
    // the bytes is enough.
    QzBuffer const key = makeCertID(issuer, issuerSize, serial, serialSize);
    return findByID(kind, key.getData(), key.getSize());
}

QzCertificatePtr UNIXDB::findByID(unsigned char const* issuer, unsigned int issuerSize,
                                  unsigned char const* serial, unsigned int serialSize) {
    QzBuffer const key = makeCertID(issuer, issuerSize, serial, serialSize);
    return firstOfKinds(
        [&](uint32_t kind) { return findByID(kind, key.getData(), key.getSize()); });
}

QzCertificatePtr UNIXDB::findByPublicKeyHash(uint32_t kind, unsigned char const* hash,
                                             unsigned int size, unsigned int algorithm) {
    if (!hash || size == 0) throw QzException(QzErr::InvalidArgument);
    // The algorithm names the hash; an id that is neither is no SHA-1.
    uint32_t const property = algorithm == 0x8003   ? QzCertProp::KeyMD5
                              : algorithm == 0x8004 ? QzCertProp::KeySHA1
                                                    : 0;
    if (!property) throw QzException(QzErr::InvalidArgument);
    BaseCertStore::QzSelect record{property, size, hash};
    // Going through select applies its trust test too: an untrusted ROOT gives an empty iterator
    // and so a null result.
    QzCertificateIteratorPtr found = select(kind, 1, &record, 0);
    return found ? found->next() : QzCertificatePtr();
}

QzCertificatePtr UNIXDB::findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                             unsigned int algorithm) {
    return firstOfKinds(
        [&](uint32_t kind) { return findByPublicKeyHash(kind, hash, size, algorithm); });
}

QzCertificatePtr UNIXDB::findBySubject(uint32_t kind, wchar_t const* name, unsigned int flags) {
    if (flags == 0) flags = QzSubjectFlag::Default;
    // An empty name would match every certificate of the store.
    if (!name || !*name) throw QzException(QzErr::InvalidArgument);
    // The database holds X.509 certificates only.
    if (flags & QzSubjectFlag::OpenPGPOnly) return QzCertificatePtr();
    // The records take their size in bytes: a name of five characters is 20 where wchar_t has four
    // bytes.
    uint32_t const length = QzString::length(name) * sizeof(wchar_t);
    BaseCertStore::QzSelect records[2];
    unsigned int count = 0;
    unsigned int iteratorFlags = 0;
    // The first flag that matches wins, so Name together with Email searches by name only. The two
    // name records are alternatives: without AnyCriterion a certificate would have to meet both.
    if (flags & QzSubjectFlag::Name) {
        records[0] = {QzCertProp::DisplayText, length, name};
        records[1] = {QzCertProp::SubjectText, length, name};
        count = 2;
        iteratorFlags = QzIterFlag::AnyCriterion;
    } else if (flags & QzSubjectFlag::Email) {
        records[0] = {QzCertProp::Email, length, name};
        count = 1;
    } else if (flags & QzSubjectFlag::KeyID) {
        return QzCertificatePtr();
    } else {
        throw QzException(QzErr::InvalidArgument);
    }
    QzCertificateIteratorPtr matches = select(kind, count, records, iteratorFlags);
    if (!matches) throw QzException(QzErr::MissingObject);
    std::vector<QzCertificatePtr> list;
    while (QzCertificatePtr next = matches->next()) {
        try {
            list.push_back(next);
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    // The choice needs the matches side by side, hence the list instead of the first hit.
    return BaseCertStore::selectBestCert(list, BaseCertStore::subjectMode(flags));
}

QzCertificatePtr UNIXDB::findBySubject(wchar_t const* name, unsigned int flags) {
    // The best match is chosen within one kind, not across them: a match in MY is returned even if
    // CA holds one that would rank higher.
    return firstOfKinds([&](uint32_t kind) { return findBySubject(kind, name, flags); });
}
