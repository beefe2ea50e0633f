// The answer to extraction's replacement question.
#include "cli/ReplaceListener.h"

#include <string>

#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "console/ConsoleSettings.h"
#include "console/Messages.h"
#include "foundation/fs/QzFileName.h"

namespace {

constexpr unsigned int kGoOn = 0;
constexpr unsigned int kSkip = 3;
constexpr unsigned int kAbort = 4;

}  // namespace

bool qzIsSafeStoredName(wchar_t const* name) {
    if (!name || !*name || name[0] == L'/') return false;
    std::wstring const text = name;
    size_t start = 0;
    while (start <= text.size()) {
        size_t const slash = text.find(L'/', start);
        std::wstring const part =
            text.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        // Whole parts are compared, so "a/../b" is refused while "..a/b" passes.
        if (part == L"..") return false;
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    return true;
}

unsigned int ReplaceListener::replaceFile(wchar_t const* name, QzString& newName) {
    DriverOptions& options = driverOptions();
    Qz_OVERWRITE rule = options.overwrite();
    Qz_OVERWRITE runRule = rule;
    unsigned int const answer = qzOverwriteFile(rule, runRule, name, newName);
    options.setOverwrite(runRule);
    return answer;
}

unsigned int ReplaceListener::onReplaceItem(QzArchiveRootFolder*, wchar_t const* name,
                                            QzStat const&, QzStat const&, unsigned int action,
                                            QzString& newName) {
    // The signal handlers set g_abort, so an interrupted run answers here before the overwrite
    // rule is consulted.
    if (g_abort) return kAbort;
    // Only actions 0 and 1 reach the overwrite rule; a higher one skips the item without asking.
    if (action >= 2) return kSkip;
    unsigned int const answer = replaceFile(name, m_typedName);
    // Going on with a typed name means a rename. Going on without one leaves newName as the caller
    // passed it.
    if (answer == kGoOn && !m_typedName.isEmpty()) {
        // A typed name is a name like any stored one: it stays below the
        // folder of the file it replaces, beside that file (the extraction
        // checks the whole target again).
        if (!qzIsSafeStoredName(m_typedName.c_str())) {
            reportWarning(QzMsg::WarnOutsideTarget, m_typedName.c_str(), true);
            // A refused name is forgotten, so that typedName does not report it afterwards.
            m_typedName = QzString();
            return kSkip;
        }
        // For "docs/a.txt" and a typed "b.txt" the new name is "docs/b.txt". The pointer
        // difference is the length of the folder part, which has to include its slash, as none is
        // added here.
        newName = QzString();
        newName.append(name, static_cast<unsigned int>(qzFileNameFindName(name) - name));
        newName.append(m_typedName.c_str());
    }
    return answer;
}
