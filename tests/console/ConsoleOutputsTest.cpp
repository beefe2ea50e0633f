// The per-file lines and the options block, the console stream, the log
// files, and outside text escaped in every kind of output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/options/ArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "console/ConsoleStream.h"
#include "console/HeaderInfo.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "console/ZipView.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::ConsoleFixture;
using testsupport::FakeItem;

class ConsoleOutputsTest : public ConsoleFixture {
  protected:
    void clear() {
        std::rewind(out);
        ASSERT_EQ(0, ftruncate(fileno(out), 0));
        g_nColumn = 0;
    }
};

TEST_F(ConsoleOutputsTest, PerFileLinesAlignTheirMethodWords) {
    struct {
        wchar_t const* name;
        Qz_COMPRESS_METHOD method;
        char const* line;
    } const cases[] = {
        {L"twelve_chars", Qz_COMPRESS_DEFLATE, "  Adding File: twelve_chars Deflating    "},
        {L"thirteen_char", Qz_COMPRESS_STORE, "  Adding File: thirteen_char Storing      "},
        {L"abc", static_cast<Qz_COMPRESS_METHOD>(11), "  Adding File: abc          Compressing  "},
    };
    for (auto const& c : cases) {
        clear();
        printAddingFile(c.name, c.method);
        EXPECT_EQ(c.line, outText());
    }
    clear();
    printExtractingFile(L"d", static_cast<Qz_COMPRESS_METHOD>(13), true);
    EXPECT_EQ("   Extracting: d/           ", outText());
    clear();
    printCopyingFile(L"kept.txt");
    EXPECT_EQ(" Copying File: kept.txt     ", outText());
}

// Each entry's line of extraction and test: the method word right-aligned
// to 13 columns, a folder's name with one "/", the name escaped, then blanks
// to the common column (at least one).
TEST_F(ConsoleOutputsTest, ExtractingLinesAlignWordsAndNames) {
    struct {
        wchar_t const* name;
        Qz_COMPRESS_METHOD method;
        bool folder;
        uint32_t command;
        char const* line;
    } const cases[] = {
        {L"a.txt", Qz_COMPRESS_DEFLATE, false, QzCommand::Extract, "    Inflating: a.txt        "},
        {L"twelve_chars", Qz_COMPRESS_STORE, false, QzCommand::Extract,
         "    Unstoring: twelve_chars "},
        {L"k", Qz_COMPRESS_VKT_IMPLODE, false, QzCommand::Extract, "VKT Exploding: k            "},
        {L"dir/", Qz_COMPRESS_STORE, true, QzCommand::Extract, "    Unstoring: dir/         "},
        {L"e\x1b", Qz_COMPRESS_BZIP2, true, QzCommand::Extract, "     BZIP2ing: e\\x1b/       "},
        {L"t\x07.txt", Qz_COMPRESS_DEFLATE, false, QzCommand::Test, "Testing: t\\x07.txt    "},
        {L"", Qz_COMPRESS_DEFLATE, true, QzCommand::Test, "Testing: /            "},
    };
    for (auto const& c : cases) {
        clear();
        settings.command = c.command;
        printExtractingFile(c.name, c.method, c.folder);
        EXPECT_EQ(c.line, outText()) << c.line;
    }
}

TEST_F(ConsoleOutputsTest, RatioAndPercentage) {
    struct {
        uint64_t compressed, size;
        char const* shown;
    } const cases[] = {{40, 100, "(60.0%)"},
                       {0, 0, "( 0.0%)"},
                       {120, 100, "( 0.0%)"},
                       {999, 1000, "( 0.1%)"},
                       {1ull << 40, 1ull << 41, "(50.0%)"}};
    for (auto const& c : cases) {
        clear();
        printCompressRatio(c.compressed, c.size);
        EXPECT_EQ(c.shown, outText());
    }
    clear();
    uint32_t last = 0;
    print(L"   ");
    printProcessPercent(5, 10, last);
    printProcessPercent(5, 10, last);
    printProcessPercent(10, 10, last);
    printProcessPercent(7, 0, last);
    EXPECT_EQ("   \b\b\b50%\b\b\b99%", outText());
}

TEST_F(ConsoleOutputsTest, ArchiveLineAndOptionsBlock) {
    settings.displayMask = QzDisplay::Default;
    printHeaderInfo2(QzCommand::Extract, L"/a/b.tgz", Qz_ARCHIVE_UNKNOWN, false, 0);
    printHeaderInfo2(QzCommand::View, L"noext", Qz_ARCHIVE_UNKNOWN, false, 0);
    printHeaderInfo2(QzCommand::Add, L"x.zip", Qz_ARCHIVE_ZIP, true, 0x40000);
    EXPECT_EQ(
        "Extracting files from .TGZ: /a/b.tgz\nViewing .ZIP: noext\n"
        "Updating File Name Encrypted .ZIP: x.zip\n",
        outText());
    EXPECT_TRUE(settings.archiveExists);
    clear();
    settings.listFileGiven = true;
    printHeaderInfo2(QzCommand::View, L"x.zip", Qz_ARCHIVE_ZIP, false, 0);
    EXPECT_EQ("", outText());
}

TEST_F(ConsoleOutputsTest, OptionsBlockOfAnAdd) {
    QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    struct {
        Qz_COMPRESS_METHOD method;
        unsigned short level;
        char const* block;
    } const cases[] = {
        {Qz_COMPRESS_DEFLATE, 9,
         " Using default compression method\n Using compression level: 9\n\n"},
        {Qz_COMPRESS_DEFLATE, 5, " Using default compression method\n\n"},
        {Qz_COMPRESS_LZMA, 9, " Using LZMA compression method\n\n"},
        {Qz_COMPRESS_STORE, 0, " Using no compression\n\n"},
    };
    for (auto const& c : cases) {
        clear();
        options->setCompressMethod(c.method, c.level, 0);
        printHeaderInfo1(QzCommand::Add, nullptr, Qz_ARCHIVE_ZIP, nullptr, options.get());
        EXPECT_EQ(c.block, outText()) << c.method << " level " << c.level;
    }
    clear();
    settings.multiThread = true;
    settings.threadCount = 4;
    settings.move = true;
    settings.timestampOn = true;
    settings.timestampUrl = L"https://u:pw@tsa.example/";
    options->setCompressMethod(Qz_COMPRESS_BZIP2, 5, 0);
    printHeaderInfo(QzCommand::Add, nullptr, Qz_ARCHIVE_ZIP, nullptr, options.get(), false, 0);
    printHeaderInfo(QzCommand::Add, nullptr, Qz_ARCHIVE_ZIP, nullptr, options.get(), false, 0);
    EXPECT_EQ(
        " Using 4 threads\n Using BZip2 compression method\n Moving files\n"
        " Timestamp with https://u:****@tsa.example/\n\n",
        outText())
        << "once per run";
    clear();
    headerInfoReset();
    settings.listFileGiven = true;
    printHeaderInfo(QzCommand::Add, L"a.zip", Qz_ARCHIVE_ZIP, nullptr, options.get(), false, 0);
    EXPECT_EQ("", outText());
}

// An OpenPGP archive's encryption comes from the archive options, not the
// item options; options without it give no encryption lines.
TEST_F(ConsoleOutputsTest, OptionsBlockOfAnOpenPgpAdd) {
    QzPtr<QzItemOptions> items = qzCreateItemOptions(Qz_ARCHIVE_PGP);
    QzPtr<ArchiveOptions> archive = ArchiveOptions::create(Qz_ARCHIVE_PGP);
    struct {
        unsigned int method;
        unsigned int keyBits;
        unsigned int flags;
        char const* block;
    } const cases[] = {
        {0x6610, 256, 1,
         " Strongly encrypting files with a passphrase using AES (256-bit)\n"
         " Using default compression method\n\n"},
        {0x660E, 128, 3,
         " Strongly encrypting files with recipients or a passphrase using AES (128-bit)\n"
         " Using default compression method\n\n"},
        {0, 0, 0, " Using default compression method\n\n"},
    };
    for (auto const& c : cases) {
        clear();
        archive->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(c.method), c.keyBits, c.flags);
        printHeaderInfo1(QzCommand::Add, nullptr, Qz_ARCHIVE_PGP, archive.get(), items.get());
        EXPECT_EQ(c.block, outText()) << std::hex << c.method;
    }
    clear();
    printHeaderInfo1(QzCommand::Add, nullptr, Qz_ARCHIVE_PGP, nullptr, items.get());
    EXPECT_EQ(" Using default compression method\n\n", outText());
}

TEST_F(ConsoleOutputsTest, TimestampUrlsHideTheirPassword) {
    EXPECT_STREQ(L"http://user:****@host/x",
                 qzHideUrlPassword(L"http://user:secret@host/x").c_str());
    EXPECT_STREQ(L"http://host@x:8080/p", qzHideUrlPassword(L"http://host@x:8080/p").c_str());
    EXPECT_STREQ(L"user:****@h", qzHideUrlPassword(L"user:pw@h").c_str());
}

TEST_F(ConsoleOutputsTest, OctalAttributeText) {
    wchar_t buffer[100];
    EXPECT_STREQ(L"22", formatAttribStr(0xFFED0000u, buffer, 100, false));
}

TEST_F(ConsoleOutputsTest, ConsoleStreamChecksTheInterruptAndKeepsItsTargetOpen) {
    QzPtr<QzStream> inner = qzCreateMemoryStream(nullptr, 16);
    QzPtr<ConsoleStream> stream(new ConsoleStream(inner.get()));
    EXPECT_EQ(3u, stream->write("abc", 3));
    stream->close();
    EXPECT_TRUE(inner->isOpen());
    EXPECT_EQ(inner->getInterface(32), stream->getInterface(32));
    g_abort = true;
    EXPECT_EQ(255, exitOf([&] { stream->write("d", 1); }));
    EXPECT_EQ(3u, inner->tell());
    try {
        QzPtr<ConsoleStream> bad(new ConsoleStream(nullptr));
        ADD_FAILURE();
    } catch (QzException const& e) {
        EXPECT_EQ(104u, e.code);
    }
}

TEST_F(ConsoleOutputsTest, LogFilesAreMadeForTheOwnerAndSharedWhenTheyAreOne) {
    testsupport::TempFolder folder("velborc-logs-");
    std::string const path = folder.path("run.log");
    std::ofstream(path) << "old contents that must go\n";
    QzString const wide(path.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8);
    settings.logTargets = QzLogTarget::File;
    settings.errorLogTargets = QzLogTarget::File;
    settings.logFile = wide;
    settings.errorLogFile = wide;
    printInit2();
    print(L"normal\n");
    reportWarning(264, L"w", true);
    std::fflush(g_hStdOut);
    std::fflush(g_hStdErr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("normal\n\nVELBOR: (W8) Warning! Cannot open file: w\n", text.str());
    std::string const fresh = folder.path("new.log");
    struct stat st {};
    std::fclose(g_hErrorLogFile);
    std::fclose(g_hLogFile);
    g_hLogFile = g_hErrorLogFile = nullptr;
    settings.logFile = QzString(fresh.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8);
    settings.errorLogTargets = QzLogTarget::StdErr;
    printInit2();
    ASSERT_EQ(0, stat(fresh.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::fclose(g_hLogFile);
    g_hLogFile = nullptr;
}

TEST_F(ConsoleOutputsTest, AnErrorLogThatCannotBeMadeEndsTheRunWith7) {
    settings.command = QzCommand::Add;
    settings.errorLogTargets = QzLogTarget::File;
    settings.errorLogFile = L"/nonexistent-folder/err.log";
    // The streams fall back to the process's own standard output and error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int const code = exitOf([] { printInit2(); });
    std::fflush(stdout);
    std::fflush(stderr);
    std::string const shownOut = testing::internal::GetCapturedStdout();
    std::string const shownErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(7, code);
    EXPECT_NE(std::string::npos, shownErr.find("(E7) Can't create: /nonexistent-folder/err.log"));
    EXPECT_NE(std::string::npos, shownOut.find("VELBORC(R) Version 14"));
}

TEST_F(ConsoleOutputsTest, TheBannerIsTriedOnce) {
    settings.displayMask &= ~QzDisplay::Banner;
    printBanner();
    settings.displayMask |= QzDisplay::Banner;
    printBanner();
    EXPECT_EQ("", outText());
}

TEST_F(ConsoleOutputsTest, MailTraceHidesCredentials) {
    printSMTP("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n", nullptr);
    printSMTP("334 VXNlcm5hbWU6\r\n", nullptr);
    printSMTP("YWxpY2U=\r\n", nullptr);
    printSMTP("250 ok \x1b[31mred\r\n", nullptr);
    EXPECT_EQ("AUTH PLAIN ****\n334 VXNlcm5hbWU6\n****\n250 ok \\x1b[31mred\n", outText());
}

// Two recipients of 20-byte hashes, of which only the second is known.
class TwoRecipients : public QzRecipientDirectory {
  public:
    bool findByPublicKeyHash(unsigned char const* hash, uint32_t length, uint16_t, uint32_t flags,
                             QzRecipientCert& out) override {
        if (length != 20 || hash[0] != 0xB0) return false;
        out.text = L"Bob";
        out.type = 2;
        out.hasPrivateKey = flags == 7;
        return true;
    }
    uint32_t getRecipientHashData(QzArchiveItem*, uint16_t& algorithm, uint16_t& length,
                                  QzBuffer& hashes) override {
        algorithm = 0x8004;
        length = 20;
        unsigned char data[40];
        for (int i = 0; i < 20; ++i) {
            data[i] = static_cast<unsigned char>(0xA0 + i);
            data[20 + i] = static_cast<unsigned char>(0xB0 + i);
        }
        hashes.assign(data, sizeof data);
        return 2;
    }
    bool getArchiveRecipients(std::vector<QzRecipientCert>&) override { return false; }
};

TEST_F(ConsoleOutputsTest, RecipientLinesOfAnItem) {
    TwoRecipients directory;
    ZipView view;
    view.setRecipientDirectory(&directory);
    QzPtr<FakeItem> item = FakeItem::create(L"secret.doc");
    view.displayRecipientList(item.get());
    EXPECT_EQ(
        "   Recipient Count: 2\n"
        "    Recipient Hash: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
        "                  : B0 B1 B2 B3 \n"
        "  Have Private Key: no\n"
        "         Recipient: Bob (OpenPGP)\n"
        "    Recipient Hash: B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF \n"
        "                  : C0 C1 C2 C3 \n"
        "  Have Private Key: yes\n",
        outText());
}

// A name that would clear the screen and retitle the terminal.
wchar_t const kHostile[] =
    L"x\x1b[2J\x1b]0;pwned\x07\x9b"
    L"y";
char const kShown[] = "x\\x1b[2J\\x1b]0;pwned\\x07\\x9by";

TEST_F(ConsoleOutputsTest, OutsideTextIsEscapedInEveryOutputKind) {
    g_bWrap = false;
    reportError(12, kHostile, 0);
    reportWarning(264, kHostile, true);
    EXPECT_EQ(std::string("\nVELBOR: (E12) Cannot find file: ") + kShown +
                  "\n\nVELBOR: (W8) Warning! Cannot open file: " + kShown + "\n",
              errText());
    printAddingFile(kHostile, Qz_COMPRESS_STORE);
    printNewLine();
    printExtractingFile(kHostile, Qz_COMPRESS_STORE, false);
    printNewLine();
    printComment(L"line one\nline\x1b[1Atwo");
    printNewLine();
    QzPtr<FakeItem> item = FakeItem::create(kHostile);
    item->comment = L"c\x1b[0m";
    item->usage = 0x40;
    ZipView view;
    view.reset(nullptr);
    view.displayItem(item.get());
    settings.viewMode = 2;
    view.reset(nullptr);
    view.displayItem(item.get());
    std::string const text = outText();
    EXPECT_EQ(std::string::npos, text.find('\x1b'));
    EXPECT_EQ(std::string::npos, text.find('\x07'));
    EXPECT_NE(std::string::npos, text.find(std::string("  Adding File: ") + kShown));
    EXPECT_NE(std::string::npos, text.find(std::string("    Unstoring: ") + kShown));
    EXPECT_NE(std::string::npos, text.find("\nline one\nline\\x1b[1Atwo"));
    EXPECT_NE(std::string::npos, text.find(std::string(" ") + kShown + "\nComment: c\\x1b[0m\n"));
    EXPECT_NE(std::string::npos, text.find(std::string("         File Name: ") + kShown + "\n"));
}

// The listing's short date and time, built from digits, read as wcsftime's
// "%m/%d/%Y" and the twelve-hour clock " h:mm" with "a" or "p", seconds in
// the long form: midnight and noon, both ends of the MS-DOS range, before
// 1970, and years of other lengths, in two zones.
TEST(ConsoleDates, ShortFormsReadAsTheCalendarFormats) {
    int64_t const counts[] = {0,          43200, 46800,       86399,        315532800,   1719835200,
                              4354819198, -1,    -2208988800, -62000000000, 253402300800};
    for (char const* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ScopedTimeZone const tz(zone);
        for (int64_t const count : counts) {
            SCOPED_TRACE(::testing::Message() << zone << " " << count);
            time_t const t = count;
            tm local{};
            ASSERT_TRUE(localtime_r(&t, &local));
            wchar_t date[100];
            ASSERT_GT(std::wcsftime(date, 100, L"%m/%d/%Y", &local), 0u);
            unsigned int const hour = static_cast<unsigned int>(local.tm_hour);
            unsigned int const shown = hour <= 12 ? hour : hour - 12;
            wchar_t const half = hour < 12 ? L'a' : L'p';
            wchar_t time[20], longTime[20];
            std::swprintf(time, 20, L"%2u:%02u%lc", shown, static_cast<unsigned int>(local.tm_min),
                          half);
            std::swprintf(longTime, 20, L"%2u:%02u:%02u%lc", shown,
                          static_cast<unsigned int>(local.tm_min),
                          static_cast<unsigned int>(local.tm_sec), half);
            QzDate const when(static_cast<unsigned long long>(count));
            QzString text, clock;
            consoleFormatDate(text, when, false, 40);
            EXPECT_EQ(std::wstring(text), std::wstring(date));
            consoleFormatTime(clock, when, false, 12);
            EXPECT_EQ(std::wstring(clock), std::wstring(time));
            consoleFormatTime(clock, when, true, 12);
            EXPECT_EQ(std::wstring(clock), std::wstring(longTime));
            consoleFormatShortDateTime(text, clock, when);
            EXPECT_EQ(std::wstring(text), std::wstring(date));
            EXPECT_EQ(std::wstring(clock), std::wstring(time));
        }
    }
}

}  // namespace
