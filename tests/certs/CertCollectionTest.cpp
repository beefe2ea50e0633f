// The in-memory store and its index: the private-key rules of the store
// kinds, what each add mode does to an equal certificate, the order of
// iteration, a live iterator while certificates come and go, links and
// copies of other stores, CRLs, and the certificate container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/BaseCRL.h"
#include "certs/BaseCertList.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreCollection.h"
#include "certs/X509CRLOpenSSL.h"
#include "foundation/object/QzException.h"
#include "tests/certs/CertDouble.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using certtest::asCertificate;
using certtest::FakeCert;
using certtest::FakeCertPtr;
using testsupport::CertSession;

using testsupport::codeOf;

FakeCertPtr fake(std::string serial, uint32_t id, bool key = false) {
    FakeCertPtr made = FakeCert::make("issuer", std::move(serial));
    made->hashMapId = id;
    made->privateKey = key;
    return made;
}

// The serials an iterator yields.
std::vector<std::string> serials(QzCertificateIteratorPtr const& all) {
    std::vector<std::string> out;
    while (QzCertificatePtr next = all ? all->next() : QzCertificatePtr()) {
        QzBuffer serial;
        qzBaseCert(next.get())->getBlob(serial, QzCertProp::Serial);
        out.emplace_back(reinterpret_cast<char const*>(serial.getData()), serial.getSize());
    }
    return out;
}

TEST(CertListTest, EqualCertificatesAreKeptOrReplacedByTheRules) {
    BaseCertList list;
    FakeCertPtr a = fake("a", 7);
    unsigned int added = 9;
    list.add(a.get(), added, false, nullptr);
    EXPECT_EQ(added, 1u);
    list.add(a.get(), added, false, nullptr);
    EXPECT_EQ(added, 0u) << "the same object again";
    list.add(a.get(), added, false, [](BaseCert*, BaseCert*) { return true; });
    EXPECT_EQ(added, 1u) << "replaced by itself";
    EXPECT_EQ(list.getCount(), 1u);

    FakeCertPtr b = fake("b", 7);
    list.add(b.get(), added, false, nullptr);
    EXPECT_EQ(list.getCount(), 2u) << "two certificates of one id share a group";
    EXPECT_EQ(list.findCertList(7, false)->size(), 2u);
    list.add(fake("a", 7).get(), added, true, nullptr);
    EXPECT_EQ(list.getCount(), 3u) << "always: appended beside the equal one";

    // A stored key is never replaced by a certificate without one.
    BaseCertList keys;
    FakeCertPtr withKey = fake("k", 1, true);
    keys.add(withKey.get(), added, false, nullptr);
    BaseCertPtr kept =
        keys.add(fake("k", 1).get(), added, false, [](BaseCert*, BaseCert*) { return true; });
    EXPECT_EQ(kept.get(), static_cast<BaseCert*>(withKey.get()));
    EXPECT_EQ(added, 0u);
    FakeCertPtr keyless = fake("n", 2);
    keys.add(keyless.get(), added, false, nullptr);
    FakeCertPtr keyed = fake("n", 2, true);
    EXPECT_EQ(keys.add(keyed.get(), added, false, nullptr).get(),
              static_cast<BaseCert*>(keyless.get()))
        << "without a predicate the stored one stays";

    EXPECT_FALSE(list.findCertList(99, true));
    EXPECT_EQ(list.getCount(), 3u);
    EXPECT_TRUE(list.findCertList(7, true));
    EXPECT_EQ(list.getCount(), 0u);
    EXPECT_FALSE(list.findCertList(7, false));
}

class Collection : public testing::Test {
  protected:
    CertStoreCollectionPtr store(uint32_t type) {
        return CertStoreCollection::create(certs.session.get(), type);
    }
    CertSession certs;
};

TEST_F(Collection, StoreKindsTakeCertificatesByTheirKeys) {
    struct {
        uint32_t type;
        bool keyed, keyless;
    } const cases[] = {{1, true, false},   {2, false, true}, {4, false, true},      {5, true, true},
                       {0x20, true, true}, {0, true, true},  {0x80001, true, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        CertStoreCollectionPtr s = store(c.type);
        EXPECT_EQ(s->getType(), c.type & 0xFFFF);
        unsigned int added = 9;
        EXPECT_EQ(static_cast<bool>(s->add(fake("k", 1, true).get(), 6, &added)), c.keyed);
        EXPECT_EQ(added, c.keyed ? 1u : 0u);
        EXPECT_EQ(static_cast<bool>(s->add(fake("n", 2).get(), 6, &added)), c.keyless);
    }
    EXPECT_EQ(codeOf([&] { store(0x20)->add(nullptr, 6, nullptr); }), 104u);
    FakeCertPtr odd = fake("odd", 3);
    odd->type = 9;
    EXPECT_EQ(codeOf([&] { store(0x20)->add(odd.get(), 6, nullptr); }), 104u);
}

TEST_F(Collection, AddModesDecideOverAnEqualCertificate) {
    auto earlier = [] {
        FakeCertPtr c = fake("same", 5);
        c->valid(-20 * 86400, 86400);
        return c;
    };
    auto later = [] {
        FakeCertPtr c = fake("same", 5);
        c->valid(-10 * 86400, 86400);
        return c;
    };
    struct {
        unsigned int mode;
        bool secondFirst;  // the later one stored first
        unsigned int added;
        size_t count;
    } const cases[] = {{3, false, 1, 1}, {4, false, 1, 2}, {5, false, 0, 1},
                       {6, false, 1, 1}, {6, true, 0, 1},  {0, false, 0, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        CertStoreCollectionPtr s = store(0x20);
        FakeCertPtr first = c.secondFirst ? later() : earlier();
        FakeCertPtr second = c.secondFirst ? earlier() : later();
        s->add(first.get(), c.mode, nullptr);
        unsigned int added = 9;
        QzCertificatePtr held = s->add(second.get(), c.mode, &added);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(held.get(), added ? asCertificate(second).get() : asCertificate(first).get());
        EXPECT_EQ(serials(s->getIterator(0)).size(), c.count);
    }
}

TEST_F(Collection, OwnCertificatesComeByIdThenInTheOrderStored) {
    CertStoreCollectionPtr s = store(0x20);
    for (auto [serial, id] : {std::pair{"c", 30u}, {"a", 10u}, {"b", 10u}, {"d", 20u}})
        s->add(fake(serial, id).get(), 4, nullptr);
    FakeCertPtr key = fake("pgp", 1);
    key->type = QzCertKind::OpenPGP;
    s->add(key.get(), 4, nullptr);
    EXPECT_EQ(serials(s->getIterator(0)), (std::vector<std::string>{"a", "b", "d", "c", "pgp"}));
    EXPECT_EQ(serials(s->getInternalIterator(0x400)),
              (std::vector<std::string>{"a", "b", "d", "c"}));
    EXPECT_EQ(serials(s->getInternalIterator(0x800)), std::vector<std::string>{"pgp"});
    key->signing = false;
    EXPECT_EQ(serials(s->getInternalIterator(0x800)), std::vector<std::string>{});
    EXPECT_EQ(serials(s->getInternalIterator(2)), std::vector<std::string>{"pgp"});
}

// A certificate and an OpenPGP key of one name: a search of one kind finds
// that kind's, though the key, valid for longer, is the choice of both.
TEST_F(Collection, ASearchOfOneKindFindsThatKindAlone) {
    CertStoreCollectionPtr s = store(0x20);
    FakeCertPtr x509 = fake("x509", 1);
    FakeCertPtr key = fake("pgp", 2);
    key->type = QzCertKind::OpenPGP;
    x509->valid(-100, 1000);
    key->valid(-100, 2000);
    for (FakeCertPtr const& c : {x509, key}) {
        c->names[QzNameKind::CommonName] = L"Alice";
        s->add(c.get(), 4, nullptr);
    }
    uint32_t const name = QzSubjectFlag::Name;
    EXPECT_EQ(s->findBySubject(L"Alice", name).get(), asCertificate(key).get());
    EXPECT_EQ(s->findBySubject(L"Alice", name | QzSubjectFlag::X509Only).get(),
              asCertificate(x509).get());
    EXPECT_EQ(s->findBySubject(L"Alice", name | QzSubjectFlag::OpenPGPOnly).get(),
              asCertificate(key).get());
}

TEST_F(Collection, ALiveIteratorGoesOnWithWhatIsStillThere) {
    CertStoreCollectionPtr s = store(0x20);
    std::vector<FakeCertPtr> held;
    for (uint32_t id : {10u, 20u, 30u, 40u, 50u}) {
        held.push_back(fake(std::to_string(id), id));
        s->add(held.back().get(), 4, nullptr);
    }
    QzCertificateIteratorPtr live = s->getIterator(0);
    EXPECT_EQ(serials(QzCertificateIteratorPtr()), std::vector<std::string>{});
    auto nextSerial = [&] {
        QzCertificatePtr next = live->next();
        if (!next) return std::string("end");
        QzBuffer serial;
        qzBaseCert(next.get())->getBlob(serial, QzCertProp::Serial);
        return std::string(reinterpret_cast<char const*>(serial.getData()), serial.getSize());
    };
    EXPECT_EQ(nextSerial(), "10");
    EXPECT_TRUE(s->removeCertificate(held[1].get()));  // 20, the group after the position
    EXPECT_TRUE(s->removeCertificate(held[0].get()));  // 10, the group it stands in
    FakeCertPtr newcomer = fake("35", 35);
    s->add(newcomer.get(), 4, nullptr);
    EXPECT_EQ(nextSerial(), "30");
    EXPECT_EQ(nextSerial(), "35") << "a certificate added ahead shows";
    EXPECT_TRUE(s->removeCertificate(held[3].get()));  // 40
    EXPECT_EQ(nextSerial(), "50");
    EXPECT_EQ(nextSerial(), "end");
    EXPECT_EQ(nextSerial(), "end");
    live->reset();
    EXPECT_EQ(nextSerial(), "30");
    s->close();
    EXPECT_EQ(nextSerial(), "end") << "emptied under it";
    EXPECT_EQ(s->getType(), 0u);
    EXPECT_FALSE(s->removeCertificate(held[4].get()));
}

TEST_F(Collection, FlagsTheKindAddsAndSelection) {
    CertStoreCollectionPtr book = store(2);
    book->add(fake("x", 1).get(), 4, nullptr);
    EXPECT_EQ(serials(book->getIterator(0x10)), std::vector<std::string>{})
        << "0x20 added: nothing has and lacks a key";
    EXPECT_EQ(serials(book->select(0, nullptr, 0)), std::vector<std::string>{"x"});
    EXPECT_EQ(codeOf([&] { book->select(1, nullptr, 0); }), 102u);
    BaseCertStore::QzSelect const none{QzCertProp::Serial, 1, "y"};
    EXPECT_EQ(serials(book->select(1, &none, 0)), std::vector<std::string>{});
}

TEST_F(Collection, LinkedStoresShowThroughCopiedOnesAreCopies) {
    QZ_REQUIRE_CERT_FIXTURES();
    CertStoreCollectionPtr book = store(2);
    QzCertificateStorePtr database = certs.store(QzCertDatabase::AddressBook);
    book->append(database.get());
    EXPECT_TRUE(serials(book->getIterator(0)).empty());
    database->add(certs.certificate("recipient").get(), 4, nullptr);
    EXPECT_EQ(serials(book->getIterator(0)).size(), 1u) << "added later, seen through the link";

    CertStoreCollectionPtr memory = store(0x20);
    memory->append(database.get());
    database->add(certs.certificate("both").get(), 4, nullptr);
    QzCertificateIteratorPtr copied = memory->getIterator(0);
    QzCertificatePtr only = copied->next();
    ASSERT_TRUE(only);
    EXPECT_FALSE(copied->next()) << "a copy of what was there";
    EXPECT_EQ(qzX509Cert(only.get())->getValidationStore().get(),
              static_cast<QzCertificateStore*>(memory.get()));
    EXPECT_EQ(codeOf([&] { memory->append(memory.get()); }), 104u) << "never into itself";
    EXPECT_EQ(codeOf([&] { memory->append(nullptr); }), 104u);
}

TEST_F(Collection, ACertificateDoesNotKeepItsValidationStoreAlive) {
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::Bytes const pem = testsupport::fixtureBytes("chain.pem");
    QzCertificateStorePtr file = qzCreateCertificate(
        certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
    QzCertificatePtr kept = file->getIterator(0)->next();
    X509CertOpenSSL* x509 = qzX509Cert(kept.get());
    ASSERT_EQ(x509->getValidationStore().get(), file.get());
    file = nullptr;
    EXPECT_FALSE(x509->getValidationStore()) << "the store and its certificates are freed";
}

TEST_F(Collection, CRLsAreKeptAsGivenAndFoundByIssuer) {
    QZ_REQUIRE_CERT_FIXTURES();
    CertStoreCollectionPtr s = store(0x20);
    testsupport::Bytes const der = testsupport::fixtureBytes("intermediate.crl.der");
    auto crl = [&] {
        X509CRLOpenSSLPtr made = X509CRLOpenSSL::create(nullptr, false);
        made->load(der.data(), static_cast<unsigned int>(der.size()), 0);
        return made;
    };
    X509CRLOpenSSLPtr one = crl();
    unsigned int added = 0;
    s->addCRL(one.get(), &added);
    EXPECT_EQ(added, 1u);
    s->addCRL(crl().get(), nullptr);
    auto count = [&](QzCertificate* issuer) {
        unsigned int n = 0;
        QzCRLIteratorPtr all = s->getCRL(issuer, 0);
        while (all && all->next())
            ++n;
        return n;
    };
    EXPECT_EQ(count(nullptr), 2u) << "no test for duplicates";
    EXPECT_EQ(count(certs.certificate("intermediate").get()), 2u);
    EXPECT_EQ(count(certs.certificate("root").get()), 0u);
    EXPECT_FALSE(s->getIssuerCRL(one.get()));
    X509CertOpenSSLPtr issuer = certs.certificate("intermediate");
    s->add(issuer.get(), 4, nullptr);
    EXPECT_TRUE(s->getIssuerCRL(one.get()));
    EXPECT_TRUE(s->removeCRL(one.get()));
    EXPECT_EQ(count(nullptr), 0u) << "every equal one goes";
    EXPECT_TRUE(s->removeCRL(nullptr));
    EXPECT_FALSE(s->addCRL(nullptr, &added));
}

TEST_F(Collection, TheContainerCarriesCertificatesAndCRLs) {
    QZ_REQUIRE_CERT_FIXTURES();
    CertStoreCollectionPtr s = store(0x20);
    for (char const* name : {"signer", "root"})
        s->add(certs.certificate(name).get(), 4, nullptr);
    testsupport::Bytes const der = testsupport::fixtureBytes("intermediate.crl.der");
    X509CRLOpenSSLPtr crl = X509CRLOpenSSL::create(nullptr, false);
    crl->load(der.data(), static_cast<unsigned int>(der.size()), 0);
    s->addCRL(crl.get(), nullptr);

    unsigned int const size = s->sizeMax(0);
    EXPECT_EQ(s->save(nullptr, 0, 0), size);
    std::vector<unsigned char> saved(size);
    EXPECT_EQ(codeOf([&] { s->save(saved.data(), size - 1, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { s->save(saved.data(), 0, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { s->save(nullptr, 10, 0); }), 104u);
    ASSERT_EQ(s->save(saved.data(), size, 0), size);

    CertStoreCollectionPtr loaded = store(1);
    loaded->add(certs.certificate("signer", true).get(), 4, nullptr);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(loaded->load(saved.data(), size, 0), size);
        EXPECT_EQ(loaded->getType(), 0u);
        EXPECT_EQ(serials(loaded->getIterator(0)), serials(s->getIterator(0)));
    }
    unsigned int crls = 0;
    for (QzCRLIteratorPtr all = loaded->getCRL(nullptr, 0); all && all->next();)
        ++crls;
    EXPECT_EQ(crls, 2u) << "CRLs are added to those held";

    // Bytes that are no container leave the store as it was.
    unsigned char const junk[] = "not a container";
    EXPECT_EQ(codeOf([&] { loaded->load(junk, sizeof junk, 0); }), 1600u);
    EXPECT_EQ(serials(loaded->getIterator(0)).size(), 2u);

    CertStoreCollectionPtr linking = store(2);
    linking->append(certs.store(QzCertDatabase::MY).get());
    EXPECT_EQ(codeOf([&] { linking->sizeMax(0); }), 1601u);

    CertStoreCollectionPtr empty = store(0x20);
    std::vector<unsigned char> nothing(empty->sizeMax(0));
    EXPECT_EQ(empty->save(nothing.data(), static_cast<unsigned int>(nothing.size()), 0),
              nothing.size());
    CertStoreCollectionPtr again = store(0x20);
    again->load(nothing.data(), static_cast<unsigned int>(nothing.size()), 0);
    EXPECT_TRUE(serials(again->getIterator(0)).empty());
}

}  // namespace
