#pragma once
// The console writer: every text the program shows passes through these
// functions. They keep the output column and the pager's line count, break
// lines at the last blank before the right margin, expand tabs, stop after
// each screenful when paging is on, and copy what they write to syslog and
// SNMP traps when the log targets select them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "console/ConsoleSettings.h"
#include "foundation/text/QzTextFormat.h"

extern int g_nPageLines;
extern int g_nLineWidth;
extern bool g_bWrap;
extern int g_nColumn;
extern int g_nLineCount;
// The log-file streams opened by printInit2; the pager never stops them.
extern FILE* g_hLogFile;
extern FILE* g_hErrorLogFile;

// The descriptor whose window size is read first (standard input unless a
// test hands it a terminal of its own); then 1 and 2 are tried.
void consoleSetTerminalDescriptor(int fd);

// Whether a stream is shown on a terminal: the pager stops a screen only
// there, and interactive help waits for keys only when its screen is one.
// Tests that page into files hand a check of their own; nullptr restores
// isatty.
using ConsoleTerminalCheck = bool (*)(FILE* stream);
void consoleSetTerminalCheck(ConsoleTerminalCheck check);
bool consoleIsTerminal(FILE* stream);

// Where prompts and what is typed at them are shown: standard error (or
// the real one when errors go to a log file), never standard output, which
// may carry an archive or extracted data.
FILE* consolePromptStream();

void printInit();
void printResetMore(bool on);
void printSetMore(bool on, int lines);
int printGetMore(bool& on);
void printEnableWrap(bool on);
// On: normal output is written without a flush at each line (a long
// listing), until it is turned off or something goes to another stream.
void printHoldOutput(bool on);

// Holds normal output for its life where nothing shows it as it comes (a
// file, a pipe), so that a run of many entries writes it in stdio's blocks;
// on a terminal, and where normal output shares standard error with the
// errors while data goes to standard output, each write still goes out at
// once. A hold already on stays on; asked false holds nothing.
class ConsoleHoldUnwatched {
  public:
    explicit ConsoleHoldUnwatched(bool asked);
    ~ConsoleHoldUnwatched();
    ConsoleHoldUnwatched(ConsoleHoldUnwatched const&) = delete;
    ConsoleHoldUnwatched& operator=(ConsoleHoldUnwatched const&) = delete;

  private:
    bool took = false;
};
void printReset();

// The first write of the console's output (standard output, standard error
// or a log file) that failed for another cause than a reader that closed
// its pipe: the system's error number (0: none failed) and where the
// output went. A failed write stops the run (g_abort); the report of the
// stop names the failure. A closed pipe sets g_pipeClosed instead, as the
// broken-pipe signal does.
struct ConsoleOutputFailure {
    int error = 0;
    QzString where;
};
ConsoleOutputFailure consoleOutputFailure();

// The core writer: narrow text to a stream, wrapped and paged.
void printOutput(FILE* stream, char const* text, int length = -1);
void print(wchar_t const* text, unsigned int length = QZ_COUNT_ALL);
// print of a text whose characters are all of 1 to 0x7F, given as its bytes
// (the same in every code set): the same output without a conversion.
void printAscii(char const* text, size_t length);
void printFormatV(void* formatter, wchar_t const* format, std::span<QzTextInsert const> inserts);
template <class... Args>
void printFormat(void* formatter, wchar_t const* format, Args const&... args) {
    std::array<QzTextInsert, sizeof...(Args)> const inserts{QzTextInsert(args)...};
    printFormatV(formatter, format, inserts);
}
void printLine(wchar_t const* text, unsigned int length = QZ_COUNT_ALL);
void printNewLine();
void printFinishLine();
void printSpace(unsigned int n);
void printBlanks(unsigned int n);
void printBackSpace(unsigned int n);
// Whether what printBackSpace takes back is gone from what the user reads:
// on a terminal, and in the log file output goes to, where the writer seeks
// back. Output to a pipe or a redirected file keeps every character.
bool printErases();
void printChar(char c);
void printCharFlush();
void printBottom(wchar_t const* text);
void printWordWrap(wchar_t const* text, int first, int next, int width);

void printError(wchar_t const* text, bool warning, unsigned int id);
void printErrorFormatV(wchar_t const* format, std::span<QzTextInsert const> inserts);
template <class... Args>
void printErrorFormat(wchar_t const* format, Args const&... args) {
    std::array<QzTextInsert, sizeof...(Args)> const inserts{QzTextInsert(args)...};
    printErrorFormatV(format, inserts);
}
void printErrorNewLine();
