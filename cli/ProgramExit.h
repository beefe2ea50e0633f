#pragma once
// How a run of velborc ends: the exit handler that releases the process-wide
// objects on every way out, the signal dispositions, the mapping of an
// escaped exception to the message that ends the run, and the elapsed-time
// line.
#include <cstdint>
#include <string>

#include "foundation/object/QzException.h"

// Installs the abort handler for the signals that end a run (SIGHUP and
// SIGQUIT stay ignored when they were at start) and the window-size
// handler. A broken pipe (SIGPIPE) is such a signal; it also sets
// g_pipeClosed, which the run's last message names.
void qzInstallSignalHandlers();

// The message code of an exception that reached main (0: the table has no
// row for it) and whether the archive name or the exception's text is its
// insert.
struct QzExceptionReport {
    int message;
    bool archiveInsert;
    bool textInsert = false;  // the exception's text, when it has one, is the insert
};
QzExceptionReport qzMapException(QzException const& e, bool isFileException);

// "Elapsed time h:mm:ss.f" of micros microseconds, the fraction counted in
// clock ticks of ticksPerSecond.
std::wstring qzElapsedText(uint64_t micros, long ticksPerSecond);
