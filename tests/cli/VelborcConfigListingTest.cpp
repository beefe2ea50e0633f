// The configuration listing as a user sees it: line by line for a fresh
// HOME, every line within 80 columns, and for one with saved settings, whose
// secrets never show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/VelborcHarness.h"

namespace {

// Splits at newlines and keeps blank lines as empty strings, which the expected layouts below rely
// on. The newline that ends the text adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linesOf(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that follow the first one equal to first.
std::vector<std::string> section(std::vector<std::string> const& lines, std::string const& first,
                                 size_t count) {
    // The search takes the first whole-line match, blanks included, so a line that merely begins
    // with the wanted text doesn't count. The matching line is itself the first of the count
    // returned.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == first) {
            // The clamp keeps the range inside the vector when the listing ends early. With 6
            // lines, a match at index 5 and a count of 3, end is 6 and one line comes back, so the
            // comparison fails on size instead of reading past the end.
            size_t const end = std::min(lines.size(), i + count);
            return {lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(end)};
        }
    // No match gives an empty vector. It can't equal the non-empty expected lists, so a missing
    // first line fails the caller's comparison.
    return {};
}

// Builds a two-column line whose right entry starts at column 40, counted from 0. "Priority = 20"
// is 13 wide and gets 27 blanks. The size test comes before the subtraction because the sizes are
// unsigned: a left part wider than 40 would otherwise wrap round to a huge count.
std::string pad(std::string const& left, std::string const& right) {
    return left + std::string(left.size() < 40 ? 40 - left.size() : 0, ' ') + right;
}

TEST(VelborcConfigListing, AFreshHomeListsEverySettingInTheLayout) {
    velborc::Outcome const out = velborc::run({.args = {"-configuration"}});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    std::vector<std::string> const lines = linesOf(out.output);
    // The width check covers the whole output, including the lines that neither of the two lists
    // below compares. The offending line is printed on failure.
    for (std::string const& line : lines)
        EXPECT_LE(line.size(), 80u) << line;

    // Pairs read across, left then right, before going down. The empty string is the blank line
    // that closes the two-column part, after which each setting has its own line. Order matters,
    // since the lists are compared position by position.
    std::vector<std::string> const summary = {
        pad("204 = Disabled", "Add = Add All Files"),
        pad("ArchiveDate = None", "CD = Normal"),
        pad("Comment = None", "Comp Method = Deflate"),
        pad("CRL = Disabled : Static", "Encode = Disabled, UUE"),
        pad("Encode (OpenPGP) = Disabled", "Extract = Extract All Files"),
        pad("FIPSMode = Disabled", "Hash = SHA-256"),
        pad("Hash (OpenPGP) = SHA-256", "ID = Disabled"),
        pad("KeyPassphrase = Disabled", "Level = Normal"),
        pad("Links = Disabled", "ListChar = @"),
        pad("Locale = Enabled", "Lowercase = Disabled"),
        pad("More = Disabled", "MoveArchive = Disabled"),
        pad("NoArchiveExtension = Disabled", "NoExtended = Disabled"),
        pad("NoFix = Disabled", "OptionChar = -"),
        pad("Owner = Disabled", "Passphrase = Disabled"),
        pad("Priority = 20", "Recurse = Disabled"),
        pad("Shortname = None", "Shred = None"),
        pad("Sort = None", "Span = None, Auto-Detect"),
        pad("Stream = Disabled", "Substitution = Disabled"),
        pad("Test = All Files", "Timeout = 30"),
        pad("Times = All", "UTF8 = Enabled"),
        pad("UsePGPName = Disabled", "View = Normal"),
        "",
        "ASCII = Disabled",
        "Authenticate = Disabled",
        "AVArgs = Disabled",
        "AVScan = Disabled",
        "Binary = Disabled",
        "Certificate = Disabled",
        "Certificate (OpenPGP) = Disabled",
        "CryptAlgorithm = Traditional",
    };
    // The compared lines must be contiguous, so one added, dropped or reordered setting shifts the
    // rest and fails here. If the first line itself changes, the section is empty, and the full
    // output in the message shows why.
    EXPECT_EQ(section(lines, summary[0], summary.size()), summary) << out.output;

    // A second block, anchored at its own first line; what stands between the two blocks is held
    // only to the width limit. Trailing blanks, as after "Destination =" and "Newer = Disabled",
    // are part of the expected text. In the indented pairs the 8 leading blanks count towards the
    // 40 columns.
    std::vector<std::string> const tail = {
        "FTP = Disabled",
        "Header = Disabled",
        "LDAP = Disabled",
        "Log = stdout",
        "LogError = stderr",
        "LogOptions = None",
        "MailBCC = Disabled",
        "MailBody = Disabled",
        "MailCC = Disabled",
        "MailFrom = Disabled",
        "MailOptions = None",
        "MailReplyTo = Disabled",
        "MailServer = Disabled",
        "MailSubject = Disabled",
        "MailTo = Disabled",
        "Permission = Disabled, 0000",
        "GroupFile = Default",
        "Recipient = Disabled",
        "Recipient (OpenPGP) = Disabled",
        "Sign = Disabled, Central directory and individual files",
        "Silent = Copying",
        "SnmpTrapHost = Disabled",
        "Strict = Disabled : KeyUsage, TimeValid, TimeNesting",
        "TS = Disabled",
        "Temp = Disabled",
        "VerifySigner = Disabled",
        "VerifySigner (OpenPGP) = Disabled",
        "Warning = None",
        "",
        "QzSFX Options",
        pad("        Create Folders = Disabled", "Display Messages = Disabled"),
        pad("        Overwrite = Prompt", "Sfx = Unavailable"),
        pad("        SfxLogfile = Disabled", "Type = EasySFX"),
        "        Destination = ",
        "        Title Bar = Disabled",
        "        RunAfter = Disabled",
        "        Program Group = Disabled",
        "        Extensions = Disabled",
        "",
        "Compression Options",
        "        After = Disabled",
        "        AltStream = None",
        "        Before = Disabled",
        "        Exclude = Disabled",
        "        FileType = Regular",
        "        Include = Disabled",
        "        Larger = Disabled, 0",
        "        Mask = 0000",
        "        Newer = Disabled ",
        "        Older = Disabled ",
        "        Overwrite = Always Overwrite",
        "        Overwrite (ArchiveEach) = Increment",
        "        Path = No Path Information",
        "        Smaller = Disabled, 18,446,744,073,709,551,615",
        "        Translate = None - No Conversion",
        "",
        "Extraction Options",
        "        After = Disabled",
        "        AltStream = Native",
    };
    EXPECT_EQ(section(lines, tail[0], tail.size()), tail) << out.output;
}

// A summary entry as wide as its column would run into the entry beside
// it: it stands on a line of its own, and the pairs go on after it.
TEST(VelborcConfigListing, AnEntryAsWideAsItsColumnTakesTheLineAlone) {
    std::string const owner23(23, 'o');  // "Owner = Enabled, " and 23: 40 wide
    std::string const owner22(22, 'o');  // 39 wide: one blank is left
    // Each row names the lines expected from the widened entry onwards, so it checks the pairing
    // that follows too. When an entry stands alone, its former neighbour moves to the left column:
    // "Passphrase" then pairs with "Priority" instead of standing beside "Owner".
    struct Row {
        char const* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // from the entry's line on
    } const rows[] = {
        {.name = "FipsMode",
         .args = {"-fipsmode"},
         .lines = {"FIPSMode = Enabled, restricted to FIPS-approved algorithms",
                   pad("Hash = SHA-256", "Hash (OpenPGP) = SHA-256"),
                   pad("ID = Disabled", "KeyPassphrase = Disabled")}},
        {.name = "OwnerFillingTheColumn",
         .args = {"-owner=" + owner23},
         .lines = {"Owner = Enabled, " + owner23, pad("Passphrase = Disabled", "Priority = 20")}},
        {.name = "OwnerLeavingOneBlank",
         .args = {"-owner=" + owner22},
         .lines = {pad("Owner = Enabled, " + owner22, "Passphrase = Disabled"),
                   pad("Priority = 20", "Recurse = Disabled")}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        // The setting goes in the same command as the listing, so the output is expected to show
        // it at once, with no earlier saving run.
        std::vector<std::string> args = {"-configuration"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        velborc::Outcome const out = velborc::run({.args = args});
        ASSERT_EQ(out.exitCode, 0) << out.output;
        EXPECT_EQ(section(linesOf(out.output), row.lines[0], row.lines.size()), row.lines)
            << out.output;
    }
}

// Both runs share one box, because the second must find what the first one saved.
TEST(VelborcConfigListing, SavedSettingsAreListedWithoutTheirSecrets) {
    velborc::Sandbox box;
    velborc::Outcome const saved =
        box.run({.args = {"-configuration", "-recurse", "-passphrase=TopSecret1",
                          "-logerror=none,syslog", "-snmptraphost=Community9@traps.example:1620",
                          "-ftp=alice:FtpSecret2@ftp.example/in", "-sort=name"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    // A later run lists what the option file keeps.
    velborc::Outcome const out = box.run({.args = {"-configuration"}});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    std::vector<std::string> const lines = linesOf(out.output);
    for (std::string const& line : lines)
        EXPECT_LE(line.size(), 80u) << line;
    // Masking leaves the rest of the value readable: the FTP user and host stay while the password
    // becomes ***, and the part before @ in the trap host is replaced as a whole. The passphrase
    // shows only as Enabled.
    for (char const* expected : {"Recurse = Enabled", "Sort = Name", "LogError = syslog",
                                 "FTP = Enabled, alice:***@ftp.example/in",
                                 "SnmpTrapHost = ***@traps.example:1620", "Passphrase = Enabled"})
        EXPECT_TRUE(out.holds(expected)) << expected << "\n" << out.output;
    // The saving run is checked as well as the later listing, since it was given the secrets on
    // its command line.
    for (char const* secret : {"TopSecret1", "FtpSecret2", "Community9"}) {
        EXPECT_FALSE(saved.holds(secret)) << secret << "\n" << saved.output;
        EXPECT_FALSE(out.holds(secret)) << secret << "\n" << out.output;
    }
}

// The scanner's switch is listed as it was saved, beside its program.
TEST(VelborcConfigListing, TheVirusScannerIsListedAsSavedOnOrOff) {
    struct Row {
        // Command lines run one after another in the same box. The last row needs two: the first
        // saves a program, the second switches the scanner off.
        std::vector<std::vector<std::string>> saves;
        // A closing newline in the expected text demands that nothing follows the state on that
        // line, so the switched-off row also proves that the program isn't listed. The row with a
        // program leaves the line's end open.
        char const* listed;
    } const rows[] = {
        {.saves = {{"-avscan"}}, .listed = "AVScan = Enabled\n"},
        {.saves = {{"-avscan=/bin/true", "-avargs=%s"}}, .listed = "AVScan = Enabled, /bin/true"},
        {.saves = {{"-avscan=/bin/true"}, {"--avscan"}}, .listed = "AVScan = Disabled\n"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.listed);
        // A new box for each row keeps one row's saved scanner settings out of the next.
        velborc::Sandbox box;
        // Taken by value because the common switches are inserted in front, and the rows are
        // const. The first row's command becomes -configuration -add -avscan.
        for (std::vector<std::string> save : row.saves) {
            save.insert(save.begin(), {"-configuration", "-add"});
            velborc::Outcome const saved = box.run({.args = save});
            ASSERT_EQ(saved.exitCode, 0) << saved.output;
        }
        velborc::Outcome const out = box.run({.args = {"-configuration"}});
        ASSERT_EQ(out.exitCode, 0) << out.output;
        EXPECT_NE(out.output.find(row.listed), std::string::npos) << out.output;
    }
}

// The heading "Compression Options" serves as the marker, as the listing of a fresh HOME is
// expected to contain it. The run must still exit with 0.
TEST(VelborcConfigListing, SilentListsNothing) {
    velborc::Outcome const out = velborc::run({.args = {"-configuration=silent"}});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_FALSE(out.holds("Compression Options")) << out.output;
}

}  // namespace
