// The search across stores: the added stores in order, then the session's
// own store, address book and root store as the flags ask; the first store
// that answers wins; the flags handed to the stores; failures of a store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/QzCertificateSearch.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::CertSession;

using testsupport::codeOf;

// A store that records what it is asked and answers with one certificate.
class AskedStore final : public QzImplements<BaseCertStore> {
  public:
    // The answer may be null; the store then counts the question and finds nothing, so the search
    // goes on.
    explicit AskedStore(QzCertificate* answer) : certificate(answer) {}
    // The casts give the pointer of the base class asked for, which need not be the object's own
    // address. Other ids get null.
    void* getInterface(unsigned int id) override {
        if (id == QzIid::CertificateStore) return static_cast<QzCertificateStore*>(this);
        if (id == QzIid::BaseCertStore) return static_cast<BaseCertStore*>(this);
        return nullptr;
    }
    QzCertificatePtr add(QzCertificate*, unsigned int, unsigned int*) override { return {}; }
    void append(QzCertificateStore*) override {}
    QzCertificateIteratorPtr getIterator(unsigned int) override { return {}; }
    unsigned int getType() override { return 0x20; }
    // The issuer and serial are ignored: it gives its certificate for whatever identifier is
    // asked, so a test controls the result through the certificate field alone.
    QzCertificatePtr findByID(unsigned char const*, unsigned int, unsigned char const*,
                              unsigned int) override {
        ++asked;
        return certificate;
    }
    QzCertificatePtr findBySubject(wchar_t const*, unsigned int flags) override {
        ++asked;
        handed.push_back(flags);
        return certificate;
    }
    unsigned int sizeMax(unsigned int) const override { return 0; }
    unsigned int load(void const*, unsigned int, unsigned int) override { return 0; }
    unsigned int save(void*, unsigned int, unsigned int) const override { return 0; }

    QzCertificatePtr certificate;
    int asked = 0;
    // Filled by subject lookups only, in call order; lookups by ID raise the count but leave no
    // flags here.
    std::vector<unsigned int> handed;
};

class CertSearchTest : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        search = qzCreateCertificateSearch(certs.session.get(), 0);
        X509CertOpenSSLPtr recipient = certs.certificate("recipient");
        // The recipient's issuer and serial are the key of byID, so its results differ only by the
        // flags and the stores behind the search.
        recipient->getBlob(issuer, QzCertProp::Issuer);
        recipient->getBlob(serial, QzCertProp::Serial);
    }
    QzCertificatePtr byID(unsigned int flags) {
        return search->findByID(issuer.getData(), issuer.getSize(), serial.getData(),
                                serial.getSize(), flags);
    }
    // Declared before search so that it is destroyed after it; the search is made from this
    // session.
    CertSession certs;
    QzCertificateSearchPtr search;
    QzBuffer issuer, serial;
};

// Bit 1 asks the session's own store and bit 2 the address book, so 3 reaches the certificate just
// added there and 1 does not. Added stores need no bit.
TEST_F(CertSearchTest, TheFlagsChooseTheStoresAndTheFirstAnswerWins) {
    QzCertificatePtr stored = certs.store(QzCertDatabase::AddressBook)
                                  ->add(certs.certificate("recipient").get(), 4, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(byID(0)) << "flags 0: the added stores only";
    EXPECT_FALSE(byID(1)) << "not in the own store";
    EXPECT_TRUE(byID(3)) << "the address book holds it";

    X509CertOpenSSLPtr mine = certs.certificate("recipient");
    QzPtr<AskedStore> added(new AskedStore(mine.get()));
    search->addStore(added.get());
    search->addStore(added.get());
    // Pointers are compared, not contents, because the address book holds the same certificate and
    // equal contents would not tell which store answered.
    EXPECT_EQ(byID(7).get(), static_cast<QzCertificate*>(mine.get())) << "the added store first";
    // The store is in the list twice, yet the first answer ends the search before its second
    // entry.
    EXPECT_EQ(added->asked, 1);
    EXPECT_FALSE(byID(8)) << "flags 8 ask nothing";

    // Without an answer the search runs through both entries: 1 + 2 = 3. This also shows that the
    // lookup with flags 8 did not reach the added store.
    added->certificate = nullptr;
    byID(0);
    EXPECT_EQ(added->asked, 3) << "a store added twice is asked twice";
    search->clearStoreList();
    // Clearing drops the added stores only; the address book still answers to its own bit.
    EXPECT_TRUE(byID(2));
    EXPECT_EQ(added->asked, 3);
}

// Bit 1 chooses a store of the session and is removed before the flags are handed on: 0x10001
// arrives as 0x10000, and 1 as 0. The top bit of the third call is removed too, while 0x3070000
// passes whole.
TEST_F(CertSearchTest, OnlyTheSubjectBitsAreHandedToTheStores) {
    QzPtr<AskedStore> added(new AskedStore(nullptr));
    search->addStore(added.get());
    search->findBySubject(L"x", 0x10001);
    search->findBySubject(L"x", 1);
    search->findBySubject(L"x", 0x3070000 | 0x80000000);
    EXPECT_EQ(added->handed, (std::vector<unsigned int>{0x10000, 0, 0x3070000}));
}

// The search refuses these arguments with 104 itself, even where the flags would lead it to a
// store.
TEST_F(CertSearchTest, BadArgumentsAndStoresThatCannotBeOpened) {
    EXPECT_EQ(codeOf([&] {
                  search->findByID(issuer.getData(), 0, serial.getData(), serial.getSize(), 1);
              }),
              104u);
    EXPECT_EQ(codeOf([&] { search->findBySubject(nullptr, 1); }), 104u);
    EXPECT_EQ(codeOf([&] { search->findByPublicKeyHash(nullptr, 20, 0x8004, 1); }), 104u);
    EXPECT_EQ(codeOf([&] { search->addStore(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { qzCreateCertificateSearch(certs.session.get(), 1); }), 104u);
    EXPECT_EQ(codeOf([&] { qzCreateCertificateSearch(nullptr, 0); }), 104u);

    // A personal store that is no database: its code comes through.
    testsupport::writeFile(certs.folder.path("my.db"), std::string(100, 'z'));
    // Flag 1 makes the lookup open this file. The exception keeps a broken store apart from a
    // certificate that is not found, which gives an empty pointer.
    EXPECT_EQ(codeOf([&] { byID(1); }), 1600u);
}

}  // namespace
