// The console writer: wrapping, hard cuts, tabs near the margin, dropped CR,
// the pager's keys over a fake terminal, moving back, the window size and
// block text.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "tests/support/ConsoleDoubles.h"

namespace {

using testsupport::AnswerOnSight;
using testsupport::ConsoleFixture;
using testsupport::FakeTerminal;

// Adds nothing to ConsoleFixture but the suite's name. The writer keeps its state in globals
// (g_nColumn, g_nLineWidth, g_hStdOut and others), so a test sets those, prints, and reads the
// result with outText() or errText().
class ConsoleWriterTest : public ConsoleFixture {};

struct WrapCase {
    char const* what;
    int width;
    bool wrap;
    char const* text;
    char const* shown;
    int column;  // afterwards
    int lines;   // line ends written
};

TEST_F(ConsoleWriterTest, WrapsCutsAndExpandsAsTheTableSays) {
    WrapCase const cases[] = {
        {.what = "a run without blanks is cut after exactly the width",
         .width = 10,
         .wrap = true,
         .text = "abcdefghijklmno",
         .shown = "abcdefghij\nklmno",
         .column = 5,
         .lines = 1},
        {.what = "a blank on a full line becomes the break",
         .width = 10,
         .wrap = true,
         .text = "abcdefghij klm",
         .shown = "abcdefghij\nklm",
         .column = 3,
         .lines = 1},
        {.what = "the line breaks at its last blank",
         .width = 10,
         .wrap = true,
         .text = "abc defghijk",
         .shown = "abc\ndefghijk",
         .column = 8,
         .lines = 1},
        {.what = "CR LF is one line end, a lone CR is dropped",
         .width = 79,
         .wrap = true,
         .text = "ab\r\ncd\rxe",
         .shown = "ab\ncdxe",
         .column = 4,
         .lines = 1},
        {.what = "a tab stands for 8 blanks",
         .width = 79,
         .wrap = true,
         .text = "ab\tcd",
         .shown = "ab        cd",
         .column = 12,
         .lines = 0},
        {.what = "a tab at width - 8 or later breaks the line",
         .width = 10,
         .wrap = true,
         .text = "ab\tc",
         .shown = "ab\nc",
         .column = 1,
         .lines = 1},
        {.what = "a blank of an earlier line plays no part",
         .width = 10,
         .wrap = true,
         .text = "ab cd\nefghijklmnopq",
         .shown = "ab cd\nefghijklmn\nopq",
         .column = 3,
         .lines = 2},
        {.what = "without wrap nothing is broken",
         .width = 10,
         .wrap = false,
         .text = "abcdefghijklmno p\tq",
         .shown = "abcdefghijklmno p        q",
         .column = 26,
         .lines = 0},
        {.what = "without wrap a text of no line end runs past the width whole",
         .width = 10,
         .wrap = false,
         .text = "abcdefghijklmnop qr",
         .shown = "abcdefghijklmnop qr",
         .column = 19,
         .lines = 0},
        {.what = "without wrap a line end still ends the line and drops CR",
         .width = 10,
         .wrap = false,
         .text = "abcdefghijkl\r\nmn",
         .shown = "abcdefghijkl\nmn",
         .column = 2,
         .lines = 1},
        {.what = "an empty text writes nothing",
         .width = 10,
         .wrap = true,
         .text = "",
         .shown = "",
         .column = 0,
         .lines = 0},
    };
    for (WrapCase const& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one output file. The rewind comes with the truncation because a stream
        // left at its old offset would write the next row's text behind a gap of zero bytes.
        std::rewind(out);
        ASSERT_EQ(0, ftruncate(fileno(out), 0));
        // The column carries over from text to text. Left at 5 by the first row, it would make the
        // second row break after five letters instead of ten.
        g_nColumn = 0;
        g_nLineCount = 0;
        g_nLineWidth = c.width;
        g_bWrap = c.wrap;
        printOutput(out, c.text);
        EXPECT_EQ(c.shown, outText());
        EXPECT_EQ(c.column, g_nColumn);
        EXPECT_EQ(c.lines, g_nLineCount);
    }
}

// Covers both ways to have no stream: one passed as null, and a null g_hStdOut behind print(). The
// column stays at 4 because nothing was shown.
TEST_F(ConsoleWriterTest, NullStreamWritesNothingAndKeepsTheColumn) {
    g_nColumn = 4;
    printOutput(nullptr, "abc");
    g_hStdOut = nullptr;
    print(L"abc");
    EXPECT_EQ(4, g_nColumn);
    EXPECT_EQ("", outText());
}

std::string const kPrompt = "More - Space for next screen, Enter for next line, Esc to abort";
// How the pager wipes its prompt: back to the margin, 79 blanks over the text, and back again, so
// the next line starts at column 0.
std::string const kClear = "\r" + std::string(79, ' ') + "\r";

class PagerTest : public ConsoleWriterTest {
  protected:
    void SetUp() override {
        ConsoleWriterTest::SetUp();
        ASSERT_TRUE(terminal.ok());
        g_pInput = &input;
        g_more = true;
        g_nPageLines = 3;
        // The output file stands for a screen.
        consoleSetTerminalCheck([](FILE*) { return true; });
    }
    void TearDown() override {
        // The check set in SetUp is not part of the fixture, so it is withdrawn here; otherwise
        // later tests would also have their files taken for screens.
        consoleSetTerminalCheck(nullptr);
        input.setTerminal(false, false);
        ConsoleWriterTest::TearDown();
    }
    FakeTerminal terminal;
    // Must stay below terminal: members are built in the order of declaration, and this one takes
    // terminal.in.
    Input input{terminal.in};
};

// With three lines to a page the first stop comes after "3". The x draws no second prompt, Enter
// lets "4" out and stops again, and Space allows three more lines, of which only "5" and "6" are
// left.
TEST_F(PagerTest, SpaceShowsAScreenEnterOneLineOtherKeysNothing) {
    terminal.typeLater({"x", "\n", " "});
    print(L"1\n2\n3\n4\n5\n6\n");
    EXPECT_EQ("1\n2\n3\n" + kPrompt + kClear + "4\n" + kPrompt + kClear + "5\n6\n", outText());
}

// A key typed the instant the prompt shows is taken, each time; keys
// typed before it are not.
TEST_F(PagerTest, AKeyTypedTheInstantThePromptShowsIsTaken) {
    // Enter answers the first prompt and Space the second. Esc is the fallback, so an answer that
    // got lost would show up as an abort.
    AnswerOnSight screen(terminal, {{kPrompt, "\n"}, {kPrompt, " "}}, "\x1b");
    ASSERT_TRUE(screen.stream);
    g_hStdOut = screen.stream;
    // Typed before the prompt, so it must be dropped. If it were taken, the first stop would let
    // 4, 5 and 6 out together and the second prompt would be missing.
    terminal.type(" ");
    // exitOf gives -1 when the call returns without ending the run.
    EXPECT_EQ(-1, exitOf([] { print(L"1\n2\n3\n4\n5\n6\n"); }));
    g_hStdOut = out;
    EXPECT_EQ("1\n2\n3\n" + kPrompt + kClear + "4\n" + kPrompt + kClear + "5\n6\n", screen.text());
    EXPECT_FALSE(g_abort);
}

// A page another thread filled waits for the main thread's next byte: the
// pager runs after that one byte, not after the run of text it starts.
TEST_F(PagerTest, AWaitingPagerRunsAfterTheFirstByteOfTheNextText) {
    terminal.typeLater({" "});
    // Marks the page as full without printing anything, which is the state another thread would
    // leave behind.
    g_nLineCount = g_nPageLines;
    print(L"abc def\n");
    EXPECT_EQ("a" + kPrompt + kClear + "bc def\n", outText());
}

// Listing lines go out unwrapped, each followed by its line end: a full
// screen stops them as it stops wrapped text.
TEST_F(PagerTest, UnwrappedLinesStopAtAFullScreenToo) {
    terminal.typeLater({" "});
    g_bWrap = false;
    for (wchar_t const* line : {L"line one", L"line two", L"line three", L"line four"}) {
        print(line);
        print(L"\n");
    }
    EXPECT_EQ("line one\nline two\nline three\n" + kPrompt + kClear + "line four\n", outText());
}

// Esc does three things: it sets g_abort, switches paging off, and ends the run with 255 and its
// message on the error stream.
TEST_F(PagerTest, EscAbortsTheRunWith255) {
    terminal.typeLater({"\x1b"});
    EXPECT_EQ(255, exitOf([] { print(L"1\n2\n3\n4\n"); }));
    EXPECT_TRUE(g_abort);
    EXPECT_FALSE(g_more);
    EXPECT_EQ("\nVELBOR: (E255) User pressed control-c or control-break\n", errText());
}

// The prompt is still written, but kClear does not follow it: the run ends at the attempt to read
// a key, before the prompt would be wiped.
TEST_F(PagerTest, SilencedInputEndsTheRunWith72AtTheFirstFullScreen) {
    settings.displayMask &= ~QzDisplay::Input;
    EXPECT_EQ(72, exitOf([] { print(L"1\n2\n3\n4\n"); }));
    EXPECT_EQ("1\n2\n3\n" + kPrompt, outText());
}

TEST_F(PagerTest, NeverStopsALogFile) {
    // Log and output are the same stream here, so six lines pass a page size of three with no
    // prompt, and no key has to be typed.
    g_hLogFile = out;
    print(L"1\n2\n3\n4\n5\n6\n");
    EXPECT_EQ("1\n2\n3\n4\n5\n6\n", outText());
}

// Five steps back from column 3 give three backspaces. The limit keeps g_nColumn from going below
// 0.
TEST_F(ConsoleWriterTest, BackSpaceMovesBackAtMostTheColumn) {
    print(L"abc");
    printBackSpace(5);
    EXPECT_EQ("abc\b\b\b", outText());
    EXPECT_EQ(0, g_nColumn);
}

// A file has no cursor, so moving back is a seek. From column 2 the five steps end at the start, X
// replaces the a, and the b stays behind it, which leaves column 1.
TEST_F(ConsoleWriterTest, BackSpaceOnALogFileSeeksAndTheNextTextOverwrites) {
    settings.logTargets = QzLogTarget::File;
    print(L"ab");
    printBackSpace(5);
    print(L"X");
    EXPECT_EQ("Xb", outText().substr(0, 2));
    EXPECT_EQ(1, g_nColumn);
}

// Bytes of ASCII go out as the same text in wide characters would: wrapped
// where lines wrap, silenced with the output bit.
TEST_F(ConsoleWriterTest, AsciiBytesPrintAsTheirWideTextDoes) {
    std::string const text = "a line of forty characters, and then some\tmore\n";
    std::wstring const wide(text.begin(), text.end());
    g_nLineWidth = 20;
    for (bool wrap : {true, false}) {
        printEnableWrap(wrap);
        // Both calls append to the same file, so each output is cut out by its offset. The text
        // ends in a line end, which puts both calls at column 0 and makes them comparable.
        size_t const start = outText().size();
        print(wide.c_str());
        std::string const wanted = outText().substr(start);
        printAscii(text.data(), text.size());
        EXPECT_EQ(outText().substr(start + wanted.size()), wanted) << wrap;
        // Unwrapped, the only line end is the closing one. Wrapped at 20, an earlier one must
        // exist, which proves that the comparison above covered a real break.
        EXPECT_EQ(wanted.find('\n') != wanted.size() - 1, wrap) << "wrapped where lines wrap";
    }
    printEnableWrap(true);
    settings.displayMask = 0;
    std::string const before = outText();
    printAscii("x", 1);
    EXPECT_EQ(outText(), before);
}

// printFinishLine ends a line only if something stands on it, so the first call writes nothing.
// Without the Normal bit, printLine still shows its text but drops the line end, and printNewLine
// writes nothing.
TEST_F(ConsoleWriterTest, LineFunctionsFollowTheNormalBit) {
    printFinishLine();
    EXPECT_EQ("", outText());
    print(L"abcde");
    printFinishLine();
    EXPECT_EQ("abcde\n", outText());
    settings.displayMask &= ~QzDisplay::Normal;
    printLine(L"text");
    printNewLine();
    EXPECT_EQ("abcde\ntext", outText());
    settings.displayMask = 0;
    print(L"silent");
    printChar('x');
    EXPECT_EQ("abcde\ntext", outText());
}

TEST_F(ConsoleWriterTest, ScreenLengthOfSetAndGetMore) {
    bool on = false;
    printSetMore(true, 30);
    EXPECT_EQ(30, printGetMore(on));
    EXPECT_TRUE(on);
    // A length of 0 means "keep the one set before", so 30 is still reported.
    printSetMore(true, 0);
    EXPECT_EQ(30, printGetMore(on));
    printSetMore(false, 0);
    printGetMore(on);
    EXPECT_FALSE(on);
}

TEST_F(ConsoleWriterTest, WindowSizeOfTheTerminal) {
    FakeTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    consoleSetTerminalDescriptor(terminal.slave);
    struct {
        unsigned short rows, columns;
        int pageLines, lineWidth;
    } const cases[] = {{200, 100, 199, 99}, {0, 0, 5, 79}, {24, 30, 23, 39}, {6, 40, 5, 39}};
    for (auto const& c : cases) {
        terminal.setSize(c.rows, c.columns);
        printResetMore(false);
        EXPECT_EQ(c.pageLines, g_nPageLines) << c.rows << "x" << c.columns;
        EXPECT_EQ(c.lineWidth, g_nLineWidth) << c.rows << "x" << c.columns;
    }
    EXPECT_FALSE(g_more);
}

TEST_F(ConsoleWriterTest, WindowSizeFallsBackTo24By80WithoutATerminal) {
    // The size may also come from a terminal on standard output or error, and then the fallback
    // would not be reached.
    if (isatty(1) || isatty(2)) GTEST_SKIP() << "standard output or error is a terminal";
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // A pipe has no window size to report, so 24 by 80 applies, less one each way.
    consoleSetTerminalDescriptor(fds[0]);
    printResetMore(false);
    EXPECT_EQ(23, g_nPageLines);
    EXPECT_EQ(79, g_nLineWidth);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ConsoleWriterTest, WordWrapIndentsFirstAndNextLines) {
    // First indent 2, next indent 4, width 8. "  aaa" takes 5 columns and " bbb" would make 9, so
    // the line breaks; "    bbb" takes 7 and has no room for ccc either.
    printWordWrap(L"aaa bbb ccc", 2, 4, 8);
    EXPECT_EQ("  aaa\n    bbb\n    ccc\n", outText());
}

TEST_F(ConsoleWriterTest, WordWrapStartsParagraphsAndKeepsEmptyLines) {
    // Each paragraph starts with the first indent, 1. The next indent, 3, does not appear because
    // no line is broken, and the empty line gets no blanks at all.
    printWordWrap(L"ab\n\ncd", 1, 3, 0);
    EXPECT_EQ(" ab\n\n cd\n", outText());
}

// The column is already 10 with a width of 5, so waiting for room would loop for ever. Only
// progress is checked, not the layout.
TEST_F(ConsoleWriterTest, WordWrapAdvancesWhenNothingFits) {
    print(L"0123456789");
    printWordWrap(L"xy", 0, 0, 5);
    EXPECT_NE(std::string::npos, outText().find('y'));
}

TEST_F(ConsoleWriterTest, BottomPadsToThePagersLastLine) {
    g_nPageLines = 5;
    print(L"a\n");
    // One line end is written and the page has five lines, so four more come before the text.
    printBottom(L"end");
    EXPECT_EQ("a\n\n\n\n\nend", outText());
}

TEST_F(ConsoleWriterTest, ErrorsGoToTheErrorStreamUnlessSilenced) {
    printError(L"bad\n", false, 3);
    printErrorFormat(L"%1!s!-%2!lu!", L"x", 7u);
    EXPECT_EQ("bad\nx-7", errText());
    settings.displayMask &= ~QzDisplay::Error;
    printError(L"more", true, 1);
    EXPECT_EQ("bad\nx-7", errText());
}

TEST_F(ConsoleWriterTest, SilencedInputStopsAKeyReadWith72) {
    FakeTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    Input input(terminal.in);
    settings.displayMask &= ~QzDisplay::Input;
    // The key is already waiting, yet the run ends with 72: the Input bit decides, not whether
    // there is something to read.
    terminal.type("y");
    EXPECT_EQ(72, exitOf([&] { input.getKey(true); }));
    EXPECT_NE(std::string::npos, errText().find("(E72) VELBOR wanted user input"));
}

// Held normal output waits in its buffer, and an error written meanwhile
// sends it first: on one file (2>&1) the order stays as written.
TEST_F(ConsoleWriterTest, HeldOutputKeepsItsOrderWithErrorsOnOneFile) {
    FILE* const shared = std::tmpfile();
    ASSERT_TRUE(shared);
    // The duplicate shares the file offset but has a buffer of its own, as with 2>&1. The order in
    // the file therefore depends on which buffer is flushed first.
    FILE* const errors = fdopen(dup(fileno(shared)), "w");
    ASSERT_TRUE(errors);
    g_hStdOut = shared;
    g_hStdErr = errors;
    auto onDisk = [&] {
        char bytes[64];
        // pread sees only what has left the stream buffers, and it does not move the offset both
        // streams write at.
        ssize_t const n = pread(fileno(shared), bytes, sizeof bytes, 0);
        return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
    };
    printHoldOutput(true);
    print(L"line 1\n");
    EXPECT_EQ("", onDisk());
    printError(L"error\n", false, 0);
    print(L"line 2\n");
    EXPECT_EQ("line 1\nerror\n", onDisk());
    printHoldOutput(false);
    EXPECT_EQ("line 1\nerror\nline 2\n", onDisk());
    print(L"line 3\n");
    EXPECT_EQ("line 1\nerror\nline 2\nline 3\n", onDisk());
    // The globals go back to the fixture's streams before these two are closed, so that nothing is
    // left pointing at a closed stream.
    g_hStdOut = out;
    g_hStdErr = err;
    std::fclose(errors);
    std::fclose(shared);
}

// The listing asks first whether a name needs escaping at all: the answer
// must agree with the escape for every character, lines kept or not.
TEST(ConsoleEscapeTest, ShowsAsIsExactlyWhenTheEscapeChangesNothing) {
    for (bool const keepLines : {false, true}) {
        // Starts at 1 because a zero would end the text early and hide the b from the comparison.
        for (wchar_t c = 1; c < 0x800; ++c) {
            wchar_t const text[] = {L'a', c, L'b', 0};
            bool const same =
                QzString::compare(qzConsoleEscape(text, 3, keepLines).c_str(), text) == 0;
            EXPECT_EQ(same, qzConsoleShowsAsIs(text, 3, keepLines))
                << "character " << static_cast<unsigned>(c) << " keepLines " << keepLines;
        }
    }
    EXPECT_TRUE(qzConsoleShowsAsIs(nullptr, 0));
}

}  // namespace
