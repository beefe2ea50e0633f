// The PGP-style and EBS-style command lines as translations: every row
// parses a command line of one of them and the native command line it
// stands for, each into an option object of its own, and the two option
// sets must agree (command, archive, files, destination, rename rules,
// secrets, run flags, every option given and every option-store value).
// The tables of the two syntaxes and their lookups are checked as well.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/CompatibilitySyntax.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/EbsHelp.h"
#include "foundation/object/QzException.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

// What a parse leaves in an option object.
struct OptionSet {
    uint32_t command = 0;
    uint32_t helpTopic = 0;
    uint32_t type = 0;
    std::wstring archive;
    std::wstring destination;
    std::vector<std::wstring> files;
    std::vector<std::wstring> renames;
    std::string passphrase;
    std::string keyPassphrase;
    std::wstring publicKeyring;
    std::wstring secretKeyring;
    uint32_t overwrite = 0;
    uint32_t displayMask = 0;
    // The flags are told apart only by position, in the order in which takeSet asks for them.
    std::vector<bool> flags;
    std::bitset<512> given;  // option ids only: a command is told by command
    // Each entry is the status and value of one lookup, and the position in the vector is the
    // option id. The texts carry their id with them instead.
    std::vector<std::pair<unsigned int, uint32_t>> numbers;
    std::vector<std::pair<unsigned int, std::wstring>> texts;
    // The stream flags stay out of the flags vector because they are compared with what the row
    // says and not with the native run.
    bool stream = false;
    bool streamNoOutput = false;
};

// The ids given in one set and not in the other, for a failure message.
std::string differingIds(std::bitset<512> const& a, std::bitset<512> const& b) {
    // An id followed by "+" is given only in the first set, one followed by "-" only in the
    // second. With the compatibility run passed first, "36- " means that only the native run gave
    // 36.
    std::string ids;
    for (size_t id = 0; id < a.size(); ++id)
        if (a[id] != b[id]) ids += std::to_string(id) + (a[id] ? "+ " : "- ");
    return ids;
}

std::wstring textOf(QzString const& s) {
    // A string without text becomes an empty wstring whatever its pointer is, so a value never set
    // and one set to nothing compare equal.
    return s.isEmpty() ? std::wstring() : std::wstring(s.c_str());
}

std::string bytesOf(SimpleSecureBuffer const& b) {
    std::string text(reinterpret_cast<char const*>(b.getData()), b.getSize());
    // Zero bytes at the end are dropped, so two secrets with the same text are equal even when one
    // buffer also holds a terminator or padding. Zero bytes inside the text stay.
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

// Everything is copied into plain standard types, so the set outlives the option object, which
// parse lets go as soon as this returns.
OptionSet takeSet(ZipOptions& o) {
    OptionSet s;
    s.command = o.command();
    s.helpTopic = o.helpTopic();
    s.type = o.archiveType();
    s.archive = textOf(o.archive());
    s.destination = textOf(o.destination());
    for (QzString const& f : o.files())
        s.files.push_back(textOf(f));
    for (QzString const& r : o.renameRules())
        s.renames.push_back(textOf(r));
    s.passphrase = bytesOf(o.passphrase());
    s.keyPassphrase = bytesOf(o.keyPassphrase());
    s.publicKeyring = textOf(o.publicKeyring());
    s.secretKeyring = textOf(o.secretKeyring());
    s.overwrite = o.overwriteMode();
    s.displayMask = o.displayMask();
    for (uint64_t const bit : {QzRunFlag::ArchiveExtension, QzRunFlag::Preview, QzRunFlag::Move,
                               QzRunFlag::PromptPassphrase, QzRunFlag::Error, QzRunFlag::Encode})
        s.flags.push_back(o.flag(bit));
    s.stream = o.flag(QzRunFlag::Stream);
    s.streamNoOutput = o.flag(QzRunFlag::StreamNoOutput);
    // The loop runs over the options and their negated forms. The remainder by Negated leaves out
    // negated commands too, as only ids above View are options. ArchiveType is skipped because the
    // native line always gives it in words and the other syntaxes don't; the resulting type is
    // compared on its own. MaxId has to stay below 512, or the set call on the bitset would throw.
    for (uint32_t id = QzCommand::View + 1; id <= QzOpt::MaxId; ++id)
        if (id % QzOpt::Negated > QzCommand::View && id != QzOpt::ArchiveType &&
            o.isOptionSpecified(id))
            s.given.set(id);
    // Ids that name no option or hold another kind of value are asked for as well. Their status is
    // kept, so both runs have to fail for the same ids, and value starts at 0 so that a failed
    // call leaves something comparable.
    for (unsigned int id = 0; id < 300; ++id) {
        uint32_t value = 0;
        unsigned int const status = o.getOptInt32(id, &value);
        s.numbers.emplace_back(status, value);
        wchar_t const* text = nullptr;
        o.getOptString(id, &text);
        // A null text is stored as an empty one, so this comparison doesn't tell an absent text
        // from an empty one.
        s.texts.emplace_back(id, text ? text : L"");
    }
    return s;
}

struct Row {
    // This becomes part of the gtest name, so it has to be unique in the table and made of letters
    // and digits.
    char const* name;
    ZipOptions::PARSE_MODE mode;
    std::vector<std::string> args;
    std::vector<std::string> native;  // after -archivetype=pgp -error=36,43,47
    // A value that starts with "HOME/" is placed below the temporary folder of the test before it
    // is set.
    std::vector<std::string> env{};   // NAME=value
    bool stream = false;
    bool streamNoOutput = false;
    char const* passphrase = nullptr;  // the compatibility run's, when it differs
};

// Each test runs in a home folder of its own with a known environment, since the parses read
// variables, expand patterns and ask whether a name is a folder. TearDown puts back both the
// variables and the working folder, which belong to the whole process.
class CompatibilitySyntax : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        for (char const* name : {"HOME", "PGPPASS", "PGPPATH", "TMP"}) {
            char const* old = std::getenv(name);
            // A variable that wasn't set is kept as nullopt and not as an empty text, so TearDown
            // can unset it again instead of leaving it empty. The value is copied before unsetenv,
            // after which the old pointer is no longer good.
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        setenv("HOME", home.root.c_str(), 1);
        // The patterns and folders of the rows are looked up in HOME.
        oldFolder = std::filesystem::current_path();
        // The rows use bare names such as "m.pgp" and "dir", so the working folder has to be the
        // one where these are made.
        std::filesystem::current_path(home.root);
        for (char const* f : {"m.pgp", "n.pgp", "a.txt"})
            std::ofstream(home.root + "/" + f) << "x";
        mkdir((home.root + "/dir").c_str(), 0755);
        // A folder whose name fits the pattern "m*.pgp". The row EbsPatternTakesFilesNotFolders
        // relies on it: only m.pgp may come out of the pattern.
        mkdir((home.root + "/mdir.pgp").c_str(), 0755);
    }
    void TearDown() override {
        // The working folder is left before the member home is destroyed, which happens after
        // TearDown.
        std::filesystem::current_path(oldFolder);
        for (auto const& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

    // Runs one command line through a new option object and returns what it left there. The
    // arguments are taken by value because the program name is put in front of them.
    OptionSet parse(ZipOptions::PARSE_MODE mode, char const* program,
                    std::vector<std::string> args) {
        args.insert(args.begin(), program);
        std::vector<std::string> store = args;
        // The pointers lead into the strings of store, which therefore must not grow or move from
        // here on. They aren't const, so a parser may write into the arguments without touching
        // the row.
        std::vector<char*> argv;
        for (std::string& a : store)
            argv.push_back(a.data());
        // The list ends with a null pointer, as main's does. parseOptions gets no count, and the
        // pre-parse gets one without this entry.
        argv.push_back(nullptr);
        QzPtr<ZipOptions> options = ZipOptions::create(testsupport::programSession().get(), mode);
        // The pre-parse's own result is not used by the program either.
        options->preParseOptions(static_cast<int>(store.size()), argv.data());
        // The pre-parse is given the program name as well; this call starts behind it. A status
        // other than 0 fails the test, but the set is still taken and compared.
        EXPECT_EQ(options->parseOptions(argv.data() + 1), 0u);
        return takeSet(*options);
    }

    testsupport::TempFolder home;
    std::filesystem::path oldFolder;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_P(CompatibilitySyntax, GivesTheOptionSetOfTheNativeRunItStandsFor) {
    Row const& row = GetParam();
    for (std::string const& e : row.env) {
        size_t const eq = e.find('=');
        std::string value = e.substr(eq + 1);
        // Only the four letters are replaced and the slash stays: "HOME/dir" becomes the path of
        // the temporary folder followed by "/dir".
        if (value.rfind("HOME/", 0) == 0) value = home.root + value.substr(4);
        setenv(e.substr(0, eq).c_str(), value.c_str(), 1);
    }
    // The compatibility run comes first, while the variables of the row are set. The native run
    // then has to reach the same result from its written options alone.
    OptionSet const compat =
        parse(row.mode, row.mode == ZipOptions::Pgp ? "/usr/bin/pgp" : "/usr/bin/ebs", row.args);
    // The variables of the row are taken away again so that they can't reach the native parse.
    // PGPPASS is passed over here and removed just before that parse.
    for (std::string const& e : row.env)
        if (e.rfind("PGPPASS=", 0) != 0) unsetenv(e.substr(0, e.find('=')).c_str());
    // Every native line starts with these two, which supply the archive type and error codes that
    // the other syntaxes set without being told.
    std::vector<std::string> native = {"-archivetype=pgp", "-error=36,43,47"};
    for (std::string n : row.native) {
        // Here the word may stand anywhere in the argument, as in "-temp=HOME/dir". Only its first
        // occurrence is replaced.
        size_t const at = n.find("HOME/");
        if (at != std::string::npos) n.replace(at, 4, home.root);
        native.push_back(n);
    }
    unsetenv("PGPPASS");
    OptionSet const expected = parse(ZipOptions::Native, "velborc", native);

    EXPECT_EQ(compat.command, expected.command);
    EXPECT_EQ(compat.helpTopic, expected.helpTopic);
    EXPECT_EQ(compat.type, expected.type);
    EXPECT_EQ(compat.archive, expected.archive);
    EXPECT_EQ(compat.destination, expected.destination);
    EXPECT_EQ(compat.files, expected.files);
    EXPECT_EQ(compat.renames, expected.renames);
    // The row's own passphrase is used where the two runs differ by design. With "--passphrase pw"
    // the EBS-style run opens both keys and messages, while the native line it is compared with
    // gives only -keypassphrase.
    EXPECT_EQ(compat.passphrase, row.passphrase ? row.passphrase : expected.passphrase);
    EXPECT_EQ(compat.keyPassphrase, expected.keyPassphrase);
    EXPECT_EQ(compat.publicKeyring, expected.publicKeyring);
    EXPECT_EQ(compat.secretKeyring, expected.secretKeyring);
    EXPECT_EQ(compat.overwrite, expected.overwrite);
    EXPECT_EQ(compat.displayMask, expected.displayMask);
    EXPECT_EQ(compat.flags, expected.flags);
    EXPECT_EQ(compat.given, expected.given) << differingIds(compat.given, expected.given);
    // The values are compared one at a time so that a failure names the option id instead of
    // printing both lists.
    for (size_t id = 0; id < compat.numbers.size(); ++id)
        EXPECT_EQ(compat.numbers[id], expected.numbers[id]) << "option-data value " << id;
    EXPECT_EQ(compat.texts, expected.texts);
    // These come from the row because the native run isn't asked to match them. A "-" on the
    // native line stands for the message, and the row states whether the compatibility run reads
    // or writes a stream.
    EXPECT_EQ(compat.stream, row.stream);
    EXPECT_EQ(compat.streamNoOutput, row.streamNoOutput);
}

constexpr auto Pgp = ZipOptions::Pgp;
constexpr auto Ebs = ZipOptions::Ebs;

// An output name turns into a rename rule that replaces the last part of the path: "-o out.txt"
// becomes "|[^/]+$|out.txt|". The sign between the parts must not occur in the name, so "o|t" is
// written with "#". If the output lies in a folder, or is one, the folder follows the messages as
// the destination, as "dir/" does. In the EBS-style rows the native line has the word "ebs" ahead
// of the messages.
std::vector<Row> const kRows = {
    // PGP-style: the stored name is taken unless -p; no command is Extract.
    {.name = "PgpMessageAlone",
     .mode = Pgp,
     .args = {"m.pgp"},
     .native = {"-extract", "-usepgpname", "m.pgp"}},
    {.name = "PgpDecrypt",
     .mode = Pgp,
     .args = {"-d", "m.pgp"},
     .native = {"-extract", "-usepgpname", "m.pgp"}},
    {.name = "PgpWordBeforeTheCluster",
     .mode = Pgp,
     .args = {"m.pgp", "-d"},
     .native = {"-extract", "-usepgpname", "m.pgp"}},
    {.name = "PgpArchiveName",
     .mode = Pgp,
     .args = {"-p", "m.pgp"},
     .native = {"-extract", "-usepgpname", "--usepgpname", "m.pgp"}},
    {.name = "PgpOutputName",
     .mode = Pgp,
     .args = {"-d", "m.pgp", "-o", "out.txt"},
     .native = {"-extract", "-usepgpname", "-rename=|[^/]+$|out.txt|", "m.pgp"}},
    {.name = "PgpOutputInAFolder",
     .mode = Pgp,
     .args = {"-d", "m.pgp", "-o", "dir/o|t"},
     .native = {"-extract", "-usepgpname", "-rename=#[^/]+$#o|t#", "m.pgp", "dir/"}},
    {.name = "PgpMoreShows",
     .mode = Pgp,
     .args = {"-m", "m.pgp"},
     .native = {"-console", "-usepgpname", "m.pgp"}},
    {.name = "PgpArmourLetter",
     .mode = Pgp,
     .args = {"-da", "m.pgp"},
     .native = {"-extract", "-usepgpname", "-encode", "m.pgp"}},
    {.name = "PgpForceInAnyCase",
     .mode = Pgp,
     .args = {"+FoRcE", "m.pgp"},
     .native = {"-extract", "-usepgpname", "-overwrite=all", "m.pgp"}},
    {.name = "PgpUnknownValueLetterIsPassedOver",
     .mode = Pgp,
     .args = {"-d", "m.pgp", "-k", "v"},
     .native = {"-extract", "-usepgpname", "m.pgp"}},
    {.name = "PgpOneValueOpensKeyAndMessage",
     .mode = Pgp,
     .args = {"-d", "m.pgp", "-z", "pw"},
     .native = {"-extract", "-usepgpname", "-keypassphrase=pw", "-passphrase=pw", "m.pgp"}},
    {.name = "PgpTwoValuesAndAThirdIgnored",
     .mode = Pgp,
     .args = {"m.pgp", "-d", "-z", "k", "-z", "p", "-z", "ignored"},
     .native = {"-extract", "-usepgpname", "-keypassphrase=k", "-passphrase=p", "m.pgp"}},
    {.name = "PgpPassFromTheEnvironment",
     .mode = Pgp,
     .args = {"m.pgp"},
     .native = {"-extract", "-usepgpname", "-keypassphrase=envpw", "-passphrase=envpw", "m.pgp"},
     .env = {"PGPPASS=envpw"}},
    {.name = "PgpValueLetterBeforePgpPass",
     .mode = Pgp,
     .args = {"m.pgp", "-d", "-z", "given"},
     .native = {"-extract", "-usepgpname", "-keypassphrase=given", "-passphrase=given", "m.pgp"},
     .env = {"PGPPASS=envpw"}},
    {.name = "PgpTemporaryFolder",
     .mode = Pgp,
     .args = {"m.pgp"},
     .native = {"-extract", "-usepgpname", "-temp=HOME/dir", "m.pgp"},
     .env = {"TMP=HOME/dir"}},
    {.name = "PgpKeyRingsFromPgpPath",
     .mode = Pgp,
     .args = {"m.pgp"},
     .native = {"-extract", "-usepgpname", "-pgppublickey=HOME/dir/pubring.pgp",
                "-pgpsecretkey=HOME/dir/secring.pgp", "m.pgp"},
     .env = {"PGPPATH=HOME/dir"}},
    // A filter without an output name writes the plaintext to standard
    // output, and only its errors reach standard error.
    {.name = "PgpFilterReadsStandardInput",
     .mode = Pgp,
     .args = {"-f"},
     .native = {"-console", "-usepgpname", "-silent=all,-error", "-noarchiveextension", "-"},
     .stream = true,
     .streamNoOutput = true},
    {.name = "PgpFilterWithOutputIsNotSilent",
     .mode = Pgp,
     .args = {"-fd", "-o", "out"},
     .native = {"-extract", "-usepgpname", "-noarchiveextension", "-rename=|[^/]+$|out|", "-"},
     .stream = true},
    {.name = "PgpHelp", .mode = Pgp, .args = {"-h", "m.pgp"}, .native = {"-help", "-usepgpname"}},
    {.name = "PgpQuestionMarkIsHelp",
     .mode = Pgp,
     .args = {"-?"},
     .native = {"-help", "-usepgpname"}},
    {.name = "PgpConventional",
     .mode = Pgp,
     .args = {"-c", "a.txt", "-z", "pw", "-o", "out"},
     .native = {"-add", "-usepgpname", "-passphrase=pw", "-noarchiveextension", "-binary=*", "out",
                "a.txt"}},
    {.name = "PgpConventionalFromPgpPass",
     .mode = Pgp,
     .args = {"-c", "a.txt", "-o", "out"},
     .native = {"-add", "-usepgpname", "-passphrase=envpw", "-noarchiveextension", "-binary=*",
                "out", "a.txt"},
     .env = {"PGPPASS=envpw"}},
    {.name = "PgpConventionalText",
     .mode = Pgp,
     .args = {"-ct", "a.txt", "-z", "pw", "-o", "out"},
     .native = {"-add", "-usepgpname", "-passphrase=pw", "-noarchiveextension", "out", "a.txt"}},
    {.name = "PgpConventionalWipes",
     .mode = Pgp,
     .args = {"-cw", "a.txt", "-z", "pw", "-o", "out"},
     .native = {"-add", "-usepgpname", "-move", "-shred", "-passphrase=pw", "-noarchiveextension",
                "-binary=*", "out", "a.txt"}},
    {.name = "PgpConventionalPreview",
     .mode = Pgp,
     .args = {"-cm", "a.txt", "-z", "pw", "-o", "out"},
     .native = {"-add", "-usepgpname", "-preview", "-passphrase=pw", "-noarchiveextension",
                "-binary=*", "out", "a.txt"}},
    {.name = "PgpConventionalFilter",
     .mode = Pgp,
     .args = {"-cf", "-z", "pw"},
     .native = {"-add", "-usepgpname", "-silent=all,-error", "-passphrase=pw",
                "-noarchiveextension", "-binary=*"},
     .stream = true,
     .streamNoOutput = true},

    // EBS-style: the words are the messages of an Extract.
    {.name = "EbsMessageAlone",
     .mode = Ebs,
     .args = {"m.pgp"},
     .native = {"-extract", "ebs", "m.pgp"}},
    {.name = "EbsEmptyLineIsExtract", .mode = Ebs, .args = {}, .native = {"-extract", "ebs"}},
    {.name = "EbsTwoMessagesIntoAFolder",
     .mode = Ebs,
     .args = {"--decrypt", "m.pgp", "n.pgp", "-o", "dir/"},
     .native = {"-extract", "ebs", "m.pgp", "n.pgp", "dir/"}},
    {.name = "EbsNamesInAnyCase",
     .mode = Ebs,
     .args = {"-D", "m.pgp", "--OUTPUT", "e.txt"},
     .native = {"-extract", "-rename=|[^/]+$|e.txt|", "ebs", "m.pgp"}},
    {.name = "EbsPatternTakesFilesNotFolders",
     .mode = Ebs,
     .args = {"--decrypt", "m*.pgp"},
     .native = {"-extract", "ebs", "m.pgp"}},
    {.name = "EbsKeyPassphraseOpensMessagesToo",
     .mode = Ebs,
     .args = {"--decrypt", "--passphrase", "pw", "m.pgp"},
     .native = {"-extract", "-keypassphrase=pw", "ebs", "m.pgp"},
     .passphrase = "pw"},
    {.name = "EbsShortPassphrase",
     .mode = Ebs,
     .args = {"-d", "-z", "pw", "m.pgp"},
     .native = {"-extract", "-keypassphrase=pw", "ebs", "m.pgp"},
     .passphrase = "pw"},
    {.name = "EbsPreserveName",
     .mode = Ebs,
     .args = {"-d", "--preserve-name", "m.pgp"},
     .native = {"-extract", "-usepgpname", "ebs", "m.pgp"}},
    {.name = "EbsDiscardPaths",
     .mode = Ebs,
     .args = {"-d", "--discard-paths", "m.pgp"},
     .native = {"-extract", "-directories=none", "ebs", "m.pgp"}},
    {.name = "EbsOverwrite",
     .mode = Ebs,
     .args = {"-d", "-ow", "m.pgp"},
     .native = {"-extract", "-overwrite", "ebs", "m.pgp"}},
    {.name = "EbsText",
     .mode = Ebs,
     .args = {"-d", "--text", "m.pgp"},
     .native = {"-extract", "-translate", "ebs", "m.pgp"}},
    {.name = "EbsAuthenticate",
     .mode = Ebs,
     .args = {"-d", "--authenticate", "m.pgp"},
     .native = {"-extract", "-authenticate", "ebs", "m.pgp"}},
    {.name = "EbsQuiet",
     .mode = Ebs,
     .args = {"-d", "-q", "m.pgp"},
     .native = {"-extract", "-silent", "ebs", "m.pgp"}},
    {.name = "EbsForceIsQuiet",
     .mode = Ebs,
     .args = {"-d", "--force", "m.pgp"},
     .native = {"-extract", "-silent", "ebs", "m.pgp"}},
    {.name = "EbsDryRun",
     .mode = Ebs,
     .args = {"-d", "-n", "m.pgp"},
     .native = {"-extract", "-preview", "ebs", "m.pgp"}},
    {.name = "EbsStandardInput",
     .mode = Ebs,
     .args = {"-d", "-"},
     .native = {"-console", "-silent=all,-error", "ebs", "-"},
     .stream = true,
     .streamNoOutput = true},
    {.name = "EbsStandardInputToAnOutputName",
     .mode = Ebs,
     .args = {"-d", "-", "-o", "out"},
     .native = {"-extract", "-rename=|[^/]+$|out|", "ebs", "-"},
     .stream = true},
    // An output folder (one that exists, or a trailing "/") takes the
    // items under their own names.
    {.name = "EbsOneMessageIntoAnExistingFolder",
     .mode = Ebs,
     .args = {"-d", "m.pgp", "-o", "dir"},
     .native = {"-extract", "ebs", "m.pgp", "dir/"}},
    {.name = "PgpMessageIntoAnExistingFolder",
     .mode = Pgp,
     .args = {"-d", "m.pgp", "-o", "dir"},
     .native = {"-extract", "-usepgpname", "m.pgp", "dir/"}},
    {.name = "PgpMessageIntoAMissingFolder",
     .mode = Pgp,
     .args = {"-d", "m.pgp", "-o", "new/"},
     .native = {"-extract", "-usepgpname", "m.pgp", "new/"}},
    {.name = "EbsVersion", .mode = Ebs, .args = {"--version"}, .native = {"-version"}},
    {.name = "EbsHelp", .mode = Ebs, .args = {"--help"}, .native = {"-help"}},
    {.name = "EbsHelpOfDecrypt",
     .mode = Ebs,
     .args = {"--help", "--decrypt"},
     .native = {"-help=extract"}},
    {.name = "EbsEncryptForAPassphrase",
     .mode = Ebs,
     .args = {"--encrypt", "--conventional-passphrase", "pw", "-o", "out", "a.txt"},
     .native = {"-add", "-passphrase=pw", "-noarchiveextension", "out", "a.txt"}},
    {.name = "EbsEncryptAskingThePassphrase",
     .mode = Ebs,
     .args = {"-e", "-c", "-o", "out", "a.txt"},
     .native = {"-add", "-passphrase", "-noarchiveextension", "out", "a.txt"}},
    {.name = "EbsEncryptArmouredAndWiped",
     .mode = Ebs,
     .args = {"-e", "-a", "-w", "--conventional-passphrase", "pw", "-o", "out", "a.txt"},
     .native = {"-add", "-encode", "-move", "-shred", "-passphrase=pw", "-noarchiveextension",
                "out", "a.txt"}},
    {.name = "EbsEncryptStandardInput",
     .mode = Ebs,
     .args = {"-e", "-", "--conventional-passphrase", "pw"},
     .native = {"-add", "-silent=all,-error", "-passphrase=pw", "-noarchiveextension"},
     .stream = true,
     .streamNoOutput = true},
    // No input file: standard input to standard output, as with "-".
    {.name = "EbsEncryptWithoutInputFile",
     .mode = Ebs,
     .args = {"-e", "--conventional-passphrase", "pw", "-a"},
     .native = {"-add", "-silent=all,-error", "-passphrase=pw", "-encode", "-noarchiveextension"},
     .stream = true,
     .streamNoOutput = true},
    {.name = "EbsEncryptStandardInputToAnOutputName",
     .mode = Ebs,
     .args = {"-e", "--conventional-passphrase", "pw", "-o", "out"},
     .native = {"-add", "-passphrase=pw", "-noarchiveextension", "out"},
     .stream = true},
};

INSTANTIATE_TEST_SUITE_P(Rows, CompatibilitySyntax, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<Row> const& info) {
                             // The row's name replaces the running number gtest would use, so a
                             // failing row can be found and run by name.
                             return std::string(info.param.name);
                         });

// --cipher-algo names, in any case, and the -cryptalgorithm value each
// stands for.
class EbsCipherNames : public CompatibilitySyntax {};

// Plain TEST_F works on this parameterized fixture as long as GetParam isn't called. The fixture
// is used for parse and for its clean environment.
TEST_F(EbsCipherNames, MapOntoTheNativeAlgorithms) {
    // A name without a length has to arrive at a definite one: "aes" is the same as "aes,128". The
    // spellings vary in case because the lookup ignores it.
    struct Name {
        char const* ebs;
        char const* native;
    } const names[] = {{"3des", "3des"},      {"aes", "aes,128"},    {"Aes192", "aes,192"},
                       {"AES256", "aes,256"}, {"cast5", "cast,128"}, {"idea", "idea"}};
    for (Name const& n : names) {
        SCOPED_TRACE(n.ebs);
        // Both lines give the same passphrase, output and input, so the cipher is the only thing
        // that could set them apart. The input "a" doesn't exist, which the parse accepts.
        OptionSet const compat = parse(
            Ebs, "ebs",
            {"-e", "--cipher-algo", n.ebs, "--conventional-passphrase", "pw", "-o", "o", "a"});
        OptionSet const native = parse(ZipOptions::Native, "velborc",
                                       {"-archivetype=pgp", "-error=36,43,47", "-add",
                                        std::string("-cryptalgorithm=") + n.native,
                                        "-passphrase=pw", "-noarchiveextension", "o", "a"});
        for (size_t id = 0; id < compat.numbers.size(); ++id)
            EXPECT_EQ(compat.numbers[id], native.numbers[id]) << "option-data value " << id;
        // The ids given are compared too, so the cipher has to be recorded as an option that was
        // given and not only change a value.
        EXPECT_EQ(compat.given, native.given) << differingIds(compat.given, native.given);
    }
}

TEST(EbsTable, WholeNamesOnlyInAnyCase) {
    EXPECT_EQ(qzFindEbsOption("--encrypt")->id, QzCommand::Add);
    EXPECT_EQ(qzFindEbsOption("-E")->id, QzCommand::Add);
    // The ids come from the native options, so a word of this syntax may lead to one with quite
    // another name, as "--Sign-With" leads to Certificate.
    EXPECT_EQ(qzFindEbsOption("--Sign-With")->id, QzOpt::Certificate);
    EXPECT_EQ(qzFindEbsOption("-ow")->id, QzOpt::Overwrite);
    // None of these is accepted: a shortened name, a name with its value attached by "=", a long
    // name behind a single dash, bare dashes, a name without dashes and an unknown letter. The
    // native option words, by contrast, may be cut short and take "=".
    for (char const* word : {"--encr", "--output=x", "-out", "--", "encrypt", "-x"})
        EXPECT_EQ(qzFindEbsOption(word), nullptr) << word;
    // The size is fixed here, so a word added to the table has to be counted here as well.
    EXPECT_EQ(qzEbsOptions().size(), 23u);
}

TEST(EbsTable, HelpOfAnIdIsItsUsageElseTheGeneralHelp) {
    EXPECT_STREQ(qzGetEBSHelp(QzCommand::Extract), szDecryptHelp);
    EXPECT_STREQ(qzGetEBSHelp(QzCommand::Add), szEncryptHelp);
    EXPECT_STREQ(qzGetEBSHelp(QzOpt::Sign), szSignHelp);
    EXPECT_STREQ(qzGetEBSHelp(QzCommand::Version), szVersionHelp);
    // Silent is an option without a usage text of its own, and 999 is no option at all. Both get
    // the general help, so the caller never has to deal with a null text.
    EXPECT_STREQ(qzGetEBSHelp(QzOpt::Silent), szHelpHelp);
    EXPECT_STREQ(qzGetEBSHelp(999), szHelpHelp);
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the text and leaves the rest free to change.
    EXPECT_EQ(std::string(szDecryptHelp).rfind("Usage: ebs --decrypt [--passphrase", 0), 0u);
}

TEST(PgpTables, LettersAndTheIdsTheyStandFor) {
    EXPECT_EQ(qzPgpClusterLetters().size(), 13u);
    EXPECT_EQ(qzPgpValueLetters().size(), 4u);
    // The letter stands for the negated option: it switches off the stored name, which this syntax
    // otherwise takes.
    EXPECT_EQ(qzFindPgpLetter(qzPgpClusterLetters(), 'p'), QzOpt::UsePgpName + QzOpt::Negated);
    EXPECT_EQ(qzFindPgpLetter(qzPgpClusterLetters(), '?'), QzCommand::Help);
    // 0 means that the letter isn't in the table. "z" belongs to the value letters, so it has no
    // meaning inside a cluster.
    EXPECT_EQ(qzFindPgpLetter(qzPgpClusterLetters(), 'z'), 0u);
    EXPECT_EQ(qzFindPgpLetter(qzPgpValueLetters(), '@'), QzOpt::Recipient);
}

// The secret values are found as the parses read the arguments: a value
// letter's value is never itself a letter, and a value that looks like
// an option is still the value.
TEST(CompatibilitySecrets, AreTheValuesOfThePassphraseWords) {
    struct Case {
        bool pgp;
        std::vector<std::string> args;
        // Positions in argv, counted with the program name as 0. In "pgp -c f -z a -z b" the
        // values "a" and "b" stand at 4 and 6. A passphrase letter with nothing behind it adds no
        // position, and neither does one that is itself the value of "-o".
        std::vector<int> secrets;
    } const cases[] = {
        {true, {"pgp", "-c", "f", "-z", "a", "-z", "b"}, {4, 6}},
        {true, {"pgp", "-z", "f"}, {}},  // the cluster, not a value letter
        {true, {"pgp", "-d", "-o", "-z", "x"}, {}},
        {true, {"pgp", "-d", "-z", "-o", "-z"}, {3}},
        {true, {"pgp", "-d", "-z"}, {}},
        {false,
         {"ebs", "--passphrase", "a", "-z", "b", "--conventional-passphrase", "c"},
         {2, 4, 6}},
        {false, {"ebs", "-o", "--passphrase", "-c", "x"}, {}},
        {false, {"ebs", "-Z", "--user", "-u", "z"}, {2}},
    };
    for (Case const& c : cases) {
        // The arguments are copied because the functions take pointers to writable text and the
        // cases are const.
        std::vector<std::string> store = c.args;
        std::vector<char*> argv;
        for (std::string& a : store)
            argv.push_back(a.data());
        // No null pointer is added here, unlike in parse, so the functions have to stop at argc
        // and not look for an end mark.
        int const argc = static_cast<int>(argv.size());
        EXPECT_EQ(c.pgp ? qzPgpSecretArguments(argc, argv.data())
                        : qzEbsSecretArguments(argc, argv.data()),
                  c.secrets)
            << c.args[1];
    }
}

TEST(CompatibilityOutputNames, BesideTheInputOrBelowTheOutputName) {
    EXPECT_EQ(qzCompatibilityOutputName(L"a.txt", L"", false, false, L"pgp"), L"a.txt.pgp");
    EXPECT_EQ(qzCompatibilityOutputName(L"docs/b.txt", L"", false, true, L"asc"),
              L"docs/b.txt.asc");
    // With one input the output name is taken as it is and gets no ending. The fourth argument
    // makes it a folder instead: "out" and "docs/b.txt" give "out/docs/b.txt.pgp", keeping the
    // input's own folder.
    EXPECT_EQ(qzCompatibilityOutputName(L"a.txt", L"out.pgp", false, false, L"pgp"), L"out.pgp");
    EXPECT_EQ(qzCompatibilityOutputName(L"docs/b.txt", L"out", false, true, L"pgp"),
              L"out/docs/b.txt.pgp");
    EXPECT_EQ(qzCompatibilityOutputName(L"a.txt", L"out/", false, true, L"pgp"), L"out/a.txt.pgp");
    // Without the third argument "-" is a name like any other and gets the ending. With it, "-"
    // stays as it is.
    EXPECT_EQ(qzCompatibilityOutputName(L"-", L"", false, false, L"pgp"), L"-.pgp");
    EXPECT_EQ(qzCompatibilityOutputName(L"-", L"", true, false, L"pgp"), L"-");
}

// The fixture is needed because the answer depends on the disk: "dir" and "a.txt" exist in its
// working folder and "new" doesn't.
TEST_F(CompatibilitySyntax, AnOutputNamesAFolderBySlashOrWhenItIsOne) {
    EXPECT_TRUE(qzNamesFolder(L"dir"));
    EXPECT_TRUE(qzNamesFolder(L"dir/"));
    // The slash alone decides here, so a folder that is still to be made can be named. Without it,
    // the same missing name isn't taken for a folder.
    EXPECT_TRUE(qzNamesFolder(L"new/"));
    EXPECT_FALSE(qzNamesFolder(L"new"));
    EXPECT_FALSE(qzNamesFolder(L"a.txt"));
    EXPECT_FALSE(qzNamesFolder(L""));
}

}  // namespace
