// velborc: brings the process-wide services up in their fixed order, parses
// the command line, runs the command and ends with the run's exit code. Every
// way out passes through the exit handler registered first.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <strings.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cli/CommandLine.h"
#include "cli/OptionTable.h"
#include "cli/ProgramExit.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Help.h"
#include "console/Input.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "crypto/CryptoMethod.h"
#include "foundation/QzException.h"
#include "foundation/QzFileSystem.h"
#include "foundation/QzSession.h"
#include "foundation/QzString.h"

namespace {

QzPtr<QzFileSystem2> g_pQzFileSystem;
QzSessionPtr g_pSession;
std::unique_ptr<ZipOptions> g_pOptions;

void exitHandler() {
    if (g_pInput) {
        g_pInput->setTerminal(false, false);
        delete g_pInput;
        g_pInput = nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    closelog();
    qzClearCommandLine();
    g_pOptions.reset();
    g_pQzFileSystem = nullptr;
    g_pSession = nullptr;
}

ZipOptions::PARSE_MODE parseModeOf(char const* argv0) {
    char const* name = argv0 ? argv0 : "";
    if (char const* slash = std::strrchr(name, '/')) name = slash + 1;
    if (strcasecmp(name, "pgp") == 0) return ZipOptions::Pgp;
    if (strcasecmp(name, "ebs") == 0) return ZipOptions::Ebs;
    return ZipOptions::Native;
}

// The OpenPGP key ring named on the command line must open.
void checkKeyring(QzString const& name, wchar_t const* format) {
    if (name.isEmpty()) return;
    printFormat(nullptr, format, name);
    QzBuffer narrow;
    char const* path = qzUnicode2Code(narrow, name.c_str(), QZ_COUNT_ALL, nullptr, 0);
    struct stat info {};
    FILE* file =
        path && stat(path, &info) == 0 && !S_ISDIR(info.st_mode) ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        reportWarning(264, name.c_str(), true);
        reportError(5, name.c_str(), QzReport::Fatal);
        return;
    }
    std::fclose(file);
}

// The top-level dispatch: what this build runs itself.
void processCommand(ZipOptions& options) {
    if (options.command() == QzOpt::Help) {
        printHelp(static_cast<int>(options.helpTopic()));
        return;
    }
    reportError(8);
}

void reportPendingProgressError() {
    if (g_progressErrorCode == 0) return;
    int const code = static_cast<int>(g_progressErrorCode);
    g_progressErrorCode = 0;
    reportError(code, g_progressErrorParam.c_str(), QzReport::Fatal);
}

[[noreturn]] void endWithException(QzException const& e, bool isFileException) {
    reportPendingProgressError();
    QzExceptionReport const report = qzMapException(e, isFileException);
    wchar_t const* archive = g_pOptions ? g_pOptions->archive().c_str() : L"";
    if (report.message) {
        reportError(report.message, report.archiveInsert ? archive : L"", QzReport::Fatal);
    } else if (g_exitCode <= 1) {
        // A failure the table does not name still fails the run.
        reportError(kQzUnexpectedError, static_cast<unsigned int>(e.code), QzReport::Fatal);
    }
    std::exit(g_exitCode > 1 ? g_exitCode : kQzUnexpectedError);
}

int run(int argc, char** argv) {
    qzInitLocale(false);
    g_pQzFileSystem = qzCreateFileSystem();
    SetCommandLine(argc, argv);
    setPgmPtr(argv[0]);
    openlog("VELBOR", LOG_PID | LOG_NOWAIT, LOG_USER);
    std::atexit(exitHandler);
    qzInstallSignalHandlers();
    printInit();

    g_pSession = qzCreateSession(nullptr);
    if (!g_pSession) {
        reportError(100, L"", QzReport::Fatal);
        return g_exitCode;
    }
    {
        QzString path;
        path = qzProgramPath();
        std::wstring const text = path.c_str();
        size_t const slash = text.rfind(L'/');
        if (slash != std::wstring::npos && slash > 0)
            g_pSession->setPath(text.substr(0, slash).c_str(), 0);
    }

    g_pOptions = std::make_unique<ZipOptions>(g_pSession.get(), parseModeOf(argv[0]));
    ZipOptions& options = *g_pOptions;
    options.preParseOptions(argc, argv);
    printInit2();
    g_pInput = new (std::nothrow) Input();
    if (g_pInput)
        g_pInput->setTerminal(true, false);
    else
        reportError(100, L"", QzReport::Fatal);

    // The start record would be written here; the record is wiped once the
    // run no longer needs it.
    qzClearCommandLine();

    printBanner();
    options.parseOptions(argv + 1);

    if (!options.publicKeyring().isEmpty() || !options.secretKeyring().isEmpty()) {
        checkKeyring(options.publicKeyring(), L"\x04 Using OpenPGP Public Key: %1!s!\n");
        checkKeyring(options.secretKeyring(), L"\x04 Using OpenPGP Secret Key: %1!s!\n");
        print(L"\n");
    }

    bool const normal = options.console().displayMask & QzDisplay::Normal;
    if (normal && options.elapsed()) {
        // Wall time of the command, not the processor time of its threads.
        auto const t0 = std::chrono::steady_clock::now();
        processCommand(options);
        auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - t0);
        print(L"\n");
        print(qzElapsedText(static_cast<uint64_t>(micros.count()), sysconf(_SC_CLK_TCK)).c_str());
        print(L"\n");
    } else {
        processCommand(options);
    }
    if (g_exitCode <= 1 && normal) print(L"\n");
    return g_exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Strong encryption's methods, before any session makes one.
    qzRegisterCryptoMethod();
    try {
        return run(argc, argv);
    } catch (QzFileException const& e) {
        endWithException(e, true);
    } catch (QzException const& e) {
        endWithException(e, false);
    } catch (std::bad_alloc const&) {
        reportError(100, L"", QzReport::Fatal);
        std::exit(100);
    } catch (...) {
        std::exit(g_exitCode > 1 ? g_exitCode : kQzUnexpectedError);
    }
}
