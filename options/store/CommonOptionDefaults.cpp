// The built-in item filters and compression profiles of the common option
// store, re-added when missing.
#include "archive/options/ItemFilter.h"
#include "foundation/object/QzException.h"
#include "options/store/CommonOptionData.h"

namespace {

// Two constant tables drive two passes that look each built-in up in the store's lists and build
// only what is absent. Entries already there keep their settings, so a second pass over unchanged
// lists adds nothing. Each addition sets the modified flag, and a factory that yields no object
// ends the pass with an exception, leaving earlier additions in place.
struct BuiltInFilter {
    wchar_t const* name;
    unsigned int kind;
    wchar_t const* description;
    unsigned int includeTypes;  // 0: no mask set
};

// In the order they are looked for and appended.
constexpr BuiltInFilter kFilters[] = {
    {.name = L"{1504-standard}",
     .kind = QzFilterKind::Add,
     .description = L"{1505-standard}",
     .includeTypes = 0x80},
    {.name = L"{1506-advanced}",
     .kind = QzFilterKind::Add,
     .description = L"{1507-advanced}",
     .includeTypes = 0x80},
    {.name = L"{1506-advanced}",
     .kind = QzFilterKind::Extract,
     .description = L"{1507-advanced}",
     .includeTypes = 0x3F80},
    {.name = L"{1508-ascii}",
     .kind = QzFilterKind::Text,
     .description = L"{1509-desc}",
     .includeTypes = 0},
    {.name = L"{1510-binary}",
     .kind = QzFilterKind::Binary,
     .description = L"{1511-binary}",
     .includeTypes = 0},
};

struct BuiltInProfile {
    wchar_t const* name;
    wchar_t const* description;
    unsigned short level;
    bool storesBzip2;  // carries the filter that stores "*.bz2" files
};

// Order matters: the first row is the one that can become the default profile.
constexpr BuiltInProfile kProfiles[] = {
    {.name = L"{1520-normal}", .description = L"{1521-normal}", .level = 5, .storesBzip2 = false},
    {.name = L"{1522-speed}", .description = L"{1523-speed}", .level = 1, .storesBzip2 = true},
    {.name = L"{1524-fast}", .description = L"{1525-fast}", .level = 2, .storesBzip2 = true},
    {.name = L"{1526-maximum}", .description = L"{1527-maximum}", .level = 9, .storesBzip2 = false},
    {.name = L"{1528-custom}", .description = L"{1529-custom}", .level = 5, .storesBzip2 = false},
};

// The result belongs to no list yet; the caller supplies the kind when adding it.
QzPtr<QzItemFilter> newFilter(wchar_t const* name, wchar_t const* description) {
    QzPtr<QzItemFilter> filter = qzCreateItemFilter();
    if (!filter) throw QzException(QzErr::MissingObject);
    filter->setName(name);
    filter->setDescription(description);
    return filter;
}

}  // namespace

void CommonOptionData::validateFilters() {
    for (BuiltInFilter const& row : kFilters) {
        // Name and kind together identify a filter: "{1506-advanced}" occurs once for Add and once
        // for Extract, so a match on name alone would drop the second.
        if (findFilter(row.name, row.kind)) continue;
        QzPtr<QzItemFilter> filter = newFilter(row.name, row.description);
        if (row.includeTypes) filter->setIncludeFileTypes(row.includeTypes);
        addFilter(filter.get(), row.kind);
        modified = true;
    }
}

void CommonOptionData::validateCompressProfiles() {
    QzPtr<QzItemFilter> bzip2 = findFilter(L"{1500-store}", QzFilterKind::Compress);
    if (!bzip2) {
        bzip2 = newFilter(L"{1500-store}", L"{1501-store}");
        bzip2->setIncludePattern(L"*.bz2\0");  // a list, ended by an empty entry
        addFilter(bzip2.get(), QzFilterKind::Compress);
        modified = true;
    }
    // Built on every call, even when no profile is missing, so a failure here throws before any
    // profile is looked up. The rows with storesBzip2 set share this one object.
    QzCompressFilterPtr storeFilter = qzCreateCompressFilter(bzip2.get());
    if (!storeFilter) throw QzException(QzErr::MissingObject);
    storeFilter->setCompressMethod(QzCompressMethod(static_cast<Qz_COMPRESS_METHOD>(0)));

    QzCompressMethod method(static_cast<Qz_COMPRESS_METHOD>(8));
    for (BuiltInProfile const& row : kProfiles) {
        // A profile found by name is left as it is; its level is not reset and the bzip2 filter is
        // not added again.
        QzPtr<QzCompressProfile> profile = findCompressProfile(row.name);
        if (!profile) {
            // One method object serves the whole loop, so the level is rewritten before each use:
            // 1 for "{1522-speed}", then 2 for "{1524-fast}".
            method.setMethod(static_cast<Qz_COMPRESS_METHOD>(8), row.level, 0);
            profile = qzCreateCompressProfile();
            if (!profile) throw QzException(QzErr::MissingObject);
            profile->setName(row.name);
            profile->setDescription(row.description);
            profile->setCompressMethod(method);
            if (row.storesBzip2) profile->addFilter(storeFilter.get());
            addCompressProfile(profile.get());
            modified = true;
        }
        // The address test works because row is a reference into the table. Whether found or just
        // created, the first profile fills an empty default; a default already chosen stays.
        if (&row == &kProfiles[0] && !defaultProfile) defaultProfile = profile;
    }
}
