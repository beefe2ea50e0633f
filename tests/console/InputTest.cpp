// Console input over a fake terminal and over redirected input: the line
// editor's keys, passphrases, the choice prompts, the end of input and the
// wait on non-blocking input.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/Input.h"
#include "tests/support/ConsoleDoubles.h"

namespace {

using testsupport::AnswerOnSight;
using testsupport::ConsoleFixture;
using testsupport::FakeTerminal;

// Joins a fake terminal to the Input under test and makes it the global one as well. Prompts and
// echo are read from errText(), since standard output is kept for data.
class InputTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        ASSERT_TRUE(terminal.ok());
        g_pInput = &input;
    }
    void TearDown() override {
        // Runs while terminal still exists: members are destroyed only after TearDown.
        input.setTerminal(false, false);
        ConsoleFixture::TearDown();
    }
    FakeTerminal terminal;
    Input input{terminal.in};
};

// result is what getLine returns, the number of bytes kept, and ended is what hasEnded() says
// afterwards. That is how an empty line and the end of input are told apart.
struct LineCase {
    char const* what;
    char const* keys;
    unsigned int result;
    char const* line;
    bool ended;
};

TEST_F(InputTest, LineEditorKeys) {
    LineCase const cases[] = {
        {.what = "a line", .keys = "abc\n", .result = 3, .line = "abc", .ended = false},
        {.what = "size - 1 bytes are kept, the next key ends the line",
         .keys = "abcdefgh",
         .result = 7,
         .line = "abcdefg",
         .ended = false},
        {.what = "Ctrl-W erases the last word and its blank",
         .keys = "abc def\x17\n",
         .result = 3,
         .line = "abc",
         .ended = false},
        {.what = "a second Ctrl-W empties the line",
         .keys = "abc def\x17\x17\n",
         .result = 0,
         .line = "",
         .ended = false},
        {.what = "backspace on an empty line",
         .keys = "\b\n",
         .result = 0,
         .line = "",
         .ended = false},
        {.what = "DEL erases like backspace",
         .keys = "ab\x7f"
                 "c\n",
         .result = 2,
         .line = "ac",
         .ended = false},
        {.what = "the terminal's kill character",
         .keys = "ab\x15x\n",
         .result = 1,
         .line = "x",
         .ended = false},
        {.what = "Ctrl-X erases the line",
         .keys = "ab\x18y\n",
         .result = 1,
         .line = "y",
         .ended = false},
        {.what = "Esc cancels what was typed",
         .keys = "ab\x1b",
         .result = 0,
         .line = "",
         .ended = false},
        {.what = "the end-of-file key ends the line and the input",
         .keys = "ab\x04",
         .result = 2,
         .line = "ab",
         .ended = true},
    };
    for (LineCase const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Input for each row, because the end-of-file row leaves its Input ended and such a
        // state must not reach another row.
        Input fresh(terminal.in);
        char buffer[8];
        // Filled with a letter so that a missing terminator shows. With 8 bytes, seven letters and
        // the zero fit: the h of "abcdefgh" ends the line and is not stored.
        std::memset(buffer, 'Z', sizeof buffer);
        terminal.typeLater({c.keys});
        EXPECT_EQ(c.result, fresh.getLine(nullptr, buffer, sizeof buffer, false, true));
        EXPECT_STREQ(c.line, buffer);
        EXPECT_EQ(c.ended, fresh.hasEnded());
        // Waits for this row's keys to be typed before the next row starts, so that none of them
        // run into it.
        terminal.finishTyping();
        fresh.setTerminal(false, false);
    }
}

TEST_F(InputTest, ReprintInStarModeShowsStarsOnly) {
    char buffer[16];
    // \x12 is Ctrl-R. It starts a new line and shows the two stars again, without the prompt, and
    // is not counted as part of the line.
    terminal.typeLater({"ab\x12\n"});
    EXPECT_EQ(2u, input.getLine(L"P: ", buffer, sizeof buffer, true, true));
    EXPECT_EQ("P: **\n**\n", errText());
}

TEST_F(InputTest, PassphraseVerification) {
    char buffer[MAX_PASSWD];
    // The last argument, 1, asks for a second entry. aa and bb differ, so both entries are asked
    // for afresh and the second pair matches; one retry uses up all four lines.
    terminal.typeLater({"aa\n", "bb\n", "aa\n", "aa\n"});
    EXPECT_TRUE(input.getPassword(buffer, sizeof buffer, 1));
    EXPECT_STREQ("aa", buffer);
    EXPECT_NE(std::string::npos, errText().find("Passphrases don't match!  Please try again"));
    EXPECT_EQ(std::string::npos, errText().find("aa"));
}

// An empty second entry counts as giving up, not as a mismatch: the call returns false with no
// message and no new round.
TEST_F(InputTest, AnEmptySecondEntryGivesUpAtOnce) {
    char buffer[MAX_PASSWD];
    terminal.typeLater({"aa\n", "\n"});
    EXPECT_FALSE(input.getPassword(buffer, sizeof buffer, 1));
    EXPECT_EQ(std::string::npos, errText().find("match"));
}

TEST_F(InputTest, OverwritePromptIgnoresOtherKeys) {
    // The q leaves no trace, neither echo nor a repeated question, while the r is echoed as a
    // capital.
    terminal.typeLater({"q", "r"});
    EXPECT_EQ(QzAnswer::Rename, input.promptOverwriteFile(L"a.txt"));
    // Prompts are shown on standard error: standard output may be data.
    EXPECT_EQ(
        "\nVELBOR: (W7) Warning! File: a.txt already exists.\n"
        "Overwrite (<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<I>nc/AutoIn<C>/<Esc>)? R",
        errText());
    EXPECT_EQ("", outText());
    terminal.finishTyping();
    terminal.typeLater({"\x1b"});
    EXPECT_EQ(QzAnswer::Escape, input.promptOverwriteDirectory(L"d"));
}

TEST_F(InputTest, YesNoAlwaysAsksUnderSilentAllAndRestoresTheMask) {
    // Everything is silenced, but the second argument, true, makes the question show anyway, and
    // the mask must be 0 again afterwards. Unlike the overwrite prompt, a wrong key is echoed and
    // the question is asked again.
    settings.displayMask = 0;
    terminal.typeLater({"x", "y"});
    EXPECT_TRUE(input.promptYesNo(L"Go on", true));
    EXPECT_EQ(0u, settings.displayMask);
    EXPECT_EQ("Go on (<Y>es/<N>o)? x\nGo on (<Y>es/<N>o)? y\n", errText());
}

TEST_F(InputTest, EscAtTheTextModePromptAborts) {
    terminal.typeLater({"\x1b"});
    // The file name holds a clear-screen sequence. It has to appear as the visible characters
    // \x1b, or the name would act on the terminal. Esc sets g_abort here, but the call still
    // returns.
    EXPECT_EQ(1u, input.promptAsciiBinary(L"f\x1b[2J"));
    EXPECT_TRUE(g_abort);
    EXPECT_NE(std::string::npos, errText().find("f\\x1b[2J"));
}

TEST_F(InputTest, SegmentLocationIsTheLineTyped) {
    QzString location(L"old");
    terminal.typeLater({"/mnt/b\n"});
    // Returns the length of the line typed, 6 for "/mnt/b", which replaces the old location.
    EXPECT_EQ(6u, input.promptSegmentLocation(location, 3, false, false));
    EXPECT_STREQ(L"/mnt/b", location.c_str());
    EXPECT_EQ(0u, errText().find("Enter the location of piece 3: "));
}

// A key typed the instant a question shows answers it: nothing typed once
// the question is on the screen is thrown away with the type-ahead, and
// type-ahead still goes. The passphrase is never echoed.
TEST_F(InputTest, AKeyTypedTheInstantTheQuestionShowsIsTheAnswer) {
    struct Case {
        char const* what;
        std::vector<AnswerOnSight::Answer> answers;
        // A wrong answer on purpose: if the real key were thrown away, the fallback would make
        // check fail instead of leaving the test waiting.
        char const* fallback;
        std::function<void()> check;
    };
    char buffer[MAX_PASSWD];
    Case const cases[] = {
        {.what = "yes/no",
         .answers = {{"Go on (<Y>es/<N>o)?", "y"}},
         .fallback = "n",
         .check = [&] { EXPECT_TRUE(input.promptYesNo(L"Go on", false)); }},
        {.what = "yes/no again after a wrong key",
         .answers = {{"(<Y>es/<N>o)?", "x"}, {"(<Y>es/<N>o)?", "y"}},
         .fallback = "n",
         .check = [&] { EXPECT_TRUE(input.promptYesNo(L"Go on", false)); }},
        {.what = "insert a disk",
         .answers = {{"Insert Disk #2 - Press a key", "k"}},
         .fallback = "n",
         .check = [&] { EXPECT_EQ('k', input.promptInsertDisk(2)); }},
        {.what = "insert the last disk",
         .answers = {{"Insert the LAST disk", "k"}},
         .fallback = "n",
         .check = [&] { EXPECT_EQ('k', input.promptInsertLastDisk()); }},
        {.what = "passphrase",
         .answers = {{"Passphrase?", "right\n"}},
         .fallback = "wrong\n",
         .check =
             [&] {
                 EXPECT_TRUE(input.getPassword(buffer, sizeof buffer, 0));
                 EXPECT_STREQ("right", buffer);
             }},
        {.what = "passphrase and its verification",
         .answers = {{"Passphrase?", "right\n"}, {"Passphrase?", "right\n"}},
         .fallback = "wrong\n",
         .check =
             [&] {
                 EXPECT_TRUE(input.getPassword(buffer, sizeof buffer, 1));
                 EXPECT_STREQ("right", buffer);
             }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerOnSight screen(terminal, c.answers, c.fallback);
        ASSERT_TRUE(screen.stream);
        g_hStdErr = screen.stream;
        // Typed before the question: thrown away.
        terminal.type("n");
        c.check();
        g_hStdErr = err;
        // Every listed question must have been shown and answered, which also proves that a
        // verification really asked twice.
        EXPECT_EQ(c.answers.size(), screen.answered()) << screen.text();
        EXPECT_EQ(std::string::npos, screen.text().find("right")) << screen.text();
    }
}

// Each test closes its reading end through its FILE, and TearDown closes the writing end. A test
// without a pipe leaves -1, for which close just returns an error.
class RedirectedInputTest : public ConsoleFixture {
  protected:
    // A pipe whose reading end gives EAGAIN while it is empty.
    FILE* nonBlockingPipe() {
        EXPECT_EQ(0, pipe(fds));
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        return fdopen(fds[0], "r");
    }
    void TearDown() override {
        close(fds[1]);
        ConsoleFixture::TearDown();
    }
    int fds[2] = {-1, -1};
};

TEST_F(RedirectedInputTest, EmptyInputEndsPrompts) {
    FILE* empty = std::fopen("/dev/null", "r");
    ASSERT_TRUE(empty);
    Input input(empty);
    // The first prompt meets the end of input. The later calls ask an Input that has already
    // ended: a yes/no question then ends the run with 255, and a passphrase simply fails.
    EXPECT_EQ(QzAnswer::Escape, input.promptOverwriteFile(L"a"));
    EXPECT_TRUE(input.hasEnded());
    EXPECT_EQ(255, exitOf([&] { input.promptYesNo(L"Sure", false); }));
    char buffer[MAX_PASSWD];
    EXPECT_FALSE(input.getPassword(buffer, sizeof buffer, 0));
    std::fclose(empty);
}

TEST_F(RedirectedInputTest, NonBlockingInputWaitsTheInputWaitThenEnds) {
    FILE* in = nonBlockingPipe();
    settings.inputWait = 1;
    Input input(in);
    auto const start = std::chrono::steady_clock::now();
    // A wait that runs out gives the same '\n' as the Enter key; only hasEnded() tells them apart.
    EXPECT_EQ('\n', input.getKey(false));
    auto const waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(input.hasEnded());
    // The wait is one second. The lower bound leaves some room for the clock, and the upper one is
    // wide so that a slow machine still passes.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    std::fclose(in);
}

// A pipe that stays open and silent (sleep 30 | velborc ...): a choice and
// a line wait the input wait, then end as at the end of input.
TEST_F(RedirectedInputTest, OpenSilentPipeEndsChoicesAndLinesAfterTheWait) {
    // The writing end stays open, so a plain read would block for ever; the wait has to come from
    // the Input itself.
    ASSERT_EQ(0, pipe(fds));
    FILE* in = fdopen(fds[0], "r");
    settings.inputWait = 1;
    Input input(in);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(QzAnswer::Escape, input.promptOverwriteFile(L"a"));
    EXPECT_TRUE(input.hasEnded());
    EXPECT_EQ(L"Overwrite a", std::wstring(input.unanswered().c_str()));
    // The first Input has ended for good, so the line read gets a new one on the same stream and
    // goes through its own wait.
    Input lines(in);
    char buffer[MAX_PASSWD];
    EXPECT_FALSE(lines.getPassword(buffer, sizeof buffer, 0));
    EXPECT_TRUE(lines.hasEnded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::fclose(in);
}

// A passphrase line written to the pipe is taken.
TEST_F(RedirectedInputTest, PassphraseLineFromAPipeIsTaken) {
    ASSERT_EQ(0, pipe(fds));
    FILE* in = fdopen(fds[0], "r");
    ASSERT_EQ(3, write(fds[1], "pw\n", 3));
    Input input(in);
    char buffer[MAX_PASSWD];
    EXPECT_TRUE(input.getPassword(buffer, sizeof buffer, 0));
    EXPECT_STREQ("pw", buffer);
    EXPECT_EQ(std::string::npos, outText().find("Passphrase?"));
    // The prompt and two stars for "pw" go to standard error, even though the input is a pipe.
    EXPECT_NE(std::string::npos, errText().find("Passphrase? **"));
    std::fclose(in);
}

// Answers written to a pipe are taken, as a piped passphrase is (yes |
// velborc ...); once input ends, the question is recorded as unanswered.
TEST_F(RedirectedInputTest, ChoicesFromAPipeAreTakenUntilItEnds) {
    ASSERT_EQ(0, pipe(fds));
    FILE* in = fdopen(fds[0], "r");
    // The overwrite prompt skips x and takes y, and the n is left for the next question. The third
    // question finds the pipe at its end.
    ASSERT_EQ(3, write(fds[1], "xyn", 3));
    close(fds[1]);
    // Keeps TearDown from closing this number again, which by then could belong to another open
    // file.
    fds[1] = -1;
    Input input(in);
    EXPECT_EQ(QzAnswer::Yes, input.promptOverwriteFile(L"a"));
    EXPECT_TRUE(input.unanswered().isEmpty());
    EXPECT_FALSE(input.promptYesNo(L"Sure", false));
    EXPECT_EQ(255, exitOf([&] { input.promptYesNo(L"Really\nsure", false); }));
    // The line end inside the question is recorded as a blank, so the unanswered question fits on
    // one line.
    EXPECT_EQ(L"Really sure", std::wstring(input.unanswered().c_str()));
    std::fclose(in);
}

TEST_F(RedirectedInputTest, NonBlockingInputTakesAKeyThatComesDuringTheWait) {
    FILE* in = nonBlockingPipe();
    settings.inputWait = 5;
    Input input(in);
    // Writes after 200 ms, well inside the wait of five seconds, so the key has to be picked up by
    // a wait already under way.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ssize_t const n = write(fds[1], "k", 1);
        (void)n;
    });
    EXPECT_EQ('k', input.getKey(false));
    EXPECT_FALSE(input.hasEnded());
    // Joined before TearDown closes the descriptor the thread writes to; destroying a thread that
    // was not joined would also end the process.
    writer.join();
    std::fclose(in);
}

}  // namespace
