// Certificate material into memory stores: PKCS#12 in the current and the
// legacy protection, PKCS#7, PEM and DER certificates with their keys,
// CRLs, and what a wrong, refused or empty passphrase leaves. And the
// store type words, finding a certificate in a store and the strict check.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreUpdate.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterrupt.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;

using testsupport::codeOf;

// What a store holds: the subjects' common names with "+key" for a key.
std::vector<std::wstring> contents(QzCertificateStore* store) {
    // Sorting at the end frees the expected lists from the store's own order. The "+key" suffix is
    // part of the sorted string, so expected values are written in plain wide-string order: "Rita
    // Recipient+key" before "Test Intermediate" before "Test Root".
    std::vector<std::wstring> names;
    QzCertificateIteratorPtr all = store->getIterator(0);
    // The iterator signals its end with a null pointer, which ends the loop; an empty store gives
    // an empty list.
    while (QzCertificatePtr next = all->next()) {
        BaseCert* base = qzBaseCert(next.get());
        QzString name;
        base->getText(name, QzCertProp::SubjectText);
        names.push_back(std::wstring(name.c_str()) + (base->hasPrivateKey() ? L"+key" : L""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned int crlCount(QzCertificateStore* store) {
    QzCRLIteratorPtr all = qzStoreUpdate(store)->getCRL(nullptr, 0);
    unsigned int count = 0;
    // A null iterator counts as no CRLs, so the callers compare numbers without a check of their
    // own.
    while (all && all->next())
        ++count;
    return count;
}

// GoogleTest builds a new fixture object for each test, so a changed passphrase list or a removed
// listener does not reach the next test. The helpers return the import's result untouched: a null
// pointer and an empty store are different answers here, and several tests depend on telling them
// apart.
class CertImport : public testing::Test {
  protected:
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }
    QzCertificateStorePtr fromFile(std::string const& name, std::string const& key = "") {
        std::wstring const path = testsupport::wideOf(testsupport::fixture(name));
        // An empty key name means that no key file is given, and the import then gets a null
        // pointer instead of an empty path. Both wide strings are named locals because the call
        // receives bare pointers into them.
        std::wstring const keyPath =
            key.empty() ? L"" : testsupport::wideOf(testsupport::fixture(key));
        return qzCreateCertificateFromFile(certs.session.get(), path.c_str(),
                                           key.empty() ? nullptr : keyPath.c_str());
    }
    // The same import from memory, without key material. The length goes along explicitly, so an
    // empty vector arrives as length 0, which CollectionsAndCRLs uses as a case of its own.
    QzCertificateStorePtr fromBytes(Bytes const& bytes) {
        return qzCreateCertificate(certs.session.get(), bytes.data(),
                                   static_cast<unsigned int>(bytes.size()), nullptr, 0);
    }
    // The passphrase that the key listener answers with unless a test replaces the list; it opens
    // signer.p12.
    CertSession certs{{"p12-secret"}};
};

TEST_F(CertImport, PKCS12InBothProtectionsGivesTheKeyAndTheChain) {
    struct {
        char const* file;
        char const* passphrase;
        wchar_t const* holder;
    } const cases[] = {{"signer.p12", "p12-secret", L"Sam Signer+key"},
                       {"recipient-legacy.p12", "legacy-secret", L"Rita Recipient+key"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        // Both cases share one session, so the answers are replaced and the attempts cleared in
        // each round; otherwise the count of one attempt below would include the round before.
        certs.keys->passphrases = {c.passphrase};
        certs.keys->attempts.clear();
        QzCertificateStorePtr store = fromFile(c.file);
        ASSERT_TRUE(store);
        EXPECT_EQ(contents(store.get()),
                  (std::vector<std::wstring>{c.holder, L"Test Intermediate", L"Test Root"}));
        EXPECT_EQ(certs.keys->attempts.size(), 1u);
        // The codes are not cleared between the rounds, so only the last one belongs to the
        // current file.
        EXPECT_EQ(certs.keys->codes.back(), 0u);
    }
}

// Two outcomes are kept apart: a store without entries when the container could not be opened, and
// a null pointer when the listener declined to give a passphrase. A caller can thus tell a failed
// attempt from a cancelled one.
TEST_F(CertImport, AWrongPassphraseGivesAnEmptyStoreARefusalNone) {
    certs.keys->passphrases = {"wrong"};
    certs.keys->repeat = true;
    QzCertificateStorePtr wrong = fromFile("signer.p12");
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(contents(wrong.get()).empty());
    EXPECT_EQ(certs.keys->attempts.size(), 1u) << "asked once, no second attempt";

    certs.keys->passphrases = {};
    EXPECT_FALSE(fromFile("signer.p12")) << "a refusal";
    certs.keys->passphrases = {""};
    EXPECT_FALSE(fromFile("signer.p12")) << "an empty passphrase counts as a refusal";

    // Without a listener nobody can refuse, so the result is the empty store of a wrong passphrase
    // and not the null of a refusal. This comes last because the session has no listener from here
    // on.
    certs.session->setKeyPasswordListener(nullptr);
    QzCertificateStorePtr unasked = fromFile("signer.p12");
    ASSERT_TRUE(unasked);
    EXPECT_TRUE(contents(unasked.get()).empty());
}

TEST_F(CertImport, PEMCertificatesFindTheirKeysWhereverTheyStand) {
    // One key for two certificates: it has to go to the certificate whose public key it matches,
    // and the other one stays in the store without a key.
    QzCertificateStorePtr two = fromFile("two-certs-one-key.pem");
    EXPECT_EQ(contents(two.get()), (std::vector<std::wstring>{L"Bo Both+key", L"Sam Signer"}));

    // A key encrypted under a passphrase is opened through the listener.
    certs.keys->passphrases = {"pem-secret"};
    // The temporary store pointer lives until the end of the full expression, so the bare pointer
    // from get() is valid while contents() walks the store.
    EXPECT_EQ(contents(fromFile("both-encrypted.pem").get()),
              (std::vector<std::wstring>{L"Bo Both+key"}));
    certs.keys->passphrases = {};
    // A refusal weighs less here than with PKCS#12: the PEM certificate is readable without the
    // passphrase, so a store comes back and just the key is lacking.
    EXPECT_EQ(contents(fromFile("both-encrypted.pem").get()),
              (std::vector<std::wstring>{L"Bo Both"}))
        << "a refused passphrase leaves the certificate without its key";
}

// A PEM bundle of count self-signed certificates ("Bundle 0000" on) under
// one EC key, and that key's PEM; made in memory, in a moment.
struct Bundle {
    std::string certificates;
    std::string key;
};

// On failure both strings come back empty, either from the early return or from the failed
// signature, so callers check certificates before they use the bundle. Each call generates its own
// key, which is why a second call yields one that fits none of the first call's certificates.
Bundle makeBundle(int count) {
    Bundle made;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !out || !keyOut) return made;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
        char name[32];
        // Four digits with leading zeros make the sorted order of the names equal to the numeric
        // order up to 9999. Without the padding "Bundle 10" would sort before "Bundle 2", and the
        // bundle test could not index the sorted list by number.
        std::snprintf(name, sizeof name, "Bundle %04d", i);
        // X.509 counts its versions from zero, so 2 stands for version 3.
        X509_set_version(x.get(), 2);
        // Starting at 1 gives each certificate of the bundle its own serial number and avoids
        // zero.
        ASN1_INTEGER_set(X509_get_serialNumber(x.get()), i + 1);
        // This pointer belongs to the certificate and is not freed here. Entries added through it
        // change the certificate directly, and X509_set_issuer_name copies the finished name,
        // which makes subject and issuer equal.
        X509_NAME* subject = X509_get_subject_name(x.get());
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<unsigned char const*>(name), -1, -1, 0);
        X509_set_issuer_name(x.get(), subject);
        X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
        // Valid from now for 86,400 seconds, one day, so the bundle does not depend on a fixed
        // date.
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
        X509_set_pubkey(x.get(), key.get());
        // The signature covers the fields set above, so signing has to stay the last change to the
        // certificate. EC keys keep this quick even for 1500 certificates.
        if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return {};
        PEM_write_bio_X509(out.get(), x.get());
    }
    // With no cipher given the key is written unencrypted, so reading it back needs no passphrase.
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* text = nullptr;
    // The memory BIO keeps ownership of the text and does not terminate it with a NUL, hence the
    // explicit length. The assign copies the bytes before the BIOs are freed on return.
    long length = BIO_get_mem_data(out.get(), &text);
    made.certificates.assign(text, static_cast<size_t>(length));
    length = BIO_get_mem_data(keyOut.get(), &text);
    made.key.assign(text, static_cast<size_t>(length));
    return made;
}

// A bundle of thousands of certificates, its key after them all, is read
// in one pass: every certificate is there and each has found the key.
TEST_F(CertImport, ABundleOfManyCertificatesGivesThemAllWithTheirKey) {
    constexpr int kCount = 1500;
    Bundle const bundle = makeBundle(kCount);
    ASSERT_FALSE(bundle.certificates.empty());
    // An unrelated key before the bundle is passed over.
    std::string const other = makeBundle(1).key;
    // The matching key stands last, so the import cannot settle a certificate's key at the moment
    // it reads the certificate.
    QzCertificateStorePtr store =
        fromBytes(testsupport::bytesOf(other + bundle.certificates + bundle.key));
    ASSERT_TRUE(store);
    std::vector<std::wstring> const names = contents(store.get());
    // A fatal check, because the loop below indexes up to kCount - 1.
    ASSERT_EQ(names.size(), static_cast<size_t>(kCount));
    // Samples at 0, 1, 750 and 1499 show that the names are the right ones and in sequence; the
    // count after the loop then covers the key of each entry.
    for (int i : {0, 1, kCount / 2, kCount - 1}) {
        wchar_t name[32];
        std::swprintf(name, 32, L"Bundle %04d+key", i);
        EXPECT_EQ(names[static_cast<size_t>(i)], name);
    }
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](std::wstring const& n) { return n.ends_with(L"+key"); }),
              kCount);
}

// The program's interrupt stops an import between two blocks.
TEST_F(CertImport, TheProgramsInterruptStopsAnImport) {
    Bundle const bundle = makeBundle(3);
    ASSERT_FALSE(bundle.certificates.empty());
    Bytes const bytes = testsupport::bytesOf(bundle.certificates + bundle.key);
    // The check is global to the program, so the previous one is put back right after the import
    // and before anything is compared. The second import below would otherwise be stopped as well.
    QzInterruptCheck const previous = qzSetInterruptCheck([] { return true; });
    unsigned int const code = codeOf([&] { fromBytes(bytes); });
    qzSetInterruptCheck(previous);
    EXPECT_EQ(code, QzErr::Aborted);
    EXPECT_EQ(contents(fromBytes(bytes).get()).size(), 3u) << "and only while it is raised";
}

TEST_F(CertImport, ADERCertificateTakesAMatchingKeyFromItsKeyFileOnly) {
    EXPECT_EQ(contents(fromFile("both.der", "both.key.der").get()),
              (std::vector<std::wstring>{L"Bo Both+key"}));
    // A key that does not fit is left out without an error: the certificate is still delivered,
    // just without a key.
    EXPECT_EQ(contents(fromFile("signer.der", "both.key.der").get()),
              (std::vector<std::wstring>{L"Sam Signer"}));
}

TEST_F(CertImport, CollectionsAndCRLs) {
    for (char const* name : {"chain.p7b", "chain.p7b.der"}) {
        SCOPED_TRACE(name);
        QzCertificateStorePtr store = fromFile(name);
        EXPECT_EQ(contents(store.get()),
                  (std::vector<std::wstring>{L"Test Intermediate", L"Test Root"}));
    }
    for (char const* name : {"intermediate.crl", "intermediate.crl.der"}) {
        SCOPED_TRACE(name);
        QzCertificateStorePtr store = fromFile(name);
        // A CRL is no certificate entry: the certificate iterator passes over it, and it is
        // reached through getCRL alone.
        EXPECT_TRUE(contents(store.get()).empty());
        EXPECT_EQ(crlCount(store.get()), 1u);
    }
    std::string pem = testsupport::readFile(testsupport::fixture("intermediate.crl"));
    // Cuts the text right before the end line, so the block opens and never closes. The marker has
    // to be in the file: resize with npos would throw.
    pem.resize(pem.find("-----END"));
    QzCertificateStorePtr cut = fromBytes(testsupport::bytesOf(pem));
    ASSERT_TRUE(cut);
    EXPECT_EQ(crlCount(cut.get()), 0u) << "a CRL without its end line";
    QzCertificateStorePtr junk = fromBytes(testsupport::bytesOf("no certificate here"));
    ASSERT_TRUE(junk);
    EXPECT_TRUE(contents(junk.get()).empty());
    // Input of length zero is an error with code 104, unlike the unrecognizable text above, which
    // gives an empty store.
    EXPECT_EQ(codeOf([&] { fromBytes(Bytes()); }), 104u);
}

TEST_F(CertImport, StoreTypeWordsAndTheirCache) {
    QzSession* s = certs.session.get();
    // The returned pointer is held in root, so the store stays alive and comparing addresses
    // proves that the name "root" and the number 5 lead to one cached object.
    QzCertificateStorePtr root = qzCreateCertificateStore(s, 5, nullptr);
    EXPECT_EQ(qzCreateCertificateStore(s, 0, L"root").get(), root.get());
    EXPECT_EQ(codeOf([&] { qzCreateCertificateStore(s, 0, L"Other"); }), 104u);
    // Both temporaries live until the comparison is done, so the two addresses cannot coincide
    // through reuse of freed memory.
    EXPECT_NE(qzCreateCertificateStore(s, 0, nullptr).get(),
              qzCreateCertificateStore(s, 0, nullptr).get())
        << "a new memory store each time";
    QzCertificateStorePtr combined = qzCreateCertificateStore(s, 0x40002, nullptr);
    EXPECT_EQ(qzCreateCertificateStore(s, 0x40002, nullptr).get(), combined.get());
    // With 0x40000 added, type 1 still leads to the very store that plain 1 gives.
    EXPECT_EQ(qzCreateCertificateStore(s, 0x40001, nullptr).get(),
              qzCreateCertificateStore(s, 1, nullptr).get());
    EXPECT_EQ(codeOf([&] { qzCreateCertificateStore(s, 0x80004, nullptr); }), 104u);
    // 0xC0004 is the refused 0x80004 with 0x40000 added; that bit makes it acceptable, and the
    // result is the store of plain type 4.
    EXPECT_EQ(qzCreateCertificateStore(s, 0xC0004, nullptr).get(),
              qzCreateCertificateStore(s, 4, nullptr).get());
    std::wstring const file = testsupport::wideOf(testsupport::fixture("chain.pem"));
    // For this type word the third argument is the path of a file whose certificates fill the
    // store, not a store name.
    EXPECT_EQ(contents(qzCreateCertificateStore(s, 0x10021, file.c_str()).get()).size(), 2u);
    EXPECT_EQ(codeOf([&] { qzCreateCertificateStore(nullptr, 5, nullptr); }), 104u);
}

TEST_F(CertImport, FindingACertificateByObjectOrIdentifier) {
    QzCertificateStorePtr chain = fromFile("chain.pem");
    X509CertOpenSSLPtr root = certs.certificate("root");
    QzCertificatePtr found = qzFindCertificate(chain.get(), root.get(), 0);
    ASSERT_TRUE(found);
    // The root was loaded on its own, so it equals the chain's entry in content but is another
    // object. The search returns the store's entry and not the object it was asked with; the cast
    // brings both pointers to one type for the comparison.
    EXPECT_NE(found.get(), static_cast<QzCertificate*>(root.get())) << "an equal entry";
    EXPECT_EQ(qzFindCertificate(chain.get(), found.get(), 0).get(), found.get());
    // A certificate that is not in the store gives null, while a find kind that does not suit the
    // argument, as below, throws.
    EXPECT_FALSE(qzFindCertificate(chain.get(), certs.certificate("signer").get(), 0));
    EXPECT_EQ(codeOf([&] { qzFindCertificate(chain.get(), root.get(), 1); }), 104u);
}

TEST_F(CertImport, TheStrictCheckKeepsOnlyWhatItsOptionsAskFor) {
    QzSession* s = certs.session.get();
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    X509CertOpenSSLPtr nousage = certs.certificate("nousage");
    // The third argument holds the status bits found so far, the fourth the wanted key usage, and
    // the last selects what is kept. With options 0 nothing of 0x13 remains.
    EXPECT_EQ(qzCertificateStrictCheck(s, signer.get(), 0x13, 0x80, 0), 0u);
    // 0x13 is 0x10 + 0x02 + 0x01. Options 6 keep the two low bits and drop 0x10, which leaves
    // 0x03.
    EXPECT_EQ(qzCertificateStrictCheck(s, signer.get(), 0x13, 0x80, 6), 0x3u);
    // Option 1 keeps 0x20, and since this certificate permits usage 0x80 no further bit is added.
    EXPECT_EQ(qzCertificateStrictCheck(s, signer.get(), 0x20, 0x80, 1), 0x20u);
    EXPECT_EQ(qzCertificateStrictCheck(s, signer.get(), 0, 0x20, 1), 0x10u)
        << "a signing key asked to encrypt";
    // The check does more than add bits: 0x10 goes in set and comes out cleared, because option 1
    // decides that bit anew from the certificate.
    EXPECT_EQ(qzCertificateStrictCheck(s, nousage.get(), 0x10, 0x20, 1), 0u)
        << "no key usage to read: the bit is cleared";
    EXPECT_EQ(codeOf([&] { qzCertificateStrictCheck(nullptr, signer.get(), 0, 0, 1); }), 104u);
}

}  // namespace
