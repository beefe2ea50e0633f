// The Add of the PGP-style and EBS-style syntaxes: every input file found
// becomes one OpenPGP message, named after it (or as the output name
// says), each made by one whole run of the command driver.
#include <string>
#include <vector>

#include "cli/CompatibilitySyntax.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/HeldFiles.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/Messages.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Candidates of the increment answer are made in a buffer of this many
// characters; a name that cannot grow within it has no unique form.
constexpr uint32_t kNameBuffer = 1024;

bool incrementName(std::wstring& name) {
    if (name.size() + 1 >= kNameBuffer) return false;
    std::vector<wchar_t> buffer(kNameBuffer, 0);
    name.copy(buffer.data(), name.size());
    try {
        qzFileNameIncrementName(buffer.data(), kNameBuffer, Qz_NAME_CONVERT_NONE);
    } catch (QzException const&) {
        return false;
    }
    name = buffer.data();
    return true;
}

// The input files: each entry's matches, named by the entry's folder part
// and the match's own name.
std::vector<std::wstring> inputFiles(ZipOptions& options, QzFileSearch& search) {
    std::vector<std::wstring> files;
    if (options.flag(QzRunFlag::Stream)) {
        files.emplace_back(L"-");
        return files;
    }
    for (QzString const& entry : options.files()) {
        unsigned int const found = search.find(entry.c_str(), 0x30, nullptr, nullptr);
        if (found == 0) {
            reportError(QzMsg::FileNotFound, entry.c_str(), QzReport::Fatal);
            return {};
        }
        if (entry.isEmpty()) continue;
        std::wstring const text = entry.c_str();
        size_t const slash = text.rfind(L'/');
        std::wstring const folder = slash == std::wstring::npos ? L"" : text.substr(0, slash + 1);
        for (unsigned int i = 0; i < found; ++i) {
            QzString name;
            search.getFileName(i, name);
            files.push_back(folder + qzFileNameFindName(name.c_str()));
        }
    }
    return files;
}

}  // namespace

std::wstring qzCompatibilityOutputName(std::wstring const& input, std::wstring const& output,
                                       bool toStandardOutput, bool intoFolder,
                                       wchar_t const* extension) {
    if (toStandardOutput) return L"-";
    if (output.empty()) return input + L"." + extension;
    if (!intoFolder) return output;
    std::wstring name = output;
    if (name.back() != L'/') name += L'/';
    return name + input + L"." + extension;
}

void createEBS() {
    ZipOptions& options = getOptions();
    if (!g_pCommandDriver) throw QzException(QzErr::MissingObject);
    QzPtr<QzArchiveContext> context = qzCreateArchiveContext(options.session());
    QzPtr<QzFileSearch> search = context ? qzCreateFileSearch(context.get()) : nullptr;
    if (!search) throw QzException(QzErr::MissingObject);
    std::vector<std::wstring> const files = inputFiles(options, *search);
    if (files.empty()) {
        // Nothing named, or an entry without a match (already reported).
        if (g_exitCode == 0) reportError(QzMsg::NothingToDo);
        return;
    }
    // An answer for all files holds for the rest of the call.
    Qz_OVERWRITE runRule =
        options.isOptionSpecified(QzOpt::Overwrite) ? Qz_OVERWRITE_ALL : Qz_OVERWRITE_PROMPT;
    std::wstring const output = options.archive().isEmpty() ? L"" : options.archive().c_str();
    bool const toStandardOutput = options.flag(QzRunFlag::StreamNoOutput);
    bool const intoFolder = files.size() > 1 || qzNamesFolder(output);
    if (!toStandardOutput && intoFolder && files.front() == L"-") {
        // Standard input has no name to be given in the folder.
        reportErrorAs(QzMsg::CannotCreateArchive,
                      L"Can't create archive: %1!s!: a folder takes messages named after their "
                      L"input files, and standard input has no name",
                      output.c_str(), QzReport::Fatal);
        return;
    }
    wchar_t const* extension = archiveTypeExtension(Qz_ARCHIVE_PGP, driverOptions().pgpArmour());
    // No message replaces an input before its turn (nor its own input) or
    // a message of the run: such a name goes on to the next free one.
    HeldFiles held;
    std::vector<std::vector<FileKey>> inputKeys;
    for (std::wstring const& file : files) {
        inputKeys.push_back(file == L"-" ? std::vector<FileKey>{} : held.keysOf(file.c_str()));
        held.hold(inputKeys.back());
    }
    auto const isHeld = [&held](std::wstring const& candidate) {
        return held.holds(candidate.c_str());
    };
    for (size_t i = 0; i < files.size(); ++i) {
        std::wstring const& file = files[i];
        std::wstring name =
            qzCompatibilityOutputName(file, output, toStandardOutput, intoFolder, extension);
        bool replace = false;
        bool named = true;
        if (name != L"-") {
            Qz_OVERWRITE rule = runRule;
            bool unique = true;
            auto const next = [&unique](std::wstring& candidate) {
                unique = incrementName(candidate);
                return unique;
            };
            named = qzSettleOutputName(name, rule, runRule, next, replace, isHeld);
            if (!named && !unique) reportWarning(QzMsg::WarnNoUniqueArchive, file.c_str(), true);
        }
        bool made = false;
        if (named) {
            options.files() = {QzString(file.c_str())};
            options.setArchive(QzString(name.c_str()));
            g_pCommandDriver->clear();
            g_pCommandDriver->setReplaceExisting(replace);
            made = g_pCommandDriver->process();
            g_pCommandDriver->setReplaceExisting(false);
            if (!made) reportWarning(QzMsg::WarnNoUniqueArchive, file.c_str(), true);
        }
        held.release(inputKeys[i]);
        if (made && name != L"-") held.hold(held.keysOf(name.c_str()));
    }
}
