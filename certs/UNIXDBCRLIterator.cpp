/*
 * Walks a kind's CRL table with one prepared statement and turns each row into a CRL object. The
 * statement is built on the first next() or by reset(), and each next() steps it until a row with
 * data turns up. The shared connection is held for the iterator's whole life, so the database
 * object may release its own reference meanwhile.
 */
#include "certs/UNIXDBCRLIterator.h"

#include <string>

#include "certs/CertConstants.h"
#include "certs/SqlStatement.h"
#include "certs/X509CRLOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

UNIXDBCRLIterator::UNIXDBCRLIterator(DBConnectionPtr const& connectionOf, uint32_t kindOf,
                                     int64_t startOf, unsigned char const* hashOf,
                                     unsigned int size)
    : connection(connectionOf), kind(kindOf), start(startOf) {
    // Without a hash the member stays empty, and prepare() then selects the CRLs of all issuers.
    if (hashOf && size) hash.assign(hashOf, size);
}

UNIXDBCRLIterator::~UNIXDBCRLIterator() {
    // The body runs before the members are destroyed, so the statement is gone before the
    // connection is released.
    sqlite3_finalize(statement);
}

void UNIXDBCRLIterator::reset() {
    prepare();
}

void UNIXDBCRLIterator::prepare() {
    if (!connection) throw QzException(QzErr::WrongKind);
    sqlite3_finalize(statement);
    // Cleared at once because the steps below can throw, and the destructor would otherwise
    // finalize the same statement again.
    statement = nullptr;
    char const* table = UNIXDB::crlTable(kind);
    TableState const state = sqlTableState(connection->get(), table);
    empty = state == TableState::Missing;
    if (empty) return;
    std::string text = "SELECT ID, CRL FROM " + sqlName(table) + " WHERE ID >= ?";
    if (hash.getSize()) text += " AND PubKeyHash = ?";
    // A table that cannot be examined is an error and must not pass for an empty store.
    if (state == TableState::Unreadable) sqlUnreadable();
    statement = sqlPrepare(connection->get(), text);
    bool bound = sqlite3_bind_int64(statement, 1, start) == SQLITE_OK;
    if (hash.getSize())
        bound = bound &&
                sqlite3_bind_blob(statement, 2, hash.getData(), static_cast<int>(hash.getSize()),
                                  SQLITE_TRANSIENT) == SQLITE_OK;
    if (!bound) throw QzException(QzErr::OutOfMemory);
}

QzCRLPtr UNIXDBCRLIterator::next() {
    // For a missing table there is no statement, so the flag keeps each call from preparing again;
    // only reset() looks for the table anew.
    if (!statement && !empty) prepare();
    if (empty) return QzCRLPtr();
    while (sqlNextRow(statement)) {
        void const* der = sqlite3_column_blob(statement, 1);
        int const size = sqlite3_column_bytes(statement, 1);
        if (!der || size <= 0) continue;
        X509CRLOpenSSLPtr crl = X509CRLOpenSSL::create(nullptr, false);
        // The bytes belong to the statement and last only until its next step, so they are decoded
        // before the loop can move on.
        crl->load(der, static_cast<unsigned int>(size), 0);
        return QzCRLPtr(static_cast<QzCRL*>(crl.get()));
    }
    return QzCRLPtr();
}
