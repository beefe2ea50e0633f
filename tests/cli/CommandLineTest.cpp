/*
 * Checks how a command line is read and recorded: option words are matched to ids, the option rows
 * are held to their own rules, and secrets are masked. Lookups report a status and hand the id
 * back through a reference, and most checks run over tables of input and expected result. The
 * command line record is shared by the whole process, so a test that reads it calls SetCommandLine
 * first. The remaining tests cover splitting text into tokens, the program path, elapsed time and
 * the mapping of exception codes to messages.
 */
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/OptionTable.h"
#include "cli/ProgramExit.h"

namespace {

struct LookupRow {
    char const* word;
    unsigned int result;
    uint32_t id;
};

class OptionLookup : public testing::TestWithParam<LookupRow> {};

TEST_P(OptionLookup, FindsTheRowOrSaysWhy) {
    LookupRow const& row = GetParam();
    uint32_t id = 0;
    uint32_t flags = 0;
    EXPECT_EQ(qzSearchOptionWord(row.word, id, flags), row.result) << row.word;
    // The id is compared only after a successful lookup; the 0 in the failing rows is a filler.
    if (row.result == 0) {
        EXPECT_EQ(id, row.id) << row.word;
    }
}

// A word may be cut short while it still fits one option: "pas" finds 126, but "pa" fits several
// and gives 2. A leading "-" negates, so "-move" gives 365, which is 109 plus 256. Matching stops
// at "=", and a word of digits is looked up as a number.
LookupRow const kLookups[] = {
    {.word = "add", .result = 0, .id = 1},          {.word = "Add", .result = 0, .id = 1},
    {.word = "ad", .result = 0, .id = 1},           {.word = "a", .result = 2, .id = 0},
    {.word = "pas", .result = 0, .id = 126},        {.word = "passw", .result = 0, .id = 126},
    {.word = "pa", .result = 2, .id = 0},           {.word = "-move", .result = 0, .id = 365},
    {.word = "-delete", .result = 4, .id = 0},      {.word = "204", .result = 0, .id = 35},
    {.word = "groupd", .result = 2, .id = 0},       {.word = "log=x", .result = 0, .id = 91},
    {.word = "=x", .result = 4, .id = 0},           {.word = "", .result = 4, .id = 0},
    {.word = "nosuchoption", .result = 4, .id = 0},
};

INSTANTIATE_TEST_SUITE_P(Words, OptionLookup, testing::ValuesIn(kLookups));

TEST(OptionLookup, LimitCountsNameAndValueTogether) {
    uint32_t id = 0;
    uint32_t flags = 0;
    // "add=" and 266 letters make 270 characters, the longest word accepted. One more gives status
    // 23.
    std::string const longest = "add=" + std::string(266, 'a');
    EXPECT_EQ(qzSearchOptionWord(longest.c_str(), id, flags), 0u);
    EXPECT_EQ(qzSearchOptionWord((longest + "a").c_str(), id, flags), 23u);
}

TEST(OptionLookup, ListItemsEndAtTheComma) {
    // The row with a null name ends the table, since no length is passed to the search.
    QzWordRow const words[] = {{"MD5", 2, 0}, {"SHA1", 4, 0}, {"SHA256", 8, 0}, {nullptr, 0, 0}};
    uint32_t code = 0;
    EXPECT_EQ(qzSearchOption("md5,sha1", words, QzSearchMode::ListItem, code), 0u);
    EXPECT_EQ(code, 2u);
    // "sha" fits both SHA1 and SHA256. A list reports this as 3, where an option word that fits
    // several reports 2.
    EXPECT_EQ(qzSearchOption("sha", words, QzSearchMode::ListItem, code), 3u);
    EXPECT_EQ(qzSearchOption(",md5", words, QzSearchMode::ListItem, code), 5u);
    EXPECT_EQ(qzSearchOption("sha1", words, QzSearchMode::ListItem, code), 0u);
    EXPECT_EQ(code, 4u);
}

TEST(OptionNames, NegatedFormsNameTheirOption) {
    EXPECT_STREQ(qzOptionName(365), L"Move");
    EXPECT_STREQ(qzOptionName(109), L"Move");
    EXPECT_STREQ(qzOptionName(70), L"Filter");
    // 256 is the negated form of id 0, and 0 names no option.
    EXPECT_EQ(qzOptionName(256), nullptr);
    EXPECT_EQ(qzOptionName(0), nullptr);
}

// The rows hold together: one row per id, commands below the options, a
// name for every word and help entry, and every deprecated or help
// reference names a row that can answer it.
TEST(OptionRows, EveryIdHasOneRowAndEveryReferenceARow) {
    std::set<uint32_t> ids;
    for (QzOptionRow const& row : qzOptionRows()) {
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(ids.insert(row.id).second) << "a second row";
        // Ids stay below Negated so that an id plus Negated can't be taken for the id of another
        // row.
        EXPECT_LT(row.id, QzOpt::Negated);
        // Addresses are compared, so the lookup has to return the row in the table itself and not
        // a copy.
        EXPECT_EQ(qzOptionRow(row.id), &row);
        EXPECT_EQ(qzOptionRow(row.id + QzOpt::Negated), &row);
        if (row.word || row.help.text) {
            EXPECT_NE(row.name, nullptr);
        }
        for (char const* word : row.aliases)
            EXPECT_STRNE(word, row.word);
        // The replacement has to be usable and not itself replaced, so following the reference
        // once is enough.
        if (row.replacedBy) {
            QzOptionRow const* next = qzOptionRow(row.replacedBy);
            ASSERT_NE(next, nullptr);
            EXPECT_NE(next->on, nullptr);
            EXPECT_EQ(next->replacedBy, 0u);
        }
        if (row.helpOf) {
            QzOptionRow const* shown = qzOptionRow(row.helpOf);
            ASSERT_NE(shown, nullptr);
            EXPECT_NE(shown->help.text, nullptr);
        }
        if (!row.choices.empty()) {
            EXPECT_EQ(row.choices.back().name, nullptr) << "ends the words";
        }
    }
    EXPECT_EQ(qzOptionRow(QzOpt::MaxId + 1), nullptr);
    // 200 lies within the range of ids but has no row, so a gap is answered like an id past the
    // end.
    EXPECT_EQ(qzOptionRow(200), nullptr);
}

TEST(OptionTable, HoldsEveryRowOnce) {
    // The count is fixed on purpose: adding or removing an option means changing it here.
    EXPECT_EQ(qzOptionTable().size(), 159u);
    for (size_t i = 0; i < qzOptionTable().size(); ++i)
        for (size_t j = i + 1; j < qzOptionTable().size(); ++j)
            EXPECT_STRNE(qzOptionTable()[i].name, qzOptionTable()[j].name);
}

// The start record with the secrets of the command line masked.
struct MaskRow {
    char const* argument;
    uint32_t id;
    char const* masked;
};

class SecretMask : public testing::TestWithParam<MaskRow> {};

TEST_P(SecretMask, ShowsNoSecret) {
    MaskRow const& row = GetParam();
    char program[] = "/usr/bin/velborc";
    std::string argument = row.argument;
    char* argv[] = {program, argument.data()};
    SetCommandLine(2, argv);
    std::vector<QzSecretRange> relative;
    qzFindSecretRanges(argument.c_str(), row.id, relative);
    std::vector<QzSecretRange> ranges;
    // The ranges found are relative to the argument, while the record also holds the program name.
    // That name and its blank take 17 characters, so a secret starting at 12 in "-passphrase=abc"
    // starts at 29 in the record.
    for (QzSecretRange const& r : relative)
        ranges.push_back({qzCommandLineOffset(1) + r.start, qzCommandLineOffset(1) + r.end});
    EXPECT_EQ(qzMaskCommandLine(qzGetCommandLine(), ranges),
              std::string("/usr/bin/velborc ") + row.masked + " ");
    // Wiping works in place and can't change the length of the argument, so the same ranges still
    // fit it afterwards.
    for (QzSecretRange const& r : relative)
        qzWipeArgument(argument.data(), r);
    std::string const wiped = argument;
    EXPECT_EQ(qzMaskCommandLine(wiped, relative), row.masked);
}

// The mask is three asterisks whatever the length of the secret, and an empty value gets none. A
// password runs from the first colon to the last "@", so "u:p@ss@mail" hides "p@ss".
MaskRow const kMasks[] = {
    {.argument = "-passphrase=abc", .id = 126, .masked = "-passphrase=***"},
    {.argument = "-keypassphrase=a=b", .id = 80, .masked = "-keypassphrase=***"},
    {.argument = "-passphrase=", .id = 126, .masked = "-passphrase="},
    {.argument = "-ftp=user:pw@host:21", .id = 72, .masked = "-ftp=user:***@host:21"},
    {.argument = "-ftp=user:p:w@host", .id = 72, .masked = "-ftp=user:***@host"},
    {.argument = "-mailserver=u:p@ss@mail", .id = 103, .masked = "-mailserver=u:***@mail"},
    {.argument = "-ldap=host@x:y", .id = 85, .masked = "-ldap=host@x:y"},
    {.argument = "-add=100%", .id = 1, .masked = "-add=100%"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, SecretMask, testing::ValuesIn(kMasks));

TEST(CommandLineRecord, EveryArgumentIsFollowedByABlank) {
    std::string longArg(5000, 'x');
    char a0[] = "velborc";
    char a1[] = "-add";
    char* argv[] = {a0, a1, longArg.data()};
    SetCommandLine(3, argv);
    EXPECT_EQ(std::string(qzGetCommandLine()), "velborc -add " + longArg + " ");
    qzClearCommandLine();
    EXPECT_STREQ(qzGetCommandLine(), "");
}

TEST(CommandLineTokens, KeepEmptyTokens) {
    char text[] = "a\n\nb";
    char* next = nullptr;
    // Unlike the C library's strtok_r, two delimiters side by side give an empty token between
    // them.
    EXPECT_STREQ(Qzstrtok_r(text, '\n', &next), "a");
    EXPECT_STREQ(Qzstrtok_r(nullptr, '\n', &next), "");
    EXPECT_STREQ(Qzstrtok_r(nullptr, '\n', &next), "b");
    EXPECT_EQ(Qzstrtok_r(nullptr, '\n', &next), nullptr);
}

TEST(ProgramPath, IsTheRunningFile) {
    // The name has no folder, yet the path is absolute, so it doesn't come from this argument
    // alone.
    setPgmPtr("no-such-name");
    EXPECT_EQ(qzProgramPath()[0], '/');
}

struct ElapsedRow {
    uint64_t micros;
    long ticks;
    wchar_t const* text;
};

TEST(ElapsedTime, CountsTheFractionInTicks) {
    // The ticks per second set the digits of the fraction: 50000 microseconds at 100 ticks are 5
    // ticks, written "05", and 5000 at 1000 ticks are also 5, written "005".
    ElapsedRow const rows[] = {
        {.micros = 3723050000ull, .ticks = 100, .text = L"Elapsed time 1:02:03.05"},
        {.micros = 50000ull, .ticks = 100, .text = L"Elapsed time 0:00:00.05"},
        {.micros = 5000ull, .ticks = 1000, .text = L"Elapsed time 0:00:00.005"},
        {.micros = 0, .ticks = 100, .text = L"Elapsed time 0:00:00.00"},
    };
    for (ElapsedRow const& row : rows)
        EXPECT_EQ(qzElapsedText(row.micros, row.ticks), row.text);
}

TEST(ExceptionMap, NamesTheListedCodesOnly) {
    // A message of 0 means that the code isn't mapped. The same code can be mapped with a file and
    // not without one, as 323 is, or the reverse, as 1301 is.
    struct Row {
        uint32_t code;
        bool file;
        int message;
    } const rows[] = {
        {.code = 4, .file = false, .message = 255},   {.code = 101, .file = true, .message = 100},
        {.code = 323, .file = true, .message = 92},   {.code = 323, .file = false, .message = 0},
        {.code = 1301, .file = false, .message = 34}, {.code = 1301, .file = true, .message = 0},
        {.code = 1113, .file = false, .message = 75}, {.code = 206, .file = false, .message = 0},
    };
    for (Row const& row : rows)
        EXPECT_EQ(qzMapException(QzException(row.code), row.file).message, row.message) << row.code;
}

}  // namespace
