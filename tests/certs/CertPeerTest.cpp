// Against openssl: the public-key hash, signatures openssl verifies, the
// key blobs of certificate recipients both ways, and the PKCS#8 and
// PKCS#12 exports openssl reads, with their protection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;
using testsupport::runShell;

// Lower case without separators, the form in which openssl dgst and od print, so results compare
// as plain strings.
std::string hexOf(Bytes const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: 0xA4 gives 10 and 4, so "a4".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Each test gets its own CertSession and with it its own folder, so fixed file names such as "sig"
// or "key.p8" do not meet those of another test. The paths are put between single quotes in the
// shell commands and so must not contain one.
class CertPeer : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_PEER("openssl");
        QZ_REQUIRE_CERT_FIXTURES();
    }
    std::string path(std::string const& name) { return certs.folder.path(name); }
    void write(std::string const& name, QzBuffer const& bytes) {
        // The size is passed explicitly because DER holds zero bytes, at which a plain C string
        // would end.
        testsupport::writeFile(
            path(name),
            std::string(reinterpret_cast<char const*>(bytes.getData()), bytes.getSize()));
    }
    CertSession certs;
};

TEST_F(CertPeer, ThePublicKeyHashIsOpensslsSHA1OfTheKeyInfo) {
    for (char const* name : {"signer", "dsa", "root"}) {
        SCOPED_TRACE(name);
        X509CertOpenSSLPtr c = certs.certificate(name);
        QzBuffer hash;
        ASSERT_TRUE(c->getBlob(hash, QzCertProp::KeySHA1));
        // The first command prints the public key as PEM, the second turns it into the DER key
        // info, and the third hashes that. With -r the digest comes first on the line, so cut
        // takes just the digest; the newline remains, which is why one is appended to our value.
        std::string const theirs = runShell(
            "openssl x509 -pubkey -noout -in '" + testsupport::fixture(std::string(name) + ".pem") +
            "' | openssl pkey -pubin -outform DER | openssl dgst -sha1 -r | cut -d' ' -f1");
        EXPECT_EQ(hexOf(Bytes(hash.getData(), hash.getData() + 20)) + "\n", theirs);
    }
}

TEST_F(CertPeer, OpensslVerifiesOurRSASignaturesOnceTheyAreReversedBack) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    std::string const data = "data that openssl checks\n";
    testsupport::writeFile(path("data"), data);
    // This algorithm has to agree with the -sha256 in the verify command below; with another one
    // openssl would reject a sound signature.
    QzHashPtr hash = signer->createHash(0x800C);
    hash->calculate(data.data(), static_cast<unsigned int>(data.size()));
    QzBuffer stored;
    ASSERT_TRUE(signer->signHash(certs.session.get(), hash.get(), stored, 0));
    // signHash stores the signature least significant byte first, while openssl reads the most
    // significant byte first. Without the reversal the verification would fail.
    Bytes pkcs1(stored.getData(), stored.getData() + stored.getSize());
    std::reverse(pkcs1.begin(), pkcs1.end());
    testsupport::writeFile(path("sig"), std::string(pkcs1.begin(), pkcs1.end()));
    // The verification needs the public key in a file, so it is extracted first, and && keeps the
    // second command from running without it. Error output is merged in, so a failure shows its
    // reason in the comparison.
    std::string const result = runShell(
        "openssl x509 -pubkey -noout -in '" + testsupport::fixture("signer.pem") + "' > '" +
        path("pub.pem") + "' && openssl dgst -sha256 -verify '" + path("pub.pem") +
        "' -signature '" + path("sig") + "' '" + path("data") + "' 2>&1");
    EXPECT_EQ(result, "Verified OK\n");
}

// The key transport of recipients against openssl pkeyutl, in both
// paddings: what we wrap for a certificate openssl unwraps with its key,
// and what openssl encrypts for the certificate opens here, once the
// block is stored least significant byte first behind the blob header.
TEST_F(CertPeer, KeyBlobsOfRecipientsTravelBothWaysWithOpenssl) {
    X509CertOpenSSLPtr recipient = certs.certificate("recipient", true);
    Bytes keyBytes;
    // 32 different bytes in no palindromic order: the first is 3, the last 31 * 9 + 3 = 282, which
    // the cast reduces to 26. A key that came back reversed or shortened would therefore be
    // noticed.
    for (int i = 0; i < 32; ++i)
        keyBytes.push_back(static_cast<unsigned char>(i * 9 + 3));
    CryptoKeyPtr key = certs.session->createKey(0x6610, keyBytes.data(), 32, 256, 0);
    ASSERT_TRUE(key);
    std::string const hexKey = hexOf(keyBytes);
    struct Padding {
        unsigned int flags;
        char const* mode;
    };
    // The flag 0x40 selects OAEP and its absence PKCS#1; the mode is the name openssl uses for the
    // same padding.
    for (Padding const& p : {Padding{0x40, "oaep"}, Padding{0, "pkcs1"}}) {
        SCOPED_TRACE(p.mode);
        QzBuffer blob;
        recipient->exportKey(certs.session.get(), key.get(), blob, 0x10000 | p.flags);
        // 12 bytes of header and the 256-byte block of a 2048-bit RSA key. The check is fatal
        // because the next line skips the header by its fixed length.
        ASSERT_EQ(blob.getSize(), 268u);
        Bytes block(blob.getData() + 12, blob.getData() + blob.getSize());
        std::reverse(block.begin(), block.end());
        testsupport::writeFile(path("block"), std::string(block.begin(), block.end()));
        // od prints the unwrapped key as hexadecimal and tr removes blanks and newlines, so the
        // result has the form of hexOf without a line end.
        std::string const theirs =
            runShell("openssl pkeyutl -decrypt -inkey '" + testsupport::fixture("recipient.key") +
                     "' -pkeyopt rsa_padding_mode:" + p.mode + " -in '" + path("block") +
                     "' | od -An -tx1 | tr -d ' \\n'");
        EXPECT_EQ(theirs, hexKey);

        testsupport::writeFile(path("key"), std::string(keyBytes.begin(), keyBytes.end()));
        // Starting from -1 keeps a status that was never written from passing as success.
        int status = -1;
        runShell("openssl pkeyutl -encrypt -certin -inkey '" +
                     testsupport::fixture("recipient.pem") + "' -pkeyopt rsa_padding_mode:" +
                     p.mode + " -in '" + path("key") + "' -out '" + path("sealed") + "'",
                 &status);
        ASSERT_EQ(status, 0);
        std::string const sealed = testsupport::readFile(path("sealed"));
        // The blob header by hand, with its numbers least significant byte first: 0x10, 0x66 is
        // 0x6610, the algorithm the key was created with above.
        Bytes made = {1, 2, 0, 0, 0x10, 0x66, 0, 0, 0, 0xA4, 0, 0};
        // The reverse iterators turn openssl's block around, the counterpart of std::reverse in
        // the other direction.
        made.insert(made.end(), sealed.rbegin(), sealed.rend());
        CryptoKeyPtr back = recipient->importKey(certs.session.get(), made.data(),
                                                 static_cast<unsigned int>(made.size()), p.flags);
        ASSERT_TRUE(back);
        EXPECT_EQ(hexOf(Bytes(back->getKeyData(), back->getKeyData() + back->getKeySize())),
                  hexKey);
        // The other padding does not open it.
        EXPECT_THROW(recipient->importKey(certs.session.get(), made.data(),
                                          static_cast<unsigned int>(made.size()), p.flags ^ 0x40),
                     QzException);
    }
}

TEST_F(CertPeer, OurPKCS8KeysOpenWithOpensslUnderAES256AndPBKDF2SHA256) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    SimpleSecureBuffer encrypted;
    ASSERT_TRUE(signer->getEncryptedPrivateKey(certs.session.get(), encrypted, "db-secret"));
    write("key.p8", encrypted);
    std::string const key = path("key.p8");
    int status = -1;
    // A pipeline reports the status of its last command, so a key that does not open shows as pkey
    // failing to read its input.
    std::string const opened = runShell("openssl pkcs8 -inform DER -in '" + key +
                                            "' -passin pass:db-secret 2>&1 | openssl pkey -pubout",
                                        &status);
    EXPECT_EQ(status, 0);
    // Comparing the public halves is enough to show that it is the same key, and it is independent
    // of how each side encodes the private one.
    std::string const original =
        runShell("openssl pkey -pubout -in '" + testsupport::fixture("signer.key") + "'");
    EXPECT_EQ(opened, original);
    // The same file and the same command with another passphrase; without this, a key stored
    // unprotected could go unnoticed.
    std::string const wrong = runShell(
        "openssl pkcs8 -inform DER -in '" + key + "' -passin pass:other -out /dev/null 2>&1",
        &status);
    EXPECT_NE(status, 0) << "a wrong passphrase does not open it";
    std::string const structure = runShell("openssl asn1parse -inform DER -in '" + key + "'");
    EXPECT_NE(structure.find("PBES2"), std::string::npos);
    EXPECT_NE(structure.find("hmacWithSHA256"), std::string::npos);
    EXPECT_NE(structure.find("aes-256-cbc"), std::string::npos);
    // asn1parse prints integers in hexadecimal: 0x0927C0 is 9 * 65536 + 39 * 256 + 192 = 600,000.
    EXPECT_NE(structure.find(":0927C0"), std::string::npos) << "600,000 iterations\n" << structure;
}

TEST_F(CertPeer, OurPKCS12FilesAreOpensslsWithModernProtectionAndMode0600) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    std::string const file = path("export.p12");
    std::wstring const wide = testsupport::wideOf(file);
    // The passphrase contains a blank on purpose, so it has to reach the file whole; in the shell
    // commands the quotes enclose the entire pass: argument.
    ASSERT_EQ(
        qzExportCertificatePKCS12(certs.session.get(), signer.get(), wide.c_str(), L"pfx pw", 0),
        0u);
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mask removes the file type from the mode. What remains has to be read and write for the
    // owner alone, since the file carries a private key.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    int rc = -1;
    // openssl writes this information to the error output, so the redirection is what makes it
    // readable here.
    std::string const info =
        runShell("openssl pkcs12 -info -noout -in '" + file + "' -passin 'pass:pfx pw' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("MAC: sha256, Iteration 600000"), std::string::npos) << info;
    EXPECT_NE(info.find("PBES2, PBKDF2, AES-256-CBC, Iteration 600000, PRF hmacWithSHA256"),
              std::string::npos)
        << info;
    // The older PKCS#12 ciphers must not appear for any part, the certificate's included.
    EXPECT_EQ(info.find("3DES"), std::string::npos);
    EXPECT_EQ(info.find("RC2"), std::string::npos);
    // -nokeys and -clcerts leave the one certificate that belongs to the key, which is turned back
    // into DER. Both sha1sum calls read standard input, so their lines carry the same name and
    // compare whole.
    std::string const certificate = runShell("openssl pkcs12 -in '" + file +
                                             "' -passin 'pass:pfx pw' -nokeys -clcerts 2>/dev/null"
                                             " | openssl x509 -outform DER | sha1sum");
    EXPECT_EQ(certificate, runShell("sha1sum < '" + testsupport::fixture("signer.der") + "'"));
}

// An export has to replace its target completely or not touch it. The earlier contents prove the
// second half, and the folder listing shows that no partial file remains beside it.
TEST_F(CertPeer, AFailedExportLeavesTheFileAsItWas) {
    std::string const file = path("kept.p12");
    testsupport::writeFile(file, "earlier contents");
    std::wstring const wide = testsupport::wideOf(file);
    X509CertOpenSSLPtr keyless = certs.certificate("signer");
    // Loaded without its key, the certificate cannot be exported; the function reports this as a
    // returned code, not as an exception.
    EXPECT_EQ(qzExportCertificatePKCS12(certs.session.get(), keyless.get(), wide.c_str(), L"pw", 0),
              505u);
    EXPECT_EQ(testsupport::readFile(file), "earlier contents");
    EXPECT_EQ(certs.folder.entries(), std::vector<std::string>{"kept.p12"})
        << "no temporary left behind";
    std::wstring const missing = testsupport::wideOf(path("no/such/folder/x.p12"));
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    // The folders on the path are not created: a target that cannot be written gives a code other
    // than zero, even though certificate and key are in order.
    EXPECT_NE(
        qzExportCertificatePKCS12(certs.session.get(), signer.get(), missing.c_str(), L"pw", 0),
        0u);
}

}  // namespace
