/*
 * Sets where the console's text goes and sends out the copies that leave the process. printInit2
 * turns the target bits and file names of the settings into the g_hStdOut and g_hStdErr streams,
 * the output log first because the error log may share its file. syslogAppend gathers text across
 * calls until a line feed arrives, then hands each line to sendRecord, which keeps one socket open
 * between records. The gathered text, the socket and the banner flag outlive a call and are
 * cleared together by logTargetsReset. printSMTP masks the credentials of a mail dialogue before
 * the text is printed.
 */
#include "console/LogTargets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "archive/update/ArchiveReplace.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "console/SnmpTrap.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/text/QzTextFormat.h"

namespace {

// Text handed to syslogAppend that waits for its line feed.
std::wstring accumulation;
bool bannerDone = false;
// Below 0 while not connected: sendRecord connects at the next record, so a failed attempt is
// repeated then.
int syslogSocket = -1;
std::function<time_t()> syslogClock;

// A syslog priority is the facility times 8 plus the severity: facility 1 leaves the low three
// bits free, so severity 6 gives 8 | 6 = 14, sent as "<14>".
constexpr int kFacilityUser = 1 << 3;

std::string narrowOf(std::wstring const& text) {
    QzBuffer buffer;
    unsigned int n = 0;
    char const* out = qzUnicode2Code(buffer, text.c_str(), static_cast<unsigned int>(text.size()),
                                     &n, QZ_CP_LOCALE);
    return out ? std::string(out, n) : std::string();
}

// One record in the form of the system's syslog: "<PRI>Mmm dd hh:mm:ss
// TAG[pid]: message", sent as one datagram to the log socket. Failures are
// not detected, as with syslog itself.
void sendRecord(unsigned short priority, std::string const& message) {
    ConsoleSettings const& s = consoleSettings();
    if (syslogSocket < 0) {
        syslogSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (syslogSocket < 0) return;
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, s.syslogPath.c_str(), sizeof address.sun_path - 1);
        if (::connect(syslogSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(syslogSocket);
            syslogSocket = -1;
            return;
        }
    }
    time_t const now = syslogClock ? syslogClock() : ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
    char head[96];
    std::snprintf(head, sizeof head, "<%d>%s VELBOR[%d]: ", kFacilityUser | priority, stamp,
                  static_cast<int>(::getpid()));
    std::string record(head);
    record += message;
    ssize_t const sent = ::send(syslogSocket, record.data(), record.size(), MSG_NOSIGNAL);
    (void)sent;
}

// Opens a log file for reading and writing, emptied, new files readable by
// their owner only. Null on failure.
FILE* openLogFile(QzString const& path) {
    QzBuffer buffer;
    char const* name = qzUnicode2Code(buffer, path, QZ_COUNT_ALL, nullptr, QZ_CP_LOCALE);
    if (!name) return nullptr;
    int const fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // The file was already emptied by O_TRUNC; fdopen with "w+" truncates nothing. When fdopen
    // fails it does not take over the descriptor, which must then be closed here.
    FILE* stream = ::fdopen(fd, "w+");
    if (!stream) ::close(fd);
    return stream;
}

}  // namespace

QzString logFilePath(QzString const& name) {
    ConsoleSettings const& s = consoleSettings();
    QzString expanded = name;
    if (s.substitution && s.expandName) expanded = s.expandName(name, s.jobId);
    QzString full;
    // Thrown ahead of the try block, so that a missing file-system object is not taken for a
    // folder that does not exist.
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    try {
        g_pFileSystem->getFullPath(full, expanded);
    } catch (QzException const&) {
        // A folder that does not exist has no full path: the name as given
        // goes to the opening, which then fails and is reported as error 7.
        full = expanded;
    }
    return full;
}

namespace {

// Standard output wins when both bits are set; null when neither is.
FILE* streamByTargets(uint32_t targets) {
    if (targets & QzLogTarget::StdOut) return stdout;
    if (targets & QzLogTarget::StdErr) return stderr;
    return nullptr;
}

}  // namespace

void syslogSetClock(std::function<time_t()> clock) {
    syslogClock = std::move(clock);
}

void logTargetsReset() {
    accumulation.clear();
    bannerDone = false;
    if (syslogSocket >= 0) ::close(syslogSocket);
    syslogSocket = -1;
}

// A failed output log is only noted at first and reported once the error stream is chosen, so that
// the report has a stream to go to. CannotCreate does not end a reading command, which then goes
// on with stdout in place of the log.
void printInit2() {
    ConsoleSettings& s = consoleSettings();
    bool logFailed = false;
    if ((s.logTargets & QzLogTarget::File) && !s.logFile.isEmpty()) {
        s.logPath = QzString();
        s.logPath = logFilePath(s.logFile);
        g_hLogFile = openLogFile(s.logPath);
        g_hStdOut = g_hLogFile ? g_hLogFile : stdout;
        logFailed = !g_hLogFile;
    } else {
        g_hStdOut = streamByTargets(s.logTargets);
    }
    bool reported = false;
    if ((s.errorLogTargets & QzLogTarget::File) && !s.errorLogFile.isEmpty()) {
        s.errorLogPath = logFilePath(s.errorLogFile);
        // One file for both logs is opened once. A second open would empty it again and write from
        // its own offset over the first log's text; the duplicated descriptor shares the offset,
        // so the two streams append after each other.
        if (g_hLogFile && QzString::compare(s.errorLogPath, s.logPath) == 0) {
            int const fd = ::dup(::fileno(g_hLogFile));
            g_hErrorLogFile = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
            if (!g_hErrorLogFile && fd >= 0) ::close(fd);
        } else {
            g_hErrorLogFile = openLogFile(s.errorLogPath);
        }
        if (g_hErrorLogFile) {
            g_hStdErr = g_hErrorLogFile;
        } else {
            g_hStdErr = stderr;
            printBanner();
            reported = true;
            // One report covers both failures: when the output log failed too, its path is the one
            // named, and the flag set above keeps the check at the end from reporting again.
            reportError(QzMsg::CannotCreate, logFailed ? s.logPath.c_str() : s.errorLogPath.c_str(),
                        QzReport::Fatal);
        }
    } else {
        g_hStdErr = streamByTargets(s.errorLogTargets);
    }
    if (logFailed && !reported) {
        printBanner();
        reportError(QzMsg::CannotCreate, s.logPath.c_str(), QzReport::Fatal);
    }
}

void syslogAppend(unsigned short priority, wchar_t const* text, unsigned int length) {
    if (!text) return;
    if (length == QZ_COUNT_ALL) length = QzString::length(text);
    accumulation.append(text, length);
    // Nothing is sent before a line feed is seen, so "ab" followed by "c\n" makes the single
    // record "abc".
    if (accumulation.find(L'\n') == std::wstring::npos) return;
    size_t start = accumulation.find_first_not_of(L"\r\n");
    if (start == std::wstring::npos) {
        accumulation.clear();
        return;
    }
    std::wstring batch;
    ConsoleSettings const& s = consoleSettings();
    if (!s.jobId.empty()) {
        QzBuffer buffer;
        if (wchar_t const* id = qzCode2Unicode(buffer, s.jobId.c_str(), QZ_COUNT_ALL, 0))
            batch = id;
        batch += L": ";
    }
    for (size_t i = start; i < accumulation.size(); ++i) {
        wchar_t const c = accumulation[i];
        // A backspace takes back the character before it, but not a line feed: without a job id,
        // "50%" followed by three backspaces and "75%" is logged as "75%".
        if (c == L'\b') {
            if (!batch.empty() && batch.back() != L'\n') batch.pop_back();
        } else {
            batch += c;
        }
    }
    accumulation.clear();
    std::string const narrow = narrowOf(batch);
    size_t from = 0;
    // One record per line, empty lines skipped: "a\n\nb" gives "a" and "b". A text that could not
    // be converted arrives empty and sends nothing.
    while (from <= narrow.size()) {
        size_t end = narrow.find('\n', from);
        if (end == std::string::npos) end = narrow.size();
        if (end > from)
            sendRecord(priority, snmpMaskCommunity(narrow.substr(from, end - from).c_str()));
        from = end + 1;
    }
}

void printBanner() {
    if (bannerDone) return;
    bannerDone = true;
    ConsoleSettings const& s = consoleSettings();
    if (!(s.displayMask & QzDisplay::Banner)) return;
    printFormat(nullptr, L"VELBORC(R) Version %1!lu! for Linux x86-64\n", 14u);
    printFormat(nullptr, L"Command-line archiver for UNIX servers. All rights reserved.\n");
    if (s.displayMask & QzDisplay::Normal) print(L"\n");
}

void printCPUInfo() {
    QzTextFormatterPtr formatter(qzTextInitFormatter());
    if (!formatter) return;
    printFormat(formatter.get(), L"Number of CPUS: %1!lu!", static_cast<uint32_t>(qzGetCPUCount()));
    if (consoleSettings().displayMask & QzDisplay::Normal) print(L"\n");
}

void printSMTP(char const* text, void*) {
    if (!text) return;
    QzBuffer buffer;
    wchar_t const* wide = qzCode2Unicode(buffer, text, QZ_COUNT_ALL, 0);
    if (!wide) return;
    // A server's reply is outside text: its own line end stays, any other
    // control character is shown escaped.
    unsigned int length = QzString::length(wide);
    // Length of the text without its closing line ends, which are put back as one line feed: "250
    // OK\r\n" has length 8 and body 6, and prints as "250 OK\n".
    unsigned int body = length;
    while (body && (wide[body - 1] == L'\n' || wide[body - 1] == L'\r'))
        --body;
    QzString line = qzConsoleEscape(wide, body);
    if (body < length) line.append(L"\n");
    // The credentials of an AUTH exchange never reach the console or a log:
    // the token after the mechanism, and every line that answers a "334"
    // challenge of the server.
    static bool answerChallenge = false;
    // A challenge is shown and arms the mask for the next call: the first line after it that does
    // not begin with 334 is replaced whole by "****", then the mask is off again. The flag is
    // static because each line comes in a call of its own.
    bool const challenge = QzString::compare(line, L"334", 3) == 0;
    if (answerChallenge && !challenge) {
        line = L"****";
        if (body < length) line.append(L"\n");
        answerChallenge = false;
    } else if (QzString::compareIgnoreCase(line, L"AUTH ", 5) == 0) {
        // The search starts after "AUTH ", so it finds the blank behind the mechanism: "AUTH PLAIN
        // abc" becomes "AUTH PLAIN ****", while "AUTH LOGIN" carries no token and stays.
        int const space = QzString::indexOf(line, L' ', 5);
        if (space >= 0 && static_cast<unsigned int>(space) + 1 < body) {
            QzString masked;
            line.mid(masked, 0, static_cast<unsigned int>(space) + 1);
            masked.append(L"****");
            if (body < length) masked.append(L"\n");
            line = masked;
        }
    }
    if (challenge) answerChallenge = true;
    print(line);
}
