/*
 * Exercises compression profiles: a default method plus an ordered list of filters, where the
 * first filter that matches an entry supplies its method. The first tests cover that choice, the
 * lifetime of shared filters and the interfaces they answer. The others save profiles and filters
 * to binary records and load them back, then damage version, lengths and count byte by byte to see
 * which error comes and what remains. The helpers on top build the profiles and records, and
 * several offsets further down depend on the exact texts and filters chosen there.
 */
#include "archive/options/CompressProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/model/QzArchiveIids.h"
#include "archive/options/CompressFilter.h"
#include "archive/options/ItemFilter.h"
#include "archive/options/ItemOptions.h"
#include "foundation/fstypes/QzStat.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::codeOf;
using testsupport::NoThrow;

// The buffer gets sizeMax() bytes and save() must report exactly as many, so for every record
// saved here the maximum is also the real size. Tests that compare or cut records rely on there
// being no slack at the end.
Bytes saveOf(QzPersistMemory const& record) {
    Bytes bytes(record.sizeMax(0));
    EXPECT_EQ(record.save(bytes.data(), static_cast<unsigned int>(bytes.size()), 0), bytes.size());
    return bytes;
}

// Null and empty both become an empty string here. Where the difference matters, the tests compare
// the pointer with nullptr themselves.
std::wstring textOf(wchar_t const* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Only the name bit is set, so a filter has nothing but the name to go by.
QzStat fileNamed(wchar_t const* name) {
    QzStat stat(name, QzStatMask::Name);
    return stat;
}

// A filter that selects names matching pattern (every name when null).
QzCompressFilterPtr filterFor(wchar_t const* pattern, Qz_COMPRESS_METHOD method,
                              unsigned short level) {
    // The local pointer ends with this function; the compress filter's own reference keeps the
    // item filter alive. Without a pattern the item filter accepts every name.
    QzPtr<QzItemFilter> items = qzCreateItemFilter();
    if (pattern) items->addIncludePattern(pattern);
    QzCompressFilterPtr filter = qzCreateCompressFilter(items.get());
    filter->setCompressMethod(method, level, 0);
    return filter;
}

// Goes through the lookup by entry, so filters are asked first and the default comes last.
Qz_COMPRESS_METHOD methodFor(QzCompressProfile& profile, wchar_t const* name) {
    return profile.getCompressMethod(fileNamed(name)).getMethodID();
}

// Gives plain pointers for comparing identity and order. They hold no reference, so they are good
// only while the profile or the caller still holds the filters.
std::vector<QzCompressFilter*> filtersOf(QzCompressProfile& profile) {
    std::vector<QzCompressFilter*> out;
    QzPtr<QzCompressFilterIterator> it = profile.getFilterIterator();
    while (QzCompressFilterPtr f = it->next())
        out.push_back(f.get());
    return out;
}

// Name, description, default method and two filters with patterns. Its
// first filter record starts behind version, texts, default and count.
constexpr size_t kBusyFirstFilter = 2 + 2 + 18 + 2 + 52 + 6 + 2;
// The offset above belongs to exactly these texts: the name has 9 characters, 18 bytes, and the
// description 24 plain ones and a surrogate pair, 26 units or 52 bytes. With the fixed fields that
// makes 2 + 2 + 18 + 2 + 52 + 6 + 2 = 84. Changing a text here means changing the offset.
QzPtr<QzCompressProfile> busyProfile() {
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    profile->setName(L"Texte \u00E9t\u00E9");
    profile->setDescription(L"text hard, media stored \U0001F600");
    // The level 7 differs from the default 5, so a loaded profile that lost its level would show.
    QzCompressMethod deflate64(Qz_COMPRESS_DEFLATE64);
    deflate64.setMethod(Qz_COMPRESS_DEFLATE64, 7, 0);
    profile->setCompressMethod(deflate64);
    profile->addFilter(filterFor(L"*.txt", Qz_COMPRESS_BZIP2, 9).get());
    profile->addFilter(filterFor(L"*.jpg", Qz_COMPRESS_STORE, 0).get());
    return profile;
}

// ---- choosing a method -----------------------------------------------------------

TEST(CompressProfileTest, AProfileWithoutFiltersAnswersItsDefault) {
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    EXPECT_EQ(profile->getName(), nullptr);
    EXPECT_EQ(profile->getDescription(), nullptr);
    EXPECT_EQ(profile->getCompressMethod().getMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(profile->getCompressMethod().getLevel(), 5);
    QzCompressMethod lzma(Qz_COMPRESS_LZMA);
    profile->setCompressMethod(lzma);
    // Addresses are compared, not values: without filters the lookup returns a reference to the
    // profile's own default, even for an empty name.
    for (wchar_t const* name : {L"a.txt", L"b", L""})
        EXPECT_EQ(&profile->getCompressMethod(fileNamed(name)), &profile->getCompressMethod());
    EXPECT_EQ(methodFor(*profile, L"x.jpg"), Qz_COMPRESS_LZMA);
}

TEST(CompressProfileTest, TheFirstMatchingFilterWins) {
    QzCompressFilterPtr const some = filterFor(L"*.txt", Qz_COMPRESS_BZIP2, 9);
    QzCompressFilterPtr const every = filterFor(nullptr, Qz_COMPRESS_STORE, 0);

    QzPtr<QzCompressProfile> someFirst = qzCreateCompressProfile();
    someFirst->addFilter(some.get());
    someFirst->addFilter(every.get());
    // The answer is the method object inside the matching filter itself. "a.txt" matches both
    // filters and gets the first one's, "a.bin" falls through to the second.
    EXPECT_EQ(&someFirst->getCompressMethod(fileNamed(L"a.txt")), &some->getCompressMethod());
    EXPECT_EQ(&someFirst->getCompressMethod(fileNamed(L"a.bin")), &every->getCompressMethod());

    QzPtr<QzCompressProfile> everyFirst = qzCreateCompressProfile();
    // In the reverse order the filter that takes every name hides the one behind it, so "a.txt"
    // gets the store method as well.
    everyFirst->addFilter(every.get());
    everyFirst->addFilter(some.get());
    for (wchar_t const* name : {L"a.txt", L"a.bin"})
        EXPECT_EQ(methodFor(*everyFirst, name), Qz_COMPRESS_STORE) << textOf(name);

    // No filter matches: the default.
    QzPtr<QzCompressProfile> onlySome = qzCreateCompressProfile();
    onlySome->addFilter(some.get());
    EXPECT_EQ(methodFor(*onlySome, L"a.bin"), Qz_COMPRESS_DEFLATE);
}

TEST(CompressProfileTest, FiltersAreAppendedAndIteratedOverASnapshot) {
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    QzCompressFilterPtr const a = filterFor(nullptr, Qz_COMPRESS_STORE, 0);
    QzCompressFilterPtr const b = filterFor(nullptr, Qz_COMPRESS_BZIP2, 0);
    profile->addFilter(a.get());
    profile->addFilter(b.get());
    // The same filter is added twice on purpose: duplicates are kept, in the order of adding. The
    // null filter below is refused and leaves the list as it was, so exactly three entries remain.
    profile->addFilter(a.get());
    EXPECT_EQ(codeOf([&] { profile->addFilter(nullptr); }), QzErr::InvalidArgument);
    std::vector<QzCompressFilter*> const want = {a.get(), b.get(), a.get()};
    EXPECT_EQ(filtersOf(*profile), want);

    // Taken before the list is cleared and read afterwards. It must still give all three filters,
    // so clearing must not reach an iterator already handed out.
    QzPtr<QzCompressFilterIterator> before = profile->getFilterIterator();
    profile->clearFilterList();
    EXPECT_TRUE(filtersOf(*profile).empty());
    EXPECT_EQ(methodFor(*profile, L"x"), Qz_COMPRESS_DEFLATE);
    std::vector<QzCompressFilter*> old;
    while (QzCompressFilterPtr f = before->next())
        old.push_back(f.get());
    EXPECT_EQ(old, want);
}

TEST(CompressProfileTest, AProfileHoldsItsFiltersAndAFilterItsItemFilter) {
    QzPtr<QzItemFilter> items = qzCreateItemFilter();
    items->addIncludePattern(L"*.log");
    // A plain pointer, so that this test holds no reference of its own. It is used at the end only
    // to compare identity, after the block has dropped the creating pointer.
    QzCompressFilter* filter = nullptr;
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    {
        QzCompressFilterPtr made = qzCreateCompressFilter(items.get());
        made->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
        filter = made.get();
        profile->addFilter(filter);
    }
    items = nullptr;
    // Both live on through the references the profile and the filter hold.
    EXPECT_EQ(methodFor(*profile, L"a.log"), Qz_COMPRESS_STORE);
    EXPECT_EQ(methodFor(*profile, L"a.txt"), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(filtersOf(*profile).front(), filter);
}

// ---- the filter ------------------------------------------------------------------

TEST(CompressFilterTest, InterfacesAndTheHeldItemFilter) {
    QzCompressFilterPtr const empty = qzCreateCompressFilter(nullptr);
    // The query on the compress filter leads to the item filter it holds. Created with null, it
    // has made one of its own, which accepts any name.
    auto* const itemFilter = qzQuery<QzItemFilter>(empty);
    ASSERT_NE(itemFilter, nullptr);
    EXPECT_EQ(itemFilter, empty->getItemFilter());
    EXPECT_TRUE(itemFilter->isMatch(fileNamed(L"anything")));
    EXPECT_EQ(empty->getInterface(QzIid::CompressFilter), static_cast<void*>(empty.get()));
    // The interface comes back as an untyped pointer, so it is compared with the pointer cast to
    // that base. With several bases, the address of a base part can differ from that of the
    // object.
    EXPECT_EQ(empty->getInterface(QzIid::PersistMemory),
              static_cast<QzPersistMemory*>(empty.get()));
    EXPECT_EQ(empty->getInterface(QzIid::CompressProfile), nullptr);
    EXPECT_EQ(empty->getInterface(QzIid::ItemOptions), nullptr);

    QzPtr<QzItemFilter> mine = qzCreateItemFilter();
    QzCompressFilterPtr const holding = qzCreateCompressFilter(mine.get());
    EXPECT_EQ(holding->getItemFilter(), mine.get());
    // Setting null does not leave the filter empty: it gets another item filter in place of the
    // shared one, so getItemFilter() still has something to return.
    holding->setItemFilter(nullptr);
    EXPECT_NE(holding->getItemFilter(), nullptr);
    EXPECT_NE(holding->getItemFilter(), mine.get());
    holding->setItemFilter(mine.get());
    EXPECT_EQ(holding->getItemFilter(), mine.get());

    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    EXPECT_EQ(profile->getInterface(QzIid::CompressProfile), static_cast<void*>(profile.get()));
    EXPECT_EQ(profile->getInterface(QzIid::PersistMemory),
              static_cast<QzPersistMemory*>(profile.get()));
    // A profile does not pass queries on to its filters the way a filter does to its item filter.
    EXPECT_EQ(profile->getInterface(QzIid::CompressFilter), nullptr);
    EXPECT_EQ(profile->getInterface(QzIid::ItemFilter), nullptr);
}

TEST(CompressFilterTest, TheMethodSetterNormalisesAndTheRecordSetterCopies) {
    QzCompressFilterPtr const filter = qzCreateCompressFilter(nullptr);
    EXPECT_EQ(filter->getCompressMethod().getMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(filter->getCompressMethod().getLevel(), 5);
    // Level 0 becomes the default 5 and level 16 is cut to 9 for deflate. This setter takes
    // separate values and brings them into the method's range.
    filter->setCompressMethod(Qz_COMPRESS_DEFLATE, 0, 0);
    EXPECT_EQ(filter->getCompressMethod().getLevel(), 5);
    filter->setCompressMethod(Qz_COMPRESS_DEFLATE, 16, 0);
    EXPECT_EQ(filter->getCompressMethod().getLevel(), 9);

    // A deflate record whose level byte 16 was kept from PPMd: copied as it
    // stands, not normalised.
    QzCompressMethod odd(Qz_COMPRESS_PPMD);
    odd.setMethod(Qz_COMPRESS_PPMD, 16, 0);
    // Changes the ID alone; setMethod() would have normalised the level 16 for deflate and left
    // nothing odd to copy.
    odd.setMethodID(Qz_COMPRESS_DEFLATE);
    filter->setCompressMethod(odd);
    EXPECT_EQ(filter->getCompressMethod().getLevel(), 16);

    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    profile->setCompressMethod(odd);
    EXPECT_EQ(profile->getCompressMethod().getLevel(), 16);
}

// ---- the records -----------------------------------------------------------------

TEST(CompressProfileTest, ANamedProfileRecordIsFourteenBytesAndTwiceTheName) {
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    profile->setName(L"Fast");
    Bytes const record = saveOf(*profile);
    // The 14 fixed bytes are version 2, two text lengths of 2 each, method 6 and filter count 2.
    // The name's length counts bytes, not characters: "Fast" is written as 8 and makes the record
    // 22 bytes long.
    Bytes const want = {1, 0,                                  // version
                        8, 0, 'F', 0, 'a', 0, 's', 0, 't', 0,  // name
                        0, 0,                                  // no description
                        8, 0, 5,   0, 0,   0,                  // deflate, level 5
                        0, 0};                                 // no filters
    EXPECT_EQ(record, want);
    EXPECT_EQ(record.size(), 14u + 2 * 4);

    QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
    // The target starts with a description and a filter, so loading has to clear what the record
    // does not have. An empty text comes back as null.
    back->setDescription(L"old");
    back->addFilter(filterFor(nullptr, Qz_COMPRESS_STORE, 0).get());
    EXPECT_EQ(back->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    EXPECT_EQ(textOf(back->getName()), L"Fast");
    EXPECT_EQ(back->getDescription(), nullptr);
    EXPECT_TRUE(filtersOf(*back).empty());
    EXPECT_EQ(saveOf(*back), record);
}

TEST(CompressProfileTest, ProfilesWithFiltersRoundTrip) {
    QzPtr<QzCompressProfile> const profile = busyProfile();
    Bytes const record = saveOf(*profile);

    // Layout: the texts (the emoji as a surrogate pair), the default, the
    // count and then each filter's record with its version and method.
    size_t const name = 2 * 9, description = 2 * (24 + 2);
    ASSERT_GT(record.size(), 14 + name + description);
    EXPECT_EQ(record[2], name);
    // The description's length field follows the 18 bytes of the name, at 4 + 18 = 22. The emoji
    // is then at 22 + 2 + 48 = 72, and its units are stored low byte first, so D83D reads 3D D8.
    size_t const d = 4 + name;
    EXPECT_EQ(record[d], description);
    size_t const emoji = d + 2 + 2 * 24;  // U+1F600: D83D DE00
    EXPECT_EQ(Bytes(record.begin() + emoji, record.begin() + emoji + 4),
              (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    // 22 + 2 + 52 = 76: six bytes of default method with level 7, then the count 2. The first
    // filter's record starts at 84 with version 1, followed by its method with level 9.
    size_t const m = d + 2 + description;
    EXPECT_EQ(Bytes(record.begin() + m, record.begin() + m + 8), (Bytes{9, 0, 7, 0, 0, 0, 2, 0}));
    EXPECT_EQ(Bytes(record.begin() + m + 8, record.begin() + m + 16),
              (Bytes{1, 0, 12, 0, 9, 0, 0, 0}));

    QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
    EXPECT_EQ(back->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    EXPECT_EQ(textOf(back->getName()), textOf(profile->getName()));
    EXPECT_EQ(textOf(back->getDescription()), textOf(profile->getDescription()));
    EXPECT_EQ(filtersOf(*back).size(), 2u);
    struct Case {
        wchar_t const* name;
        Qz_COMPRESS_METHOD method;
    };
    // One name for each filter and one that matches neither, so the order, the patterns and the
    // default must all have survived.
    for (Case const c : {Case{L"notes.txt", Qz_COMPRESS_BZIP2}, Case{L"a.jpg", Qz_COMPRESS_STORE},
                         Case{L"a.bin", Qz_COMPRESS_DEFLATE64}})
        EXPECT_EQ(methodFor(*back, c.name), c.method) << textOf(c.name);
    EXPECT_EQ(back->getCompressMethod(fileNamed(L"a.bin")).getLevel(), 7);
    EXPECT_EQ(saveOf(*back), record);

    // A record with bytes behind it: only its own are taken.
    Bytes longer = record;
    longer.insert(longer.end(), {0xAA, 0xBB});
    // The return value is the number of bytes used, not the length passed in. That lets a caller
    // go on behind this record, and it works on a profile that was already loaded once.
    EXPECT_EQ(back->load(longer.data(), static_cast<unsigned int>(longer.size()), 0),
              record.size());
}

TEST(CompressProfileTest, ItemOptionsCarryAProfileWithFilters) {
    QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_ZIP);
    options->setRelativePath(nullptr);
    // The temporary profile is gone after this statement, so the options must hold a reference for
    // the save below.
    options->setCompressProfile(busyProfile().get());
    Bytes const record = saveOf(*options);

    QzPtr<ItemOptions> back = ItemOptions::create(Qz_ARCHIVE_ZIP);
    EXPECT_EQ(back->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    QzPtr<QzCompressProfile> profile = back->getCompressProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(methodFor(*profile, L"x.txt"), Qz_COMPRESS_BZIP2);
    EXPECT_EQ(methodFor(*profile, L"x.jpg"), Qz_COMPRESS_STORE);
    EXPECT_EQ(saveOf(*back), record);

    // A filter of an unknown version fails the whole record instead of
    // loading as one that selects everything.
    Bytes changed = record;
    size_t const firstFilter = 36 + kBusyFirstFilter;  // behind the profile's length
    // Guards the computed offset 36 + 84 = 120. If the layout or the texts change, the test stops
    // here instead of altering some other byte and passing for the wrong reason.
    ASSERT_EQ(changed[firstFilter], 1);
    changed[firstFilter] = 2;
    QzPtr<ItemOptions> refused = ItemOptions::create(Qz_ARCHIVE_ZIP);
    EXPECT_EQ(codeOf([&] {
                  refused->load(changed.data(), static_cast<unsigned int>(changed.size()), 0);
              }),
              QzErr::InvalidArgument);
}

TEST(CompressProfileTest, UnknownVersionsThrow104) {
    Bytes const record = saveOf(*busyProfile());
    size_t const firstFilter = kBusyFirstFilter;
    ASSERT_EQ(record[firstFilter], 1);
    struct Case {
        char const* what;
        size_t offset;
    };
    for (Case const c : {Case{"profile", 0}, Case{"first filter", firstFilter}}) {
        // Only the low byte of the version is altered; both a lower and a higher number than 1 are
        // refused, so newer records are not read on trial.
        for (unsigned char version : {0, 2, 0xFF}) {
            SCOPED_TRACE(std::string(c.what) + " version " + std::to_string(version));
            Bytes changed = record;
            changed[c.offset] = version;
            QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
            EXPECT_EQ(codeOf([&] {
                          back->load(changed.data(), static_cast<unsigned int>(changed.size()), 0);
                      }),
                      QzErr::InvalidArgument);
            // Never a filter that would select everything with deflate.
            EXPECT_TRUE(filtersOf(*back).empty());
        }
    }

    // The same rule holds for a filter loaded by itself, outside a profile.
    QzCompressFilterPtr const filter = filterFor(L"*.c", Qz_COMPRESS_STORE, 0);
    Bytes filterRecord = saveOf(*filter);
    filterRecord[0] = 2;
    QzCompressFilterPtr const other = qzCreateCompressFilter(nullptr);
    EXPECT_EQ(codeOf([&] {
                  other->load(filterRecord.data(), static_cast<unsigned int>(filterRecord.size()),
                              0);
              }),
              QzErr::InvalidArgument);
}

TEST(CompressProfileTest, EveryShortLengthOfAValidRecordThrows104) {
    Bytes const record = saveOf(*busyProfile());
    // Starts at 1 because a length of 0 counts as missing data and gives the other error, checked
    // behind the loop. Every cut, whether inside a length, a text, the count or a filter, must be
    // noticed.
    for (size_t n = 1; n < record.size(); ++n) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so that reading past it shows.
        Bytes const part(record.begin(), record.begin() + static_cast<long>(n));
        QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
        EXPECT_EQ(codeOf([&] { back->load(part.data(), static_cast<unsigned int>(n), 0); },
                         NoThrow::Fails),
                  QzErr::InvalidArgument);
    }
    QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
    // The null pointer is refused whatever the length says, here 10.
    EXPECT_EQ(codeOf([&] { back->load(nullptr, 10, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { back->load(record.data(), 0, 0); }), QzErr::MissingObject);

    Bytes const filterRecord = saveOf(*filterFor(L"*.c", Qz_COMPRESS_STORE, 0));
    for (size_t n = 1; n < filterRecord.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes const part(filterRecord.begin(), filterRecord.begin() + static_cast<long>(n));
        QzCompressFilterPtr const filter = qzCreateCompressFilter(nullptr);
        EXPECT_EQ(codeOf([&] { filter->load(part.data(), static_cast<unsigned int>(n), 0); },
                         NoThrow::Fails),
                  QzErr::InvalidArgument);
    }
}

TEST(CompressProfileTest, InconsistentRecordsThrow104AndKeepWhatWasRead) {
    QzPtr<QzCompressProfile> profile = qzCreateCompressProfile();
    // The offsets in the table belong to this name: version at 0, name length at 2, "ab" at 4 to
    // 7, description length at 8, default method at 10, count at 16.
    profile->setName(L"ab");
    profile->addFilter(filterFor(L"*.c", Qz_COMPRESS_STORE, 0).get());
    Bytes const good = saveOf(*profile);
    struct Change {
        char const* what;
        size_t offset;
        Bytes bytes;
    };
    // Each change fits the field it overwrites and leaves the record's size alone. The name then
    // claims 65535 or an odd 3 bytes, the description 4096, and the count one filter more than
    // there is.
    Change const changes[] = {
        {"name longer than the rest", 2, {0xFF, 0xFF}},
        {"odd name length", 2, {3, 0}},
        {"description longer than the rest", 8, {0x00, 0x10}},
        {"two filters, one there", 16, {2, 0}},
    };
    for (Change const& c : changes) {
        SCOPED_TRACE(c.what);
        Bytes record = good;
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + static_cast<long>(c.offset));
        QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
        EXPECT_EQ(
            codeOf([&] { back->load(record.data(), static_cast<unsigned int>(record.size()), 0); },
                   NoThrow::Fails),
            QzErr::InvalidArgument);
    }
    // The filter read before the failure stays.
    Bytes twice = good;
    twice[16] = 2;
    QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
    // The error code is ignored here, as the table already covers this change. What counts is the
    // state afterwards: name and first filter were read before the second filter ran out of bytes.
    codeOf([&] { back->load(twice.data(), static_cast<unsigned int>(twice.size()), 0); });
    EXPECT_EQ(textOf(back->getName()), L"ab");
    EXPECT_EQ(filtersOf(*back).size(), 1u);
}

TEST(CompressFilterTest, LoadingLeavesASharedItemFilterAlone) {
    QzPtr<QzItemFilter> shared = qzCreateItemFilter();
    shared->addIncludePattern(L"*.keep");
    QzCompressFilterPtr const filter = qzCreateCompressFilter(shared.get());
    Bytes const record = saveOf(*filterFor(L"*.other", Qz_COMPRESS_BZIP2, 0));
    EXPECT_EQ(filter->load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    // Loading gives the filter an item filter of its own instead of reading into the one it holds.
    // Others may share that one, and their patterns would change with it.
    EXPECT_NE(filter->getItemFilter(), shared.get());
    EXPECT_TRUE(filter->getItemFilter()->isNameMatch(L"a.other"));
    EXPECT_TRUE(shared->isNameMatch(L"a.keep"));
    EXPECT_FALSE(shared->isNameMatch(L"a.other"));
    EXPECT_EQ(filter->getCompressMethod().getMethodID(), Qz_COMPRESS_BZIP2);
}

TEST(CompressProfileTest, SaveRefusesMissingAndShortBuffersAndTooLongTexts) {
    QzPtr<QzCompressProfile> const profile = busyProfile();
    unsigned int const size = profile->sizeMax(0);
    // Filled with 0xEE so that any write shows. After the three refused saves the whole buffer
    // must be unchanged, so the size is checked before the first byte is written.
    Bytes buffer(size + 4, 0xEE);
    EXPECT_EQ(codeOf([&] { profile->save(nullptr, size, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { profile->save(buffer.data(), 0, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { profile->save(buffer.data(), size - 1, 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));

    // The length field counts UTF-16 bytes: 32767 plain characters fit,
    // 16384 characters above U+FFFF (65536 bytes) do not.
    struct Case {
        std::wstring text;
        bool fits;
    };
    // The limit is 65535 bytes. 32767 characters take 65534 and fit, 32768 take 65536 and do not.
    // An emoji takes 4 bytes: 16383 of them and an "x" make 65534, 16384 make 65536. Counting
    // characters would wrongly let the last row through.
    Case const cases[] = {
        {std::wstring(32767, L'x'), true},
        {std::wstring(32768, L'x'), false},
        {std::wstring(16383, L'\U0001F600') + L"x", true},
        {std::wstring(16384, L'\U0001F600'), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Name and description have length fields of the same width, so both are tried with each
        // text.
        for (bool asName : {true, false}) {
            QzPtr<QzCompressProfile> p = qzCreateCompressProfile();
            if (asName)
                p->setName(c.text.c_str());
            else
                p->setDescription(c.text.c_str());
            Bytes out(p->sizeMax(0), 0xEE);
            uint32_t const code =
                codeOf([&] { p->save(out.data(), static_cast<unsigned int>(out.size()), 0); });
            if (c.fits) {
                EXPECT_EQ(code, 0u);
                QzPtr<QzCompressProfile> back = qzCreateCompressProfile();
                back->load(out.data(), static_cast<unsigned int>(out.size()), 0);
                EXPECT_EQ(textOf(asName ? back->getName() : back->getDescription()), c.text);
            } else {
                EXPECT_EQ(code, QzErr::InvalidArgument);
                // A text that is too long is noticed before anything is written, not halfway
                // through the record.
                EXPECT_EQ(out, Bytes(out.size(), 0xEE));
            }
        }
    }

    // The filter count is 16 bits wide as well.
    QzCompressFilterPtr const filter = qzCreateCompressFilter(nullptr);
    QzPtr<QzCompressProfile> crowded = qzCreateCompressProfile();
    // One filter object is added 65535 times, which works because duplicates are kept, and spares
    // creating that many filters.
    for (unsigned int i = 0; i < 0xFFFF; ++i)
        crowded->addFilter(filter.get());
    // Has room for one filter more than the profile holds. When the 65536th is added below, the
    // buffer is still large enough and the refusal can only come from the count.
    Bytes out(crowded->sizeMax(0) + filter->sizeMax(0), 0xEE);
    EXPECT_EQ(codeOf([&] { crowded->save(out.data(), static_cast<unsigned int>(out.size()), 0); }),
              0u);
    EXPECT_EQ(out[12], 0xFF);  // the count, behind two empty texts and the default
    EXPECT_EQ(out[13], 0xFF);
    crowded->addFilter(filter.get());
    // The successful save has filled the buffer, so it is reset before checking that the refused
    // one writes nothing.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(codeOf([&] { crowded->save(out.data(), static_cast<unsigned int>(out.size()), 0); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(out, Bytes(out.size(), 0xEE));

    // One byte short: a filter saved by itself refuses in the same way and leaves the buffer
    // untouched.
    Bytes small(filter->sizeMax(0) - 1, 0xEE);
    EXPECT_EQ(
        codeOf([&] { filter->save(small.data(), static_cast<unsigned int>(small.size()), 0); }),
        QzErr::InvalidArgument);
    EXPECT_EQ(small, Bytes(small.size(), 0xEE));
}

}  // namespace
