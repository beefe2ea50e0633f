// Signed policy files: made and signed by velborc with the fixtures' signer,
// read by unzip, loaded back only when every signature verifies and the
// signer is trusted; a flipped byte, an entry added by zip or a signer the
// trusted-signer file does not list is refused, and nothing is taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "certs/CertFactories.h"
#include "options/policy/PolicyCertData.h"
#include "options/policy/PolicyData.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::CertSession;
using testsupport::onPath;

class PolicyFile : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        certs.trustTestRoot();
        signer = certs.certificate("signer", true);
        ASSERT_TRUE(signer);
    }
    // A trusted-signer file listing the certificate of name (with flags).
    std::wstring signerFile(std::string const& name, char const* flags) {
        QzCertificateStorePtr bag = qzCreateCertificateStore(certs.session.get(), 0x20, nullptr);
        bag->add(certs.certificate(name).get(), 6, nullptr);
        auto* form = static_cast<QzPersistMemory*>(bag->getInterface(QzIid::PersistMemory));
        std::string bytes(form->sizeMax(0), '\0');
        form->save(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
        std::string text =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE\\VELBOR80\\Policy]\r\n\"Flags\"=dword:";
        text += flags;
        text += "\r\n\"Certificates\"=hex:";
        char hex[4];
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
            text += (i ? "," : "");
            text += hex;
            if (i % 24 == 23) text += ",\\\r\n  ";
        }
        text += "\r\n";
        std::string const path = certs.folder.path(name + ".dat");
        std::ofstream(path, std::ios::binary) << text;
        return std::wstring(path.begin(), path.end());
    }
    std::wstring made(QzPtr<PolicyData> const& policy) {
        std::string const path = certs.folder.path("policy.mlx");
        std::remove(path.c_str());
        std::wstring const wide(path.begin(), path.end());
        EXPECT_EQ(policy->save(wide.c_str(), signer.get(), 0), 0u);
        return wide;
    }
    CertSession certs;
    QzCertificatePtr signer;
};

TEST_F(PolicyFile, APolicySignedByATrustedSignerLoadsWithItsLocks) {
    QzPtr<PolicyData> policy = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
    policy->setLockFlags(0x1002);
    policy->setComment(L"admin policy");
    policy->optionData()->setInt32(QzOd::CryptAlg, 0x6610);
    std::wstring const path = made(policy);
    std::string const narrow(path.begin(), path.end());
    if (onPath("unzip")) {
        auto listed = testsupport::runProgram({"unzip", "-l", narrow});
        EXPECT_EQ(listed.status, 0) << listed.out;
        EXPECT_NE(listed.out.find("policy.xml"), std::string::npos) << listed.out;
        auto tested = testsupport::runProgram({"unzip", "-t", narrow});
        EXPECT_EQ(tested.status, 0) << tested.out;
    }
    QzPtr<PolicyData> back = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
    ASSERT_EQ(back->load(path.c_str(), 0, signerFile("signer", "00000001").c_str()), 0u);
    EXPECT_EQ(back->getLockFlags(), 0x1002u);
    EXPECT_STREQ(back->getComment(), L"admin policy");
    uint32_t algorithm = 0;
    back->optionData()->getInt32(QzOd::CryptAlg, &algorithm);
    EXPECT_EQ(algorithm, 0x6610u);
    EXPECT_EQ(back->getSignatureCount(), 1u);
    // With revocation checked (flags 3) and nothing known about the
    // signer's revocation, the signer is not believed.
    QzPtr<PolicyData> checked = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
    EXPECT_EQ(checked->load(path.c_str(), 0, signerFile("signer", "00000003").c_str()),
              QzPolicyResult::SignerCheck);
    EXPECT_EQ(checked->getLockFlags(), 0u);
}

TEST_F(PolicyFile, AnythingUnprovenIsRefusedAndNothingIsTaken) {
    QzPtr<PolicyData> policy = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
    policy->setLockFlags(0x1002);
    std::wstring const path = made(policy);
    std::string const narrow(path.begin(), path.end());
    std::wstring const trusted = signerFile("signer", "00000001");

    // Another certificate in the trusted-signer file.
    QzPtr<PolicyData> back = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
    EXPECT_EQ(back->load(path.c_str(), 0, signerFile("both", "00000001").c_str()),
              QzPolicyResult::UntrustedSigner);
    EXPECT_EQ(back->getLockFlags(), 0u);

    // One flipped byte anywhere in the file: here the last byte of the
    // policy's compressed data, just before the next header.
    std::string bytes = testsupport::readFile(narrow);
    size_t const next = bytes.find("PK", 4);
    ASSERT_NE(next, std::string::npos);
    std::string flipped = bytes;
    flipped[next - 1] ^= 0x01;
    std::string const flippedPath = certs.folder.path("flipped.mlx");
    std::ofstream(flippedPath, std::ios::binary) << flipped;
    std::wstring const wideFlipped(flippedPath.begin(), flippedPath.end());
    EXPECT_NE(back->load(wideFlipped.c_str(), 0, trusted.c_str()), 0u);
    EXPECT_EQ(back->getLockFlags(), 0u);

    // An unsigned entry added by zip.
    if (onPath("zip")) {
        std::string const added = certs.folder.path("added.mlx");
        std::ofstream(added, std::ios::binary) << bytes;
        std::ofstream(certs.folder.path("extra.txt")) << "not signed\n";
        auto r = testsupport::runShell(
            "cd '" + certs.folder.path("") + "' && zip -q added.mlx extra.txt 2>&1", nullptr);
        std::wstring const wideAdded(added.begin(), added.end());
        EXPECT_EQ(back->load(wideAdded.c_str(), 0, trusted.c_str()), QzPolicyResult::NotSigned)
            << r;
        EXPECT_EQ(back->getLockFlags(), 0u);
    }
}

}  // namespace
