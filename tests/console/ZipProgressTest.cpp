// The progress listeners over synthetic phase reports: per-file lines with
// their field, ratio and " OK", phase lines, warnings and the hand-off of
// fatal errors, and the multi-threaded variant's reports from a worker.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "console/ZipProgress.h"
#include "tests/support/ConsoleDoubles.h"

namespace {

using testsupport::ConsoleFixture;
using testsupport::FakeItem;

enum Kind { Begin, Progress, End };

struct Report {
    Kind kind;
    uint32_t phase;
    bool withItem = true;
    wchar_t const* text = nullptr;
    uint64_t value = 0;  // total, done or result
    uint64_t total = 0;  // of a progress report
};

struct ProgressCase {
    char const* what;
    uint32_t itemFlags;
    uint32_t clearMask;  // display bits cleared
    uint32_t command;
    std::vector<Report> reports;
    char const* out;
    char const* err;
    unsigned int lastAnswer;
    uint32_t handedOff;  // g_progressErrorCode
    // The output is a terminal, where backspaces take characters back;
    // else a file or a pipe, which keeps every character.
    bool terminal = true;
};

// The terminal check of the console, put back when the test ends.
class TerminalCheck {
  public:
    explicit TerminalCheck(bool terminal) {
        consoleSetTerminalCheck(terminal ? +[](FILE*) { return true; }
                                         : +[](FILE*) { return false; });
    }
    ~TerminalCheck() { consoleSetTerminalCheck(nullptr); }
    TerminalCheck(TerminalCheck const&) = delete;
    TerminalCheck& operator=(TerminalCheck const&) = delete;
};

std::string const BS3 = "\b\b\b";

// The reports of a file saved and compressed, halfway reported; then
// storing, when the data is stored after all, and the ends of the file.
std::vector<Report> compressedFile(std::vector<Report> const& storing) {
    std::vector<Report> reports = {{Begin, 15},
                                   {Begin, 9},
                                   {Begin, 2, true, nullptr, 100},
                                   {Progress, 2, true, nullptr, 50, 100},
                                   {End, 2}};
    reports.insert(reports.end(), storing.begin(), storing.end());
    reports.insert(reports.end(), {{End, 9}, {End, 15}});
    return reports;
}

class ZipProgressTest : public ConsoleFixture {
  protected:
    unsigned int run(ZipProgress& listener, QzArchiveItem* item,
                     std::vector<Report> const& reports) {
        unsigned int answer = 0;
        for (Report const& r : reports) {
            QzArchiveItem* it = r.withItem ? item : nullptr;
            auto const phase = static_cast<Qz_PROGRESS>(r.phase);
            if (r.kind == Begin)
                answer = listener.onProgressBegin(nullptr, it, phase, r.text, r.value);
            else if (r.kind == Progress)
                answer = listener.onProgress(nullptr, it, phase, r.text, r.value, r.total);
            else
                answer = listener.onProgressEnd(nullptr, it, phase, r.text,
                                                static_cast<unsigned int>(r.value));
        }
        return answer;
    }
    QzPtr<FakeItem> item(uint32_t flags) {
        QzPtr<FakeItem> fake = FakeItem::create(L"a.txt");
        fake->setFlags(flags, 0xFFFFFFFF);
        fake->setSize(100);
        fake->setCompressSize(40);
        return fake;
    }
};

TEST_F(ZipProgressTest, LinesOfSyntheticPhaseReports) {
    ProgressCase const cases[] = {
        {.what = "an added file: line, percentage, ratio, done",
         .itemFlags = 0x82,
         .clearMask = 0,
         .command = QzCommand::Add,
         .reports = {{Begin, 15},
                     {Begin, 9},
                     {Begin, 2, true, nullptr, 100},
                     {Progress, 2, true, nullptr, 50, 100},
                     {Progress, 2, true, nullptr, 50, 100},
                     {End, 2},
                     {End, 9},
                     {End, 15}},
         .out =
             "  Adding File: a.txt        Deflating       \b\b\b50%\b\b\b   \b\b\b(60.0%), done.\n",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "without the progress bit no field is drawn",
         .itemFlags = 0x82,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports = {{Begin, 15},
                     {Begin, 9},
                     {Begin, 2, true, nullptr, 100},
                     {Progress, 2, true, nullptr, 50, 100},
                     {End, 2},
                     {End, 9},
                     {End, 15}},
         .out = "  Adding File: a.txt        Deflating    (60.0%), done.\n",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a file of unknown size gets the size field",
         .itemFlags = 0x82,
         .clearMask = 0,
         .command = QzCommand::Add,
         .reports = {{Begin, 2, true, nullptr, 0}, {Progress, 2, true, nullptr, 5000, 0}},
         .out = "        \b\b\b\b\b\b\b\b   5000B",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a replacing item",
         .itemFlags = 0x84,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports = {{Begin, 15}},
         .out = "Updating File: a.txt        Deflating    ",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "an extracted file that passes its checksum",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13},
                     {Begin, 5, true, L"out/a.txt"},
                     {Begin, 18},
                     {End, 18, true, nullptr, 0},
                     {End, 5},
                     {End, 13, true, nullptr, 0}},
         .out = "    Inflating: out/a.txt     OK",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a tested file",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Test,
         .reports =
             {{Begin, 13}, {Begin, 5, true, L"a.txt"}, {End, 5}, {End, 13, true, nullptr, 0}},
         .out = "Testing: a.txt         OK",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a checksum failure counts although normal output is silenced",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Normal,
         .command = QzCommand::Test,
         .reports = {{Begin, 13},
                     {Begin, 5, true, L"a.txt"},
                     {Begin, 18},
                     {End, 18, true, nullptr, 1},
                     {End, 13, true, nullptr, 0}},
         .out = "   ",
         .err = "\nVELBOR: (W4) Warning! File fails CRC check: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a failed authentication code counts during the Console command too",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Console,
         .reports = {{Begin, 13}, {End, 50, true, nullptr, 1002}, {End, 13, true, nullptr, 0}},
         .out = "    Inflating: a.txt        ",
         .err = "\nVELBOR: (W4) Warning! File fails CRC check: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a write failure deferred by the link phase is reported at the save-item end",
         .itemFlags = 0x82,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports =
             {{Begin, 15}, {End, 26, true, L"a.txt", 310}, {End, 3}, {End, 15, true, L"a.txt", 0}},
         .out = "  Adding File: a.txt        Deflating    \n",
         .err = "",
         .lastAnswer = 4,
         .handedOff = 11},
        {.what = "a link result reported once, not again at the save-item end",
         .itemFlags = 0x82,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports = {{Begin, 15}, {End, 26, true, L"a.txt", 1203}, {End, 15, true, L"a.txt", 1203}},
         .out = "  Adding File: a.txt        Deflating    \n",
         .err = "\nVELBOR: (W35) Warning! File is too large: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "an encryption failure at the save-item end is fatal",
         .itemFlags = 0x82,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports = {{Begin, 15}, {End, 15, true, L"a.txt", 6}},
         .out = "  Adding File: a.txt        Deflating    \n",
         .err = "",
         .lastAnswer = 4,
         .handedOff = 17},
        {.what = "a wipe result of 320 gives two warnings",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports = {{Begin, 7, false, L"f"}, {End, 7, false, L"f", 320}},
         .out = "Shredding File: f\n",
         .err = "\nVELBOR: (W84) Warning! File f not shredded - Error communicating with KORVANE "
                "Service\n\nVELBOR: (W85) Warning! Error shredding file: f\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a directory of more than 1000 entries shows its load",
         .itemFlags = 0x81,
         .clearMask = 0,
         .command = QzCommand::View,
         .reports = {{Begin, 10, false, nullptr, 1001},
                     {Progress, 10, false, nullptr, 500, 1001},
                     {End, 10, false}},
         .out = "Loading Archive :    \b\b\b49%\b\b\b100%\n",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a directory of 1000 entries shows nothing",
         .itemFlags = 0x81,
         .clearMask = 0,
         .command = QzCommand::View,
         .reports = {{Begin, 10, false, nullptr, 1000},
                     {Progress, 10, false, nullptr, 500, 1000},
                     {End, 10, false}},
         .out = "",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "the timestamp server's password is never shown",
         .itemFlags = 0x81,
         .clearMask = 0,
         .command = QzCommand::Add,
         .reports = {{Begin, 44, false, L"http://user:pw@ts.example/x"},
                     {End, 44, false, L"http://user:pw@ts.example/x", 1}},
         .out = "Performing timestamp: http://user:****@ts.example/x\n",
         .err =
             "\nVELBOR: (W93) Warning! Unable to obtain timestamp: http://user:****@ts.example/x\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a version warning explains the failure that follows",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 23, true, nullptr, 63}, {End, 13, true, L"a.txt", 999}},
         .out = "    Inflating: a.txt        ",
         .err = "\nVELBOR: (W3) Warning! This file requires a product compliant with ZIP APPNOTE "
                "version 6.3\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "the archive's version need is fatal",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{End, 23, false, nullptr, 63}},
         .out = "",
         .err = "",
         .lastAnswer = 4,
         .handedOff = 157},
        {.what = "a failure without a version warning is the entry's, by cause and name",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 999}},
         .out = "",
         .err = "\nVELBOR: (W53) Warning! Unknown exception caught: Exception Code 999: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a data error names the entry",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 402}},
         .out = "",
         .err = "\nVELBOR: (W45) Warning! Bad data in compressed stream: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "decrypted data failing its check is a failed CRC, not an unknown code",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 1002}},
         .out = "",
         .err = "\nVELBOR: (W4) Warning! File fails CRC check: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a local header that does not agree names the entry as a reading problem",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 1101}},
         .out = "",
         .err = "\nVELBOR: (W58) Warning! Problem reading .ZIP file: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a stop ends the run",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 4}},
         .out = "",
         .err = "",
         .lastAnswer = 4,
         .handedOff = 19},
        {.what = "a key its flags refuse prints the pending line, then skips the file",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 54}},
         .out = "    Inflating: a.txt        ",
         .err = "\nVELBOR: (W13) Warning! Skipping encrypted file: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a file not encrypted for FIPS 140 is skipped with a warning",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 510}},
         .out = "",
         .err = "\nVELBOR: (W87) Warning! Skipping file that is not encrypted with a FIPS-approved "
                "algorithm: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a full disk ends the run",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 310}},
         .out = "",
         .err = "",
         .lastAnswer = 4,
         .handedOff = 11},
        {.what = "a kept target gives its line and no warning",
         .itemFlags = 0x81,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Extract,
         .reports = {{Begin, 13}, {End, 13, true, L"a.txt", 13}},
         .out = "",
         .err = "Skipping existing file: a.txt\n",
         .lastAnswer = 0,
         .handedOff = 0},
        {.what = "a timestamp text that does not parse still gives its line",
         .itemFlags = 0x81,
         .clearMask = 0,
         .command = QzCommand::Test,
         .reports = {{Begin, 46, false, L"TSA"}, {End, 47, false, L"0-0-0 0:0:0"}},
         .out = "Timestamped:  at  by TSA\n",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
        // Where nothing can be erased, the method's word waits until the
        // entry's method is settled, and the field comes after it.
        {.what = "on a file, an entry stored after all since its data did not shrink",
         .itemFlags = 0x182,
         .clearMask = 0,
         .command = QzCommand::Add,
         .reports = compressedFile(
             {{Begin, 6, true, nullptr, 100}, {Progress, 6, true, nullptr, 50, 100}, {End, 6}}),
         .out = "  Adding File: a.txt        Storing         \b\b\b50%\b\b\b   \b\b\b(60.0%), "
                "done.\n",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0,
         .terminal = false},
        {.what = "on a file, a deflated entry's word once its data is written",
         .itemFlags = 0x182,
         .clearMask = 0,
         .command = QzCommand::Add,
         .reports = compressedFile({}),
         .out = "  Adding File: a.txt        Deflating    (60.0%), done.\n",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0,
         .terminal = false},
        {.what = "on a file, an updated entry stored after all",
         .itemFlags = 0x184,
         .clearMask = QzDisplay::Progress,
         .command = QzCommand::Add,
         .reports = {{Begin, 15},
                     {Begin, 9},
                     {Begin, 2, true, nullptr, 100},
                     {End, 2},
                     {Begin, 6, true, nullptr, 100},
                     {End, 6}},
         .out = "Updating File: a.txt        Storing      ",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0,
         .terminal = false},
        {.what = "reports during Console leave the field alone",
         .itemFlags = 0x81,
         .clearMask = 0,
         .command = QzCommand::Console,
         .reports = {{Progress, 5, true, nullptr, 10, 20}},
         .out = "",
         .err = "",
         .lastAnswer = 0,
         .handedOff = 0},
    };
    for (ProgressCase const& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalCheck const terminal(c.terminal);
        std::rewind(out);
        ASSERT_EQ(0, ftruncate(fileno(out), 0));
        std::rewind(err);
        ASSERT_EQ(0, ftruncate(fileno(err), 0));
        g_bWrap = false;
        g_nColumn = 0;
        g_abort = false;
        g_progressErrorCode = 0;
        settings.displayMask = QzDisplay::Default & ~c.clearMask;
        settings.command = c.command;
        QzPtr<ZipProgress> listener(new ZipProgress(Qz_ARCHIVE_ZIP));
        QzPtr<FakeItem> fake = item(c.itemFlags);
        EXPECT_EQ(c.lastAnswer, run(*listener.get(), fake.get(), c.reports));
        EXPECT_EQ(c.out, outText());
        EXPECT_EQ(c.err, errText());
        EXPECT_EQ(c.handedOff, g_progressErrorCode);
    }
}

TEST_F(ZipProgressTest, EveryReportIsAnsweredStopOnceAborted) {
    QzPtr<ZipProgress> listener(new ZipProgress(Qz_ARCHIVE_ZIP));
    g_abort = true;
    EXPECT_EQ(4u, listener->onProgressBegin(nullptr, nullptr, Qz_PROGRESS_SAVE_ITEM, nullptr, 0));
    EXPECT_EQ(4u, listener->onProgress(nullptr, nullptr, Qz_PROGRESS_COMPRESS, nullptr, 1, 2));
    EXPECT_EQ(4u, listener->onProgressEnd(nullptr, nullptr, Qz_PROGRESS_SAVE_ITEM, nullptr, 0));
    EXPECT_EQ(listener.get(), listener->getInterface(28));
    EXPECT_EQ(nullptr, listener->getInterface(3));
}

TEST_F(ZipProgressTest, DateTimeTexts) {
    QzDate date;
    EXPECT_TRUE(parseDateTime(date, L"2024-02-29 13:05:09 UTC"));
    EXPECT_EQ(QzDate(2024, 2, 29, 13, 5, 9), date);
    QzDate kept(12345ull);
    EXPECT_FALSE(parseDateTime(kept, L"2024/02/29 13:05:09"));
    EXPECT_EQ(QzDate(12345ull), kept);
    // Empty numbers read as 0, which no calendar date has: refused, not
    // handed to the date's constructor.
    EXPECT_FALSE(parseDateTime(kept, L"-- ::"));
    EXPECT_FALSE(parseDateTime(kept, L"2024-13-01 00:00:00"));
    EXPECT_EQ(QzDate(12345ull), kept);
}

TEST_F(ZipProgressTest, MultiThreadedLineComesWithTheWriteAndWorkersNeitherPauseNorExit) {
    settings.displayMask = QzDisplay::Default & ~QzDisplay::Progress;
    settings.command = QzCommand::Add;
    settings.flags = 0x40;  // pause after every warning: only the console's thread may
    QzPtr<ZipProgress> listener(new ZipProgressMT(Qz_ARCHIVE_ZIP));
    QzPtr<FakeItem> fake = item(0x82);
    g_bWrap = false;
    std::thread worker([&] {
        run(*listener.get(), fake.get(),
            {{Begin, 9},
             {Begin, 2, true, nullptr, 100},
             {End, 2},
             {End, 9},
             {Begin, 3, true, nullptr, 100},
             {End, 3},
             {End, 26, true, L"a.txt", 1203}});
    });
    worker.join();
    EXPECT_EQ("  Adding File: a.txt        Deflating    (60.0%), done.", outText());
    EXPECT_EQ("", errText());
    EXPECT_EQ(0, g_exitCode);
    settings.flags = 0;
    reportDeferred();
    EXPECT_EQ("\nVELBOR: (W35) Warning! File is too large: a.txt\n", errText());
    EXPECT_EQ(1, g_exitCode);
}

TEST_F(ZipProgressTest, MultiThreadedStrongEncryptionPrintsNoLineAtItsPhase) {
    settings.displayMask = QzDisplay::Default & ~QzDisplay::Progress;
    settings.command = QzCommand::Add;
    QzPtr<ZipProgress> listener(new ZipProgressMT(Qz_ARCHIVE_ZIP));
    QzPtr<FakeItem> fake = item(0x82);
    fake->encrypt = static_cast<Qz_ENCRYPT_METHOD>(0x660E);
    run(*listener.get(), fake.get(), {{Begin, 4, true, nullptr, 100}, {End, 4}});
    EXPECT_EQ("", outText());
    fake->encrypt = static_cast<Qz_ENCRYPT_METHOD>(2);
    run(*listener.get(), fake.get(), {{Begin, 4, true, nullptr, 100}, {End, 4}});
    EXPECT_EQ("  Adding File: a.txt        Deflating    (60.0%), done.", outText());
}

// The reports the multi-threaded listener answers without the context's
// lock: for every phase and report, an answer given alone must be the one
// the listener gives to the report itself, which then draws nothing; the
// workers' own phases must be among them, the line's phases must not.
TEST_F(ZipProgressTest, MultiThreadedQuietAnswersAreWhatTheReportsWouldAnswer) {
    using R = QzProgressListenerQuiet::Report;
    settings.displayMask = QzDisplay::Default;
    settings.command = QzCommand::Add;
    std::vector<uint32_t> phases;
    for (uint32_t phase = 1; phase <= Qz_PROGRESS_HASH_CHECK; ++phase)
        phases.push_back(phase);
    for (uint32_t tag : {0x02u, 0x04u, 0x0Bu, 0x3Cu})
        phases.push_back(Qz_PROGRESS_PGP_PACKET + tag);
    phases.push_back(Qz_PROGRESS_TEST + Qz_PROGRESS_EXTRACT_FILE);
    for (bool const aborting : {false, true}) {
        for (uint32_t const phase : phases) {
            for (R const report : {R::Begin, R::Step, R::End}) {
                SCOPED_TRACE(testing::Message()
                             << "phase " << phase << " report " << static_cast<int>(report)
                             << " abort " << aborting);
                QzPtr<ZipProgress> listener(new ZipProgressMT(Qz_ARCHIVE_ZIP));
                auto* quiet = qzQuery<QzProgressListenerQuiet>(listener.get());
                ASSERT_NE(quiet, nullptr);
                g_abort = aborting;
                unsigned int alone = 77;
                if (!quiet->answerAlone(report, static_cast<Qz_PROGRESS>(phase), alone)) continue;
                QzPtr<FakeItem> fake = item(0x82);
                std::string const before = outText() + errText();
                Kind const kind = report == R::Begin ? Begin : report == R::Step ? Progress : End;
                EXPECT_EQ(
                    run(*listener.get(), fake.get(), {{kind, phase, true, L"a.txt", 50, 100}}),
                    alone);
                EXPECT_EQ(outText() + errText(), before);
                EXPECT_EQ(alone, aborting ? QzErr::Aborted : 0u);
            }
        }
    }
    g_abort = false;

    struct Row {
        R report;
        uint32_t phase;
        bool alone;
    };
    Row const rows[] = {
        {.report = R::Begin, .phase = Qz_PROGRESS_COMPRESS, .alone = true},
        {.report = R::Step, .phase = Qz_PROGRESS_COMPRESS, .alone = true},
        {.report = R::End, .phase = Qz_PROGRESS_COMPRESS, .alone = true},
        {.report = R::Begin, .phase = Qz_PROGRESS_STORE, .alone = true},
        {.report = R::End, .phase = Qz_PROGRESS_STORE, .alone = true},
        {.report = R::End, .phase = Qz_PROGRESS_ADD_ITEM, .alone = true},
        {.report = R::Step, .phase = Qz_PROGRESS_SAVE, .alone = true},
        {.report = R::Begin, .phase = Qz_PROGRESS_ADD_ITEM, .alone = false},
        {.report = R::Begin, .phase = Qz_PROGRESS_COPY, .alone = false},
        {.report = R::Step, .phase = Qz_PROGRESS_COPY, .alone = false},
        {.report = R::End, .phase = Qz_PROGRESS_COPY, .alone = false},
        {.report = R::Begin, .phase = Qz_PROGRESS_ENCRYPT, .alone = false},
        {.report = R::End, .phase = Qz_PROGRESS_SAVE_ITEM_LINK, .alone = false},
    };
    QzPtr<ZipProgress> listener(new ZipProgressMT(Qz_ARCHIVE_ZIP));
    auto* quiet = qzQuery<QzProgressListenerQuiet>(listener.get());
    for (Row const& row : rows) {
        unsigned int answer = 0;
        EXPECT_EQ(quiet->answerAlone(row.report, static_cast<Qz_PROGRESS>(row.phase), answer),
                  row.alone)
            << "phase " << row.phase << " report " << static_cast<int>(row.report);
    }

    // A pending link result is cleared by the next end: that end is the
    // listener's own while one is pending.
    QzPtr<FakeItem> fake = item(0x82);
    run(*listener.get(), fake.get(),
        {{End, Qz_PROGRESS_SAVE_ITEM_LINK, true, L"a.txt", 0xFFFFFFF0}});
    unsigned int answer = 0;
    EXPECT_FALSE(quiet->answerAlone(R::End, Qz_PROGRESS_COMPRESS, answer));
    EXPECT_TRUE(quiet->answerAlone(R::Begin, Qz_PROGRESS_COMPRESS, answer));
    run(*listener.get(), fake.get(), {{End, Qz_PROGRESS_COMPRESS}});
    EXPECT_TRUE(quiet->answerAlone(R::End, Qz_PROGRESS_COMPRESS, answer));

    // The single-threaded listener answers nothing alone.
    QzPtr<ZipProgress> plain(new ZipProgress(Qz_ARCHIVE_ZIP));
    EXPECT_EQ(qzQuery<QzProgressListenerQuiet>(plain.get()), nullptr);
}

}  // namespace
