#include "console/ConsoleWriter.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "console/Input.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "console/SnmpTrap.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

int g_nPageLines = 24;
int g_nLineWidth = 79;
bool g_bWrap = true;
int g_nColumn = 0;
int g_nLineCount = 0;
FILE* g_hLogFile = nullptr;
FILE* g_hErrorLogFile = nullptr;

namespace {

constexpr char const kBlanks[] =
    "                                                                                ";
static_assert(sizeof kBlanks - 1 == 80);

int terminalFd = 0;
ConsoleTerminalCheck terminalCheck = nullptr;
// Bytes written by printChar since the last printCharFlush.
std::string collector;

uint32_t displayMask() {
    return consoleSettings().displayMask;
}
bool gate(uint32_t bits) {
    return (displayMask() & bits) != 0;
}

// While set, normal output gathers in its stdio buffer instead of going out
// at every write; anything written elsewhere sends it first, so that the
// order of normal and other output stays as written.
bool outputHeld = false;

// The console's streams whose write failed: nothing more is written to
// them. The first failure other than a closed pipe is kept for the report
// that ends the run. Writes come from the main thread and, one at a time,
// from the workers' progress listeners.
std::mutex failureLock;
std::atomic<bool> anyFailed{false};
std::vector<FILE*> failedStreams;
FILE* failedStream = nullptr;
int failedError = 0;

bool hasFailed(FILE* stream) {
    if (!anyFailed) return false;
    std::lock_guard const lock(failureLock);
    return std::find(failedStreams.begin(), failedStreams.end(), stream) != failedStreams.end();
}

// A reader that closed its pipe ends the run as the broken-pipe signal does;
// any other failure asks the run to stop, and the report of that stop names
// the stream and the cause.
void noteFailedWrite(FILE* stream, int error) {
    if (error == 0) error = EIO;
    {
        std::lock_guard const lock(failureLock);
        failedStreams.push_back(stream);
        anyFailed = true;
        if (error != EPIPE && failedError == 0) {
            failedError = error;
            failedStream = stream;
        }
    }
    if (error == EPIPE) g_pipeClosed = true;
    g_abort = true;
}

void flushChecked(FILE* stream) {
    if (!hasFailed(stream) && std::fflush(stream) != 0) noteFailedWrite(stream, errno);
}

void writeRaw(FILE* stream, char const* data, size_t n) {
    bool const normal = stream == g_hStdOut;
    if (outputHeld && !normal && g_hStdOut) flushChecked(g_hStdOut);
    if (hasFailed(stream)) return;
    errno = 0;
    if (n && std::fwrite(data, 1, n, stream) != n) {
        noteFailedWrite(stream, errno);
        return;
    }
    if (!outputHeld || !normal) flushChecked(stream);
}

// The text in the locale's code set, into out (whose storage a caller may
// keep from line to line).
void narrowInto(std::string& out, wchar_t const* text, unsigned int length) {
    // Most lines are plain ASCII, which every code set a locale may use
    // keeps byte for byte: they need no conversion buffer.
    if (text) {
        size_t const n = length == QZ_COUNT_ALL ? std::wcslen(text) : length;
        out.resize(n);
        char* const bytes = out.data();
        // Eight cells at a time, each of 1 to 0x7F (no NUL, which ends the
        // text), without a branch per cell; the rest one by one.
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            bool plain = true;
            for (size_t j = 0; j < 8; ++j)
                plain &= static_cast<uint32_t>(text[i + j]) - 1 < 0x7F;
            if (!plain) break;
            for (size_t j = 0; j < 8; ++j)
                bytes[i + j] = static_cast<char>(text[i + j]);
        }
        while (i < n && text[i] != 0 && static_cast<uint32_t>(text[i]) < 0x80) {
            bytes[i] = static_cast<char>(text[i]);
            ++i;
        }
        if (i == n) return;
    }
    QzBuffer buffer;
    unsigned int n = 0;
    char const* converted = qzUnicode2Code(buffer, text, length, &n, QZ_CP_LOCALE);
    if (converted)
        out.assign(converted, n);
    else
        out.clear();
}

std::string narrowOf(wchar_t const* text, unsigned int length) {
    std::string out;
    narrowInto(out, text, length);
    return out;
}

// Copies normal output to the mirrors that log_targets selects.
void mirrorNormal(wchar_t const* wide, unsigned int wideLength, char const* narrow, size_t n) {
    uint32_t const targets = consoleSettings().logTargets;
    if (targets & QzLogTarget::Syslog) syslogAppend(5, wide, wideLength);
    if (targets & QzLogTarget::Snmp) snmpTrapAppend(5, 0, narrow, static_cast<unsigned int>(n));
}

void applyWindowSize(int rows, int columns) {
    g_nPageLines = rows >= 7 ? rows - 1 : 5;
    g_nLineWidth = columns == 0 ? 79 : columns < 40 ? 39 : columns - 1;
}

// Rows and columns of the first of the terminal descriptor, standard output
// and standard error that answers; 24 by 80 when none is a terminal.
void readTerminalSize() {
    for (int fd : {terminalFd, 1, 2}) {
        struct winsize size {};
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0) {
            applyWindowSize(size.ws_row, size.ws_col);
            return;
        }
    }
    applyWindowSize(24, 80);
}

char const* pagerPrompt() {
    static std::string const prompt =
        narrowOf(L"More - Space for next screen, Enter for next line, Esc to abort", QZ_COUNT_ALL);
    return prompt.c_str();
}

// True while the pager runs: the message it reports may fill a screen of its
// own, which must not start the pager again.
bool inPager = false;

void runPager(FILE* stream) {
    // Keys typed ahead go before the prompt shows, not after: the first key
    // once it is on the screen is the answer.
    if (g_pInput) g_pInput->beforePrompt();
    std::fputs(pagerPrompt(), stream);
    std::fflush(stream);
    if (!(displayMask() & QzDisplay::Input)) {
        g_nLineCount = 0;
        // The message that ends the run cannot wait for a key either.
        g_more = false;
        reportError(QzMsg::InputNotAllowed);
        return;
    }
    if (!g_pInput) throw QzException(QzErr::MissingObject);
    // The end of input reads as Enter: the rest shows a line at a time.
    char const key = g_pInput->keyOf("\n ");
    if (key == 27) {
        std::fputc('\r', stream);
        std::fflush(stream);
        g_abort = true;
        reportError(QzMsg::EndOfRun);
        return;
    }
    std::fputc('\r', stream);
    std::fwrite(kBlanks, 1, 79, stream);
    std::fputc('\r', stream);
    std::fflush(stream);
    g_nLineCount = key == '\n' ? g_nPageLines - 1 : 0;
}

}  // namespace

void consoleSetTerminalDescriptor(int fd) {
    terminalFd = fd;
}

void consoleSetTerminalCheck(ConsoleTerminalCheck check) {
    terminalCheck = check;
}

bool consoleIsTerminal(FILE* stream) {
    if (!stream) return false;
    if (terminalCheck) return terminalCheck(stream);
    return ::isatty(::fileno(stream)) == 1;
}

FILE* consolePromptStream() {
    return g_hStdErr && g_hStdErr != g_hErrorLogFile ? g_hStdErr : stderr;
}

void printInit() {
    g_nLineCount = 0;
    g_hStdOut = stdout;
    g_hStdErr = stderr;
    readTerminalSize();
    g_bWrap = true;
    qzConsoleSetMainThread();
}

void printResetMore(bool on) {
    readTerminalSize();
    if (on) g_more = true;
}

void printSetMore(bool on, int lines) {
    g_more = on;
    if (lines != 0) {
        g_nPageLines = lines - 1;
        g_nLineCount = 0;
    }
}

int printGetMore(bool& on) {
    on = g_more;
    return g_nPageLines + 1;
}

void printEnableWrap(bool on) {
    g_bWrap = on;
}

void printHoldOutput(bool on) {
    if (outputHeld && !on && g_hStdOut) flushChecked(g_hStdOut);
    outputHeld = on;
}

ConsoleOutputFailure consoleOutputFailure() {
    FILE* stream = nullptr;
    ConsoleOutputFailure failure;
    {
        std::lock_guard const lock(failureLock);
        stream = failedStream;
        failure.error = failedError;
    }
    if (failure.error == 0) return failure;
    if (stream == stdout)
        failure.where = L"standard output";
    else if (stream == stderr)
        failure.where = L"standard error";
    else if (stream == g_hLogFile && g_pConsoleSettings)
        failure.where = consoleSettings().logPath;
    else if (stream == g_hErrorLogFile && g_pConsoleSettings)
        failure.where = consoleSettings().errorLogPath;
    else
        failure.where = L"the console";
    return failure;
}

ConsoleHoldUnwatched::ConsoleHoldUnwatched(bool asked) {
    if (!asked || outputHeld || !g_hStdOut || g_hStdOut == stderr || consoleIsTerminal(g_hStdOut))
        return;
    printHoldOutput(true);
    took = true;
}

ConsoleHoldUnwatched::~ConsoleHoldUnwatched() {
    if (took) printHoldOutput(false);
}

void printReset() {
    g_nLineCount = 0;
}

// Invariant: pending holds the bytes accepted on the current line and not yet
// written; lastBlank indexes a blank in it, or is npos. The column counts
// every byte of the line, those written before this call included.
void printOutput(FILE* stream, char const* text, int length) {
    if (!stream || !text || length == 0) return;
    size_t const n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    bool const pageable = stream != g_hLogFile && stream != g_hErrorLogFile;
    auto pagerDue = [&] {
        if (!(g_more && g_nLineCount >= g_nPageLines && pageable && !inPager &&
              qzConsoleOnMainThread()))
            return false;
        // Output to a file or a pipe is never held for a key: the count
        // starts again instead, so that the check runs once a screen.
        if (consoleIsTerminal(stream)) return true;
        g_nLineCount = 0;
        return false;
    };
    // While lines do not wrap, a text without line ends or tabs is one run
    // that only lengthens the line: the loop below would take it whole.
    if (!g_bWrap && std::memchr(text, '\n', n) == nullptr &&
        std::memchr(text, '\r', n) == nullptr && std::memchr(text, '\t', n) == nullptr &&
        !pagerDue()) {
        writeRaw(stream, text, n);
        g_nColumn += static_cast<int>(n);
        return;
    }
    std::string pending;
    size_t lastBlank = std::string::npos;
    auto flushPending = [&] {
        if (!pending.empty()) writeRaw(stream, pending.data(), pending.size());
        pending.clear();
    };
    auto lineEnd = [&] {
        writeRaw(stream, "\n", 1);
        ++g_nLineCount;
        g_nColumn = 0;
    };
    // Bytes that only lengthen the line (a blank too while lines do not
    // wrap).
    auto extendsLine = [](char c) {
        return c != '\r' && c != '\n' && c != '\t' && (c != ' ' || !g_bWrap);
    };
    for (size_t i = 0; i < n; ++i) {
        char const c = text[i];
        // A run of them that fits on the line is taken at once: nothing in
        // it changes the line count, so the pager cannot come due inside it
        // unless it is due already.
        if (extendsLine(c) && (!g_bWrap || g_nColumn < g_nLineWidth) && !pagerDue()) {
            size_t const room = g_bWrap ? static_cast<size_t>(g_nLineWidth - g_nColumn) : n - i;
            size_t end = i + 1;
            while (end < n && end - i < room && extendsLine(text[end]))
                ++end;
            pending.append(text + i, end - i);
            g_nColumn += static_cast<int>(end - i);
            i = end - 1;
            continue;
        }
        if (c == '\r') {
            // dropped
        } else if (c == '\n') {
            flushPending();
            lineEnd();
            lastBlank = std::string::npos;
        } else if (c == ' ') {
            if (!g_bWrap) {
                pending += c;
                ++g_nColumn;
            } else if (g_nColumn < g_nLineWidth) {
                pending += c;
                ++g_nColumn;
                lastBlank = pending.size() - 1;
            } else {
                flushPending();
                lineEnd();
                lastBlank = std::string::npos;
            }
        } else if (c == '\t') {
            flushPending();
            g_nColumn += 8;
            if (g_bWrap && g_nColumn >= g_nLineWidth)
                lineEnd();
            else
                writeRaw(stream, kBlanks, 8);
            lastBlank = std::string::npos;
        } else if (!g_bWrap || g_nColumn < g_nLineWidth) {
            pending += c;
            ++g_nColumn;
        } else if (lastBlank != std::string::npos) {
            writeRaw(stream, pending.data(), lastBlank);
            std::string rest = pending.substr(lastBlank + 1);
            pending.clear();
            lineEnd();
            pending = std::move(rest);
            pending += c;
            g_nColumn = static_cast<int>(pending.size());
            lastBlank = std::string::npos;
        } else {
            flushPending();
            lineEnd();
            pending += c;
            g_nColumn = 1;
        }
        // Off the main thread the pager waits: it runs at the main thread's
        // next byte, since the line count stays at the page's end.
        if (pagerDue()) {
            flushPending();
            inPager = true;
            try {
                runPager(stream);
            } catch (...) {
                inPager = false;
                throw;
            }
            inPager = false;
        }
    }
    flushPending();
}

void print(wchar_t const* text, unsigned int length) {
    if (!gate(QzDisplay::Output) || !text) return;
    if (length == QZ_COUNT_ALL) length = QzString::length(text);
    // The storage is kept from line to line; a message printed from inside
    // (the pager's) takes its own.
    thread_local std::string kept;
    thread_local bool keptInUse = false;
    std::string own;
    bool const outer = !keptInUse;
    std::string& narrow = outer ? kept : own;
    struct Release {
        bool outer;
        ~Release() {
            if (outer) keptInUse = false;
        }
    } const release{outer};
    keptInUse = true;
    narrowInto(narrow, text, length);
    if (g_hStdOut) printOutput(g_hStdOut, narrow.data(), static_cast<int>(narrow.size()));
    mirrorNormal(text, length, narrow.data(), narrow.size());
}

void printAscii(char const* text, size_t length) {
    if (!gate(QzDisplay::Output) || !text) return;
    if (g_hStdOut) printOutput(g_hStdOut, text, static_cast<int>(length));
    if (!(consoleSettings().logTargets & (QzLogTarget::Syslog | QzLogTarget::Snmp))) return;
    std::wstring const wide(text, text + length);
    mirrorNormal(wide.data(), static_cast<unsigned int>(length), text, length);
}

void printFormatV(void* formatter, wchar_t const* format, std::span<QzTextInsert const> inserts) {
    if (!gate(QzDisplay::Output) || !format) return;
    QzString out;
    qzTextVFormat(formatter, out, format, inserts);
    print(out, out.length());
}

void printLine(wchar_t const* text, unsigned int length) {
    if (!gate(QzDisplay::Output)) return;
    print(text, length);
    if (gate(QzDisplay::Normal)) print(L"\n");
}

void printNewLine() {
    if (gate(QzDisplay::Normal)) printAscii("\n", 1);
}

void printFinishLine() {
    if (g_nColumn != 0) print(L"\n");
}

void printSpace(unsigned int n) {
    if (gate(QzDisplay::Output)) printBlanks(n);
}

void printBlanks(unsigned int n) {
    static wchar_t const wideBlanks[] =
        L"                                                                                ";
    while (n) {
        unsigned int const piece = n < 80 ? n : 80;
        if (g_hStdOut) printOutput(g_hStdOut, kBlanks, static_cast<int>(piece));
        mirrorNormal(wideBlanks, piece, kBlanks, piece);
        n -= piece;
    }
}

void printBackSpace(unsigned int n) {
    if (!gate(QzDisplay::Output)) return;
    if (n > static_cast<unsigned int>(g_nColumn)) n = static_cast<unsigned int>(g_nColumn);
    if (n == 0) return;
    if (consoleSettings().logTargets & QzLogTarget::File) {
        if (g_hStdOut) {
            off_t const at = ftello(g_hStdOut);
            if (at >= 0) fseeko(g_hStdOut, at > static_cast<off_t>(n) ? at - n : 0, SEEK_SET);
        }
    } else if (g_hStdOut) {
        std::string const backs(n, '\b');
        writeRaw(g_hStdOut, backs.data(), n);
    }
    std::wstring const wide(n, L'\b');
    std::string const backs(n, '\b');
    mirrorNormal(wide.c_str(), n, backs.data(), n);
    g_nColumn -= static_cast<int>(n);
}

bool printErases() {
    if (consoleSettings().logTargets & QzLogTarget::File)
        return g_hStdOut && g_hStdOut == g_hLogFile;
    return consoleIsTerminal(g_hStdOut);
}

void printChar(char c) {
    if (!gate(QzDisplay::Output)) return;
    if (g_hStdOut) printOutput(g_hStdOut, &c, 1);
    collector += c;
}

void printCharFlush() {
    if (collector.empty()) return;
    QzBuffer buffer;
    wchar_t const* wide =
        qzCode2Unicode(buffer, collector.data(), static_cast<unsigned int>(collector.size()), 0);
    if (wide) mirrorNormal(wide, QzString::length(wide), collector.data(), collector.size());
    std::fill(collector.begin(), collector.end(), '\0');
    collector.clear();
}

void printBottom(wchar_t const* text) {
    while (g_nLineCount < g_nPageLines && gate(QzDisplay::Normal)) {
        int const before = g_nLineCount;
        print(L"\n");
        if (g_nLineCount == before) break;
    }
    print(text);
}

void printWordWrap(wchar_t const* text, int first, int next, int width) {
    if (!text) return;
    if (width == 0) width = g_nLineWidth + 1;
    bool const output = gate(QzDisplay::Output);
    if (first && g_nColumn == 0 && output) printBlanks(static_cast<unsigned int>(first));
    wchar_t const* p = text;
    while (*p) {
        // A line always takes at least one character, so that the text
        // advances even when the column is already past the width.
        int room = width - g_nColumn;
        if (room < 1) room = 1;
        int length = 0;
        while (p[length] && p[length] != L'\n')
            ++length;
        int lineLength = length;
        if (length >= room) {
            lineLength = room;
            for (int k = room - 1; k >= 1; --k)
                if (p[k] == L' ') {
                    lineLength = k;
                    break;
                }
        }
        print(p, static_cast<unsigned int>(lineLength));
        if (gate(QzDisplay::Normal)) print(L"\n");
        p += lineLength;
        if (*p == L' ') ++p;
        bool paragraph = false;
        if (*p == L'\n') {
            ++p;
            paragraph = true;
        }
        if (!*p) return;
        // An empty line of the text stays empty: no indent before it.
        int const indent = paragraph ? first : next;
        if (indent && output && *p != L'\n') printBlanks(static_cast<unsigned int>(indent));
    }
}

void printError(wchar_t const* text, bool warning, unsigned int id) {
    if (!gate(QzDisplay::Error) || !text) return;
    unsigned int const length = QzString::length(text);
    std::string const narrow = narrowOf(text, length);
    uint32_t const targets = consoleSettings().errorLogTargets;
    unsigned short const priority = warning ? 4 : 3;
    if (targets & QzLogTarget::Syslog) syslogAppend(priority, text, length);
    if (targets & QzLogTarget::Snmp)
        snmpTrapAppend(priority, id, narrow.data(), static_cast<unsigned int>(narrow.size()));
    if (g_hStdErr) printOutput(g_hStdErr, narrow.data(), static_cast<int>(narrow.size()));
}

void printErrorFormatV(wchar_t const* format, std::span<QzTextInsert const> inserts) {
    if (!gate(QzDisplay::Error) || !format) return;
    QzString out;
    qzTextVFormat(nullptr, out, format, inserts);
    printError(out, false, 0);
}

void printErrorNewLine() {
    printError(L"\n", false, 0);
}
