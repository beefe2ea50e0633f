#pragma once
// Certificates for tests, made by openssl at test time: the script
// tests/certs/make_test_certs.sh writes them once per build tree into a
// folder beside the test programs (a lock serialises the test processes
// that ctest runs at once; a changed script makes them anew). And a session
// whose certificate database lives in a folder of the test's own, with a
// key-password listener that answers with the passphrases it is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreCollection.h"
#include "certs/UNIXDB.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/QzCertServices.h"
#include "tests/support/FileBytes.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace testsupport {

// The folder of the made certificates; "" (with the reason in why) when
// they cannot be made.
inline std::string const& certFixtures(std::string* why = nullptr) {
    static std::string folder;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        char const* source = std::getenv("VELBORC_SOURCE_DIR");
        std::string const script =
            std::string(source ? source : "") + "/tests/certs/make_test_certs.sh";
        std::string text;
        if (!source || !std::filesystem::exists(script)) {
            failure = "the certificate script is not found (VELBORC_SOURCE_DIR)";
        } else if (!onPath("openssl")) {
            failure = "openssl is not installed";
        } else {
            text = readFile(script);
            std::string const base =
                std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                "/cert-fixtures";
            std::filesystem::create_directories(base);
            int const lock = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock >= 0) ::flock(lock, LOCK_EX);
            std::string const stamp = base + "/done";
            std::string const copy = base + ".script";
            bool const fresh = std::filesystem::exists(stamp) && std::filesystem::exists(copy) &&
                               readFile(copy) == text;
            if (!fresh) {
                std::filesystem::remove_all(base);
                int status = 0;
                std::string const output =
                    runShell("sh '" + script + "' '" + base + "' </dev/null 2>&1", &status);
                if (status == 0 && std::filesystem::exists(stamp)) {
                    std::ofstream(copy, std::ios::binary) << text;
                } else {
                    failure = "make_test_certs.sh failed: " + output;
                }
            }
            if (lock >= 0) ::close(lock);
            if (failure.empty()) folder = base;
        }
    }
    if (why) *why = failure;
    return folder;
}

#define QZ_REQUIRE_CERT_FIXTURES()                        \
    do {                                                  \
        std::string why;                                  \
        if (testsupport::certFixtures(&why).empty()) {    \
            if (testsupport::inCI()) GTEST_FAIL() << why; \
            GTEST_SKIP() << why;                          \
        }                                                 \
    } while (0)

inline std::string fixture(std::string const& name) {
    return certFixtures() + "/" + name;
}

inline Bytes fixtureBytes(std::string const& name) {
    return bytesOf(readFile(fixture(name)));
}

inline std::wstring wideOf(std::string const& text) {
    return std::wstring(text.begin(), text.end());
}

// A session whose four database files are files of a temporary folder,
// with a listener for the passphrases of private keys.
class CertSession {
  public:
    explicit CertSession(std::vector<std::string> passphrases = {"key-secret"})
        : my("MY_CERTIFICATES", folder.path("my.db")),
          book("ADDRESS_BOOK_CERTIFICATES", folder.path("book.db")),
          ca("CA_CERTIFICATES", folder.path("ca.db")),
          root("ROOT_CERTIFICATES", folder.path("root.db")),
          keys(new PasswordListenerDouble(std::move(passphrases), true)) {
        session = Session::create(nullptr);
        session->setKeyPasswordListener(keys.get());
    }
    ~CertSession() {
        session = nullptr;
        keys = nullptr;
    }

    // A certificate of the fixtures (PEM or DER), without key unless a key
    // file of the same name is read with it.
    X509CertOpenSSLPtr certificate(std::string const& name, bool withKey = false) {
        Bytes const pem = fixtureBytes(name + ".pem");
        Bytes const key = withKey ? fixtureBytes(name + ".key") : Bytes();
        QzCertificateStorePtr store = qzCreateCertificate(
            session.get(), pem.data(), static_cast<unsigned int>(pem.size()),
            withKey ? key.data() : nullptr, static_cast<unsigned int>(key.size()));
        QzCertificateIteratorPtr all = store ? store->getIterator(0) : QzCertificateIteratorPtr();
        QzCertificatePtr first = all ? all->next() : QzCertificatePtr();
        return X509CertOpenSSLPtr(qzX509Cert(first.get()));
    }
    QzCertificateStorePtr store(uint32_t kind) { return session->createStore(kind, nullptr); }
    // An in-memory store of the fixtures' certificates of names.
    QzCertificateStorePtr collection(std::vector<std::string> const& names, bool withKeys) {
        CertStoreCollectionPtr made = CertStoreCollection::create(session.get(), 0);
        for (std::string const& name : names)
            made->add(certificate(name, withKeys).get(), QzAddMode::Always, nullptr);
        return QzCertificateStorePtr(made.get());
    }
    UNIXDB& database() { return UNIXDB::of(session.get()); }
    // Trusts the fixtures' root (and the intermediate as a CA) in this
    // session's database.
    void trustTestRoot() {
        store(QzCertDatabase::ROOT)->add(certificate("root").get(), 4, nullptr);
        store(QzCertDatabase::CA)->add(certificate("intermediate").get(), 4, nullptr);
    }

    TempFolder folder;
    ScopedEnv my, book, ca, root;
    QzPtr<PasswordListenerDouble> keys;
    QzPtr<Session, Session> session;
};

}  // namespace testsupport
