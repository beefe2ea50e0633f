// The message table and its lines, the exit code over sequences of reports,
// which errors end the run, and the warning pause over a fake terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console/Messages.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/FileBytes.h"

namespace {

using testsupport::AnswerOnSight;
using testsupport::ConsoleFixture;
using testsupport::FakeTerminal;

struct CountingDriver : QzConsoleDriver {
    uint32_t count = 0;
    uint32_t processedCount() override { return count; }
    QzArchiveContext* archiveContext() override { return nullptr; }
};

class MessagesTest : public ConsoleFixture {
  protected:
    void TearDown() override {
        settings.driver = nullptr;
        ConsoleFixture::TearDown();
    }
    CountingDriver driver;
};

std::string narrow(std::wstring const& text) {
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

// The text with every insert replaced by the word X (and "%%" by "%").
std::string filled(wchar_t const* text, wchar_t const* insert) {
    std::wstring out;
    for (wchar_t const* p = text; *p; ++p) {
        if (p[0] == L'%' && p[1] == L'%') {
            out += L'%';
            ++p;
        } else if (p[0] == L'%' && p[1] >= L'1' && p[1] <= L'9') {
            wchar_t const* end = p + 2;
            if (*end == L'!') end = std::wcschr(end + 1, L'!');
            out += insert;
            p = end;
        } else {
            out += *p;
        }
    }
    return narrow(out);
}

// Codes above every message and the texts up to there, read through the
// table's own look-up.
constexpr int kPastTheTable = 1024;

std::vector<int> codesWithText() {
    std::vector<int> codes;
    for (int code = 0; code < kPastTheTable; ++code) {
        if (qzMessageText(code)) codes.push_back(code);
    }
    return codes;
}

// The table's rows as its source names them: the QzMsg constant of each row
// and the constants' values, so that two rows of one code (one text lost to
// the other) or a code outside the look-up's range are seen.
struct TableSource {
    std::vector<std::string> rowNames;
    std::map<std::string, int> values;
    std::string lastName;  // the constant kLastCode is
};

TableSource readTableSource() {
    TableSource source;
    char const* const dir = std::getenv("VELBORC_SOURCE_DIR");
    if (!dir) return source;
    std::string const header = testsupport::readFile(std::string(dir) + "/console/Messages.h");
    std::regex const constant(R"(constexpr int (\w+) = (\d+);)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), constant);
         it != std::sregex_iterator(); ++it) {
        source.values[(*it)[1]] = std::stoi((*it)[2]);
    }
    std::string const code = testsupport::readFile(std::string(dir) + "/console/Messages.cpp");
    size_t const begin = code.find("kMessages[] = {");
    size_t const end = code.find("\n};", begin);
    if (begin == std::string::npos || end == std::string::npos) return source;
    std::string const rows = code.substr(begin, end - begin);
    // Every row starts a line with its brace.
    std::regex const row(R"(\n\s*\{\s*(QzMsg::(\w+))?)");
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row);
         it != std::sregex_iterator(); ++it) {
        source.rowNames.push_back((*it)[2].matched ? std::string((*it)[2]) : std::string());
    }
    std::smatch last;
    if (std::regex_search(code, last, std::regex(R"(kLastCode = QzMsg::(\w+);)"))) {
        source.lastName = last[1];
    }
    return source;
}

TEST_F(MessagesTest, TheTableHoldsEachCodeOnceWithinItsBounds) {
    TableSource const source = readTableSource();
    ASSERT_FALSE(source.rowNames.empty()) << "console/Messages.cpp (VELBORC_SOURCE_DIR) is read";
    ASSERT_TRUE(source.values.count(source.lastName)) << source.lastName;
    int const last = source.values.at(source.lastName);
    std::map<int, std::string> byCode;
    for (std::string const& name : source.rowNames) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty()) << "a row names its code by its QzMsg constant";
        ASSERT_TRUE(source.values.count(name)) << "a constant of console/Messages.h";
        int const code = source.values.at(name);
        EXPECT_GE(code, 1);
        EXPECT_LE(code, last) << "past kLastCode, the look-up cannot hold it";
        auto const [at, added] = byCode.emplace(code, name);
        EXPECT_TRUE(added) << "code " << code << " also has the row of " << at->second;
        EXPECT_NE(qzMessageText(code), nullptr) << code;
    }
    // Every text the look-up gives comes from one of those rows.
    std::vector<int> const codes = codesWithText();
    EXPECT_EQ(codes.size(), byCode.size());
    EXPECT_EQ(codes.back(), last);
    for (int code : {std::numeric_limits<int>::min(), -1, 0, last + 1, kPastTheTable,
                     std::numeric_limits<int>::max()}) {
        EXPECT_EQ(qzMessageText(code), nullptr) << code;
    }
}

// What a text's inserts are: %1 to %n in turn, each with its format between
// exclamation marks (s for a text, lu for a number), or %% for a percent.
TEST_F(MessagesTest, EveryTextIsFilledAndItsInsertsWellFormed) {
    std::vector<int> const codes = codesWithText();
    ASSERT_GT(codes.size(), 100u);
    for (int code : codes) {
        SCOPED_TRACE(code);
        std::wstring const text = qzMessageText(code);
        ASSERT_FALSE(text.empty());
        EXPECT_FALSE(std::iswspace(text.front()) || std::iswspace(text.back()));
        int highest = 0;
        std::vector<bool> seen(10, false);
        for (size_t at = 0; at < text.size(); ++at) {
            if (text[at] != L'%') continue;
            ASSERT_LT(at + 1, text.size()) << "a % at the end";
            if (text[at + 1] == L'%') {
                ++at;
                continue;
            }
            ASSERT_TRUE(text[at + 1] >= L'1' && text[at + 1] <= L'9') << "a % of no insert";
            int const number = text[at + 1] - L'0';
            ASSERT_EQ(text.compare(at + 2, 1, L"!"), 0) << "insert " << number << " has a format";
            size_t const close = text.find(L'!', at + 3);
            ASSERT_NE(close, std::wstring::npos);
            std::wstring const format = text.substr(at + 3, close - at - 3);
            EXPECT_TRUE(format == L"s" || format == L"lu") << narrow(format);
            // Warnings are told with texts only.
            if (code >= QzMsg::FirstWarning) {
                EXPECT_EQ(format, L"s");
            }
            seen[number] = true;
            highest = std::max(highest, number);
            at = close;
        }
        // An error takes one insert, a warning at most two, none left out.
        EXPECT_LE(highest, code >= QzMsg::FirstWarning ? 2 : 1);
        for (int number = 1; number <= highest; ++number)
            EXPECT_TRUE(seen[number]) << "insert " << number << " is missing";
    }
}

TEST_F(MessagesTest, EveryCodeHasItsTextAndPrefix) {
    // The lines as written, before the console breaks them at its margin.
    g_bWrap = false;
    for (int code : codesWithText()) {
        SCOPED_TRACE(code);
        wchar_t const* const text = qzMessageText(code);
        std::rewind(err);
        ASSERT_EQ(0, ftruncate(fileno(err), 0));
        bool const number = std::wcsstr(text, L"!lu!") != nullptr;
        if (code < QzMsg::FirstWarning) {
            if (number)
                reportErrorMessage(code, 7u);
            else
                reportErrorMessage(code, L"X");
            EXPECT_EQ("\nVELBOR: (E" + std::to_string(code) + ") " +
                          filled(text, number ? L"7" : L"X") + "\n",
                      errText());
        } else if (std::wcsstr(text, L"%2")) {
            reportWarning(code, L"X", L"X", true);
            EXPECT_EQ("\nVELBOR: (W" + std::to_string(code - 256) + ") Warning! " +
                          filled(text, L"X") + "\n",
                      errText());
        } else {
            reportWarning(code, L"X", true);
            EXPECT_EQ("\nVELBOR: (W" + std::to_string(code - 256) + ") Warning! " +
                          filled(text, L"X") + "\n",
                      errText());
        }
    }
}

TEST_F(MessagesTest, AnErrorWithoutTextShowsThePrefixAlone) {
    // A text insert where the table's text takes a number fills nothing.
    reportErrorMessage(155, L"x");
    EXPECT_EQ("\nVELBOR: (E155) \n", errText());
}

TEST_F(MessagesTest, FatalErrorsExitAndOthersReturnByCommandAndSyntax) {
    struct {
        char const* what;
        uint32_t parseMode, command;
        int code;
        int exit;  // -1: returns
    } const cases[] = {
        {"extract in the native syntax goes on", 0, QzCommand::Extract, 12, -1},
        {"add ends the run", 0, QzCommand::Add, 12, 12},
        {"the EBS syntax ends it even while extracting", 1, QzCommand::Extract, 12, 12},
        {"the PGP syntax too", 2, QzCommand::Test, 13, 13},
        {"a listed code ends an extraction", 0, QzCommand::View, 11, 11},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        settings.parseMode = c.parseMode;
        settings.command = c.command;
        g_exitCode = 0;
        EXPECT_EQ(c.exit, exitOf([&] { reportError(c.code, L"a.txt", 1); }));
        EXPECT_EQ(c.code, g_exitCode);
    }
    EXPECT_NE(std::string::npos, errText().find("\nVELBOR: (E12) Cannot find file: a.txt\n"));
}

TEST_F(MessagesTest, NullInsertShowsNullWord) {
    EXPECT_EQ(7, exitOf([] { reportError(7, static_cast<wchar_t const*>(nullptr), 1); }));
    EXPECT_EQ("\nVELBOR: (E7) Can't create: <null>\n", errText());
}

TEST_F(MessagesTest, EndOfRun) {
    struct {
        char const* what;
        bool abort, fileCommand;
        uint32_t processed;
        int exit;
        char const* line;
    } const cases[] = {
        {"after an abort", true, true, 3, 255, "(E255) User pressed control-c"},
        {"a file command that did nothing", false, true, 0, 9, "(E9) No file(s) were processed"},
        {"a file command that processed items", false, true, 2, 0, nullptr},
        {"any other command", false, false, 0, 0, nullptr},
    };
    settings.driver = &driver;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::rewind(err);
        ASSERT_EQ(0, ftruncate(fileno(err), 0));
        g_abort = c.abort;
        settings.fileCommand = c.fileCommand;
        driver.count = c.processed;
        EXPECT_EQ(c.exit, exitOf([] { reportError(0); }));
        if (c.line) {
            EXPECT_NE(std::string::npos, errText().find(c.line));
        } else {
            EXPECT_EQ("", errText());
        }
    }
}

// Each step: an error code (reported without flag 1) or a warning code.
struct Sequence {
    char const* what;
    std::vector<int> codes;
    int exitCode;
};

TEST_F(MessagesTest, ExitCodeOverSequencesNeverDropsBelowAnError) {
    Sequence const cases[] = {
        {"nothing reported", {}, 0},
        {"a warning", {263}, 1},
        {"an error, then a warning", {12, 276}, 12},
        {"a warning, then an error", {276, 12}, 12},
        {"two errors: the last", {12, 7}, 7},
        {"an error between warnings", {263, 13, 264}, 13},
    };
    for (Sequence const& c : cases) {
        SCOPED_TRACE(c.what);
        g_exitCode = 0;
        for (int code : c.codes) {
            if (code < 256)
                reportError(code, L"f", 0);
            else
                reportWarning(code, L"f", true);
        }
        EXPECT_EQ(c.exitCode, g_exitCode);
    }
}

TEST_F(MessagesTest, OutOfMemoryTurnsTheNextErrorInto100) {
    g_memAbort = true;
    reportError(12, L"f", 0);
    EXPECT_EQ(100, g_exitCode);
    EXPECT_NE(std::string::npos, errText().find("(E100) Out of memory"));
}

TEST_F(MessagesTest, WarningsConfiguredAsErrorsEndTheRunWith73) {
    settings.warnError.set(20);  // 276
    EXPECT_EQ(-1, exitOf([] { reportWarning(264, L"a", true); }));
    EXPECT_EQ(73, exitOf([] { reportWarning(276, L"a", true); }));
    settings.warnError.reset();
    settings.flags = 0x80;
    EXPECT_EQ(73, exitOf([] { reportWarning(264, L"a", true); }));
    EXPECT_NE(std::string::npos,
              errText().find("(W8) Warning! Cannot open file: a\n\nVELBOR: (E73)"));
}

// Reports made off the console's thread wait for it, neither shown nor
// counted, and then come in one order whatever order the threads made them
// in: the warnings by number and text, then the errors.
TEST_F(MessagesTest, ReportsOfOtherThreadsWaitAndComeInOneOrder) {
    std::thread other([] {
        reportWarning(QzMsg::WarnCannotOpenFile, L"z.txt", true);
        reportError(QzMsg::CannotCreate, L"x", 0);
        reportWarning(QzMsg::WarnCannotOpenFile, L"a.txt", true);
        reportWarning(QzMsg::WarnCrcFailed, L"c.txt", true);
    });
    other.join();
    EXPECT_EQ("", errText());
    EXPECT_EQ(0, g_exitCode);
    reportDeferred();
    EXPECT_EQ(
        "\nVELBOR: (W4) Warning! File fails CRC check: c.txt\n"
        "\nVELBOR: (W8) Warning! Cannot open file: a.txt\n"
        "\nVELBOR: (W8) Warning! Cannot open file: z.txt\n"
        "\nVELBOR: (E7) Can't create: x\n",
        errText());
    EXPECT_EQ(QzMsg::CannotCreate, g_exitCode);
}

TEST_F(MessagesTest, SilencedErrorsPrintNothingButCountTheSame) {
    settings.displayMask &= ~QzDisplay::Error;
    reportWarning(264, L"a", true);
    EXPECT_EQ(1, g_exitCode);
    EXPECT_EQ(12, exitOf([] { reportError(12, L"a", 1); }));
    EXPECT_EQ("", errText());
}

TEST_F(MessagesTest, EncryptionWarningsAreRemembered) {
    reportWarning(303);
    EXPECT_EQ(303 - 256, settings.encryptionWarning);
    reportWarning(264);
    EXPECT_EQ(303 - 256, settings.encryptionWarning);
}

class WarningPauseTest : public MessagesTest {
  protected:
    void SetUp() override {
        MessagesTest::SetUp();
        ASSERT_TRUE(terminal.ok());
        g_pInput = &input;
    }
    void TearDown() override {
        input.setTerminal(false, false);
        MessagesTest::TearDown();
    }
    FakeTerminal terminal;
    Input input{terminal.in};
};

std::string const kPause =
    "\nPause - Press Space to continue, <C> to cancel pause or Esc to abort\n";

TEST_F(WarningPauseTest, AnswersOfThePause) {
    settings.flags = 0x40;
    terminal.typeLater({"x", " "});
    reportWarning(276, L"a", true);
    EXPECT_EQ("\nVELBOR: (W20) Warning! Incorrect passphrase for file: a\n" + kPause, errText());
    EXPECT_EQ(0x40, settings.flags);
    terminal.finishTyping();
    terminal.typeLater({"c"});
    reportWarning(276, L"b", true);
    EXPECT_EQ(0, settings.flags);
    // Without the pause bit only listed warnings pause.
    reportWarning(276, L"c", true);
    settings.warnPrompt.set(20);
    terminal.finishTyping();
    terminal.typeLater({"\x1b"});
    EXPECT_EQ(255, exitOf([] { reportWarning(276, L"d", true); }));
    EXPECT_TRUE(g_abort);
}

// A key typed the instant the pause shows answers it; a key typed before
// it is thrown away (a space kept would leave the pause bit set).
TEST_F(WarningPauseTest, AKeyTypedTheInstantThePauseShowsIsTaken) {
    settings.flags = 0x40;
    AnswerOnSight screen(terminal, {{"Pause - Press Space", "c"}}, " ");
    ASSERT_TRUE(screen.stream);
    FILE* const saved = g_hStdErr;
    g_hStdErr = screen.stream;
    terminal.type(" ");
    reportWarning(276, L"a", true);
    g_hStdErr = saved;
    EXPECT_EQ(1u, screen.answered()) << screen.text();
    EXPECT_EQ(0, settings.flags);
}

// Input at its end leaves no one to answer: the pause ends the run as Esc
// does instead of reading end after end.
TEST_F(WarningPauseTest, EndedInputEndsTheRunAsEscDoes) {
    FILE* const empty = std::fopen("/dev/null", "r");
    ASSERT_TRUE(empty);
    Input ended(empty);
    g_pInput = &ended;
    settings.flags = 0x40;
    EXPECT_EQ(255, exitOf([] { reportWarning(276, L"a", true); }));
    EXPECT_TRUE(g_abort);
    EXPECT_TRUE(ended.hasEnded());
    EXPECT_NE(std::string::npos, errText().find(kPause)) << errText();
    g_pInput = &input;
    std::fclose(empty);
}

TEST_F(WarningPauseTest, ExistingFilesNeverPause) {
    settings.flags = 0x40;
    reportWarning(263, L"a", true);
    reportWarning(282, L"d", true);
    EXPECT_EQ(std::string::npos, errText().find("Pause"));
    EXPECT_NE(std::string::npos, errText().find("(W7) Warning! File: a already exists."));
}

TEST_F(WarningPauseTest, APauseThatCannotAskEndsTheRunWith72) {
    settings.flags = 0x40;
    settings.displayMask &= ~QzDisplay::Input;
    EXPECT_EQ(72, exitOf([] { reportWarning(276, L"a", true); }));
}

TEST_F(MessagesTest, HelpFlagShowsTheHelpScreensAfterTheMessage) {
    settings.parseMode = 2;  // a fixed text: no keys needed
    settings.command = QzCommand::Extract;
    reportError(4, L"-bogus", 2);
    EXPECT_EQ(QzCommand::Help, settings.command);
    EXPECT_NE(std::string::npos, outText().find("Usage summary:"));
    EXPECT_EQ(4, g_exitCode);
}

}  // namespace
