// The answer to the library's filter question.
#include "cli/FilterListener.h"

#include "archive/update/ArchiveReplace.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/RegExReplace.h"
#include "console/ConsoleSettings.h"
#include "console/Messages.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/store/OptionDataIds.h"

namespace {

constexpr unsigned int kGoOn = 0;
constexpr unsigned int kSkip = 3;
constexpr unsigned int kAbort = 4;
constexpr uint64_t kLimit204 = 2147483648ull;

void applyOwner(DriverOptions& options, QzStat& stat) {
    uint32_t id = 0;
    if (options.ownerUserSet(id)) stat.setUserID(id);
    if (options.ownerGroupSet(id)) stat.setGroupID(id);
}

}  // namespace

void* FilterListener::getInterface(unsigned int id) {
    return qzAnswer<
        QzPart<QzItemFilterListener2, QzIid::ItemFilterListener, QzIid::ItemFilterListener2>>(this,
                                                                                              id);
}

unsigned int FilterListener::onFilterItem(QzArchiveRootFolder*, wchar_t const* name, QzStat& stat,
                                          FILTER_ACTION action) {
    if (g_abort) return kAbort;
    DriverOptions& options = driverOptions();
    if (action == FILTER_ADD_FILE) {
        // The search for a pattern leaves the filter's include patterns out:
        // a file it finds is taken only when it matches one of them too.
        QzItemFilter* const filter = options.itemFilter();
        if (filter && name && !stat.isFolder() &&
            (filter->getUsageMask() & QzFilterUsage::IncludePatterns) && !filter->isNameMatch(name))
            return kSkip;
        if ((stat.getUsageMask() & QzStatMask::Size) && stat.getSize() > kLimit204 &&
            options.optInt(QzOd::Compat204) != 0) {
            reportError(QzMsg::Compat204FileTooLarge, name ? name : L"", QzReport::Fatal);
            return kSkip;
        }
        if (options.renames().match(stat.getName()) > 0 &&
            !qzIsSafeStoredName(stat.getName().c_str())) {
            // The rewritten name is checked as every stored name is.
            reportWarning(QzMsg::WarnCannotCreate, stat.getName().c_str(), true);
            return kSkip;
        }
        ++m_offeredCount;
    }
    applyOwner(options, stat);
    return kGoOn;
}

unsigned int FilterListener::onFilterItem2(QzArchiveRootFolder*, QzString& name, QzStat& stat,
                                           FILTER_ACTION action) {
    DriverOptions& options = driverOptions();
    // The extraction confines the rewritten target again, as every name.
    if (action == 1) options.renames().match(name);
    applyOwner(options, stat);
    return kGoOn;
}
