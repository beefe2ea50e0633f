#include "console/Messages.h"

#include <array>
#include <mutex>
#include <span>
#include <vector>

#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Help.h"
#include "console/Input.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzTextFormat.h"

namespace {

struct MessageRow {
    int code;
    wchar_t const* text;
};

constexpr MessageRow kMessages[] = {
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
    {99, L"AE-x encryption cannot be used with the option - %1!s!"},
    {100, L"Out of memory"},
    {103, L"Cannot read the archive: %1!s!"},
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
};

constexpr int kLastCode = 356;

std::array<wchar_t const*, kLastCode> const& table() {
    static std::array<wchar_t const*, kLastCode> const rows = [] {
        std::array<wchar_t const*, kLastCode> t{};
        for (MessageRow const& row : kMessages)
            t[row.code - 1] = row.text;
        return t;
    }();
    return rows;
}

// Errors that end the run even while a reading command goes on.
constexpr int kFatalWhileReading[] = {2,  3,  4,  5,  6,  11, 16, 18, 19,  23,  29,
                                      71, 72, 73, 74, 76, 87, 88, 92, 100, 203, 255};

// Codes 263 and 282: a file or folder already exists; they never pause.
bool neverPauses(int code) {
    return code == 263 || code == 282;
}

bool isEncryptionWarning(int code) {
    return code == 292 || code == 303 || code == 312 || code == 315 || code == 318 || code == 319;
}

struct DeferredReport {
    bool warning;
    int code;
    QzString text;  // the insert of an error, the formatted text of a warning
    int flags;
    bool lineEnd;
};
std::mutex deferredMutex;
std::vector<DeferredReport> deferred;

void defer(DeferredReport report) {
    std::lock_guard<std::mutex> lock(deferredMutex);
    deferred.push_back(std::move(report));
}

QzString widen(char const* text) {
    QzString out;
    if (text && *text) {
        QzBuffer buffer;
        if (wchar_t const* wide = qzCode2Unicode(buffer, text, QZ_COUNT_ALL, 0)) out = wide;
    }
    return out;
}

// The exit code only ever rises in severity: success, warning, error. A
// warning after an error keeps the error's code.
void recordWarningExit() {
    if (g_exitCode == 0) g_exitCode = 1;
}

}  // namespace

wchar_t const* qzMessageText(int code) {
    if (code < 1 || code > kLastCode) return nullptr;
    return table()[code - 1];
}

namespace {

// The error line: "\n", the prefix, the table text formatted with the
// insert, "\n"; only the prefix for a code without text.
void printErrorLine(int code, QzTextInsert const& insert) {
    if (!(consoleSettings().displayMask & QzDisplay::Error)) return;
    QzString line;
    qzTextFormat(nullptr, line, L"\nVELBOR: (E%1!lu!) ", static_cast<uint32_t>(code));
    if (wchar_t const* text = qzMessageText(code)) {
        QzString body;
        qzTextVFormat(nullptr, body, text, std::span<QzTextInsert const>(&insert, 1));
        line.append(body);
    }
    line.append(L"\n");
    printError(line, false, static_cast<unsigned int>(code));
}

}  // namespace

void reportErrorMessage(int code, wchar_t const* insert) {
    QzString const escaped = qzConsoleEscape(insert ? insert : L"");
    printErrorLine(code, static_cast<wchar_t const*>(escaped));
}

void reportErrorMessage(int code, unsigned int number) {
    printErrorLine(code, number);
}

bool isFatalError(int code) {
    ConsoleSettings const& s = consoleSettings();
    if (s.parseMode != 0) return true;
    switch (s.command) {
        case QzCommand::Console:
        case QzCommand::Extract:
        case QzCommand::Print:
        case QzCommand::Test:
        case QzCommand::View:
            for (int fatal : kFatalWhileReading)
                if (fatal == code) return true;
            return false;
        default:
            return true;
    }
}

namespace {

// Steps 2 to 8 of an error report, with the insert already chosen.
template <class Print>
void finishError(int code, int flags, bool memorySubstitution, Print printLine) {
    if (code == 255) g_more = false;
    if (memorySubstitution && g_memAbort) code = 100;
    printLine(code);
    if (flags & QzReport::Help) {
        consoleSettings().command = QzCommand::Help;
        printHelp(0);
    }
    g_exitCode = code;
    if ((flags & QzReport::Fatal) && isFatalError(code)) qzConsoleExit(g_exitCode);
}

// Step 1: code 0 ends the run. Returns the code to report.
int endOfRun(int code) {
    if (code != 0) return code;
    if (g_abort) return 255;
    ConsoleSettings& s = consoleSettings();
    if (s.fileCommand) {
        if (s.driver && s.driver->processedCount() != 0) qzConsoleExit(0);
        return 9;
    }
    qzConsoleExit(0);
}

}  // namespace

void reportError(int code, wchar_t const* text, int flags) {
    if (!qzConsoleOnMainThread()) {
        defer({false, code, QzString(text), flags, true});
        return;
    }
    code = endOfRun(code);
    wchar_t const* insert = text && *text ? text : L"<null>";
    finishError(code, flags, true, [&](int shown) { reportErrorMessage(shown, insert); });
}

void reportError(int code, char const* text, int flags) {
    QzString const wide = widen(text);
    reportError(code, wide.isEmpty() ? nullptr : wide.c_str(), flags);
}

void reportError(int code) {
    reportError(code, static_cast<wchar_t const*>(nullptr), 1);
}

void reportError(int code, unsigned int number, int flags) {
    if (!qzConsoleOnMainThread()) {
        QzString text;
        qzTextFormat(nullptr, text, L"%1!lu!", number);
        defer({false, code, text, flags, true});
        return;
    }
    code = endOfRun(code);
    // The number form keeps its code even when memory ran out.
    finishError(code, flags, false, [&](int shown) { reportErrorMessage(shown, number); });
}

void reportWarningMessage(int code, wchar_t const* text, bool lineEnd) {
    if (!qzConsoleOnMainThread()) {
        defer({true, code, QzString(text), 0, lineEnd});
        return;
    }
    ConsoleSettings& s = consoleSettings();
    int const number = code - 256;
    QzString line(L"\n");
    QzString prefix;
    qzTextFormat(nullptr, prefix, L"VELBOR: (W%1!lu!) Warning! ", static_cast<uint32_t>(number));
    line.append(prefix);
    if (text) line.append(text);
    if (lineEnd) line.append(L"\n");
    printError(line, true, static_cast<unsigned int>(number));

    bool const listed = number >= 0 && number < 128;
    bool const pause =
        !neverPauses(code) && ((s.flags & 0x40) || (listed && s.warnPrompt.test(number)));
    if (pause) {
        if (!(s.displayMask & QzDisplay::Input))
            reportError(72, static_cast<wchar_t const*>(nullptr), 1);
        printErrorFormat(L"\nPause - Press Space to continue, <C> to cancel pause or Esc to abort");
        if (!g_pInput) throw QzException(QzErr::MissingObject);
        char key;
        do {
            key = g_pInput->getKey(true);
        } while (key != ' ' && key != 27 && key != 'C' && key != 'c');
        printErrorNewLine();
        if (key == 27) {
            g_abort = true;
            reportError(0, static_cast<wchar_t const*>(nullptr), 1);
        } else if (key == 'C' || key == 'c') {
            s.flags &= static_cast<uint8_t>(~0x40);
        }
    }
    recordWarningExit();
    if ((s.flags & 0x80) || (listed && s.warnError.test(number)))
        reportError(73, static_cast<wchar_t const*>(nullptr), 1);
    if (isEncryptionWarning(code)) s.encryptionWarning = static_cast<uint16_t>(number);
}

void reportWarning(int code, wchar_t const* insert, bool lineEnd) {
    QzString text;
    if (wchar_t const* format = qzMessageText(code)) {
        QzString const escaped = qzConsoleEscape(insert ? insert : L"");
        qzTextFormat(nullptr, text, format, static_cast<wchar_t const*>(escaped));
    }
    reportWarningMessage(code, text, lineEnd);
}

void reportWarning(int code) {
    reportWarning(code, static_cast<wchar_t const*>(nullptr), true);
}

void reportWarning(int code, wchar_t const* insert, wchar_t const* insert2, bool lineEnd) {
    QzString text;
    if (wchar_t const* format = qzMessageText(code)) {
        QzString const first = qzConsoleEscape(insert ? insert : L"");
        QzString const second = qzConsoleEscape(insert2 ? insert2 : L"");
        qzTextFormat(nullptr, text, format, static_cast<wchar_t const*>(first),
                     static_cast<wchar_t const*>(second));
    }
    reportWarningMessage(code, text, lineEnd);
}

void reportWarning(int code, char const* insert, bool lineEnd) {
    QzString const wide = widen(insert);
    reportWarning(code, wide.c_str(), lineEnd);
}

void reportDeferred() {
    if (!qzConsoleOnMainThread()) return;
    std::vector<DeferredReport> pending;
    {
        std::lock_guard<std::mutex> lock(deferredMutex);
        pending.swap(deferred);
    }
    for (DeferredReport const& r : pending) {
        if (r.warning)
            reportWarningMessage(r.code, r.text, r.lineEnd);
        else
            reportError(r.code, r.text.isEmpty() ? nullptr : r.text.c_str(), r.flags);
    }
}
