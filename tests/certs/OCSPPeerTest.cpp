// The OCSP check against `openssl ocsp` run by a loopback responder (its
// leaves name http://ocsp.velborc.test/, which the test reaches with the
// responder as its HTTP proxy): good, revoked and unknown certificates; a
// signer without the issuer's delegation, tryLater, a replayed answer, an
// answer without the nonce or with another, and a stale one all give
// "unknown", never "good", and reach the chain's status word as such. Our
// request, as `openssl ocsp -req_text` reads it, asks about the one
// certificate by a SHA-1 CertID and carries a nonce.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "certs/CertConstants.h"
#include "tests/certs/LoopbackResponder.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ScopedSettings.h"

namespace {

using testsupport::CertSession;
using testsupport::ScopedEnv;

// Runs checkOCSP() and the chain check on fixture certificates while a responder child answers in
// a chosen way. A row pairs a responder mode with a leaf and gives the answer, response status and
// revocation reason that must come out. The fixture starts the responder first, then points the
// proxy variable at its port; the mode is switched through a file in the responder's folder.
// Certificate objects keep their first answer, so a new question needs a new object. Two further
// tests look at the request that the responder saved.
struct OCSPRow {
    char const* name;
    char const* mode;
    char const* leaf;
    int32_t answer;
    int32_t responseStatus = 0;
    int32_t reason = -1;
    bool primeFirst = false;  // an earlier good exchange, whose answer comes back
};

// Lets gtest name the row in a failure instead of dumping its bytes.
void PrintTo(OCSPRow const& row, std::ostream* out) {
    *out << row.name;
}

class OCSPAgainstResponder : public testing::TestWithParam<OCSPRow> {
  protected:
    void SetUp() override {
        // A fatal failure or a skip inside start() leaves start() alone, not SetUp(). Both
        // outcomes have to be caught here, before port() uses a server that may be null.
        ASSERT_NO_FATAL_FAILURE(responder.start());
        if (IsSkipped()) return;
        // The port is known only once the responder runs, so this variable cannot be a plain
        // member like the two others and is set here.
        proxy = std::make_unique<ScopedEnv>(
            "HTTP_PROXY", "http://127.0.0.1:" + std::to_string(responder.port()) + "/");
        certs.session->setFlags(QzCertSessionFlag::OCSP,
                                QzCertSessionFlag::OCSP | QzCertSessionFlag::StaticCRL);
        certs.trustTestRoot();
    }
    // The temporary stream closes at the end of the statement, so the mode is written out before
    // the next request goes off.
    void mode(char const* name) { std::ofstream(responder.path("mode")) << name << "\n"; }

    CertSession certs;
    ScopedEnv lowerProxy{"http_proxy", nullptr};
    // An entry here could exempt the host from the proxy, and the request would then never reach
    // the responder.
    ScopedEnv noProxy{"NO_PROXY", nullptr};
    std::unique_ptr<ScopedEnv> proxy;
    certtest::LoopbackResponder responder;
};

TEST_P(OCSPAgainstResponder, GivesTheResponderAnswerOnlyWhenItCanBeTrusted) {
    OCSPRow const& row = GetParam();
    X509CertOpenSSLPtr issuer = certs.certificate("intermediate");
    // A replay needs an earlier genuine answer to send back. It is fetched through a temporary
    // certificate object, so the leaf tested below starts without a stored answer, and its own
    // request carries a nonce the old answer cannot match.
    if (row.primeFirst) {
        mode("good");
        ASSERT_EQ(certs.certificate(row.leaf)->checkOCSP(certs.session.get(), issuer.get()),
                  QzOCSPStatus::Good)
            << responder.log();
    }
    mode(row.mode);
    X509CertOpenSSLPtr leaf = certs.certificate(row.leaf);
    EXPECT_EQ(leaf->checkOCSP(certs.session.get(), issuer.get()), row.answer) << responder.log();
    EXPECT_EQ(leaf->getOCSP().responseStatus, row.responseStatus);
    EXPECT_EQ(leaf->getOCSP().reason, row.reason);
    // Asked once per object.
    mode("good");
    // Had the object asked again, a row like "trylater" would now turn from Unknown to Good.
    EXPECT_EQ(leaf->checkOCSP(certs.session.get(), issuer.get()), row.answer);

    // A fresh object asks again, through the chain's revocation check.
    mode(row.mode);
    // The row's mode was put back first, because the new object really does send a request.
    unsigned int const status = certs.certificate(row.leaf)->check(0, nullptr);
    uint32_t const revocation = QzCertStatus::Revoked | QzCertStatus::RevocationUnknown;
    // Good leaves both revocation bits clear, Revoked sets its own bit alone, and anything else
    // sets RevocationUnknown alone. The mask keeps the other status bits out of the comparison.
    uint32_t const expected = row.answer == QzOCSPStatus::Good ? 0
                              : row.answer == QzOCSPStatus::Revoked
                                  ? QzCertStatus::Revoked
                                  : QzCertStatus::RevocationUnknown;
    EXPECT_EQ(status & revocation, expected) << std::hex << status;
}

// Most failing rows keep responseStatus 0: the response as such succeeded and its content was
// turned down. Only "trylater" fails in the status itself. The row "othernonce" uses the revoked
// leaf to show that a "revoked" under the wrong nonce is not believed either, so its reason stays
// -1.
INSTANTIATE_TEST_SUITE_P(
    Answers, OCSPAgainstResponder,
    testing::Values(
        OCSPRow{.name = "good", .mode = "good", .leaf = "ocspgood", .answer = QzOCSPStatus::Good},
        OCSPRow{.name = "revoked",
                .mode = "good",
                .leaf = "ocsprevoked",
                .answer = QzOCSPStatus::Revoked,
                .reason = 1},
        OCSPRow{.name = "unknown",
                .mode = "good",
                .leaf = "ocspunknown",
                .answer = QzOCSPStatus::Unknown},
        OCSPRow{.name = "undelegatedsigner",
                .mode = "undelegated",
                .leaf = "ocspgood",
                .answer = QzOCSPStatus::Unknown},
        OCSPRow{.name = "trylater",
                .mode = "trylater",
                .leaf = "ocspgood",
                .answer = QzOCSPStatus::Unknown,
                .responseStatus = 3},
        OCSPRow{.name = "replayed",
                .mode = "replay",
                .leaf = "ocspgood",
                .answer = QzOCSPStatus::Unknown,
                .primeFirst = true},
        OCSPRow{.name = "withoutnonce",
                .mode = "nononce",
                .leaf = "ocspgood",
                .answer = QzOCSPStatus::Unknown},
        OCSPRow{.name = "othernonce",
                .mode = "othernonce",
                .leaf = "ocsprevoked",
                .answer = QzOCSPStatus::Unknown},
        OCSPRow{
            .name = "stale", .mode = "stale", .leaf = "ocspgood", .answer = QzOCSPStatus::Unknown}),
    [](testing::TestParamInfo<OCSPRow> const& info) { return std::string(info.param.name); });

// The derived name gives these tests a suite of their own while SetUp() is inherited. Each test
// gets its own fixture object and with it a responder with its own work folder.
class OCSPRequest : public OCSPAgainstResponder {};

TEST_F(OCSPRequest, AsksByASha1CertIDWithANonceAndNothingElse) {
    mode("good");
    X509CertOpenSSLPtr leaf = certs.certificate("ocspgood");
    // The exchange must succeed first, as it is what leaves the request file read below.
    ASSERT_EQ(leaf->checkOCSP(certs.session.get(), certs.certificate("intermediate").get()),
              QzOCSPStatus::Good);
    int exit = 0;
    std::string const text = testsupport::runShell(
        "openssl ocsp -reqin '" + responder.path("last-ocsp-request.der") + "' -req_text 2>&1",
        &exit);
    ASSERT_EQ(exit, 0) << text;
    std::string const serial = testsupport::runShell("openssl x509 -noout -serial -in '" +
                                                     testsupport::fixture("ocspgood.pem") + "'");
    EXPECT_NE(text.find("Hash Algorithm: sha1"), std::string::npos) << text;
    // openssl prints "serial=" and the digits; the first four hex digits after the sign are enough
    // to recognise the certificate and keep the trailing newline out of the search.
    EXPECT_NE(text.find("Serial Number: " + serial.substr(serial.find('=') + 1, 4)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("OCSP Nonce"), std::string::npos) << text;
    // Neither a requestor name nor a signature may appear: the request is anonymous and unsigned.
    EXPECT_EQ(text.find("Requestor Name"), std::string::npos) << text;
    EXPECT_EQ(text.find("Signature Algorithm"), std::string::npos) << text;
    // If the first and the last occurrence are at the same place, there is no second question.
    EXPECT_EQ(text.find("Certificate ID:"), text.rfind("Certificate ID:")) << "one question";
}

TEST_F(OCSPRequest, ACertificateWithoutResponderIsNotAsked) {
    X509CertOpenSSLPtr leaf = certs.certificate("signer");
    EXPECT_EQ(leaf->checkOCSP(certs.session.get(), certs.certificate("intermediate").get()),
              QzOCSPStatus::NoResponder);
    // The saved request would exist had anything been sent; the folder belongs to this test alone,
    // so no earlier test can have left one.
    EXPECT_FALSE(std::ifstream(responder.path("last-ocsp-request.der")).good());
}

}  // namespace
