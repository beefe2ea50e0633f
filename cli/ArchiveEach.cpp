// One archive per input file (-archiveeach): every file the inputs name is
// added to an archive of its own, named after it, in its folder or in the
// destination folder.
#include <string>
#include <vector>

#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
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
// replaces it, atomically, only when the new archive is complete.
bool setArchiveEachName(ZipOptions& options, wchar_t const* input, bool& replace) {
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
    bool const settled = qzSettleOutputName(name, rule, runRule, nextName, replace);
    options.setArchiveOverwriteMode(runRule);
    if (!settled) return false;
    if (numberedNames) g_archiveCounter = static_cast<uint32_t>(n + 1);
    options.setArchive(QzString(name.c_str()));
    return true;
}

struct EachRun {
    ZipOptions& options;
    QzArchiveContext* context;
    QzItemFilter* filter;
    std::vector<QzString> moved;
    bool recurse;
    std::vector<QzString> made;  // the archives saved, for the upload
};

bool archivePattern(EachRun& run, wchar_t const* pattern) {
    QzPtr<QzFileSearch> search = qzCreateFileSearch(run.context);
    if (!search) throw QzException(QzErr::MissingObject);
    if (search->find(pattern, run.recurse ? 3 : 2, run.filter, nullptr) == 0) return true;
    bool all = true;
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
            if (!archivePattern(run, inner.c_str())) all = false;
            continue;
        }
        bool replace = false;
        if (!setArchiveEachName(run.options, name.c_str(), replace)) {
            reportWarning(QzMsg::WarnNoUniqueArchive, name.c_str(), true);
            all = false;
            continue;
        }
        run.options.files() = {name};
        g_pCommandDriver->clear();
        g_pCommandDriver->setReplaceExisting(replace);
        bool const ok = g_pCommandDriver->process();
        g_pCommandDriver->setReplaceExisting(false);
        if (ok) {
            run.moved.push_back(name);
            run.made.push_back(g_pCommandDriver->archiveName());
        } else {
            all = false;
        }
    }
    return all;
}

}  // namespace

void createArchiveEach() {
    ZipOptions& options = getOptions();
    if (!g_pCommandDriver) throw QzException(QzErr::MissingObject);
    QzItemFilter* filter = options.itemFilter();
    if (filter) {
        if (!options.logFileName().isEmpty())
            filter->addExcludePattern(options.logFileName().c_str());
        if (!options.errorLogFileName().isEmpty())
            filter->addExcludePattern(options.errorLogFileName().c_str());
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

    EachRun run{options, context.get(), filter, {}, recurse != 0, {}};
    std::vector<QzString> patterns = options.files();
    if (patterns.empty()) patterns.emplace_back(L"*");
    bool failed = false;
    auto* files = qzQuery<FileSystem>(fs);
    for (QzString const& given : patterns) {
        QzString pattern = given;
        if (fs.isFolder(given.c_str())) {
            if (files) files->getFullPathNoResolveLinks(pattern, given.c_str());
            if (!pattern.endsWith(L"/")) pattern.append(L"/");
            pattern.append(L"*");
        }
        if (!archivePattern(run, pattern.c_str())) failed = true;
    }
    if (options.flag(QzRunFlag::Move) && !failed) {
        bool const show = (consoleSettings().displayMask & QzDisplay::Normal) != 0;
        if (show)
            printFormat(nullptr, L"Moving %1!llu! files...\n",
                        static_cast<unsigned long long>(run.moved.size()));
        for (QzString const& name : run.moved)
            fs.deleteFile(name.c_str());
        if (show) printLine(L"Move finished\n");
    }
    if (run.moved.empty()) reportError(QzMsg::NothingToDo);
    // The archives made are uploaded together, after the last.
    if (driverOptions().ftpRequested() && !run.made.empty()) {
        g_pCommandDriver->setSegmentNames(run.made);
        g_pCommandDriver->processCommand(QzCommand::Upload);
    }
}
