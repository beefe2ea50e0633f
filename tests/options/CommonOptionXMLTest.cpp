// The "common" element: written in its order, read back whole, and a loaded
// document rewritten in place with what the store does not know kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/options/ItemFilter.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/store/CommonOptionData.h"
#include "options/store/OptionObjects.h"
#include "tests/options/OptionTestSupport.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;
using optiontest::textOf;
using optiontest::wide;

// Saves and loads the "common" element through CommonOptionData and checks both the XML and the
// store. A test takes a store from fresh(), bound to the session made for that test, changes it by
// option id or directly on its fields, then passes it an element with saveXML or loadXML. Elements
// come from literal text, from newElement, or from an earlier save put through reparsed. The later
// tests load and save the same element, so what the store does not know has to survive in it.
class CommonElement : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override { session = qzCreateSession(nullptr); }
    QzPtr<CommonOptionData> fresh() {
        return CommonOptionData::create(Qz_OPTION_CLI, session.get(), nullptr);
    }
    // Collects direct children in document order and keeps repeated names, so comparing the result
    // with a list catches a missing, extra or misplaced child.
    static std::vector<std::string> childNames(QzXMLElement* e) {
        std::vector<std::string> out;
        for (unsigned int i = 0; i < e->getElementCount(); ++i)
            out.push_back(e->getElement(i)->getName());
        return out;
    }
    // Stores are created from the raw pointer. As a fixture member the session outlives the
    // stores, which are locals of the test body.
    QzSessionPtr session;
};

TEST_F(CommonElement, AResetStoreWritesTheElementsInTheirOrder) {
    auto store = fresh();
    auto common = newElement("common");
    store->saveXML(common.get(), 0);
    EXPECT_STREQ(common->getAttributeValue("fips140"), "disable");
    std::vector<std::string> const order = {"group_file",
                                            "filter_list",
                                            "compress_profile_list",
                                            "encrypt_profile_list",
                                            "encrypt_pgp_profile_list",
                                            "sign_profile_list",
                                            "sign_pgp_profile_list",
                                            "create_profile_list",
                                            "extract_profile_list",
                                            "sfx_option",
                                            "cert_config"};
    EXPECT_EQ(childNames(common.get()), order);
    // EXPECT_STREQ tells "" from a null pointer, so the name attribute must be present even when
    // no group file is set.
    EXPECT_STREQ(common->findElement("group_file")->getAttributeValue("name"), "");
    EXPECT_EQ(common->findElement("filter_list")->getElementCount(), 6u);
    EXPECT_STREQ(common->findElement("compress_profile_list")->getAttributeValue("default"),
                 "{1520-normal}");
    EXPECT_STREQ(common->findElement("create_profile_list")->getAttributeValue("default"),
                 "{1544-default}");
    // No profile was added, yet the list must hold exactly one sign_profile child.
    EXPECT_EQ(childNames(common->findElement("sign_pgp_profile_list").get()),
              std::vector<std::string>{"sign_profile"});
}

TEST_F(CommonElement, EverythingComesBackThroughText) {
    auto a = fresh();
    a->setInt32(QzOd::CryptAlg, 0x6610);
    a->setInt32(QzOd::KeyLength, 256);
    a->setInt32(QzOd::CreateOverwrite, 0);
    a->setInt32(QzOd::LowerCase, 2);
    a->setString(QzOd::GroupFile, L"/etc/gr\u00fcppen");
    a->setString(QzOd::EncryptIssuerFilter, L"Issuer CA");
    QzBuffer pass;
    // Copies three characters without the closing zero, so the stored size is 3 and the check
    // after loading rebuilds the string from pointer and size.
    std::memcpy(pass.allocate(3, false), "pw!", 3);
    setOptionObject(*a, QzOd::Passphrase, &pass);
    QzPtr<QzItemFilter> mine = qzCreateItemFilter();
    mine->setName(L"mine");
    // The filter is added under kind 2 and has to be looked up with the same kind after loading.
    a->addFilter(mine.get(), 2);
    QzPtr<QzCompressProfile> p = qzCreateCompressProfile();
    p->setName(L"user");
    a->addCompressProfile(p.get());
    a->setDefaultCompressProfile(p.get());
    auto common = newElement("common");
    a->saveXML(common.get(), 0);

    auto b = fresh();
    b->loadXML(reparsed(common.get()).get(), 0);
    EXPECT_FALSE(b->isModified());  // every built-in was in the document
    // Return value and number are both compared. UpperCase, Recurse and Recurse2 were not set
    // above, so options left alone must agree as well. The zero start values keep the comparison
    // defined if a call writes nothing.
    for (unsigned int id : {QzOd::CryptAlg, QzOd::KeyLength, QzOd::CreateOverwrite, QzOd::LowerCase,
                            QzOd::UpperCase, QzOd::Recurse, QzOd::Recurse2}) {
        uint32_t va = 0, vb = 0;
        EXPECT_EQ(a->getInt32(id, &va), b->getInt32(id, &vb)) << id;
        EXPECT_EQ(va, vb) << id;
    }
    EXPECT_EQ(wide(b->groupFile), L"/etc/gr\u00fcppen");
    // The option set by id ends up in a field of the encrypt profile, so this also checks where
    // the load puts it.
    EXPECT_EQ(wide(b->encryptProfile.personalFilterIssuer), L"Issuer CA");
    unsigned int status = 0;
    QzBuffer* bytes = optionObject<QzBuffer>(*b, QzOd::Passphrase, &status);
    EXPECT_EQ(status, 0x1u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(bytes->getData()), bytes->getSize()),
              "pw!");
    EXPECT_TRUE(b->findFilter(L"mine", 2));
    // The default is compared by name because b builds its own profile objects from the document.
    EXPECT_EQ(wide(b->getDefaultCompressProfile()->getName()), L"user");
    // The document holds the 6 built-in filters plus "mine", 7 in all. A load that added them to
    // the 6 a new store starts with would give 13.
    EXPECT_EQ(b->filterRecords().size(), a->filterRecords().size());
    EXPECT_EQ(b->getCompressProfileCount(), a->getCompressProfileCount());
}

TEST_F(CommonElement, AnEmptyElementYieldsTheBuiltInsAndKeepsTheRest) {
    auto store = fresh();
    store->setString(QzOd::GroupFile, L"keep");
    store->setInt32(QzOd::CreateOverwrite, 1);
    store->loadXML(elementOf("<common/>").get(), 0);
    // The document held no built-ins, so the load had to supply them, and that counts as a change.
    // When the document already has them the store stays unmodified.
    EXPECT_TRUE(store->isModified());
    EXPECT_EQ(store->filterRecords().size(), 6u);
    EXPECT_EQ(store->getCompressProfileCount(), 5u);
    // Elements and attributes missing from the document leave the earlier values alone, here the
    // group file and the overwrite setting.
    EXPECT_EQ(wide(store->groupFile), L"keep");
    uint32_t v = 0;
    store->getInt32(QzOd::CreateOverwrite, &v);
    EXPECT_EQ(v, 1u);
    EXPECT_THROW(store->loadXML(nullptr, 0), QzException);
    EXPECT_THROW(store->saveXML(nullptr, 0), QzException);
}

TEST_F(CommonElement, FIPSGroupFileAndFirstChildRules) {
    auto store = fresh();
    // The upper-case value checks that case is ignored. The flags 0x1f include bit 0x1, which the
    // load must drop because the same element turns FIPS mode on.
    store->loadXML(elementOf("<common fips140=\"ENABLE\"><group_file/>"
                             "<create_profile_list><anything flags=\"0x1f\"/>"
                             "</create_profile_list></common>")
                       .get(),
                   0);
    EXPECT_EQ(store->fips140, 1u);
    EXPECT_TRUE(store->groupFile.isEmpty());
    EXPECT_EQ(store->createProfile.flags & 0x1, 0u);  // no compatibility mode in FIPS mode
    store->groupFile = L"g";
    // This element has no group_file child, so "g" stays. The first load had the child without a
    // name, which gives an empty group file.
    store->loadXML(elementOf("<common fips140=\"on\"/>").get(), 0);
    EXPECT_EQ(store->fips140, 1u);
    EXPECT_EQ(wide(store->groupFile), L"g");
    // Any non-zero number should count as on: 7 is saved as "enable", not as a number.
    store->fips140 = 7;
    auto common = elementOf("<common fips140=\"enable\"/>");
    store->saveXML(common.get(), 0);
    EXPECT_STREQ(common->getAttributeValue("fips140"), "enable");
}

TEST_F(CommonElement, ALoadedDocumentIsRewrittenInPlace) {
    // Mixes known entries with an unknown attribute, a comment, unknown elements and an extra
    // attribute. One filter is a built-in and the other has no type.
    char const* text =
        "<common mine=\"1\"><!-- kept --><unknown a=\"b\"/>"
        "<filter_list><filter name=\"{1504-standard}\" type=\"0x2\"/><note/>"
        "<filter name=\"untyped\"/></filter_list>"
        "<encrypt_profile_list default=\"x\"><encrypt_profile alg=\"AES\" length=\"256\"/>"
        "<encrypt_profile alg=\"DES\" extra=\"y\"/></encrypt_profile_list></common>";
    auto store = fresh();
    auto common = elementOf(text);
    store->loadXML(common.get(), 0);
    // The first encrypt_profile, AES with 256 bits, gives 0x6610. The default "x" names neither
    // entry and does not prevent this.
    EXPECT_EQ(store->encryptProfile.algorithm, 0x6610u);
    // A filter without a type is filed under kind 1.
    EXPECT_TRUE(store->findFilter(L"untyped", 1));
    store->saveXML(common.get(), 0);
    std::string first = textOf(common.get());
    EXPECT_NE(first.find("mine=\"1\""), std::string::npos);
    EXPECT_NE(first.find("<!-- kept -->"), std::string::npos);
    EXPECT_NE(first.find("<unknown a=\"b\"/>"), std::string::npos);
    EXPECT_NE(first.find("<note/>"), std::string::npos);
    EXPECT_NE(first.find("extra=\"y\""), std::string::npos);
    // The 2 filters and the note stay. {1504-standard} is one of the 6 built-ins, so 5 are
    // appended and the list has 8 children.
    EXPECT_EQ(common->findElement("filter_list")->getElementCount(), 2u + 1u + 5u);
    EXPECT_EQ(common->findElement("encrypt_profile_list")->getElementCount(), 2u);
    // A second save changes nothing; a save as a new document appends copies.
    store->saveXML(common.get(), 0);
    EXPECT_EQ(textOf(common.get()), first);
    auto filtersBefore = common->findElement("filter_list")->getElementCount();
    // With NewDocument, existing entries are not matched. The store has 7 records, the 6 built-ins
    // and "untyped", so the list grows from 8 to 15.
    store->saveXML(common.get(), QzOptionSave::NewDocument);
    EXPECT_EQ(common->findElement("filter_list")->getElementCount(),
              filtersBefore + store->filterRecords().size());
}

}  // namespace
