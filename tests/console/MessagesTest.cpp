// The message table and its lines, the exit code over sequences of reports,
// which errors end the run, and the warning pause over a fake terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <algorithm>
#include <string>
#include <vector>

#include "console/Messages.h"
#include "tests/support/ConsoleDoubles.h"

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

struct Row {
    int code;
    wchar_t const* text;
};

// Every filled entry of the table as the user sees it.
Row const kTable[] = {
    {1, L"Warning"},
    {2, L"Ambiguous option or command specified - %1!s!"},
    {3, L"Ambiguous sub-option specified - %1!s!"},
    {4, L"Unknown or illegal option - %1!s!"},
    {5, L"Unknown or illegal sub-option - %1!s!"},
    {6, L"No ZIP file specified"},
    {7, L"Can't create: %1!s!"},
    {8, L"Nothing to do!"},
    {9, L"No file(s) were processed"},
    {10, L"No files specified for deletion"},
    {11, L"Disk full, file: %1!s!"},
    {12, L"Cannot find file: %1!s!"},
    {13, L"Cannot open file: %1!s!"},
    {14, L"Can't create archive: %1!s!"},
    {15, L"Renaming temporary .ZIP file, saved as: %1!s!"},
    {16, L"Cannot open file for write access: %1!s!"},
    {17, L"Error encrypting file: %1!s!"},
    {18, L"Could not load list file: %1!s!"},
    {19, L"Aborted file extract"},
    {20, L"Aborted file compression"},
    {21, L"Can't modify a spanned or split .ZIP file"},
    {22, L"Can't format non-removable drive: %1!s!"},
    {23, L"Suboption is too long: %1!s!"},
    {24, L"Unexpected error, code %1!lu!"},
    {27, L"204 compatibility cannot be used with the option - %1!s!"},
    {28, L"Share violation, file is in use by another process: %1!s!"},
    {29, L"Missing sub-option - %1!s!"},
    {34, L"Invalid archive format: %1!s!"},
    {35, L"RAR encryption is not offered, unable to open archive: %1!s!"},
    {58, L"Invalid archive - method not supported"},
    {65, L"Unable to encode archive file: %1!s!"},
    {71, L"Cannot open certificate file: %1!s!"},
    {72, L"VELBOR wanted user input, but silent=input or silent=all was specified."},
    {73, L"Warning configured as an error"},
    {74, L"Sorting conflict, unable to sort while adding files"},
    {75, L"Incorrect passphrase or certificate not found, unable to open archive: %1!s!"},
    {76, L"Cannot open AltConfig file: %1!s!"},
    {77, L"Archive can only support one file inside!"},
    {78, L"Unable to FTP archive file: %1!s!"},
    {79, L"Unable to E-mail archive file: %1!s!"},
    {80, L"Unable to run anti-virus"},
    {81, L"Possible virus detected"},
    {82, L"Too many recipients, recipient count limited to 3275 certificates"},
    {83, L"Specified SFX cannot extract archive created with the option - %1!s!"},
    {84, L"Fatal policy error - %1!s!, contact your system administrator"},
    {85, L"Unable to encrypt, no certificates passed -strict check"},
    {86, L"Archive is not signed by a specified verification certificate"},
    {87, L"Certificate not found: %1!s!"},
    {88, L"Multiple certificates found: %1!s!"},
    {89, L"Policy requires the archive to be encrypted"},
    {90, L"Policy requires the archive and/or files to be signed"},
    {91, L"Policy requires creation of ZIP or PGP archives"},
    {92, L"Timeout error on file: %1!s!"},
    {93, L"Timestamp failed: %1!s!"},
    {94, L"Can't modify a timestamped .ZIP file: %1!s!"},
    {98, L"Traditional encryption cannot be used with the option - %1!s!"},
    {99, L"AE-x encryption cannot be used with the option - %1!s!"},
    {100, L"Out of memory"},
    {103, L"Cannot read the archive: %1!s!"},
    {120, L"Duplicate name in the archive, %1!s!"},
    {121, L"Name too long (255 bytes a name, 4095 a path): %1!s!"},
    {122, L"Embedded archive not processed, archives nest at most 8 levels deep: %1!s!"},
    {123, L"An entry's path is too deep (more than 2048 folders) in: %1!s!"},
    {150, L"Errors encountered reading ZIP archive"},
    {155,
     L"The 204 option limits *.zip archives to 16,383 files, unable to\ncreate an archive with "
     L"%1!lu! files."},
    {156, L"The 204 option limits files to 2GB, unable to add file:\n%1!s!"},
    {157, L"This archive requires a product compliant with ZIP APPNOTE version %1!s!"},
    {158, L"Errors encountered reading archive"},
    {200, L"FIPS 140 mode is enabled, but archive is not encrypted with a FIPS-approved algorithm"},
    {201, L"FIPS 140 mode is enabled, but encryption requested is not a FIPS-approved algorithm"},
    {202,
     L"FIPS 140 mode is enabled, but signature hash requested is not a FIPS-approved algorithm"},
    {203, L"Failed to initialize FIPS 140 mode"},
    {255, L"User pressed control-c or control-break"},
    {257, L"Can't create: %1!s!"},
    {258, L"Illegal path or drive specified: %1!s!"},
    {259, L"This file requires a product compliant with ZIP APPNOTE version %1!s!"},
    {260, L"File fails CRC check: %1!s!"},
    {263, L"File: %1!s! already exists."},
    {264, L"Cannot open file: %1!s!"},
    {265, L"Could not delete file: %1!s!"},
    {268, L"Unexpected end of compressed data!"},
    {269, L"Skipping encrypted file: %1!s!"},
    {274, L"Unknown compression method for file: %1!s!"},
    {275, L"Could not clear archive attribute on file: %1!s!"},
    {276, L"Incorrect passphrase for file: %1!s!"},
    {277, L"Invalid temporary file directory: %1!s!"},
    {278, L"Authenticity Verification Failed for the archive"},
    {279, L"Authenticity Verification Failed for file: %1!s!"},
    {282, L"Directory: %1!s! already exists."},
    {285, L"Can't rename temporary file. Saved as: %1!s!"},
    {286, L"Invalid temporary file. Original file unchanged."},
    {288, L"Can't patch file: %1!s!"},
    {291, L"File is too large: %1!s!"},
    {292, L"Empty passphrase, files will not be passphrase protected."},
    {293, L"Cannot sign file: %1!s!"},
    {294, L"Cannot sign central directory!"},
    {295, L"Signature is invalid!"},
    {296, L"Certificate not trusted!"},
    {297, L"Certificate expired!"},
    {298, L"Certificate was revoked!"},
    {299, L"Certificate not found: %1!s!"},
    {301, L"Bad data in compressed stream"},
    {302, L"Encryption algorithm is not available. Using: %1!s!"},
    {303, L"No recipients specified. Recipients will not be used."},
    {304, L"Invalid file name changed to: %1!s!"},
    {308, L"Certificate verification failed"},
    {309, L"Unknown exception caught: Exception Code %1!s!"},
    {312, L"Recipient not found for file: %1!s!"},
    {313, L"Incorrect passphrase or recipient not found for file: %1!s!"},
    {314, L"Problem reading .ZIP file: %1!s!"},
    {315, L"Multiple certificates found: %1!s!"},
    {316, L"Unable to connect to LDAP server: %1!s!"},
    {317, L"Unable to log into LDAP server: %1!s!"},
    {318,
     L"Central Directory can only be encrypted with strong \nencryption. Central Directory will "
     L"not be encrypted."},
    {319, L"You must specify -passphrase or -recipient to encrypt files!"},
    {324, L"Must specify MailTo, MailFrom and MailServer to email the archive."},
    {325, L"Skipping FTP file transfer because of encryption warning %1!s!."},
    {326, L"Skipping mail file transfer because of encryption warning %1!s!."},
    {327, L"Could not attach Unzip instructions to the email message."},
    {328, L"Could not find Unzip instructions."},
    {329, L"Some of the encryption recipients do not have email addresses!"},
    {330, L"VELBOR is unable to access the default user's private key."},
    {331, L"Unable to resolve link: %1!s!"},
    {332, L"%1!s! does not pass the strict certificate checks, and will not be used."},
    {333, L"%1!s! was not compressed, because a unique archive could not be created for it."},
    {334, L"Policy error - %1!s!, contact your system administrator"},
    {335, L"Certificate chain is not time nested"},
    {337, L"Option '%1!s!' conflicts with current policy."},
    {338, L"File %1!s! not shredded - KORVANE Service not installed"},
    {339, L"File %1!s! not shredded - KORVANE Service not running"},
    {340, L"File %1!s! not shredded - Error communicating with KORVANE Service"},
    {341, L"Error shredding file: %1!s!"},
    {342, L"Extended attributes exceed 64K for file: %1!s!"},
    {343, L"Skipping file that is not encrypted with a FIPS-approved algorithm: %1!s!"},
    {344, L"Signature cannot be verified, because it does not use a FIPS-approved algorithm."},
    {345, L"Invalid owner: %1!s!"},
    {346, L"Invalid group: %1!s!"},
    {347, L"LDAP error. Server: %1!s!, Error: %2!s!"},
    {348,
     L"File: %1!s! is in use by another program. You might have problems opening the archived copy "
     L"if it is currently saving changes."},
    {349, L"Unable to obtain timestamp: %1!s!"},
    {350, L"Evidence record verification failed"},
    {351, L"Evidence record has expired"},
    {352, L"Evidence record missing file signature(s)"},
    {353, L"Recipient group item not found: %1!s!"},
    {354, L"Recipient group '%1!s!' not found."},
    {355, L"Recipient group item already exists: %1!s!"},
    {356, L"RAR encryption is not offered, skipping file: %1!s!"},
    {357, L"Legacy authenticity stamp: present, not verifiable"},
    {364, L"OpenPGP message is cut short: %1!s!"},
    {365, L"OpenPGP message is damaged: %1!s!"},
    {366, L"Signature fails over the data, file not kept: %1!s!"},
    {367, L"OpenPGP message fails its integrity check, it was modified: %1!s!"},
    {368, L"Unknown signer, no key ring holds the key: %1!s!"},
    {369, L"Signature algorithm is not supported, signature not checked: %1!s!"},
    {370, L"Certificate fails its checks: %1!s!"},
    {371, L"CA certificate is not a recipient: %1!s!"},
    {372, L"Certificate key usage does not allow signing!"},
    {373, L"Certificate revocation could not be checked!"},
    {374, L"Archive %1!s! is damaged at %2!s!: the entries after it are not listed"},
    {375, L"Data of %1!s! ends before its size: the archive is cut or damaged"},
    {376, L"GNU sparse member not supported, skipping file: %1!s!"},
    {380, L"Name too long (255 bytes a name, 4095 a path): %1!s!"},
    {381, L"Set-id bits or owner not restored, the process may not set them: %1!s!"},
    {382, L"Encryption record is cut or damaged: %1!s!"},
    {383, L"Path leads outside the target folder, not extracted: %1!s!"},
    {384, L"Link target is absolute or leads outside the target folder, not extracted: %1!s!"},
    {385, L"Unknown encryption format for file: %1!s!"},
    {386, L"The archive reader failed on file: %1!s!"},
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

TEST_F(MessagesTest, EveryCodeHasItsTextAndPrefix) {
    // The lines as written, before the console breaks them at its margin.
    g_bWrap = false;
    int last = 0;
    for (Row const& row : kTable)
        last = std::max(last, row.code);
    std::vector<bool> filledCodes(static_cast<size_t>(last) + 1, false);
    for (Row const& row : kTable) {
        SCOPED_TRACE(row.code);
        filledCodes[row.code] = true;
        ASSERT_NE(nullptr, qzMessageText(row.code));
        EXPECT_EQ(std::wstring(row.text), std::wstring(qzMessageText(row.code)));
        std::rewind(err);
        ASSERT_EQ(0, ftruncate(fileno(err), 0));
        bool const number = std::wcsstr(row.text, L"!lu!") != nullptr;
        if (row.code < 256) {
            if (number)
                reportErrorMessage(row.code, 7u);
            else
                reportErrorMessage(row.code, L"X");
            EXPECT_EQ("\nVELBOR: (E" + std::to_string(row.code) + ") " +
                          filled(row.text, number ? L"7" : L"X") + "\n",
                      errText());
        } else if (std::wcsstr(row.text, L"%2")) {
            reportWarning(row.code, L"X", L"X", true);
            EXPECT_EQ("\nVELBOR: (W" + std::to_string(row.code - 256) + ") Warning! " +
                          filled(row.text, L"X") + "\n",
                      errText());
        } else {
            reportWarning(row.code, L"X", true);
            EXPECT_EQ("\nVELBOR: (W" + std::to_string(row.code - 256) + ") Warning! " +
                          filled(row.text, L"X") + "\n",
                      errText());
        }
    }
    for (int code = 0; code <= last + 1; ++code) {
        if (code > last || !filledCodes[code]) {
            EXPECT_EQ(nullptr, qzMessageText(code)) << code;
        }
    }
}

TEST_F(MessagesTest, AnErrorWithoutTextShowsThePrefixAlone) {
    reportErrorMessage(24, L"x");
    EXPECT_EQ("\nVELBOR: (E24) \n", errText());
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
