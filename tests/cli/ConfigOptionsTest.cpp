// The configuration command's options, as the option object saves them:
// which side (compression, extraction) each value goes to, the questions
// asked where the command line does not say, and what the option store and
// the two profiles' selection filters hold afterwards. The questions are
// answered on a pseudo-terminal, one key each, once the question shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/OptionIds.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "foundation/QzArchiveServices.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"
#include "tests/cli/OptionsAtHome.h"
#include "tests/support/ConsoleDoubles.h"

namespace {

using testsupport::ConsoleExit;
using testsupport::FakeTerminal;

// The tail that every question ends with. The answering thread counts its occurrences to know how
// many questions were asked, and the row test appends it to each expected question. sizeof
// includes the closing NUL, hence the "- 1" wherever its length is needed.
constexpr char kYesNo[] = " (<Y>es/<N>o)? ";

// Where prompts go for the test: a pipe whose reader answers the n-th
// question with the n-th key once the question is on the pipe, and types
// it again while the prompt has not taken it (a reader flushes keys typed
// before it waits); a question beyond the keys gets Esc.
class Answerer {
  public:
    // Puts the pipe's write end in place of g_hStdErr and remembers the stream that was there. If
    // pipe2 fails, writer stays null and no thread starts, so finish() has nothing to undo and
    // returns an empty string.
    Answerer(FakeTerminal& terminal, std::string keys) : terminal(terminal), keys(std::move(keys)) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        readEnd = fds[0];
        writer = fdopen(fds[1], "w");
        // A question ends without a newline, so in a buffered stream it could sit unseen while the
        // prompt already waits for its key. Unbuffered, each write reaches the reader at once.
        setvbuf(writer, nullptr, _IONBF, 0);
        saved = g_hStdErr;
        g_hStdErr = writer;
        // Started last, because run() reads readEnd and the other members from the new thread
        // straight away.
        reader = std::thread([this] { run(); });
    }
    // Covers the paths that leave a test early, such as a failed ASSERT or an exception.
    // Destroying a thread that was not joined would end the whole process.
    ~Answerer() { finish(); }
    Answerer(Answerer const&) = delete;
    Answerer& operator=(Answerer const&) = delete;

    // Everything shown on the prompt stream, once the run is over.
    std::string finish() {
        // A non-null writer also means the thread is still running. A second call, such as the
        // destructor's after an explicit finish(), skips the shutdown and only returns the text.
        if (writer) {
            // The order matters. The global is restored before its stream is closed, so nobody
            // prints to a closed FILE. Closing the write end gives the reader its end of file,
            // which lets join() return, and only then is the descriptor it polls closed.
            g_hStdErr = saved;
            std::fclose(writer);
            writer = nullptr;
            reader.join();
            close(readEnd);
        }
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }

  private:
    // The thread's loop: collect what was printed, count the questions in it, and type a key if
    // the text stops at a question. It ends when the write end is closed.
    void run() {
        size_t answered = 0;
        auto typedAt = std::chrono::steady_clock::time_point();
        char buffer[256];
        for (;;) {
            // The 50 ms limit makes the loop go round even when nothing new is printed, which is
            // what allows a key to be typed again. After the write end closes, poll reports the
            // hang-up and the read below returns 0.
            struct pollfd p = {readEnd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                ssize_t const n = ::read(readEnd, buffer, sizeof buffer);
                if (n <= 0) return;
                // This lock ends with the block. The mutex is not recursive, so it has to be free
                // again before the lock taken after the block.
                std::lock_guard<std::mutex> lock(mutex);
                shown.append(buffer, static_cast<size_t>(n));
            }
            std::lock_guard<std::mutex> lock(mutex);
            // Counted afresh from the whole text on each round, so a question that arrives split
            // over two reads is counted once its tail is complete.
            size_t asked = 0;
            for (size_t at = shown.find(kYesNo); at != std::string::npos;
                 at = shown.find(kYesNo, at + 1))
                ++asked;
            // True while the text ends in the question's tail. Once a key is accepted, its echo
            // and a newline follow the tail, so an answered question no longer counts as waiting.
            // The size check comes first because the subtraction would otherwise wrap around on a
            // short text.
            bool const waiting =
                shown.size() >= sizeof kYesNo - 1 &&
                shown.compare(shown.size() - (sizeof kYesNo - 1), std::string::npos, kYesNo) == 0;
            if (!waiting || asked == 0) continue;
            auto const now = std::chrono::steady_clock::now();
            // A new question gets its key at once. The same question gets it again only after more
            // than 500 ms without an echo. typedAt matters only in the second case, so its initial
            // value is never compared for a first question.
            if (answered < asked || now - typedAt > std::chrono::milliseconds(500)) {
                answered = asked;
                typedAt = now;
                // A question the row did not expect is answered with Esc:
                // the run ends instead of waiting.
                terminal.type(std::string(1, asked <= keys.size() ? keys[asked - 1] : '\x1b'));
            }
        }
    }

    // Held by reference, so the terminal must outlive this object; the fixture owns it.
    FakeTerminal& terminal;
    std::string keys;
    int readEnd = -1;
    FILE* writer = nullptr;
    FILE* saved = nullptr;
    std::thread reader;
    // Guards shown, which the reader thread appends to and finish() returns.
    std::mutex mutex;
    std::string shown;
};

// The filter criteria the command line can set.
constexpr uint32_t kCriteriaBits = 0x1 | 0x2 | 0x10 | 0x20 | 0x200 | 0x2000 | 0x20000 | 0x200000;

// An item of the option store after the run.
struct Stored {
    unsigned int id;
    uint32_t value;
};

// A profile's selection filter after the run: its patterns (joined by ","),
// minimum size and criteria in use.
struct Selection {
    unsigned int profile;  // QzOd::CreateFilter or QzOd::ExtractFilter
    std::wstring include{};
    std::wstring exclude{};
    uint64_t minSize = 0;
    uint32_t usage = 0;  // of kCriteriaBits
};

// A configuration run saved before the row's own, with the keys that
// answer its questions.
struct Seed {
    std::vector<std::string> args;
    std::string keys{};
};

// Designated initializers must follow the order of these fields. A row whose parse returns needs
// at least as many keys as questions, because the expected echo is read from keys by the
// question's index.
struct ConfigRow {
    char const* name;
    std::vector<Seed> seeds{};
    std::vector<std::string> args;
    std::string keys{};  // one key per question
    // The questions, in order, as they read before " (<Y>es/<N>o)? ".
    std::vector<std::string> questions{};
    std::vector<Stored> stored{};
    std::vector<Selection> selections{};
    int exitCode = -1;  // -1: the parse returns
};

// GoogleTest finds this overload by the argument's type and then prints the row's name in place of
// its raw bytes.
void PrintTo(ConfigRow const& row, std::ostream* out) {
    *out << row.name;
}

// The patterns lie one after another, each closed by a NUL, and an empty string ends the list.
// "*.c", "*.h" and the empty end give "*.c,*.h"; a null pointer gives an empty string.
std::wstring joined(wchar_t const* patterns) {
    std::wstring out;
    for (wchar_t const* p = patterns; p && *p; p += std::wcslen(p) + 1) {
        if (!out.empty()) out += L',';
        out += p;
    }
    return out;
}

class ConfigOptionsTest : public testsupport::ConsoleFixture, protected clitest::OptionsAtHome {
  protected:
    void SetUp() override {
        testsupport::ConsoleFixture::SetUp();
        // A fatal failure here ends SetUp and keeps the test body from running, so no test waits
        // on a terminal that did not open.
        ASSERT_TRUE(terminal.ok());
        g_pInput = &input;
    }
    void TearDown() override {
        // The options are dropped first, while the input and the console fixture they ran with are
        // still in place.
        options = nullptr;
        input.setTerminal(false, false);
        testsupport::ConsoleFixture::TearDown();
    }

    // Both passes of the parse over a fresh object, as main runs them.
    unsigned int parse(std::vector<std::string> args) {
        // Starting over means that a seed's values reach the next run only through what save()
        // stored, not through an object left in memory.
        start(false);
        args.insert(args.begin(), "velborc");
        // The fixture keeps the strings, so pointers into them stay valid after this call and
        // until the next parse.
        argvStore = args;
        std::vector<char*> argv;
        // Taken by reference: a copy would leave argv pointing at a string that dies with each
        // round of the loop.
        for (std::string& a : argvStore)
            argv.push_back(a.data());
        // The closing null is not part of the count. For "-add" and "a.zip" the count passed is 3
        // with the program name, while argv holds 4 entries. The second pass gets no count at all,
        // and starts after the program name.
        argv.push_back(nullptr);
        unsigned int const pre =
            options->preParseOptions(static_cast<int>(argvStore.size()), argv.data());
        if (pre) return pre;
        return options->parseOptions(argv.data() + 1);
    }

    // Looks the filter up in the current options object, so a pointer from before another parse()
    // must not be used after it.
    QzItemFilter* selection(unsigned int profile) {
        return optionObject<QzItemFilter>(options->data(), profile);
    }

    // Declared before input, which is constructed from terminal.in; members are built in this
    // order.
    FakeTerminal terminal;
    Input input{terminal.in};
    std::vector<std::string> argvStore;
};

// Each row is one test. Fields left out of stored and selections are not checked. The mask values
// are inverted bits in the upper half: 022 is 0x12, so ~(0x12 << 16) gives 0xFFEDFFFF, and the
// extraction value also clears 07000, giving 0xF1EDFFFF. Keys pair up with questions by position:
// in "nyynnnnn" the first "n" declines Include for compression and the "y" after it takes it for
// extraction, whatever order the arguments came in.
ConfigRow const kRows[] = {
    {.name = "TheDefaultCommandChangesNothing",
     .args = {"-configuration", "-default", "-overwrite=never", "-exclude=*.o", "-larger=10"},
     .stored = {{.id = QzOd::CreateOverwrite, .value = 3},
                {.id = QzOd::ExtractOverwrite, .value = 4}},
     .selections = {{.profile = QzOd::CreateFilter}, {.profile = QzOd::ExtractFilter}}},
    {.name = "AddKeepsAnIncludePatternForCompressionUnasked",
     .args = {"-configuration", "-add", "-include=*.c"},
     .selections = {{.profile = QzOd::CreateFilter, .include = L"*.c", .usage = 0x1},
                    {.profile = QzOd::ExtractFilter}}},
    {.name = "ExtractKeepsAnExcludePatternForExtractionUnasked",
     .args = {"-configuration", "-extract", "-exclude=*.o"},
     .selections = {{.profile = QzOd::CreateFilter},
                    {.profile = QzOd::ExtractFilter, .exclude = L"*.o", .usage = 0x2}}},
    {.name = "AddAndExtractKeepCriteriaForCompressionAndValuesForBoth",
     .args = {"-configuration", "-add", "-extract", "-larger=10", "-mask=022", "-altstream=all",
              "-path=none", "-overwrite=never", "-translate=unix"},
     .stored = {{.id = QzOd::AddMask, .value = 0xFFEDFFFF},
                {.id = QzOd::ExtractMask, .value = 0xF1EDFFFF},
                {.id = QzOd::AltStreamAdd, .value = 1},
                {.id = QzOd::AltStreamExtract, .value = 2},
                {.id = QzOd::PathStorage, .value = 0},
                {.id = QzOd::KeepPaths, .value = 0},
                {.id = QzOd::CreateOverwrite, .value = 0},
                {.id = QzOd::ExtractOverwrite, .value = 0},
                {.id = QzOd::CreateEOL, .value = 3},
                {.id = QzOd::ExtractEOL, .value = 3}},
     .selections = {{.profile = QzOd::CreateFilter, .minSize = 10, .usage = 0x10},
                    {.profile = QzOd::ExtractFilter}}},
    {.name = "NeitherAsksTwiceAndANoLeavesThatSideAsItWas",
     .seeds = {{.args = {"-configuration", "-extract", "-larger=5"}}},
     .args = {"-configuration", "-larger=10"},
     .keys = "yn",
     .questions = {"Apply specified Larger value for compression ",
                   "Apply specified Larger value for extraction "},
     .selections = {{.profile = QzOd::CreateFilter, .minSize = 10, .usage = 0x10},
                    {.profile = QzOd::ExtractFilter, .minSize = 5, .usage = 0x10}}},
    {.name = "TheNegatedLargerTakenForBothSidesClearsBoth",
     .seeds = {{.args = {"-configuration", "-add", "-larger=5"}},
               {.args = {"-configuration", "-extract", "-larger=7"}}},
     .args = {"-configuration", "--larger"},
     .keys = "yy",
     .questions = {"Apply specified Larger value for compression ",
                   "Apply specified Larger value for extraction "},
     .selections = {{.profile = QzOd::CreateFilter}, {.profile = QzOd::ExtractFilter}}},
    {.name = "TheNegatedExcludeTakenForExtractionOnly",
     .seeds = {{.args = {"-configuration", "-add", "-exclude=*.o"}},
               {.args = {"-configuration", "-extract", "-exclude=*.tmp"}}},
     .args = {"-configuration", "--exclude"},
     .keys = "ny",
     .questions = {"Apply specified Exclude value for compression ",
                   "Apply specified Exclude value for extraction "},
     .selections = {{.profile = QzOd::CreateFilter, .exclude = L"*.o", .usage = 0x2},
                    {.profile = QzOd::ExtractFilter}}},
    {.name = "TheNegatedIncludeDropsSavedIncludePatterns",
     .seeds = {{.args = {"-configuration", "-add", "-include=*.c"}}},
     .args = {"-configuration", "--include"},
     .keys = "yy",
     .questions = {"Apply specified Include value for compression ",
                   "Apply specified Include value for extraction "},
     .selections = {{.profile = QzOd::CreateFilter}, {.profile = QzOd::ExtractFilter}}},
    {.name = "CriteriaAreAskedInTheirOrder",
     .args = {"-configuration", "-newer=3", "-exclude=*.o", "-larger=1", "-include=*.c"},
     .keys = "nyynnnnn",
     .questions = {"Apply specified Include value for compression ",
                   "Apply specified Include value for extraction ",
                   "Apply specified Exclude value for compression ",
                   "Apply specified Exclude value for extraction ",
                   "Apply specified Larger value for compression ",
                   "Apply specified Larger value for extraction ",
                   "Apply specified Newer value for compression ",
                   "Apply specified Newer value for extraction "},
     .selections = {{.profile = QzOd::CreateFilter, .exclude = L"*.o", .usage = 0x2},
                    {.profile = QzOd::ExtractFilter, .include = L"*.c", .usage = 0x1}}},
    {.name = "ValuesAskedSideBySide",
     .args = {"-configuration", "-overwrite=never", "-path=none", "-translate=unix"},
     .keys = "ynnyyn",
     .questions = {"Apply specified Overwrite value for compression ",
                   "Apply specified Overwrite value for extraction ",
                   "Apply specified Path value for compression ",
                   "Apply specified Path value for extraction ",
                   "Apply specified Translate value for compression ",
                   "Apply specified Translate value for extraction "},
     .stored = {{.id = QzOd::CreateOverwrite, .value = 0},
                {.id = QzOd::ExtractOverwrite, .value = 4},
                {.id = QzOd::PathStorage, .value = 0},
                {.id = QzOd::KeepPaths, .value = 0},
                {.id = QzOd::CreateEOL, .value = 3},
                {.id = QzOd::ExtractEOL, .value = 0}}},
    {.name = "TheNegatedPathRecreatesPathsOnExtraction",
     .seeds = {{.args = {"-configuration", "-extract", "-path=none"}}},
     .args = {"-configuration", "--path"},
     .keys = "yy",
     .questions = {"Apply specified Path value for compression ",
                   "Apply specified Path value for extraction "},
     .stored = {{.id = QzOd::PathStorage, .value = 0}, {.id = QzOd::KeepPaths, .value = 1}}},
    {.name = "TheNegatedOverwriteStoresAlwaysForCompressionAndPromptForExtraction",
     .seeds = {{.args = {"-configuration", "-add", "-extract", "-overwrite=never"}}},
     .args = {"-configuration", "-add", "-extract", "--overwrite"},
     .stored = {{.id = QzOd::CreateOverwrite, .value = 3},
                {.id = QzOd::ExtractOverwrite, .value = 4}}},
    {.name = "ArchiveEachAsksNothingAndKeepsItsOwnMode",
     .args = {"-configuration", "-archiveeach", "-overwrite=never"},
     .stored = {{.id = QzOd::ArchiveOverwrite, .value = 0},
                {.id = QzOd::CreateOverwrite, .value = 3},
                {.id = QzOd::ExtractOverwrite, .value = 4}}},
    {.name = "TheNegatedOverwriteOfArchiveEachStoresIncrement",
     .seeds = {{.args = {"-configuration", "-archiveeach", "-overwrite=never"}}},
     .args = {"-configuration", "-add", "-archiveeach", "--overwrite"},
     .stored = {{.id = QzOd::ArchiveOverwrite, .value = 6},
                {.id = QzOd::CreateOverwrite, .value = 3}}},
    {.name = "PermissionIsForExtractionUnasked",
     .args = {"-configuration", "-permission=4000"},
     .stored = {{.id = QzOd::Permissions, .value = 04000u << 16},
                {.id = QzOd::ExtractMask, .value = 0xFFFFFFFF}}},
    {.name = "MoreIsAskedAboutEvenWithAdd",
     .args = {"-configuration", "-add", "-more=22"},
     .keys = "y",
     .questions = {"Configure More option"},
     .stored = {{.id = QzOd::PageLength, .value = 22}}},
    {.name = "MoreDeclinedKeepsTheSavedPageLength",
     .seeds = {{.args = {"-configuration", "-more=30"}, .keys = "y"}},
     .args = {"-configuration", "-more=22"},
     .keys = "n",
     .questions = {"Configure More option"},
     .stored = {{.id = QzOd::PageLength, .value = 30}}},
    {.name = "TheDisplayMaskSavedIsTheOneGivenNotTheOneAskedUnder",
     .args = {"-configuration", "-silent", "-exclude=*.o"},
     .keys = "yn",
     .questions = {"Apply specified Exclude value for compression ",
                   "Apply specified Exclude value for extraction "},
     .stored = {{.id = QzOd::DisplayMask, .value = 0}},
     .selections = {{.profile = QzOd::CreateFilter, .exclude = L"*.o", .usage = 0x2},
                    {.profile = QzOd::ExtractFilter}}},
    {.name = "EscAtAQuestionEndsTheRun",
     .args = {"-configuration", "-exclude=*.o"},
     .keys = "\x1b",
     .questions = {"Apply specified Exclude value for compression "},
     .exitCode = 255},
};

// The row parameter is added in a class of its own, so the plain tests below can use
// ConfigOptionsTest without one.
class ConfigOptions : public ConfigOptionsTest, public testing::WithParamInterface<ConfigRow> {};

// Saves the seeds, runs the row's command line once, then compares the prompt text, the exit code
// and what the options object holds. The row's own run is not saved; its results are read from
// memory.
TEST_P(ConfigOptions, SavesEachValueForTheSidesChosen) {
    ConfigRow const& row = GetParam();
    for (Seed const& seed : row.seeds) {
        // Lives for one round of the loop, so the prompt stream is restored before the next
        // Answerer remembers it.
        Answerer seedAnswers(terminal, seed.keys);
        ASSERT_EQ(parse(seed.args), 0u);
        ASSERT_TRUE(options->save());
    }
    Answerer answerer(terminal, row.keys);
    // Stays -1 if the parse returns, which is also the row's default, so a single comparison
    // covers both outcomes.
    int exitCode = -1;
    try {
        EXPECT_EQ(parse(row.args), 0u);
    } catch (ConsoleExit const& e) {
        exitCode = e.code;
    }
    // Stops the reader first, so the text is complete before it is compared.
    std::string const shown = answerer.finish();
    EXPECT_EQ(exitCode, row.exitCode) << shown;
    std::string expected;
    for (size_t i = 0; i < row.questions.size(); ++i) {
        expected += row.questions[i] + kYesNo;
        // An accepted key is echoed with a newline, so a declined page length reads "Configure
        // More option (<Y>es/<N>o)? n" and a line end. For a run that exits, no echo is expected.
        if (row.exitCode < 0) expected += std::string(1, row.keys[i]) + "\n";
    }
    // Only the beginning is compared here, because a run that exits may print more after its
    // question. Rows that return are compared in full further down.
    EXPECT_EQ(shown.substr(0, expected.size()), expected) << shown;
    // A run that exited did not finish its parse, so there are no resulting options to check.
    if (row.exitCode >= 0) return;
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(outText(), "");
    EXPECT_EQ(options->command(), QzCommand::Configuration);

    for (Stored const& item : row.stored) {
        // A value no row expects. If the call left it untouched, the comparison would fail,
        // whereas a start at 0 would pass for the many rows that expect 0.
        uint32_t value = 0xDEADBEEF;
        options->getOptInt32(item.id, &value);
        EXPECT_EQ(value, item.value) << "option-data id " << item.id;
    }
    for (Selection const& want : row.selections) {
        // Names the side in any failure below, since both profiles go through the same checks.
        SCOPED_TRACE(want.profile == QzOd::CreateFilter ? "compression" : "extraction");
        QzItemFilter* filter = selection(want.profile);
        // Fatal, because the lines below dereference the filter.
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(joined(filter->getIncludePattern()), want.include);
        EXPECT_EQ(joined(filter->getExcludePattern()), want.exclude);
        EXPECT_EQ(filter->getMinSize(), want.minSize);
        EXPECT_EQ(filter->getUsageMask() & kCriteriaBits, want.usage);
    }
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ConfigOptions, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<ConfigRow> const& info) {
                             return std::string(info.param.name);
                         });

// The create profile's filter takes the file types of the command line.
TEST_F(ConfigOptionsTest, TheFileTypesGoToTheCreateProfile) {
    // No Answerer is set up here: the file types are expected to be taken without a question.
    ASSERT_EQ(parse({"-configuration", "-filetype=+directory"}), 0u);
    QzItemFilter* filter = selection(QzOd::CreateFilter);
    ASSERT_NE(filter, nullptr);
    // The plus sign adds to the regular files instead of replacing them, so both types are
    // expected.
    EXPECT_EQ(filter->getIncludeFileTypes(), QZ_FILTER_TYPE_FILE | QZ_FILTER_TYPE_FOLDER);
}

// A run that is not a configuration never has a negated include brought
// back by the profile's filter.
TEST_F(ConfigOptionsTest, ANegatedIncludeKeepsTheProfilesPatternsOutOfARun) {
    ASSERT_EQ(parse({"-configuration", "-add", "-include=*.c"}), 0u);
    ASSERT_TRUE(options->save());
    // The control run: without the negated option the saved pattern joins x.txt, giving two
    // entries. This shows that the single entry further down is the effect of --include and not of
    // a seed that failed to save.
    ASSERT_EQ(parse({"-add", "a.zip", "x.txt"}), 0u);
    EXPECT_EQ(options->files().size(), 2u);
    ASSERT_EQ(parse({"-add", "a.zip", "x.txt", "--include"}), 0u);
    // Fatal, because the next line reads the first entry.
    ASSERT_EQ(options->files().size(), 1u);
    EXPECT_STREQ(options->files()[0].c_str(), L"x.txt");
}

}  // namespace
