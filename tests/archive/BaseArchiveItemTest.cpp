// The common entry base: defaults, the kind that attributes imply, dates,
// the compression ratio and the status record in both directions.
#include "archive/model/BaseArchiveItem.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/model/ArchiveFolderItem.h"
#include "tests/support/ArchiveDoubles.h"

namespace {

// A null pointer turns into the text "<null>", because building a std::wstring from null is
// undefined. It also keeps null and empty apart: a comparison with L"" fails when the answer was
// null.
std::wstring text(wchar_t const* s) {
    return s ? std::wstring(s) : std::wstring(L"<null>");
}

TEST(BaseArchiveItem, NewEntryAnswersDefaults) {
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    EXPECT_EQ(item->getFlags(), 0x81u);
    EXPECT_EQ(item->getSize(), 0u);
    EXPECT_EQ(item->getCompressRatio(), 0.0);
    EXPECT_FALSE(item->getDate(Qz_DATE_MODIFY).isSet());
    EXPECT_EQ(item->getComment(), nullptr);
    EXPECT_EQ(item->getUsageMask(), 0x1e006bu);
    // The buffer starts with other text, so an answer that only handed it back unchanged would be
    // "junk" and fail both comparisons below.
    QzString out(L"junk");
    EXPECT_EQ(text(item->getCompressMethodName(out, 0)), L"Store");
    EXPECT_EQ(text(item->getEncryptMethodName(out, 0)), L"");
    // Both start at 7, so the zeros expected below prove that the call writes its out parameters
    // even when the answer is no encryption.
    unsigned int a = 7, b = 7;
    EXPECT_EQ(item->getEncryptMethod(&a, &b), Qz_ENCRYPT_NONE);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(item->getArchive(), nullptr);
    EXPECT_EQ(item->getParentFolder(), nullptr);
    // The flag is added to those already there and the result is returned: 0x81 with 0x2000 gives
    // 0x2081.
    EXPECT_EQ(item->setFlags(0x2000, 0), 0x2081u);
}

TEST(BaseArchiveItem, AttributesSetTheKind) {
    struct Case {
        unsigned int attributes;
        unsigned int flags;
    } const cases[] = {
        {0x10, 0x11},        // DOS folder bit
        {0x41ed0000, 0x11},  // Unix directory type alone
        {0x20, 0x81},        // archive bit: a file again
        {0x81a40000, 0x81},  // regular file
        {0xa1ff0000, 0x81},  // a symbolic link is no folder
    };
    // One entry runs through all the cases in order, so the kind has to change in both directions:
    // 0x11 after the two folder rows, then back to 0x81 at the archive bit. A folder flag that was
    // only ever added would fail from the third row on.
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    for (Case const& c : cases) {
        item->setAttributes(c.attributes);
        EXPECT_EQ(item->getFlags(), c.flags) << std::hex << c.attributes;
        EXPECT_EQ(item->getAttributes(), c.attributes);
    }
}

// Access and creation dates are dropped when set, so the entry still counts as undated after both.
// Once a modification date is there, it is the answer for each of the three date types.
TEST(BaseArchiveItem, KeepsOnlyTheModificationDate) {
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    QzDate const d(1700000000ull);
    item->setDate(d, Qz_DATE_ACCESS);
    item->setDate(d, Qz_DATE_CREATE);
    EXPECT_FALSE(item->getDate(Qz_DATE_MODIFY).isSet());
    item->setDate(d, Qz_DATE_MODIFY);
    for (Qz_DATE_TYPE t : {Qz_DATE_ACCESS, Qz_DATE_MODIFY, Qz_DATE_CREATE})
        EXPECT_EQ(item->getDate(t), d);
}

TEST(BaseArchiveItem, CompressRatio) {
    // The ratio is the share saved in percent, (size - compressed) / size * 100. 1000 to 250 saves
    // 75, and 100 to 120 gives -20, so the difference must not be taken in unsigned arithmetic,
    // where it would wrap. A size of 0 answers 0.0 instead of dividing by it.
    struct Case {
        uint64_t size, compressed;
        double ratio;
    } const cases[] = {{1000, 250, 75.0}, {100, 120, -20.0}, {0, 50, 0.0}, {3, 1, 200.0 / 3}};
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    for (Case const& c : cases) {
        item->setSize(c.size);
        item->setCompressSize(c.compressed);
        EXPECT_DOUBLE_EQ(item->getCompressRatio(), c.ratio) << c.size << "/" << c.compressed;
    }
}

TEST(BaseArchiveItem, GetStatFillsWhatIsAskedAndKept) {
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    item->setName(L"file.txt");
    item->setAttributes(0x81a40020);
    item->setSize(42);

    // Nothing is asked for here, yet the name and its bit 0x1 are filled in; the other fields
    // depend on the mask.
    QzStat none(nullptr, 0);
    item->getStat(none, 0, nullptr);
    EXPECT_EQ(none.getUsageMask(), 0x1);
    EXPECT_EQ(std::wstring(none.getName()), L"file.txt");

    // No date is set: the date bit is not claimed.
    QzStat asked(nullptr, QzStatMask::Attributes | QzStatMask::ModifyDate | QzStatMask::Size);
    item->getStat(asked, 0, nullptr);
    EXPECT_EQ(asked.getUsageMask(), 0x1 | 0x2 | 0x20);
    EXPECT_EQ(asked.getAttributes(), 0x81a40020u);
    EXPECT_EQ(asked.getSize(), 42u);

    item->setDate(QzDate(1234567ull), Qz_DATE_MODIFY);
    QzStat dated(nullptr, QzStatMask::ModifyDate | QzStatMask::Comment);
    item->getStat(dated, 0, nullptr);
    EXPECT_EQ(dated.getUsageMask(), 0x1 | 0x8);  // the base keeps no comment
    EXPECT_EQ(dated.getModifyDate(), QzDate(1234567ull));
}

TEST(BaseArchiveItem, SetStatCopiesMarkedFields) {
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    QzStat record(L"a/b/folder", QzStatMask::Name | QzStatMask::Attributes | QzStatMask::Size);
    record.setAttributes(0x41ed0000);
    record.setSize(9);
    // The record holds a date, but the mask is set last and leaves the date's bit out. The entry
    // has to go by the mask and not by whether a value is present.
    record.setModifyDate(QzDate(5ull));
    record.setUsageMask(QzStatMask::Name | QzStatMask::Attributes | QzStatMask::Size);
    item->setStat(record, 0);
    EXPECT_EQ(std::wstring(item->getName()), L"a/b/folder");
    EXPECT_EQ(item->getFlags(), 0x11u);  // the folder kind follows the attributes
    EXPECT_EQ(item->getSize(), 9u);
    EXPECT_FALSE(item->getDate(Qz_DATE_MODIFY).isSet());  // its bit was not set
}

TEST(BaseArchiveItem, FullNameAndArchiveFromTheTree) {
    QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(1);
    QzPtr<BaseArchiveItem> top = BaseArchiveItem::create();
    top->setName(L"c");
    ASSERT_TRUE(archive->root().addItem(top.get(), 0));
    QzPtr<BaseArchiveItem> folder = BaseArchiveItem::create();
    folder->setName(L"a/b/");
    ASSERT_TRUE(archive->root().addItem(folder.get(), 0));

    // The same string takes both full names, so the second call must replace "c" and not append to
    // it.
    QzString name;
    EXPECT_TRUE(top->getFullName(name, nullptr, true));
    EXPECT_EQ(std::wstring(name), L"c");
    // The real entry of folder entry b in a: a folder name ends in "/".
    EXPECT_TRUE(folder->getFullName(name, nullptr, true));
    EXPECT_EQ(std::wstring(name), L"a/b/");
    // getArchive() is compared with the archive's QzArchiveRootFolder part, hence the cast.
    // Neither entry was given an archive directly; they find it through the folder they were added
    // to.
    EXPECT_EQ(folder->getArchive(), static_cast<QzArchiveRootFolder*>(archive.get()));
    EXPECT_EQ(top->getArchive(), static_cast<QzArchiveRootFolder*>(archive.get()));

    // The flag passed to getStat() decides which name is filled in, even with an empty mask.
    QzStat record(nullptr, 0);
    folder->getStat(record, QZ_ITEM_STAT_FULL_NAME, nullptr);
    EXPECT_EQ(std::wstring(record.getName()), L"a/b/");
}

TEST(BaseArchiveItem, CopyTakesEveryFieldButTheCount) {
    QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(1);
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    item->setName(L"x");
    item->setSize(3);
    item->setCompressSize(2);
    item->setStreamPosition(77, 4, 0);
    ASSERT_TRUE(archive->root().addItem(item.get(), 0));

    QzPtr<BaseArchiveItem> other = BaseArchiveItem::create();
    other->copy(*item);
    EXPECT_EQ(std::wstring(other->getName()), L"x");
    EXPECT_EQ(other->getSize(), 3u);
    EXPECT_EQ(other->getCompressSize(), 2u);
    EXPECT_EQ(other->getStreamOffset(0), 77u);
    EXPECT_EQ(other->getStreamSegment(0), 4u);
    // The parent is copied as well, although the copy itself was never added to that folder.
    EXPECT_EQ(other->getParentFolder(), item->getParentFolder());
    // The local pointer holds one reference, so addRef() answers 2. The release below gives the
    // extra one back; without it the entry would not be freed.
    EXPECT_EQ(other->addRef(), 2);  // its own count
    other->release();
}

}  // namespace
