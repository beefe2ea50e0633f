// The certificate database object: the kinds and their tables, the choice
// and opening of each kind's file, and what reads and writes share (the
// session, warnings, the CertID key, a row read into a certificate).
#include "certs/UNIXDB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "certs/CertConstants.h"
#include "certs/SqlStatement.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/DecodeStream.h"

namespace {

// Maps the four store kinds to their tables and environment variables, and keeps one SQLite
// connection per kind. Control enters through connection(), which under the lock passes a slot
// without a connection to open(). That lists the candidate paths, takes the first file that
// already has the kind's certificate table and otherwise, when asked to create, lets createTable
// make one. A slot is filled only after this succeeds, and later calls reuse it. Warnings have a
// lock of their own, so open() can report one while the slot lock is held. certificateFromRow and
// makeCertID use none of this state.
struct KindRow {
    uint32_t kind;
    char const* certificates;
    char const* crls;
    char const* variable;
};
// A row's position here is also the index of the kind's slot (see indexOf), so a fifth row would
// need a fifth entry in UNIXDB::slots.
constexpr KindRow kKinds[] = {
    {QzCertDatabase::MY, "MYCertificates", "MYCertificatesCRL", "MY_CERTIFICATES"},
    {QzCertDatabase::AddressBook, "OtherCertificates", "OtherCertificatesCRL",
     "ADDRESS_BOOK_CERTIFICATES"},
    {QzCertDatabase::CA, "CACertificates", "CACertificatesCRL", "CA_CERTIFICATES"},
    {QzCertDatabase::ROOT, "RootCertificates", "RootCertificatesCRL", "ROOT_CERTIFICATES"},
};

KindRow const& rowOf(uint32_t kind) {
    for (KindRow const& row : kKinds)
        if (row.kind == kind) return row;
    throw QzException(QzErr::InvalidArgument);
}

unsigned int indexOf(uint32_t kind) {
    for (unsigned int i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i].kind == kind) return i;
    throw QzException(QzErr::InvalidArgument);
}

// SQL cannot bind a table name as a parameter, so the name goes through sqlName; it comes from
// kKinds, not from a caller.
std::string certificateTableSql(char const* table) {
    return "CREATE TABLE " + sqlName(table) +
           " (ID INTEGER PRIMARY KEY, Type INTEGER, PubKeyHash BYTE(20), CNHash BYTE(20), "
           "CommonName CHAR(256), EmailHash BYTE(20), Email CHAR(256), CertID BLOB, "
           "FriendlyName CHAR(256), KeyUsage INTEGER, Certificate BLOB, PrivateKeyDB CHAR(256))";
}

[[noreturn]] void unusable(std::string const& path, char const* why) {
    QzString text(("the certificate database " + path + " " + why).c_str(), QZ_COUNT_ALL,
                  QZ_CP_LOCALE);
    throw QzException(QzCertErr::StoreUnreadable, text.c_str());
}

bool isDirectory(std::string const& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Every failure of stat counts as absent, including a symbolic link that points nowhere.
// makePrivateFile refuses such a link, because O_EXCL fails on it.
bool exists(std::string const& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// A new file of mode 0600, made before SQLite opens it so that it never
// exists with wider permissions (SQLite gives its journal the same mode).
// True when this call made it.
bool makePrivateFile(std::string const& path) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// NoTable and NotThere are what createTable can mend; Unusable means that SQLite could not open or
// read the file, with the reason in lastError.
enum class Opened { Table, NoTable, NotThere, Unusable };

struct Candidate {
    std::string path;
    // Set as soon as the file could be searched, even if the table is missing, so that createTable
    // goes on with the same connection.
    DBConnectionPtr connection;
    int lastError = SQLITE_OK;
};

// Opens an existing file read-write (read-only when the system forbids
// writing), with the settings every connection has, and tests for table.
Opened openExisting(Candidate& candidate, char const* table) {
    if (!exists(candidate.path)) return Opened::NotThere;
    sqlite3* db = nullptr;
    int const result = sqlite3_open_v2(candidate.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite leaves the handle null only when it could not allocate it, so there is no handle to
    // ask for an error code.
    if (!db) {
        candidate.lastError = SQLITE_NOMEM;
        return Opened::Unusable;
    }
    // Taken over before the result is checked, because SQLite hands out a handle even for most
    // failed opens and that one must be closed too.
    DBConnectionPtr held(new DBConnection(db));
    if (result != SQLITE_OK) {
        candidate.lastError = result;
        return Opened::Unusable;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // The schema comes from the file, so its views and triggers may not call functions that SQLite
    // does not count as innocuous.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A rollback journal with full synchronisation: a write interrupted at
    // any point leaves the database as before or as after it.
    sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    // Opening alone does not read the file, so a file that is no database is recognised here. A
    // file of zero bytes is a valid empty database and gives NoTable, which is how a file fresh
    // from makePrivateFile passes.
    TableState const state = sqlTableState(db, table);
    candidate.lastError = sqlite3_errcode(db);
    if (state == TableState::Unreadable) return Opened::Unusable;
    candidate.connection = held;
    return state == TableState::Present ? Opened::Table : Opened::NoTable;
}

// Makes the file if it is missing and then only the certificate table. The kind's CRL table can
// therefore be absent on a working connection, which UNIXDBCRLIterator treats as an empty store.
bool createTable(Candidate& candidate, char const* table) {
    bool const made = !exists(candidate.path) && makePrivateFile(candidate.path);
    // A candidate that open() found without its table arrives with a connection and skips this;
    // one that was not there is opened now. If the file could not be made either, the connection
    // stays empty and the next check ends the call.
    if (!candidate.connection && openExisting(candidate, table) == Opened::Unusable) {
        if (made) unlink(candidate.path.c_str());
        return false;
    }
    if (!candidate.connection) return false;
    sqlite3* db = candidate.connection->get();
    SqlTransaction transaction(db);
    bool const created = transaction.ok() &&
                         sqlite3_exec(db, certificateTableSql(table).c_str(), nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
                         transaction.commit();
    candidate.lastError = sqlite3_errcode(db);
    if (!created) {
        candidate.connection = nullptr;
        struct stat status;
        // Only a file that this call made and that is still empty is removed; one with content may
        // already be in use by another process.
        if (made && stat(candidate.path.c_str(), &status) == 0 && status.st_size == 0)
            unlink(candidate.path.c_str());
    }
    return created;
}

// Gives the home folder plus kUserFile, for example /home/u/certificates.db, or an empty string
// when no home folder is known. Callers must test for that before using it as a path.
std::string userDatabaseFile() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    QzString home;
    if (!g_pFileSystem->getUserDirectory(home, 0) || home.isEmpty()) return std::string();
    return qzfs::narrow(home.c_str()) + UNIXDB::kUserFile;
}

}  // namespace

UNIXDB::~UNIXDB() {
    for (Slot& slot : slots)
        slot.connection = nullptr;
    session = nullptr;
}

// The reference is weak because the session owns this database: a strong one would be a cycle that
// keeps both alive.
void UNIXDB::setSession(QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& weak) {
    session = weak;
}

QzSessionPtr UNIXDB::getSession() const {
    return session ? session->resolve() : QzSessionPtr();
}

QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> UNIXDB::getWeakSession() const {
    return session;
}

UNIXDB& UNIXDB::of(QzSession* s) {
    Session* own = qzQuery<Session>(s);
    auto* database = own ? dynamic_cast<UNIXDB*>(own->getDatabase()) : nullptr;
    if (!database) throw QzException(QzErr::WrongKind);
    return *database;
}

char const* UNIXDB::certificateTable(uint32_t kind) {
    return rowOf(kind).certificates;
}

char const* UNIXDB::crlTable(uint32_t kind) {
    return rowOf(kind).crls;
}

UNIXDB::Slot& UNIXDB::slotOf(uint32_t kind) {
    return slots[indexOf(kind)];
}

DBConnectionPtr UNIXDB::connection(uint32_t kind, bool create) {
    Slot& slot = slotOf(kind);
    QzCriticalSection hold(lock);
    // A slot left empty by an earlier call with create false is tried again here, so a file or
    // table that has appeared since is found.
    if (!slot.connection) open(kind, slot, create);
    return slot.connection;
}

void UNIXDB::open(uint32_t kind, Slot& slot, bool create) {
    KindRow const& row = rowOf(kind);
    std::string const user = userDatabaseFile();
    char const* const named = std::getenv(row.variable);

    // The first path and whether the user's file may follow it.
    std::string first;
    bool fallback = false;
    // A variable that is set but empty counts as not set.
    if (named && *named) {
        first = named;
    } else if (kind == MY) {
        first = user;
    } else {
        first = kSharedFile;
        fallback = true;
    }
    // Each folder met moves the search one place on, and the last place being a folder is an
    // error. For CA with a variable naming a folder, the shared file comes next and then the
    // user's. For MY the user's file is the only other place.
    for (bool firstTurn = true; !first.empty() && isDirectory(first); firstTurn = false) {
        if (firstTurn && (fallback || kind == MY)) {
            first = user;
            fallback = false;
        } else if (firstTurn) {
            first = kSharedFile;
            fallback = true;
        } else if (fallback) {
            first = user;
            fallback = false;
        } else {
            unusable(first, "names a folder");
        }
    }
    std::vector<Candidate> candidates;
    // Without a home folder there is no user's file: never "/certificates.db".
    if (!first.empty()) candidates.push_back(Candidate{first, {}, SQLITE_OK});
    // The comparison keeps one file from being tried twice. The vector does not grow after this,
    // so the pointer chosen stays valid.
    if (fallback && !user.empty() && user != first)
        candidates.push_back(Candidate{user, {}, SQLITE_OK});
    if (candidates.empty()) unusable("of the user", "has no place: the home folder is not known");
    for (Candidate const& c : candidates)
        if (c.path.size() > kLongestPath)
            unusable(c.path.substr(0, 64) + "...", "has too long a name");

    Candidate* chosen = nullptr;
    // All candidates are searched for the table before anything is created. If the shared file
    // lacks the CA table and the user's file has it, the user's file is taken and the shared one
    // stays as it is.
    for (Candidate& c : candidates) {
        Opened const result = openExisting(c, row.certificates);
        if (result == Opened::Table) {
            chosen = &c;
            break;
        }
        // A file named on purpose that is no database is an error, not a
        // place to fall back from.
        if (result == Opened::Unusable && candidates.size() == 1)
            unusable(c.path, "cannot be read as a certificate database");
    }
    // The slot stays empty, and connection() returns an empty pointer for a store that does not
    // exist yet.
    if (!chosen && !create) return;
    if (!chosen) {
        // Creation follows the same order, so the user's file gets the table only if the shared
        // file could not.
        for (Candidate& c : candidates) {
            if (createTable(c, row.certificates)) {
                chosen = &c;
                break;
            }
        }
    }
    if (!chosen) {
        if (candidates.back().lastError == SQLITE_NOMEM) throw QzException(QzErr::OutOfMemory);
        unusable(candidates.front().path, "cannot be opened or given its tables");
    }

    slot.connection = chosen->connection;
    slot.fileName = qzfs::wide(chosen->path);
    slot.trusted = true;
    if (kind == ROOT) {
        struct stat status;
        // Mode 0644 passes, while 0664 or 0666 clears the flag. The connection is kept either way;
        // it is for the callers to ask isTrusted before they hand out certificates.
        if (stat(chosen->path.c_str(), &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH))) {
            slot.trusted = false;
            warn(QzString(("the root certificate store " + chosen->path +
                           " can be written by others: its certificates are not trusted")
                              .c_str(),
                          QZ_COUNT_ALL, QZ_CP_LOCALE));
        }
    }
}

QzString UNIXDB::getFileName(uint32_t kind) {
    Slot& slot = slotOf(kind);
    // This call takes and releases the lock itself, so the lock is taken here only afterwards, to
    // copy the name.
    connection(kind, true);
    QzCriticalSection hold(lock);
    return slot.fileName;
}

// Does not open the kind, and a slot not yet opened says true, so the answer means something only
// after connection() has returned a connection.
bool UNIXDB::isTrusted(uint32_t kind) {
    Slot& slot = slotOf(kind);
    QzCriticalSection hold(lock);
    return slot.trusted;
}

// Compares with the texts not yet taken, so a repeated report is kept once until takeWarnings
// empties the list; after that it can be added again.
void UNIXDB::warn(QzString const& text) {
    QzCriticalSection hold(warningLock);
    for (QzString const& known : warnings)
        if (QzString::compare(known.c_str(), text.c_str()) == 0) return;
    warnings.push_back(text);
}

std::vector<QzString> UNIXDB::takeWarnings() {
    QzCriticalSection hold(warningLock);
    std::vector<QzString> taken;
    taken.swap(warnings);
    return taken;
}

// A session that is gone counts as asking for static CRL checking.
bool UNIXDB::crlMaintenance() const {
    QzSessionPtr owner = getSession();
    return !owner || (owner->getFlags() & QzCertSessionFlag::StaticCRL);
}

// Each part follows its own length, so that different splits of the same bytes give different
// keys. An issuer of 3 bytes and a serial number of 2 give 4 + 3 + 4 + 2 = 13 bytes. The sum is
// formed in 64 bits so that it cannot wrap before the range check.
QzBuffer UNIXDB::makeCertID(unsigned char const* issuer, unsigned int issuerSize,
                            unsigned char const* serial, unsigned int serialSize) {
    if (!issuer || !issuerSize || !serial || !serialSize) throw QzException(QzErr::InvalidArgument);
    uint64_t const total = uint64_t{issuerSize} + serialSize + 8;
    if (total > 0xFFFFFFFFu) throw QzException(QzErr::InvalidArgument);
    QzBuffer key;
    key.allocate(static_cast<unsigned int>(total), false);
    unsigned char* p = qzStoreUINT32(key.getData(), issuerSize);
    std::memcpy(p, issuer, issuerSize);
    p = qzStoreUINT32(p + issuerSize, serialSize);
    std::memcpy(p, serial, serialSize);
    return key;
}

// The column numbers follow the order ID, Type, FriendlyName, Certificate, PrivateKeyDB, so each
// SELECT that feeds this must keep it.
QzCertificatePtr UNIXDB::certificateFromRow(sqlite3_stmt* row, uint32_t kind, QzSession* s) {
    int64_t const type = sqlite3_column_int64(row, 1);
    auto const* name = reinterpret_cast<char const*>(sqlite3_column_text(row, 2));
    auto const* der = static_cast<unsigned char const*>(sqlite3_column_blob(row, 3));
    int const derSize = sqlite3_column_bytes(row, 3);
    bool const keyInDatabase =
        kind == MY && sqlite3_column_type(row, 4) != SQLITE_NULL && type != 3;

    // The friendly name: Base64 of 32-bit little-endian characters and a NUL.
    QzString friendly;
    if (name && *name) {
        try {
            QzBuffer decoded;
            uint32_t const size = qzBase64Decode(decoded, name, QZ_COUNT_ALL);
            // Bytes beyond the last full group of four are ignored: 10 decoded bytes give at most
            // two characters.
            for (uint32_t i = 0; i + 4 <= size; i += 4) {
                wchar_t const c = static_cast<wchar_t>(qzLoadUINT32(decoded.getData() + i));
                if (c == L'\0') break;
                friendly.append(&c, 1);
            }
        } catch (QzException const&) {
            friendly = QzString();  // a name that does not decode is left out
        }
    }
    // An empty result instead of an exception lets UNIXDBCertIterator report the row and go on.
    if (!der || derSize <= 0) return QzCertificatePtr();
    X509CertOpenSSLPtr made =
        X509CertOpenSSL::create(der, static_cast<unsigned int>(derSize),
                                keyInDatabase ? X509CertOpenSSL::Database : X509CertOpenSSL::NoKey,
                                nullptr, 0, friendly.isEmpty() ? nullptr : friendly.c_str());
    if (!made->getX509()) return QzCertificatePtr();
    if (s) made->setSession(s);
    return QzCertificatePtr(static_cast<QzCertificate*>(made.get()));
}
