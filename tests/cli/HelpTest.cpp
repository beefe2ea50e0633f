// The help as the option rows give it: every entry's detail screen
// reachable by its name and within 80 columns, the two lists, and the
// interactive road through them with keys from redirected input.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/OptionTable.h"
#include "console/Help.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::ConsoleFixture;

class HelpTest : public ConsoleFixture {
  protected:
    static void SetUpTestSuite() {
        ConsoleFixture::SetUpTestSuite();
        qzRegisterOptionHelp();
    }
    void clear() {
        std::rewind(out);
        ASSERT_EQ(0, ftruncate(fileno(out), 0));
        g_nColumn = 0;
    }
    static void expectWithin80Columns(std::string const& text) {
        for (std::string const& line : testsupport::linesOf(text)) {
            // The pager's clearing of its prompt is not a line of the screen.
            std::string shown =
                line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
            EXPECT_LE(shown.size(), 80u) << line;
        }
    }
    std::string narrow(wchar_t const* text) {
        std::string out;
        for (; *text; ++text)
            out += static_cast<char>(*text);
        return out;
    }
};

TEST_F(HelpTest, EveryEntryIsReachableByNameAndFits80Columns) {
    settings.displayMask = 0xffff;
    g_nPageLines = 1000;  // the longest screen without the pager
    std::vector<_HELP_ENTRY> const& table = helpTable();
    ASSERT_EQ(146u, table.size());
    for (_HELP_ENTRY const& e : table) {
        std::string const name = narrow(e.name);
        SCOPED_TRACE(name);
        uint32_t id = 0;
        ASSERT_EQ(0, helpSearchName(name.c_str(), id));
        EXPECT_EQ(e.id, id);
        clear();
        printHelpEntry(id);
        std::string const screen = outText();
        EXPECT_EQ(0u, screen.find(name + "\n\n\n")) << screen;
        EXPECT_NE(std::string::npos,
                  screen.find(e.flags & QzHelpFlag::Configurable ? "CONFIGURABLE?        yes\n"
                                                                 : "CONFIGURABLE?        no\n"))
            << screen;
        EXPECT_NE(std::string::npos, screen.find("Press any key to continue or <Esc> to exit"));
        expectWithin80Columns(screen);
        EXPECT_FALSE(g_more) << "paging off after the screen";
    }
}

TEST_F(HelpTest, DetailWithoutValuesAndExample) {
    settings.displayMask = 0xffff;
    uint32_t id = 0;
    ASSERT_EQ(0, helpSearchName("fast", id));
    printHelpEntry(id);
    EXPECT_EQ(
        "Fast\n\n\n     Compress quickly at a lower ratio.\n\nCONFIGURABLE?        yes\n\n\n"
        "Press any key to continue or <Esc> to exit",
        outText());
}

// An option whose value is a word names the words it takes, and no word
// it refuses.
TEST_F(HelpTest, ValueWordsAreNamed) {
    settings.displayMask = 0xffff;
    g_nPageLines = 1000;
    struct Row {
        char const* option;
        std::vector<char const*> words;
    } const rows[] = {
        {"cryptalgorithm",
         {"traditional", "aes,128", "aes,192", "aes,256", "ae2", "3des,168", "cast,128",
          "idea,128"}},
        {"path", {"current", "none", "root", "full", "specify"}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.option);
        uint32_t id = 0;
        ASSERT_EQ(0, helpSearchName(row.option, id));
        clear();
        printHelpEntry(id);
        std::string screen = outText();
        // The screen's lines are filled: one line of text.
        for (size_t at = screen.find("\n     "); at != std::string::npos;
             at = screen.find("\n     ", at))
            screen.replace(at, 6, 1, ' ');
        for (char const* word : row.words)
            EXPECT_NE(std::string::npos, screen.find(word)) << word << "\n" << screen;
        EXPECT_EQ(std::string::npos, screen.find("relative,")) << screen;
    }
}

// The words of a table as the help names them: a signed form and a later
// word of the same code beside the word they stand for, unless they say
// what they do themselves; a table that says nothing, on one line.
TEST(WordsHelp, SynonymsStandBesideTheirWord) {
    constexpr QzWordRow kSaid[] = {
        {"ASC", 1, 0, L"up"}, {"-ASC", 2, 0},           {"SAME", 1, 0},
        {"+ASC", 1, 0},       {"LOUD", 3, 0, L"shout"}, {"-LOUD", 4, 0, L"whisper"},
        {"ODD", 5, 0},        {nullptr, 0, 0}};
    EXPECT_EQ(L"asc, -asc, same, +asc - up\n\nloud - shout\n\n-loud - whisper\n\nodd",
              qzWordsHelp(kSaid));
    constexpr QzWordRow kUnsaid[] = {{"BZ", 1, 0}, {"BZ2", 1, 0}, {"-GZ", 3, 0}, {nullptr, 0, 0}};
    EXPECT_EQ(L"bz, bz2, -gz", qzWordsHelp(kUnsaid));
}

TEST_F(HelpTest, NamesAndPrefixes) {
    uint32_t id = 0;
    EXPECT_EQ(0, helpSearchName("More", id));
    EXPECT_EQ(108u, id);
    EXPECT_EQ(2, helpSearchName("li", id));
    EXPECT_EQ(4, helpSearchName("nosuch", id));
    EXPECT_EQ(0, helpSearchName("volume", id));
    EXPECT_EQ(173u, id);
}

class InteractiveHelpTest : public HelpTest {
  protected:
    void SetUp() override {
        HelpTest::SetUp();
        ASSERT_EQ(0, pipe(fds));
        keys = fdopen(fds[0], "r");
        input = std::make_unique<Input>(keys);
        g_pInput = input.get();
        // The output file stands for a screen.
        consoleSetTerminalCheck([](FILE*) { return true; });
    }
    void TearDown() override {
        consoleSetTerminalCheck(nullptr);
        input.reset();
        std::fclose(keys);
        if (fds[1] >= 0) close(fds[1]);
        HelpTest::TearDown();
    }
    void type(std::string const& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fds[1], text.data(), text.size()));
        close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
    FILE* keys = nullptr;
    std::unique_ptr<Input> input;
};

TEST_F(InteractiveHelpTest, UsageThenListsAnswersAndDetail) {
    settings.displayMask = 0;  // help turns every bit on
    type(
        "O"
        "c\n"
        "-li\n"
        "x"
        "--more\n"
        "x"
        "nosuch\n"
        "x"
        "\x1b");
    printHelp(0);
    std::string const text = outText();
    EXPECT_EQ(0xffffu, settings.displayMask);
    EXPECT_EQ(0u, text.find("\nUsage: VELBORC [command] [options] zipfile [@list] [files...]\n"));
    size_t const options = text.find("   VELBOR Options:\n");
    size_t const commands = text.find("   VELBOR Commands:\n");
    ASSERT_NE(std::string::npos, options);
    ASSERT_NE(std::string::npos, commands);
    EXPECT_LT(options, commands);
    // 24 rows of five columns, then 8 rows of four.
    auto rowsAfter = [&](size_t at) {
        std::vector<std::string> lines = testsupport::linesOf(text.substr(at));
        size_t rows = 0;
        for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i)
            ++rows;
        return rows;
    };
    EXPECT_EQ(24u, rowsAfter(options));
    EXPECT_EQ(8u, rowsAfter(commands));
    EXPECT_NE(std::string::npos, text.find("Error - Multiple commands or options match input"));
    EXPECT_NE(std::string::npos, text.find("More\n\n\n     Pause after one full screen"));
    EXPECT_NE(std::string::npos, text.find("Error - Command or option not valid"));
    EXPECT_EQ(std::string::npos, text.find("Volume")) << "hidden entries are in no list";
    expectWithin80Columns(text);
}

TEST_F(InteractiveHelpTest, EscAtTheUsageScreenEndsTheHelp) {
    type("\x1b");
    printHelp(0);
    EXPECT_EQ(std::string::npos, outText().find("VELBOR Commands"));
}

TEST_F(InteractiveHelpTest, HelpOnOneSubjectThenTheList) {
    type(
        "k"
        "\n");
    printHelp(108);
    std::string const text = outText();
    EXPECT_EQ(0u, text.find("More\n\n\n"));
    EXPECT_NE(std::string::npos,
              text.find("AVAILABLE VALUE(S):\n\n\n"
                        "     The number of rows of information you want to define as a screen\n"
                        "\n     default - one full screen of information\n"));
    EXPECT_NE(std::string::npos,
              text.find("EXAMPLE USAGE:\n\n\n     velborc -view -more=22 save.zip\n"));
    EXPECT_NE(std::string::npos, text.find("   VELBOR Commands:\n"));
}

// On a terminal each screen and the list's question take the first key
// typed once they show; keys typed before are thrown away.
class TerminalHelpTest : public HelpTest {
  protected:
    void SetUp() override {
        HelpTest::SetUp();
        ASSERT_TRUE(terminal.ok());
        input = std::make_unique<Input>(terminal.in);
        g_pInput = input.get();
        consoleSetTerminalCheck([](FILE*) { return true; });
    }
    void TearDown() override {
        consoleSetTerminalCheck(nullptr);
        if (input) input->setTerminal(false, false);
        input.reset();
        HelpTest::TearDown();
    }
    testsupport::FakeTerminal terminal;
    std::unique_ptr<Input> input;
};

TEST_F(TerminalHelpTest, EachScreenTakesTheKeyTypedTheInstantItShows) {
    settings.displayMask = 0;  // help turns every bit on
    testsupport::AnswerOnSight screen(terminal,
                                      {{"'O' to list Options or <Esc> to exit", "c"},
                                       {"Command/Option? ", "nosuch\n"},
                                       {"Press any key to continue or <Esc> to exit", "\x1b"}},
                                      "\x1b");
    ASSERT_TRUE(screen.stream);
    g_hStdOut = screen.stream;
    terminal.type("o");  // typed ahead: not the usage screen's answer
    printHelp(0);
    g_hStdOut = out;
    std::string const text = screen.text();
    EXPECT_EQ(3u, screen.answered()) << text;
    EXPECT_NE(std::string::npos, text.find("   VELBOR Commands:\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("   VELBOR Options:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Error - Command or option not valid")) << text;
}

}  // namespace
