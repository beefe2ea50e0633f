// The driver's smaller steps: the passphrase the policy asks for, the
// archive comment, overwrite decisions, the virus scan, repair, the list
// file and the wildcard test.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/update/ArchiveReplace.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionIds.h"
#include "cli/RegExReplace.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/store/OptionDataIds.h"
#include "zip/QzZipFix.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipExtractArchive.h"

namespace {

constexpr unsigned int kGoOn = 0;
constexpr unsigned int kSkip = 3;
constexpr unsigned int kAbort = 4;
constexpr unsigned int kIncrement = 17;
constexpr unsigned int kMaxScanArguments = 20;
// Encryption flags of an OpenPGP message: for a passphrase (0x1), for
// recipients' keys (0x2); with neither the message is not encrypted.
constexpr unsigned int kMessageKeyModes = 0x3;
// What the scan answers: the scanner found something, the scan could not
// run, the template is not usable, and why the program named is not run.
constexpr unsigned int kScanFound = 3;
constexpr unsigned int kScanFailed = 5;
constexpr unsigned int kScanNotConfigured = 103;
constexpr unsigned int kScanTooManyWords = 104;
constexpr unsigned int kScanNotFullPath = 105;     // a name without its folder, or relative
constexpr unsigned int kScanNoProgram = 106;       // no regular file at the path
constexpr unsigned int kScanOthersMayWrite = 107;  // its group or others may change it

// The words of E80 for a scanner that is not run, after the -avscan value.
struct ScanRefusal {
    unsigned int scan;
    wchar_t const* words;
};
constexpr ScanRefusal kScanRefusals[] = {
    {kScanNotFullPath,
     L" names no full path: the scanner is looked for by its full path only "
     L"(-avscan=/folder/program), never along the PATH"},
    {kScanNoProgram, L" names no program file"},
    {kScanOthersMayWrite, L" may be changed by its group or by others, and is not run"},
};
// Error 17 when the option file's passphrase was ignored and none takes
// its place.
constexpr wchar_t const* kIgnoredPassphraseNoTerminal =
    L"Error encrypting file: %1!s!, the passphrase saved in the option file is ignored (others "
    L"can read the file or it belongs to another user) and there is no terminal to ask for one";
constexpr wchar_t const* kIgnoredPassphraseNoAnswer =
    L"Error encrypting file: %1!s!, no passphrase was read in place of the one saved in the "
    L"option file, which is ignored";

constexpr wchar_t const* kHiddenDirectoryLost =
    L"Errors encountered reading ZIP archive: %1!s!, its central directory is encrypted and "
    L"cannot be read, and it alone names the entries (their local headers are masked)";

Input& input() {
    if (!g_pInput) throw QzException(QzErr::MissingObject);
    return *g_pInput;
}

// The repair's notices. An entry it could not recover (an add-item end
// with no item) becomes a warning that names it, so that a repair that
// loses entries never ends as a plain success; so does an entry kept with
// data that fail their check, or one a wrong passphrase left unchecked. An
// entry nothing could check (no passphrase, a method without a decoder)
// is named in a line of its own.
class LostEntryReport : public QzImplements<QzProgressListener> {
  public:
    void* getInterface(unsigned int id) override {
        return id == QzIid::ProgressListener ? static_cast<QzProgressListener*>(this) : nullptr;
    }
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                 unsigned long long) override {
        return 0;
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        return 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        wchar_t const* const name = text && *text ? text : L"<null>";
        if (phase == Qz_PROGRESS_ADD_ITEM && !item && result != 0) {
            printFinishLine();
            reportWarning(QzMsg::WarnProblemReading, name);
        }
        if (phase == Qz_PROGRESS_CHECKSUM && item && result != 0) keptUnsound(name, result);
        return 0;
    }

  protected:
    ~LostEntryReport() override = default;

  private:
    static void keptUnsound(wchar_t const* name, unsigned int result) {
        printFinishLine();
        QzString const shown = qzConsoleEscape(name);
        QzString line;
        if (result == QzZipDecryptErr::WrongPassphrase ||
            result == QzZipDecryptErr::WrongPassphraseOrKey) {
            qzTextFormat(nullptr, line, L"Incorrect passphrase for file: %1!s!, copied unchecked",
                         shown.c_str());
            reportWarningMessage(QzMsg::WarnWrongPassphrase, line.c_str(), true);
        } else if (result == QzZipDecryptErr::NoPassphrase ||
                   result == QzZipDecryptErr::NoPasswordListener) {
            printFormat(nullptr, L" Not checked: %1!s!, encrypted and no passphrase was given\n",
                        shown.c_str());
        } else if (qzZipFixNoKey(result)) {
            printFormat(nullptr, L" Not checked: %1!s!, encrypted and no key given opens it\n",
                        shown.c_str());
        } else if (result == QzZipReadErr::NoDecoder) {
            printFormat(nullptr, L" Not checked: %1!s!, its compression method has no decoder\n",
                        shown.c_str());
        } else if (result == QzErr::CheckValue) {
            qzTextFormat(nullptr, line,
                         L"File fails CRC check: %1!s!, kept damaged as it is stored",
                         shown.c_str());
            reportWarningMessage(QzMsg::WarnCrcFailed, line.c_str(), true);
        } else {
            qzTextFormat(nullptr, line,
                         L"Problem reading .ZIP file: %1!s!, %2!s!: kept damaged as it is stored",
                         shown.c_str(), qzFailureWords(result).c_str());
            reportWarningMessage(QzMsg::WarnProblemReading, line.c_str(), true);
        }
    }
};

}  // namespace

void CommandDriver::checkPassword() {
    DriverOptions& options = driverOptions();
    bool const pgp = options.archiveType() == Qz_ARCHIVE_PGP;
    if (m_archiveType != Qz_ARCHIVE_ZIP && !pgp) return;
    // The passphrase the option file saved was ignored: one is asked for
    // on a terminal in its place. A script's run ends here, before
    // anything is written, rather than store the files in the clear.
    bool const ignored = options.savedPassphraseIgnored() && encryptsWithoutKey();
    if (ignored && !input().isTerminal())
        reportErrorAs(QzMsg::EncryptFailed, kIgnoredPassphraseNoTerminal, m_archiveName.c_str(),
                      QzReport::Fatal);
    // Only an administrator policy sets a minimum.
    if (!options.policyLoaded()) {
        askPassphraseToEncrypt();
        return;
    }
    uint32_t algorithm = 0;
    uint32_t bits = 0;
    uint32_t const status = options.optStatus(pgp ? QzOd::CryptAlgPGP : QzOd::CryptAlg, &algorithm);
    options.optStatus(pgp ? QzOd::CryptOptionsPGP : QzOd::CryptOptions, &bits);
    if (!(status & 0x1)) return;
    if (!(bits & 0x1) && algorithm != 1) return;
    uint32_t const minimum = options.optInt(QzOd::PassphraseMinimum);
    size_t const given = options.passphrase().size();
    if (!options.passphrasePrompt() && !ignored && given >= minimum) return;
    auto const tellMinimum = [&] {
        printErrorFormat(
            L"Current security policy requires a minimum %1!lu!-character "
            L"passphrase.\nIf you forget your passphrase, you will not be able to "
            L"access this file again.\n",
            static_cast<unsigned long>(minimum));
    };
    if (given > 0) tellMinimum();
    SimpleSecureBuffer answer;
    answer.allocate(MAX_PASSWD, true);
    char* buffer = reinterpret_cast<char*>(answer.getData());
    for (;;) {
        bool const read = input().getPassword(buffer, MAX_PASSWD, 1);
        size_t const length = read ? std::strlen(buffer) : 0;
        if (length == 0) {
            // The policy asks for encryption: an empty answer cannot give it.
            options.setPassphrasePrompt(false);
            reportError(QzMsg::PolicyRequiresEncryption, L"", QzReport::Fatal);
            return;
        }
        if (length < minimum) {
            tellMinimum();
            continue;
        }
        options.setPassphrase(buffer);
        break;
    }
    options.setPassphrasePrompt(false);
}

bool CommandDriver::encryptsWithoutKey() const {
    DriverOptions& options = driverOptions();
    // An OpenPGP message is encrypted as a whole, by the archive's options.
    auto const* message = m_archiveType == Qz_ARCHIVE_PGP && m_pArchiveOptions
                              ? qzQuery<QzArchiveOptionsCD>(*m_pArchiveOptions)
                              : nullptr;
    unsigned int messageFlags = 0;
    bool const encrypted =
        message ? message->getEncryptMethod(nullptr, &messageFlags) != Qz_ENCRYPT_NONE &&
                      (messageFlags & kMessageKeyModes) != 0
                : m_pItemOptions &&
                      m_pItemOptions->getEncryptMethod(nullptr, nullptr) != Qz_ENCRYPT_NONE;
    if (!encrypted) return false;
    if (!options.passphrase().empty() || options.hasRecipients()) return false;
    // The key that opens the hidden directory encrypts what is added: no
    // other is asked for.
    return !m_bHiddenDirectory;
}

void CommandDriver::askPassphraseToEncrypt() {
    DriverOptions& options = driverOptions();
    if (!encryptsWithoutKey()) return;
    bool const ignored = options.savedPassphraseIgnored();
    bool const asked = options.passphrasePrompt() || ignored;
    if (asked) {
        SimpleSecureBuffer answer;
        answer.allocate(MAX_PASSWD, true);
        char* buffer = reinterpret_cast<char*>(answer.getData());
        if (input().getPassword(buffer, MAX_PASSWD, 1) && buffer[0]) options.setPassphrase(buffer);
        options.setPassphrasePrompt(false);
    }
    // Encryption was asked for: without a passphrase the run fails rather
    // than store the files in the clear.
    if (!options.passphrase().empty()) return;
    if (ignored)
        reportErrorAs(QzMsg::EncryptFailed, kIgnoredPassphraseNoAnswer, m_archiveName.c_str(),
                      QzReport::Fatal);
    else if (asked)
        reportErrorAs(QzMsg::EncryptFailed,
                      L"Error encrypting file: %1!s!, no passphrase was read (-passphrase without "
                      L"a value asks for it, and the input gave none)",
                      m_archiveName.c_str(), QzReport::Fatal);
    else
        reportError(QzMsg::EncryptFailed, m_archiveName.c_str(), QzReport::Fatal);
}

void CommandDriver::setHeader() {
    DriverOptions& options = driverOptions();
    if (options.comment().isEmpty()) {
        if (!options.headerPrompt()) return;
        std::unique_ptr<char[]> buffer(new char[16384]());
        if (input().getLine(L"Header? ", buffer.get(), 16384, false, true) == 0 || !buffer[0])
            return;
        QzString text;
        text.append(buffer.get(), QZ_COUNT_ALL, 0);
        options.setComment(text);
    }
    if (!m_pArchive) throw QzException(QzErr::MissingObject);
    m_pArchive->setComment(options.comment().c_str());
    if (m_bShowItems) {
        print(L"Header set to: ");
        printComment(options.comment().c_str());
        printNewLine();
    }
}

unsigned int qzOverwriteFile(Qz_OVERWRITE& rule, Qz_OVERWRITE& runRule, wchar_t const* name,
                             QzString& newName) {
    newName = QzString();
    switch (rule) {
        case Qz_OVERWRITE_NEVER:
        case Qz_OVERWRITE_KEEP:
            return kSkip;
        case Qz_OVERWRITE_REPLACE:
        case Qz_OVERWRITE_ALL:
            return kGoOn;
        case Qz_OVERWRITE_INCREMENT:
            return kIncrement;
        default:
            break;
    }
    unsigned int const key = input().promptOverwriteFile(name);
    printNewLine();
    switch (key) {
        case QzAnswer::Yes:
            rule = Qz_OVERWRITE_REPLACE;
            return kGoOn;
        case QzAnswer::No:
            rule = Qz_OVERWRITE_KEEP;
            return kSkip;
        case QzAnswer::All:
            runRule = Qz_OVERWRITE_ALL;
            rule = Qz_OVERWRITE_REPLACE;
            return kGoOn;
        case QzAnswer::Never:
            runRule = Qz_OVERWRITE_NEVER;
            rule = Qz_OVERWRITE_KEEP;
            return kSkip;
        case QzAnswer::Rename: {
            char buffer[1025] = {};
            if (input().getLine(L"New file name? ", buffer, sizeof buffer, false, true) == 0 ||
                !buffer[0])
                return kSkip;
            newName.append(buffer, QZ_COUNT_ALL, 0);
            return kGoOn;
        }
        case QzAnswer::Escape:
            g_abort = true;
            reportError(QzMsg::EndOfRun);
            return kAbort;
        case QzAnswer::Increment:
            rule = Qz_OVERWRITE_INCREMENT;
            return kIncrement;
        case QzAnswer::AutoIncrement:
            runRule = Qz_OVERWRITE_INCREMENT;
            rule = Qz_OVERWRITE_INCREMENT;
            return kIncrement;
        default:
            return kGoOn;
    }
}

bool qzSettleOutputName(std::wstring& name, Qz_OVERWRITE& rule, Qz_OVERWRITE& runRule,
                        std::function<bool(std::wstring&)> const& next, bool& replace,
                        std::function<bool(std::wstring const&)> const& held) {
    replace = false;
    for (;;) {
        unsigned int attributes = 0;
        if (!getFileSystem().getFileAttributes(attributes, name.c_str())) return true;
        if (held && held(name)) {
            // Never a question: no answer may replace it.
            if (!next(name)) return false;
            continue;
        }
        QzString typed;
        unsigned int const answer = qzOverwriteFile(rule, runRule, name.c_str(), typed);
        if (answer == kGoOn && !typed.isEmpty()) {
            name = typed.c_str();
            continue;
        }
        if (answer == kGoOn) {
            replace = true;
            return true;
        }
        if (answer != kIncrement || !next(name)) return false;
    }
}

// The scanner's argument vector for target: empty with 0 when no scanner is
// asked for, else 0 when it can run, or the reason it cannot.
unsigned int CommandDriver::scanCommand(wchar_t const* target, std::vector<std::string>& words) {
    words.clear();
    DriverOptions& options = driverOptions();
    wchar_t const* program = options.optString(QzOd::AvProgram);
    if (!program || !*program) return 0;
    wchar_t const* arguments = options.optString(QzOd::AvArguments);
    if (!arguments) return kScanNotConfigured;
    QzString full;
    getFileSystem().getFullPath(full, target && *target ? target : L".");

    // The scanner is started directly, never through a shell or PATH: an
    // absolute path to a program no one else can change.
    std::string const path = qzDriverNarrow(program);
    struct stat info {};
    if (path.empty() || path[0] != '/') return kScanNotFullPath;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kScanNoProgram;
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return kScanOthersMayWrite;

    words.push_back(path);
    std::wstring const text = arguments;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at])))
            ++at;
        if (at >= text.size()) break;
        if (words.size() >= kMaxScanArguments) return kScanTooManyWords;
        size_t end = at;
        while (end < text.size() && !std::iswspace(static_cast<wint_t>(text[end])))
            ++end;
        QzString word(text.substr(at, end - at).c_str());
        word.findAndReplace(L"\"%e\"", L"%s");
        word.findAndReplace(L"%e", L"%s");
        word.findAndReplace(L"\"%E\"", L"%s");
        word.findAndReplace(L"%E", L"%s");
        word.findAndReplace(L"%s", full.c_str());
        words.push_back(qzDriverNarrow(word.c_str()));
        at = end;
    }
    return 0;
}

bool CommandDriver::scannerAsked() {
    wchar_t const* program = driverOptions().optString(QzOd::AvProgram);
    return program && *program;
}

unsigned int CommandDriver::scannerReady() {
    std::vector<std::string> words;
    return scanCommand(nullptr, words);
}

unsigned int CommandDriver::virusScan(wchar_t const* target) {
    std::vector<std::string> words;
    if (unsigned int const cannot = scanCommand(target, words)) return cannot;
    if (words.empty()) return 0;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t const child = ::fork();
    if (child < 0) return kScanFailed;
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::raise(SIGKILL);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return kScanFailed;
    if (WIFSIGNALED(status) || !WIFEXITED(status)) return kScanFailed;
    printFinishLine();
    printFormat(nullptr, L"Anti-Virus Error Code %1!lu!\n",
                static_cast<unsigned long>(WEXITSTATUS(status)));
    return WEXITSTATUS(status) == 0 ? 0 : kScanFound;
}

void CommandDriver::reportScanFailure(unsigned int scan) {
    if (scan == kScanFound) {
        reportError(QzMsg::VirusDetected);
        return;
    }
    if (scan == kScanNotConfigured) {
        reportErrorAs(QzMsg::AntiVirusFailed, L"Unable to run anti-virus: %1!s!",
                      L"-avscan names the program, but no -avargs (AVArgs) gives its arguments",
                      QzReport::Fatal);
        return;
    }
    for (ScanRefusal const& row : kScanRefusals) {
        if (row.scan != scan) continue;
        QzString why(L"-avscan=");
        why.append(driverOptions().optString(QzOd::AvProgram));
        why.append(row.words);
        reportErrorAs(QzMsg::AntiVirusFailed, L"Unable to run anti-virus: %1!s!", why.c_str(),
                      QzReport::Fatal);
        return;
    }
    reportError(QzMsg::AntiVirusFailed);
}

// An output file that exists already is replaced only as the overwrite rule
// or the user's answer allows (the answer may give another name); otherwise
// the run ends with an error and nothing is written.
bool CommandDriver::mayReplaceOutput(QzString& output) {
    QzStat stat;
    if (!getFileSystem().getFileStat(stat, output.c_str(), nullptr)) return true;
    // The repair itself refuses to write over the archive it reads.
    if (qzIsSameFile(output.c_str(), m_archiveName.c_str())) return true;
    // The rule in force for the command is that of items added to an
    // archive; a file outside the archive follows only an explicit one.
    DriverOptions& options = driverOptions();
    Qz_OVERWRITE rule =
        options.isOptionSpecified(QzOpt::Overwrite) ? options.overwrite() : Qz_OVERWRITE_PROMPT;
    Qz_OVERWRITE runRule = rule;
    QzString newName;
    switch (qzOverwriteFile(rule, runRule, output.c_str(), newName)) {
        case kGoOn:
            if (!newName.isEmpty()) {
                output = newName;
                return mayReplaceOutput(output);
            }
            return true;
        case kAbort:
            return false;
        default:
            reportError(QzMsg::CannotOpenForWrite, output.c_str(), QzReport::Fatal);
            return false;
    }
}

bool CommandDriver::fixArchive() {
    unsigned int error = 0;
    QzPtr<QzStream> probe = qzCreateFileStream(m_archiveName.c_str(), Qz_FILE_READ, 1,
                                               Qz_FILE_OPEN_EXISTING, &error, nullptr, 0);
    if (!probe) {
        reportError(QzMsg::CannotOpenFile, m_archiveName.c_str(), QzReport::Fatal);
        return false;
    }
    probe = nullptr;
    QzPtr<QzZipFix> repairer = qzCreateZipFix(m_pSession.get());
    if (!repairer) return true;
    newContext(m_archiveName.c_str(), Qz_ARCHIVE_ZIP, false);
    {
        QzPtr<LostEntryReport> lost = qzMake<LostEntryReport>();
        m_pContext->addProgressListener(lost.get());
    }

    DriverOptions& options = driverOptions();
    QzString output = options.fixOutputName();
    // "-fix damaged.zip repaired.zip": the name after the archive is the
    // output, as -fix=repaired.zip would give it.
    std::vector<QzString> const& named = options.files();
    if (output.isEmpty() && named.size() == 1) output = named.front();
    if (named.size() > (options.fixOutputName().isEmpty() ? 1u : 0u)) {
        printErrorFormat(L"***  -fix writes one repaired archive; %1!s! is not used\n",
                         named.back().c_str());
        reportError(QzMsg::UnknownOption, named.back().c_str(), QzReport::Fatal);
        return false;
    }
    if (output.isEmpty()) {
        // A terminal is asked, and so is a script whose answers come down a
        // pipe or from a file (unless input is silenced); one with nothing
        // to answer from (/dev/null) gets the default name unasked.
        bool const scriptAnswers =
            input().isAnswerStream() && (consoleSettings().displayMask & QzDisplay::Input) != 0;
        char buffer[1025] = {};
        if ((input().isTerminal() || scriptAnswers) &&
            input().getLine(L"Enter a new .ZIP file name (qzfixed): ", buffer, sizeof buffer - 1,
                            false, true) != 0)
            output.append(buffer, QZ_COUNT_ALL, 0);
        if (output.isEmpty()) output = L"qzfixed.zip";
    }
    if (options.addExtension()) {
        std::wstring const text = output.c_str();
        size_t const cut = text.find_last_of(L"/\\");
        size_t const dot = text.rfind(L'.');
        bool const hasExtension =
            dot != std::wstring::npos && (cut == std::wstring::npos || dot > cut);
        if (!hasExtension)
            output.append(L".zip");
        else if (text.compare(dot, std::wstring::npos, L".") != 0 &&
                 qzDetectArchiveFileExt(output.c_str()) != Qz_ARCHIVE_ZIP)
            output.append(L".zip");
    }

    if (!mayReplaceOutput(output)) return false;

    uint32_t result = 0;
    try {
        result = repairer->fixArchiveFile(m_pContext.get(), m_archiveName.c_str(), output.c_str());
    } catch (QzFileException const& e) {
        // A file of the repair could not be opened or made: the archive
        // itself, or the output (its folder missing, not writable, a link).
        bool const input = QzString::compare(e.getFileName(), m_archiveName.c_str()) == 0;
        reportError(input ? 13 : 16, input ? m_archiveName.c_str() : output.c_str(),
                    QzReport::Fatal);
        return false;
    } catch (QzException const& e) {
        // An encrypted central directory, which alone names the entries.
        if (e.code == QzZipExtractErr::MaskedHeader) {
            reportErrorAs(QzMsg::ZipReadErrors, kHiddenDirectoryLost, m_archiveName.c_str(),
                          QzReport::Fatal);
            return false;
        }
        if (!qzZipFixNoKey(e.code)) throw;
        retryAfterOpenFailure(e, m_archiveName.c_str(), true);
        return false;
    }
    switch (result) {
        case QzZipFixResult::Repaired:
            // The name may have come from no one: say where the archive went.
            printFinishLine();
            printFormat(nullptr, L"\nRepaired archive written: %1!s!\n", output.c_str());
            reportSigningLeftOut(repairer->inputSignatures(), 0, output.c_str());
            return true;
        case QzZipFixResult::OutputIsInput:
            reportErrorAs(QzMsg::CannotOpenForWrite,
                          L"Cannot open file for write access: %1!s!, the repaired archive would "
                          L"be written over the archive it is repaired from",
                          output.c_str(), QzReport::Fatal);
            return false;
        default:
            // Nothing could be recovered (or the repair stopped): no output
            // was written, and the run must not end as a success.
            reportError(QzMsg::ZipReadErrors, m_archiveName.c_str(), QzReport::Fatal);
            return false;
    }
}

bool CommandDriver::openListFile() {
    if (m_pListFile) return true;
    DriverOptions& options = driverOptions();
    QzString const& name = options.listFileName();
    if (QzString::compare(name.c_str(), L"-") == 0) {
        m_pListFile = qzCreateFileStreamFromHandle(standardOutput(), 0x4);
    } else {
        unsigned int error = 0;
        m_pListFile = qzCreateFileStream(name.c_str(), Qz_FILE_READ_WRITE, 0, Qz_FILE_CREATE_ALWAYS,
                                         &error, nullptr, 0);
    }
    if (!m_pListFile) {
        reportError(QzMsg::CannotCreate, name.c_str(), QzReport::Fatal);
        return false;
    }
    return true;
}

bool hasWildCard(wchar_t const* text) {
    if (!text) return false;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] == L'*' || text[i] == L'?') return true;
        if (text[i] == L'\\' && text[i + 1]) ++i;
    }
    return false;
}
