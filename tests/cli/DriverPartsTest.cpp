// The command driver's small parts: the preview stream's positions, the
// name substitution rules, the line reader and the wildcard test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Driver.h"
#include "cli/LineBuffer.h"
#include "cli/OptionTable.h"
#include "cli/PreviewStream.h"
#include "cli/RegExReplace.h"
#include "foundation/fstypes/QzStat.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

// --- PreviewStream ---

struct PreviewStep {
    char op;  // 'w' write n, 'b' seek from begin, 'c' from current, 'e' from end,
              // 'r' read n, 's' setSize n, 'v' reserve n
    int64_t n;
    // Position and size are checked after every step, not just at the end of the row.
    uint64_t position;  // expected afterwards
    uint64_t size;
    uint32_t result = 0;  // bytes read, checked for 'r'
};

struct PreviewRow {
    char const* name;
    std::vector<PreviewStep> steps;
};

// Seeks from the end count backwards: at size 100, 30 gives 100 - 30 = 70, -30 would give 130 and
// stops at 100, and 200 stops at 0. Seeks from the beginning stay within 0 and the size. A forward
// seek from the current position may pass the end and then raises the size: 100 + 50 makes both
// 150. Writing inside the stream leaves the size alone, while reserving 8 at position 0 moves to 8
// and cuts the size to 8.
PreviewRow const kPreview[] = {
    {.name = "WriteSeekBackWrite",
     .steps = {{'w', 100, 100, 100}, {'b', 10, 10, 100}, {'w', 4, 14, 100}}},
    {.name = "EndThenRead",
     .steps = {{'w', 100, 100, 100}, {'e', 0, 100, 100}, {'r', 20, 100, 100, 0}}},
    {.name = "BeginClamped",
     .steps = {{'w', 100, 100, 100}, {'b', -5, 0, 100}, {'b', 500, 100, 100}}},
    {.name = "FromEnd",
     .steps = {{'w', 100, 100, 100}, {'e', 30, 70, 100}, {'e', -30, 100, 100}, {'e', 200, 0, 100}}},
    {.name = "ForwardGrows", .steps = {{'w', 100, 100, 100}, {'c', 50, 150, 150}}},
    {.name = "BackFromCurrent",
     .steps = {{'w', 100, 100, 100}, {'c', -40, 60, 100}, {'c', -500, 0, 100}}},
    {.name = "ShortRead",
     .steps = {{'w', 100, 100, 100}, {'b', 90, 90, 100}, {'r', 20, 100, 100, 10}}},
    {.name = "SetSizeZero", .steps = {{'w', 100, 100, 100}, {'s', 0, 0, 0}}},
    {.name = "ReserveCutsTheEnd",
     .steps = {{'w', 100, 100, 100}, {'b', 0, 0, 100}, {'v', 8, 8, 8}}},
};

class PreviewStreamRows : public ::testing::TestWithParam<PreviewRow> {};

TEST_P(PreviewStreamRows, KeepsPositionAndSizeAndReadsZeros) {
    QzPtr<QzStream> stream = PreviewStream::create();
    // The filling is not zero, so zeros found after a read were put there by it. The 1024 bytes
    // also limit the n of a write or read step.
    std::vector<unsigned char> buffer(1024, 0xAA);
    for (PreviewStep const& step : GetParam().steps) {
        switch (step.op) {
            case 'w':
                stream->write(buffer.data(), static_cast<uint32_t>(step.n));
                break;
            case 'b':
                stream->seek(step.n, Qz_SEEK_BEGIN, 0);
                break;
            case 'c':
                stream->seek(step.n, Qz_SEEK_CURRENT, 0);
                break;
            case 'e':
                stream->seek(step.n, Qz_SEEK_END, 0);
                break;
            case 's':
                stream->setSize(static_cast<uint64_t>(step.n));
                break;
            case 'v':
                stream->reserve(static_cast<uint32_t>(step.n), 0);
                break;
            case 'r': {
                // Filled again for each read, as an earlier one may have left zeros behind.
                std::fill(buffer.begin(), buffer.end(), 0xAA);
                uint32_t const got = stream->read(buffer.data(), static_cast<uint32_t>(step.n));
                EXPECT_EQ(got, step.result);
                for (uint32_t i = 0; i < got; ++i)
                    ASSERT_EQ(buffer[i], 0) << i;
                // The byte after the last one read must be untouched. In ShortRead 20 bytes are
                // asked for at 90 of 100, 10 come back, and buffer[10] must still be 0xAA.
                if (got < buffer.size()) {
                    EXPECT_EQ(buffer[got], 0xAA);
                }
                break;
            }
        }
        EXPECT_EQ(stream->tell(), step.position) << step.op << step.n;
        QzStat stat;
        stream->getStat(&stat);
        EXPECT_EQ(stat.getSize(), step.size) << step.op << step.n;
    }
    EXPECT_FALSE(stream->clone());
    EXPECT_EQ(stream->getSegmentCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Positions, PreviewStreamRows, ::testing::ValuesIn(kPreview),
                         [](auto const& info) { return std::string(info.param.name); });

// --- Name substitution ---

struct RenameRow {
    char const* name;
    std::vector<wchar_t const*> rules;
    wchar_t const* input;
    wchar_t const* output;
    // The sum over all the rules: in RulesInOrder a becomes b and then c, which counts 2.
    int replacements;
};

// The first character of a rule is its delimiter, so |/|_| replaces slashes without escaping them.
// In EmptyMatchStepsOn x* matches nothing before a, b and c; each time a dash is written and one
// character copied, and the end of the text gives no further match. In EmptyMatchBesideMatch b* on
// abbc gives a dash and a, one dash for bb, then a dash and c: -a--c with 3 replacements.
RenameRow const kRenames[] = {
    {.name = "EveryMatch",
     .rules = {L"/a/b/"},
     .input = L"banana",
     .output = L"bbnbnb",
     .replacements = 3},
    {.name = "StartOnlyOnce",
     .rules = {L"/^a/x/"},
     .input = L"aaa",
     .output = L"xaa",
     .replacements = 1},
    {.name = "OtherDelimiter",
     .rules = {L"|/|_|"},
     .input = L"a/b/c",
     .output = L"a_b_c",
     .replacements = 2},
    {.name = "IgnoreCase",
     .rules = {L"/A/x/i"},
     .input = L"abc",
     .output = L"xbc",
     .replacements = 1},
    {.name = "EscapedDelimiterInPattern",
     .rules = {L"/a\\/b/x/"},
     .input = L"za/bz",
     .output = L"zxz",
     .replacements = 1},
    {.name = "EscapedDelimiterInReplacement",
     .rules = {L"/a/x\\/y/"},
     .input = L"bab",
     .output = L"bx/yb",
     .replacements = 1},
    {.name = "RulesInOrder",
     .rules = {L"/a/b/", L"/b/c/"},
     .input = L"a",
     .output = L"c",
     .replacements = 2},
    {.name = "NoMatch", .rules = {L"/q/x/"}, .input = L"abc", .output = L"abc", .replacements = 0},
    // An empty match replaces and steps one character on: the rewriting ends.
    {.name = "EmptyMatchStepsOn",
     .rules = {L"/x*/-/"},
     .input = L"abc",
     .output = L"-a-b-c",
     .replacements = 3},
    {.name = "EmptyMatchBesideMatch",
     .rules = {L"/b*/-/"},
     .input = L"abbc",
     .output = L"-a--c",
     .replacements = 3},
};

class RenameRows : public ::testing::TestWithParam<RenameRow> {};

TEST_P(RenameRows, RewriteTheName) {
    RegExReplaceList list;
    for (wchar_t const* rule : GetParam().rules)
        ASSERT_TRUE(list.add(rule)) << testsupport::narrow(rule);
    QzString name(GetParam().input);
    // match() rewrites the name in place and returns the count, so both have to be checked.
    EXPECT_EQ(list.match(name), GetParam().replacements);
    EXPECT_STREQ(name.c_str(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Rules, RenameRows, ::testing::ValuesIn(kRenames),
                         [](auto const& info) { return std::string(info.param.name); });

// Covers an empty text, a missing closing delimiter, a backslash as delimiter, a pattern that does
// not compile, and endings other than a plain i. A refused rule must not leave a partial entry in
// the list.
TEST(RenameRules, TextsThatAreNoRuleLeaveTheListAsItIs) {
    for (wchar_t const* text :
         {L"", L"/a/x/I", L"/a/x", L"/a", L"\\a\\b\\", L"/a(/x/", L"/a/x/ii i"}) {
        RegExReplaceList list;
        EXPECT_FALSE(list.add(text)) << testsupport::narrow(text);
        EXPECT_TRUE(list.empty());
    }
    // The boundary for the replacement: 1024 characters are refused and 1023 are taken.
    std::wstring longReplacement = L"/a/" + std::wstring(1024, L'x') + L"/";
    RegExReplaceList list;
    EXPECT_FALSE(list.add(longReplacement.c_str()));
    std::wstring longest = L"/a/" + std::wstring(1023, L'x') + L"/";
    EXPECT_TRUE(list.add(longest.c_str()));
}

// --- Line reader ---

class LineReader : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkstemp puts the chosen name in place of the Xs. It also
        // creates the file; the descriptor is closed as write() opens the file again by its path.
        char name[] = "/tmp/velborc-lines-XXXXXX";
        int const fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }
    // Binary mode keeps the bytes as given. The name hides the POSIX write() within the fixture's
    // tests, so the pipe test has to call ::write.
    void write(std::string const& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Reads until getLine() returns false. The size is passed on as the buffer's limit, so a small
    // one shows how long lines are cut.
    std::vector<std::string> lines(uint32_t flags, uint32_t size = 4096) {
        QzLineBuffer reader;
        EXPECT_TRUE(reader.open(path.c_str(), nullptr));
        std::vector<std::string> out;
        std::vector<char> buffer(size);
        while (reader.getLine(buffer.data(), size, flags))
            out.emplace_back(buffer.data());
        return out;
    }
    std::string path;
};

TEST_F(LineReader, PassesOverEmptyLinesAndReturnsALastLineWithoutEnd) {
    write("a\n\nb\nc");
    EXPECT_EQ(lines(0), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LineReader, DropsTheCarriageReturnOfCrLfLines) {
    write("a\r\n\r\nb\r\n");
    EXPECT_EQ(lines(0), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LineReader, TrimRemovesTrailingBlanksAndPassesOverBlankLines) {
    // The first line is nothing but blanks and vanishes once trimmed. The last one has a blank and
    // a carriage return but no newline, and loses both.
    write(" \t \nx \t\nlast \r");
    EXPECT_EQ(lines(QzLineBuffer::kTrim), (std::vector<std::string>{"x", "last"}));
}

TEST_F(LineReader, ALineAcrossBlocksComesBackWhole) {
    std::string const longLine(3000, 'q');
    // The long line fills bytes 6 to 3005, so it crosses any block boundary in between, such as
    // 1024 or 2048.
    write("start\n" + longLine + "\nend\n");
    EXPECT_EQ(lines(0), (std::vector<std::string>{"start", longLine, "end"}));
}

TEST_F(LineReader, ALineLongerThanTheBufferNeverOverrunsIt) {
    write(std::string(50, 'z') + "\n");
    // 16 bytes include the closing zero, so a piece holds at most 15 letters and 50 letters need
    // at least four pieces. The joined text shows that no letter is lost or doubled at a cut.
    std::vector<std::string> const got = lines(0, 16);
    std::string joined;
    for (std::string const& piece : got) {
        EXPECT_LE(piece.size(), 15u);
        joined += piece;
    }
    EXPECT_EQ(joined, std::string(50, 'z'));
}

TEST_F(LineReader, StandardInputStaysOpenAfterClose) {
    write("from stdin\n");
    // Keeps the real standard input, so that it can be put back for the tests that follow in this
    // process.
    int const saved = dup(0);
    int const fd = open(path.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    {
        // The inner block ends the reader's life before the check, so neither close() nor the
        // destructor may close descriptor 0.
        QzLineBuffer reader;
        ASSERT_TRUE(reader.open("-", nullptr));
        char buffer[64];
        ASSERT_TRUE(reader.getLine(buffer, sizeof buffer, 0));
        EXPECT_STREQ(buffer, "from stdin");
        reader.close();
    }
    // F_GETFD fails with -1 on a closed descriptor, so any other result means that it is still
    // open.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    dup2(saved, 0);
    close(saved);
}

TEST_F(LineReader, ANonBlockingInputWithoutDataIsNotTheEnd) {
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    // dup2 shares the open file description, so the flag also holds for descriptor 0. The write
    // end stays open throughout: an empty pipe then reports that no data is there yet, whereas a
    // closed one would report the end.
    fcntl(pipes[0], F_SETFL, O_NONBLOCK);
    int const saved = dup(0);
    dup2(pipes[0], 0);
    {
        QzLineBuffer reader;
        ASSERT_TRUE(reader.open("-", nullptr));
        char buffer[64];
        // False means here that there is no line yet. The same reader must deliver the line once
        // it is written, so it may not remember this as the end of the input.
        EXPECT_FALSE(reader.getLine(buffer, sizeof buffer, 0));
        ASSERT_EQ(::write(pipes[1], "late\n", 5), 5);
        EXPECT_TRUE(reader.getLine(buffer, sizeof buffer, 0));
        EXPECT_STREQ(buffer, "late");
    }
    dup2(saved, 0);
    close(saved);
    close(pipes[0]);
    close(pipes[1]);
}

// --- Wide word tables ---

TEST(WideLookup, FollowsTheNarrowRuleWithWideCharacters) {
    // The row with nullptr ends the table. Its words are in capitals, and lower-case input matches
    // them, including the accented letters.
    QzWordRowW const table[] = {
        {L"LINUX", 1}, {L"LINUX64", 2}, {L"SOLARIS", 3}, {L"\u00C9T\u00C9", 4}, {nullptr, 0}};
    // Result 0 is a match, 3 a word that begins more than one row, and 5 a word that begins none
    // or is empty. The value is compared only for result 0.
    struct {
        wchar_t const* word;
        unsigned int result;
        uint32_t value;
    } const rows[] = {
        {L"linux", 0, 1},                       // exact beats the longer row it prefixes
        {L"LINUX6", 0, 2},                      // the only prefix
        {L"lin", 3, 0},                         // a prefix of two rows
        {L"sol", 0, 3},    {L"\u00E9t", 0, 4},  // wide upper-casing
        {L"x", 5, 0},      {L"=linux", 5, 0},  {L"", 5, 0},
    };
    for (auto const& row : rows) {
        uint32_t value = 0;
        unsigned int const result = qzSearchOptionW(row.word, table, QzSearchMode::Value, value);
        EXPECT_EQ(result, row.result) << testsupport::narrow(row.word);
        if (result == 0) {
            EXPECT_EQ(value, row.value) << testsupport::narrow(row.word);
        }
    }
    // As a word that matches no row this would give 5, so 23 shows that the length is refused in
    // its own right.
    std::wstring const tooLong(271, L'L');
    uint32_t value = 0;
    EXPECT_EQ(qzSearchOptionW(tooLong.c_str(), table, QzSearchMode::Value, value), 23u);
}

// --- Wildcards ---

TEST(WildCards, OnlyUnescapedStarsAndQuestionMarksCount) {
    // In the text itself, a\* holds an escaped star and is not wild. In a\\* the first backslash
    // escapes the second, which leaves the star free, so it is wild.
    struct {
        wchar_t const* text;
        bool wild;
    } const rows[] = {{L"a*", true},     {L"?b", true},     {L"plain", false}, {L"a\\*", false},
                      {L"a\\?b", false}, {L"a\\\\*", true}, {L"", false}};
    for (auto const& row : rows)
        EXPECT_EQ(hasWildCard(row.text), row.wild) << testsupport::narrow(row.text);
}

}  // namespace
