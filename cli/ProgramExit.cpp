#include "cli/ProgramExit.h"

#include <csignal>
#include <cstdio>

#include "archive/extract/ReaderFactory.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzInterrupt.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

void sigexit(int signal) {
    if (signal == SIGPIPE) g_pipeClosed = true;
    g_interrupted = true;
    g_abort = true;
}

void signaws(int) {
    // The pager reads the terminal size again at its next stop.
    printResetMore(false);
}

void installAbort(int signal, bool keepIgnored) {
    if (keepIgnored) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    }
    struct sigaction action {};
    action.sa_handler = sigexit;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

struct ExceptionRow {
    uint32_t first;
    uint32_t last;
    bool fileException;  // a row of QzFileException, else of QzException
    int message;
    bool archiveInsert;
    // The exception's own text (a file exception's name) is the insert,
    // the archive's name when it has none.
    bool textInsert = false;
};

constexpr ExceptionRow kExceptionRows[] = {
    {QzErr::Aborted, QzErr::Aborted, true, QzMsg::UserAbort, false},
    {QzErr::OutOfMemory, QzErr::OutOfMemory, true, QzMsg::OutOfMemory, false},
    {QzErr::WaitTimeout, QzErr::WaitTimeout, true, QzMsg::Timeout, true},
    {QzErr::Aborted, QzErr::Aborted, false, QzMsg::UserAbort, false},
    {QzErr::OutOfMemory, QzErr::OutOfMemory, false, QzMsg::OutOfMemory, false},
    {QzCryptoErr::NotInFips, QzCryptoErr::NotInFips, false, QzMsg::FipsArchiveNotApproved, true},
    {QzZipExtractErr::MaskedHeader, QzZipExtractErr::MaskedHeader, false,
     QzMsg::CannotDecryptArchive, true},
    {QzZipWriteErr::NotSigned, QzZipWriteErr::NotSigned, false, QzMsg::TimestampFailed, true},
    {QzZipWriteErr::DuplicateName, QzZipWriteErr::DuplicateName, false, QzMsg::DuplicateName, true,
     true},
    {QzErr::NameTooLong, QzErr::NameTooLong, true, QzMsg::NameTooLong, true, true},
    // The format errors of the archive readers: an invalid archive.
    {QzOpenError::LoadFailed, QzOpenError::LoadFailed, false, QzMsg::InvalidArchive, true},
    {1200, 1205, false, QzMsg::InvalidArchive, true},
    {1207, 1207, false, QzMsg::InvalidArchive, true},
    {1225, 1226, false, QzMsg::InvalidArchive, true},
    {1228, 1228, false, QzMsg::InvalidArchive, true},
    {1250, 1251, false, QzMsg::InvalidArchive, true},
    {1275, 1277, false, QzMsg::InvalidArchive, true},
    {1300, 1304, false, QzMsg::InvalidArchive, true},
    {1325, 1329, false, QzMsg::InvalidArchive, true},
    {1402, 1402, false, QzMsg::InvalidArchive, true},
    {1425, 1427, false, QzMsg::InvalidArchive, true},
};

}  // namespace

void qzInstallSignalHandlers() {
    // The library's long loops without a listener stop on the same signals.
    qzSetInterruptCheck([] { return g_abort.load(); });
    installAbort(SIGHUP, true);
    installAbort(SIGINT, false);
    installAbort(SIGTERM, false);
    installAbort(SIGQUIT, true);
    installAbort(SIGABRT, false);
    installAbort(SIGTSTP, false);
    // A reader that closes the pipe of standard output ends the run as an
    // interrupt does; sockets and the print spooler's pipe are written so
    // that their peer's close is an error of the write instead.
    installAbort(SIGPIPE, false);
    // A file past the size limit is a write error (EFBIG), reported and
    // cleaned up as one, not a silent end of the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction winch {};
    winch.sa_handler = signaws;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, nullptr);
}

QzExceptionReport qzMapException(QzException const& e, bool isFileException) {
    for (ExceptionRow const& row : kExceptionRows)
        if (row.fileException == isFileException && e.code >= row.first && e.code <= row.last)
            return {row.message, row.archiveInsert, row.textInsert};
    return {0, false};
}

std::wstring qzElapsedText(uint64_t micros, long ticksPerSecond) {
    uint64_t const hours = micros / 3600000000ull;
    uint64_t rest = micros % 3600000000ull;
    uint64_t const minutes = rest / 60000000ull;
    rest %= 60000000ull;
    uint64_t const seconds = rest / 1000000ull;
    uint64_t fraction = rest % 1000000ull;
    if (ticksPerSecond <= 0) ticksPerSecond = 100;
    if (ticksPerSecond < 1000000) fraction /= 1000000ull / static_cast<uint64_t>(ticksPerSecond);
    unsigned int width = 0;
    for (long r = ticksPerSecond; r / 10 != 0; r /= 10)
        ++width;
    std::wstring digits = std::to_wstring(fraction);
    if (digits.size() < width) digits.insert(0, width - digits.size(), L'0');
    wchar_t head[64];
    std::swprintf(head, 64, L"Elapsed time %llu:%02llu:%02llu.",
                  static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds));
    return head + digits;
}
