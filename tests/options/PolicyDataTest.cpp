// The administrator policy: lock words and lock status, the "policy"
// element and memory form, applying it to an option set, the trusted-signer
// file, and policy files that cannot be proven.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/policy/PolicyCertData.h"
#include "options/policy/PolicyData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using optiontest::wide;

// Each test gets a fresh session, a command-line policy and an option set to apply it to. The
// session is declared first, so it is destroyed after the objects made from its bare pointer.
class Policy : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        policy = qzCreatePolicyData(session.get(), Qz_OPTION_CLI);
        target = qzCreateCLIOptionData(session.get());
    }
    uint32_t get(QzOptionData& data, unsigned int id) {
        uint32_t value = 0;
        data.getInt32(id, &value);
        return value;
    }
    QzCommonOptionData& source() { return *policy->optionData(); }
    QzSessionPtr session;
    QzPtr<PolicyData> policy;
    QzPtr<CLIOptionData> target;
    testsupport::TempFolder dir;
};

// One row of lock words and the status they give an id: 4 comes from the lock word, 8 from the
// partial word, and 12 is both.
struct LockCase {
    uint32_t lock0, partial0;
    unsigned int id;
    unsigned int status;
};

TEST_F(Policy, LockStatusFollowsTheTable) {
    // The first four rows set every bit of word 0 and still expect 0, so those ids take no lock
    // from it. One bit can cover several ids: 0x2 locks CryptAlg and KeyLength but not
    // CryptOptions. For CompressProfileInUse the partial bit does not count.
    LockCase const cases[] = {
        {.lock0 = 0xFFFFFFFF, .partial0 = 0xFFFFFFFF, .id = QzOd::CDFirst, .status = 0},
        {.lock0 = 0xFFFFFFFF, .partial0 = 0xFFFFFFFF, .id = 205, .status = 0},
        {.lock0 = 0xFFFFFFFF, .partial0 = 0xFFFFFFFF, .id = QzOd::SpanForce, .status = 0},
        {.lock0 = 0xFFFFFFFF, .partial0 = 0xFFFFFFFF, .id = QzOd::SponsorAdd, .status = 0},
        {.lock0 = 0x2, .partial0 = 0, .id = QzOd::CryptAlg, .status = 4},
        {.lock0 = 0x2, .partial0 = 0, .id = QzOd::KeyLength, .status = 4},
        {.lock0 = 0x2, .partial0 = 0, .id = QzOd::CryptOptions, .status = 0},
        {.lock0 = 0, .partial0 = 0x1000, .id = QzOd::KeepEncryption, .status = 8},
        {.lock0 = 0x1000, .partial0 = 0x1000, .id = QzOd::KeepEncryption, .status = 12},
        {.lock0 = 0, .partial0 = 0x1, .id = QzOd::CompressProfileInUse, .status = 0},
        {.lock0 = 0x1, .partial0 = 0x1, .id = QzOd::CompressProfileInUse, .status = 4},
        {.lock0 = 0x04000000, .partial0 = 0, .id = QzOd::CreateBit9, .status = 4},
    };
    for (LockCase const& c : cases) {
        policy->locks.lock[0] = c.lock0;
        policy->locks.partial[0] = c.partial0;
        EXPECT_EQ(policy->getLockStatus(c.id), c.status) << c.id;
    }
}

TEST_F(Policy, SetLockStatusClearsFirstThenSets) {
    policy->setLockStatus(QzOd::KeepEncryption, 8, 0);
    EXPECT_EQ(policy->locks.partial[0], 0x1000u);
    EXPECT_EQ(policy->locks.lock[0], 0u);
    // Here 4 is both cleared and set. As clearing comes first it ends up set, and with the 8 from
    // before the status is 12; the reverse order would leave 8.
    policy->setLockStatus(QzOd::KeepEncryption, 4, 4);
    EXPECT_EQ(policy->getLockStatus(QzOd::KeepEncryption), 12u);
    policy->setLockStatus(QzOd::KeepEncryption, 0, 12);
    EXPECT_EQ(policy->getLockStatus(QzOd::KeepEncryption), 0u);
    policy->setLockStatus(QzOd::AttachBit0, 8, 0);
    EXPECT_EQ(policy->locks.partial[0], 0x10000u);
    policy->setLockStatus(QzOd::AttachBit1, 4, 0);
    EXPECT_EQ(policy->locks.lock[1], 0x20u);
    // An id that can't take the status asked for gives 0 and changes nothing: CompressProfileInUse
    // has no partial state and SpanForce has no lock.
    EXPECT_EQ(policy->setLockStatus(QzOd::CompressProfileInUse, 8, 8), 0u);
    EXPECT_EQ(policy->setLockStatus(QzOd::SpanForce, 4, 0), 0u);
    EXPECT_EQ(policy->locks.lock[0], 0u);
    policy->setLockGroupFlags(2, 0xFFFFFFFF);
    EXPECT_EQ(policy->getLockGroupFlags(2), 0u);
    policy->setLockFlags(0x1);
    // The second argument names the bits to clear first: 0x1 without 0x11 is 0, and adding 0x10
    // gives 0x10. With 0 there, as further down, nothing is cleared and the result is 0x11.
    policy->setLockFlags(0x10, 0x11);
    EXPECT_EQ(policy->getLockFlags(), 0x10u);
    policy->setLockFlags(0x1);
    policy->setLockFlags(0x10, 0);
    EXPECT_EQ(policy->getLockFlags(), 0x11u);
}

TEST_F(Policy, TheElementCarriesTheWordsAndTheOptionData) {
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(nullptr);
    policy->saveXML(doc.get(), 0);
    QzPtr<QzXMLElement> e = doc->findElement("policy");
    ASSERT_TRUE(e);
    struct Attribute {
        char const* name;
        char const* value;
    } const expected[] = {{"version", "2.0"},
                          {"lock_flags", "0x0"},
                          {"lock_flags1", "0x0"},
                          {"partial_lock_flags", "0x0"},
                          {"partial_lock_flags1", "0x0"},
                          {"contingency_flags", "0x1"},
                          {"strict_flags", "0xff"},
                          {"crl_flags", "0x2"}};
    // Stops the test on a wrong count, since the loop indexes eight attributes. The loop also pins
    // down their order, not only their values.
    ASSERT_EQ(e->getAttributeCount(), 8u);
    for (unsigned int i = 0; i < 8; ++i) {
        EXPECT_STREQ(e->getAttribute(i)->getName(), expected[i].name);
        EXPECT_STREQ(e->getAttribute(i)->getValue(), expected[i].value);
    }
    EXPECT_TRUE(e->findElement("velborc"));
    // The prefix picks the base: 0x3 is hexadecimal, 012 is octal and so 1 * 8 + 2 = 10, and 18 is
    // decimal. A word without digits counts as 0 and does not fail the load.
    struct Load {
        char const* text;
        uint32_t lock0;
    } const loads[] = {{"<r><policy lock_flags=\"0x3\"/></r>", 3},
                       {"<r><policy lock_flags=\"012\"/></r>", 10},
                       {"<r><policy lock_flags=\"18\"/></r>", 18},
                       {"<r><policy lock_flags=\"many\"/></r>", 0}};
    for (Load const& l : loads) {
        // Moves the strict flags off their default, so that 0xFF after the load shows that a
        // missing attribute resets its field and does not keep the old value.
        policy->setStrictCheckFlags(1);
        ASSERT_TRUE(policy->loadXML(qzCreateXMLDocument(l.text)->getElement(0).get(), 0));
        EXPECT_EQ(policy->getLockFlags(), l.lock0) << l.text;
        EXPECT_EQ(policy->getContingencyKeyFlags(), 1u);
        EXPECT_EQ(policy->getStrictCheckFlags(), 0xFFu);
        EXPECT_EQ(policy->getCrlFlags(), 2u);
    }
    policy->setLockFlags(7);
    // A load that finds no policy element reports false but still resets: the 7 set just before is
    // gone afterwards.
    EXPECT_FALSE(policy->loadXML(qzCreateXMLDocument("<r/>")->getElement(0).get(), 0));
    EXPECT_EQ(policy->getLockFlags(), 0u);
}

TEST_F(Policy, APolicyDocumentHoldsNoSecret) {
    CLIOptionData& values = *static_cast<CLIOptionData*>(
        static_cast<QzCommonOptionData*>(policy->getInterface(QzIid::CLIOptionDataClass)));
    values.ftp.password = L"ftp-secret";
    values.ftp.account = L"ftp-account";
    values.mail.password = L"mail-secret";
    unsigned char const passphrase[] = "pass-secret";
    values.getCommon()->encryptProfile.setPassphrase(passphrase, sizeof passphrase - 1);
    unsigned int const size = policy->sizeMax(0);
    std::string text(size, '\0');
    ASSERT_EQ(policy->save(text.data(), size, 0), size);
    // Looks for attribute names and not for the secret texts, so a secret written in an encoded
    // form is caught too. The leading space stops a match inside a longer name, so passphrase and
    // key_passphrase are both listed.
    for (char const* attribute : {" password=", " auth=", " passphrase=", " key_passphrase="})
        EXPECT_EQ(text.find(attribute), std::string::npos) << attribute << "\n" << text;
}

TEST_F(Policy, TheOptionsModeLeavesThePolicyBehind) {
    // The same mode goes to sizeMax and to save, so that the buffer fits what is written: the
    // options below a root that carries no policy attributes.
    unsigned int const size = policy->sizeMax(0x10000000);
    std::string text(size, '\0');
    policy->save(text.data(), size, 0x10000000);
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(text.c_str());
    ASSERT_TRUE(doc);
    QzPtr<QzXMLElement> root = doc->getElement(0);
    EXPECT_STREQ(root->getName(), "velbor");
    EXPECT_EQ(root->getAttributeCount(), 0u);
    EXPECT_TRUE(root->findElement("velborc"));
    EXPECT_EQ(policy->sizeMax(0x30000000), 0u);
    EXPECT_EQ(policy->load(text.data(), size, 0), 0u);
}

TEST_F(Policy, WithoutLocksApplyOnlyMakesThePolicyTheOneInForce) {
    target->setInt32(QzOd::CryptAlg, 1);
    EXPECT_EQ(policy->apply(target.get(), 0), 0u);
    EXPECT_EQ(get(*target, 26), 1u);
    EXPECT_EQ(target->getInterface(QzIid::PolicyData), static_cast<QzPolicyData3*>(policy.get()));
    EXPECT_THROW(policy->apply(nullptr, 0), QzException);
    // A policy of type 2 can be created but offers no common option data, so apply gives 5. A null
    // target, by contrast, throws.
    QzPtr<PolicyData> empty = qzCreatePolicyData(session.get(), static_cast<Qz_OPTION_TYPE>(2));
    EXPECT_EQ(empty->apply(target.get(), 0), 5u);
    EXPECT_EQ(empty->getInterface(QzIid::CommonOptionData), nullptr);
}

TEST_F(Policy, EncryptionLocksCoupleAlgorithmAndRecipientMode) {
    source().setInt32(QzOd::CryptAlg, 0x6610);
    source().setInt32(QzOd::KeyLength, 256);
    // One lock bit moves two values: the algorithm goes from 0x660E to the source's 0x6610, and
    // the key length of 256 comes with it.
    policy->setLockFlags(0x2);
    target->setInt32(QzOd::CryptAlg, 0x660E);
    target->setInt32(QzOd::CryptOptions, 0);
    policy->apply(target.get(), 0);
    EXPECT_EQ(get(*target, 26), 0x6610u);
    EXPECT_EQ(get(*target, 27), 256u);

    // W0 b2 with a source options word of 0: traditional, then AES-256 for
    // a policy with contingency keys.
    policy->setLockFlags(0x4);
    source().setInt32(QzOd::CryptOptions, 0);
    // The source's algorithm is still 0x6610, yet the target ends at 1, so the value follows from
    // the options word and is not a copy.
    policy->apply(target.get(), 0);
    EXPECT_EQ(get(*target, 26), 1u);
}

TEST_F(Policy, TheCommandLineTakesTheSmartCardAndCrlLocksToo) {
    source().setInt32(QzOd::SmartCard, 1);
    source().setInt32(QzOd::CrlFlags, 0x12);
    policy->setLockGroupFlags(1, 0x4 | 0x2000);
    policy->apply(target.get(), 0);
    EXPECT_EQ(get(*target, 31), 1u);
    EXPECT_EQ(get(*target, 197), 0x12u);
}

TEST_F(Policy, RequirePersonalMovesToCertificateEncryption) {
    target->setInt32(QzOd::CryptAlg, 1);
    target->setInt32(QzOd::KeyLength, 40);
    // With false the ids 26 to 28 change, with true 179 to 181. Algorithm 1 with 40 bits gives way
    // to 0x6610 with 256. Only the low byte of the options word is compared here.
    qzRequirePersonal(target.get(), false);
    EXPECT_EQ(get(*target, 26), 0x6610u);
    EXPECT_EQ(get(*target, 27), 256u);
    EXPECT_EQ(get(*target, 28) & 0xFF, 3u);
    target->setInt32(QzOd::CryptAlgPGP, 2);
    target->setInt32(QzOd::KeyLengthPGP, 192);
    target->setInt32(QzOd::CryptOptionsPGP, 0x4100);
    // The length of 192 is kept this time, with 0x660F as the algorithm. The options word must be
    // exactly 3, so the 0x4100 set before is gone.
    qzRequirePersonal(target.get(), true);
    EXPECT_EQ(get(*target, 179), 0x660Fu);
    EXPECT_EQ(get(*target, 180), 192u);
    EXPECT_EQ(get(*target, 181), 3u);
    qzRequirePersonal(nullptr, true);
}

TEST_F(Policy, TheWindowedGroupMergesMailAttachmentBits) {
    QzPtr<PolicyData> gui = qzCreatePolicyData(session.get(), Qz_OPTION_GUI);
    QzPtr<GUIOptionData> options = qzCreateGUIOptionData(session.get());
    gui->optionData()->setInt32(QzOd::AttachFlags, 0);
    options->setInt32(QzOd::AttachFlags, 0xE084F);
    gui->setLockFlags(0x10000);
    gui->apply(options.get(), 0);
    // The policy's own word is 0, so the lock can only clear bits: 0xE084F without 0xE0001 is
    // 0x84E. The remaining bits keep the values of the option set.
    EXPECT_EQ(get(*options, 145), 0x84Eu);
    options->setPolicy(nullptr);
}

// The text goes after the section line. The flags, strict and bytes values are compared only for a
// row that is readable and expects more than 0 bytes.
struct SignerFileCase {
    char const* name;
    char const* text;
    bool readable;
    unsigned int flags = 0;
    unsigned int strict = 0;
    size_t bytes = 0;
};

constexpr char kSection[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE\\VELBOR80\\Policy]\r\n";

TEST(PolicySigners, TheFileLayoutIsReadByItsRules) {
    std::string const s = kSection;
    // Lines may end in LF or CRLF, and a backslash continues the byte list, so the strict row
    // gives 30, 82, 01, 0a: four bytes. A lone digit between commas or a value line after the list
    // makes the text unreadable; an empty list does not. 1FFFFFFFF needs more than 32 bits and
    // comes out as 0xFFFFFFFF, and 3082 without a comma counts as one byte.
    SignerFileCase const cases[] = {
        {.name = "minimal",
         .text = "\"Flags\"=dword:00000001\n\"Certificates\"=hex:30,82",
         .readable = true,
         .flags = 1,
         .strict = 0xFF,
         .bytes = 2},
        {.name = "strict",
         .text = "\"Flags\"=dword:3\n\"StrictCheckFlags\"=dword:0000000f\n"
                 "\"Certificates\"=hex:30,82,\\\r\n  01,0a\r\n\r\n",
         .readable = true,
         .flags = 3,
         .strict = 0xF,
         .bytes = 4},
        {.name = "flags without digits",
         .text = "\"Flags\"=dword:\n\"Certificates\"=hex:30",
         .readable = false},
        {.name = "strict line first", .text = "", .readable = true},
        {.name = "single digit",
         .text = "\"Flags\"=dword:1\n\"Certificates\"=hex:30,8,82",
         .readable = false},
        {.name = "value line after",
         .text = "\"Flags\"=dword:1\n\"Certificates\"=hex:30\n\"X\"=1",
         .readable = false},
        {.name = "empty list",
         .text = "\"Flags\"=dword:1\n\"Certificates\"=hex:",
         .readable = true,
         .flags = 1,
         .strict = 0xFF,
         .bytes = 0},
        {.name = "too large",
         .text = "\"Flags\"=dword:1FFFFFFFF\n\"Certificates\"=hex:3082",
         .readable = true,
         .flags = 0xFFFFFFFF,
         .strict = 0xFF,
         .bytes = 1},
    };
    for (SignerFileCase const& c : cases) {
        std::string text = s + c.text;
        if (std::string(c.name) == "strict line first")
            text = s + "\"StrictCheckFlags\"=dword:1\n\"Flags\"=dword:2\n\"Certificates\"=hex:30";
        // The strict value starts at 0xFF, which is also what the rows without a StrictCheckFlags
        // line expect back.
        unsigned int flags = 0, strict = 0xFF;
        QzBuffer bytes;
        bool const read = qzParseFlagsData(text.data(), text.size(), flags, strict, bytes);
        EXPECT_EQ(read, c.readable) << c.name;
        if (!read || !c.bytes) continue;
        EXPECT_EQ(flags, c.flags) << c.name;
        EXPECT_EQ(strict, c.strict) << c.name;
        EXPECT_EQ(bytes.getSize(), c.bytes) << c.name;
    }
    // Without the section line nothing is read; a 16-bit text ends at once.
    unsigned int flags = 0, strict = 0;
    QzBuffer bytes;
    EXPECT_FALSE(qzParseFlagsData("\"Flags\"=dword:1", 15, flags, strict, bytes));
    std::string wide16;
    for (char c : s)
        wide16 += c, wide16 += '\0';
    EXPECT_FALSE(qzParseFlagsData(wide16.data(), wide16.size(), flags, strict, bytes));
}

TEST_F(Policy, ASignerFileOthersCanWriteIsRefused) {
    std::string const path = dir.path("policy_cert.dat");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // permissions change and it is read.
    std::ofstream(path) << kSection << "\"Flags\"=dword:1\n\"Certificates\"=hex:30,00\n";
    QzPtr<QzPolicyCertData> signers = qzCreatePolicyCertData(session.get());
    EXPECT_EQ(signers->getFlags(), 3u);  // revocation checked unless the file says otherwise
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::others_write);
    std::wstring const wpath(path.begin(), path.end());
    // While others may write the file, the load returns 5 as a result code. Once that permission
    // is gone, the same call gets to the contents and fails by exception.
    EXPECT_EQ(signers->loadRegistry(wpath.c_str()), 5u);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // Readable now; the bytes hold an empty DER sequence, which is no bag.
    EXPECT_THROW(signers->loadRegistry(wpath.c_str()), QzException);
}

TEST_F(Policy, PolicyFilesThatCannotBeProvenFail) {
    std::string const none = dir.path("none.mlx");
    std::wstring const missing(none.begin(), none.end());
    // A file that is missing or is no archive has a result code of its own, which the caller can
    // tell apart; a null path throws instead.
    EXPECT_EQ(policy->load(missing.c_str(), 0, L"/nonexistent"), QzPolicyResult::NoFile);
    std::string const junk = dir.path("junk.mlx");
    std::ofstream(junk) << "not an archive";
    std::wstring const wjunk(junk.begin(), junk.end());
    EXPECT_EQ(policy->load(wjunk.c_str(), 0, L"/nonexistent"), QzPolicyResult::NotArchive);
    EXPECT_THROW(policy->load(nullptr, 0, nullptr), QzException);
}

}  // namespace
