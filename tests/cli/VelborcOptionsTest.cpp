// Every option of the native syntax as a user gives it: a good value is
// taken (the run goes on to the help of -add, the last command named), a
// bad one ends the run with its code and message. Options of later parts
// of the program are ignored with a notice that names them. The saved
// options are checked in the option file -configuration writes, and in a
// fresh run that reads it.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Outcome;
using velborc::Sandbox;

// An aggregate, so the table can use designated initializers. Those must follow the order in which
// the fields are declared here, and a row leaves out the fields whose defaults suit it. A field
// added between two others therefore limits where rows may name it.
struct OptionRow {
    char const* name;
    std::vector<std::string> args;
    // A code above 1 also means that the run stopped before the help: the test then demands that
    // the help text is absent.
    int code = 0;             // 0: taken; 1: taken with a warning
    // It is left empty where the row checks the code alone, as ViewBad does with its code 5.
    std::string velbor = {};  // the last VELBOR: line begins with it
    std::string holds = {};   // and the output holds this
    // Files the option needs to find, such as x.lst for -exclude=@x.lst. They are handed to the
    // run together with the arguments.
    std::vector<velborc::File> files = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionRow. Without it a failing row would be printed as a dump of its bytes.
void PrintTo(OptionRow const& row, std::ostream* out) {
    *out << row.name;
}

// Each row becomes a test of its own, named after the row, so a name has to be unique and made of
// letters and digits. Limits are pinned from both sides where it matters: priority 39 is taken and
// 40 refused, PPMd order 6 is taken while 1 and 17 are refused. The order inside a value can count
// too: -span=format,65536 is taken, -span=65536,format ends with code 5. A row for a command still
// reaches the help, because the test puts -help=add behind it.
OptionRow const kOptionRows[] = {
    // Commands and their values.
    {.name = "AddUpdate", .args = {"-add=update"}},
    {.name = "AddBadMode",
     .args = {"-add=x"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - add=x"},
    {.name = "ExtractFreshenPrefix", .args = {"-extract=fresh"}},
    {.name = "ExtractBadMode",
     .args = {"-extract=bogus"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - extract=bogus"},
    {.name = "ViewBrief", .args = {"-view=b"}},
    {.name = "ViewBad", .args = {"-view=x"}, .code = 5},
    {.name = "TestUpdate", .args = {"-test=u"}},
    {.name = "VersionBadPart", .args = {"-version=x"}, .code = 5},
    {.name = "DigestList", .args = {"-messagedigest=sha1,-crc32"}},
    {.name = "DigestTrailingComma", .args = {"-messagedigest=md5,"}, .code = 5},
    {.name = "ListCertificatesCA", .args = {"-listcertificates=ca"}},
    {.name = "ListCertificatesBad", .args = {"-listcertificates=zz"}, .code = 5},
    {.name = "PrintDefault", .args = {"-print"}},
    {.name = "FixWithName", .args = {"-fix=out.zip"}},
    {.name = "ConfigurationBadWord",
     .args = {"-configuration=loud"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - configuration=loud"},
    // Run control and console.
    {.name = "Compat204", .args = {"-204"}},
    {.name = "AltConfigWithoutFile",
     .args = {"-altconfig"},
     .code = 76,
     .velbor = "VELBOR: (E76) Cannot open AltConfig file: <no file specified>"},
    {.name = "AltConfigMissing",
     .args = {"-altconfig=nofile.xml"},
     .code = 76,
     .velbor = "VELBOR: (E76) Cannot open AltConfig file: nofile.xml"},
    {.name = "AltConfigNotXml",
     .args = {"-altconfig=bad.xml"},
     .code = 76,
     .files = {{.path = "bad.xml", .content = "<velbor></velborc>"}}},
    {.name = "ErrorList", .args = {"-error=12,-34"}},
    {.name = "ErrorNumberTooLarge", .args = {"-error=101"}, .code = 5},
    {.name = "ErrorNumberZero", .args = {"-error=0"}, .code = 5},
    {.name = "ErrorNotANumber", .args = {"-error=1x"}, .code = 5},
    {.name = "WarningNone", .args = {"-warning=none"}},
    {.name = "JobIdQuoted", .args = {"-jobid=\"night\""}},
    {.name = "JobIdMissing",
     .args = {"-jobid"},
     .code = 29,
     .velbor = "VELBOR: (E29) Missing sub-option - jobid"},
    {.name = "ListCharTwo", .args = {"-listchar=ab"}, .code = 29},
    {.name = "ListCharQuote", .args = {"-listchar=\""}, .code = 29},
    {.name = "LocaleDisable", .args = {"-locale=disable"}},
    {.name = "LocaleBad", .args = {"-locale=x"}, .code = 5},
    {.name = "MoreTooShort", .args = {"-more=4"}, .code = 5},
    {.name = "MoreTooLong", .args = {"-more=501"}, .code = 5},
    {.name = "ThreadsCount", .args = {"-mt=4"}},
    {.name = "NegatedThreads", .args = {"--mt"}},
    {.name = "PriorityHighest", .args = {"-priority=39"}},
    {.name = "PriorityTooHigh",
     .args = {"-priority=40"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - priority=40"},
    {.name = "PriorityHuge", .args = {"-priority=99999999999999999999"}, .code = 5},
    {.name = "SilentList", .args = {"-silent=copy,-banner"}},
    {.name = "SilentBad", .args = {"-silent=zz"}, .code = 5},
    {.name = "TempMissingFolder",
     .args = {"-temp=/nonexistent-velborc"},
     .code = 1,
     .velbor = "VELBOR: (W21) Warning! Invalid temporary file directory: /nonexistent-velborc"},
    {.name = "TempFolder", .args = {"-temp=."}},
    {.name = "TimeoutSeconds", .args = {"-timeout=30"}},
    {.name = "TimeoutBad", .args = {"-timeout=3x"}, .code = 5},
    {.name = "Stream", .args = {"-stream"}},
    {.name = "Preview", .args = {"-preview"}},
    {.name = "NoSmartCardDeprecated",
     .args = {"-nosmartcard"},
     .holds = "*** Deprecated option: NoSmartCard"},
    // File selection and disposal.
    {.name = "AfterDate", .args = {"-after=010120"}},
    {.name = "AfterToday", .args = {"-after"}},
    {.name = "AfterFebruary30",
     .args = {"-after=023099"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - after=023099"},
    {.name = "AfterMonth13", .args = {"-after=130199"}, .code = 5},
    {.name = "AfterIsoDateNamesTheForm",
     .args = {"-after=2021-01-01"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - after=2021-01-01",
     .holds = "after=2021-01-01 (expected: MMDDYYYY or MMDDYY, digits only;"},
    {.name = "BeforeCentury18", .args = {"-before=12311850"}, .code = 5},
    {.name = "NegatedBefore", .args = {"--before"}},
    {.name = "NewerHours", .args = {"-newer=2h"}},
    {.name = "NewerBadUnit", .args = {"-newer=2x"}, .code = 5},
    {.name = "NewerOverflow", .args = {"-newer=999999999999999999d"}, .code = 5},
    {.name = "OlderDaysAlone", .args = {"-older=d"}},
    {.name = "LargerKilobytes", .args = {"-larger=10K"}},
    {.name = "LargerBadUnit", .args = {"-larger=1x"}, .code = 5},
    {.name = "SmallerOverflow", .args = {"-smaller=99999999999T"}, .code = 5},
    {.name = "NegatedSmaller", .args = {"--smaller"}},
    {.name = "ExcludePattern", .args = {"-exclude=*.tmp"}},
    {.name = "ExcludeListMissing",
     .args = {"-exclude=@missing.lst"},
     .code = 18,
     .velbor = "VELBOR: (E18) Could not load list file: missing.lst"},
    {.name = "ExcludeList",
     .args = {"-exclude=@x.lst"},
     .files = {{.path = "x.lst", .content = "*.o\n*.tmp\n"}}},
    {.name = "IncludeListMissing", .args = {"-include=@missing.lst"}, .code = 18},
    {.name = "ListFileWithoutName",
     .args = {"-listfile"},
     .code = 18,
     .velbor = "VELBOR: (E18) Could not load list file: <no file specified>"},
    {.name = "FileTypes", .args = {"-filetype=-regular,+pipe"}},
    {.name = "FileTypeNone", .args = {"-filetype=none"}},
    {.name = "FileTypeBad", .args = {"-filetype=zz"}, .code = 5},
    {.name = "Links", .args = {"-links=slink,-hlink"}},
    {.name = "LinksBad", .args = {"-links=x"}, .code = 5},
    {.name = "Recurse", .args = {"-recurse"}},
    {.name = "Directories", .args = {"-directories=root"}},
    {.name = "PathFull", .args = {"-path=full"}},
    {.name = "PathBad", .args = {"-path=x"}, .code = 5},
    {.name = "Move", .args = {"-move"}},
    {.name = "ShredNsa", .args = {"-shred=nsa"}},
    {.name = "ShredBad", .args = {"-shred=x"}, .code = 5},
    {.name = "WipeDeprecated", .args = {"-wipe=random"}, .holds = "*** Deprecated option: Wipe"},
    // Archive settings.
    {.name = "ArchiveTypeTgz", .args = {"-archivetype=tgz"}},
    {.name = "ArchiveTypeExactZ", .args = {"-archivetype=z"}},
    {.name = "ArchiveTypeBad",
     .args = {"-archivetype=q"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - archivetype=q"},
    {.name = "ArchiveEach", .args = {"a.zip", "-archiveeach=out"}},
    {.name = "ArchiveDate", .args = {"-archivedate=newest"}},
    {.name = "ArchiveDateBad", .args = {"-archivedate=x"}, .code = 5},
    {.name = "ZipDateDeprecated",
     .args = {"-zipdate=oldest"},
     .holds = "*** Deprecated option: ZIPDate"},
    {.name = "CommentAll", .args = {"-comment=all"}},
    {.name = "CommentBad", .args = {"-comment=x"}, .code = 5},
    {.name = "HeaderText", .args = {"-header=hello"}},
    {.name = "HeaderFromFile",
     .args = {"-header=@c.txt"},
     .files = {{.path = "c.txt", .content = "a comment\nof two lines\n"}}},
    {.name = "HeaderListCharAlone",
     .args = {"-header=@"},
     .code = 1,
     .velbor = "VELBOR: (W8) Warning! Cannot open file: "},
    {.name = "EmbeddedKinds", .args = {"-embedded=zip,-rar"}},
    {.name = "EmbeddedBad", .args = {"-embedded=q"}, .code = 5},
    {.name = "EncodeGzip", .args = {"-encode=gzip"}},
    {.name = "EncodeBad", .args = {"-encode=q"}, .code = 5},
    {.name = "NoArchiveExtension", .args = {"-noarchiveextension"}},
    {.name = "NoZipExtensionDeprecated",
     .args = {"-nozipextension"},
     .holds = "*** Deprecated option: NoZIPExtension"},
    {.name = "NoExtended", .args = {"-noextended"}},
    {.name = "NoFix", .args = {"-nofix"}},
    {.name = "SpanMediaAndFormat", .args = {"-span=1.44,format"}},
    {.name = "SpanFormatThenSize", .args = {"-span=format,65536"}},
    {.name = "SpanSizeThenFormat", .args = {"-span=65536,format"}, .code = 5},
    {.name = "SpanTooSmall", .args = {"-span=60K"}, .code = 5},
    {.name = "SpanTooLarge", .args = {"-span=4G"}, .code = 5},
    {.name = "SortName", .args = {"-sort=-name"}},
    {.name = "SortBad", .args = {"-sort=x"}, .code = 5},
    {.name = "MoveArchive", .args = {"-movearchive"}},
    {.name = "CentralDirectory", .args = {"-cd=encrypt"}},
    {.name = "CentralDirectoryBad", .args = {"-cd=x"}, .code = 5},
    // The key file is read with the certificate file it belongs to.
    {.name = "KeyFileWithoutCertificateFile",
     .args = {"-keyfile=k.pem"},
     .code = 87,
     .velbor = "VELBOR: (E87) Certificate not found for -keyfile"},
    {.name = "KeyFileMissing", .args = {"-keyfile"}, .code = 29},
    {.name = "KeyPassphrase", .args = {"-keypassphrase=abc"}},
    {.name = "KeyPassphraseMissing", .args = {"-keypassphrase"}, .code = 29},
    {.name = "KeyPassphraseFromFile",
     .args = {"-keypassphrase=@k.txt"},
     .files = {{.path = "k.txt", .content = "first\n last one \n", .mode = 0600}}},
    {.name = "Authenticate", .args = {"-authenticate"}},
    {.name = "UsePgpName", .args = {"-usepgpname"}},
    // Item names, text and attributes.
    {.name = "AsciiPattern", .args = {"-ascii=*.txt"}},
    {.name = "AsciiPrompt", .args = {"-ascii"}},
    {.name = "BinaryList",
     .args = {"-binary=@b.lst"},
     .files = {{.path = "b.lst", .content = "*.bin\n"}}},
    {.name = "TranslateWithComma", .args = {"-translate=ebcdic,crlf"}},
    {.name = "TranslateAmbiguous",
     .args = {"-translate=ebcdic,"},
     .code = 3,
     .velbor = "VELBOR: (E3) Ambiguous sub-option specified - translate=ebcdic,"},
    {.name = "LowercaseFull", .args = {"-lowercase=full"}},
    {.name = "UppercaseBad", .args = {"-uppercase=x"}, .code = 5},
    {.name = "Rename", .args = {"-rename=/a/b/"}},
    {.name = "RenameNotARule",
     .args = {"-rename=a/b"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - rename=a/b"},
    {.name = "RenameMissing", .args = {"-rename"}, .code = 29},
    {.name = "Substitution", .args = {"-substitution"}},
    {.name = "ShortnameDos", .args = {"-shortname=dos"}},
    {.name = "ShortnameBad", .args = {"-shortname=x"}, .code = 5},
    {.name = "OverwriteNever", .args = {"-overwrite=never"}},
    {.name = "OverwriteBad", .args = {"-overwrite=x"}, .code = 5},
    {.name = "Utf8", .args = {"-utf8"}},
    {.name = "NegatedUtf8", .args = {"--utf8"}},
    {.name = "AltStreamAll", .args = {"-altstream=all"}},
    {.name = "AltStreamBad", .args = {"-altstream=x"}, .code = 5},
    {.name = "Times", .args = {"-times=-access,+create"}},
    {.name = "TimesBad", .args = {"-times=x"}, .code = 5},
    {.name = "IdNone", .args = {"-id=none"}},
    {.name = "IdBad", .args = {"-id=x"}, .code = 5},
    {.name = "Owner", .args = {"-owner=root:root"}},
    {.name = "OwnerMissing", .args = {"-owner"}, .code = 29},
    {.name = "PermissionSetUid", .args = {"-permission=4000"}},
    {.name = "PermissionNotOctal", .args = {"-permission=8"}, .code = 5},
    {.name = "MaskGroupOther", .args = {"-mask=022"}},
    {.name = "MaskMissing", .args = {"-mask"}, .code = 29},
    {.name = "MaskNotOctal", .args = {"-mask=9"}, .code = 5},
    {.name = "MaskTooWide", .args = {"-mask=7777777"}, .code = 5},
    // Compression.
    {.name = "Store", .args = {"-store"}},
    {.name = "Bzip2ThenLevel", .args = {"-bzip2", "-level=9"}},
    {.name = "Deflate64", .args = {"-deflate64"}},
    {.name = "ImplodeWords", .args = {"-vktimplode=ascii,4096"}},
    {.name = "ImplodeTrailingComma", .args = {"-vktimplode=ascii,"}, .code = 5},
    {.name = "LzmaOne", .args = {"-lzma=1"}},
    {.name = "LzmaTwo", .args = {"-lzma=2"}, .code = 5},
    {.name = "PpmdOrderAndMemory", .args = {"-ppmd=6,256"}},
    {.name = "PpmdMemoryTooLarge", .args = {"-ppmd=6,300"}, .code = 5},
    {.name = "PpmdOrderTooSmall", .args = {"-ppmd=1"}, .code = 5},
    {.name = "PpmdOrderTooLarge", .args = {"-ppmd=17"}, .code = 5},
    // 65542 would wrap to 6 in 16 bits: a number past its width is refused.
    {.name = "PpmdOrderWraps",
     .args = {"-ppmd=65542"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - ppmd=65542"},
    {.name = "LevelTen", .args = {"-level=10"}, .code = 5},
    {.name = "NegatedLevel", .args = {"--level"}},
    {.name = "NamedProfiles", .args = {"-fast", "-normal", "-maximum", "-speed"}},
    {.name = "CryptAlgorithmAes", .args = {"-cryptalgorithm=aes,192"}},
    {.name = "CryptAlgorithmDes", .args = {"-cryptalgorithm=des"}, .code = 5},
    {.name = "CryptAlgorithmShortKey", .args = {"-cryptalgorithm=aes,40"}, .code = 5},
    {.name = "CryptOptions", .args = {"-cryptoptions=-smartcard"}},
    // A key server the fetch library cannot speak to fails the run, naming
    // why; what the platform lacks is passed over; options no longer offered.
    {.name = "KeyServerOverHttps",
     .args = {"-keyserver=https://keys.example.org"},
     .code = 5,
     .holds = "Key servers over https are not supported"},
    {.name = "MailToWithoutServer",
     .args = {"-mailto=a@b.c"},
     .code = 1,
     .holds = "Must specify MailTo, MailFrom and MailServer"},
    {.name = "LogToStdout", .args = {"-log=stdout,-syslog"}},
    {.name = "FipsMode", .args = {"-fipsmode"}},
    {.name = "FipsModeNegated", .args = {"--fipsmode"}},
    {.name = "SfxWithoutLibrary",
     .args = {"-sfx"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - sfx"},
    {.name = "FtpWithoutServer",
     .args = {"-ftp=u:p@/x"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - ftp",
     .holds = "ftp (expected: [user[:password]@]host[:port][/folder])"},
    {.name = "PlatformLacksZoneIdentifier",
     .args = {"-zoneidentifier"},
     .holds = "Invalid option for this platform: - ZoneIdentifier"},
    // Negated forms the command line takes but that mean nothing negated.
    {.name = "NegatedMaximum", .args = {"--maximum"}, .holds = "Ignoring invalid option."},
    {.name = "NegatedArchiveType",
     .args = {"--archivetype"},
     .holds = "Invalid option for this platform: - ArchiveType"},
    {.name = "NegatedSpeedIsUnknown",
     .args = {"--speed"},
     .code = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - -speed"},
    {.name = "RecipientByNameNotFound",
     .args = {"-recipient=x"},
     .code = 87,
     .velbor = "VELBOR: (E87) Certificate not found: x"},
    {.name = "DecodeDropped",
     .args = {"-decode"},
     .holds = "***  Option no longer supported: Decode"},
    {.name = "AuthenticityDropped",
     .args = {"-authenticity"},
     .holds = "***  Option no longer supported: Authenticity"},
};

// It has no state of its own: what differs between the tests comes from the row alone, so the rows
// can run in any order or singly.
class VelborcOption : public testing::TestWithParam<OptionRow> {};

// One run per row decides everything. The help text of -add serves as the marker: it is printed
// only when the parser got past the option under test, so its presence proves the option taken and
// its absence proves that the run ended there.
TEST_P(VelborcOption, GoodValuesAreTakenAndBadOnesEndTheRun) {
    OptionRow const& row = GetParam();
    // A copy, since the row is a constant shared by the table and the next line appends to the
    // list.
    std::vector<std::string> args = row.args;
    // This has to come last: the last command named is the one carried out. -add=update followed
    // by -help=add thus shows the help and adds nothing.
    args.emplace_back("-help=add");
    Outcome const run = velborc::run({.args = args, .files = row.files});
    velborc::Expect expect{.exitCode = row.code};
    // Code 1 is a warning, and the run goes on after it. TempMissingFolder, for example, must show
    // its W21 line and the help text as well.
    if (row.code <= 1) expect.holds.emplace_back("Add files to a .zip file");
    // Code 0 alone asks for an output without a VELBOR: line. For a row with code 1 that demand
    // would contradict the warning it expects.
    if (row.code == 0) expect.noVelbor = true;
    expect.velbor = row.velbor;
    // This is added to the help text expected above, not put in its place: WipeDeprecated has code
    // 0 and must show both its notice and the help.
    if (!row.holds.empty()) expect.holds.push_back(row.holds);
    // The exit code alone would not show that the run stopped at the option. PriorityTooHigh must
    // end with code 5 and without any help printed.
    if (row.code > 1) expect.lacks.emplace_back("Add files to a .zip file");
    velborc::expectRun(run, expect);
}

// The parameters are built from kOptionRows when the suite is registered, so a new row in the
// table needs no other change to become a test.
INSTANTIATE_TEST_SUITE_P(Options, VelborcOption, testing::ValuesIn(kOptionRows),
                         [](testing::TestParamInfo<OptionRow> const& info) {
                             // The row's name becomes the last part of the test's name, so one
                             // option can be picked with a filter ending in, say,
                             // /PriorityTooHigh.
                             return std::string(info.param.name);
                         });

// The value of attribute name on the element of the option file that holds
// it first; "" when there is none.
std::string attribute(std::string const& xml, std::string const& element, std::string const& name) {
    // The match keeps iterators into xml, not text of its own. That holds here because xml
    // outlives it and the result is copied out with str().
    std::smatch match;
    // The pattern stays inside one tag, since it cannot cross a closing angle bracket. The white
    // space demanded before the name keeps a longer attribute that merely ends in it from
    // matching: asking for sort does not find resort. Both arguments go into the pattern
    // unescaped, so they must be plain words without characters that are special in a regular
    // expression.
    std::regex const pattern("<" + element + "\\b[^>]*\\s" + name + "=\"([^\"]*)\"");
    // An attribute that is absent and one that is present but empty both give an empty string. A
    // caller that compares with a non-empty value therefore also checks that the attribute is
    // there.
    return std::regex_search(xml, match, pattern) ? match[1].str() : std::string();
}

// Three runs share one sandbox: the first saves the options, the second and third are given none
// of them again and can know them only from the saved file.
TEST(VelborcConfiguration, SavedOptionsAreInForceInAFreshRun) {
    // The sandbox has to live through the whole test, as the file one run writes is what the next
    // run reads.
    Sandbox home;
    // The new option character is in force as soon as it is met: the
    // options after it are written with it.
    Outcome const saved =
        home.run({.args = {"-configuration", "-optionchar=/", "/listchar=#", "/sort=name",
                           "/priority=39", "/add=update", "/error=12,-34", "/header=hello",
                           "/level=9", "/keypassphrase=topsecret", "/shred=nsa"}});
    // Fatal, because the checks below all rest on the file this run saves.
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    // Saving a passphrase must tell the user that it is only obscured in the file.
    EXPECT_TRUE(saved.holds("obscured, not encrypted")) << saved.output;
    ASSERT_TRUE(home.exists("velborc.xml")) << saved.output;
    // The file holds a passphrase that is merely obscured, so nobody but its owner may read or
    // write it.
    EXPECT_EQ(home.mode("velborc.xml"), 0600);
    std::string const xml = home.read("velborc.xml");
    EXPECT_EQ(attribute(xml, "velborc", "optionchar"), "/");
    EXPECT_EQ(attribute(xml, "velborc", "listchar"), "#");
    EXPECT_EQ(attribute(xml, "velborc", "sort"), "name");
    EXPECT_EQ(attribute(xml, "velborc", "priority"), "39");
    // The argument was 12,-34: the number with the minus sign is taken out of the list, so exactly
    // 12 is left to be saved.
    EXPECT_EQ(attribute(xml, "velborc", "warn_error"), "12");
    EXPECT_EQ(attribute(xml, "velborc", "header"), "hello");
    // The mode of -add is kept in the profile for creating archives, not on the root element as
    // the general options above are.
    EXPECT_EQ(attribute(xml, "create_profile", "mode"), "update");
    // The level is not stored in the create profile itself. That profile refers by name to a
    // compression profile, and the next check looks for the entry with this very name.
    EXPECT_EQ(attribute(xml, "create_profile", "compress_profile_ref"), "{1528-custom}");
    // Searched as literal text, because attribute() returns the first value it finds and could not
    // tell which profile it came from. The price is that the four attributes must stand side by
    // side in this order with single spaces. A change in how the file is written has to be matched
    // here.
    EXPECT_NE(xml.find("name=\"{1528-custom}\" description=\"{1529-custom}\" alg=\"deflate\" "
                       "level=\"9\""),
              std::string::npos);
    // The key passphrase is kept obscured, never as given.
    EXPECT_EQ(xml.find("topsecret"), std::string::npos);
    // This complements the check above it: a passphrase that had simply been dropped would also be
    // missing from the text, so some value must have been saved.
    EXPECT_FALSE(attribute(xml, "encrypt_profile", "key_passphrase").empty());

    // An independent parser judges the file here, since attribute() is only a text search and
    // would accept a document that is not well-formed.
    if (testsupport::onPath("xmllint")) {
        // It starts as a value that is not success, so the check below cannot pass on a status
        // that was never set.
        int status = -1;
        // The error stream is joined to the output, so the parser's complaint appears in the
        // failure message. With --noout the document itself is not printed.
        std::string const out = testsupport::runShell(
            "xmllint --noout '" + home.path("velborc.xml").string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
    } else {
        // A missing tool fails the test instead of skipping it, but not fatally: the fresh runs
        // below are still checked.
        ADD_FAILURE() << "xmllint is missing (libxml2-utils): the saved file cannot be checked";
    }

    // A fresh run reads the file: "/" is the option character now, and the
    // old one starts a bare word.
    Outcome const fresh = home.run({.args = {"/help=add"}});
    // Nothing on this command line sets the option character, so the run can succeed only if it
    // took it from the saved file.
    EXPECT_EQ(fresh.exitCode, 0) << fresh.output;
    EXPECT_TRUE(fresh.holds("Add files to a .zip file")) << fresh.output;
    // And "#" names a list file.
    Outcome const list = home.run({.args = {"/add", "a.zip", "#missing.lst"}});
    // The same code as for a list file that is missing after the default character, as in the
    // ExcludeListMissing row.
    EXPECT_EQ(list.exitCode, 18) << list.output;
    // The message names the file without the list character, which shows that "#" was taken as the
    // marker and not as part of the name.
    EXPECT_EQ(list.lastVelborLine(), "VELBOR: (E18) Could not load list file: missing.lst");
}

// With -altconfig the named file takes the place of the default one for both reading and saving.
TEST(VelborcConfiguration, AnAltConfigFileIsReadAndWrittenAsNamed) {
    Sandbox home;
    // The file has to exist beforehand, as a name that cannot be opened ends the run with code 76
    // (the AltConfigMissing row). An empty file is accepted as one without settings, while bad.xml
    // in the table is refused.
    home.write({.path = "alt.xml", .content = ""});
    Outcome const saved =
        home.run({.args = {"-configuration", "-altconfig=alt.xml", "-sort=size"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    EXPECT_EQ(attribute(home.read("alt.xml"), "velborc", "sort"), "size");
    // The file was written above without naming a mode, so this checks that a save leaves the
    // named file private too, just as it does the default one.
    EXPECT_EQ(home.mode("alt.xml"), 0600);
    // The save must go to the named file alone and not leave a second copy under the default name.
    EXPECT_FALSE(home.exists("velborc.xml"));
    // Read back by name in a later run.
    Outcome const again = home.run({.args = {"-altconfig=alt.xml", "-help=add"}});
    // What the save wrote must be acceptable to the program's own reader, or this run would end
    // with code 76 like the AltConfigNotXml row.
    EXPECT_EQ(again.exitCode, 0) << again.output;
}

// A file the program cannot parse may still hold settings the user wants to repair by hand, so the
// save has to give up and not replace it.
TEST(VelborcConfiguration, AnUnreadableOptionFileIsNeverOverwritten) {
    Sandbox home;
    // The end tag does not match the start tag. The start tag takes 8 characters and the end tag
    // 10, so the parser has read 18 and reports column 19, the position just behind them. Changing
    // this text changes the column in the message expected below.
    home.write({.path = "velborc.xml", .content = "<velbor></velborc>", .mode = 0600});
    Outcome const saved = home.run({.args = {"-configuration", "-sort=size"}});
    // The code is 16 here and not the 76 of a bad -altconfig file: it is the save that is refused.
    EXPECT_EQ(saved.exitCode, 16) << saved.output;
    // Not a file that cannot be opened: one the save will not write over.
    EXPECT_TRUE(
        saved.holds("VELBOR: (E16) Option file not saved over, as it is not a valid XML "
                    "document: Unmatched end tag at line 1, column 19:"))
        << saved.output;
    // Compared byte for byte, so a file that was cut, reformatted or added to would fail as well.
    EXPECT_EQ(home.read("velborc.xml"), "<velbor></velborc>");
}

// -add stands first and with an archive name, yet the run must be one that saves options: the
// position of -configuration does not matter.
TEST(VelborcImplicitCommand, ConfigurationWinsWhereverItStands) {
    Sandbox home;
    Outcome const run = home.run({.args = {"-add", "a.zip", "-configuration=silent"}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Exit code 0 would not tell which of the two commands ran. The saved file shows that it was
    // the configuration, and the missing archive that -add made nothing.
    EXPECT_TRUE(home.exists("velborc.xml")) << run.output;
    EXPECT_FALSE(home.exists("a.zip"));
}

// The first run puts a value that is not the default into the file, so that the second has
// something to reset.
TEST(VelborcImplicitCommand, DefaultSavesTheProgramFoldersDefaults) {
    Sandbox home;
    Outcome const saved = home.run({.args = {"-configuration=silent", "-sort=size"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    // Without this check the last one could pass on a file in which the sort order had never been
    // changed.
    EXPECT_EQ(attribute(home.read("velborc.xml"), "velborc", "sort"), "size");
    Outcome const reset = home.run({.args = {"-default"}});
    EXPECT_EQ(reset.exitCode, 0) << reset.output;
    // The default is written out as a value: had the attribute been left out, attribute() would
    // give an empty string and not "none".
    EXPECT_EQ(attribute(home.read("velborc.xml"), "velborc", "sort"), "none");
}

}  // namespace

namespace {

// The option file of the program's folder is read only when root or the
// user owns it and no one else may write it: a file others can write
// would choose the options of every run.
TEST(VelborcProgramFolder, ItsOptionFileIsReadOnlyWhenNoOneElseCanWriteIt) {
    // The option character is the probe throughout: the file says "/", so a run that understands
    // "/help=add" has read it and one that understands "-help=add" has passed it over. The steps
    // build on each other, each changing the mode of the same file or adding another file.
    Sandbox home;
    std::filesystem::create_directories(home.path("prog"));
    // The program is copied so that its own folder lies in the sandbox, where the test can place
    // an option file beside it and change its mode freely.
    std::filesystem::copy_file(VELBORC_PATH, home.path("prog/velborc"));
    // Sets the mode outright, so the copy can be run whatever mode the built program had.
    chmod(home.path("prog/velborc").c_str(), 0755);
    // Letting the program save the file gives a valid one without writing its format out here. It
    // lands in the sandbox's home first and is moved by the lines below.
    Outcome const saved = home.run({.args = {"-configuration=silent", "-optionchar=/"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    std::string const xml = home.read("velborc.xml");
    // It has to go, because a file in the home folder hides the program folder's, and the runs
    // below would then never depend on the latter.
    std::filesystem::remove(home.path("velborc.xml"));
    // Mode 0644 lets others read the file but only its owner write it, which is the accepted case.
    home.write({.path = "prog/velborc.xml", .content = xml, .mode = 0644});
    std::string const program = home.path("prog/velborc").string();

    // Each run from here on names the copied program, as the folder searched is that of the
    // program being run.
    Outcome const trusted = home.run({.args = {"/help=add"}, .program = program});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_TRUE(trusted.holds("Add files to a .zip file")) << trusted.output;

    // 0664 adds only the group's write bit: 0664 & 022 is 020. That one bit must be enough for the
    // file to be passed over.
    chmod(home.path("prog/velborc.xml").c_str(), 0664);
    Outcome const groupWritable = home.run({.args = {"-help=add"}, .program = program});
    // A file that is passed over is no error: the run goes on with the built-in options and ends
    // with code 0.
    EXPECT_EQ(groupWritable.exitCode, 0) << groupWritable.output;
    EXPECT_TRUE(groupWritable.holds("Add files to a .zip file")) << groupWritable.output;

    // 0646 takes the group's write bit away and sets the one for others: 0646 & 022 is 002. Each
    // of the two bits is thus tested without the other.
    chmod(home.path("prog/velborc.xml").c_str(), 0646);
    Outcome const otherWritable = home.run({.args = {"-help=add"}, .program = program});
    // As with the group's bit, "-" is the option character again, since the "/" in the file is not
    // taken over.
    EXPECT_EQ(otherWritable.exitCode, 0) << otherWritable.output;
    EXPECT_TRUE(otherWritable.holds("Add files to a .zip file")) << otherWritable.output;

    // The home folder's file hides the program folder's.
    chmod(home.path("prog/velborc.xml").c_str(), 0644);
    // This saves a file in the home folder with a third character, so that the two files and the
    // built-in default can be told apart.
    Outcome const homeSaved =
        home.run({.args = {"-configuration=silent", "/optionchar=+"}, .program = program});
    ASSERT_EQ(homeSaved.exitCode, 0) << homeSaved.output;
    // "+" is neither the default character nor the one in the program folder's file, which is
    // acceptable again at 0644. Only the home folder's file can make this argument an option.
    Outcome const hidden = home.run({.args = {"+help=add"}, .program = program});
    EXPECT_EQ(hidden.exitCode, 0) << hidden.output;
    EXPECT_TRUE(hidden.holds("Add files to a .zip file")) << hidden.output;
}

}  // namespace
