// The certificate database as another SQLite client sees it: the tables
// and columns of every kind, and a database that stays whole when the
// process writing it is killed in the middle of a run of adds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertStoreUpdate.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::CertSession;
using testsupport::runShell;

constexpr char kPython[] = "/usr/bin/python3";

// "name type" per column of each table, as python's sqlite3 reads them.
std::string schemaOf(std::string const& file) {
    return runShell(std::string(kPython) +
                    " -c \"import sqlite3,sys\n"
                    "c=sqlite3.connect(sys.argv[1])\n"
                    "for (t,) in c.execute(\\\"select name from sqlite_master where type='table'"
                    " order by name\\\"):\n"
                    "  print(t+': '+', '.join(r[1]+' '+r[2] for r in c.execute("
                    "'pragma table_info(\\\"%s\\\")' % t)))\" '" +
                    file + "' 2>&1");
}

std::string integrityOf(std::string const& file) {
    return runShell(std::string(kPython) +
                    " -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("
                    "'pragma integrity_check').fetchone()[0])\" '" +
                    file + "' 2>&1");
}

class CertDatabasePeer : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_PEER("python3");
        QZ_REQUIRE_CERT_FIXTURES();
    }
    CertSession certs;
};

std::string const kCertificateColumns =
    "ID INTEGER, Type INTEGER, PubKeyHash BYTE(20), CNHash BYTE(20), CommonName CHAR(256), "
    "EmailHash BYTE(20), Email CHAR(256), CertID BLOB, FriendlyName CHAR(256), KeyUsage INTEGER, "
    "Certificate BLOB, PrivateKeyDB CHAR(256)";

TEST_F(CertDatabasePeer, EveryKindHasThePartsTables) {
    certs.session->setFlags(QzCertSessionFlag::StaticCRL, QzCertSessionFlag::StaticCRL);
    certs.store(QzCertDatabase::MY)->add(certs.certificate("signer", true).get(), 4, nullptr);
    certs.store(QzCertDatabase::AddressBook)->add(certs.certificate("recipient").get(), 4, nullptr);
    certs.store(QzCertDatabase::ROOT)->add(certs.certificate("root").get(), 4, nullptr);
    QzCertificateStorePtr ca = certs.store(QzCertDatabase::CA);
    ca->add(certs.certificate("intermediate").get(), 4, nullptr);
    testsupport::Bytes const pem = testsupport::fixtureBytes("intermediate.crl");
    QzCertificateStorePtr file = qzCreateCertificate(
        certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
    ASSERT_TRUE(qzStoreUpdate(ca.get())->addCRL(
        qzStoreUpdate(file.get())->getCRL(nullptr, 0)->next().get(), nullptr));

    EXPECT_EQ(
        schemaOf(certs.folder.path("my.db")),
        "MYCertificates: " + kCertificateColumns +
            "\nPrivateKeys: ID INTEGER, Type INTEGER, PubKeyHash BYTE(20), EncryptedKey BLOB\n");
    EXPECT_EQ(schemaOf(certs.folder.path("book.db")),
              "OtherCertificates: " + kCertificateColumns + "\n");
    EXPECT_EQ(schemaOf(certs.folder.path("root.db")),
              "RootCertificates: " + kCertificateColumns + "\n");
    EXPECT_EQ(schemaOf(certs.folder.path("ca.db")),
              "CACertificates: " + kCertificateColumns +
                  "\nCACertificatesCRL: ID INTEGER, Type INTEGER, PubKeyHash BYTE(20), CRL BLOB\n");
}

TEST_F(CertDatabasePeer, AKilledWriterLeavesAWholeDatabase) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        QzPtr<Session, Session> session = Session::create(nullptr);
        QzCertificateStorePtr ca = session->createStore(QzCertDatabase::CA, nullptr);
        testsupport::Bytes const pem = testsupport::fixtureBytes("chain.pem");
        QzCertificateStorePtr chain = qzCreateCertificate(
            session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
        QzCertificateIteratorPtr all = chain->getIterator(0);
        QzCertificatePtr certificate = all->next();
        for (;;) {
            ca->add(certificate.get(), QzAddMode::Always, nullptr);
            char const one = 1;
            if (write(ready[1], &one, 1) != 1) _exit(1);
        }
    }
    close(ready[1]);
    char got[40];
    size_t have = 0;
    while (have < sizeof got) {
        ssize_t const n = read(ready[0], got + have, sizeof got - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(integrityOf(certs.folder.path("ca.db")), "ok\n");
    QzCertificateIteratorPtr rows = certs.store(QzCertDatabase::CA)->getIterator(0);
    size_t count = 0;
    while (rows->next())
        ++count;
    EXPECT_GE(count, sizeof got) << "every add that was reported is there";
}

}  // namespace
