// Store entries, certificate identities and the certificate configuration:
// fields saved and loaded back, a bind password never in plain and never
// sent without TLS, and the list rebuilt from its element and memory form.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzException.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/CertificateID.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/OptionDoubles.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;
using optiontest::textOf;
using optiontest::wide;

// The fixture holds no objects; each test builds its own. SetUpTestSuite runs once, ahead of the
// first test, so the locale is set up before names with non-ASCII letters are converted or
// compared.
class CertStoreTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
};

TEST_F(CertStoreTest, LocalStoreEntryDefaultsAndRoundTrip) {
    QzPtr<CertStoreLocalData> a = CertStoreLocalData::create();
    // An element without attributes is valid input: loading fills in the defaults, which are an
    // empty name, flags 1 and open flags 0.
    a->loadXML(elementOf("<local_store/>").get(), 0);
    EXPECT_EQ(wide(a->getName()), L"");
    EXPECT_EQ(a->getFlags(), 1u);
    EXPECT_EQ(a->getOpenFlags(), 0u);
    // The name mixes a non-ASCII letter with the characters XML must escape. The description below
    // holds a line break, which XML turns into a space when it stands unescaped in an attribute,
    // so the round trip fails if the writer skips the escaping.
    a->setName(L"Mine \u00e9 \"<&>\"");
    a->setDescription(L"d\ne");
    // All 32 bits set: a reader that went through a signed number or stopped at 0x7FFFFFFF would
    // not bring this value back.
    a->setFlags(0xFFFFFFFF);
    a->setOpenFlags(0x20);
    a->setLocation(L"/home/u/certs.p7b");
    QzPtr<QzXMLElement> e = newElement("local_store");
    a->saveXML(e.get(), 0);
    QzPtr<CertStoreLocalData> b = CertStoreLocalData::create();
    b->loadXML(reparsed(e.get()).get(), 0);
    EXPECT_EQ(wide(b->getName()), wide(a->getName()));
    EXPECT_EQ(wide(b->getDescription()), wide(a->getDescription()));
    EXPECT_EQ(b->getFlags(), 0xFFFFFFFFu);
    EXPECT_EQ(b->getOpenFlags(), 0x20u);
    EXPECT_EQ(wide(b->getLocation()), wide(a->getLocation()));
    // The interface lookup hands out the object itself for 2016 and null for an id it does not
    // serve, so callers must test the result.
    EXPECT_EQ(b->getInterface(2016), b.get());
    EXPECT_EQ(b->getInterface(2012), nullptr);
}

TEST_F(CertStoreTest, DirectoryEntryRoundTripWithAnObscuredPassword) {
    QzPtr<LdapConnectData> fresh = LdapConnectData::create();
    QzPtr<QzXMLElement> e = newElement("ldap_connect");
    fresh->saveXML(e.get(), 0);
    // Fixes the exact text: the attribute order, empty strings written out instead of left away,
    // flags in hexadecimal with 0x, and port, timeout and connect_flags in decimal.
    EXPECT_EQ(
        textOf(e.get()),
        "<ldap_connect name=\"\" description=\"\" flags=\"0x1\" server=\"\" port=\"389\" user=\"\" "
        "password=\"\" base=\"\" timeout=\"0\" connect_flags=\"0\"/>");
    QzPtr<LdapConnectData> a = LdapConnectData::create();
    a->setName(L"corp");
    a->setServer(L"ldap.example.test");
    a->setPort(636);
    a->setBase(L"dc=example,dc=test");
    a->setTimeout(30);
    a->setLogin(L"cn=reader", L"s3cret-\u00fc");
    e = newElement("ldap_connect");
    a->saveXML(e.get(), 0);
    std::string text = textOf(e.get());
    // Looks for the ASCII part of the password only, because the last letter could appear in more
    // than one encoding and a search for the whole word might miss a leak.
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    QzPtr<LdapConnectData> b = LdapConnectData::create();
    b->loadXML(reparsed(e.get()).get(), 0);
    QzString user, password;
    b->getLogin(user, password);
    EXPECT_EQ(wide(user), L"cn=reader");
    EXPECT_EQ(wide(password), L"s3cret-\u00fc");
    EXPECT_EQ(wide(b->getServer()), L"ldap.example.test");
    EXPECT_EQ(b->getPort(), 636u);
    EXPECT_EQ(wide(b->getBase()), L"dc=example,dc=test");
    EXPECT_EQ(b->getTimeout(), 30u);
    EXPECT_EQ(b->getConnectFlags(), QZ_LDAP_CONNECT_STARTTLS);
}

TEST_F(CertStoreTest, ABindPasswordAlwaysAsksForTLS) {
    QzPtr<LdapConnectData> entry = LdapConnectData::create();
    entry->setServer(L"ldap.example.test");
    entry->setLogin(L"u", L"");
    EXPECT_EQ(entry->getConnectFlags(), 0u);  // no password, no need
    entry->setLogin(L"u", L"pw");
    EXPECT_EQ(entry->getConnectFlags(), QZ_LDAP_CONNECT_STARTTLS);
    // Clearing the flags by hand does not help while a password is set and the server is a plain
    // name: the STARTTLS bit is back when the flags are read.
    entry->setConnectFlags(0);
    EXPECT_FALSE(entry->sendsPasswordInClear());
    EXPECT_EQ(entry->getConnectFlags(), QZ_LDAP_CONNECT_STARTTLS);
    // The scheme is in capitals, so the prefix is recognised whatever its case. With it in place a
    // request for flags 0 is honoured even though the password is still set.
    entry->setServer(L"LDAPS://ldap.example.test");
    entry->setConnectFlags(0);
    EXPECT_EQ(entry->getConnectFlags(), 0u);  // LDAPS already protects it
    // A stored entry with a password and no TLS loads asking for it.
    QzPtr<LdapConnectData> loaded = LdapConnectData::create();
    QzPtr<QzXMLElement> e = newElement("ldap_connect");
    entry->setServer(L"ldap.example.test");
    entry->saveXML(e.get(), 0);
    // Puts a plain 1 in place of the saved value, so the element describes a password without
    // STARTTLS. Loading keeps the 1 and adds the missing bit instead of refusing the entry.
    e->addAttribute("connect_flags", "1");
    loaded->loadXML(e.get(), 0);
    EXPECT_EQ(loaded->getConnectFlags(), 1u | QZ_LDAP_CONNECT_STARTTLS);
}

// Each row gives the flags and port expected after a load. Decimal, a leading zero and hexadecimal
// are all read as 1. Text that is no number gives the defaults 1 and 389, and so does 99999999999,
// which does not fit in 32 bits. A port of "0" is a valid number and stays 0.
TEST_F(CertStoreTest, DirectoryEntryNumbersReadByTheRules) {
    struct {
        char const* xml;
        unsigned int flags, port;
    } const rows[] = {
        {"<ldap_connect flags=\"1\"/>", 1, 389},
        {"<ldap_connect flags=\"01\"/>", 1, 389},
        {"<ldap_connect flags=\"0x1\"/>", 1, 389},
        {"<ldap_connect flags=\"none\" port=\"none\"/>", 1, 389},
        {"<ldap_connect port=\"0\"/>", 1, 0},
        {"<ldap_connect port=\"99999999999\"/>", 1, 389},
    };
    for (auto const& r : rows) {
        QzPtr<LdapConnectData> entry = LdapConnectData::create();
        entry->loadXML(elementOf(r.xml).get(), 0);
        EXPECT_EQ(entry->getFlags(), r.flags) << r.xml;
        EXPECT_EQ(entry->getPort(), r.port) << r.xml;
    }
    QzPtr<LdapConnectData> entry = LdapConnectData::create();
    // The setter differs from the loader here: setPort(0) means the default port 389, while
    // port="0" in an element is kept as 0.
    entry->setPort(0);
    EXPECT_EQ(entry->getPort(), 389u);
}

TEST_F(CertStoreTest, CertificateIdentities) {
    QzPtr<testsupport::FakeProfileCertificates> search =
        testsupport::FakeProfileCertificates::create();
    QzPtr<testsupport::FakeCertificate> cert =
        testsupport::FakeCertificate::create(1, "issuer-der", "\x01\x02");
    QzBuffer issuer, serial;
    qzGetCertificateID(search.get(), cert.get(), issuer, serial);
    // The buffers hold raw bytes with no closing NUL, so the string is built from pointer and
    // size.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(issuer.getData()), issuer.getSize()),
              "issuer-der");
    QzPtr<QzXMLElement> e = newElement("cert_id");
    qzSaveCertificateID(e.get(), issuer, serial);
    QzBuffer i2, s2;
    EXPECT_TRUE(qzLoadCertificateID(reparsed(e.get()).get(), i2, s2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s2.getData()), s2.getSize()), "\x01\x02");
    QzBuffer none;
    // An identity needs both halves. With an empty serial the save writes nothing and also removes
    // the two attributes left by the save above, hence the count of 0.
    qzSaveCertificateID(e.get(), issuer, none);
    EXPECT_EQ(e->getAttributeCount(), 0u);
    // A false result does not mean the outputs are untouched: the issuer that was present is still
    // delivered with its 3 bytes, and s2, which held 2 bytes, is emptied.
    EXPECT_FALSE(qzLoadCertificateID(elementOf("<cert_id issuer=\"aXNz\"/>").get(), i2, s2));
    EXPECT_EQ(i2.getSize(), 3u);
    EXPECT_EQ(s2.getSize(), 0u);
    // A null certificate is allowed and empties both buffers, which were filled earlier in the
    // test. A null element for the save is an error and throws.
    qzGetCertificateID(search.get(), nullptr, issuer, serial);
    EXPECT_EQ(issuer.getSize() + serial.getSize(), 0u);
    EXPECT_THROW(qzSaveCertificateID(nullptr, issuer, serial), QzException);
}

TEST_F(CertStoreTest, ConfigurationDefaultsHaveNoBuiltInDirectories) {
    for (Qz_OPTION_TYPE kind : {Qz_OPTION_CLI, Qz_OPTION_GUI}) {
        QzPtr<CertConfigData> config = CertConfigData::create(kind);
        EXPECT_EQ(config->getFlags(), 0u);
        ASSERT_EQ(config->getStoreCount(), 1u);
        EXPECT_EQ(config->getStore(0)->getType(), 0u);
        // Loading an element without entries must not leave the list empty: the single store of
        // type 0 is there afterwards as well.
        config->loadXML(elementOf("<cert_config/>").get(), 0);
        EXPECT_EQ(config->getStoreCount(), 1u);
    }
}

TEST_F(CertStoreTest, ConfigurationListKeepsDocumentOrderAndRoundTrips) {
    QzPtr<CertConfigData> config = CertConfigData::create(Qz_OPTION_GUI);
    // The entries replace the default store, so the count is 3 and not 4. The unknown element x is
    // skipped, and the order follows the document even where the two entry kinds are mixed.
    config->loadXML(
        elementOf(
            "<cert_config flags=\"3\"><ldap_connect name=\"a\" server=\"h1\"/><x/>"
            "<ldap_connect name=\"b\" server=\"h2\"/><local_store name=\"mine\"/></cert_config>")
            .get(),
        0);
    ASSERT_EQ(config->getStoreCount(), 3u);
    EXPECT_EQ(wide(config->getStore(2)->getName()), L"mine");
    EXPECT_EQ(config->getFlags(), 3u);
    // Starts at 99 so that the write by a successful search is visible. Name, case and type must
    // all match; the two misses below leave the index at 1.
    unsigned int index = 99;
    EXPECT_TRUE(config->findStore(L"b", 1, &index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(config->findStore(L"b", 0, &index));
    EXPECT_FALSE(config->findStore(L"B", 1, &index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(isCustomStore(config->getStore(2).get(), false));
    EXPECT_TRUE(isCustomStore(config->getStore(0).get(), false));
    EXPECT_EQ(qzGetRemoveFlagStoreLDAP(config->getStore(0).get()), 0u);

    // Through the memory form.
    unsigned int n = config->sizeMax(0);
    // The size comes from sizeMax, and save is expected to fill exactly that many bytes, so the
    // same n serves as the length for loading.
    std::string form(n, '\0');
    EXPECT_EQ(config->save(form.data(), n, 0), n);
    QzPtr<CertConfigData> copy = CertConfigData::create(Qz_OPTION_GUI);
    EXPECT_EQ(copy->load(form.data(), n, 0), n);
    ASSERT_EQ(copy->getStoreCount(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy->getStore(i)->getType(), config->getStore(i)->getType());
        EXPECT_EQ(wide(copy->getStore(i)->getName()), wide(config->getStore(i)->getName()));
    }
    EXPECT_EQ(copy->getFlags(), 3u);
    // The length 9 covers the 8 characters and the NUL, so only the wrong element name makes this
    // fail. A failed load returns 0 bytes used and leaves the three entries in place; null data
    // throws instead.
    EXPECT_EQ(copy->load("<other/>", 9, 0), 0u);
    EXPECT_EQ(copy->load("<cert_config/>", 3, 0), 0u);  // no NUL inside the data
    EXPECT_EQ(copy->getStoreCount(), 3u);
    EXPECT_THROW(copy->load(nullptr, 1, 0), QzException);
}

TEST_F(CertStoreTest, ConfigurationSaveReplacesEntriesAndKeepsTheRest) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(
        "<cert_config keep=\"1\"><ldap_connect name=\"old\"/><other/><local_store "
        "name=\"old\"/></cert_config>");
    QzPtr<QzXMLElement> e = doc->findElement("cert_config");
    QzPtr<CertConfigData> config = CertConfigData::create(Qz_OPTION_CLI);
    // Position 0 puts the new entry ahead of the default local store, which is why they are saved
    // as elements 1 and 2, after the surviving "other".
    config->addStore(config->createStore(L"new", 1).get(), 0);
    // Saving into a filled element removes the old children of both entry kinds, keeps foreign
    // attributes and children, and appends the current list: "other" plus two entries makes 3.
    config->saveXML(e.get(), 0);
    EXPECT_STREQ(e->getAttributeValue("keep"), "1");
    EXPECT_STREQ(e->getAttributeValue("flags"), "0x0");
    EXPECT_EQ(e->getElementCount(), 3u);
    EXPECT_STREQ(e->getElement(0)->getName(), "other");
    EXPECT_STREQ(e->getElement(1)->getAttributeValue("name"), "new");
    EXPECT_STREQ(e->getElement(2)->getName(), "local_store");
    // Type 2 is not a store kind, index 9 lies past the two entries, and a null entry cannot be
    // added. All three throw instead of returning null or being ignored.
    EXPECT_THROW(config->createStore(L"x", 2), QzException);
    EXPECT_THROW(config->getStore(9), QzException);
    EXPECT_THROW(config->addStore(nullptr, 0), QzException);
    EXPECT_TRUE(config->removeStore(config->getStore(0).get()));
    EXPECT_EQ(config->getStoreCount(), 1u);
}

}  // namespace
