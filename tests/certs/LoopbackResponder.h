#pragma once
// The OCSP responder and TSA of the certificate tests (loopback_responder.py)
// as a child on 127.0.0.1, with its work folder: started by start(), which
// fails the test under CI and skips it elsewhere when a peer is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "foundation/object/QzBuffer.h"

#include "tests/support/CertFixtures.h"
#include "tests/support/PythonServer.h"
#include "tests/support/TempFolder.h"

namespace certtest {

inline std::string hexOf(QzBuffer const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < bytes.getSize(); ++i) {
        text += digits[bytes.getData()[i] >> 4];
        text += digits[bytes.getData()[i] & 15];
    }
    return text;
}

class LoopbackResponder {
  public:
    // In a test's SetUp: ASSERT_NO_FATAL_FAILURE(responder.start()) and
    // return when IsSkipped().
    void start() {
        QZ_REQUIRE_CERT_FIXTURES();
        QZ_REQUIRE_PEER("openssl");
        QZ_REQUIRE_PEER("faketime");
        server = std::make_unique<testsupport::PythonServer>(
            "loopback_responder.py",
            std::vector<std::string>{testsupport::certFixtures(), work.root}, "tests/certs");
        if (!server->ready()) {
            if (testsupport::inCI()) GTEST_FAIL() << "the loopback responder did not start";
            GTEST_SKIP() << "the loopback responder did not start";
        }
    }
    int port() const { return server->port; }
    std::string log() const { return server ? server->log() : std::string(); }
    std::string path(std::string const& name) const { return work.path(name); }
    // Whether openssl verifies a token over the digest against the
    // fixtures' root, with the signer's certificate (a fixture) given.
    bool opensslVerifies(QzBuffer const& token, QzBuffer const& digest,
                         char const* signer = "tsa") const {
        std::string const file = path("token.der");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<char const*>(token.getData()), token.getSize());
        int exit = 0;
        std::string const said = testsupport::runShell(
            "openssl ts -verify -token_in -in '" + file + "' -digest " + hexOf(digest) +
                " -CAfile '" + testsupport::fixture("root.pem") + "' -untrusted '" +
                testsupport::fixture(std::string(signer) + ".pem") + "' -untrusted '" +
                testsupport::fixture("intermediate.pem") + "' 2>&1",
            &exit);
        return exit == 0 && said.find("Verification: OK") != std::string::npos;
    }

  private:
    testsupport::TempFolder work{"velborc-responder-"};
    std::unique_ptr<testsupport::PythonServer> server;
};

}  // namespace certtest
