#pragma once
// The message table, the error and warning lines, the exit code, which
// errors end the run, and the user's warning configuration (pause, or treat
// as an error).
#include <cstdint>

#include "foundation/QzString.h"

// Flags of reportError.
namespace QzReport {
constexpr int Fatal = 0x1;  // end the run when the error is fatal
constexpr int Help = 0x2;   // show the help screens after the message
}  // namespace QzReport

// The table text of a message code, null when it has none.
wchar_t const* qzMessageText(int code);

void reportError(int code, wchar_t const* text, int flags);
void reportError(int code, char const* text, int flags);
void reportError(int code);
void reportError(int code, unsigned int number, int flags);
void reportErrorMessage(int code, wchar_t const* insert);
void reportErrorMessage(int code, unsigned int number);
bool isFatalError(int code);
void reportWarningMessage(int code, wchar_t const* text, bool lineEnd);
void reportWarning(int code, wchar_t const* insert, bool lineEnd = true);
void reportWarning(int code);
// A warning whose text takes two inserts.
void reportWarning(int code, wchar_t const* insert, wchar_t const* insert2, bool lineEnd);
void reportWarning(int code, char const* insert, bool lineEnd);

// Reports made on another thread than the console's wait here, as codes and
// inserts, until the console's thread reports them (and decides on pauses,
// warnings configured as errors and the end of the run).
void reportDeferred();
