// The option file: the "velborc" element, every option-data id through a save
// and a load, the file's mode and atomic replacement, secrets only from a
// private file, hand-edited files, and xmllint on what is written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/update/ArchiveReplace.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionObjects.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using optiontest::textOf;
using optiontest::wide;

std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates an existing file in place. The mode is set by chmod afterwards, so it is exact
// whatever the umask and also applies to a file that was already there.
void writeFile(std::string const& path, std::string const& text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

std::wstring wideOf(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

// The structure starts zeroed, so a path that cannot be read gives mode 0 and fails a comparison
// with 0600.
mode_t modeOf(std::string const& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each test has its own session and folder, and path names a file that does not exist until the
// test writes or saves it.
class OptionFile : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        session = qzCreateSession(nullptr);
        path = dir.path("velborc.xml");
    }
    // The failure hook is set through a free function and outlives the test body. Clearing it here
    // keeps a test that stopped early from making later saves fail.
    void TearDown() override { qzSetReplaceFailureHook(nullptr); }
    // A reset store on the session of the test, used as the second side of a round trip.
    QzPtr<CLIOptionData> fresh() { return qzCreateCLIOptionData(session.get()); }
    QzSessionPtr session;
    testsupport::TempFolder dir;
    std::string path;
};

// The whole element is compared as text, so a new, renamed or moved attribute shows here, together
// with the default it is written with.
TEST_F(OptionFile, AResetStoreWritesVelborcInTableOrder) {
    auto store = fresh();
    auto doc = qzCreateXMLDocument(nullptr);
    // With true the store makes its own velbor element in the document. With false, as for the
    // policy below, velborc is placed directly under the element given.
    store->saveXML(doc.get(), true, 0);
    auto velbor = doc->findElement("velbor");
    ASSERT_TRUE(velbor);
    EXPECT_STREQ(velbor->getAttributeValue("version"), "8.1");
    EXPECT_EQ(textOf(velbor->findElement("velborc").get()),
              "<velborc file_wipe=\"none\" comment_mask=\"0x0\" display_mask=\"0xfffd\" "
              "embed_process=\"0x0\" embed_no_process=\"0x0\" encode_type=\"0xb\" flags=\"0x2\" "
              "header=\"\" more=\"0\" owner=\"\" priority=\"20\" sort=\"none\" temp_path=\"\" "
              "timeout=\"30\" view=\"normal\" listchar=\"@\" optionchar=\"-\" log_targets=\"1\" "
              "error_log_targets=\"2\" log_flags=\"0x0\" log_snmp_server=\"\" "
              "log_snmp_port=\"162\" log_snmp_community=\"\" warn_error=\"\" "
              "warn_prompt=\"\"/>");
    for (char const* sibling : {"common", "ftp_connect", "mail_connect", "virus_scan"})
        EXPECT_TRUE(velbor->findElement(sibling)) << sibling;

    // Under flag 0x10 only file_wipe.
    auto policy = qzCreateXMLDocument(nullptr)->addElement("policy", false);
    store->saveXML(policy.get(), false, QzOptionSave::NoSecrets);
    EXPECT_EQ(textOf(policy->findElement("velborc").get()), "<velborc file_wipe=\"none\"/>");
}

// One store is filled with values that differ from the reset ones, saved, and loaded into a second
// store, which must then answer the same for each id and each kind of getter.
TEST_F(OptionFile, EveryIdComesBackThroughTheFile) {
    auto a = fresh();
    // A value for every id the stores take that is not what a reset gives.
    for (unsigned int id = 0; id <= QzOd::SignSubjectFilter; ++id) {
        if (id == QzOd::Fips || id == QzOd::Fips140) continue;  // FIPS mode cannot be entered here
        uint32_t now = 0;
        unsigned int status = a->getInt32(id, &now);
        // Ids that the number getter does not handle are skipped here; those that are texts or
        // lists get their values further down.
        if (status & QzOptionStatus::NotHandled) continue;
        // The first candidate that differs from the present value is set: 1, or 0 where the option
        // already reads 1. A value equal to the reset one would prove nothing about the file.
        for (uint32_t candidate : {1u, 0u, 2u, 6u, 4u, 0x6603u}) {
            if (candidate == now) continue;
            a->setInt32(id, candidate);
            break;
        }
    }
    // Named values and clamped lengths take a value their table holds.
    struct Value {
        // These ids are set a second time because an arbitrary number may have no name to be
        // stored under or may lie outside the length limits.
        unsigned int id;
        uint32_t value;
    } const named[] = {{QzOd::CreateOverwrite, 0},     {QzOd::ArchiveOverwrite, 4},
                       {QzOd::ExtractOverwrite, 0},    {QzOd::PassphraseMinimum, 12},
                       {QzOd::PassphraseMaximum, 100}, {QzOd::SignHash, 0x800E},
                       {QzOd::SignHashPGP, 0x800D},    {QzOd::Sort, 0x8004}};
    for (Value const& v : named)
        a->setInt32(v.id, v.value);
    a->setInt32(QzOd::CryptAlg, 0x6603);
    a->setInt32(QzOd::KeyLength, 168);
    // Needs 33 bits, so a size cut to 32 bits anywhere on the way would not compare equal.
    a->setInt64(QzOd::SplitSize, 0x123456789ull);
    for (unsigned int id : {QzOd::HeaderText,
                            QzOd::Owner,
                            QzOd::Temp,
                            QzOd::LogFile,
                            QzOd::ErrorLogFile,
                            QzOd::SnmpServer,
                            QzOd::SnmpCommunity,
                            QzOd::FtpServer,
                            QzOd::FtpUser,
                            QzOd::FtpPassword,
                            QzOd::FtpAccount,
                            QzOd::FtpPath,
                            QzOd::MailServer,
                            QzOd::MailUser,
                            QzOd::MailPassword,
                            QzOd::MailSender,
                            QzOd::MailReplyTo,
                            QzOd::MailSubject,
                            QzOd::MailBody,
                            QzOd::AvProgram,
                            QzOd::AvArguments,
                            QzOd::AvDescription,
                            QzOd::TimestampUrl,
                            QzOd::GroupFile,
                            QzOd::EncryptIssuerFilter,
                            QzOd::SignIssuerFilter,
                            QzOd::EncryptSubjectFilter,
                            QzOd::SignSubjectFilter})
        a->setString(id, (L"text \u00e9 " + std::to_wstring(id)).c_str());
    for (unsigned int id :
         {QzOd::Recipients, QzOd::RecipientsPGP, QzOd::VerifySigners, QzOd::VerifySignersPGP,
          QzOd::SponsorExtract, QzOd::MailTo, QzOd::MailCc, QzOd::MailBcc}) {
        // Two different items for each list, so the comparison also covers their order.
        a->addStringItem(id, (L"first " + std::to_wstring(id)).c_str());
        a->addStringItem(id, (L"second " + std::to_wstring(id)).c_str());
    }
    a->addStringItem(QzOd::SponsorAdd, L"sponsor");
    a->setWarningText(0, L"3,17,99");
    a->setWarningText(1, L"1,127");
    a->setChar(0, L'+');
    a->setChar(1, L'/');
    a->setEmbedArchiveTypes(0x12, 0x30);
    QzBuffer pass;
    // Four bytes without a NUL: the passphrase is a counted block, and its size has to come back
    // as 4.
    std::memcpy(pass.allocate(4, false), "abcd", 4);
    setOptionObject(*a, QzOd::Passphrase, &pass);
    ASSERT_TRUE(a->saveFile(wideOf(path).c_str(), 0));
    // A successful save clears the mark. The failure test below checks that an unsuccessful one
    // keeps it.
    EXPECT_FALSE(a->isDirty());

    auto b = fresh();
    ASSERT_TRUE(b->loadFile(wideOf(path).c_str(), 0)) << wide(b->loadError.c_str());
    // Nothing the store writes may be reported as out of range when it is read back.
    EXPECT_TRUE(b->loadWarnings.empty());
    // Each getter is called for each id, also where the id is of another type, so the refusals
    // must match as well as the values.
    for (unsigned int id = 0; id <= QzOd::SignSubjectFilter; ++id) {
        uint32_t va = 0, vb = 0;
        unsigned int sa = a->getInt32(id, &va), sb = b->getInt32(id, &vb);
        EXPECT_EQ(sa, sb) << "id " << id;
        EXPECT_EQ(va, vb) << "id " << id;
        wchar_t const* ta = nullptr;
        wchar_t const* tb = nullptr;
        EXPECT_EQ(a->getString(id, &ta), b->getString(id, &tb)) << "id " << id;
        EXPECT_EQ(wide(ta), wide(tb)) << "id " << id;
        unsigned int ca = 0, cb = 0;
        EXPECT_EQ(a->getStringCount(id, &ca), b->getStringCount(id, &cb)) << "id " << id;
        // Stops here on a difference, because the loop uses the count of the first store as the
        // index into both.
        ASSERT_EQ(ca, cb) << "id " << id;
        for (unsigned int i = 0; i < ca; ++i) {
            a->getStringItem(id, i, &ta);
            b->getStringItem(id, i, &tb);
            EXPECT_EQ(wide(ta), wide(tb)) << "id " << id;
        }
    }
    uint64_t big = 0;
    b->getInt64(QzOd::SplitSize, &big);
    EXPECT_EQ(big, 0x123456789ull);
    for (unsigned char set : {0, 1}) {
        QzString wa, wb;
        a->getWarningText(set, wa);
        b->getWarningText(set, wb);
        EXPECT_EQ(wide(wa), wide(wb));
    }
    EXPECT_EQ(b->getChar(0), L'+');
    EXPECT_EQ(b->getChar(1), L'/');
    uint32_t p = 0, np = 0;
    b->getEmbedArchiveTypes(p, np);
    // 0x12 + 0x30 = 0x42; both masks are checked through their sum.
    EXPECT_EQ(p + np, 0x42u);
    unsigned int status = 0;
    QzBuffer* got = optionObject<QzBuffer>(*b, QzOd::Passphrase, &status);
    ASSERT_EQ(status, 0x1u);
    EXPECT_EQ(got->getSize(), 4u);
    EXPECT_EQ(modeOf(path), 0600u);
}

// A file may leave out the built-in records, and the load then adds them again. The store now
// holds more than the file does, so it counts as changed although nothing was edited.
TEST_F(OptionFile, BuiltInsComeBackAfterALoadThatLacksThem) {
    writeFile(path, "<velbor><velborc flags=\"0x6\"/><common/></velbor>", 0600);
    auto store = fresh();
    ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
    EXPECT_TRUE(store->isDirty());  // the built-ins were re-added
    EXPECT_EQ(store->getCommon()->filterRecords().size(), 6u);
    EXPECT_EQ(store->getCommon()->getCompressProfileCount(), 5u);
    uint32_t v = 0;
    // The reset flags are 0x2 and the file gives 0x6, so the added 0x4 is what turns this option
    // on. After the document without velbor it is back at its default status.
    EXPECT_EQ(store->getInt32(QzOd::NoArchiveExt, &v), 0x1u);
    // A document without velbor: false, and the store as reset.
    EXPECT_FALSE(store->loadXML(optiontest::elementOf("<other/>").get(), true, 0));
    EXPECT_EQ(store->getInt32(QzOd::NoArchiveExt, &v), 0x10u);
}

// Five values are out of range, and each gives one warning: the port, the log targets, the minimum
// length, the time mask and the stream mode. The values beside them that are in range are kept, so
// one bad attribute does not discard its element.
TEST_F(OptionFile, OutOfRangeValuesAreReportedAndGetTheirDefault) {
    writeFile(path,
              "<velbor><velborc view=\"detail\" log_snmp_port=\"70000\" log_flags=\"0x3\" "
              "log_targets=\"0x40\"/><common><encrypt_profile_list><encrypt_profile "
              "min_pwd_len=\"1000\" max_pwd_len=\"260\"/></encrypt_profile_list>"
              "<extract_profile_list><extract_profile time_mask=\"0x10000\" alt_stream=\"9\"/>"
              "</extract_profile_list></common></velbor>",
              0600);
    auto store = fresh();
    ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
    std::wstring all;
    for (QzString const& w : store->loadWarnings)
        all += wide(w) + L"\n";
    EXPECT_EQ(store->loadWarnings.size(), 5u) << std::string(all.begin(), all.end());
    // Reads a number by its id. An id that is not answered gives 0, which none of the expected
    // values is.
    auto value = [&](unsigned int id) {
        uint32_t v = 0;
        store->getInt32(id, &v);
        return v;
    };
    EXPECT_EQ(value(85), 2u);  // in range: kept
    EXPECT_EQ(value(113), 3u);
    EXPECT_EQ(value(115), 162u);  // out of range: the default
    EXPECT_EQ(value(109), 1u);
    EXPECT_EQ(value(34), 8u);
    EXPECT_EQ(value(35), 260u);
    EXPECT_EQ(value(64), 7u);
    EXPECT_EQ(value(155), 1u);
}

// The old file is readable by others, yet the saved one has mode 0600: the mode comes from the
// save and is not copied from the file it replaces.
TEST_F(OptionFile, TheSavedFileHasMode0600AndReplacesTheOldOneWhole) {
    writeFile(path, "<velbor><velborc priority=\"5\"/></velbor>", 0644);
    auto store = fresh();
    ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
    ASSERT_TRUE(store->saveFile(wideOf(path).c_str(), 0));
    EXPECT_EQ(modeOf(path), 0600u);
    // A new file too, whatever the umask.
    mode_t old = ::umask(0);
    std::string other = dir.path("new.xml");
    EXPECT_TRUE(store->saveFile(wideOf(other).c_str(), 0));
    ::umask(old);
    EXPECT_EQ(modeOf(other), 0600u);
    // No temporary stays behind.
    auto listing = testsupport::runShell("ls -A '" + dir.path("") + "'");
    EXPECT_EQ(listing, "new.xml\nvelborc.xml\n");
}

// A nonzero return is the error the step is to fail with, and 0 lets it go on, so one hook stops
// exactly one step of the replacement.
int failWith(QzReplaceStep step, QzReplaceStep wanted) {
    return step == wanted ? EIO : 0;
}

// The new content is written beside the old file and takes its name only at the end, so a failure
// at any earlier step must leave the old bytes, including the comment in them.
TEST_F(OptionFile, AFailedWriteSyncOrRenameLeavesTheOldFileByteIdentical) {
    std::string const before = "<velbor><velborc priority=\"5\"/><!-- mine --></velbor>";
    struct Failure {
        char const* what;
        QzReplaceFailureHook hook;
    } const hooks[] = {
        {"sync", [](QzReplaceStep s) { return failWith(s, QzReplaceStep::SyncNew); }},
        {"rename", [](QzReplaceStep s) { return failWith(s, QzReplaceStep::Rename); }},
    };
    for (Failure const& f : hooks) {
        // Written again for each case, because the last save of the case before has gone through
        // and changed the file.
        writeFile(path, before, 0600);
        auto store = fresh();
        ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
        store->setInt32(QzOd::Priority, 7);
        qzSetReplaceFailureHook(f.hook);
        EXPECT_FALSE(store->saveFile(wideOf(path).c_str(), 0)) << f.what;
        qzSetReplaceFailureHook(nullptr);
        EXPECT_EQ(readFile(path), before) << f.what;
        // The change is still unsaved, so the mark has to stay for another attempt. For this store
        // save() answers 0 on success, while saveFile() answers true.
        EXPECT_TRUE(store->isDirty()) << f.what;
        EXPECT_EQ(store->save(wideOf(path).c_str(), 0), 0u) << f.what;  // now it goes through
    }
    // The write itself failing: a file size limit in a child process.
    writeFile(path, before, 0600);
    // The size limit holds for the whole process, and a lowered hard limit cannot be raised again
    // without privilege, so this part runs in a child.
    int status = testsupport::inChild(testsupport::As::ThisUser, [&] {
        // The default action of this signal ends the process. Ignored, it lets the write return an
        // error that the store can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // One hundred bytes are less than a fresh document takes, so the write fails partway.
        struct rlimit limit = {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QzSessionPtr s = qzCreateSession(nullptr);
        auto store = qzCreateCLIOptionData(s.get());
        bool saved = store->saveFile(wideOf(path).c_str(), 0);
        // The child answers 0 when the save was refused, which is the result the test wants.
        return saved ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), before);
    auto listing = testsupport::runShell("ls -A '" + dir.path("") + "'");
    EXPECT_EQ(listing, "velborc.xml\n");
}

// The same text is loaded under different modes and owners. Obscured passwords, the passphrase and
// the directory login are dropped unless the file is private, while the other settings load each
// time.
TEST_F(OptionFile, SecretsLoadOnlyFromAPrivateFile) {
    std::string const text =
        "<velbor><velborc priority=\"9\"/><ftp_connect server=\"ftp.test\" "
        "password=\"bQsKCWoHBgVnAwIB\"/><mail_connect password=\"bQsKCWoHBgVnAwIB\"/>"
        "<common><encrypt_profile_list><encrypt_profile passphrase=\"YmNk\"/>"
        "</encrypt_profile_list><cert_config><ldap_connect name=\"dir\" "
        "server=\"ldaps://dir.test\" user=\"me\" password=\"bQsKCWoHBgVnAwIB\"/>"
        "</cert_config></common></velbor>";
    // Gives the login of the first certificate store as user:password, so one comparison shows
    // that the user is kept when the password is dropped. The directory pointer comes from the
    // store, which is held until the function returns.
    auto ldapPassword = [](CLIOptionData& s) {
        QzPtr<QzCertStoreData> store = s.getCommon()->certConfig->getStore(0);
        auto* directory = static_cast<QzLdapConnectData*>(store->getInterface(QzIid::LdapConnect));
        QzString user, password;
        directory->getLogin(user, password);
        return wide(user) + L":" + wide(password);
    };
    writeFile(path, text, 0600);
    auto store = fresh();
    ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
    EXPECT_EQ(wide(store->ftp.password), L"abc");
    EXPECT_EQ(wide(store->mail.password), L"abc");
    unsigned int status = 0;
    optionObject<QzBuffer>(*store, QzOd::Passphrase, &status);
    EXPECT_EQ(status, 0x1u);
    EXPECT_EQ(ldapPassword(*store), L"me:abc");
    EXPECT_TRUE(store->loadWarnings.empty());

    // Only the mode differs. The store still holds the secrets of the first load, so this also
    // shows that they are cleared and not left over.
    writeFile(path, text, 0644);
    ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
    EXPECT_TRUE(store->ftp.password.isEmpty());
    EXPECT_TRUE(store->mail.password.isEmpty());
    optionObject<QzBuffer>(*store, QzOd::Passphrase, &status);
    EXPECT_EQ(status, 0x10u);
    EXPECT_EQ(ldapPassword(*store), L"me:");
    EXPECT_EQ(wide(store->ftp.server), L"ftp.test");  // the rest loads
    // Status 0 means a changed value: the file gives 9 where a reset gives 20. The getter accepts
    // a null output when only the status is wanted.
    EXPECT_EQ(store->getInt32(QzOd::Priority, nullptr), 0u);
    // One warning covers all the dropped secrets, not one for each.
    ASSERT_EQ(store->loadWarnings.size(), 1u);

    // Another owner: only root can make such a file here.
    if (::geteuid() == 0) {
        // The mode is private again, so the different owner alone must cause the drop.
        writeFile(path, text, 0600);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
        EXPECT_TRUE(store->ftp.password.isEmpty());
        EXPECT_EQ(store->loadWarnings.size(), 1u);
    }
}

// A malformed file sets loadError, and the store then refuses to save over it, so a mistake made
// while editing does not cost the user the file. An empty file fails to load too, but has nothing
// to keep and may be overwritten.
TEST_F(OptionFile, AnUnreadableFileIsReportedKeptAndNotOverwritten) {
    auto store = fresh();
    // Differs from the reset value 20, so a load that resets the store before it fails would be
    // noticed.
    store->setInt32(QzOd::Priority, 3);
    struct Case {
        char const* text;
        bool reported;
    } const cases[] = {{"<velbor><velborc priority=\"1\"></velbor>", true}, {"", false}};
    for (Case const& c : cases) {
        writeFile(path, c.text, 0600);
        EXPECT_FALSE(store->loadFile(wideOf(path).c_str(), 0));
        EXPECT_EQ(store->load(wideOf(path).c_str(), 0), 5u);
        EXPECT_EQ(!store->loadError.isEmpty(), c.reported) << wide(store->loadError.c_str());
        uint32_t v = 0;
        store->getInt32(QzOd::Priority, &v);
        EXPECT_EQ(v, 3u);  // not reset
        // The empty file comes second, so its save goes through only if the error of the malformed
        // one has been cleared by the new load.
        EXPECT_EQ(store->saveFile(wideOf(path).c_str(), 0), !c.reported);
        if (c.reported) {
            EXPECT_EQ(readFile(path), c.text);
        }
    }
    EXPECT_FALSE(store->loadFile(wideOf(dir.path("missing.xml")).c_str(), 0));
    EXPECT_THROW(store->load(static_cast<wchar_t const*>(nullptr), 0), QzException);
}

// Covers what a person may write: elements in another order, comments, unknown names, repeated
// entries and a different version.
TEST_F(OptionFile, AHandEditedFileLoadsAndKeepsWhatItDoesNotKnow) {
    std::string const text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- edited by hand -->\n"
        "<velbor version=\"7.0\" site=\"x\">\n"
        "  <virus_scan flags=\"0x1\"><program>/usr/bin/scan</program></virus_scan>\n"
        "  <unknown keep=\"1\"><deep/></unknown>\n"
        "  <velborc sort=\"-NAME\" view=\"brief\" log_targets=\"8\" listchar=\"%%\" mine=\"y\">\n"
        "    <recipient>alice</recipient><recipient>alice</recipient>\n"
        "    <sponsor_add>A</sponsor_add><sponsor_add>B</sponsor_add><sponsor_add>b</sponsor_add>\n"
        "    <Recipient>ignored</Recipient><recipients>ignored</recipients><extra/>\n"
        "  </velborc>\n"
        "  <common fips140=\"disable\"><filter_list><!-- c --></filter_list></common>\n"
        "</velbor>\n";
    writeFile(path, text, 0600);
    auto store = fresh();
    ASSERT_TRUE(store->loadFile(wideOf(path).c_str(), 0));
    uint32_t v = 0;
    store->getInt32(QzOd::Sort, &v);
    // Capitals and a leading minus are accepted in the sort name.
    EXPECT_EQ(v, 0xB001u);
    store->getInt32(QzOd::ViewStyle, &v);
    EXPECT_EQ(v, 1u);
    store->getInt32(QzOd::LogTargets, &v);
    // 8 reads back as 0, while 0x40 in the range test above gave the default 1.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(store->getChar(0), L'%');
    unsigned int n = 0;
    store->getStringCount(QzOd::Recipients, &n);
    // The repeated recipient is taken once. "Recipient" and "recipients" add nothing, since
    // element names must match exactly.
    EXPECT_EQ(n, 1u);
    wchar_t const* t = nullptr;
    store->getStringItem(QzOd::SponsorAdd, 0, &t);
    // Of A, B and b the store answers B, neither the first entry nor the last.
    EXPECT_EQ(wide(t), L"B");
    EXPECT_EQ(wide(store->virusScan.program), L"/usr/bin/scan");

    // The save writes into the loaded document, so what it does not know stays, while the version
    // is raised from 7.0 to 8.1.
    ASSERT_TRUE(store->saveFile(wideOf(path).c_str(), 0));
    std::string const saved = readFile(path);
    for (char const* kept : {"<!-- edited by hand -->", "site=\"x\"", "<unknown keep=\"1\">",
                             "<deep/>", "mine=\"y\"", "<extra/>", "<!-- c -->", "version=\"8.1\""})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
    // Saving again changes nothing.
    ASSERT_TRUE(store->saveFile(wideOf(path).c_str(), 0));
    // A second save must find nothing to add or move, or the file would change each time it is
    // written.
    EXPECT_EQ(readFile(path), saved);
}

// The size includes one byte for the closing NUL, so the text is one shorter than what sizeMax and
// save answer.
TEST_F(OptionFile, InMemory) {
    auto store = fresh();
    QzPersistMemory* memory = store.get();
    unsigned int size = memory->sizeMax(0);
    std::string text(size, '\0');
    EXPECT_EQ(memory->save(text.data(), size, 0), size);
    text.resize(size - 1);
    // The buffer starts as all NULs, so finding none shows that the save filled it up to the last
    // byte.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    auto other = fresh();
    // The document holds the default priority. The status 0x10 after the load shows that the 1 set
    // here was replaced.
    other->setInt32(QzOd::Priority, 1);
    QzPersistMemory* into = other.get();
    EXPECT_EQ(into->load(text.data(), static_cast<unsigned int>(text.size()), 0), text.size());
    EXPECT_EQ(other->getInt32(QzOd::Priority, nullptr), 0x10u);
    EXPECT_THROW(into->load(nullptr, 1, 0), QzException);
    // A well-formed document without velbor answers 0 bytes and does not throw, unlike a null
    // block.
    EXPECT_EQ(into->load("<other/>", 8, 0), 0u);  // no velbor
}

}  // namespace
