#pragma once
// The run's settings that the console layer reads, the process-wide console
// state, and the few seams through which the run ends and outside text is
// made harmless. The option stores fill ConsoleSettings later; until then
// the defaults below are those of a run without options.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class QzArchiveContext;
class QzSession;
class Input;

// Bits of the display mask.
namespace QzDisplay {
constexpr uint32_t Progress = 0x0001;
constexpr uint32_t Copy = 0x0002;
constexpr uint32_t Banner = 0x0004;
constexpr uint32_t FileHeader = 0x0008;
constexpr uint32_t Normal = 0x0080;
constexpr uint32_t Error = 0x0200;
constexpr uint32_t Output = 0x03ff;
constexpr uint32_t Input = 0x8000;
constexpr uint32_t Default = 0xfffd;
}  // namespace QzDisplay

// Bits of the two log-target words.
namespace QzLogTarget {
constexpr uint32_t StdOut = 0x01;
constexpr uint32_t StdErr = 0x02;
constexpr uint32_t Syslog = 0x04;
constexpr uint32_t File = 0x08;
constexpr uint32_t Snmp = 0x10;
}  // namespace QzLogTarget

// The command ids: the numbering of the command line's command rows (the
// options follow them, QzOpt in cli/OptionIds.h), which the console layer
// tells apart as well. Ids 7, 17, 21 and 23 name no command.
namespace QzCommand {
constexpr uint32_t None = 0;
constexpr uint32_t Add = 1;
constexpr uint32_t Comment = 2;  // the comment update; no word of its own
constexpr uint32_t Configuration = 3;
constexpr uint32_t Console = 4;
constexpr uint32_t Delete = 5;
constexpr uint32_t Encode = 6;  // an archive encoded for mail; no word of its own
constexpr uint32_t Extract = 8;
constexpr uint32_t Fix = 9;
constexpr uint32_t Upload = 10;  // an archive sent by FTP; no word of its own
constexpr uint32_t GroupAdd = 11;
constexpr uint32_t GroupDetail = 12;
constexpr uint32_t GroupList = 13;
constexpr uint32_t GroupRemove = 14;
constexpr uint32_t Header = 15;  // the archive comment update; no word of its own
constexpr uint32_t Help = 16;
constexpr uint32_t ListCertificates = 18;
constexpr uint32_t ListCryptAlgorithms = 19;
constexpr uint32_t ListHashAlgorithms = 20;
constexpr uint32_t ListSfxTypes = 22;
constexpr uint32_t MachineInfo = 24;
constexpr uint32_t Mail = 25;  // an archive sent by mail; no word of its own
constexpr uint32_t MessageDigest = 26;
constexpr uint32_t OpenSslCopyright = 27;
constexpr uint32_t Print = 28;
constexpr uint32_t Default = 29;
constexpr uint32_t Sfx = 30;   // a self-extractor made; no word of its own
constexpr uint32_t Sign = 31;  // an existing archive signed; no word of its own
constexpr uint32_t Test = 32;
constexpr uint32_t Version = 33;
constexpr uint32_t View = 34;
}  // namespace QzCommand

// What the command driver offers the console layer.
class QzConsoleDriver {
  public:
    virtual ~QzConsoleDriver() = default;
    // Items processed by the run's command so far.
    virtual uint32_t processedCount() = 0;
    // The context of the archive operation under way (null: none).
    virtual QzArchiveContext* archiveContext() = 0;
};

struct ConsoleSettings {
    // Display and syntax.
    uint32_t displayMask = QzDisplay::Default;
    uint32_t parseMode = 0;  // 0 native, 1 EBS, 2 PGP
    uint32_t command = 0;
    bool fileCommand = false;    // the command works on the files of an archive
    bool modifyCommand = false;  // the command writes the archive anew
    // Bit 0x80: every warning is an error; bit 0x40: pause after every warning.
    uint8_t flags = 0;
    std::bitset<128> warnError;   // warning numbers configured as errors
    std::bitset<128> warnPrompt;  // warning numbers that pause
    uint16_t encryptionWarning = 0;
    uint32_t inputWait = 3;  // seconds a key read waits on non-blocking input

    // Log targets.
    uint32_t logTargets = QzLogTarget::StdOut;
    uint32_t errorLogTargets = QzLogTarget::StdErr;
    QzString logFile;
    QzString errorLogFile;
    bool substitution = false;
    // Expands the date and job-id fields of a log-file name (null: as given).
    std::function<QzString(wchar_t const* name, std::string const& jobId)> expandName;
    QzString logPath;       // set when the log files are opened
    QzString errorLogPath;  // likewise
    std::string jobId;      // locale code set; empty: none
    std::string syslogPath = "/dev/log";
    QzString snmpServer;
    uint16_t snmpPort = 162;
    QzString snmpCommunity;

    // Archive operations.
    bool archiveExists = false;
    bool archiveIsZip = true;  // the archive updated is a ZIP archive
    uint32_t commentMask = 0;  // 1 added, 2 replacing, 4 unchanged items
    bool askTextMode = false;  // ask text or binary per added file
    QzPtr<QzItemFilter> textFilter;
    QzPtr<QzItemFilter> binaryFilter;
    bool policyRequiresSigning = false;
    QzString destination;  // extraction destination named on the command line
    bool authenticate = false;
    uint32_t viewMode = 0;    // 0 normal, 1 brief, 2 detail
    uint32_t digestMask = 0;  // 0x1 CRC32 .. 0x20 SHA512

    // Operation header.
    bool listFileGiven = false;
    QzPtr<QzItemFilter> itemFilter;
    uint32_t addAttributeMask = 0xFFFFFFFF;
    uint32_t extractAttributeMask = 0xF1FFFFFF;
    uint32_t addPermissions = 0;
    bool multiThread = false;
    uint32_t threadCount = 0;
    bool move = false;
    bool preview = false;
    bool fips = false;
    bool streaming = false;
    bool sfx = false;
    QzString sfxName;
    uint32_t addMode = 0;  // 1 freshen
    bool compat204 = false;
    bool utf8Names = false;
    bool encryptCentral = false;
    bool timestampOn = false;  // timestamping configured (settings and server)
    QzString timestampUrl;
    uint32_t contingencyKeyCount = 0;
    bool policyLoaded = false;
    uint32_t contingencyKeyFlags = 0;
    bool fipsAvailable = false;

    // Hooks into the rest of the front end; each may be empty.
    std::function<wchar_t const*(uint32_t id)> optionName;
    // 0 found (id set), QzMsg::AmbiguousOption, QzMsg::UnknownOption.
    std::function<int(char const* word, uint32_t& id)> searchOption;
    std::function<char const*(uint32_t id)> ebsHelp;
    std::function<QzString(uint32_t type)> archiveTypeName;
    std::function<void(bool checkEncryption)> checkFIPS140;
    // Told the target of every file an extraction writes (the driver keeps
    // them for its virus scan).
    std::function<void(wchar_t const* target)> fileExtracted;
    // The verification store's look-up of an OpenPGP signer by key id; empty
    // when no verification store is set.
    std::function<bool(uint64_t keyId)> findSignerPGP;
    // The three texts of an archive's authenticity stamp; empty or false
    // when the archive has none.
    std::function<bool(void* root, QzString& a, QzString& b, QzString& c)> authenticityInfo;

    QzConsoleDriver* driver = nullptr;
    QzSession* session = nullptr;
};

// The run's settings; null before the options exist (every operation that
// reads them then throws 102).
extern ConsoleSettings* g_pConsoleSettings;
ConsoleSettings& consoleSettings();

// Process-wide state of the run.
extern int g_exitCode;
extern std::atomic<bool> g_abort;
// Set by the interrupt signals only (an abort for want of an answer is not).
extern std::atomic<bool> g_interrupted;
// Set when a pipe the run writes to was closed by its reader: the broken
// pipe's signal, or a write of the console's output that met it.
extern std::atomic<bool> g_pipeClosed;
extern std::atomic<bool> g_memAbort;
extern uint32_t g_progressErrorCode;
extern QzString g_progressErrorParam;
extern bool g_more;
extern FILE* g_hStdOut;
extern FILE* g_hStdErr;
extern FILE* g_hStdIn;
extern Input* g_pInput;

// Ends the process with code. A handler runs first: it may throw to end
// less than the process (tests, the one-archive-per-input runs), and when
// it returns the process exits. Setting one answers the one it replaces.
using QzConsoleExitHandler = void (*)(int code);
QzConsoleExitHandler qzConsoleSetExitHandler(QzConsoleExitHandler handler);
[[noreturn]] void qzConsoleExit(int code);

// The thread that runs the console: the one that called printInit. Prompts,
// the pager and the run's end happen only there.
bool qzConsoleOnMainThread();
void qzConsoleSetMainThread();

// Outside text (names, comments, link targets, server replies) with every
// C0 and C1 control character and DEL written as "\xHH", so that it can
// neither move the cursor nor forge a line of a log.
// keepLines keeps LF, CR and TAB of texts that may span lines (comments).
QzString qzConsoleEscape(wchar_t const* text, unsigned int length = QZ_COUNT_ALL,
                         bool keepLines = false);
// Whether qzConsoleEscape would give length characters of text back as they
// are (nothing to escape).
bool qzConsoleShowsAsIs(wchar_t const* text, unsigned int length, bool keepLines = false) noexcept;
