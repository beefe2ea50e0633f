/*
 * Decides whether an entry is selected by its type, size, dates and name, and stores these
 * criteria as a byte record. Each criterion is a value plus a bit in usageMask; the setters keep
 * the two in step, and matching looks at the bits. Patterns are normalised once when they are
 * stored, and isNameMatch brings the entry's name to the same form before it compares. reset gives
 * the empty state that create and load start from, including the reference date for relative
 * limits. sizeMax, save and load share one layout and have to change together.
 */
#include "archive/options/ItemFilter.h"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <memory>
#include <new>

#include "archive/model/RecordFields.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzWildcard.h"

namespace {

constexpr uint16_t kRecordVersion = 1;
// Everything but the two pattern blocks.
constexpr uint64_t kFixedBytes = 134;
// The block length is stored in 16 bits. With 4-byte units and two closing ones, that leaves 16381
// units for the patterns and their NULs.
constexpr uint64_t kMaxBlockBytes = 0xFFFF;
constexpr unsigned int kUnitBytes = 4;
// The mask a merge leaves: the criteria bits that exist.
constexpr unsigned int kMergedUsage = 0x0077773F;
// isNameMatch folds names of up to this many characters on the stack.
constexpr unsigned int kStackNameLength = 1024;
// 23:59:58, the last DOS time of a day.
constexpr unsigned short kDosDayEnd = 0xBF7D;

// The type's own value serves as the bit inside the group that starts at shift, so one type has a
// bit in each of the four date groups.
unsigned int dateBit(unsigned int shift, Qz_DATE_TYPE type) {
    return static_cast<unsigned int>(type) << shift;
}

// The file-type bit of an entry from the Unix file type in the attributes'
// high half.
unsigned int typeBitOf(uint32_t attributes) {
    // Only the Unix type bits count: 0x41ED0010 has the high half 0x41ED, which leaves 0x4000, a
    // folder. A regular file (0x8000) and an entry whose high half is 0 both end in the default.
    switch ((attributes >> 16) & 0xF000) {
        case 0x4000:
            return QZ_FILTER_TYPE_FOLDER;
        case 0xA000:
            return QZ_FILTER_TYPE_LINK;
        case 0xC000:
            return QZ_FILTER_TYPE_SOCKET;
        case 0x6000:
            return QZ_FILTER_TYPE_BLOCK_DEVICE;
        case 0x1000:
            return QZ_FILTER_TYPE_FIFO;
        case 0x2000:
            return QZ_FILTER_TYPE_CHAR_DEVICE;
        default:
            return QZ_FILTER_TYPE_FILE;
    }
}

// Bytes of a pattern block; 0 for an empty list.
uint64_t blockBytes(std::vector<QzString> const& list) {
    // An empty list has no closing units either; its block is just the stored length 0.
    if (list.empty()) return 0;
    uint64_t units = 0;
    for (QzString const& pattern : list)
        units += pattern.length() + 1;
    // One zero unit per pattern and two at the end: "ab" and "c" make 3 + 2 = 5 units, so 4 * 5 +
    // 8 = 28 bytes.
    return kUnitBytes * units + 2 * kUnitBytes;
}

unsigned char* storeBlock(unsigned char* p, std::vector<QzString> const& list) {
    // The length is cut to 16 bits below, so save has to refuse longer blocks before it calls
    // this.
    uint64_t const bytes = blockBytes(list);
    p = qzrecord::storeUINT16(p, static_cast<uint16_t>(bytes));
    if (bytes == 0) return p;
    for (QzString const& pattern : list) {
        wchar_t const* text = pattern.c_str();
        for (unsigned int i = 0, n = pattern.length(); i < n; ++i)
            p = qzrecord::storeUINT32(p, static_cast<uint32_t>(text[i]));
        p = qzrecord::storeUINT32(p, 0);
    }
    // loadBlock stops at the first of these two units. The second is counted by blockBytes, so
    // leaving it out would shift every later field.
    p = qzrecord::storeUINT32(p, 0);
    return qzrecord::storeUINT32(p, 0);
}

// A date as a FILETIME; unset dates are written as 1970-01-01, which reads
// back as unset.
uint64_t fileTimeOf(QzDate const& date) {
    _FILETIME const ft = date.getFileTime();
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// The inverse of fileTimeOf. _FILETIME has its low half first, hence the order of the two
// initialisers.
QzDate dateOfFileTime(uint64_t value) {
    _FILETIME const ft{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
    return QzDate(ft);
}

// The cast drops the sign, so a negative count ranks above every non-negative one.
uint64_t unsignedSeconds(QzDate const& date) {
    return static_cast<uint64_t>(date.getStdTime64());
}

}  // namespace

QzPtr<ItemFilter> ItemFilter::create() {
    // reset belongs to construction: it sets the open size range and takes the current time as
    // reference date.
    QzPtr<ItemFilter> filter = qzMake<ItemFilter>();
    filter->reset();
    return filter;
}

QzPtr<QzItemFilter> qzCreateItemFilter() {
    return ItemFilter::create();
}

void qzRegisterItemFilterFactory() {
    qzSetItemFilterFactory(&qzCreateItemFilter);
}

void* ItemFilter::getInterface(unsigned int id) {
    return qzAnswer<QzItemFilter, QzPersistMemory>(this, id);
}

// ---- texts and patterns ------------------------------------------------------

wchar_t const* ItemFilter::getName() {
    return name.isEmpty() ? nullptr : name.c_str();
}

void ItemFilter::setName(wchar_t const* text) {
    name = text;
}

wchar_t const* ItemFilter::getDescription() {
    return description.isEmpty() ? nullptr : description.c_str();
}

void ItemFilter::setDescription(wchar_t const* text) {
    description = text;
}

// Lower case unless the filter is case-sensitive, without trailing "/".
QzString ItemFilter::normalised(wchar_t const* pattern) const {
    QzString p(pattern);
    // Uses the flag as it stands at this call. With folding on, "Docs/SRC//" becomes "docs/src";
    // with the case-sensitive flag it becomes "Docs/SRC". A pattern of slashes alone becomes
    // empty, which the callers drop.
    if (!(filterFlags & QZ_FILTER_CASE_SENSITIVE)) p.toLower();
    unsigned int n = p.length();
    while (n > 0 && p.c_str()[n - 1] == L'/')
        --n;
    p.truncate(n);
    return p;
}

void ItemFilter::addPattern(PatternList& list, unsigned int usageBit, wchar_t const* pattern) {
    if (!pattern) throw QzException(QzErr::InvalidArgument);
    try {
        QzString p = normalised(pattern);
        if (p.isEmpty()) return;
        // Both sides are normalised, so with folding on "SRC/" counts as a duplicate of "src". A
        // duplicate returns before the usage bit is touched.
        for (QzString const& known : list)
            if (QzString::compare(known.c_str(), p.c_str()) == 0) return;
        list.push_back(std::move(p));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    usageMask |= usageBit;
}

void ItemFilter::removePattern(PatternList& list, unsigned int usageBit, wchar_t const* pattern) {
    if (!pattern) throw QzException(QzErr::InvalidArgument);
    // Brought to the stored form first; otherwise "src/" would not find the entry kept as "src".
    QzString const p = normalised(pattern);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (QzString::compare(it->c_str(), p.c_str()) == 0) {
            list.erase(it);
            break;
        }
    }
    // The bit goes with the last pattern. Left on, it would make isNameMatch test against an empty
    // include list and refuse every name.
    if (list.empty()) usageMask &= ~usageBit;
}

void ItemFilter::setPatterns(PatternList& list, unsigned int usageBit, wchar_t const* patterns) {
    // Clearing the list does not touch the packed buffers, so a string obtained from
    // getIncludePattern or getExcludePattern can be passed in here.
    list.clear();
    usageMask &= ~usageBit;
    if (!patterns) return;
    try {
        // The patterns stand one behind the other, each closed by a NUL, and an empty one ends the
        // list: "*.c", NUL, "*.h", NUL, NUL gives two. Unlike addPattern this does not look for
        // duplicates.
        for (wchar_t const* s = patterns; *s; s += QzString::length(s) + 1) {
            QzString p = normalised(s);
            if (!p.isEmpty()) list.push_back(std::move(p));
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    // Set from the stored list, not from the argument: patterns that all normalise to nothing
    // leave the criterion off.
    if (!list.empty()) usageMask |= usageBit;
}

wchar_t const* ItemFilter::packPatterns(PatternList const& list, QzBuffer& buffer) {
    buffer.release();
    if (list.empty()) return nullptr;
    // One cell for the closing empty string, then each pattern with its NUL: "ab" and "c" need 1 +
    // 3 + 2 = 6 cells.
    uint64_t cells = 1;
    for (QzString const& pattern : list)
        cells += pattern.length() + 1;
    // allocate takes an unsigned int; a larger total would be cut to a buffer too short for the
    // copy loop.
    if (cells * sizeof(wchar_t) > std::numeric_limits<unsigned int>::max())
        throw QzException(QzErr::OutOfMemory);
    buffer.allocate(static_cast<unsigned int>(cells * sizeof(wchar_t)), true);
    auto* out = reinterpret_cast<wchar_t*>(buffer.getData());
    for (QzString const& pattern : list) {
        unsigned int const n = pattern.length();
        for (unsigned int i = 0; i < n; ++i)
            out[i] = pattern.c_str()[i];
        out += n + 1;  // the NUL is already there
    }
    // The text lives in the filter's own buffer, so the next call for the same list, a reset or a
    // load ends its life.
    return reinterpret_cast<wchar_t const*>(buffer.getData());
}

wchar_t const* ItemFilter::getIncludePattern() {
    return packPatterns(includes, includeBuffer);
}

void ItemFilter::addIncludePattern(wchar_t const* pattern) {
    addPattern(includes, QzFilterUsage::IncludePatterns, pattern);
}

void ItemFilter::removeIncludePattern(wchar_t const* pattern) {
    removePattern(includes, QzFilterUsage::IncludePatterns, pattern);
}

void ItemFilter::setIncludePattern(wchar_t const* patterns) {
    setPatterns(includes, QzFilterUsage::IncludePatterns, patterns);
}

wchar_t const* ItemFilter::getExcludePattern() {
    return packPatterns(excludes, excludeBuffer);
}

void ItemFilter::addExcludePattern(wchar_t const* pattern) {
    addPattern(excludes, QzFilterUsage::ExcludePatterns, pattern);
}

void ItemFilter::removeExcludePattern(wchar_t const* pattern) {
    removePattern(excludes, QzFilterUsage::ExcludePatterns, pattern);
}

void ItemFilter::setExcludePattern(wchar_t const* patterns) {
    setPatterns(excludes, QzFilterUsage::ExcludePatterns, patterns);
}

// ---- types, sizes and dates -------------------------------------------------

void ItemFilter::setIncludeFileTypes(unsigned int types) {
    includeTypes = types;
    setUsageMask(types != 0 ? QzFilterUsage::IncludeFileTypes : 0, QzFilterUsage::IncludeFileTypes);
}

void ItemFilter::setExcludeFileTypes(unsigned int types) {
    excludeTypes = types;
    setUsageMask(types != 0 ? QzFilterUsage::ExcludeFileTypes : 0, QzFilterUsage::ExcludeFileTypes);
}

void ItemFilter::setMinSize(unsigned long long size) {
    minSize = size;
    setUsageMask(size != 0 ? QzFilterUsage::MinimumSize : 0, QzFilterUsage::MinimumSize);
}

void ItemFilter::setMaxSize(unsigned long long size) {
    maxSize = size;
    // All ones is the open limit that reset stores, so it turns the criterion off instead of being
    // compared.
    bool const limited = size != ~0ull;
    setUsageMask(limited ? QzFilterUsage::MaximumSize : 0, QzFilterUsage::MaximumSize);
}

// Any type other than access and create falls to modification, which keeps the index in range for
// the getters. The setters ignore unknown types beforehand, so these cannot overwrite the
// modification limits.
ItemFilter::Kind ItemFilter::kindOf(Qz_DATE_TYPE type) noexcept {
    if (type == Qz_DATE_ACCESS) return Access;
    if (type == Qz_DATE_CREATE) return Creation;
    return Modification;
}

bool ItemFilter::isSettableKind(Qz_DATE_TYPE type) noexcept {
    return type == Qz_DATE_ACCESS || type == Qz_DATE_MODIFY || type == Qz_DATE_CREATE;
}

QzDate ItemFilter::getMinDate(Qz_DATE_TYPE type) {
    return dates[kindOf(type)].minimum;
}

void ItemFilter::setMinDate(QzDate const& date, Qz_DATE_TYPE type) {
    if (!isSettableKind(type)) return;
    dates[kindOf(type)].minimum = date;
    unsigned int const bit = dateBit(QzFilterUsage::MinimumDateShift, type);
    // An unset date takes the limit away again, so no separate call is needed to remove it.
    setUsageMask(date.isSet() ? bit : 0, bit);
}

QzDate ItemFilter::getMaxDate(Qz_DATE_TYPE type) {
    return dates[kindOf(type)].maximum;
}

void ItemFilter::setMaxDate(QzDate const& date, Qz_DATE_TYPE type) {
    if (!isSettableKind(type)) return;
    dates[kindOf(type)].maximum = date;
    unsigned int const bit = dateBit(QzFilterUsage::MaximumDateShift, type);
    setUsageMask(date.isSet() ? bit : 0, bit);
}

QzDateSpan ItemFilter::getNewerDate(Qz_DATE_TYPE type) {
    return dates[kindOf(type)].newer;
}

void ItemFilter::setNewerDate(QzDateSpan const& span, Qz_DATE_TYPE type) {
    if (!isSettableKind(type)) return;
    dates[kindOf(type)].newer = span;
    // Unlike the date limits, a span has no value here that turns the criterion off. A zero span
    // is a limit too: it asks for entries no older than the reference date.
    usageMask |= dateBit(QzFilterUsage::NewerThanShift, type);
}

QzDateSpan ItemFilter::getOlderDate(Qz_DATE_TYPE type) {
    return dates[kindOf(type)].older;
}

void ItemFilter::setOlderDate(QzDateSpan const& span, Qz_DATE_TYPE type) {
    if (!isSettableKind(type)) return;
    dates[kindOf(type)].older = span;
    usageMask |= dateBit(QzFilterUsage::OlderThanShift, type);
}

void ItemFilter::setRelativeDate(QzDate const& date) {
    referenceDate = date;
    // A DOS date carries no time of day, so both ends of the reference day can be built from it by
    // adding a fixed time. They have to be renewed together with referenceDate, because
    // dateMatches picks one of the three.
    unsigned short const day = date.getDosDate();
    referenceDayStart = QzDate(day, static_cast<unsigned short>(0));
    referenceDayEnd = QzDate(day, kDosDayEnd);
}

// ---- matching ---------------------------------------------------------------

// Dates compare as unsigned second counts.
bool ItemFilter::dateMatches(QzDate date, Qz_DATE_TYPE type) const noexcept {
    DateLimits const& limits = dates[kindOf(type)];
    uint64_t const d = unsignedSeconds(date);
    if ((usageMask & dateBit(QzFilterUsage::MinimumDateShift, type)) &&
        d < unsignedSeconds(limits.minimum))
        return false;
    // The lower limit is inclusive and the upper one is not: minimum 100 and maximum 200 take the
    // seconds 100 to 199.
    if ((usageMask & dateBit(QzFilterUsage::MaximumDateShift, type)) &&
        d >= unsignedSeconds(limits.maximum))
        return false;
    // With the reference at 1000 and a span of 300 the border is 700: newer takes 700 and later,
    // older takes up to 699. On the same base the two leave neither gap nor overlap.
    if (usageMask & dateBit(QzFilterUsage::NewerThanShift, type)) {
        // One day back from noon is yesterday noon; counted from the day start it is yesterday
        // 00:00, so the hour of the reference no longer matters.
        QzDate const base =
            (filterFlags & QZ_FILTER_NEWER_FROM_DAY_START) ? referenceDayStart : referenceDate;
        if (d < unsignedSeconds(base - limits.newer)) return false;
    }
    if (usageMask & dateBit(QzFilterUsage::OlderThanShift, type)) {
        // One day back from the day end is yesterday 23:59:58, so entries from yesterday count as
        // older up to that second.
        QzDate const base =
            (filterFlags & QZ_FILTER_OLDER_FROM_DAY_END) ? referenceDayEnd : referenceDate;
        if (d >= unsignedSeconds(base - limits.older)) return false;
    }
    return true;
}

bool ItemFilter::isMatch(QzStat const& stat) {
    // A criterion is applied only if stat carries the field it needs: an entry without a size is
    // not refused by a minimum size. The first criterion that fails ends the test, and the name
    // comes last.
    uint16_t const valid = stat.getUsageMask();
    if (valid & QzStatMask::Attributes) {
        uint32_t const attributes = stat.getAttributes();
        unsigned int const t = typeBitOf(attributes);
        bool const useInclude = (usageMask & QzFilterUsage::IncludeFileTypes) != 0;
        bool const useExclude = (usageMask & QzFilterUsage::ExcludeFileTypes) != 0;
        bool ok = true;
        if (useInclude) ok = (includeTypes & t) != 0;
        if (useExclude && (excludeTypes & t)) ok = false;
        // The filter constant is tested directly on the attributes, so its value has to stay equal
        // to the hidden bit there.
        bool const hidden = (attributes & QZ_FILTER_TYPE_HIDDEN) != 0;
        // For the exclude test a hidden entry counts as hidden, so excluding that type refuses
        // hidden entries of every kind.
        unsigned int const shown = hidden ? QZ_FILTER_TYPE_HIDDEN : t;
        // Including files alone takes a visible file but not a hidden one. Including files and
        // hidden takes a hidden file, but not a hidden folder: its own type is not in the set, and
        // the file bit rules out the second branch.
        if (useInclude) {
            // Hidden entries pass only when the hidden type is included; an
            // include of hidden alone takes them whatever their kind.
            if (ok)
                ok = (includeTypes & QZ_FILTER_TYPE_HIDDEN) || !hidden;
            else
                ok = hidden && (includeTypes & (QZ_FILTER_TYPE_HIDDEN | QZ_FILTER_TYPE_FILE)) ==
                                   QZ_FILTER_TYPE_HIDDEN;
        }
        if (useExclude && (excludeTypes & shown)) return false;
        if (!ok) return false;
    }
    if (valid & QzStatMask::Size) {
        uint64_t const size = stat.getSize();
        if ((usageMask & QzFilterUsage::MinimumSize) && size < minSize) return false;
        if ((usageMask & QzFilterUsage::MaximumSize) && size > maxSize) return false;
    }
    if ((valid & QzStatMask::AccessDate) && !dateMatches(stat.getAccessDate(), Qz_DATE_ACCESS))
        return false;
    if ((valid & QzStatMask::CreateDate) && !dateMatches(stat.getCreateDate(), Qz_DATE_CREATE))
        return false;
    if ((valid & QzStatMask::ModifyDate) && !dateMatches(stat.getModifyDate(), Qz_DATE_MODIFY))
        return false;
    // With both lists empty the name is not looked at, which also spares the copy that isNameMatch
    // makes.
    if ((valid & QzStatMask::Name) && (!includes.empty() || !excludes.empty()))
        return isNameMatch(stat.getName().c_str());
    return true;
}

// name is already folded and trimmed.
bool ItemFilter::anyMatches(PatternList const& list, wchar_t const* folded) {
    for (QzString const& pattern : list)
        if (qzFileMatch(folded, pattern.c_str(), QZ_MATCH_UNIX)) return true;
    return false;
}

bool ItemFilter::isNameMatch(wchar_t const* text) {
    if (!text) throw QzException(QzErr::InvalidArgument);
    unsigned int length = QzString::length(text);
    wchar_t local[kStackNameLength + 1];
    std::unique_ptr<wchar_t[]> heap;
    wchar_t* copy = local;
    // The local array has one cell more than the limit, so a name of exactly 1024 characters still
    // fits with its NUL. Longer names go to the heap, where nothrow lets a failure leave as 101.
    if (length > kStackNameLength) {
        heap.reset(new (std::nothrow) wchar_t[length + 1]);
        if (!heap) throw QzException(QzErr::OutOfMemory);
        copy = heap.get();
    }
    // Patterns were folded by QzString::toLower when they were stored, names are folded here by
    // towlower. Both have to map a letter alike, or a pattern with that letter stops matching.
    bool const fold = !(filterFlags & QZ_FILTER_CASE_SENSITIVE);
    for (unsigned int i = 0; i < length; ++i)
        copy[i] =
            fold ? static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[i]))) : text[i];
    while (length > 0 && copy[length - 1] == L'\\')
        --length;
    copy[length] = 0;
    // Without the include bit every name starts as included; without the exclude bit none is
    // excluded. An exclude match beats an include match.
    bool const includeTest = (usageMask & QzFilterUsage::IncludePatterns) != 0;
    bool const excludeTest = (usageMask & QzFilterUsage::ExcludePatterns) != 0;
    bool included = !includeTest || anyMatches(includes, copy);
    bool excluded = excludeTest && anyMatches(excludes, copy);
    // A folder entry's name ends in "/", which no pattern does: a folder
    // named as it is listed ("dir/") reaches its entry only without that
    // slash. A pattern takes the name when it matches either form.
    unsigned int bare = length;
    // For "docs/" the length is 5 and bare becomes 4, so "docs" is tried as a second form. A name
    // of slashes alone gives 0 and is not tried again, nor is a name without a trailing slash.
    while (bare > 0 && copy[bare - 1] == L'/')
        --bare;
    if (bare > 0 && bare < length) {
        copy[bare] = 0;
        // A match of the first form stands, and the second can only add one. Without an include
        // test included is true already, so the empty list is not searched.
        included = included || anyMatches(includes, copy);
        excluded = excluded || (excludeTest && anyMatches(excludes, copy));
    }
    return included && !excluded;
}

// ---- reset and merge --------------------------------------------------------

void ItemFilter::reset() {
    usageMask = 0;
    // Must be set before patterns are added, since normalised reads it. Name and description are
    // not touched by a reset.
    filterFlags = QZ_FILTER_CASE_SENSITIVE;
    includes.clear();
    excludes.clear();
    includeBuffer.release();
    excludeBuffer.release();
    includeTypes = 0;
    excludeTypes = 0;
    minSize = 0;
    // All ones rather than 0, so that the value also reads as no limit when its usage bit is off.
    maxSize = ~uint64_t{0};
    for (DateLimits& limits : dates)
        limits = DateLimits();
    // Relative limits count from this moment, not from the time of the match, until
    // setRelativeDate is called again.
    setRelativeDate(QzDate::currentTime());
}

void ItemFilter::merge(QzItemFilter* source, unsigned int mask) {
    if (!source) throw QzException(QzErr::InvalidArgument);
    // Joined before the patterns are added, so that these are normalised under the flags the
    // merged filter ends up with. The mask selects criteria only and does not hold back any flag.
    filterFlags |= source->getFilterFlags();
    // Only criteria that the source uses and the caller asks for are taken over. Patterns are
    // added to the ones here, while types, sizes and dates replace them. The reference date stays
    // this filter's own.
    unsigned int const m = source->getUsageMask() & mask;
    if (m & QzFilterUsage::IncludePatterns)
        for (wchar_t const* s = source->getIncludePattern(); s && *s; s += QzString::length(s) + 1)
            addIncludePattern(s);
    if (m & QzFilterUsage::ExcludePatterns)
        for (wchar_t const* s = source->getExcludePattern(); s && *s; s += QzString::length(s) + 1)
            addExcludePattern(s);
    if (m & QzFilterUsage::IncludeFileTypes) setIncludeFileTypes(source->getIncludeFileTypes());
    if (m & QzFilterUsage::ExcludeFileTypes) setExcludeFileTypes(source->getExcludeFileTypes());
    if (m & QzFilterUsage::MinimumSize) setMinSize(source->getMinSize());
    if (m & QzFilterUsage::MaximumSize) setMaxSize(source->getMaxSize());
    for (Qz_DATE_TYPE type : {Qz_DATE_ACCESS, Qz_DATE_CREATE, Qz_DATE_MODIFY}) {
        if (m & dateBit(QzFilterUsage::MinimumDateShift, type))
            setMinDate(source->getMinDate(type), type);
        if (m & dateBit(QzFilterUsage::MaximumDateShift, type))
            setMaxDate(source->getMaxDate(type), type);
        if (m & dateBit(QzFilterUsage::OlderThanShift, type))
            setOlderDate(source->getOlderDate(type), type);
        if (m & dateBit(QzFilterUsage::NewerThanShift, type))
            setNewerDate(source->getNewerDate(type), type);
    }
    // A bit without patterns must not survive the merge: an include test on an empty list would
    // match no name.
    if (includes.empty()) usageMask &= ~QzFilterUsage::IncludePatterns;
    if (excludes.empty()) usageMask &= ~QzFilterUsage::ExcludePatterns;
    usageMask &= kMergedUsage;
}

// ---- the record -------------------------------------------------------------

unsigned int ItemFilter::sizeMax(unsigned int /*flags*/) const {
    // Clamped instead of cut, so that a huge list cannot report a small size. save refuses such a
    // list in any case, because its block exceeds the 16-bit length.
    uint64_t const size = kFixedBytes + blockBytes(includes) + blockBytes(excludes);
    return static_cast<unsigned int>(
        std::min<uint64_t>(size, std::numeric_limits<unsigned int>::max()));
}

unsigned int ItemFilter::save(void* buffer, unsigned int size, unsigned int flags) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = sizeMax(flags);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    // A list whose block does not fit the 16-bit length is refused before
    // anything is written.
    if (blockBytes(includes) > kMaxBlockBytes || blockBytes(excludes) > kMaxBlockBytes)
        throw QzException(QzErr::InvalidArgument);
    // Everything that can be refused has been checked by now, so the buffer is either left alone
    // or filled completely.
    auto* p = static_cast<unsigned char*>(buffer);
    p = qzrecord::storeUINT16(p, kRecordVersion);
    p = qzrecord::storeUINT32(p, usageMask);
    p = qzrecord::storeUINT32(p, filterFlags);
    p = storeBlock(p, includes);
    p = storeBlock(p, excludes);
    p = qzrecord::storeUINT32(p, includeTypes);
    p = qzrecord::storeUINT32(p, excludeTypes);
    p = qzrecord::storeUINT64(p, minSize);
    p = qzrecord::storeUINT64(p, maxSize);
    // The date limits of all three kinds come first and the spans follow in a loop of their own;
    // load has to run the same two loops. The reference date is not stored, so relative limits
    // read back count from the time of the load.
    for (DateLimits const& limits : dates) {
        p = qzrecord::storeUINT64(p, fileTimeOf(limits.minimum));
        p = qzrecord::storeUINT64(p, fileTimeOf(limits.maximum));
    }
    for (DateLimits const& limits : dates) {
        p = qzrecord::storeUINT64(p, static_cast<uint64_t>(limits.newer.getTotalSeconds()));
        p = qzrecord::storeUINT64(p, static_cast<uint64_t>(limits.older.getTotalSeconds()));
    }
    // Exact, not just an upper bound: with both blocks within 16 bits sizeMax was not clamped, and
    // the fields above add up to it.
    return needed;
}

namespace {

// Reads one pattern block of bytes bytes into list: patterns up to the
// empty one, each normalised by normalise and kept unless empty. A block
// that is not whole units, or whose list does not end inside it, is refused.
template <class Normalise>
void loadBlock(unsigned char const* p, uint32_t bytes, std::vector<QzString>& list,
               Normalise const& normalise) {
    if (bytes % kUnitBytes != 0) throw QzException(QzErr::InvalidArgument);
    uint32_t const units = bytes / kUnitBytes;
    QzString pattern;
    // Room for the whole block at once. Each pattern's closing zero takes a unit as well, so n
    // stays below units and the NUL written at cells[n] fits.
    pattern.reallocate(units);
    wchar_t* cells = pattern.getBuffer();
    unsigned int n = 0;
    for (uint32_t i = 0; i < units; ++i) {
        uint32_t unit = 0;
        // A fresh count for each unit: the caller has checked that the whole block lies inside the
        // record.
        uint32_t left = kUnitBytes;
        qzLoadVerifyUINT32(p + kUnitBytes * i, left, unit, true);
        if (unit != 0) {
            cells[n++] = static_cast<wchar_t>(unit);
            continue;
        }
        // For "ab" and "c" the units are a, b, 0, c, 0, 0, 0. The zero at index 5 comes with n at
        // 0 and ends the list; the last one is not read.
        if (n == 0) return;  // the empty string ends the list
        cells[n] = 0;
        QzString normalised = normalise(cells);
        if (!normalised.isEmpty()) list.push_back(std::move(normalised));
        n = 0;
    }
    throw QzException(QzErr::InvalidArgument);
}

}  // namespace

unsigned int ItemFilter::load(void const* data, unsigned int size, unsigned int /*flags*/) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    reset();
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t version = 0;
    p = qzLoadVerifyUINT16(p, remaining, version, true);
    // An unknown version must not load as a reset filter, which matches
    // everything.
    if (version != kRecordVersion) throw QzException(QzErr::InvalidArgument);
    // Taken as stored. The lists are filled below without going through addPattern, so nothing
    // there sets the pattern bits again.
    p = qzLoadVerifyUINT32(p, remaining, usageMask, true);
    // Has to be read before the pattern blocks, because normalised decides by these flags whether
    // to fold.
    p = qzLoadVerifyUINT32(p, remaining, filterFlags, true);
    auto const normalise = [this](wchar_t const* s) { return normalised(s); };
    try {
        for (PatternList* list : {&includes, &excludes}) {
            uint16_t bytes = 0;
            p = qzLoadVerifyUINT16(p, remaining, bytes, true);
            // loadBlock knows only the block's length, so this check is what keeps it inside the
            // record. It also keeps the subtraction below from wrapping.
            if (bytes > remaining) throw QzException(QzErr::InvalidArgument);
            if (bytes != 0) loadBlock(p, bytes, *list, normalise);
            // Moves by the stored length, not by what loadBlock consumed, since that stops at the
            // end of the list and may leave units unread.
            p += bytes;
            remaining -= bytes;
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    p = qzLoadVerifyUINT32(p, remaining, includeTypes, true);
    p = qzLoadVerifyUINT32(p, remaining, excludeTypes, true);
    p = qzLoadVerifyUINT64(p, remaining, minSize, true);
    p = qzLoadVerifyUINT64(p, remaining, maxSize, true);
    uint64_t value = 0;
    for (DateLimits& limits : dates) {
        p = qzLoadVerifyUINT64(p, remaining, value, true);
        limits.minimum = dateOfFileTime(value);
        p = qzLoadVerifyUINT64(p, remaining, value, true);
        limits.maximum = dateOfFileTime(value);
    }
    for (DateLimits& limits : dates) {
        p = qzLoadVerifyUINT64(p, remaining, value, true);
        // The span was stored as unsigned 64 bits; the cast back to a signed count restores a
        // negative one.
        limits.newer = QzDateSpan(static_cast<long long>(value));
        p = qzLoadVerifyUINT64(p, remaining, value, true);
        limits.older = QzDateSpan(static_cast<long long>(value));
    }
    // The bytes used. Anything behind them is not an error, because this record can stand inside a
    // larger one whose reader continues from there.
    return size - remaining;
}
