// Recipient groups and the certificate-store manager over a certificate
// database of the test's own: the groups file read and written (versions,
// duplicates, invalid items, mode and an atomic replacement), the editing
// results in the order they are reported, resolution, and the names and
// prefixes the manager looks certificates up by.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertConstants.h"
#include "options/groups/RecipientGroups.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/CertStoreMgr.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::CertSession;

// ---- The groups file -----------------------------------------------------

struct LoadRow {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    char const* name;
    char const* xml;
    // Left out of a row, this stays empty, and the document must then be refused as a whole:
    // loadXML returns false.
    std::vector<std::pair<std::wstring, size_t>> groups{};  // name, item count
};

// GoogleTest finds this function through the namespace of LoadRow and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(LoadRow const& row, std::ostream* out) {
    *out << row.name;
}

// Versions 1430 and 7 load; 1431 or no version refuses the document. A public_key_hash has 40 hex
// digits and a key_id 16. An x509 item needs text, while a pgp item does without. In
// ShortHashAndEmptyTextDropped each item breaks one of these rules, and a group left without items
// is not kept either.
LoadRow const kLoadRows[] = {
    {.name = "OneGroupOfBothKinds",
     .xml = "<groups version=\"1430\"><group name=\"Team\" description=\"d\">"
            "<pgp key_id=\"0123456789ABCDEF\" text=\"\"/>"
            "<x509 public_key_hash=\"00112233445566778899AABBCCDDEEFF00112233\" text=\"a\"/>"
            "</group></groups>",
     .groups = {{L"Team", 2}}},
    {.name = "VersionTooNew",
     .xml = "<groups version=\"1431\"><group name=\"T\"><x509 "
            "public_key_hash=\"00112233445566778899AABBCCDDEEFF00112233\" "
            "text=\"a\"/></group></groups>"},
    {.name = "VersionMissing",
     .xml = "<groups><group name=\"T\"><x509 "
            "public_key_hash=\"00112233445566778899AABBCCDDEEFF00112233\" "
            "text=\"a\"/></group></groups>"},
    {.name = "ShortHashAndEmptyTextDropped",
     .xml = "<groups version=\"1\"><group name=\"T\"><x509 public_key_hash=\"0011\" text=\"a\"/>"
            "<x509 public_key_hash=\"00112233445566778899AABBCCDDEEFF00112233\" text=\"\"/>"
            "<pgp key_id=\"0123\"/></group></groups>"},
    {.name = "EqualKeysKeepTheFirstInAnyCase",
     .xml = "<groups version=\"1430\"><GROUP name=\"T\">"
            "<x509 public_key_hash=\"aabbccddeeff00112233445566778899aabbccdd\" text=\"a\"/>"
            "<X509 public_key_hash=\"AABBCCDDEEFF00112233445566778899AABBCCDD\" text=\"b\"/>"
            "</GROUP></groups>",
     .groups = {{L"T", 1}}},
    {.name = "EqualNamesKeepTheLast",
     .xml = "<groups version=\"1430\">"
            "<group name=\"Team\"><pgp key_id=\"0123456789ABCDEF\"/></group>"
            "<group name=\"TEAM\"><pgp key_id=\"0123456789ABCDEF\"/>"
            "<pgp key_id=\"1123456789ABCDEF\"/></group></groups>",
     .groups = {{L"TEAM", 2}}},
    {.name = "NamelessGroupDropped",
     .xml = "<groups version=\"7\"><group name=\"G\"><pgp key_id=\"0123456789ABCDEF\"/>"
            "</group><group name=\"\"><pgp key_id=\"0123456789ABCDEF\"/></group></groups>",
     .groups = {{L"G", 1}}},
    {.name = "GroupsFartherDownAreNotSought",
     .xml = "<top><groups version=\"7\"><group name=\"G\"><pgp key_id=\"0123456789ABCDEF\"/>"
            "</group></groups></top>"},
};

class GroupFileLoad : public testing::TestWithParam<LoadRow> {};

TEST_P(GroupFileLoad, TakesTheValidGroupsOnly) {
    LoadRow const& row = GetParam();
    QzPtr<QzXMLElement> document = qzCreateXMLDocument(row.xml);
    ASSERT_TRUE(document);
    RecipientGroups groups;
    // The result must be true exactly when at least one group was kept.
    EXPECT_EQ(groups.loadXML(document.get()), !row.groups.empty());
    ASSERT_EQ(groups.count(), row.groups.size());
    for (auto const& [name, items] : row.groups) {
        // With false a missing group gives null instead of being created, so the lookup cannot
        // make the test pass by itself.
        QzPtr<RecipientGroup> group = groups.getGroup(name.c_str(), false);
        ASSERT_TRUE(group);
        // The lookup ignores case, so the spelling is compared on its own: of Team and TEAM, the
        // later one has to be the one kept.
        EXPECT_STREQ(group->name.c_str(), name.c_str());
        EXPECT_EQ(group->items.size(), items);
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, GroupFileLoad, testing::ValuesIn(kLoadRows),
                         [](testing::TestParamInfo<LoadRow> const& info) {
                             return std::string(info.param.name);
                         });

TEST(GroupFile, IsWrittenPrivateAndReadBackAndAFailedSaveKeepsTheOldFile) {
    testsupport::TempFolder folder;
    std::string const path = folder.path("group.xml");
    // Each byte becomes one wide character, which holds as long as the temporary path is plain
    // ASCII.
    std::wstring const wide(path.begin(), path.end());
    RecipientGroups groups;
    // The pointer refers to the group held in groups, so what is set through team below is what
    // saveFile writes.
    QzPtr<RecipientGroup> team = groups.getGroup(L"Team", true);
    team->description = L"Caf\u00e9 crew";
    RecipientGroup::ItemPtr item = RecipientGroup::Item::create();
    // The item carries its key and is also filed under it in the map; both have to be the same.
    item->key = L"00112233445566778899AABBCCDDEEFF00112233";
    item->text = L"r\u00e9mi@example.org";
    // The flags tell which kind of item this is. Without a kind it cannot be written, as the
    // broken item further down shows.
    item->flags = RecipientGroup::kX509;
    team->items.emplace(item->key, item);
    groups.getGroup(L"Empty", true);  // no items: never written
    ASSERT_EQ(groups.saveFile(wide.c_str()), 0u);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask cuts off the file type bits and leaves the permissions: read and write for the
    // owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string const text = testsupport::readFile(path);
    // The version written is the highest one that loading accepts.
    EXPECT_NE(text.find("version=\"1430\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Empty"), std::string::npos) << text;

    RecipientGroups again;
    ASSERT_TRUE(again.loadFile(wide.c_str()));
    QzPtr<RecipientGroup> read = again.getGroup(L"TEAM", false);
    ASSERT_TRUE(read);
    EXPECT_STREQ(read->description.c_str(), L"Caf\u00e9 crew");
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_STREQ(read->items.begin()->second->text.c_str(), L"r\u00e9mi@example.org");

    // An item that cannot be written fails the save before the file is
    // touched; so does a folder that is not there.
    RecipientGroups elsewhere;
    // Loaded first so that there is a group to write; the 5 below then comes from the folder and
    // not from an empty set.
    elsewhere.loadFile(wide.c_str());
    EXPECT_EQ(elsewhere.saveFile(L"/nonexistent/folder/group.xml"), 5u);
    RecipientGroup::ItemPtr broken = RecipientGroup::Item::create();
    // Sixteen hex digits make a valid key, so the flags of 0 are the only reason this item cannot
    // be written.
    broken->key = L"0123456789ABCDEF";
    broken->flags = 0;
    team->items.emplace(broken->key, broken);
    EXPECT_EQ(groups.saveFile(wide.c_str()), 5u);
    // The group also holds an item that could be written, but the file still has its old contents
    // to the last byte: a save replaces all of it or nothing.
    EXPECT_EQ(testsupport::readFile(path), text);
    EXPECT_EQ(groups.saveFile(nullptr), 5u);
    // Files that are missing, empty, or no groups document read as none.
    EXPECT_FALSE(again.loadFile(L"/nonexistent/group.xml"));
    testsupport::writeFile(path, "");
    EXPECT_FALSE(again.loadFile(wide.c_str()));
    // Cut off inside a tag, so parsing fails before any group is looked at.
    testsupport::writeFile(path, "<groups version=\"1430\"><group");
    EXPECT_FALSE(again.loadFile(wide.c_str()));
}

// ---- Editing and resolution over a database -------------------------------

class Groups : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        // Only these four are in the address book. The tests rely on that: any other name has to
        // come back as not found.
        for (char const* name : {"recipient", "both", "twin-north", "twin-south"})
            ASSERT_TRUE(certs.store(QzCertDatabase::AddressBook)
                            ->add(certs.certificate(name).get(), 4, nullptr))
                << name;
        config = CertConfigData::create(Qz_OPTION_CLI);
        manager.initialize(certs.session.get(), config.get(), nullptr, nullptr);
    }
    using Event = std::pair<RecipientGroups::RESULT, std::wstring>;
    // Static, because the editing functions take a plain function and a data pointer. The data is
    // the fixture's event list, and a null text is stored as an empty string.
    static void record(RecipientGroups::RESULT result, wchar_t const* text, void* data) {
        static_cast<std::vector<Event>*>(data)->emplace_back(result, text ? text : L"");
    }
    // Passes the recorder and the event list along, so each step the call reports lands in events
    // in the order it was made.
    RecipientGroups::RESULT add(wchar_t const* group, wchar_t const* member,
                                wchar_t const* description = nullptr, unsigned int options = 0) {
        return groups.add(manager, group, member, options, 0, description, record, &events);
    }
    RecipientGroups::RESULT remove(wchar_t const* group, wchar_t const* member,
                                   unsigned int options = 0) {
        return groups.remove(manager, group, member, options, 0, record, &events);
    }
    // Hands the events over and leaves the list empty, so the next comparison sees only what
    // happened since. Calls made without it in between add up in one list.
    std::vector<Event> taken() { return std::exchange(events, {}); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // manager goes before the configuration and the session whose raw pointers it was given.
    CertSession certs;
    QzPtr<CertConfigData> config;
    CertStoreMgr manager;
    RecipientGroups groups;
    std::vector<Event> events;
};

using R = RecipientGroups;

TEST_F(Groups, AddAndRemoveReportEachStepInOrder) {
    // A recipient that is neither a certificate nor a group.
    EXPECT_EQ(add(L"Team", L"nobody@example.org"), R::GROUP_EMPTY_REMOVED);
    EXPECT_EQ(taken(), (std::vector<Event>{{R::GROUP_CREATED, L"Team"},
                                           {R::CERT_NOT_FOUND, L"nobody@example.org"},
                                           {R::GROUP_EMPTY_REMOVED, L"Team"}}));
    EXPECT_EQ(groups.count(), 0u);

    // The event carries the certificate's name, while the item keeps the text that was typed.
    EXPECT_EQ(add(L"Team", L"e=recipient@example.org", L"Crew"), R::RESULT_OK);
    EXPECT_EQ(taken(), (std::vector<Event>{{R::GROUP_CREATED, L"Team"},
                                           {R::GROUP_DESCRIPTION_SET, L"Crew"},
                                           {R::ITEM_ADDED, L"Rita Recipient"}}));
    // Names match in any case; the same description says nothing, one in
    // another case is stored again; an item already there stays.
    EXPECT_EQ(add(L"TEAM", L"Rita Recipient", L"Crew"), R::RESULT_OK);
    EXPECT_EQ(taken(), (std::vector<Event>{{R::ITEM_EXISTS, L"Rita Recipient"}}));
    // Adding the same certificate under its name has not overwritten the text from the first call.
    EXPECT_STREQ(groups.getGroup(L"team", false)->items.begin()->second->text.c_str(),
                 L"e=recipient@example.org");
    // Without a member the description is still stored and reported, but the result is
    // CERT_NOT_FOUND, and no event says so.
    EXPECT_EQ(add(L"team", nullptr, L"crew"), R::CERT_NOT_FOUND);
    EXPECT_EQ(taken(), (std::vector<Event>{{R::GROUP_DESCRIPTION_SET, L"crew"}}));

    // A group as a member shares its items; a group as its own member
    // adds nothing; removing a group from itself is refused.
    EXPECT_EQ(add(L"Other", L"Bo Both"), R::RESULT_OK);
    taken();
    // With kGroupReference the member text names a group and not a certificate.
    EXPECT_EQ(add(L"Team", L"Other", nullptr, R::kGroupReference), R::RESULT_OK);
    EXPECT_EQ(taken(), (std::vector<Event>{{R::ITEM_ADDED, L"Bo Both"}}));
    EXPECT_EQ(add(L"Team", L"Team", nullptr, R::kGroupReference), R::RESULT_OK);
    // One event for each of the two items Team already has; the item count further down is still
    // 2.
    EXPECT_EQ(taken().size(), 2u);
    // The names are compared without regard to case, so team is the same group as Team.
    EXPECT_EQ(remove(L"Team", L"team", R::kGroupReference), R::INVALID_ARGUMENT);
    EXPECT_EQ(groups.getGroup(L"Team", false)->items.size(), 2u);

    // Three failures are told apart: no such certificate, no such group, and, further down, a
    // certificate that exists but is not in the group.
    EXPECT_EQ(remove(L"Team", L"Sam Signer"), R::CERT_NOT_FOUND);
    EXPECT_EQ(remove(L"Missing", L"Bo Both"), R::GROUP_NOT_FOUND);
    taken();
    // Takes out of Team whatever Other holds. Other keeps its own item and is removed later by
    // itself.
    EXPECT_EQ(remove(L"Team", L"Other", R::kGroupReference), R::ITEM_REMOVED);
    EXPECT_EQ(remove(L"Team", L"Bo Both"), R::ITEM_NOT_FOUND);
    // The last item takes its group with it, so one call reports two steps: the item, then the
    // group.
    EXPECT_EQ(remove(L"Team", L"Rita Recipient"), R::GROUP_EMPTY_REMOVED);
    // Three calls add up to four events here, as the list was not emptied between them.
    EXPECT_EQ(taken(), (std::vector<Event>{{R::ITEM_REMOVED, L"Bo Both"},
                                           {R::ITEM_NOT_FOUND, L"Bo Both"},
                                           {R::ITEM_REMOVED, L"Rita Recipient"},
                                           {R::GROUP_EMPTY_REMOVED, L"Team"}}));
    // No member means the whole group; without a group name either, the call is refused.
    EXPECT_EQ(remove(L"Other", nullptr), R::GROUP_REMOVED);
    EXPECT_EQ(remove(nullptr, nullptr), R::INVALID_ARGUMENT);
    EXPECT_EQ(groups.count(), 0u);
}

TEST_F(Groups, ResolutionFindsEachItemAgainAndMarksTheMissing) {
    ASSERT_EQ(add(L"Team", L"e=recipient@example.org"), R::RESULT_OK);
    ASSERT_EQ(add(L"Team", L"Bo Both"), R::RESULT_OK);
    // Put into the group directly, since add would refuse an item without a certificate. The key
    // has the right length but belongs to no certificate in the database.
    RecipientGroup::ItemPtr gone = RecipientGroup::Item::create();
    gone->key = L"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    gone->text = L"Gone Person";
    gone->flags = RecipientGroup::kX509;
    QzPtr<RecipientGroup> team = groups.getGroup(L"Team", false);
    team->items.emplace(gone->key, gone);
    // Without a manager there is nothing to look items up with, so no iterator is returned.
    EXPECT_FALSE(team->resolve(certs.session.get(), nullptr, 0));
    // The marks stay on the items after the first round, so the second shows that resolving again
    // gives the same result.
    for (int round = 0; round < 2; ++round) {
        QzCertificateIteratorPtr found = team->resolve(certs.session.get(), &manager, 0);
        ASSERT_TRUE(found);
        unsigned int n = 0;
        while (found->next())
            ++n;
        EXPECT_EQ(n, 2u);
        EXPECT_FALSE(gone->flags & RecipientGroup::kFound);
        unsigned int marked = 0;
        // The group has three items and two are found. Counting the marks shows that the missing
        // one did not take a mark from another.
        for (auto const& [key, item] : team->items)
            marked += (item->flags & RecipientGroup::kFound) ? 1 : 0;
        EXPECT_EQ(marked, 2u);
    }
}

// ---- Names and lookups ----------------------------------------------------

struct NameRow {
    wchar_t const* name;
    unsigned int kind;
    wchar_t const* rest;
};

TEST(CertNames, PrefixesAreCutAndAddressesRecognised) {
    NameRow const rows[] = {
        {L"cn=Alice Smith", QzCertNameKind::CommonName, L"Alice Smith"},
        {L"kid=0x1A2B", QzCertNameKind::KeyId, L"1A2B"},
        {L"kid=1A2B", QzCertNameKind::KeyId, L"1A2B"},
        {L"0x1A2B", QzCertNameKind::KeyId, L"1A2B"},
        {L"e=bob", QzCertNameKind::Email, L"bob"},
        {L"f=Bob", QzCertNameKind::Friendly, L"Bob"},
        {L"E=bob@example.org", QzCertNameKind::Email, L"E=bob@example.org"},
        {L"bob@example.org", QzCertNameKind::Email, L"bob@example.org"},
        {L"bob@localhost", QzCertNameKind::CommonName, L"bob@localhost"},
        {L"a.b@host", QzCertNameKind::CommonName, L"a.b@host"},
    };
    for (NameRow const& row : rows) {
        QzCertName const parsed = qzParseCertName(row.name);
        // A failure names the row by the length of its text, 6 for "0x1A2B".
        EXPECT_EQ(parsed.kind, row.kind) << std::wstring(row.name).size();
        EXPECT_STREQ(parsed.rest, row.rest);
    }
}

TEST_F(Groups, TheManagerFindsOnePersonOrNamesEveryoneOfThatName) {
    std::vector<QzCertificatePtr> found;
    // The mask joins a purpose and a certificate kind, and a certificate has to meet both.
    unsigned int const encrypt = QzCertLookup::Encryption | QzCertLookup::X509;
    EXPECT_EQ(manager.findPublicCert(L"Rita Recipient", found, encrypt, 0), 1u);
    EXPECT_EQ(manager.findPublicCert(L"e=second@example.org", found, encrypt, 0), 1u);
    EXPECT_EQ(manager.findPublicCert(L"Nobody", found, encrypt, 0), 0u);
    // The prefix asks for the friendly name, so the common name that matched above does not count
    // here.
    EXPECT_EQ(manager.findPublicCert(L"f=Rita Recipient", found, encrypt, 0), 0u);
    EXPECT_EQ(manager.findPublicCert(L"", found, encrypt, 0), 0u);
    // Two people of one name: both, so the caller can refuse the name.
    EXPECT_EQ(manager.findPublicCert(L"Tom Twin", found, encrypt, 0), 2u);
    // OpenPGP keys only: no X.509 certificate is taken.
    EXPECT_EQ(manager.findPublicCert(L"Rita Recipient", found,
                                     QzCertLookup::Encryption | QzCertLookup::OpenPGP, 0),
              0u);
    // A disabled entry is never opened or searched.
    for (unsigned int i = 0; i < config->getStoreCount(); ++i)
        config->getStore(i)->setFlags(0);
    // A new manager, initialized after the flags were cleared, so that it starts from the changed
    // configuration.
    CertStoreMgr off;
    off.initialize(certs.session.get(), config.get(), nullptr, nullptr);
    EXPECT_EQ(off.findPublicCert(L"Rita Recipient", found, encrypt, 0), 0u);
    EXPECT_THROW(off.initialize(nullptr, nullptr, nullptr, nullptr), QzException);
}

TEST_F(Groups, AcceptanceFollowsThePurpose) {
    // DSA can only sign. It therefore fails where encryption is asked for and passes when just the
    // X.509 kind is.
    X509CertOpenSSLPtr const dsa = certs.certificate("dsa");
    X509CertOpenSSLPtr const rsa = certs.certificate("both");
    EXPECT_TRUE(qzIsValidCert(QzCertLookup::Encryption | QzCertLookup::X509, rsa.get()));
    EXPECT_FALSE(qzIsValidCert(QzCertLookup::Encryption | QzCertLookup::X509, dsa.get()));
    EXPECT_TRUE(qzIsValidCert(QzCertLookup::X509, dsa.get()));
    // The RSA certificate passes for encryption, so only its kind can make it fail here.
    EXPECT_FALSE(qzIsValidCert(QzCertLookup::OpenPGP, rsa.get()));
    EXPECT_FALSE(qzIsValidCert(QzCertLookup::X509, nullptr));
}

}  // namespace
