#pragma once
// The OCSP responder and TSA of the certificate tests (loopback_responder.py)
// as a child on 127.0.0.1, with its work folder: started by start(), which
// fails the test under CI and skips it elsewhere when a peer is missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/CertFixtures.h"
#include "tests/support/PythonServer.h"
#include "tests/support/TempFolder.h"

namespace certtest {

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

  private:
    testsupport::TempFolder work{"velborc-responder-"};
    std::unique_ptr<testsupport::PythonServer> server;
};

}  // namespace certtest
