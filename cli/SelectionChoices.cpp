// The selection options' dates, ages and sizes: each a criterion of the
// run's item filter, and the negated forms that turn one off for good.
#include "cli/SelectionChoices.h"

#include <cstdint>

#include "archive/update/ArchiveReplace.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"

// -after and -before: a date in the locale's order (without the locale the
// month first); no date is today.
unsigned int SelectionChoices::takeDate(QzOptionCall const& call, bool after) {
    QzDate date;
    uint32_t const order =
        owner.flag(QzRunFlag::Locale) ? qzTextGetDateFormat(owner.formatter()) : 0;
    if (qzReadDate(call.value, order, date)) return QzMsg::UnknownSubOption;
    if (after)
        owner.filter->setMinDate(date, Qz_DATE_MODIFY);
    else
        owner.filter->setMaxDate(date, Qz_DATE_MODIFY);
    return 0;
}

// -larger and -smaller: a size with an optional unit; nothing without one.
unsigned int SelectionChoices::takeSize(char const* value, bool larger) {
    if (!value) return 0;
    uint64_t size = 0;
    if (qzParseSize(value, size)) return QzMsg::UnknownSubOption;
    if (larger)
        owner.filter->setMinSize(size);
    else
        owner.filter->setMaxSize(size);
    return 0;
}

// A criterion negated on the command line: off in the run's filter, and
// never brought back by the profile's filter.
void SelectionChoices::negateCriterion(uint32_t usageBit) {
    owner.filter->setUsageMask(0, usageBit);
    owner.negatedCriteria |= usageBit;
}

// -newer and -older: a number of days, or of hours, minutes or seconds
// with the unit H, M or S after it.
unsigned int SelectionChoices::takeAge(char const* value, bool newer) {
    if (!value) return 0;
    char const* p = value;
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t const digit = static_cast<uint64_t>(*p - '0');
        if (number > (UINT64_MAX - digit) / 10) return QzMsg::UnknownSubOption;
        number = number * 10 + digit;
    }
    uint64_t unit = 86400;
    bool days = true;
    switch (*p) {
        case '\0':
        case 'D':
        case 'd':
            break;
        case 'H':
        case 'h':
            unit = 3600;
            days = false;
            break;
        case 'M':
        case 'm':
            unit = 60;
            days = false;
            break;
        case 'S':
        case 's':
            unit = 1;
            days = false;
            break;
        default:
            return QzMsg::UnknownSubOption;
    }
    // A span beyond what a signed 64-bit count of seconds holds is refused.
    if (number > static_cast<uint64_t>(INT64_MAX) / unit) return QzMsg::UnknownSubOption;
    uint32_t const flagBit = newer ? QZ_FILTER_NEWER_FROM_DAY_START : QZ_FILTER_OLDER_FROM_DAY_END;
    if (days)
        owner.filter->setFilterFlags(0, flagBit);
    else
        owner.filter->setFilterFlags(flagBit, 0);
    QzDateSpan span;
    span.setSpan(static_cast<long long>(number * unit));
    if (newer)
        owner.filter->setNewerDate(span, Qz_DATE_MODIFY);
    else
        owner.filter->setOlderDate(span, Qz_DATE_MODIFY);
    return 0;
}
