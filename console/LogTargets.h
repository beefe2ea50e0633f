#pragma once
// The log targets of the console: the log and error-log files, the syslog
// records that copy the console's text, the banner, the processor count and
// the trace of the mail dialogue.
#include <ctime>
#include <functional>

#include "foundation/object/QzString.h"

void printInit2();
// The full name a log-file name opens: its fields expanded when the
// substitution setting is on, as printInit2 opens it.
QzString logFilePath(QzString const& name);
void syslogAppend(unsigned short priority, wchar_t const* text, unsigned int length = QZ_COUNT_ALL);
void printBanner();
void printCPUInfo();
void printSMTP(char const* text, void* context);

// The clock of the syslog records' time stamps (null: the system's).
void syslogSetClock(std::function<time_t()> clock);
// Closes the syslog socket and forgets the text waiting for its line feed;
// the banner may be printed again.
void logTargetsReset();
