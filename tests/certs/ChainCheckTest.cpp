// The trust decision: chains to the ROOT store's certificates as the only
// anchors, with the CA store's and a file's certificates as untrusted
// intermediates; expiry, revocation by a stored CRL, an end-entity that
// signed another certificate, a stray self-signed root, a missing issuer,
// and a check at a given date.
#include <gtest/gtest.h>

#include <string>

#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreUpdate.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;

// The chain tests share this fixture, which gives each test a CertSession of its own. A test first
// fills the ROOT and CA stores or loads a file, then asks for a status word, where 0 means an
// accepted chain and set bits tell what is wrong. The order matters: a check is judged against
// what has been stored by then.
class ChainCheck : public testing::Test {
  protected:
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }
    unsigned int statusOf(char const* name) {
        X509CertOpenSSLPtr c = certs.certificate(name);
        return c->check(0, nullptr);
    }
    CertSession certs;
};

// With clean set, must is not read. With clean unset and must 0, as for "victim", the row asks
// only that some bit be set.
struct StatusCase {
    char const* name;
    uint32_t must;  // bits the status has
    bool clean;     // the status is 0
};

// Adds only WithParamInterface to the fixture, because TestWithParam would bring in a second
// testing::Test base beside the one ChainCheck already has.
class TrustedRoot : public ChainCheck, public testing::WithParamInterface<StatusCase> {};

TEST_P(TrustedRoot, TheStatusWordTellsWhatIsWrong) {
    certs.trustTestRoot();
    StatusCase const& c = GetParam();
    unsigned int const status = statusOf(c.name);
    if (c.clean) {
        EXPECT_EQ(status, 0u);
    } else {
        // Needed beside the mask test below: for "victim" the mask is 0, and status & 0 equals 0
        // even for a status of 0, so only this line notices an accepted chain.
        EXPECT_NE(status, 0u);
        // Compares with the whole mask, so all the wanted bits must be there while further bits
        // are allowed.
        EXPECT_EQ(status & c.must, c.must) << std::hex << status;
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, TrustedRoot,
                         testing::Values(StatusCase{"signer", 0, true},
                                         StatusCase{"recipient", 0, true},
                                         StatusCase{"dsa", 0, true}, StatusCase{"root", 0, true},
                                         StatusCase{"intermediate", 0, true},
                                         StatusCase{"expired", QzCertStatus::NotTimeValid, false},
                                         StatusCase{"future", QzCertStatus::NotTimeValid, false},
                                         // Signed by an end-entity: never a valid chain.
                                         StatusCase{"victim", 0, false},
                                         StatusCase{"stray", QzCertStatus::UntrustedRoot, false},
                                         // Without a CRL the revocation is not known.
                                         StatusCase{"revoked", 0, true}),
                         [](testing::TestParamInfo<StatusCase> const& info) {
                             return std::string(info.param.name);
                         });

// The ROOT store is left without the test root here, so a self-signed root that merely comes along
// in the file must not become an anchor.
TEST_F(ChainCheck, WithoutTheRootInTheStoreNothingIsTrusted) {
    // The whole chain from a file serves only as intermediates.
    Bytes const chain = testsupport::fixtureBytes("chain.pem");
    Bytes const signer = testsupport::fixtureBytes("signer.pem");
    Bytes both = chain;
    both.insert(both.end(), signer.begin(), signer.end());
    QzCertificateStorePtr file = qzCreateCertificate(
        certs.session.get(), both.data(), static_cast<unsigned int>(both.size()), nullptr, 0);
    BaseCertStore* store = qzBaseStore(file.get());
    QzCertificatePtr leaf = store->findBySubject(L"Sam Signer", 0);
    ASSERT_TRUE(leaf);
    unsigned int const status = qzBaseCert(leaf.get())->check(0, nullptr);
    EXPECT_NE(status, 0u);
    // Either bit will do, unlike the table's test for all bits: a chain may end at a root that is
    // not trusted or at a certificate whose issuer is not found.
    EXPECT_TRUE(status & (QzCertStatus::UntrustedRoot | QzCertStatus::NoIssuer))
        << std::hex << status;
}

TEST_F(ChainCheck, TheIntermediateMayComeFromTheValidationStore) {
    // Stores the root alone instead of calling trustTestRoot, so that the signer's direct issuer
    // is missing at first.
    certs.store(QzCertDatabase::ROOT)->add(certs.certificate("root").get(), 4, nullptr);
    // This is the counter-check: it shows that the status of 0 further down comes from the
    // intermediate in the file and not from one already stored.
    EXPECT_TRUE(statusOf("signer") & QzCertStatus::NoIssuer) << "no intermediate anywhere";
    Bytes const pem = testsupport::fixtureBytes("intermediate.pem");
    Bytes const signer = testsupport::fixtureBytes("signer.pem");
    Bytes both = pem;
    both.insert(both.end(), signer.begin(), signer.end());
    QzCertificateStorePtr file = qzCreateCertificate(
        certs.session.get(), both.data(), static_cast<unsigned int>(both.size()), nullptr, 0);
    QzCertificatePtr leaf = qzBaseStore(file.get())->findBySubject(L"Sam Signer", 0);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(qzBaseCert(leaf.get())->check(0, nullptr), 0u);
    // A status of 0 does not tell which issuer was used, so the issuer is fetched and its name
    // compared.
    QzCertificatePtr issuer = qzBaseCert(leaf.get())->getIssuer();
    ASSERT_TRUE(issuer);
    QzString name;
    qzBaseCert(issuer.get())->getText(name, QzCertProp::SubjectText);
    EXPECT_EQ(std::wstring(name.c_str()), L"Test Intermediate");
}

TEST_F(ChainCheck, AStoredCRLMakesTheLeafRevokedAndIsAskedForWhenCheckingIsOn) {
    // The table above expects 0 for "revoked" without this flag and without a CRL; both are set up
    // here before the first check.
    certs.session->setFlags(QzCertSessionFlag::StaticCRL, QzCertSessionFlag::StaticCRL);
    certs.trustTestRoot();
    Bytes const pem = testsupport::fixtureBytes("intermediate.crl");
    QzCertificateStorePtr file = qzCreateCertificate(
        certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
    QzCRLPtr crl = qzStoreUpdate(file.get())->getCRL(nullptr, 0)->next();
    // The CRL goes into the CA store, where the intermediate that issued it belongs.
    QzCertificateStorePtr ca = certs.store(QzCertDatabase::CA);
    ASSERT_TRUE(qzStoreUpdate(ca.get())->addCRL(crl.get(), nullptr));
    unsigned int const revoked = statusOf("revoked");
    // Tests the single bit rather than the whole word, since the missing root CRL may set
    // RevocationUnknown as well.
    EXPECT_TRUE(revoked & QzCertStatus::Revoked) << std::hex << revoked;
    unsigned int const signer = statusOf("signer");
    EXPECT_FALSE(signer & QzCertStatus::Revoked) << std::hex << signer;
    // The root issued no CRL: with checking on, the intermediate's
    // revocation is not known.
    EXPECT_TRUE(signer & QzCertStatus::RevocationUnknown) << std::hex << signer;
}

TEST_F(ChainCheck, AGivenDateChecksThenAndTheKeptStatusStays) {
    certs.trustTestRoot();
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    // Seconds since 1970: 14610 days times 86400 gives 1262304000. The certificate is not yet
    // valid then.
    QzDate const past(static_cast<unsigned long long>(1262304000));  // 2010-01-01
    EXPECT_TRUE(signer->checkEx(0, const_cast<QzDate*>(&past), nullptr) &
                QzCertStatus::NotTimeValid);
    // Uses the same object as the dated check before it, so a result of 2010 that overwrote the
    // kept status would show up here.
    EXPECT_EQ(signer->check(0, nullptr), 0u) << "the status of now stays";
    // 40177 days times 86400. The value is above 2147483647, so it does not fit a signed 32-bit
    // count of seconds.
    QzDate const later(static_cast<unsigned long long>(3471292800));  // 2080-01-01
    EXPECT_TRUE(signer->checkEx(0, const_cast<QzDate*>(&later), nullptr) &
                QzCertStatus::NotTimeValid);
    unsigned int extra = 0;
    certs.certificate("root")->check(0, &extra);
    // 15 is 1 + 2 + 4 + 8, so equality demands all four low bits and no other.
    EXPECT_EQ(extra, 15u) << "the self-signature bits";
}

TEST_F(ChainCheck, ACertificateWithoutSessionCannotBeChecked) {
    Bytes const der = testsupport::fixtureBytes("signer.der");
    X509CertOpenSSLPtr alone = X509CertOpenSSL::create(
        der.data(), static_cast<unsigned int>(der.size()), 0, nullptr, 0, nullptr);
    // Without a session there are no stores to take anchors from, so the check throws instead of
    // returning a status word that could be read as a verdict.
    EXPECT_THROW(alone->check(0, nullptr), QzException);
}

}  // namespace
