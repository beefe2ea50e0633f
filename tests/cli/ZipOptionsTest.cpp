// The option object on its own: a fresh object's values and predicates,
// the accessors over the option store, and name substitution.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "foundation/object/QzException.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "tests/cli/OptionsAtHome.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A fresh object whose option store is loaded from an empty HOME.
class ZipOptionsTest : public testing::Test, protected clitest::OptionsAtHome {
  protected:
    void SetUp() override { start(false); }
    void preParse(std::vector<std::string> args) {
        args.insert(args.begin(), "velborc");
        argvStore = args;
        std::vector<char*> argv;
        for (std::string& a : argvStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(options->preParseOptions(static_cast<int>(argvStore.size()), argv.data()), 0u);
    }

    // Both passes, as main runs them.
    void parse(std::vector<std::string> args) {
        preParse(args);
        std::vector<char*> argv;
        for (std::string& a : argvStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(options->parseOptions(argv.data() + 1), 0u);
    }

    std::vector<std::string> argvStore;
};

TEST_F(ZipOptionsTest, AFreshObjectHoldsTheDefaults) {
    EXPECT_EQ(options->command(), 0u);
    EXPECT_TRUE(options->isFileCommand());
    EXPECT_FALSE(options->isModifyCommand());
    EXPECT_EQ(options->optionChar(), '-');
    EXPECT_EQ(options->listChar(), '@');
    EXPECT_EQ(options->digestSet(), 0x3f);
    EXPECT_EQ(options->overwriteMode(), 4u);
    EXPECT_EQ(options->archiveOverwriteMode(), 6u);
    EXPECT_EQ(options->addAttributeMask(), 0xffffffffu);
    EXPECT_EQ(options->extractAttributeMask(), 0xf1ffffffu);
    EXPECT_TRUE(options->flag(QzRunFlag::ArchiveExtension));
    EXPECT_TRUE(options->flag(QzRunFlag::Fix));
    EXPECT_TRUE(options->flag(QzRunFlag::ListConfiguration));
    EXPECT_FALSE(options->isOptionSpecified(1));
    EXPECT_EQ(options->getContingencyKeyStore().get(), nullptr);
}

TEST_F(ZipOptionsTest, TheStoreAccessorsNeedAStore) {
    auto expect102 = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, 102);
        }
    };
    expect102([&] { options->getSort(); });
    expect102([&] { options->getFileWipe(); });
    expect102([&] { options->isReadCommand(); });
    expect102([&] { options->getOptInt32(QzOd::AddMode, nullptr); });
    EXPECT_EQ(options->getInterface(2014), nullptr);
    preParse({});
    EXPECT_EQ(options->getSort(), 0u);
    EXPECT_NE(options->getInterface(2014), nullptr);
}

struct CommandRow {
    uint32_t command;
    bool modify;
    bool read;
    bool file;
};

TEST_F(ZipOptionsTest, CommandPredicates) {
    preParse({});
    CommandRow const rows[] = {
        {.command = 1, .modify = true, .read = false, .file = true},
        {.command = 2, .modify = true, .read = true, .file = true},
        {.command = 5, .modify = true, .read = true, .file = true},
        {.command = 8, .modify = false, .read = true, .file = true},
        {.command = 15, .modify = true, .read = true, .file = true},
        {.command = 16, .modify = false, .read = false, .file = false},
        {.command = 31, .modify = true, .read = true, .file = true},
        {.command = 32, .modify = false, .read = true, .file = true},
        {.command = 33, .modify = false, .read = false, .file = false},
        {.command = 34, .modify = false, .read = true, .file = true},
    };
    for (CommandRow const& row : rows) {
        options->setCommand(row.command);
        EXPECT_EQ(options->isModifyCommand(), row.modify) << row.command;
        EXPECT_EQ(options->isReadCommand(), row.read) << row.command;
        EXPECT_EQ(options->isFileCommand(), row.file) << row.command;
    }
    ASSERT_EQ(options->processOption(1, "add=freshen", "freshen"), 0u);
    EXPECT_TRUE(options->isReadCommand());
    ASSERT_EQ(options->processOption(89, "listfile=x", "x"), 0u);
    EXPECT_FALSE(options->isFileCommand());
}

TEST_F(ZipOptionsTest, ANegatedOptionMarksItsOwnId) {
    preParse({});
    ASSERT_EQ(options->processOption(136 + 256, "-recurse", nullptr), 0u);
    EXPECT_TRUE(options->isOptionSpecified(392));
    EXPECT_FALSE(options->isOptionSpecified(136));
}

// The dispatch over the rows: a row without a handler, or without one for
// its negated form, is not built yet (4, not counted as given) unless the
// platform lacks it (a notice, counted as given); a row
// that needs a value refuses none as a missing sub-option, counted as not
// given; a deprecated word counts as given and hands over to its
// replacement, which counts too.
TEST_F(ZipOptionsTest, TheRowsDecideHowAnIdIsTaken) {
    preParse({});
    EXPECT_EQ(options->processOption(QzOpt::KeyServer, "keyserver", nullptr), 29u);
    EXPECT_FALSE(options->isOptionSpecified(QzOpt::KeyServer));
    uint32_t const negatedPreview = QzOpt::Preview + QzOpt::Negated;
    EXPECT_EQ(options->processOption(negatedPreview, "-preview", nullptr), 4u);
    EXPECT_FALSE(options->flag(QzRunFlag::Preview));
    EXPECT_EQ(options->processOption(QzOpt::ZoneIdentifier, "zoneidentifier", nullptr), 0u);
    EXPECT_TRUE(options->isOptionSpecified(QzOpt::ZoneIdentifier));

    EXPECT_EQ(options->processOption(QzOpt::JobId, "jobid", nullptr), 29u);
    EXPECT_FALSE(options->isOptionSpecified(QzOpt::JobId));
    EXPECT_EQ(options->processOption(QzOpt::Level, "level=x", "x"), 5u);
    EXPECT_FALSE(options->isOptionSpecified(QzOpt::Level));

    EXPECT_EQ(options->processOption(QzOpt::Wipe, "wipe=random", "random"), 0u);
    EXPECT_TRUE(options->isOptionSpecified(QzOpt::Wipe));
    EXPECT_TRUE(options->isOptionSpecified(QzOpt::Shred));
    EXPECT_EQ(options->getFileWipe(), 1u);
    EXPECT_EQ(qzHelpTopic(QzOpt::NoZipExtension), QzOpt::NoArchiveExtension);
    EXPECT_EQ(qzHelpTopic(QzOpt::Wipe), QzOpt::Wipe);
}

// Only the first-pass rows run before the option store exists.
TEST_F(ZipOptionsTest, TheArchiveTypeNeedsNoStore) {
    EXPECT_EQ(options->processOption(QzOpt::ArchiveType, "archivetype=tgz", "tgz"), 0u);
    EXPECT_EQ(options->archiveType(), 772u);
    try {
        options->processOption(QzOpt::Recurse, "recurse", nullptr);
        ADD_FAILURE() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, 102u);
    }
}

TEST_F(ZipOptionsTest, SubstitutionExpandsOnlyWhenOn) {
    preParse({});
    options->setArchive(QzString(L"backup-{yyyy}{archivename}.zip"));
    options->adjustTargetArchive();
    EXPECT_STREQ(options->archive().c_str(), L"backup-{yyyy}{archivename}.zip");
    ASSERT_EQ(options->processOption(163, "substitution", nullptr), 0u);
    options->initSubstitution();
    options->adjustTargetArchive();
    std::wstring const name = options->archive().c_str();
    EXPECT_EQ(name.size(), std::wstring(L"backup-2026.zip").size()) << name;
    EXPECT_EQ(name.find(L'{'), std::wstring::npos) << name;
}

// A list file's values keep the blanks inside them and drop those around
// them; lines of blanks alone are no values, and CR, LF and CR LF end lines
// alike.
TEST_F(ZipOptionsTest, ListFileValuesKeepOnlyTheBlanksInsideThem) {
    {
        std::ofstream list(home.root + "/files.lst", std::ios::binary);
        list << "one.txt\r\n  two with blanks.txt  \n\n \t\rExclude=*.tmp\nlast";
    }
    parse({"-add", "a.zip", "-include=@" + home.root + "/files.lst"});
    std::vector<std::wstring> files;
    for (QzString const& f : options->files())
        files.emplace_back(f.c_str());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"one.txt", L"two with blanks.txt", L"last"}));
    ASSERT_EQ(options->excludes().size(), 1u);
    EXPECT_STREQ(options->excludes()[0].c_str(), L"*.tmp");
}

// A comment file longer than one read of the stream arrives whole, up to
// its cut of 16 KiB.
TEST_F(ZipOptionsTest, AHeaderFileIsReadWhole) {
    std::string text;
    for (int i = 0; text.size() < 12000; ++i)
        text += "line " + std::to_string(i) + " of a long archive comment\n";
    {
        std::ofstream file(home.root + "/comment.txt", std::ios::binary);
        file << text;
    }
    parse({"-add", "a.zip", "x", "-header=@" + home.root + "/comment.txt"});
    EXPECT_EQ(options->headerText().length(), text.size());
    EXPECT_TRUE(options->flag(QzRunFlag::Header));
}

struct ImplicitRow {
    char const* name;
    std::vector<std::string> args;
    uint32_t command;
    size_t files = 0;  // file names and patterns after the parse
};

TEST_F(ZipOptionsTest, TheImplicitCommandFollowsTheOptionsGiven) {
    ImplicitRow const rows[] = {
        {.name = "ArchiveAlone", .args = {"a.zip"}, .command = 34},
        {.name = "Comment", .args = {"a.zip", "-comment=all"}, .command = 2},
        {.name = "Header", .args = {"a.zip", "-header=x"}, .command = 15},
        {.name = "Encode", .args = {"a.zip", "-encode"}, .command = 6},
        {.name = "ListFileNoArchive", .args = {"-listfile=out.lst"}, .command = 1},
        {.name = "ListFileWildcard",
         .args = {"-listfile=out.lst", "*.zip"},
         .command = 1,
         .files = 1},
        {.name = "ListFileArchive", .args = {"-listfile=out.lst", "a.zip"}, .command = 8},
        {.name = "ConfigurationWins",
         .args = {"-add", "a.zip", "x", "-configuration"},
         .command = 3},
        {.name = "NamedCommandStays", .args = {"-delete", "a.zip", "x"}, .command = 5, .files = 1},
    };
    for (ImplicitRow const& row : rows) {
        SCOPED_TRACE(row.name);
        options = ZipOptions::create(testsupport::programSession().get(), ZipOptions::Native);
        parse(row.args);
        EXPECT_EQ(options->command(), row.command);
        EXPECT_EQ(options->files().size(), row.files);
    }
}

TEST_F(ZipOptionsTest, ACommentAloneResetsItsSelection) {
    parse({"a.zip", "-comment=all"});
    EXPECT_EQ(options->command(), 2u);
    EXPECT_EQ(options->commentMode(), 0u);
}

TEST_F(ZipOptionsTest, TheExtractionFolderEndsInOneSlash) {
    std::string const folder = home.root + "/out";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    parse({"-extract", "a.zip", folder, "*.txt"});
    std::wstring const destination = options->destination().c_str();
    EXPECT_EQ(destination.back(), L'/');
    EXPECT_EQ(destination.find(L"//"), std::wstring::npos);
    EXPECT_EQ(options->files().size(), 1u);
}

// -mask keeps the set-user-id, set-group-id and sticky bits out of the
// extraction mask unless -permission asked for them.
TEST_F(ZipOptionsTest, AMaskNeverLetsSpecialBitsThrough) {
    parse({"-extract", "a.zip", "-mask=022"});
    EXPECT_EQ(options->extractAttributeMask() & 0x0E000000u, 0u);
    EXPECT_EQ(options->extractAttributeMask() >> 16, 0xFFFFu & ~0x0E12u);
    EXPECT_EQ(options->addAttributeMask() >> 16, 0xFFEDu);
    EXPECT_EQ(options->extractAttributeMask() & 0xFFFFu, 0xFFFFu);

    options = ZipOptions::create(testsupport::programSession().get(), ZipOptions::Native);
    parse({"-extract", "a.zip", "-permission=4000", "-mask=022"});
    EXPECT_EQ(options->extractAttributeMask() >> 16, 0xFFEDu);
    EXPECT_EQ(options->permissionValue(), 04000u << 16);
}

// Flag words are combined bit by bit: an option given twice sets its bit
// once and never carries into the next.
TEST_F(ZipOptionsTest, PermissionBitsAreOredNotAdded) {
    parse({"-extract", "a.zip", "-permission", "-permission"});
    EXPECT_EQ(options->extractAttributeMask(), 0xFFFFFFFFu);
}

TEST_F(ZipOptionsTest, TheImplicitUtf8NeverUndoesAnExplicitChoice) {
    uint32_t value = 9;
    parse({"-add", "a.zip", "x", "--utf8"});
    options->getOptInt32(QzOd::Utf8, &value);
    EXPECT_EQ(value, 0u);
    options = ZipOptions::create(testsupport::programSession().get(), ZipOptions::Native);
    parse({"-add", "a.zip", "x"});
    options->getOptInt32(QzOd::Utf8, &value);
    EXPECT_EQ(value, qzInitLocale(false) ? 1u : 0u);
}

}  // namespace

#include "cli/CertPassListener.h"

namespace {

TEST(CertPassListener, AnswersNoInterfaceAndIsCounted) {
    QzPtr<CertPassListener> listener = CertPassListener::create();
    EXPECT_EQ(listener->getInterface(27), nullptr);
    EXPECT_EQ(listener->getInterface(0), nullptr);
    EXPECT_EQ(listener->addRef(), 2);
    EXPECT_EQ(listener->release(), 1);
}

}  // namespace

namespace {

TEST(ArchiveTypeNames, NamesAndExtensionsByType) {
    EXPECT_STREQ(ZipOptions::getArchiveTypeName(0, false), L"ZIP");
    EXPECT_STREQ(ZipOptions::getArchiveTypeName(17, false), L"ZIP");
    EXPECT_STREQ(ZipOptions::getArchiveTypeName(21, true), L"7z");
    EXPECT_STREQ(ZipOptions::getArchiveTypeName(772, true), L"tgz");
    // The disk images have names of their own for the heading.
    EXPECT_STREQ(ZipOptions::getArchiveTypeName(22, false), L"HFS");
    EXPECT_STREQ(ZipOptions::getArchiveTypeName(24, false), L"UDF");
    EXPECT_EQ(ZipOptions::getArchiveTypeName(5, false), nullptr);
    EXPECT_EQ(ZipOptions::getArchiveTypeName(0x1904, false), nullptr);
}

TEST_F(ZipOptionsTest, TheArchiveEachFolderIsAbsoluteWithOneSlash) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    parse({"-add", "-archiveeach=out/./sub/..", "a", "b"});
    EXPECT_STREQ(options->archiveEachDestination().c_str(),
                 (std::wstring(cwd, cwd + std::strlen(cwd)) + L"/out/").c_str());
    EXPECT_EQ(options->files().size(), 2u);
    EXPECT_TRUE(options->archive().isEmpty());

    options = ZipOptions::create(testsupport::programSession().get(), ZipOptions::Native);
    parse({"-add", "named.zip", "-archiveeach=/tmp/"});
    EXPECT_STREQ(options->archiveEachDestination().c_str(), L"/tmp/");
    // The archive named before the option counts as a file name too.
    ASSERT_EQ(options->files().size(), 1u);
    EXPECT_STREQ(options->files()[0].c_str(), L"named.zip");
}

// The log and mail options by what they leave in the option store: each
// row's words in order, then the stored number or text of one id.
TEST_F(ZipOptionsTest, LogAndMailOptionsLeaveTheirValuesInTheStore) {
    struct Row {
        std::vector<std::pair<uint32_t, char const*>> given;
        unsigned int id;
        uint32_t number = 0;
        wchar_t const* text = nullptr;  // null: the number is compared
        unsigned int last = 0;          // the result of the last word
    } const rows[] = {
        {.given = {{QzOpt::Log, "none,syslog"}}, .id = QzOd::LogTargets, .number = 0x4},
        {.given = {{QzOpt::Log, "run.log"}}, .id = QzOd::LogTargets, .number = 0x8},
        {.given = {{QzOpt::Log, "run.log"}}, .id = QzOd::LogFile, .text = L"run.log"},
        {.given = {{QzOpt::Log, "run.log,stdout"}}, .id = QzOd::LogFile, .text = L""},
        {.given = {{QzOpt::LogError, "syslog,-syslog,snmp"}},
         .id = QzOd::ErrorLogTargets,
         .number = 0x12},
        {.given = {{QzOpt::LogOptions, "all,-start"}}, .id = QzOd::LogFlags, .number = 0x2},
        {.given = {{QzOpt::LogOptions, "start"}, {QzOpt::LogOptions, "start,foo"}},
         .id = QzOd::LogFlags,
         .number = 0x1,
         .last = 5},
        {.given = {{QzOpt::SnmpTrapHost, "pub@traps:"}}, .id = QzOd::SnmpPort, .number = 162},
        {.given = {{QzOpt::SnmpTrapHost, "pub@traps:1162"}}, .id = QzOd::SnmpPort, .number = 1162},
        {.given = {{QzOpt::SnmpTrapHost, "pub@traps:1162"}},
         .id = QzOd::SnmpCommunity,
         .text = L"pub"},
        {.given = {{QzOpt::MailOptions, "all,-each"}}, .id = QzOd::MailFlags, .number = 0x5},
        {.given = {{QzOpt::MailOptions, "each"}, {QzOpt::MailOptions, "undisclosed,foo"}},
         .id = QzOd::MailFlags,
         .number = 0x2,
         .last = 5},
        {.given = {{QzOpt::MailTo, "rec"}}, .id = QzOd::MailFlags, .number = 0x8},
        {.given = {{QzOpt::MailServer, "u:pw@smtp.example:2525"}},
         .id = QzOd::MailServer,
         .text = L"smtp.example:2525"},
        {.given = {{QzOpt::MailServer, "smtp.example:70000"}},
         .id = QzOd::MailServer,
         .text = L"",
         .last = 5},
        {.given = {{QzOpt::MailServer, "u:pw@smtp.example"}}, .id = QzOd::MailUser, .text = L"u"},
        {.given = {{QzOpt::MailServer, "u@/x"}}, .id = QzOd::MailServer, .text = L"", .last = 5},
        {.given = {{QzOpt::Ftp, "user:pw@host/folder"}}, .id = QzOd::FtpPath, .text = L"folder"},
        {.given = {{QzOpt::Ftp, "user@host"}}, .id = QzOd::FtpPassword, .text = L""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.given.back().second);
        SetUp();
        preParse({});
        unsigned int result = 0;
        for (auto const& [id, value] : row.given)
            result = options->processOption(id, value, value);
        EXPECT_EQ(result, row.last);
        if (row.text) {
            wchar_t const* stored = nullptr;
            options->getOptString(row.id, &stored);
            EXPECT_STREQ(stored ? stored : L"", row.text);
        } else {
            uint32_t stored = 0;
            options->getOptInt32(row.id, &stored);
            EXPECT_EQ(stored, row.number);
        }
        TearDown();
    }
}

}  // namespace

// -sign, -hash and -ts as the signing settings of the option data keep
// them: the words of -sign adjust the methods (AND for a mask, OR
// otherwise), a refused word stores nothing, -hash takes a unique prefix
// and defaults to SHA-256.
namespace {

struct SignRow {
    char const* name;
    std::vector<std::pair<uint32_t, char const*>> options;  // id and value, in order
    unsigned int result = 0;                                // of the last option
    uint32_t methods = 6;
    bool signing = true;
    uint32_t hash = 0x800C;
};

SignRow const kSignRows[] = {
    {.name = "SignAlone", .options = {{QzOpt::Sign, nullptr}}},
    {.name = "SignAll", .options = {{QzOpt::Sign, "ALL"}}, .methods = 14},
    {.name = "AllLessTimestamp", .options = {{QzOpt::Sign, "all,-timestamp"}}, .methods = 6},
    {.name = "CdKeepsTheDefault", .options = {{QzOpt::Sign, "cd"}}, .methods = 6},
    {.name = "NoneThenCd", .options = {{QzOpt::Sign, "none,cd"}}, .methods = 4},
    {.name = "NoneSwitchesOff", .options = {{QzOpt::Sign, "none"}}, .methods = 0, .signing = false},
    {.name = "UnknownWordStoresNothing",
     .options = {{QzOpt::Sign, "files,bogus"}},
     .result = 5,
     .signing = false},
    {.name = "TrailingComma", .options = {{QzOpt::Sign, "files,"}}, .result = 5, .signing = false},
    {.name = "HashPrefix",
     .options = {{QzOpt::Sign, nullptr}, {QzOpt::Hash, "SHA2"}},
     .hash = 0x800C},
    {.name = "HashSha512",
     .options = {{QzOpt::Sign, nullptr}, {QzOpt::Hash, "sha512"}},
     .hash = 0x800E},
    {.name = "HashAmbiguous",
     .options = {{QzOpt::Sign, nullptr}, {QzOpt::Hash, "SHA"}},
     .result = 3},
    {.name = "HashTwoWords",
     .options = {{QzOpt::Sign, nullptr}, {QzOpt::Hash, "sha1,sha256"}},
     .result = 5},
    {.name = "HashAloneIsSha256",
     .options = {{QzOpt::Sign, nullptr}, {QzOpt::Hash, "sha1"}, {QzOpt::Hash, nullptr}}},
    {.name = "NegatedHashResetsAndSwitchesOff",
     .options = {{QzOpt::Sign, nullptr},
                 {QzOpt::Hash, "sha384"},
                 {QzOpt::Hash + QzOpt::Negated, nullptr}},
     .signing = false},
};

class SigningOptions : public ZipOptionsTest, public testing::WithParamInterface<SignRow> {};

TEST_P(SigningOptions, KeepTheirSettingsInTheOptionData) {
    SignRow const& row = GetParam();
    preParse({});
    unsigned int result = 0;
    for (auto const& [id, value] : row.options)
        result = options->processOption(id, "option", value);
    EXPECT_EQ(result, row.result);
    uint32_t methods = 0;
    unsigned int const status = options->data().getInt32(QzOd::SignMethods, &methods);
    EXPECT_EQ(methods, row.methods);
    EXPECT_EQ((status & QzOptionStatus::On) != 0, row.signing);
    uint32_t hash = 0;
    options->data().getInt32(QzOd::SignHash, &hash);
    EXPECT_EQ(hash, row.hash);
}

INSTANTIATE_TEST_SUITE_P(Rows, SigningOptions, testing::ValuesIn(kSignRows),
                         [](testing::TestParamInfo<SignRow> const& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ZipOptionsTest, TheTimestampUrlStaysUntilNegated) {
    preParse({});
    wchar_t const* url = nullptr;
    ASSERT_EQ(options->processOption(QzOpt::Timestamp, "ts", "http://tsa.example.org/"), 0u);
    ASSERT_EQ(options->processOption(QzOpt::Timestamp, "ts", nullptr), 0u);
    options->data().getString(QzOd::TimestampUrl, &url);
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, L"http://tsa.example.org/");
    ASSERT_EQ(options->processOption(QzOpt::Timestamp + QzOpt::Negated, "-ts", nullptr), 0u);
    url = nullptr;
    options->data().getString(QzOd::TimestampUrl, &url);
    EXPECT_TRUE(url == nullptr || *url == 0);
}

}  // namespace
