/*
 * Checks an ItemFilter from three sides: which entries pass its criteria, how patterns are stored
 * and merged, and how the filter is saved to and loaded from a byte record. Setters keep a value
 * and switch its bit in the usage mask, and an entry is tested only on fields its QzStat carries.
 * The flags decide how a pattern is stored, so they have to be set before patterns are added. The
 * record has fixed fields around two pattern blocks of varying length, from which the later
 * offsets follow. The last tests run real file searches in temporary folders.
 */
#include "archive/options/ItemFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzString.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::codeOf;
using testsupport::NoThrow;

// The upper 16 bits of the attributes hold a Unix mode, 0x41ED being octal 040755, and the low
// bits hold flags such as hidden. The two parts do not overlap, so kFolder | kHidden is a hidden
// folder.
constexpr uint32_t kFolder = 0x41ED0000;  // drwxr-xr-x
constexpr uint32_t kFile = 0x81A40000;    // -rw-r--r--
constexpr uint32_t kLink = 0xA1FF0000;
constexpr uint32_t kSocket = 0xC1B60000;
constexpr uint32_t kBlock = 0x61B00000;
constexpr uint32_t kChar = 0x21B00000;
constexpr uint32_t kFifo = 0x11B60000;
constexpr uint32_t kHidden = 0x02;

// This helper and the three after it fill a single field, so a match can only turn on that one:
// criteria for fields the record lacks are not tested.
QzStat withAttributes(uint32_t attributes) {
    QzStat stat(nullptr, 0);
    stat.setAttributes(attributes);
    return stat;
}

QzStat withSize(uint64_t size) {
    QzStat stat(nullptr, 0);
    stat.setSize(size);
    return stat;
}

QzStat modifiedAt(QzDate date) {
    QzStat stat(nullptr, 0);
    stat.setModifyDate(date);
    return stat;
}

QzStat named(wchar_t const* name) {
    QzStat stat(nullptr, 0);
    stat.setName(name, QZ_COUNT_ALL);
    return stat;
}

// Splits a list of NUL-ended strings that closes with an empty string. Null gives an empty vector,
// so a filter without patterns compares equal to an empty list.
std::vector<std::wstring> listOf(wchar_t const* multi) {
    std::vector<std::wstring> list;
    for (; multi && *multi; multi += QzString::length(multi) + 1)
        list.emplace_back(multi);
    return list;
}

// Expects save() to fill exactly the size that sizeMax() announced, so the vector's size is also
// the record's length.
Bytes saveOf(QzPersistMemory const& record) {
    Bytes bytes(record.sizeMax(0));
    EXPECT_EQ(record.save(bytes.data(), static_cast<unsigned int>(bytes.size()), 0), bytes.size());
    return bytes;
}

// Reads a little-endian number: the bytes 14 00 (hex) with width 2 give 20. An offset past the end
// throws through at() instead of reading stray memory.
uint64_t fieldAt(Bytes const& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint64_t{bytes.at(offset + i)} << (8 * i);
    return value;
}

// A filter that uses every criterion, with values that differ from the
// defaults.
QzPtr<ItemFilter> busyFilter() {
    QzPtr<ItemFilter> f = ItemFilter::create();
    // This replaces the case-sensitive flag a new filter starts with, so the patterns added below
    // are stored folded and the merge test can see that flag come from the target alone.
    f->setFilterFlags(QZ_FILTER_NEWER_FROM_DAY_START | QZ_FILTER_OLDER_FROM_DAY_END);
    f->addIncludePattern(L"*.txt");
    f->addIncludePattern(L"doc\\*");
    f->addExcludePattern(L"tmp/*");
    f->setIncludeFileTypes(0x92);
    f->setExcludeFileTypes(0x400);
    f->setMinSize(10);
    f->setMaxSize(1 << 20);
    f->setMinDate(QzDate(1000000000ull), Qz_DATE_MODIFY);
    f->setMaxDate(QzDate(2000000000ull), Qz_DATE_MODIFY);
    f->setMinDate(QzDate(1100000000ull), Qz_DATE_CREATE);
    f->setMaxDate(QzDate(2100000000ull), Qz_DATE_CREATE);
    f->setMinDate(QzDate(1200000000ull), Qz_DATE_ACCESS);
    f->setMaxDate(QzDate(2200000000ull), Qz_DATE_ACCESS);
    f->setNewerDate(QzDateSpan(86400), Qz_DATE_MODIFY);
    // A negative span puts the limit after the reference date. It is here so that the record has
    // to keep the sign.
    f->setOlderDate(QzDateSpan(-3600), Qz_DATE_MODIFY);
    f->setNewerDate(QzDateSpan(7), Qz_DATE_CREATE);
    f->setOlderDate(QzDateSpan(8), Qz_DATE_CREATE);
    f->setNewerDate(QzDateSpan(9), Qz_DATE_ACCESS);
    f->setOlderDate(QzDateSpan(10), Qz_DATE_ACCESS);
    return f;
}

// Compares through the getters, so values are checked even where their usage bit is off. The name,
// the description and the relative date are not compared.
void expectSameCriteria(ItemFilter& got, ItemFilter& want) {
    EXPECT_EQ(got.getUsageMask(), want.getUsageMask());
    EXPECT_EQ(got.getFilterFlags(), want.getFilterFlags());
    EXPECT_EQ(listOf(got.getIncludePattern()), listOf(want.getIncludePattern()));
    EXPECT_EQ(listOf(got.getExcludePattern()), listOf(want.getExcludePattern()));
    EXPECT_EQ(got.getIncludeFileTypes(), want.getIncludeFileTypes());
    EXPECT_EQ(got.getExcludeFileTypes(), want.getExcludeFileTypes());
    EXPECT_EQ(got.getMinSize(), want.getMinSize());
    EXPECT_EQ(got.getMaxSize(), want.getMaxSize());
    for (Qz_DATE_TYPE type : {Qz_DATE_ACCESS, Qz_DATE_MODIFY, Qz_DATE_CREATE}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(got.getMinDate(type), want.getMinDate(type));
        EXPECT_EQ(got.getMaxDate(type), want.getMaxDate(type));
        EXPECT_EQ(got.getNewerDate(type).getTotalSeconds(),
                  want.getNewerDate(type).getTotalSeconds());
        EXPECT_EQ(got.getOlderDate(type).getTotalSeconds(),
                  want.getOlderDate(type).getTotalSeconds());
    }
}

// ---- file types, sizes and dates ---------------------------------------------

TEST(ItemFilterTest, FileTypesAndTheHiddenBit) {
    // Hidden acts as a bit beside the kind. A hidden entry needs 0x02 among the included types,
    // and if other kinds are included as well its own must be one of them: 0x82 refuses a hidden
    // folder. Including hidden outweighs excluding the kind (0x02 against 0x80), but excluding
    // hidden outweighs both. A mode without a known kind, such as 0x01FF, counts as a file.
    struct Row {
        char const* what;
        uint32_t include;  // 0: not used
        uint32_t exclude;  // 0: not used
        uint32_t attributes;
        bool match;
    };
    Row const rows[] = {
        {"folders: a folder", 0x10, 0, kFolder, true},
        {"folders: a file", 0x10, 0, kFile, false},
        {"folders: a hidden folder", 0x10, 0, kFolder | kHidden, false},
        {"folders and hidden: a hidden folder", 0x12, 0, kFolder | kHidden, true},
        {"hidden: a hidden file", 0x02, 0, kFile | kHidden, true},
        {"hidden: a hidden link", 0x02, 0, kLink | kHidden, true},
        {"hidden: a hidden FIFO", 0x02, 0, kFifo | kHidden, true},
        {"hidden: a visible file", 0x02, 0, kFile, false},
        {"hidden and files: a hidden folder", 0x82, 0, kFolder | kHidden, false},
        {"exclude hidden: a hidden folder", 0, 0x02, kFolder | kHidden, false},
        {"exclude hidden: a hidden file", 0, 0x02, kFile | kHidden, false},
        {"exclude hidden: a visible file", 0, 0x02, kFile, true},
        {"excluded kind but hidden", 0x02, 0x80, kFile | kHidden, true},
        {"excluded kind, hidden, hidden excluded", 0x02, 0x82, kFile | kHidden, false},
        {"links", 0x400, 0, kLink, true},
        {"sockets", 0x2000, 0, kSocket, true},
        {"block devices", 0x100, 0, kBlock, true},
        {"character devices", 0x200, 0, kChar, true},
        {"FIFOs", 0x1000, 0, kFifo, true},
        {"FIFOs: a character device", 0x1000, 0, kChar, false},
        {"files: an unknown kind", 0x80, 0, 0x01FF0000, true},
        {"exclude files: a folder", 0, 0x80, kFolder, true},
        {"exclude files: a file", 0, 0x80, kFile, false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ItemFilter> f = ItemFilter::create();
        f->setIncludeFileTypes(row.include);
        f->setExcludeFileTypes(row.exclude);
        EXPECT_EQ(f->isMatch(withAttributes(row.attributes)), row.match);
        // Without attributes in the record the types are not tested.
        EXPECT_TRUE(f->isMatch(QzStat(nullptr, 0)));
    }
}

TEST(ItemFilterTest, SizeBoundsAreInclusive) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    f->setMinSize(100);
    f->setMaxSize(200);
    EXPECT_FALSE(f->isMatch(withSize(99)));
    EXPECT_TRUE(f->isMatch(withSize(100)));
    EXPECT_TRUE(f->isMatch(withSize(200)));
    EXPECT_FALSE(f->isMatch(withSize(201)));
    // The largest value means no upper limit: the setter clears the maximum's usage bit instead of
    // storing a bound, and only the minimum stays in use.
    f->setMaxSize(~0ull);
    EXPECT_EQ(f->getUsageMask(), QzFilterUsage::MinimumSize);
    EXPECT_TRUE(f->isMatch(withSize(~0ull)));
}

TEST(ItemFilterTest, DateBoundsIncludeTheMinimumAndExcludeTheMaximum) {
    for (Qz_DATE_TYPE type : {Qz_DATE_ACCESS, Qz_DATE_MODIFY, Qz_DATE_CREATE}) {
        SCOPED_TRACE(type);
        QzPtr<ItemFilter> f = ItemFilter::create();
        f->setMinDate(QzDate(1000ull), type);
        f->setMaxDate(QzDate(2000ull), type);
        // Builds a record that carries only the date kind under test, so the other two kinds
        // cannot influence the result.
        auto at = [type](unsigned long long seconds) {
            QzStat stat(nullptr, 0);
            stat.setDate(QzDate(seconds), type);
            return stat;
        };
        EXPECT_FALSE(f->isMatch(at(999)));
        EXPECT_TRUE(f->isMatch(at(1000)));
        EXPECT_TRUE(f->isMatch(at(1999)));
        EXPECT_FALSE(f->isMatch(at(2000)));
        // Only its own kind is tested.
        QzStat other(nullptr, 0);
        // The other two kinds get second 5, far below the minimum of 1000. The entry still passes,
        // because the kind that has bounds is absent from the record.
        for (Qz_DATE_TYPE o : {Qz_DATE_ACCESS, Qz_DATE_MODIFY, Qz_DATE_CREATE})
            if (o != type) other.setDate(QzDate(5ull), o);
        EXPECT_TRUE(f->isMatch(other));
    }
}

TEST(ItemFilterTest, RelativeDatesCountBackFromTheReferenceDay) {
    // Pins the zone, so that the calendar dates below and the day's start and end fall on the same
    // instants on every machine.
    ScopedTimeZone utc("UTC");
    QzDate const reference(static_cast<short>(2021), 6, 15, 15, 0, 0);
    QzDate const dayBefore(static_cast<short>(2021), 6, 14, 0, 0, 0);
    QzDate const dayEnd(static_cast<short>(2021), 6, 15, 23, 59, 58);

    QzPtr<ItemFilter> newer = ItemFilter::create();
    newer->setFilterFlags(QZ_FILTER_NEWER_FROM_DAY_START);
    newer->setRelativeDate(reference);
    // Counting starts at 15 June 00:00, the start of the reference day, and one day back is 14
    // June 00:00. That instant still passes and the second before it does not. Without the flag
    // counting starts at 15:00, which moves the limit to 14 June 15:00.
    newer->setNewerDate(QzDateSpan(86400), Qz_DATE_MODIFY);
    EXPECT_TRUE(newer->isMatch(modifiedAt(dayBefore)));
    EXPECT_FALSE(newer->isMatch(modifiedAt(dayBefore - QzDateSpan(1))));
    // From the reference date itself, the day before at 00:00 is too old.
    newer->setFilterFlags(0);
    EXPECT_FALSE(newer->isMatch(modifiedAt(dayBefore)));
    EXPECT_TRUE(newer->isMatch(modifiedAt(reference - QzDateSpan(86400))));

    QzPtr<ItemFilter> older = ItemFilter::create();
    older->setFilterFlags(QZ_FILTER_OLDER_FROM_DAY_END);
    older->setRelativeDate(reference);
    // A span of 0 is a criterion in use, unlike an empty QzDate, which switches its bound off. The
    // limit is then the end of the day itself, and it is exclusive: 23:59:57 passes and 23:59:58
    // does not.
    older->setOlderDate(QzDateSpan(0), Qz_DATE_MODIFY);
    EXPECT_EQ(older->getUsageMask(), 0x20000u);
    EXPECT_TRUE(older->isMatch(modifiedAt(dayEnd - QzDateSpan(1))));
    EXPECT_FALSE(older->isMatch(modifiedAt(dayEnd)));
    older->setFilterFlags(0);
    EXPECT_FALSE(older->isMatch(modifiedAt(reference)));
    EXPECT_TRUE(older->isMatch(modifiedAt(reference - QzDateSpan(1))));
}

TEST(ItemFilterTest, DateSettersKeepTheirUsageBits) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    f->setMinDate(QzDate(5ull), Qz_DATE_ACCESS);
    f->setMaxDate(QzDate(5ull), Qz_DATE_CREATE);
    f->setOlderDate(QzDateSpan(0), Qz_DATE_MODIFY);
    f->setNewerDate(QzDateSpan(0), Qz_DATE_CREATE);
    // In order: minimum access, maximum creation, older modification, newer creation. Each pair of
    // date kind and bound has its own bit, so clearing the two absolute dates below must leave the
    // two spans in use.
    EXPECT_EQ(f->getUsageMask(), 0x100u | 0x4000u | 0x20000u | 0x400000u);
    f->setMinDate(QzDate(), Qz_DATE_ACCESS);
    f->setMaxDate(QzDate(), Qz_DATE_CREATE);
    EXPECT_EQ(f->getUsageMask(), 0x20000u | 0x400000u);
    // Kinds other than 1, 2 and 4 are ignored by the setters; the getters
    // read them as modification.
    f->setMinDate(QzDate(9ull), static_cast<Qz_DATE_TYPE>(3));
    f->setNewerDate(QzDateSpan(9), static_cast<Qz_DATE_TYPE>(8));
    EXPECT_EQ(f->getUsageMask(), 0x20000u | 0x400000u);
    f->setMinDate(QzDate(77ull), Qz_DATE_MODIFY);
    EXPECT_EQ(f->getMinDate(static_cast<Qz_DATE_TYPE>(3)), QzDate(77ull));
}

// ---- names and patterns -------------------------------------------------------

TEST(ItemFilterTest, PatternsAreFoldedUnlessCaseSensitive) {
    QzPtr<ItemFilter> folded = ItemFilter::create();
    folded->setFilterFlags(0);
    // The pattern is folded as it is stored, which is why the flag is cleared first. Names are
    // folded when they are matched.
    folded->addIncludePattern(L"*.TXT");
    EXPECT_EQ(listOf(folded->getIncludePattern()), std::vector<std::wstring>{L"*.txt"});
    EXPECT_TRUE(folded->isNameMatch(L"README.TXT"));
    // The star also runs across slashes, so a pattern without a folder part reaches entries in
    // folders.
    EXPECT_TRUE(folded->isMatch(named(L"dir/NOTES.Txt")));

    QzPtr<ItemFilter> exact = ItemFilter::create();  // flag 1 after reset
    exact->addIncludePattern(L"*.txt");
    EXPECT_FALSE(exact->isNameMatch(L"README.TXT"));
    EXPECT_TRUE(exact->isNameMatch(L"readme.txt"));
    // Patterns stored earlier stay as they were when the flag changes.
    exact->addIncludePattern(L"*.C");
    exact->setFilterFlags(0);
    EXPECT_EQ(listOf(exact->getIncludePattern()), (std::vector<std::wstring>{L"*.txt", L"*.C"}));
    // With the flag now cleared the name is compared in lower case, while the stored "*.C" keeps
    // its capital and cannot match it. Changing the flag therefore calls for adding the patterns
    // again.
    EXPECT_FALSE(exact->isNameMatch(L"main.c"));
}

TEST(ItemFilterTest, AddingKeepsPatternsUniqueAndSettingKeepsDuplicates) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    // Trailing slashes are cut before the comparison with stored patterns: "docs//" becomes
    // "docs", which makes the next call a duplicate. "/" is cut down to nothing and is dropped
    // like the empty string.
    f->addIncludePattern(L"docs//");
    f->addIncludePattern(L"docs");
    f->addIncludePattern(L"/");
    f->addIncludePattern(L"");
    EXPECT_EQ(listOf(f->getIncludePattern()), std::vector<std::wstring>{L"docs"});
    // The literal's own closing NUL supplies the empty string that ends the list. "/" is dropped
    // without ending it, so "b" behind it still arrives.
    f->setIncludePattern(L"a/\0a\0/\0b\0");
    EXPECT_EQ(listOf(f->getIncludePattern()), (std::vector<std::wstring>{L"a", L"a", L"b"}));
    EXPECT_EQ(f->getUsageMask(), QzFilterUsage::IncludePatterns);
    // When no pattern is left after the cutting, the list becomes null and its usage bit goes off,
    // so names are no longer tested.
    f->setIncludePattern(L"/\0\0");
    EXPECT_EQ(f->getIncludePattern(), nullptr);
    EXPECT_EQ(f->getUsageMask(), 0u);
    EXPECT_EQ(codeOf([&] { f->addIncludePattern(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { f->addExcludePattern(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { f->removeIncludePattern(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { f->removeExcludePattern(nullptr); }), QzErr::InvalidArgument);
}

TEST(ItemFilterTest, RemovingTheLastPatternEndsTheNameTest) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    f->addIncludePattern(L"*.c");
    f->addIncludePattern(L"*.h");
    f->addExcludePattern(L"x*");
    EXPECT_FALSE(f->isMatch(named(L"a.txt")));
    // "x.c" matches an include and an exclude pattern, and the exclude pattern wins.
    EXPECT_FALSE(f->isMatch(named(L"x.c")));
    // Removal cuts trailing slashes in the same way as adding, so "*.c/" finds the stored "*.c".
    f->removeIncludePattern(L"*.c/");
    EXPECT_EQ(listOf(f->getIncludePattern()), std::vector<std::wstring>{L"*.h"});
    f->removeIncludePattern(L"*.h");
    f->removeExcludePattern(L"x*");
    EXPECT_EQ(f->getUsageMask(), 0u);
    EXPECT_TRUE(f->isMatch(named(L"a.txt")));
    // A name marked valid but empty reaches isNameMatch only while there
    // are patterns.
    QzStat empty(nullptr, 0);
    empty.setUsageMask(QzStatMask::Name);
    EXPECT_TRUE(f->isMatch(empty));
    f->addExcludePattern(L"x*");
    EXPECT_EQ(codeOf([&] { f->isMatch(empty); }), QzErr::InvalidArgument);
}

TEST(ItemFilterTest, NamesLoseTrailingBackslashesButKeepSlashes) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    f->addIncludePattern(L"dir");
    // Trailing backslashes are cut from the name, however many there are. The pattern then has to
    // cover the whole name, which is why "dir" does not reach "dir/x".
    EXPECT_TRUE(f->isNameMatch(L"dir\\\\"));
    EXPECT_FALSE(f->isNameMatch(L"dir/x"));
    f->addIncludePattern(L"*/sub/*");
    // One matching include pattern is enough, so "dir" failing on this name does no harm.
    EXPECT_TRUE(f->isNameMatch(L"top/sub/file"));
    EXPECT_EQ(codeOf([&] { f->isNameMatch(nullptr); }), QzErr::InvalidArgument);
}

// A folder entry's name ends in "/" and a pattern never does: the entry is
// reached by its name as listed ("sp/dir/") or without the slash, and a
// pattern that needs the slash ("sp/dir/*") still has it.
TEST(ItemFilterTest, AFolderEntryMatchesItsNameWithOrWithoutTheSlash) {
    struct Row {
        wchar_t const* include;
        wchar_t const* exclude;
        wchar_t const* name;
        bool matched;
    };
    Row const rows[] = {
        {.include = L"sp/dir/", .exclude = nullptr, .name = L"sp/dir/", .matched = true},
        {.include = L"sp/dir", .exclude = nullptr, .name = L"sp/dir/", .matched = true},
        {.include = L"sp/dir/", .exclude = nullptr, .name = L"sp/dir/x", .matched = false},
        {.include = L"sp/dir/", .exclude = nullptr, .name = L"sp/dirx/", .matched = false},
        {.include = L"sp/dir/*", .exclude = nullptr, .name = L"sp/dir/", .matched = true},
        {.include = L"sp/*", .exclude = L"sp/dir/", .name = L"sp/dir/", .matched = false},
        {.include = L"sp/*", .exclude = L"sp/dir/", .name = L"sp/dir/x", .matched = true},
    };
    for (Row const& row : rows) {
        QzPtr<ItemFilter> f = ItemFilter::create();
        f->addIncludePattern(row.include);
        if (row.exclude) f->addExcludePattern(row.exclude);
        EXPECT_EQ(f->isNameMatch(row.name), row.matched) << std::wstring(row.name);
    }
}

TEST(ItemFilterTest, LongNamesMatchLikeShortOnes) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    f->setFilterFlags(0);
    f->addIncludePattern(L"*b.txt");
    f->addExcludePattern(L"*/skip/*");
    // The lengths sit closely around 1024, with a shorter and a much longer one beside them. Each
    // is the length of the whole name, as "B.TXT" adds the 5 characters taken off the filling.
    for (size_t length : {1000u, 1023u, 1024u, 1025u, 2000u}) {
        SCOPED_TRACE(length);
        std::wstring name(length - 5, L'A');
        EXPECT_TRUE(f->isNameMatch((name + L"B.TXT").c_str()));
        // Differs from a matching name only in its last character, so a name cut short anywhere
        // would not give the right answers here and in the line above.
        EXPECT_FALSE(f->isNameMatch((name + L"B.TXA").c_str()));
        EXPECT_FALSE(f->isNameMatch((L"x/skip/" + name + L"B.TXT").c_str()));
        EXPECT_TRUE(f->isNameMatch((name + L"B.TXT\\\\").c_str()));
    }
}

// ---- reset and merge -------------------------------------------------------------

TEST(ItemFilterTest, ResetKeepsNameAndDescription) {
    QzPtr<ItemFilter> f = busyFilter();
    f->setName(L"text files");
    f->setDescription(L"what to keep");
    f->reset();
    QzPtr<ItemFilter> fresh = ItemFilter::create();
    expectSameCriteria(*f, *fresh);
    // A reset filter does not have flags of zero: matching goes back to being case-sensitive,
    // though busyFilter had cleared that bit.
    EXPECT_EQ(f->getFilterFlags(), QZ_FILTER_CASE_SENSITIVE);
    EXPECT_EQ(std::wstring(f->getName()), L"text files");
    EXPECT_EQ(std::wstring(f->getDescription()), L"what to keep");
    EXPECT_EQ(fresh->getName(), nullptr);
    EXPECT_EQ(fresh->getDescription(), nullptr);
}

TEST(ItemFilterTest, MergeTakesTheSelectedCriteriaAndOrsTheFlags) {
    QzPtr<ItemFilter> source = busyFilter();
    QzPtr<ItemFilter> target = ItemFilter::create();
    target->setFilterFlags(QZ_FILTER_CASE_SENSITIVE | 0x100);
    target->setIncludeFileTypes(0x1000);
    target->addIncludePattern(L"*.c");
    target->merge(source.get(), QzFilterUsage::IncludeFileTypes);
    // The selected value replaces the target's 0x1000 and is not combined with it.
    EXPECT_EQ(target->getIncludeFileTypes(), 0x92u);
    // Flags are combined even though only the file types were selected: 0x101 in the target with
    // 0x006 from the source gives 0x107.
    EXPECT_EQ(target->getFilterFlags(), 0x107u);
    EXPECT_EQ(listOf(target->getIncludePattern()), std::vector<std::wstring>{L"*.c"});
    EXPECT_EQ(target->getUsageMask(),
              QzFilterUsage::IncludePatterns | QzFilterUsage::IncludeFileTypes);

    QzPtr<ItemFilter> all = ItemFilter::create();
    // Since merging can only add flags, the target's case-sensitive bit has to go first. Otherwise
    // it would survive and the comparison with the source would fail.
    all->setFilterFlags(0);
    all->addIncludePattern(L"*.txt");
    all->setUsageMask(all->getUsageMask() | 0x80000800);
    all->merge(source.get(), ~0u);
    expectSameCriteria(*all, *source);
    // Bits of no criterion are cut.
    EXPECT_EQ(all->getUsageMask() & 0x80000800, 0u);
    EXPECT_EQ(codeOf([&] { all->merge(nullptr, ~0u); }), QzErr::InvalidArgument);
}

TEST(ItemFilterTest, MergeDropsPatternUsageWithoutPatterns) {
    QzPtr<ItemFilter> source = ItemFilter::create();
    // Turns the bits on by hand without storing a pattern. If the merge kept them, the filter
    // would claim name tests that it has no lists for.
    source->setUsageMask(QzFilterUsage::IncludePatterns | QzFilterUsage::ExcludePatterns);
    QzPtr<ItemFilter> target = ItemFilter::create();
    target->setUsageMask(QzFilterUsage::ExcludePatterns);
    target->merge(source.get(), ~0u);
    EXPECT_EQ(target->getUsageMask(), 0u);
}

// ---- the record ------------------------------------------------------------------

TEST(ItemFilterTest, ResetFilterSavesA134ByteRecord) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    Bytes const record = saveOf(*f);
    // Both pattern blocks are empty here, so only their two length fields at 10 and 12 remain. The
    // types follow at 14 and 18, the sizes at 22 and 30, six dates from 38 and six spans from 86,
    // which ends at 134.
    ASSERT_EQ(record.size(), 134u);
    EXPECT_EQ(fieldAt(record, 0, 2), 1u);
    EXPECT_EQ(fieldAt(record, 6, 4), 1u);      // flags
    EXPECT_EQ(fieldAt(record, 30, 8), ~0ull);  // maximum size
    // Unset dates are written as 1970-01-01.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(fieldAt(record, 38 + 8 * i, 8), 116444736000000000ull) << i;

    QzPtr<ItemFilter> other = busyFilter();
    // A reference date close to 1970 shows whether load() renews it. The value afterwards must lie
    // between the two clock readings, because the record holds no reference date.
    other->setRelativeDate(QzDate(5ull));
    QzDate const before = QzDate::currentTime();
    EXPECT_EQ(other->load(record.data(), 134, 0), 134u);
    EXPECT_EQ(other->getUsageMask(), 0u);
    EXPECT_EQ(other->getFilterFlags(), 1u);
    EXPECT_GE(other->getRelativeDate(), before);
    EXPECT_LE(other->getRelativeDate(), QzDate::currentTime());
    expectSameCriteria(*other, *f);
}

TEST(ItemFilterTest, RecordRoundTripsEveryCriterion) {
    QzPtr<ItemFilter> f = busyFilter();
    // The cast passes a negative second count through the unsigned constructor, giving a date one
    // day before 1970.
    f->setMinDate(QzDate(static_cast<unsigned long long>(-86400)), Qz_DATE_ACCESS);
    Bytes const record = saveOf(*f);
    // Include block: "*.txt" and "doc\*", 4 bytes a unit with their NULs,
    // the empty string and 4 more bytes.
    uint64_t const include = 4 * (5 + 1 + 5 + 1) + 8;
    uint64_t const exclude = 4 * (5 + 1) + 8;
    ASSERT_EQ(record.size(), 134 + include + exclude);
    EXPECT_EQ(fieldAt(record, 10, 2), include);
    EXPECT_EQ(fieldAt(record, 12, 4), L'*');
    // Five units of 4 bytes after the block's start stands the NUL that ends "*.txt".
    EXPECT_EQ(fieldAt(record, 12 + 20, 4), 0u);
    EXPECT_EQ(fieldAt(record, 12 + include, 2), exclude);
    // Everything behind the blocks moves by their joint length: the file types that stand at 14 in
    // an empty record are at 14 + 88 = 102 here.
    uint64_t const x = 14 + include + exclude;
    EXPECT_EQ(fieldAt(record, x, 4), 0x92u);
    // Dates are written as 100-nanosecond steps since 1601. The seconds are multiplied by ten
    // million and the distance from 1601 to 1970 is added.
    EXPECT_EQ(fieldAt(record, x + 24, 8), 1000000000ull * 10000000 + 116444736000000000ull);
    EXPECT_EQ(fieldAt(record, x + 80, 8), static_cast<uint64_t>(-3600));

    QzPtr<ItemFilter> other = ItemFilter::create();
    EXPECT_EQ(other->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    // A date before 1970 comes back unset.
    f->setMinDate(QzDate(), Qz_DATE_ACCESS);
    // Clearing the date also cleared its usage bit, but the loaded filter keeps that bit from the
    // record. It is set again by hand so that both sides agree.
    f->setUsageMask(f->getUsageMask() | 0x100);
    expectSameCriteria(*other, *f);
    EXPECT_EQ(saveOf(*other), saveOf(*f));
}

TEST(ItemFilterTest, LoadNormalisesPatternsWithTheFlagsItReads) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    // The new filter is case-sensitive, so the record holds the capitals. Only the flag byte
    // changed below makes load() fold them, and the duplicate survives, as it does with
    // setIncludePattern.
    f->setIncludePattern(L"A.TXT\0/\0A.TXT\0");
    Bytes record = saveOf(*f);
    record[6] = 0;  // flags: not case-sensitive
    QzPtr<ItemFilter> other = ItemFilter::create();
    other->load(record.data(), static_cast<unsigned int>(record.size()), 0);
    EXPECT_EQ(listOf(other->getIncludePattern()), (std::vector<std::wstring>{L"a.txt", L"a.txt"}));
}

TEST(ItemFilterTest, UnknownVersionsThrow104AndLeaveTheFilterReset) {
    QzPtr<ItemFilter> f = busyFilter();
    Bytes record = saveOf(*f);
    // 0x100 has the bytes 00 01, so it would pass for version 1 if the two were read in the wrong
    // order.
    for (uint16_t version : {0, 2, 0x100, 0xFFFF}) {
        SCOPED_TRACE(version);
        record[0] = static_cast<unsigned char>(version);
        record[1] = static_cast<unsigned char>(version >> 8);
        // Starts with every criterion set, so that the empty usage mask afterwards can only come
        // from load() itself.
        QzPtr<ItemFilter> other = busyFilter();
        EXPECT_EQ(
            codeOf([&] { other->load(record.data(), static_cast<unsigned int>(record.size()), 0); },
                   NoThrow::Fails),
            QzErr::InvalidArgument);
        // Reset: no criterion is in use, but it is no loaded filter either.
        EXPECT_EQ(other->getUsageMask(), 0u);
    }
}

TEST(ItemFilterTest, EveryShortLengthOfAValidRecordThrows104) {
    Bytes const record = saveOf(*busyFilter());
    // Tries every cut from one byte up to one byte short, including cuts inside the pattern
    // blocks. Length 0 is left to the end of the test because it gives a different error.
    for (size_t n = 1; n < record.size(); ++n) {
        SCOPED_TRACE(n);
        // Each part gets a vector of its own size, so a read past the given length leaves the
        // buffer instead of quietly finding the rest of the record.
        Bytes const part(record.begin(), record.begin() + static_cast<long>(n));
        QzPtr<ItemFilter> other = ItemFilter::create();
        EXPECT_EQ(codeOf([&] { other->load(part.data(), static_cast<unsigned int>(n), 0); },
                         NoThrow::Fails),
                  QzErr::InvalidArgument);
    }
    QzPtr<ItemFilter> other = ItemFilter::create();
    EXPECT_EQ(codeOf([&] { other->load(nullptr, 134, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { other->load(record.data(), 0, 0); }), QzErr::MissingObject);
}

TEST(ItemFilterTest, MalformedPatternBlocksThrow104) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    f->addIncludePattern(L"ab");
    // The 20 bytes are 4 * (2 + 1) + 8: "a" at 12, "b" at 16, the NUL at 20, the empty string at
    // 24 and the extra unit at 28.
    Bytes const good = saveOf(*f);  // include block of 20 bytes at offset 12
    struct Case {
        char const* what;
        Bytes record;
    };
    std::vector<Case> cases;
    Bytes longer = good;
    // The length field now says 65535, far more than the bytes that follow it.
    longer[10] = 0xFF;
    longer[11] = 0xFF;
    cases.push_back({"block longer than the record", longer});
    Bytes unended = good;
    // "abcde" fills the block: nothing ends the string or the list.
    unended.at(20) = 'c';
    unended.at(24) = 'd';
    unended.at(28) = 'e';
    cases.push_back({"list not ended inside its block", unended});
    Bytes ragged = good;
    // The length drops to 19 and the block's last byte is removed with it, so the fields behind
    // still line up. The only thing wrong is that 19 is not a multiple of 4.
    ragged[10] = 19;
    ragged.erase(ragged.begin() + 12 + 19);
    cases.push_back({"block not whole units", ragged});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ItemFilter> other = ItemFilter::create();
        EXPECT_EQ(codeOf(
                      [&] {
                          other->load(c.record.data(), static_cast<unsigned int>(c.record.size()),
                                      0);
                      },
                      NoThrow::Fails),
                  QzErr::InvalidArgument);
    }
}

TEST(ItemFilterTest, SaveRefusesShortBuffersAndListsTooLongForTheirLength) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    Bytes buffer(200, 0xEE);
    EXPECT_EQ(codeOf([&] { f->save(nullptr, 200, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { f->save(buffer.data(), 0, 0); }), QzErr::MissingObject);
    // One byte less than the 134 that an empty filter needs.
    EXPECT_EQ(codeOf([&] { f->save(buffer.data(), 133, 0); }), QzErr::InvalidArgument);

    // 4 * (16381 + 1) + 8 = 65536 bytes: one more than the length holds.
    std::wstring const fits(16380, L'p');
    std::wstring const tooLong(16381, L'p');
    f->addExcludePattern(fits.c_str());
    // 4 * (16380 + 1) + 8 = 65532 is the largest multiple of 4 that a 16-bit length can hold.
    EXPECT_EQ(f->sizeMax(0), 134u + 65532u);
    Bytes record = saveOf(*f);
    EXPECT_EQ(fieldAt(record, 12, 2), 65532u);
    f->setExcludePattern(nullptr);
    f->addExcludePattern(tooLong.c_str());
    // sizeMax() still gives the full size for the oversized list, so the refusal comes from the
    // length field and not from a short buffer.
    Bytes big(f->sizeMax(0), 0xEE);
    EXPECT_EQ(codeOf([&] { f->save(big.data(), static_cast<unsigned int>(big.size()), 0); }),
              QzErr::InvalidArgument);
    // The refusal comes before anything is written: every byte still has its filling.
    EXPECT_EQ(big, Bytes(big.size(), 0xEE));
}

// ---- the object ------------------------------------------------------------------

TEST(ItemFilterTest, InterfacesAndTheFoundationsFactory) {
    QzPtr<ItemFilter> f = ItemFilter::create();
    // The inner cast matters: an object with several bases can hold each at a different address,
    // and the pointer returned has to be that of the interface asked for.
    EXPECT_EQ(f->getInterface(39), static_cast<void*>(static_cast<QzItemFilter*>(f.get())));
    EXPECT_EQ(f->getInterface(35), static_cast<void*>(static_cast<QzPersistMemory*>(f.get())));
    for (unsigned int id : {0u, 24u, 25u, 40u})
        EXPECT_EQ(f->getInterface(id), nullptr) << id;
    // The file search gets its working filters from the archive layer.
    QzPtr<QzItemFilter> made = qzNewItemFilter();
    EXPECT_NE(made->getInterface(QzIid::PersistMemory), nullptr);
    EXPECT_EQ(made->getFilterFlags(), QZ_FILTER_CASE_SENSITIVE);
}

// A file search works through these filters: the caller's criteria reach
// its working filters by merge, its pattern by addIncludePattern.
TEST(ItemFilterTest, FileSearchSelectsThroughTheArchiveLayersFilters) {
    testsupport::TempFolder folder;
    // Each file but a.txt fails for one reason: "b.TXT" by its case, "c.log" by the pattern,
    // ".hidden.txt" by the excluded hidden type and "big.txt" by its 10 bytes against a maximum of
    // 5.
    for (char const* name : {"a.txt", "b.TXT", "c.log", ".hidden.txt", "big.txt"})
        std::ofstream(folder.path(name)) << (std::string(name) == "big.txt" ? "0123456789" : "x");
    QzPtr<ItemFilter> filter = ItemFilter::create();
    filter->setExcludeFileTypes(QZ_FILTER_TYPE_HIDDEN);
    filter->setMaxSize(5);
    QzPtr<FileSearch> search = FileSearch::create(nullptr, nullptr);
    std::wstring const pattern(folder.root.begin(), folder.root.end());
    EXPECT_EQ(search->find((pattern + L"/*.txt").c_str(), Qz_SEARCH_CASE_SENSITIVE, filter.get(),
                           nullptr),
              1u);
    QzStat stat;
    search->getItem(0, stat);
    EXPECT_EQ(std::wstring(stat.getName().c_str()), L"a.txt");
}

// A symbolic link that the file types alone leave out is a failure of the
// search (326), so that the add can say so; one that a pattern leaves out as
// well is simply not a result, and selected links are results.
TEST(ItemFilterTest, FileSearchTellsOfLinksOnlyTheFileTypesLeaveOut) {
    namespace fs = std::filesystem;
    testsupport::TempFolder folder;
    std::ofstream(folder.path("a.txt")) << "x";
    std::ofstream(folder.path("big")) << "0123456789";
    fs::create_symlink("big", folder.path("ln"));
    // This link points to nothing, so the rows also show that a link is judged by its own kind and
    // not by what it leads to.
    fs::create_symlink("nowhere", folder.path("far"));
    struct Row {
        char const* what;
        uint32_t types;
        wchar_t const* exclude = nullptr;  // null: none
        unsigned int results;
        std::vector<std::string> failures{};  // bare names
    };
    // 0x80 selects the two plain files and 0x480 adds links, 0x80 | 0x400, which makes four
    // results. In the second row "*ln" also leaves out "ln", so only "far" remains as a failure.
    Row const rows[] = {
        {.what = "files only", .types = 0x80, .results = 2, .failures = {"far", "ln"}},
        {.what = "an excluded link",
         .types = 0x80,
         .exclude = L"*ln",
         .results = 2,
         .failures = {"far"}},
        {.what = "links selected", .types = 0x480, .results = 4},
    };
    std::wstring const base(folder.root.begin(), folder.root.end());
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        QzPtr<ItemFilter> filter = ItemFilter::create();
        filter->setIncludeFileTypes(row.types);
        if (row.exclude) filter->addExcludePattern(row.exclude);
        QzPtr<FileSearch> search = FileSearch::create(nullptr, nullptr);
        EXPECT_EQ(search->find((base + L"/*").c_str(), 0, filter.get(), nullptr), row.results);
        std::vector<std::string> failed;
        for (unsigned int i = 0; i < search->getFailureCount(); ++i) {
            QzString path;
            EXPECT_EQ(search->getFailure(i, path), QzErr::LinkNotSelected);
            // Only the last part of the path is kept, as the temporary folder's own path is not
            // known to the rows.
            failed.push_back(fs::path(qzfs::narrow(path.c_str())).filename().string());
        }
        // Directory listings come in no fixed order, so the names are sorted to match the
        // alphabetical lists in the rows.
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, row.failures);
    }
}

}  // namespace
