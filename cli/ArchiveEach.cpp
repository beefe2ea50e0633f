// One archive per input file (-archiveeach): every file the inputs name is
// added to an archive of its own, named after it, in its folder or in the
// destination folder.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/update/MovedSources.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/HeldFiles.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/text/QzTextFormat.h"

namespace {

constexpr unsigned int kMaxName = 1024;
constexpr uint32_t kNoMoreNumbers = 0xFFFFFFFFu;

uint32_t g_archiveCounter = 1;

std::wstring numbered(uint64_t n) {
    return std::to_wstring(n);
}

// The archive name of one input; false when no unique name can be had.
// An existing archive of that name is never deleted here: the run's save
// replaces it, atomically, only when the new archive is complete. A name
// the run holds is never replaced, whatever the rule: the next numbered
// name is taken in its place.
bool setArchiveEachName(ZipOptions& options, wchar_t const* input, HeldFiles const& held,
                        bool& replace) {
    replace = false;
    DriverOptions& driver = driverOptions();
    wchar_t const* extension = archiveTypeExtension(options.archiveType(), driver.pgpArmour());
    if (!extension) return false;
    std::wstring folder;
    if (!options.archiveEachDestination().isEmpty()) {
        folder = options.archiveEachDestination().c_str();
    } else {
        std::wstring const text = input;
        size_t const slash = text.rfind(L'/');
        if (slash != std::wstring::npos) folder = text.substr(0, slash + 1);
    }
    bool const numberedNames = driver.optInt(QzOd::CDEncrypt) != 0;
    std::wstring const leaf = qzFileNameFindName(input);
    uint64_t n = 0;
    auto nameOf = [&](uint64_t number, bool withNumber) {
        if (numberedNames) return folder + numbered(number) + L"." + extension;
        if (!withNumber) return folder + leaf + L"." + extension;
        return folder + leaf + L"." + numbered(number) + L"." + extension;
    };
    std::wstring name;
    if (numberedNames) {
        if (g_archiveCounter == kNoMoreNumbers) return false;
        n = g_archiveCounter++;
        name = nameOf(n, true);
    } else {
        name = nameOf(0, false);
    }
    Qz_OVERWRITE rule = static_cast<Qz_OVERWRITE>(options.archiveOverwriteMode());
    Qz_OVERWRITE runRule = rule;
    auto const nextName = [&](std::wstring& candidate) {
        ++n;
        if (n >= kNoMoreNumbers) return false;
        candidate = nameOf(n, true);
        return candidate.size() <= kMaxName;
    };
    auto const isHeld = [&held](std::wstring const& candidate) {
        return held.holds(candidate.c_str());
    };
    bool const settled = qzSettleOutputName(name, rule, runRule, nextName, replace, isHeld);
    options.setArchiveOverwriteMode(runRule);
    if (!settled) return false;
    if (numberedNames) g_archiveCounter = static_cast<uint32_t>(n + 1);
    options.setArchive(QzString(name.c_str()));
    return true;
}

struct Input {
    QzString name;
    std::vector<FileKey> keys;  // held until its turn is over
};

// An input archived, as it was before its run read it: it is removed only
// while it is still that file, unchanged.
struct Moved {
    QzString name;
    std::optional<MovedSources::Identity> read;
};

std::optional<MovedSources::Identity> identityOf(wchar_t const* name) {
    struct stat info {};
    if (::lstat(qzfs::narrow(name).c_str(), &info) != 0) return std::nullopt;
    return MovedSources::identityOf(info);
}

struct EachRun {
    ZipOptions& options;
    QzArchiveContext* context;
    QzItemFilter* filter;
    bool recurse;
    std::vector<FileKey> logs;  // the run's log files, never an input
    std::vector<Input> inputs;  // every file found, in the order found
    HeldFiles held;
    std::vector<Moved> moved;
    std::vector<QzString> made;  // every segment of the archives saved, for the upload
};

// Every file pattern matches, folders entered where they are found (but
// the destination folder), appended to the run's inputs.
void collectPattern(EachRun& run, wchar_t const* pattern) {
    QzPtr<QzFileSearch> search = qzCreateFileSearch(run.context);
    if (!search) throw QzException(QzErr::MissingObject);
    if (search->find(pattern, run.recurse ? 3 : 2, run.filter, nullptr) == 0) return;
    QzString const& each = run.options.archiveEachDestination();
    std::wstring destination = each.isEmpty() ? std::wstring() : std::wstring(each.c_str());
    if (!destination.empty() && destination.back() == L'/') destination.pop_back();
    for (unsigned int i = 0; i < search->getCount(); ++i) {
        QzStat stat;
        search->getItem(i, stat);
        QzString name;
        search->getFileName(i, name);
        if (getFileSystem().isFolder(name.c_str())) {
            std::wstring const path = name.c_str();
            if (!destination.empty() && path.compare(0, destination.size(), destination) == 0)
                continue;
            std::wstring inner = path;
            if (inner.empty() || inner.back() != L'/') inner += L'/';
            inner += L"*";
            collectPattern(run, inner.c_str());
            continue;
        }
        std::optional<FileKey> const file = keyOf(name.c_str(), true);
        bool isLog = false;
        for (FileKey const& log : run.logs)
            isLog = isLog || (file && *file == log);
        if (isLog) continue;
        Input input{name, run.held.keysOf(name.c_str())};
        run.held.hold(input.keys);
        run.inputs.push_back(std::move(input));
    }
}

// The end of one input's run that a fatal error of it asked for.
struct InputRunEnded {};

// A fatal error ends the run of its input, not the command: the command
// goes on with the next input. An abort (the user's, a signal, a console
// that can no longer be written to) still ends the process.
void endInputRun(int code) {
    if (code == QzMsg::UserAbort || g_interrupted || g_pipeClosed ||
        consoleOutputFailure().error != 0)
        return;
    throw InputRunEnded{};
}

// One driver run of the input the options name; true when its archive was
// made. The exit code stays that of the last report, so a failed input's
// error stands unless a later report replaces it.
bool runInput() {
    struct EndsHere {
        QzConsoleExitHandler previous = qzConsoleSetExitHandler(endInputRun);
        ~EndsHere() { qzConsoleSetExitHandler(previous); }
    } const endsHere;
    try {
        return g_pCommandDriver->process();
    } catch (InputRunEnded const&) {
        // The stop the listeners asked for to end the library's work was
        // this input's alone.
        g_abort = false;
        g_progressErrorCode = 0;
        return false;
    }
}

// One whole driver run per input; false when any input was not archived.
bool archiveInputs(EachRun& run) {
    bool all = true;
    for (Input const& input : run.inputs) {
        wchar_t const* name = input.name.c_str();
        bool replace = false;
        std::optional<MovedSources::Identity> const read = identityOf(name);
        bool const named = setArchiveEachName(run.options, name, run.held, replace);
        bool ok = false;
        if (!named) {
            reportWarning(QzMsg::WarnNoUniqueArchive, name, true);
        } else {
            run.options.files() = {input.name};
            g_pCommandDriver->clear();
            g_pCommandDriver->setReplaceExisting(replace);
            ok = runInput();
            g_pCommandDriver->setReplaceExisting(false);
        }
        run.held.release(input.keys);
        if (ok) {
            run.held.hold(run.held.keysOf(g_pCommandDriver->archiveName().c_str()));
            // The files the archive stands in now: its segments, or the
            // containers an encoding put them in.
            g_pCommandDriver->buildSegmentList();
            for (QzString const& segment : g_pCommandDriver->segmentNames()) {
                run.held.hold(run.held.keysOf(segment.c_str()));
                run.made.push_back(segment);
            }
            run.moved.push_back(Moved{input.name, read});
        } else {
            all = false;
        }
    }
    return all;
}

// Removes (or wipes) every input archived. One that is no longer the file
// its run read, unchanged, stays with W9 and the reason; so does a name
// that by now stands for an archive of this run (the input went first, a
// later one's archive took its name).
void moveInputs(EachRun& run) {
    bool const show = (consoleSettings().displayMask & QzDisplay::Normal) != 0;
    if (show)
        printFormat(nullptr, L"Moving %1!llu! files...\n",
                    static_cast<unsigned long long>(run.moved.size()));
    auto const wipe = static_cast<Qz_FILE_WIPE>(driverOptions().fileWipe());
    for (Moved const& input : run.moved) {
        wchar_t const* name = input.name.c_str();
        if (run.held.holds(name)) continue;
        std::optional<MovedSources::Identity> const now = identityOf(name);
        int const found = errno;
        uint32_t cause = 0;  // why it stays, when it stays
        unsigned int systemError = 0;
        bool removed = false;
        if (!now) {
            systemError = static_cast<unsigned int>(found);
        } else if (MovedSources::Verdict const verdict =
                       input.read ? MovedSources::compare(*input.read, *now)
                                  : MovedSources::Verdict::Unknown;
                   verdict != MovedSources::Verdict::Same) {
            cause = verdict == MovedSources::Verdict::Changed ? QzErr::SourceChanged
                                                              : QzErr::SourceReplaced;
        } else if (wipe != Qz_FILE_WIPE_NONE) {
            removed = qzFileWipe(run.context, nullptr, nullptr, name, wipe);
        } else {
            removed = getFileSystem().deleteFile(name);
            systemError = static_cast<unsigned int>(errno);
        }
        if (removed) continue;
        QzString text(name);
        QzString const words = qzFailureWords(cause, systemError);
        if (!words.isEmpty()) {
            text.append(L": ");
            text.append(words);
        }
        reportWarning(QzMsg::WarnCannotDelete, text.c_str(), true);
    }
    if (show) printLine(L"Move finished\n");
}

}  // namespace

void createArchiveEach() {
    ZipOptions& options = getOptions();
    if (!g_pCommandDriver) throw QzException(QzErr::MissingObject);
    QzItemFilter* filter = options.itemFilter();
    // The log files as opened: the full names their templates gave.
    ConsoleSettings const& console = consoleSettings();
    if (filter) {
        if (!console.logPath.isEmpty()) filter->addExcludePattern(console.logPath.c_str());
        if (!console.errorLogPath.isEmpty())
            filter->addExcludePattern(console.errorLogPath.c_str());
    }
    QzFileSystem2& fs = getFileSystem();
    options.adjustArchiveEachDestination();
    QzString const& destination = options.archiveEachDestination();
    if (!destination.isEmpty() && !fs.isFolder(destination.c_str()))
        fs.createFolder(destination.c_str(), nullptr);
    QzPtr<QzArchiveContext> context = qzCreateArchiveContext(options.session());
    if (!context) throw QzException(QzErr::MissingObject);
    uint32_t recurse = 0;
    options.getOptInt32(QzOd::Recurse, &recurse);
    options.setOptInt32(QzOd::Recurse, 0);

    EachRun run{options, context.get(), filter, recurse != 0, {}, {}, {}, {}, {}};
    // The logs are left out of the search and held, by what they are
    // whatever the pattern or the filter make of their names.
    for (QzString const* log : {&console.logPath, &console.errorLogPath}) {
        std::vector<FileKey> const keys = run.held.keysOf(log->c_str());
        run.held.hold(keys);
        run.logs.insert(run.logs.end(), keys.begin(), keys.end());
    }
    std::vector<QzString> patterns = options.files();
    if (patterns.empty()) patterns.emplace_back(L"*");
    auto* files = qzQuery<FileSystem>(fs);
    // Every input is found before the first archive is made, so that none
    // is replaced before it is read and no archive of the run becomes an
    // input of it.
    for (QzString const& given : patterns) {
        QzString pattern = given;
        if (fs.isFolder(given.c_str())) {
            if (files) files->getFullPathNoResolveLinks(pattern, given.c_str());
            if (!pattern.endsWith(L"/")) pattern.append(L"/");
            pattern.append(L"*");
        }
        collectPattern(run, pattern.c_str());
    }
    // The archives are uploaded together after the last, and only then are
    // the inputs removed: after a failed input, or an upload that fails
    // (which ends the run), every input stays.
    bool const failed = !archiveInputs(run);
    if (!failed && driverOptions().ftpRequested() && !run.made.empty()) {
        g_pCommandDriver->clear();
        g_pCommandDriver->initialize(false);
        g_pCommandDriver->setSegmentNames(run.made);
        g_pCommandDriver->processCommand(QzCommand::Upload);
    }
    if (options.flag(QzRunFlag::Move) && !failed) moveInputs(run);
    if (run.moved.empty()) reportError(QzMsg::NothingToDo);
}
