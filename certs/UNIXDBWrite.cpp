// The writes of the certificate database (certificate rows, their private
// keys, CRL rows) and the read of a stored private key. Each write is one
// IMMEDIATE transaction: it lands whole or not at all.
#include <openssl/evp.h>

#include <new>
#include <string>

#include "certs/CertConstants.h"
#include "certs/KeyProtection.h"
#include "certs/SqlStatement.h"
#include "certs/UNIXDB.h"
#include "certs/UNIXDBCRLIterator.h"
#include "certs/X509CRLOpenSSL.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EncodeStream.h"

namespace {

// Certificates, private keys and CRLs are stored in separate tables that are tied together by the
// public-key hash. A write first derives the bytes it needs, then opens a transaction, runs its
// statements on the same handle and commits last; leaving early drops the work done so far. Failed
// statements are reported as null or false, unusable arguments as QzException. What was added is
// read back from the database after the commit, and that object is returned. Removing a
// certificate also removes the key and CRL rows that no other certificate of its table shares.
constexpr char kPrivateKeys[] = "PrivateKeys";
constexpr int64_t kTypeWithoutKey = 3;
// Both numbers are stored in the Type column, and deleteRows compares against this one to decide
// whether PrivateKeys is touched. A new value would no longer fit rows already written.
constexpr int64_t kTypeWithKey = 4;

// The certificate's DER, public-key hash and CertID key.
struct RowValues {
    QzBuffer der;
    QzBuffer keyHash;
    QzBuffer certID;
    QzBuffer friendlyName;  // Base64 text with its NUL, empty for none
};

QzBuffer derOf(BaseCert* certificate) {
    unsigned int const size = certificate->sizeMax(0);
    QzBuffer der;
    der.allocate(size, false);
    // The encoding serves as the search key in WHERE Certificate = ?, so a partly written buffer
    // must not get through: it would match no row.
    if (certificate->save(der.getData(), size, 0) != size) throw QzException(QzErr::WrongKind);
    return der;
}

// The friendly name as 32-bit little-endian characters with the NUL, in
// Base64.
QzBuffer encodedName(QzString const& name) {
    QzBuffer text;
    if (name.isEmpty()) return text;
    // One cell more than the characters, for the NUL: "Bob" takes 4 cells and 16 bytes. The loop
    // fills cells 0 to 2 only, so the last one has to be zero from the allocation. Four bytes per
    // cell keep the stored form independent of the size of wchar_t.
    unsigned int const cells = name.length() + 1;
    QzBuffer wide;
    wide.allocate(cells * 4, true);
    for (unsigned int i = 0; i + 1 < cells; ++i)
        qzStoreUINT32(wide.getData() + i * 4, static_cast<uint32_t>(name.c_str()[i]));
    qzBase64Encode(text, wide.getData(), wide.getSize());
    return text;
}

RowValues valuesOf(X509CertOpenSSL* certificate) {
    RowValues values;
    values.der = derOf(certificate);
    QzBuffer issuer, serial;
    // A certificate lacking one of these is refused before anything is written, since its row
    // could not be found by key hash or CertID later.
    if (!certificate->getBlob(values.keyHash, QzCertProp::KeySHA1) ||
        !certificate->getBlob(issuer, QzCertProp::Issuer) ||
        !certificate->getBlob(serial, QzCertProp::Serial))
        throw QzException(QzErr::WrongKind);
    values.certID =
        UNIXDB::makeCertID(issuer.getData(), issuer.getSize(), serial.getData(), serial.getSize());
    values.friendlyName = encodedName(certificate->getFriendlyName());
    return values;
}

char const* textOf(QzBuffer const& text) {
    // Only a pointer is passed on, so the text must end in its NUL. Null stands for a certificate
    // without a friendly name.
    return text.getSize() ? reinterpret_cast<char const*>(text.getData()) : nullptr;
}

bool run(sqlite3* db, std::string const& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ensureTable(sqlite3* db, char const* table, char const* columns) {
    // A state that is neither Present nor Missing fails without trying to create the table.
    // Callers run this inside their transaction, so a table created for a write that fails
    // disappears with it.
    TableState const state = sqlTableState(db, table);
    if (state == TableState::Present) return true;
    return state == TableState::Missing &&
           run(db, "CREATE TABLE " + sqlName(table) + " (" + columns + ")");
}

int64_t countRowsWithKey(sqlite3* db, char const* table, QzBuffer const& hash) {
    SqlStatement count(db, "SELECT COUNT(*) FROM " + sqlName(table) + " WHERE PubKeyHash = ?");
    // A failed count is -1 and not 0, because deleteRows takes 0 as leave to delete the key and
    // CRL rows.
    if (!count.blob(1, hash.getData(), hash.getSize()) || count.step() != SQLITE_ROW) return -1;
    return sqlite3_column_int64(count.get(), 0);
}

QzBuffer crlDER(QzCRL* crl) {
    auto* persisted = qzQuery<QzPersistMemory>(crl);
    if (!persisted) throw QzException(QzErr::WrongKind);
    unsigned int const size = persisted->sizeMax(0);
    QzBuffer der;
    der.allocate(size, false);
    persisted->save(der.getData(), size, 0);
    return der;
}

}  // namespace

QzCertificatePtr UNIXDB::addCertificate(uint32_t kind, X509CertOpenSSL* certificate,
                                        QzBuffer const& encryptedKey, int64_t rowId,
                                        unsigned int* added, QzCertificate* replacing) {
    // Cleared first, so that an early return or an exception leaves no stale count with the
    // caller.
    if (added) *added = 0;
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    BaseCert* old = replacing ? qzBaseCert(replacing) : nullptr;
    QzBuffer const oldDer = old ? derOf(old) : QzBuffer();
    DBConnectionPtr db = connection(kind, true);
    sqlite3* handle = db->get();
    // Only MY holds private keys. For another kind the encrypted key is ignored and the row is
    // written as one without a key.
    bool const withKey = kind == MY && encryptedKey.getSize() > 0;
    RowValues const values = valuesOf(certificate);
    std::string const table = sqlName(certificateTable(kind));

    SqlTransaction transaction(handle);
    if (!transaction.ok()) return QzCertificatePtr();
    // The old certificate has to be present, or the whole call fails. It goes before the new row
    // is written: afterwards, a new certificate with the same key would count as a holder of the
    // hash, and the old encrypted key would stay beside the new one.
    if (old && !deleteRows(handle, kind, oldDer)) return QzCertificatePtr();
    if (withKey && !ensureTable(handle, kPrivateKeys,
                                "ID INTEGER PRIMARY KEY, Type INTEGER, PubKeyHash BYTE(20), "
                                "EncryptedKey BLOB"))
        return QzCertificatePtr();
    // Both statements name the same six columns in the same order, so that one set of binds serves
    // either. The row number is the seventh parameter and exists in the UPDATE only.
    SqlStatement write(
        handle, rowId == -1
                    ? "INSERT INTO " + table +
                          " (Type, PubKeyHash, FriendlyName, Certificate, PrivateKeyDB, CertID)"
                          " VALUES (?, ?, ?, ?, ?, ?)"
                    : "UPDATE " + table +
                          " SET Type = ?, PubKeyHash = ?, FriendlyName = ?, Certificate = ?,"
                          " PrivateKeyDB = ?, CertID = ? WHERE ID = ?");
    bool bound = write.integer(1, withKey ? kTypeWithKey : kTypeWithoutKey) &&
                 write.blob(2, values.keyHash.getData(), values.keyHash.getSize()) &&
                 write.text(3, textOf(values.friendlyName)) &&
                 write.blob(4, values.der.getData(), values.der.getSize()) &&
                 write.text(5, withKey ? kPrivateKeys : nullptr) &&
                 write.blob(6, values.certID.getData(), values.certID.getSize());
    if (rowId != -1) bound = bound && write.integer(7, rowId);
    if (!bound || write.step() != SQLITE_DONE) return QzCertificatePtr();
    // Must be read before the key is inserted below, as that insert changes
    // sqlite3_last_insert_rowid on this handle.
    int64_t const row = rowId == -1 ? sqlite3_last_insert_rowid(handle) : rowId;

    if (withKey) {
        // A key that cannot be stored undoes the certificate row too: a
        // certificate must not claim a key the database does not hold.
        SqlStatement key(handle,
                         "INSERT INTO " + sqlName(kPrivateKeys) + " VALUES (NULL, 1, ?, ?)");
        // The values go by position into the columns ID, Type, PubKeyHash and EncryptedKey. NULL
        // lets SQLite assign the ID, so parameter 1 is the third column.
        if (!key.blob(1, values.keyHash.getData(), values.keyHash.getSize()) ||
            !key.blob(2, encryptedKey.getData(), encryptedKey.getSize()) ||
            key.step() != SQLITE_DONE)
            return QzCertificatePtr();
    }
    if (!transaction.commit()) return QzCertificatePtr();
    QzCertificatePtr stored = getCertByQuery(kind, row);
    // An update leaves the count at 0, even when it succeeds.
    if (added && stored && rowId == -1) *added = 1;
    return stored;
}

bool UNIXDB::updateCertificateInfo(uint32_t kind, X509CertOpenSSL* certificate) {
    if (!certificate) throw QzException(QzErr::InvalidArgument);
    DBConnectionPtr db = connection(kind, true);
    QzBuffer const der = derOf(certificate);
    QzBuffer const name = encodedName(certificate->getFriendlyName());
    SqlTransaction transaction(db->get());
    SqlStatement update(db->get(), "UPDATE " + sqlName(certificateTable(kind)) +
                                       " SET FriendlyName = ? WHERE Certificate = ?");
    // The row is found by its encoding, and an empty name clears the column. An UPDATE that
    // matches no row also ends in SQLITE_DONE, so true does not prove that a certificate was
    // changed.
    bool const done = transaction.ok() && update.text(1, textOf(name)) &&
                      update.blob(2, der.getData(), der.getSize()) && update.step() == SQLITE_DONE;
    return done && transaction.commit();
}

// Runs inside the caller's transaction and opens none itself. After false some rows may already be
// gone, so the caller must not commit.
bool UNIXDB::deleteRows(sqlite3* handle, uint32_t kind, QzBuffer const& der) {
    char const* table = certificateTable(kind);
    SqlStatement find(handle,
                      "SELECT Type, PubKeyHash FROM " + sqlName(table) + " WHERE Certificate = ?");
    if (!find.blob(1, der.getData(), der.getSize()) || find.step() != SQLITE_ROW) return false;
    int64_t const type = sqlite3_column_int64(find.get(), 0);
    QzBuffer hash;
    if (auto const* bytes = sqlite3_column_blob(find.get(), 1)) {
        int const size = sqlite3_column_bytes(find.get(), 1);
        // The blob belongs to the statement and is valid only until the reset below, hence the
        // copy.
        if (size > 0) hash.assign(bytes, static_cast<unsigned int>(size));
    }
    // Ends the read, which would otherwise stay open on the table while the DELETE changes it.
    sqlite3_reset(find.get());

    SqlStatement remove(handle, "DELETE FROM " + sqlName(table) + " WHERE Certificate = ?");
    if (!remove.blob(1, der.getData(), der.getSize()) || remove.step() != SQLITE_DONE) return false;

    // What hangs on the key goes only with the last certificate that has it.
    if (hash.getSize() == 0 || countRowsWithKey(handle, table, hash) != 0) return true;
    if (kind == MY && type == kTypeWithKey &&
        sqlTableState(handle, kPrivateKeys) == TableState::Present) {
        SqlStatement keys(handle, "DELETE FROM " + sqlName(kPrivateKeys) + " WHERE PubKeyHash = ?");
        if (!keys.blob(1, hash.getData(), hash.getSize()) || keys.step() != SQLITE_DONE)
            return false;
    }
    char const* crls = crlTable(kind);
    // The table is created by the first addCRL, so it may be absent. Preparing a DELETE on a
    // missing table would fail and undo the removal of the certificate.
    if (crlMaintenance() && sqlTableState(handle, crls) == TableState::Present) {
        SqlStatement lists(handle, "DELETE FROM " + sqlName(crls) + " WHERE PubKeyHash = ?");
        if (!lists.blob(1, hash.getData(), hash.getSize()) || lists.step() != SQLITE_DONE)
            return false;
    }
    return true;
}

bool UNIXDB::deleteCertificate(uint32_t kind, QzCertificate* certificate) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    certificateTable(kind);
    DBConnectionPtr db = connection(kind, false);
    if (!db) return false;
    QzBuffer const der = derOf(base);
    SqlTransaction transaction(db->get());
    // The order matters: nothing is deleted without an open transaction, and a certificate that is
    // not in the table gives false without a commit.
    return transaction.ok() && deleteRows(db->get(), kind, der) && transaction.commit();
}

EVP_PKEY* UNIXDB::getPrivateKey(X509CertOpenSSL* certificate, char const* passphrase) {
    if (!certificate || !passphrase) return nullptr;
    DBConnectionPtr db = connection(MY, false);
    if (!db || sqlTableState(db->get(), kPrivateKeys) != TableState::Present) return nullptr;
    QzBuffer const der = derOf(certificate);
    // The join goes by key hash and ignores the Type of the certificate row, so a certificate
    // stored without a key still finds one that was stored with another certificate of the same
    // public key. Only the first match is used.
    SqlStatement query(db->get(), "SELECT k.EncryptedKey FROM " + sqlName(kPrivateKeys) + " k, " +
                                      sqlName(certificateTable(MY)) +
                                      " c WHERE c.Certificate = ? AND k.PubKeyHash = c.PubKeyHash");
    if (!query.blob(1, der.getData(), der.getSize()) || query.step() != SQLITE_ROW) return nullptr;
    auto const* key = static_cast<unsigned char const*>(sqlite3_column_blob(query.get(), 0));
    int const size = sqlite3_column_bytes(query.get(), 0);
    if (!key || size <= 0) return nullptr;
    // The encrypted bytes still belong to the query, so they must be decrypted before it goes out
    // of scope.
    return qzDecryptPrivateKey(key, static_cast<unsigned int>(size), passphrase);
}

QzCRLIteratorPtr UNIXDB::getIteratorCRL(uint32_t kind, unsigned char const* hash, unsigned int size,
                                        int64_t start) {
    crlTable(kind);
    DBConnectionPtr db = connection(kind, false);
    // No connection gives a null iterator and not an empty one, so callers test it before next.
    if (!db) return QzCRLIteratorPtr();
    try {
        return QzCRLIteratorPtr(new UNIXDBCRLIterator(db, kind, start, hash, size));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

QzCRLPtr UNIXDB::getNextCRL(uint32_t kind, unsigned char const* hash, unsigned int size,
                            int64_t rowId) {
    QzCRLIteratorPtr rows = getIteratorCRL(kind, hash, size, rowId);
    return rows ? rows->next() : QzCRLPtr();
}

QzCRLPtr UNIXDB::addCRL(uint32_t kind, QzCRL* crl, unsigned char const* hash, unsigned int size,
                        std::vector<QzCRLPtr> const& replaced, unsigned int* added) {
    if (added) *added = 0;
    char const* table = crlTable(kind);
    // With CRL maintenance off the answer is null before the hash is looked at, so a missing hash
    // throws only when maintenance is on.
    if (!crl || !crlMaintenance()) return QzCRLPtr();
    if (!hash) throw QzException(QzErr::MissingObject);
    if (size == 0) throw QzException(QzErr::InvalidArgument);
    BaseCRL* base = qzBaseCRL(crl);
    if (!base) throw QzException(QzErr::WrongKind);
    QzBuffer const der = crlDER(crl);
    DBConnectionPtr db = connection(kind, true);
    sqlite3* handle = db->get();

    SqlTransaction transaction(handle);
    // The transaction comes first so that creating the table belongs to it. The INSERT below can
    // be prepared only once the table exists.
    if (!transaction.ok() ||
        !ensureTable(handle, table,
                     "ID INTEGER PRIMARY KEY, Type INTEGER, PubKeyHash BYTE(20), CRL BLOB"))
        return QzCRLPtr();
    SqlStatement insert(
        handle, "INSERT INTO " + sqlName(table) + " (Type, PubKeyHash, CRL) VALUES (?, ?, ?)");
    if (!insert.integer(1, base->getVersion() == 1 ? 1 : 0) || !insert.blob(2, hash, size) ||
        !insert.blob(3, der.getData(), der.getSize()) || insert.step() != SQLITE_DONE)
        return QzCRLPtr();
    int64_t const row = sqlite3_last_insert_rowid(handle);
    // The CRLs the new one replaces go in the same transaction, so that a
    // failure never leaves the issuer without any.
    for (QzCRLPtr const& old : replaced) {
        QzBuffer const oldDer = crlDER(old.get());
        // Rows are matched by their bytes alone. The list must therefore not contain a CRL
        // identical to the new one, whose fresh row would be deleted with it. An old CRL that is
        // not stored is no error.
        SqlStatement remove(handle, "DELETE FROM " + sqlName(table) + " WHERE CRL = ?");
        if (!remove.blob(1, oldDer.getData(), oldDer.getSize()) || remove.step() != SQLITE_DONE)
            return QzCRLPtr();
    }
    if (!transaction.commit()) return QzCRLPtr();
    // No hash is given, so the reading is not narrowed to a key; the row number alone leads to the
    // new CRL.
    QzCRLPtr stored = getNextCRL(kind, nullptr, 0, row);
    if (added && stored) *added = 1;
    return stored;
}

bool UNIXDB::deleteCRL(uint32_t kind, QzCRL* crl) {
    char const* table = crlTable(kind);
    if (!crl || !crlMaintenance()) return false;
    DBConnectionPtr db = connection(kind, false);
    // Without the table there is nothing to delete, and the answer is false. Once it exists, true
    // means that the DELETE ran, even if no row held this CRL; deleteCertificate, in contrast,
    // gives false for a certificate it does not find.
    if (!db || sqlTableState(db->get(), table) != TableState::Present) return false;
    QzBuffer const der = crlDER(crl);
    SqlTransaction transaction(db->get());
    SqlStatement remove(db->get(), "DELETE FROM " + sqlName(table) + " WHERE CRL = ?");
    bool const done = transaction.ok() && remove.blob(1, der.getData(), der.getSize()) &&
                      remove.step() == SQLITE_DONE;
    return done && transaction.commit();
}
