/*
 * Selects a kind's certificates by splitting the criteria between SQL and a check in memory.
 * createSQL() puts key hashes and a complete pair of issuer and serial number into the WHERE
 * clause and leaves the rest in residual. next() then reads rows, builds each certificate through
 * UNIXDB::certificateFromRow and returns the first that passes the flags and the residual
 * criteria. The statement is made on the first next(), and reset() makes it anew from the start
 * row.
 */
#include "certs/UNIXDBCertIterator.h"

#include <string>

#include "certs/CertConstants.h"
#include "certs/SqlStatement.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

UNIXDBCertIterator::UNIXDBCertIterator(
    DBConnectionPtr const& connectionOf, uint32_t kindOf, int64_t startOf, unsigned int countOf,
    BaseCertStore::QzSelect const* records, unsigned int flagsOf,
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& sessionOf)
    : connection(connectionOf),
      kind(kindOf),
      start(startOf),
      count(countOf),
      flags(flagsOf),
      session(sessionOf) {
    // A count without records leaves criteria empty; the constructor accepts this, and createSQL()
    // throws InvalidArgument for it.
    if (count && records) criteria.set(count, records);
}

UNIXDBCertIterator::~UNIXDBCertIterator() {
    sqlite3_finalize(statement);
}

void UNIXDBCertIterator::reset() {
    createSQL();
}

void UNIXDBCertIterator::createSQL() {
    if (!connection) throw QzException(QzErr::WrongKind);
    sqlite3_finalize(statement);
    statement = nullptr;
    // Filled again below, so a reset() without this would add every criterion a second time.
    residual.clear();
    if (count && criteria.getCount() < count) throw QzException(QzErr::InvalidArgument);

    std::string text =
        std::string("SELECT ID, Type, FriendlyName, Certificate, PrivateKeyDB FROM ") +
        sqlName(UNIXDB::certificateTable(kind)) + " WHERE ID >= ?";
    if (flags & QzIterFlag::WithKey) text += " AND Type != 3";
    BaseCertStore::QzSelect const* issuer = nullptr;
    BaseCertStore::QzSelect const* serial = nullptr;
    std::vector<BaseCertStore::QzSelect const*> hashes;
    BaseCertStore::QzSelect const* records = criteria.records();
    for (unsigned int i = 0; i < count; ++i) {
        BaseCertStore::QzSelect const& record = records[i];
        if (record.property == QzCertProp::Issuer)
            issuer = &record;
        else if (record.property == QzCertProp::Serial)
            serial = &record;
        else if (record.property == QzCertProp::KeySHA1)
            hashes.push_back(&record);
        else
            residual.push_back(record);
    }
    // Several hashes are alternatives: two of them give AND (PubKeyHash = ? OR PubKeyHash = ?).
    // The brackets keep the OR from loosening the conditions before it.
    for (size_t i = 0; i < hashes.size(); ++i)
        text += i == 0 ? " AND (PubKeyHash = ?" : " OR PubKeyHash = ?";
    if (!hashes.empty()) text += ")";
    certID.release();
    // CertID joins both values, so it can be compared only when both are given and not empty;
    // makeCertID throws for an empty part.
    if (issuer && serial && issuer->length && serial->length) {
        text += " AND CertID = ?";
        certID =
            UNIXDB::makeCertID(static_cast<unsigned char const*>(issuer->data), issuer->length,
                               static_cast<unsigned char const*>(serial->data), serial->length);
    } else {
        // Half a pair cannot form the key and is checked on the finished certificate instead.
        if (issuer) residual.push_back(*issuer);
        if (serial) residual.push_back(*serial);
    }

    statement = sqlPrepare(connection->get(), text);
    // Parameters are numbered in the order their marks were written: start, hashes, CertID. With
    // two hashes, start is 1, the hashes are 2 and 3, and CertID is 4.
    int index = 1;
    bool bound = sqlite3_bind_int64(statement, index++, start) == SQLITE_OK;
    for (BaseCertStore::QzSelect const* hash : hashes)
        bound = bound &&
                sqlite3_bind_blob(statement, index++, hash->data ? hash->data : "",
                                  static_cast<int>(hash->length), SQLITE_TRANSIENT) == SQLITE_OK;
    if (certID.getSize())
        bound = bound && sqlite3_bind_blob(statement, index++, certID.getData(),
                                           static_cast<int>(certID.getSize()),
                                           SQLITE_TRANSIENT) == SQLITE_OK;
    if (!bound) throw QzException(QzErr::OutOfMemory);
}

QzCertificatePtr UNIXDBCertIterator::next() {
    if (!statement) createSQL();
    // Resolved once per call and held until it returns, so the session cannot go away while a
    // certificate is being built for it.
    QzSessionPtr owner = session ? session->resolve() : QzSessionPtr();
    bool const any = (flags & QzIterFlag::AnyCriterion) != 0;
    while (sqlNextRow(statement)) {
        QzCertificatePtr certificate = UNIXDB::certificateFromRow(statement, kind, owner.get());
        if (!certificate) {
            // One damaged row does not end the store.
            if (owner) {
                // UNIXDB::of throws when the session's database is not a UNIXDB; a report that
                // cannot be delivered must not end the walk.
                try {
                    std::string const text = "row " +
                                             std::to_string(sqlite3_column_int64(statement, 0)) +
                                             " of " + UNIXDB::certificateTable(kind) +
                                             " holds no readable certificate and was skipped";
                    UNIXDB::of(owner.get()).warn(QzString(text.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8));
                } catch (QzException const&) {
                }
            }
            continue;
        }
        // The flags are checked first and must hold in every case; any applies only to the
        // residual criteria below.
        if (!BaseCertStore::shouldInclude(certificate.get(), flags)) continue;
        if (!residual.empty() && !BaseCertStore::shouldInclude(
                                     certificate.get(), static_cast<unsigned int>(residual.size()),
                                     residual.data(), any))
            continue;
        return certificate;
    }
    return QzCertificatePtr();
}
