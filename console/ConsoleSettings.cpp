/*
 * Keeps the console program's process-wide state and makes text printable without raw control
 * characters. The settings pointer, exit handler and main thread start unset, and the functions
 * that use them answer that with an exception, a plain exit and true respectively. The two text
 * functions share one test, so they agree on which characters need escaping.
 */
#include "console/ConsoleSettings.h"

#include <pthread.h>

#include <cstdlib>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

ConsoleSettings* g_pConsoleSettings = nullptr;

int g_exitCode = 0;
std::atomic<bool> g_abort{false};
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_pipeClosed{false};
std::atomic<bool> g_memAbort{false};
uint32_t g_progressErrorCode = 0;
QzString g_progressErrorParam;
bool g_more = false;
FILE* g_hStdOut = nullptr;
FILE* g_hStdErr = nullptr;
FILE* g_hStdIn = nullptr;
Input* g_pInput = nullptr;

namespace {

QzConsoleExitHandler exitHandler = nullptr;
pthread_t mainThread{};
bool mainThreadSet = false;

}  // namespace

ConsoleSettings& consoleSettings() {
    if (!g_pConsoleSettings) throw QzException(QzErr::MissingObject);
    return *g_pConsoleSettings;
}

QzConsoleExitHandler qzConsoleSetExitHandler(QzConsoleExitHandler handler) {
    QzConsoleExitHandler const previous = exitHandler;
    exitHandler = handler;
    return previous;
}

void qzConsoleExit(int code) {
    // A handler may leave by throwing, which skips std::exit; if it returns, the process still
    // ends with the same code.
    if (exitHandler) exitHandler(code);
    std::exit(code);
}

void qzConsoleSetMainThread() {
    mainThread = pthread_self();
    mainThreadSet = true;
}

bool qzConsoleOnMainThread() {
    // The flag is needed because pthread_t has no portable "unset" value; until a thread is
    // recorded, every caller passes.
    return !mainThreadSet || pthread_equal(mainThread, pthread_self());
}

namespace {

// What qzConsoleEscape writes as "\xNN".
bool escapedOnConsole(wchar_t c, bool keepLines) noexcept {
    // The range from 0x80 counts too, since some terminals obey 0x9b like ESC [.
    bool const control = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    return control && !(keepLines && (c == L'\n' || c == L'\r' || c == L'\t'));
}

}  // namespace

bool qzConsoleShowsAsIs(wchar_t const* text, unsigned int length, bool keepLines) noexcept {
    if (!text) return true;
    for (unsigned int i = 0; i < length; ++i)
        if (escapedOnConsole(text[i], keepLines)) return false;
    return true;
}

QzString qzConsoleEscape(wchar_t const* text, unsigned int length, bool keepLines) {
    QzString out;
    if (!text) return out;
    if (length == QZ_COUNT_ALL) length = QzString::length(text);
    static wchar_t const hex[] = L"0123456789abcdef";
    unsigned int start = 0;
    for (unsigned int i = 0; i < length; ++i) {
        wchar_t const c = text[i];
        if (!escapedOnConsole(c, keepLines)) continue;
        // Unescaped runs are copied whole: for 'a', 0x1b, 'b' this appends "a" at i = 1, then
        // "\x1b" follows, start becomes 2, and the tail after the loop adds "b".
        if (i > start) out.append(text + start, i - start);
        wchar_t const escape[] = {L'\\', L'x', hex[(c >> 4) & 0xf], hex[c & 0xf], 0};
        out.append(escape, 4);
        start = i + 1;
    }
    if (length > start) out.append(text + start, length - start);
    return out;
}
