// Chain building against openssl verify: a table of the test PKI (valid,
// expired and not yet valid leaves, a leaf revoked by a stored CRL, an
// end-entity used as a CA, two CAs that name each other as issuer, a
// missing intermediate, self-signed roots alone) gives the status words of
// the chain and the verdict of `openssl verify -CAfile root.pem -untrusted
// ...` (with -crl_check where CRLs are stored). And the CRLs that decide
// nothing: one whose signature does not verify and one past its
// nextUpdate leave the revocation unknown, never "not revoked".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreUpdate.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;

QzCRLPtr crlOf(CertSession& certs, char const* name) {
    Bytes const pem = testsupport::fixtureBytes(name);
    QzCertificateStorePtr file = qzCreateCertificate(
        certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
    QzCRLIteratorPtr all = qzStoreUpdate(file.get())->getCRL(nullptr, 0);
    return all ? all->next() : QzCRLPtr();
}

struct ChainRow {
    char const* name;
    char const* leaf;
    std::vector<char const*> roots;          // ROOT store
    std::vector<char const*> intermediates;  // CA store, and openssl's -untrusted
    bool crls = false;                       // the root's and the intermediate's CRLs stored
    uint32_t must = 0;                       // bits the status has; 0: the status is 0
};

void PrintTo(ChainRow const& row, std::ostream* out) {
    *out << row.name;
}

std::vector<char const*> const kRoot = {"root"};
std::vector<char const*> const kIntermediate = {"intermediate"};

class ChainAgainstOpenSSL : public testing::TestWithParam<ChainRow> {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        QZ_REQUIRE_PEER("openssl");
    }
    CertSession certs;
};

TEST_P(ChainAgainstOpenSSL, GivesTheStatusWordAndOpenSSLsVerdict) {
    ChainRow const& row = GetParam();
    for (char const* root : row.roots)
        certs.store(QzCertDatabase::ROOT)->add(certs.certificate(root).get(), 4, nullptr);
    for (char const* ca : row.intermediates) {
        X509CertOpenSSLPtr each = certs.certificate(ca);
        ASSERT_TRUE(each) << ca;
        certs.store(QzCertDatabase::CA)->add(each.get(), 4, nullptr);
    }
    if (row.crls) {
        certs.session->setFlags(QzCertSessionFlag::StaticCRL, QzCertSessionFlag::StaticCRL);
        ASSERT_TRUE(qzStoreUpdate(certs.store(QzCertDatabase::ROOT).get())
                        ->addCRL(crlOf(certs, "root.crl").get(), nullptr));
        ASSERT_TRUE(qzStoreUpdate(certs.store(QzCertDatabase::CA).get())
                        ->addCRL(crlOf(certs, "intermediate.crl").get(), nullptr));
    }
    X509CertOpenSSLPtr leaf = certs.certificate(row.leaf);
    ASSERT_TRUE(leaf);
    unsigned int const status = leaf->check(0, nullptr);
    if (row.must == 0) {
        EXPECT_EQ(status, 0u) << std::hex << status;
    } else {
        EXPECT_EQ(status & row.must, row.must) << std::hex << status;
    }

    std::string command = "openssl verify -CAfile '" + testsupport::fixture("root.pem") + "'";
    for (char const* ca : row.intermediates)
        command += " -untrusted '" + testsupport::fixture(std::string(ca) + ".pem") + "'";
    if (row.crls)
        command += " -crl_check -CRLfile '" + testsupport::fixture("root.crl") + "' -CRLfile '" +
                   testsupport::fixture("intermediate.crl") + "'";
    command += " '" + testsupport::fixture(std::string(row.leaf) + ".pem") + "' 2>&1";
    int exit = 0;
    std::string const said = testsupport::runShell(command, &exit);
    // Where the ROOT store lacks the root, openssl's own -CAfile still has
    // it: only a stray root and a missing intermediate differ there.
    EXPECT_EQ(exit == 0, status == 0) << said << std::hex << status;
}

INSTANTIATE_TEST_SUITE_P(
    TestPKI, ChainAgainstOpenSSL,
    testing::Values(
        ChainRow{.name = "valid", .leaf = "signer", .roots = kRoot, .intermediates = kIntermediate},
        ChainRow{.name = "expired",
                 .leaf = "expired",
                 .roots = kRoot,
                 .intermediates = kIntermediate,
                 .must = QzCertStatus::NotTimeValid},
        ChainRow{.name = "notyetvalid",
                 .leaf = "future",
                 .roots = kRoot,
                 .intermediates = kIntermediate,
                 .must = QzCertStatus::NotTimeValid},
        ChainRow{.name = "validwithcrls",
                 .leaf = "signer",
                 .roots = kRoot,
                 .intermediates = kIntermediate,
                 .crls = true},
        ChainRow{.name = "revokedbycrl",
                 .leaf = "revoked",
                 .roots = kRoot,
                 .intermediates = kIntermediate,
                 .crls = true,
                 .must = QzCertStatus::Revoked},
        ChainRow{.name = "endentityasca",
                 .leaf = "victim",
                 .roots = kRoot,
                 .intermediates = {"intermediate", "eesigner"},
                 .must = QzCertStatus::InvalidBasicConstraints},
        ChainRow{.name = "cycle",
                 .leaf = "cycleleaf",
                 .roots = kRoot,
                 .intermediates = {"cyclea", "cycleb"},
                 .must = QzCertStatus::Cyclic | QzCertStatus::NoIssuer},
        ChainRow{.name = "missingintermediate",
                 .leaf = "signer",
                 .roots = kRoot,
                 .intermediates = {},
                 .must = QzCertStatus::NoIssuer},
        ChainRow{.name = "trustedrootalone", .leaf = "root", .roots = kRoot, .intermediates = {}},
        ChainRow{.name = "strayrootalone",
                 .leaf = "stray",
                 .roots = kRoot,
                 .intermediates = {},
                 .must = QzCertStatus::UntrustedRoot}),
    [](testing::TestParamInfo<ChainRow> const& info) { return std::string(info.param.name); });

// A CRL stored straight into the database, past the store's own check of
// its signature.
struct UndecidingCRL {
    char const* name;
    char const* crl;
};

void PrintTo(UndecidingCRL const& row, std::ostream* out) {
    *out << row.name;
}

class CRLThatDecidesNothing : public testing::TestWithParam<UndecidingCRL> {
  protected:
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }
    CertSession certs;
};

TEST_P(CRLThatDecidesNothing, LeavesTheRevocationUnknown) {
    certs.session->setFlags(QzCertSessionFlag::StaticCRL, QzCertSessionFlag::StaticCRL);
    certs.trustTestRoot();
    ASSERT_TRUE(qzStoreUpdate(certs.store(QzCertDatabase::ROOT).get())
                    ->addCRL(crlOf(certs, "root.crl").get(), nullptr));
    X509CertOpenSSLPtr intermediate = certs.certificate("intermediate");
    QzBuffer key;
    intermediate->getCachedHash(key, QzCertProp::KeySHA1);
    QzCRLPtr crl = crlOf(certs, GetParam().crl);
    ASSERT_TRUE(crl);
    ASSERT_TRUE(certs.database().addCRL(QzCertDatabase::CA, crl.get(), key.getData(), key.getSize(),
                                        {}, nullptr));
    for (char const* name : {"revoked", "signer"}) {
        unsigned int const status = certs.certificate(name)->check(0, nullptr);
        EXPECT_FALSE(status & QzCertStatus::Revoked) << name << std::hex << status;
        EXPECT_TRUE(status & QzCertStatus::RevocationUnknown) << name << std::hex << status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CRLs, CRLThatDecidesNothing,
    testing::Values(UndecidingCRL{.name = "signedbyanotherkey", .crl = "impostor.crl"},
                    UndecidingCRL{.name = "pastitsnextupdate", .crl = "intermediate-stale.crl"}),
    [](testing::TestParamInfo<UndecidingCRL> const& info) { return std::string(info.param.name); });

}  // namespace
