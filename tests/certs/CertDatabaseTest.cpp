// The certificate database and its stores on real SQLite files: where each
// kind lives and what may not be used, what the rows hold, the admission
// rules and add modes, private keys and their passphrases, keys shared by
// two certificates, writes that fail half way, CRLs of an issuer, the
// iterators' conditions, damaged rows, and a ROOT file others may write.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/CertStoreUNIXDB.h"
#include "certs/CertStoreUpdate.h"
#include "certs/X509CRLOpenSSL.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;
using Select = BaseCertStore::QzSelect;

using testsupport::codeOf;

// The rows a statement gives on a file, each column as text ("NULL" for
// NULL, hexadecimal for a blob).
std::vector<std::vector<std::string>> query(std::string const& file, std::string const& sql) {
    // A statement that fails to prepare is reported as a test failure and gives no rows, so an
    // expectation of an empty result can't pass by accident on a missing table.
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    // SQLITE_OPEN_CREATE is left out on purpose of the call: a missing file is an error here, not
    // a new empty database that later checks would find.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and that handle must be
        // closed as well; closing a null one does nothing.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << file;
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
    // After a failed prepare the statement is null, so the loop is skipped and sqlite3_finalize
    // below gets a null pointer, which it accepts.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            int const type = sqlite3_column_type(statement, i);
            if (type == SQLITE_NULL) {
                row.emplace_back("NULL");
            } else if (type == SQLITE_BLOB) {
                auto const* bytes =
                    static_cast<unsigned char const*>(sqlite3_column_blob(statement, i));
                std::string hex;
                for (int j = 0; j < sqlite3_column_bytes(statement, i); ++j) {
                    // Two digits and the NUL: the byte 0x0A becomes "0A". Upper case matches what
                    // SQLite's own hex() gives.
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", bytes[j]);
                    hex += two;
                }
                row.push_back(hex);
            } else {
                row.emplace_back(reinterpret_cast<char const*>(sqlite3_column_text(statement, i)));
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Unlike query, this creates the file when it is missing, which lets a test lay out tables before
// the store first opens it. It writes through a connection of its own, so a store still holding a
// lock on the file would make it fail.
void execute(std::string const& file, std::string const& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // The message is allocated by SQLite and must go back through sqlite3_free, which takes the
    // null of a successful call too.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Reads from the iterator's current position to its end and leaves it there, so a second pass
// needs reset() first. A null iterator counts as an empty one.
std::vector<std::wstring> names(QzCertificateIteratorPtr const& all) {
    std::vector<std::wstring> out;
    while (QzCertificatePtr next = all ? all->next() : QzCertificatePtr()) {
        QzString name;
        qzBaseCert(next.get())->getText(name, QzCertProp::SubjectText);
        out.emplace_back(name.c_str());
    }
    return out;
}

class CertDatabase : public testing::Test {
  protected:
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }
    // The raw pointer is borrowed from held. The next call of store or update puts another
    // reference there, so a test finishes with one store before it asks for the next, or goes on
    // through held.
    BaseCertStore* store(uint32_t kind) {
        held = certs.store(kind);
        return qzBaseStore(held.get());
    }
    CertStoreUpdate* update(uint32_t kind) {
        held = certs.store(kind);
        return qzStoreUpdate(held.get());
    }
    std::string file(char const* name) { return certs.folder.path(name); }
    // Declared before held, so it is destroyed after it: the store reference is released while the
    // session still exists.
    CertSession certs;
    QzCertificateStorePtr held;
};

TEST_F(CertDatabase, ReadingCreatesNothingWritingMakesPrivateFiles) {
    // With a mask of 0 nothing is taken away from the mode a file is created with, so the 0600
    // below has to come from the database code itself.
    testsupport::ScopedUmask open(0);
    EXPECT_TRUE(names(store(QzCertDatabase::MY)->getIterator(0)).empty());
    EXPECT_FALSE(store(QzCertDatabase::CA)->findBySubject(L"x", 0));
    EXPECT_TRUE(certs.folder.entries().empty()) << "a lookup creates no file";

    ASSERT_TRUE(
        store(QzCertDatabase::CA)->add(certs.certificate("intermediate").get(), 4, nullptr));
    struct stat status;
    ASSERT_EQ(stat(file("ca.db").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "whatever the creation mask";
    // WAL mode is recorded in the file and would show on this second connection as "wal"; "delete"
    // shows that the store did not switch the file to it.
    EXPECT_EQ(query(file("ca.db"), "PRAGMA journal_mode"),
              (std::vector<std::vector<std::string>>{{"delete"}}));
    EXPECT_EQ(certs.database().getFileName(QzCertDatabase::CA).c_str(),
              testsupport::wideOf(file("ca.db")));
}

TEST_F(CertDatabase, AFileThatIsNoDatabaseOrANameTooLongIsRefused) {
    // Too short and without the header SQLite expects at the start, so the file is opened but
    // can't be read as a database. Reading and writing must both report that, and neither may
    // replace the contents.
    testsupport::writeFile(file("ca.db"), std::string(64, 'x'));
    EXPECT_EQ(codeOf([&] { store(QzCertDatabase::CA)->getIterator(0); }), 1600u);
    EXPECT_EQ(codeOf([&] {
                  store(QzCertDatabase::CA)->add(certs.certificate("root").get(), 4, nullptr);
              }),
              1600u);
    // The same session is used after the file is gone, so a failed opening must not be remembered
    // as the lasting state of this store.
    std::remove(file("ca.db").c_str());
    EXPECT_TRUE(store(QzCertDatabase::CA)->add(certs.certificate("root").get(), 4, nullptr))
        << "the next operation tries again";

    // More than 4100 characters, beyond the 4096 Linux allows for a path. A fixed buffer that cut
    // the name would open some other file as the ROOT store, hence the demand for an error.
    std::string const longName = certs.folder.root + "/" + std::string(4100, 'n') + ".db";
    testsupport::ScopedEnv longer("ROOT_CERTIFICATES", longName);
    EXPECT_EQ(codeOf([&] { certs.database().connection(QzCertDatabase::ROOT, true); }), 1600u)
        << "refused, not cut to another name";
}

TEST_F(CertDatabase, WithoutAHomeFolderThereIsNoUserFile) {
    // A process of a user the password file does not know, without HOME.
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 0 for the expected error, 2 if the user could not
    // be changed, 3 for another error and 4 for none. It leaves by _exit so that the test
    // framework's exit handlers and buffered output are not run a second time.
    if (child == 0) {
        unsetenv("HOME");
        unsetenv("MY_CERTIFICATES");
        // The group goes first, because after setuid has given up root the process may no longer
        // change its group.
        if (setgid(54321) != 0 || setuid(54321) != 0) _exit(2);
        g_pFileSystem = FileSystem::create();
        QzPtr<Session, Session> session = Session::create(nullptr);
        try {
            UNIXDB::of(session.get()).connection(QzCertDatabase::MY, true);
        } catch (QzException const& e) {
            _exit(e.code == 1600 &&
                          std::wstring(e.getText() ? e.getText() : L"").find(L"home folder") !=
                              std::wstring::npos
                      ? 0
                      : 3);
        }
        _exit(4);
    }
    int status = 0;
    // The child is collected before the skip below, so that a run without root leaves no zombie
    // process behind.
    waitpid(child, &status, 0);
    if (getuid() != 0) GTEST_SKIP() << "changing the user needs root";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A path joined from an empty home folder would begin at the root folder, and this is where
    // such a file would appear.
    EXPECT_FALSE(testsupport::exists("/certificates.db"));
}

TEST_F(CertDatabase, RowsHoldTheKeyHashIdentifierAndNamesOnly) {
    X509CertOpenSSLPtr c = certs.certificate("intermediate");
    // The name is set before the add, so it travels into the row with the certificate and is not a
    // later update.
    c->setFriendlyName(L"abc");
    ASSERT_TRUE(store(QzCertDatabase::CA)->add(c.get(), 4, nullptr));
    auto rows =
        query(file("ca.db"),
              "SELECT Type, FriendlyName, PrivateKeyDB, CNHash, CommonName, EmailHash, Email,"
              " KeyUsage, length(PubKeyHash), hex(CertID) FROM CACertificates");
    ASSERT_EQ(rows.size(), 1u);
    // "abc" as 32-bit characters with the NUL, in Base64.
    EXPECT_EQ(rows[0][0], "3");
    // Four characters of four bytes make 16 bytes, or 24 Base64 characters. The text starts with
    // the bytes 61 00 00 00, so the characters are little-endian.
    EXPECT_EQ(rows[0][1], "YQAAAGIAAABjAAAAAAAAAA==");
    // Columns 2 to 7 run from PrivateKeyDB to KeyUsage. They exist in the table but stay empty for
    // a certificate without a key, so a reader of the rows can't rely on them.
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ(rows[0][static_cast<size_t>(i)], "NULL") << i;
    EXPECT_EQ(rows[0][8], "20");
    QzBuffer issuer, serial;
    c->getBlob(issuer, QzCertProp::Issuer);
    c->getBlob(serial, QzCertProp::Serial);
    // The identifier is built again from the certificate's own issuer and serial, so the
    // comparison fails if add and makeCertID ever disagree about the layout; existing files would
    // then no longer be searchable.
    QzBuffer const key =
        UNIXDB::makeCertID(issuer.getData(), issuer.getSize(), serial.getData(), serial.getSize());
    std::string hex;
    for (unsigned int i = 0; i < key.getSize(); ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", key.getData()[i]);
        hex += two;
    }
    EXPECT_EQ(rows[0][9], hex) << "lengths little-endian, the serial least significant first";

    // Read back: the friendly name, then a new one written.
    QzCertificatePtr found = store(QzCertDatabase::CA)->findBySubject(L"abc", 0);
    ASSERT_TRUE(found);
    // The change goes to the row that belongs to the found certificate. The search after it reads
    // the new name from the file, which shows that the update was not confined to the object in
    // memory.
    EXPECT_TRUE(update(QzCertDatabase::CA)->setFriendlyName(found.get(), L"new name"));
    EXPECT_TRUE(store(QzCertDatabase::CA)->findBySubject(L"new name", 0));
    EXPECT_FALSE(update(QzCertDatabase::CA)->setFriendlyName(nullptr, L"x"));
}

TEST_F(CertDatabase, StoreKindsAdmitByKeyAndMYKeepsTheKeyEncrypted) {
    // 9 is a value no add here produces, so the 0 expected afterwards proves that a refused add
    // writes the counter and does not leave it alone.
    unsigned int added = 9;
    EXPECT_FALSE(store(QzCertDatabase::MY)->add(certs.certificate("signer").get(), 4, &added));
    EXPECT_EQ(added, 0u);
    // The second argument attaches the private key. MY demands one, while CA and AddressBook turn
    // the same certificate away because of it.
    X509CertOpenSSLPtr withKey = certs.certificate("signer", true);
    EXPECT_FALSE(store(QzCertDatabase::CA)->add(withKey.get(), 4, &added));
    EXPECT_FALSE(store(QzCertDatabase::AddressBook)->add(withKey.get(), 4, &added));
    EXPECT_TRUE(certs.folder.entries().empty()) << "nothing written";

    QzCertificatePtr stored = store(QzCertDatabase::MY)->add(withKey.get(), 4, &added);
    ASSERT_TRUE(stored);
    EXPECT_EQ(added, 1u);
    // Storing has to ask for a passphrase at least once; without this check back() on an empty
    // list would be undefined.
    ASSERT_FALSE(certs.keys->requests.empty());
    EXPECT_EQ(certs.keys->requests.back(), 0x202u) << "a new passphrase for a private key";
    EXPECT_EQ(certs.keys->names.back(), L"Sam Signer");
    X509CertOpenSSL* back = qzX509Cert(stored.get());
    ASSERT_NE(back, static_cast<X509CertOpenSSL*>(withKey.get())) << "read back from the row";
    // The certificate that add returns gets its key from the database on demand, not from the
    // object passed in, so the checks below really exercise the stored form.
    EXPECT_EQ(back->getKeyKind(), X509CertOpenSSL::Database);
    EXPECT_EQ(query(file("my.db"), "SELECT Type, PrivateKeyDB FROM MYCertificates"),
              (std::vector<std::vector<std::string>>{{"4", "PrivateKeys"}}));

    // The key opens with the passphrase it was stored under, and only then.
    certs.keys->passphrases = {"wrong"};
    // A wrong passphrase gives a null key, whereas a refused one at the end of this test raises
    // error 6. Callers have to handle both.
    EXPECT_EQ(back->getPrivateKey(certs.session.get()), nullptr);
    certs.keys->passphrases = {"key-secret"};
    size_t const asked = certs.keys->requests.size();
    EXPECT_NE(back->getPrivateKey(certs.session.get()), nullptr) << "a failed load is tried again";
    // Exactly one more question: the failed attempt is not cached, and the successful one does not
    // ask twice.
    EXPECT_EQ(certs.keys->requests.size(), asked + 1);
    EXPECT_EQ(certs.keys->requests.back(), 0x201u);
    // Drops the key already loaded. Without this the next call could answer from memory and never
    // reach the refusal.
    back->clearPrivateKey();
    certs.keys->passphrases = {};
    EXPECT_EQ(codeOf([&] { back->getPrivateKey(certs.session.get()); }), 6u)
        << "a refused passphrase";
}

TEST_F(CertDatabase, AKeyIsNeverStoredWithoutAPassphrase) {
    X509CertOpenSSLPtr withKey = certs.certificate("signer", true);
    for (std::vector<std::string> answers : {std::vector<std::string>{}, {""}}) {
        certs.keys->passphrases = answers;
        unsigned int added = 9;
        EXPECT_EQ(codeOf([&] { store(QzCertDatabase::MY)->add(withKey.get(), 4, &added); }), 6u);
        EXPECT_EQ(added, 0u);
    }
    // With no listener there is nobody to ask, which has to end like a refusal and not in a key
    // stored unencrypted.
    certs.session->setKeyPasswordListener(nullptr);
    EXPECT_EQ(codeOf([&] { store(QzCertDatabase::MY)->add(withKey.get(), 4, nullptr); }), 6u);
    // The file does not even exist, so the passphrase is settled before the database is created
    // for writing.
    EXPECT_FALSE(testsupport::exists(file("my.db"))) << "no certificate stored without its key";
}

// One case: first is stored with mode 4, then second is added with mode. The last two fields are
// the counter that add reports and the number of rows left in the table.
struct ModeCase {
    char const* name;
    unsigned int mode;
    char const* first;
    char const* second;
    bool result;          // the add of the second gives a certificate
    bool resultIsStored;  // ... the one stored before
    unsigned int added;
    size_t rows;
};

// Takes over the fixture's store helpers and files, so each mode runs on a database of its own.
class AddMode : public CertDatabase, public testing::WithParamInterface<ModeCase> {};

TEST_P(AddMode, AnEqualStoredCertificateIsTreatedAsTheModeSays) {
    ModeCase const& c = GetParam();
    BaseCertStore* ca = store(QzCertDatabase::CA);
    QzCertificatePtr first = ca->add(certs.certificate(c.first).get(), 4, nullptr);
    ASSERT_TRUE(first);
    unsigned int added = 9;
    QzCertificatePtr result = ca->add(certs.certificate(c.second).get(), c.mode, &added);
    EXPECT_EQ(static_cast<bool>(result), c.result);
    // The comparison is made just for cases that promise the stored certificate; for the others
    // the counter and the row count tell what happened.
    if (result && c.resultIsStored) {
        EXPECT_TRUE(qzBaseCert(result.get())->isEqual(first.get()));
    }
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(query(file("ca.db"), "SELECT ID FROM CACertificates").size(), c.rows);
}

// The two renewals count as equal to the store, and renewed-b starts later. So under mode 6, a
// then b replaces (added 1, one row), while b then a returns nothing (added 0, one row). Mode 4
// skips the comparison and ends with two rows.
INSTANTIATE_TEST_SUITE_P(
    Database, AddMode,
    testing::Values(
        ModeCase{"Mode1Refuses", 1, "renewed-a", "renewed-b", false, false, 0, 1},
        ModeCase{"Mode2GivesTheStored", 2, "renewed-a", "renewed-b", true, true, 0, 1},
        ModeCase{"Mode3Replaces", 3, "renewed-b", "renewed-a", true, false, 1, 1},
        ModeCase{"Mode4AddsARow", 4, "renewed-a", "renewed-b", true, false, 1, 2},
        ModeCase{"Mode6ReplacesWithALaterStart", 6, "renewed-a", "renewed-b", true, false, 1, 1},
        ModeCase{"Mode6KeepsWithAnEarlierStart", 6, "renewed-b", "renewed-a", false, false, 0, 1},
        ModeCase{"Mode6KeepsTheSameStart", 6, "renewed-a", "renewed-a", false, false, 0, 1},
        ModeCase{"Mode5AddsARow", 5, "renewed-a", "renewed-b", true, false, 1, 2}),
    [](testing::TestParamInfo<ModeCase> const& info) { return std::string(info.param.name); });

TEST_F(CertDatabase, AReplacementThatCannotFinishKeepsTheStoredCertificate) {
    BaseCertStore* my = store(QzCertDatabase::MY);
    // A first add under a good passphrase, so that there is a row to lose.
    ASSERT_TRUE(my->add(certs.certificate("both", true).get(), 4, nullptr));
    // Mode 3 of an equal certificate whose passphrase is refused: refused
    // before anything is deleted.
    certs.keys->passphrases = {};
    EXPECT_EQ(codeOf([&] { my->add(certs.certificate("both", true).get(), 3, nullptr); }), 6u);
    // An add that deleted the equal row before asking for the passphrase would leave 0 rows here,
    // and the user's key would be gone with it.
    EXPECT_EQ(query(file("my.db"), "SELECT ID FROM MYCertificates").size(), 1u);
}

TEST_F(CertDatabase, TwoCertificatesOfOneKeyShareItsRowUntilTheLastGoes) {
    BaseCertStore* my = store(QzCertDatabase::MY);
    QzCertificatePtr one = my->add(certs.certificate("both", true).get(), 4, nullptr);
    QzCertificatePtr two = my->add(certs.certificate("both2", true).get(), 4, nullptr);
    ASSERT_TRUE(one && two);
    // Each of the two adds leaves a key row, though the key is the same. The count then goes 2, 2,
    // 0: removing the first certificate deletes none of them, removing the last deletes both.
    EXPECT_EQ(query(file("my.db"), "SELECT ID FROM PrivateKeys").size(), 2u);
    ASSERT_TRUE(update(QzCertDatabase::MY)->remove(one.get(), 0));
    EXPECT_EQ(query(file("my.db"), "SELECT ID FROM PrivateKeys").size(), 2u)
        << "the other certificate still needs the key";
    // Forces the key to be read from the file again, so the check shows that the remaining key
    // rows still open, not just that they are there.
    qzX509Cert(two.get())->clearPrivateKey();
    EXPECT_NE(qzX509Cert(two.get())->getPrivateKey(certs.session.get()), nullptr);
    ASSERT_TRUE(update(QzCertDatabase::MY)->remove(two.get(), 0));
    EXPECT_TRUE(query(file("my.db"), "SELECT ID FROM PrivateKeys").empty());
    // The object outlives its row. Removing it again must find nothing and say so, without an
    // error.
    EXPECT_FALSE(update(QzCertDatabase::MY)->remove(two.get(), 0)) << "no such row any more";
}

TEST_F(CertDatabase, TheKeyTableARowNamesIsNeverTakenFromTheFile) {
    BaseCertStore* my = store(QzCertDatabase::MY);
    QzCertificatePtr one = my->add(certs.certificate("signer", true).get(), 4, nullptr);
    ASSERT_TRUE(my->add(certs.certificate("both", true).get(), 4, nullptr));
    // Both rows now name the certificate table as the place of their key. A remove that put this
    // text into its DELETE would act on MYCertificates instead of the key table.
    execute(file("my.db"), "UPDATE MYCertificates SET PrivateKeyDB = 'MYCertificates'");
    ASSERT_TRUE(update(QzCertDatabase::MY)->remove(one.get(), 0));
    EXPECT_EQ(query(file("my.db"), "SELECT ID FROM MYCertificates").size(), 1u)
        << "only the key rows of PrivateKeys go";
    // Two certificates and their keys were stored; the row of signer and its key are gone, and
    // those of both remain.
    EXPECT_EQ(query(file("my.db"), "SELECT ID FROM PrivateKeys").size(), 1u);
    EXPECT_EQ(qzGetFileNameUNIXDB(certs.session->createStore(0x20, nullptr).get()).c_str(), nullptr)
        << "a memory store has no file";
}

TEST_F(CertDatabase, AKeyRowThatCannotBeWrittenUndoesTheCertificateRow) {
    // The key table is made beforehand so that the trigger can be attached to it. RAISE(ABORT)
    // fails the one INSERT but keeps an open transaction and its earlier statements, so the
    // certificate row disappears only if add rolls back itself.
    execute(
        file("my.db"),
        "CREATE TABLE PrivateKeys (ID INTEGER PRIMARY KEY, Type INTEGER, PubKeyHash BYTE(20),"
        " EncryptedKey BLOB);"
        "CREATE TRIGGER refuse BEFORE INSERT ON PrivateKeys BEGIN SELECT RAISE(ABORT, 'no'); END;");
    unsigned int added = 9;
    EXPECT_FALSE(
        store(QzCertDatabase::MY)->add(certs.certificate("signer", true).get(), 4, &added));
    EXPECT_EQ(added, 0u);
    // The query would report a failure if the table were missing, so the undo may remove the row
    // but not the table.
    EXPECT_TRUE(query(file("my.db"), "SELECT ID FROM MYCertificates").empty());
}

TEST_F(CertDatabase, LookupsByIdentifierHashAndName) {
    // All lookups below run on one store with three certificates, so a search that ignored its
    // argument would be likely to give the wrong one.
    BaseCertStore* book = store(QzCertDatabase::AddressBook);
    for (char const* name : {"recipient", "both", "expired"})
        ASSERT_TRUE(book->add(certs.certificate(name).get(), 4, nullptr)) << name;
    X509CertOpenSSLPtr recipient = certs.certificate("recipient");
    QzBuffer issuer, serial, hash;
    recipient->getBlob(issuer, QzCertProp::Issuer);
    recipient->getBlob(serial, QzCertProp::Serial);
    recipient->getBlob(hash, QzCertProp::KeySHA1);
    // Takes the issuer and serial as the certificate itself gives them; the store does the
    // conversion into its identifier column.
    QzCertificatePtr byId =
        book->findByID(issuer.getData(), issuer.getSize(), serial.getData(), serial.getSize());
    ASSERT_TRUE(byId);
    EXPECT_TRUE(recipient->isEqual(byId.get()));
    EXPECT_TRUE(book->findByPublicKeyHash(hash.getData(), 20, 0x8004));
    EXPECT_EQ(codeOf([&] { book->findByPublicKeyHash(hash.getData(), 20, 0x800C); }), 104u)
        << "another digest id is no SHA-1";
    EXPECT_TRUE(book->findBySubject(L"recipient@example.org", QzSubjectFlag::Email));
    EXPECT_TRUE(book->findBySubject(L"Bo Both", 0));
    EXPECT_TRUE(
        book->findBySubject(L"Bo Both", QzSubjectFlag::Name | QzSubjectFlag::PreferSigning));
    // The same name was found two checks earlier with its capitals, so the missing result is due
    // to the case alone.
    EXPECT_FALSE(book->findBySubject(L"bo both", 0)) << "names are compared with their case";
    EXPECT_EQ(codeOf([&] { book->findBySubject(L"", 0); }), 104u) << "an empty name matches all";
    EXPECT_EQ(codeOf([&] { book->findBySubject(L"x", 0x80); }), 104u);
    // A lookup by key identifier that finds nothing is an ordinary miss, while the flag value 0x80
    // in the line above is an error.
    EXPECT_FALSE(book->findBySubject(L"x", QzSubjectFlag::KeyID));
    // The expired one alone is still found; its status tells.
    QzCertificatePtr expired = book->findBySubject(L"Ed Expired", 0);
    ASSERT_TRUE(expired);
    // Tested as a bit, since check may report other conditions together with the expired period.
    EXPECT_TRUE(qzBaseCert(expired.get())->check(0, nullptr) & QzCertStatus::NotTimeValid);
}

TEST_F(CertDatabase, SelectionsPutHashesAndIdentifiersIntoTheQuery) {
    BaseCertStore* ca = store(QzCertDatabase::CA);
    for (char const* name : {"recipient", "both", "nousage", "signer"})
        ASSERT_TRUE(ca->add(certs.certificate(name).get(), 4, nullptr));
    // Returns the property as a buffer of its own. The selections below hold bare pointers into
    // such buffers, so each is kept in a named variable that lives to the end of the test.
    auto blobOf = [&](char const* name, uint32_t property) {
        QzBuffer out;
        certs.certificate(name)->getBlob(out, property);
        return out;
    };
    QzBuffer const h1 = blobOf("recipient", QzCertProp::KeySHA1);
    QzBuffer const h2 = blobOf("both", QzCertProp::KeySHA1);
    // Two criteria of the same property are alternatives: no certificate has both hashes, yet both
    // are found, in the order of their rows.
    Select const twoHashes[] = {{QzCertProp::KeySHA1, 20, h1.getData()},
                                {QzCertProp::KeySHA1, 20, h2.getData()}};
    EXPECT_EQ(names(ca->select(2, twoHashes, 0)),
              (std::vector<std::wstring>{L"Rita Recipient", L"Bo Both"}));
    QzBuffer const issuer = blobOf("nousage", QzCertProp::Issuer);
    QzBuffer const serial = blobOf("nousage", QzCertProp::Serial);
    // Criteria of different properties must hold together, so issuer and serial single out one
    // certificate of the four.
    Select const id[] = {{QzCertProp::Issuer, issuer.getSize(), issuer.getData()},
                         {QzCertProp::Serial, serial.getSize(), serial.getData()}};
    EXPECT_EQ(names(ca->select(2, id, 0)), (std::vector<std::wstring>{L"Nell Nousage"}));
    // The count of 1 passes the issuer without the serial. All four certificates share that
    // issuer, so none drops out.
    EXPECT_EQ(names(ca->select(1, id, 0)).size(), 4u) << "an issuer alone is tested on each row";
    // Any-of leaves the hash mandatory: the display name is the only
    // alternative left, so it must match too.
    wchar_t const other[] = L"Bo Both";
    wchar_t const own[] = L"Rita Recipient";
    // The length is in bytes without the terminating NUL, which takes 4 bytes where wchar_t has 32
    // bits: "Bo Both" is 32 - 4 = 28 and "Rita Recipient" is 60 - 4 = 56.
    Select const hashOrOther[] = {{QzCertProp::KeySHA1, 20, h1.getData()},
                                  {QzCertProp::DisplayText, sizeof other - 4, other}};
    EXPECT_TRUE(names(ca->select(2, hashOrOther, QzIterFlag::AnyCriterion)).empty());
    Select const hashOrOwn[] = {{QzCertProp::KeySHA1, 20, h1.getData()},
                                {QzCertProp::DisplayText, sizeof own - 4, own}};
    EXPECT_EQ(names(ca->select(2, hashOrOwn, QzIterFlag::AnyCriterion)),
              (std::vector<std::wstring>{L"Rita Recipient"}));
    // A null list is accepted with a count of 0; the null iterator here comes from the OpenPGP
    // flag. With a count of 1 the same null list is an error.
    EXPECT_FALSE(ca->select(0, nullptr, QzIterFlag::OpenPGPOnly));
    EXPECT_EQ(codeOf([&] { ca->select(1, nullptr, 0); }), 102u);

    QzCertificateIteratorPtr all = ca->getIterator(0);
    // Two of the four rows are consumed, so without a working reset the count below would be 2.
    EXPECT_TRUE(all->next());
    EXPECT_TRUE(all->next());
    all->reset();
    EXPECT_EQ(names(all).size(), 4u) << "reset starts at the first row again";
    EXPECT_EQ(names(QzCertificateIteratorPtr()).size(), 0u);
    // Row numbers start at 1 and follow the order of adding: recipient, both, nousage, signer.
    QzCertificatePtr third = certs.database().getNextCert(QzCertDatabase::CA, 3);
    ASSERT_TRUE(third);
    EXPECT_TRUE(certs.certificate("nousage")->isEqual(third.get()));
}

TEST_F(CertDatabase, ADamagedRowIsSkippedWithAWarningAMissingTableIs1600) {
    BaseCertStore* ca = store(QzCertDatabase::CA);
    ASSERT_TRUE(ca->add(certs.certificate("recipient").get(), 4, nullptr));
    // The damaged row is placed between two good ones and gets the ID 2, so the test sees both
    // that reading continues after it and that the warning names the right row.
    execute(file("ca.db"),
            "INSERT INTO CACertificates (Type, Certificate) VALUES (3, x'3003020100')");
    ASSERT_TRUE(ca->add(certs.certificate("both").get(), 4, nullptr));
    // Taking the warnings also empties the list, so the single one counted below comes from the
    // reading that follows.
    certs.database().takeWarnings();
    EXPECT_EQ(names(ca->getIterator(0)),
              (std::vector<std::wstring>{L"Rita Recipient", L"Bo Both"}));
    std::vector<QzString> const warnings = certs.database().takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(std::wstring(warnings[0].c_str()).find(L"row 2 of CACertificates"),
              std::wstring::npos);

    execute(file("ca.db"), "DROP TABLE CACertificates");
    // The iterator is created and read inside the same call, so the error may come from either
    // step.
    EXPECT_EQ(codeOf([&] { names(ca->getIterator(0)); }), 1600u) << "not an empty store";
}

TEST_F(CertDatabase, ARootFileOthersMayWriteTrustsNothing) {
    ASSERT_TRUE(store(QzCertDatabase::ROOT)->add(certs.certificate("root").get(), 4, nullptr));
    // Group and others may now write. Whoever can write this file could add a root of their own,
    // so its contents must not count.
    ASSERT_EQ(chmod(file("root.db").c_str(), 0666), 0);
    // A session that opens the file afresh.
    QzPtr<Session, Session> fresh = Session::create(nullptr);
    QzCertificateStorePtr root = fresh->createStore(QzCertDatabase::ROOT, nullptr);
    EXPECT_TRUE(names(root->getIterator(0)).empty());
    // Warnings belong to the database of a session, so they are taken from the fresh one that did
    // the reading. The store looks empty to its user and no exception is raised, which makes the
    // warning the sole sign of the cause.
    std::vector<QzString> const warnings = UNIXDB::of(fresh.get()).takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(std::wstring(warnings[0].c_str()).find(L"not trusted"), std::wstring::npos);
}

TEST_F(CertDatabase, CRLsOfAnIssuerReplaceOlderOnesInOneStep) {
    // The second argument selects the flags to change and the first gives their new values, so
    // this switches StaticCRL on and (0, StaticCRL) further down switches it off.
    certs.session->setFlags(QzCertSessionFlag::StaticCRL, QzCertSessionFlag::StaticCRL);
    CertStoreUpdate* ca = update(QzCertDatabase::CA);
    // Loads a PEM file into a temporary store and returns its first CRL; the counted pointer keeps
    // the CRL after that store is gone.
    auto crl = [&](char const* name) {
        Bytes const pem = testsupport::fixtureBytes(name);
        QzCertificateStorePtr s = qzCreateCertificate(
            certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
        return qzStoreUpdate(s.get())->getCRL(nullptr, 0)->next();
    };
    QzCRLPtr old = crl("intermediate-old.crl");
    QzCRLPtr current = crl("intermediate.crl");
    EXPECT_EQ(codeOf([&] { ca->addCRL(old.get(), nullptr); }), 104u) << "no issuer in the store";
    // held is the same store that ca refers to, seen through its other interface, so the issuer
    // arrives where addCRL looks for it.
    ASSERT_TRUE(qzBaseStore(held.get())->add(certs.certificate("intermediate").get(), 4, nullptr));
    unsigned int added = 0;
    ASSERT_TRUE(ca->addCRL(old.get(), &added));
    EXPECT_EQ(added, 1u);
    QzCRLPtr again = ca->addCRL(old.get(), &added);
    EXPECT_TRUE(again);
    EXPECT_EQ(added, 0u) << "not newer: the stored one";
    EXPECT_FALSE(ca->addCRL(crl("impostor.crl").get(), &added)) << "a signature of another key";

    // An insertion that fails leaves the older CRL in place.
    execute(file("ca.db"),
            "CREATE TRIGGER refuse BEFORE INSERT ON CACertificatesCRL BEGIN SELECT RAISE(ABORT, "
            "'no'); END;");
    // Replacing means deleting the old row and inserting the new one. The trigger stops the
    // insertion, and the count of 1 shows that the deletion was undone with it.
    EXPECT_FALSE(ca->addCRL(current.get(), &added));
    EXPECT_EQ(query(file("ca.db"), "SELECT ID FROM CACertificatesCRL").size(), 1u);
    execute(file("ca.db"), "DROP TRIGGER refuse");
    ASSERT_TRUE(ca->addCRL(current.get(), &added));
    EXPECT_EQ(added, 1u);
    // One row after two successful additions, so the check at the end of this block can identify
    // the remaining CRL as the newer one.
    auto rows = query(file("ca.db"), "SELECT Type FROM CACertificatesCRL");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1"}}))
        << "the newer replaced the older";
    QzCRLIteratorPtr issued = ca->getCRL(certs.certificate("intermediate").get(), 0);
    ASSERT_TRUE(issued);
    EXPECT_TRUE(qzBaseCRL(issued->next().get())->isEqual(current.get()));

    // Deleting the issuer takes its CRLs while CRL checking is on ...
    QzCertificatePtr issuer = qzBaseStore(held.get())->findBySubject(L"Test Intermediate", 0);
    ASSERT_TRUE(ca->remove(issuer.get(), 0));
    EXPECT_TRUE(query(file("ca.db"), "SELECT ID FROM CACertificatesCRL").empty());
    // ... and with it off nothing of them is written.
    certs.session->setFlags(0, QzCertSessionFlag::StaticCRL);
    // The issuer has to be back first: without it addCRL raises 104, and the false below would not
    // show the effect of the flag.
    ASSERT_TRUE(qzBaseStore(held.get())->add(certs.certificate("intermediate").get(), 4, nullptr));
    EXPECT_FALSE(ca->addCRL(current.get(), &added));
}

TEST_F(CertDatabase, TheSavedFormOfAStoreLoadsIntoAnother) {
    BaseCertStore* ca = store(QzCertDatabase::CA);
    for (char const* name : {"intermediate", "recipient"})
        ASSERT_TRUE(ca->add(certs.certificate(name).get(), 4, nullptr));
    // For this store the bound equals the size that save really uses, and the buffer is compared
    // and loaded by that one number.
    unsigned int const size = ca->sizeMax(0);
    std::vector<unsigned char> saved(size);
    ASSERT_EQ(ca->save(saved.data(), size, 0), size);
    BaseCertStore* book = store(QzCertDatabase::AddressBook);
    EXPECT_EQ(book->load(saved.data(), size, 0), size);
    std::vector<std::wstring> loaded = names(book->getIterator(0));
    // Sorted because the saved form need not list the certificates in the order they were added.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::wstring>{L"Rita Recipient", L"Test Intermediate"}));
    // The second load still reports the whole input as consumed, even though it adds no row.
    EXPECT_EQ(book->load(saved.data(), size, 0), size);
    EXPECT_EQ(names(book->getIterator(0)).size(), 2u) << "mode 6: nothing twice";
}

TEST_F(CertDatabase, AStoreThatOutlivesItsSessionFails) {
    // A reference of its own instead of held, and the certificate too is made while the session
    // exists, since both are needed after it is released.
    QzCertificateStorePtr kept = certs.store(QzCertDatabase::CA);
    X509CertOpenSSLPtr c = certs.certificate("root");
    certs.session = nullptr;
    // Reading and adding fail with different codes, 103 and 6, and callers see them as errors, not
    // as an empty store.
    EXPECT_EQ(codeOf([&] { kept->getIterator(0); }), 103u);
    EXPECT_EQ(codeOf([&] { kept->add(c.get(), 4, nullptr); }), 6u);
    EXPECT_EQ(codeOf([&] { CertStoreUNIXDB::create(nullptr, 3, nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { CertStoreUNIXDB::create(nullptr, 0, L"other"); }), 104u);
    EXPECT_EQ(CertStoreUNIXDB::create(nullptr, 0, L"root")->getType(), 5u);
    // Creating a store works without a session. Kind 0 takes the type from the name, so "root"
    // gives 5, and bits above the low 16 do not count: 0x10005 gives 5 as well.
    EXPECT_EQ(CertStoreUNIXDB::create(nullptr, 0x10005, nullptr)->getType(), 5u);
}

}  // namespace
