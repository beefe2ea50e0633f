// velborc: brings the process-wide services up in their fixed order, parses
// the command line, runs the command and ends with the run's exit code. Every
// way out passes through the exit handler registered first.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cli/CertPassListener.h"
#include "cli/CommandLine.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionTable.h"
#include "cli/ProgramExit.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Help.h"
#include "console/Input.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "console/SnmpTrap.h"
#include "crypto/CryptoMethod.h"
#include "foundation/QzSession.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzTextFormat.h"
#include "library/QzRegisterFormats.h"

namespace {

QzPtr<QzFileSystem2> g_pQzFileSystem;
QzSessionPtr g_pSession;
// The log flags of the run (option data 113): bit 0 the start record, bit 1
// the stop record.
uint32_t g_logFlags = 0;

void exitHandler() {
    if (g_logFlags & 0x2) {
        QzString text;
        qzTextFormat(nullptr, text, L"Stopped: %1!lu!\n", static_cast<uint32_t>(g_exitCode));
        syslogAppend(LOG_NOTICE, text.c_str());
    }
    if (g_pInput) {
        g_pInput->setTerminal(false, false);
        delete g_pInput;
        g_pInput = nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The driver clears itself against the options: it goes first.
    delete g_pCommandDriver;
    g_pCommandDriver = nullptr;
    closelog();
    qzClearCommandLine();
    qzSetDriverOptions(nullptr);
    qzSetDriverFileSystem(nullptr);
    g_pOptions = nullptr;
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
void checkKeyring(ZipOptions& options, QzString const& name, wchar_t const* format) {
    if (name.isEmpty()) return;
    printFormat(nullptr, format, name.c_str());
    QzBuffer narrow;
    char const* path = qzUnicode2Code(narrow, name.c_str(), QZ_COUNT_ALL, nullptr, 0);
    if (!options.readSubOptionFile(path, 0, nullptr, true))
        reportError(QzMsg::UnknownSubOption, name.c_str(), QzReport::Fatal);
}

// "Starting: <folder>: <command line>" with every secret masked.
void writeStartRecord(ZipOptions& options) {
    QzString folder;
    g_pQzFileSystem->getCurrentFolder(folder);
    std::string const masked = qzMaskCommandLine(qzGetCommandLine(), options.secrets());
    QzString text(L"Starting: ");
    text.append(folder.c_str());
    text.append(L": ");
    text.append(masked.c_str(), static_cast<unsigned int>(masked.size()), 0);
    text.append(L"\n");
    syslogAppend(LOG_NOTICE, text.c_str());
    wchar_t const* server = nullptr;
    options.getOptString(QzOd::SnmpServer, &server);
    if (server && *server) {
        QzBuffer narrowFolder;
        char const* folderText =
            qzUnicode2Code(narrowFolder, folder.c_str(), QZ_COUNT_ALL, nullptr, 0);
        snmpTrapSendProcessStart(LOG_NOTICE, 0, "Starting: ", folderText ? folderText : "",
                                 masked.c_str());
    }
}

void processCommand(ZipOptions&) {
    ::processCommand();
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
        wchar_t const* insert = report.archiveInsert ? archive : L"";
        if (report.textInsert && e.getText() && *e.getText()) insert = e.getText();
        reportError(report.message, insert, QzReport::Fatal);
    } else if (g_exitCode <= 1) {
        // A failure that names itself (what is not built yet) is told in
        // its own words before its code.
        if (!isFileException && e.getText() && *e.getText()) {
            QzString line(L"\n");
            line.append(e.getText());
            printError(line, false, QzMsg::Unexpected);
        }
        // A failure the table does not name still fails the run, with its
        // cause and, for a file, the file and the system's reason.
        unsigned int const systemError =
            isFileException ? static_cast<QzFileException const&>(e).getSystemError() : 0;
        QzString insert = qzCodeWithCause(e.code, systemError);
        if (isFileException && e.getText() && *e.getText()) {
            insert.append(L": ");
            insert.append(e.getText());
        }
        reportError(QzMsg::Unexpected, insert.c_str(), QzReport::Fatal);
    }
    std::exit(g_exitCode > QzMsg::Warning ? g_exitCode : QzMsg::Unexpected);
}

// Set by --version: the version as every other tool gives it, exit 0 (the
// command's own word answers with the version number as its code).
bool g_commonVersion = false;

// The words every other tool answers to: --help and -h give the help,
// --version the version.
void takeCommonWords(int argc, char** argv) {
    static char help[] = "-help";
    static char version[] = "-version";
    struct Word {
        char const* given;
        char* taken;
    };
    Word const words[] = {{"--help", help}, {"-h", help}, {"--version", version}};
    for (int i = 1; i < argc; ++i)
        for (Word const& w : words)
            if (argv[i] && std::strcmp(argv[i], w.given) == 0) {
                g_commonVersion = g_commonVersion || w.taken == version;
                argv[i] = w.taken;
            }
}

// The option or command an option word names, 0 for a bare word.
uint32_t idOfWord(char const* word) {
    if (!word || word[0] != '-' || word[1] == 0) return 0;
    std::string const name(word + 1, std::strcspn(word + 1, "="));
    uint32_t id = 0;
    uint32_t flags = 0;
    if (qzSearchOptionWord(name.c_str(), id, flags) != 0) return 0;
    return id;
}

// Whether the words may ask for data on standard output: an archive named
// "-" (written, or read while the listing stays on standard output), or
// the entries -console shows.
bool mayWriteDataToStandardOutput(char** words) {
    for (char** w = words; *w; ++w)
        if (std::strcmp(*w, "-") == 0 || idOfWord(*w) == QzCommand::Console) return true;
    return false;
}

// Whether the parsed run writes its data to standard output.
bool writesDataToStandardOutput(ZipOptions const& options) {
    if (options.command() == QzCommand::Console) return true;
    if (options.flag(QzRunFlag::StreamNoOutput)) return true;
    return options.isModifyCommand() && QzString::compare(options.archive().c_str(), L"-") == 0;
}

int run(int argc, char** argv) {
    // The compatibility syntaxes have words of their own for these.
    if (parseModeOf(argv[0]) == ZipOptions::Native) takeCommonWords(argc, argv);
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
        reportError(QzMsg::OutOfMemory, L"", QzReport::Fatal);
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

    {
        // The session keeps its own reference.
        QzPtr<CertPassListener> listener = CertPassListener::create();
        g_pSession->setKeyPasswordListener(listener.get());
    }

    g_pOptions = ZipOptions::create(g_pSession.get(), parseModeOf(argv[0]));
    ZipOptions& options = *g_pOptions;
    qzSetDriverOptions(&options);
    qzSetDriverFileSystem(g_pQzFileSystem.get());
    options.preParseOptions(argc, argv);
    // The log files' and the target archive's names take the time of start-up.
    options.initSubstitution();
    if (options.logNamesArchive(argv + 1)) return g_exitCode;
    printInit2();
    g_pInput = new (std::nothrow) Input();
    if (g_pInput)
        g_pInput->setTerminal(true, false);
    else
        reportError(QzMsg::OutOfMemory, L"", QzReport::Fatal);

    options.getOptInt32(QzOd::LogFlags, &g_logFlags);
    if (g_logFlags & 0x1) writeStartRecord(options);
    // The record is wiped once the run no longer needs it.
    qzClearCommandLine();

    // When the archive or extracted data goes to standard output, the
    // program's own text goes to standard error. The banner comes before
    // the parse, so its stream is judged by the words; the parse then
    // settles it.
    bool const toConsole = g_hStdOut == stdout;
    if (toConsole && mayWriteDataToStandardOutput(argv + 1)) g_hStdOut = stderr;
    printBanner();
    options.parseOptions(argv + 1);
    if (toConsole) g_hStdOut = writesDataToStandardOutput(options) ? stderr : stdout;

    if (options.isOptionSpecified(QzOpt::Priority)) {
        uint32_t priority = 0;
        options.getOptInt32(QzOd::Priority, &priority);
        errno = 0;
        if (nice(static_cast<int>(priority)) == -1 && errno) {
            // The priority is a request; a run goes on without it.
        }
    }

    if (!options.publicKeyring().isEmpty() || !options.secretKeyring().isEmpty()) {
        checkKeyring(options, options.publicKeyring(), L"\x04 Using OpenPGP Public Key: %1!s!\n");
        checkKeyring(options, options.secretKeyring(), L"\x04 Using OpenPGP Secret Key: %1!s!\n");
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
    // A closed pipe or a failed write of the console's output that came
    // after the run's last look at the abort flag still ends it as that
    // stop: 255 for the pipe, the failure's own error otherwise. An error
    // of the run's own keeps its code (the version's number is none).
    bool const ownError = g_exitCode > QzMsg::Warning && options.command() != QzCommand::Version;
    if (!ownError && g_abort && (g_pipeClosed || consoleOutputFailure().error != 0))
        reportError(QzMsg::EndOfRun);
    if (g_commonVersion && options.command() == QzCommand::Version) return 0;
    return g_exitCode;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VELBORC_TEST_POLICY_DIR
    // The tests' own program looks for the administrator policy in a
    // folder of the build tree instead of the fixed one.
    qzSetPolicyFolder(VELBORC_TEST_POLICY_DIR);
#endif
    qzRegisterFormats();
    // Strong encryption's methods, before any session makes one.
    qzRegisterCryptoMethod();
    try {
        return run(argc, argv);
    } catch (QzFileException const& e) {
        endWithException(e, true);
    } catch (QzException const& e) {
        endWithException(e, false);
    } catch (std::bad_alloc const&) {
        reportError(QzMsg::OutOfMemory, L"", QzReport::Fatal);
        std::exit(QzMsg::OutOfMemory);
    } catch (...) {
        std::exit(g_exitCode > QzMsg::Warning ? g_exitCode : QzMsg::Unexpected);
    }
}
