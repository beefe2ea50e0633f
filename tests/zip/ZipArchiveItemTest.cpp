// The ZIP entry model: defaults and interface answers, the copy for another
// archive, names from header bytes in their code pages, folder and text
// flags, extra-data members with their limits and change marks, derived
// flags, the alternate-stream chain (order, refusals that keep it free of
// cycles, collection and iterator, teardown of a long chain), links, the
// signer list's block work, usage masks and the raw DOS date.
#include "zip/ZipArchiveItem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/model/AltStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"
#include "zip/ZipAltStreamIterator.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

using testsupport::codeOf;
using testsupport::narrow;
using Bytes = std::vector<unsigned char>;

class LocaleEnvironment : public ::testing::Environment {
  public:
};
[[maybe_unused]] auto* const kLocale = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

std::string nameOf(QzArchiveItem* item) {
    return item ? narrow(item->getName()) : std::string("<null>");
}

std::string fullNameOf(QzArchiveItem* item) {
    QzString out;
    item->getFullName(out, nullptr, true);
    return narrow(out.c_str());
}

QzPtr<ZipArchiveItem> named(wchar_t const* name) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(name);
    return item;
}

std::vector<uint16_t> idsOf(ZipArchiveItem& item) {
    std::vector<uint16_t> ids;
    uint32_t left = item.getExtraSize();
    uint16_t id = 0, size = 0;
    for (unsigned char const* data = item.parseExtraField(item.getExtraData(), id, size, left);
         data; data = item.parseExtraField(data + size, id, size, left)) {
        ids.push_back(id);
        left -= size;
        if (left == 0) break;
    }
    return ids;
}

TEST(ZipArchiveItemTest, NewEntryHasTheHeaderDefaults) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    EXPECT_EQ(item->getCompressMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(item->getStoredMethod(), 8u);
    EXPECT_EQ(item->getVersionToExtract(), 10);
    EXPECT_EQ(item->getVersionCreatedBy(), 0x0041);
    EXPECT_EQ(item->getFlags(), 0x81u);
    EXPECT_EQ(item->getExtraData(), nullptr);
    EXPECT_EQ(item->getExtraSize(), 0u);
    EXPECT_EQ(item->getComment(), nullptr);
    EXPECT_EQ(item->getUsageMask(), 0x3F007Fu);
    EXPECT_EQ(item->getAuthMethod(), 0);
    EXPECT_EQ(item->isLink(), 0u);
}

TEST(ZipArchiveItemTest, InterfaceNumbersGiveTheMatchingFaces) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    ZipArchiveItem* self = item.get();
    EXPECT_EQ(item->getInterface(3), static_cast<QzArchiveItem*>(self));
    EXPECT_EQ(item->getInterface(4), static_cast<QzArchiveItemUpdate*>(self));
    EXPECT_EQ(item->getInterface(108), static_cast<BaseArchiveItem*>(self));
    EXPECT_EQ(item->getInterface(168), self);
    EXPECT_EQ(item->getInterface(33), static_cast<QzZipArchiveItem*>(self));
    EXPECT_EQ(item->getInterface(44), static_cast<QzSignatureList*>(self));
    EXPECT_EQ(item->getInterface(51), static_cast<QzSHLink*>(self));
    EXPECT_EQ(item->getInterface(64), nullptr);  // no alternate streams
    EXPECT_EQ(item->getInterface(1), nullptr);   // never a folder
    EXPECT_EQ(item->getInterface(999), nullptr);

    item->addAltStream(named(L"s").get(), Qz_ALT_STREAM_NTFS_STREAM);
    EXPECT_EQ(item->getInterface(64), static_cast<QzItemCollection*>(self));
}

struct CopyCase {
    uint16_t flags;
    bool keepsDescriptor;
};

class ZipArchiveItemCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ZipArchiveItemCopy, TakesTheFieldsButNotTheChain) {
    QzPtr<ZipArchiveItem> source = named(L"f");
    source->setGeneralFlags(GetParam().flags | ZipGpFlag::DataDescriptor);
    source->setCheckSum(0x12345678);
    source->setSize(100);
    source->setComment(L"c");
    source->setStreamPosition(500, 2, 0x1000);
    source->addExtraField(0x000a, "ntfs", 4);
    source->addAltStream(named(L"s").get(), Qz_ALT_STREAM_NTFS_STREAM);

    QzPtr<ZipArchiveItem> copy = ZipArchiveItem::create(*source);
    EXPECT_EQ((copy->getGeneralFlags() & ZipGpFlag::DataDescriptor) != 0,
              GetParam().keepsDescriptor);
    EXPECT_EQ(copy->getGeneralFlags() & ~ZipGpFlag::DataDescriptor, GetParam().flags);
    EXPECT_TRUE(copy->getFlags() & ZipItemFlag::Existing);
    EXPECT_EQ(copy->getNextAltStream(), nullptr);
    EXPECT_EQ(copy->itemCount(0x80, false), 0u);
    EXPECT_EQ(copy->getCheckSum(), 0x12345678u);
    EXPECT_EQ(copy->getSize(), 100u);
    EXPECT_EQ(narrow(copy->getComment()), "c");
    EXPECT_EQ(copy->getStreamOffset(0x1000), 500u);
    EXPECT_EQ(copy->getStreamSegment(0x1000), 2u);
    ASSERT_EQ(copy->getExtraSize(), source->getExtraSize());
    EXPECT_NE(copy->getExtraData(), source->getExtraData());  // its own bytes
    copy->delExtraField(0x000a);
    EXPECT_EQ(source->getExtraSize(), 8u);
}

// The comment and the tree's stored name are held apart from the entry:
// each set, cleared and copied in every order answers as a plain field.
TEST(ZipArchiveItemTest, CommentAndStoredNameComeAndGoInAnyOrder) {
    struct Step {
        wchar_t const* comment;  // set before the copy
        wchar_t const* stored;
        char const* shown;  // the comment of entry and copy; "-" for none
        char const* kept;   // their stored name
    };
    Step const steps[] = {
        {.comment = L"c", .stored = L"s.txt", .shown = "c", .kept = "s.txt"},
        {.comment = L"", .stored = L"s.txt", .shown = "-", .kept = "s.txt"},
        {.comment = L"d", .stored = L"", .shown = "d", .kept = "-"},
        {.comment = nullptr, .stored = nullptr, .shown = "-", .kept = "-"},
        {.comment = L"e", .stored = L"t", .shown = "e", .kept = "t"},
    };
    auto text = [](wchar_t const* t) { return t ? narrow(t) : std::string("-"); };
    QzPtr<ZipArchiveItem> item = named(L"f");
    for (Step const& step : steps) {
        item->setComment(step.comment);
        item->setStoredName(step.stored);
        QzPtr<ZipArchiveItem> copy = ZipArchiveItem::create(*item);
        for (ZipArchiveItem* entry : {item.get(), copy.get()}) {
            EXPECT_EQ(text(entry->getComment()), step.shown);
            EXPECT_EQ(text(entry->getStoredName()), step.kept);
        }
        copy->setComment(L"other");
        EXPECT_EQ(text(item->getComment()), step.shown) << "the copy's own field";
    }
    item->set_Comment("ab", 2, QZ_CP_UTF8);
    item->set_Comment("c", 1, QZ_CP_UTF8);
    EXPECT_EQ(text(item->getComment()), "eabc");
}

INSTANTIATE_TEST_SUITE_P(Encryption, ZipArchiveItemCopy,
                         ::testing::Values(CopyCase{0x0000, false},    // plain
                                           CopyCase{0x0001, true},     // traditional or AES
                                           CopyCase{0x0041, false}));  // strong

struct NameCase {
    char const* bytes;
    unsigned int codePage;
    uint64_t size;
    uint32_t crc;
    wchar_t const* name;
    bool folder;
};

class ZipArchiveItemName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ZipArchiveItemName, DecodesAndDropsATrailingSlash) {
    NameCase const& c = GetParam();
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setSize(c.size);
    item->setCheckSum(c.crc);
    item->set_Name(c.bytes, static_cast<uint32_t>(std::string(c.bytes).size()), c.codePage);
    EXPECT_EQ(std::wstring(item->getName()), c.name);
    EXPECT_EQ((item->getFlags() & QzItemFlag::Folder) != 0, c.folder);
    EXPECT_EQ((item->getFlags() & QzItemFlag::File) != 0, !c.folder);
    if (c.folder) {
        EXPECT_EQ(item->getRawAttributes() >> 16, 0x41FFu);
        EXPECT_EQ(item->getStoredMethod(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ZipArchiveItemName,
                         ::testing::Values(NameCase{"dir/", QZ_CP_UTF8, 0, 0, L"dir", true},
                                           NameCase{"dir/", QZ_CP_UTF8, 5, 0, L"dir", false},
                                           NameCase{"dir/", QZ_CP_UTF8, 0, 7, L"dir", false},
                                           NameCase{"a/b.txt", QZ_CP_UTF8, 0, 0, L"a/b.txt", false},
                                           NameCase{"\xc3\xbc"
                                                    "ber",
                                                    QZ_CP_UTF8, 1, 1,
                                                    L"\xfc"
                                                    L"ber",
                                                    false},
                                           NameCase{"\x81"
                                                    "ber\xe1",
                                                    QZ_CP_IBM437, 1, 1,
                                                    L"\xfc"
                                                    L"ber\xdf",
                                                    false},
                                           NameCase{"\x80\xe0\xfb", QZ_CP_IBM437, 1, 1,
                                                    L"\xc7\x3b1\x221a", false},
                                           NameCase{"plain", QZ_CP_LOCALE, 1, 1, L"plain", false}));

TEST(ZipArchiveItemTest, NamesAppendAndStopAtANul) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->set_Name("first", 5, QZ_CP_UTF8);
    item->set_Name("/second", 7, QZ_CP_UTF8);
    EXPECT_EQ(narrow(item->getName()), "first/second");
    item->set_Name(nullptr, 3, QZ_CP_UTF8);
    item->set_Name("x", 0, QZ_CP_UTF8);
    EXPECT_EQ(narrow(item->getName()), "first/second");

    QzPtr<ZipArchiveItem> hidden = ZipArchiveItem::create();
    hidden->set_Name("safe\0/../../x", 13, QZ_CP_IBM437);
    EXPECT_EQ(narrow(hidden->getName()), "safe");
    EXPECT_EQ(codeOf([&] { hidden->set_Name("x", 1, 1252); }), QzErr::InvalidArgument);

    item->set_Comment("com", 3, QZ_CP_UTF8);
    item->set_Comment("ment", 4, QZ_CP_UTF8);
    EXPECT_EQ(narrow(item->getComment()), "comment");
}

// ASCII names take a road of their own: they must decode as the conversion
// would, append to what the text holds and end at a NUL, in every page.
TEST(ZipArchiveItemTest, AsciiTextDecodesAlikeInEveryPageAndEndsAtANul) {
    struct Row {
        char const* bytes;
        uint32_t count;
        wchar_t const* text;  // after "pre/"
    };
    Row const rows[] = {
        {.bytes = "a/b.txt", .count = 7, .text = L"pre/a/b.txt"},
        {.bytes = "a\0\xff/../x", .count = 8, .text = L"pre/a"},
        {.bytes = "\0abc", .count = 4, .text = L"pre/"},
        {.bytes = "tab\tand\x7f", .count = 8, .text = L"pre/tab\tand\x7f"},
    };
    for (unsigned int page : {QZ_CP_LOCALE, 1u, QZ_CP_UTF8, QZ_CP_IBM437}) {
        for (Row const& row : rows) {
            SCOPED_TRACE(std::string(row.bytes) + " page " + std::to_string(page));
            QzString text(L"pre/");
            ZipArchiveItem::decodeText(text, row.bytes, row.count, page);
            EXPECT_STREQ(text.c_str(), row.text);
        }
    }
    QzString mixed(L"pre/");
    ZipArchiveItem::decodeText(mixed, "caf\xc3\xa9", 5, QZ_CP_UTF8);
    EXPECT_STREQ(mixed.c_str(), L"pre/caf\xe9");
}

TEST(ZipArchiveItemTest, IbmPcTextRoundTripsAndMarksWhatItLacks) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    QzString decoded;
    ZipArchiveItem::decodeText(decoded, all.data(), all.size(), QZ_CP_IBM437);
    ASSERT_EQ(decoded.length(), 255u);
    QzBuffer bytes;
    uint32_t count = 0;
    ZipArchiveItem::encodeText(bytes, count, decoded, QZ_CP_IBM437);
    ASSERT_EQ(count, 255u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(bytes.getData()), count), all);
    ZipArchiveItem::encodeText(bytes, count, L"a\x4e2d", QZ_CP_IBM437);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(bytes.getData()), count), "a?");
    ZipArchiveItem::encodeText(bytes, count, L"", QZ_CP_UTF8);
    EXPECT_EQ(count, 0u);
}

TEST(ZipArchiveItemTest, FolderFlagSetsMethodAndDirectoryType) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setAttributes(0x81A40020);
    item->setFlags(QzItemFlag::Folder, 0);
    EXPECT_EQ(item->getStoredMethod(), 0u);
    EXPECT_EQ(item->getRawAttributes(), 0x41A40030u);
    EXPECT_TRUE(item->getFlags() & QzItemFlag::Folder);

    item->setFlags(ZipItemFlag::Text, 0);
    EXPECT_EQ(item->getInternalAttributes(), 1);
    item->setFlags(0, ZipItemFlag::Text);
    EXPECT_EQ(item->getInternalAttributes(), 0);
}

TEST(ZipArchiveItemTest, ExtraMembersRefuseEmptyDataAndOverfullLists) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    EXPECT_EQ(codeOf([&] { item->addExtraField(7, nullptr, 3); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { item->appendExtraField(7, "x", 0); }), QzErr::InvalidArgument);

    std::vector<unsigned char> big(65000, 'b');
    item->addExtraField(7, big.data(), big.size());
    item->resetFlags();
    uint32_t const before = item->getExtraSize();
    unsigned char const* data = item->getExtraData();
    // A second block of 1000 bytes would pass 65535: refused, nothing changed.
    EXPECT_EQ(codeOf([&] { item->appendExtraField(8, big.data(), 1000); }),
              QzZipErr::ExtraFieldFull);
    EXPECT_EQ(codeOf([&] { item->addExtraField(8, big.data(), 1000); }), QzZipErr::ExtraFieldFull);
    EXPECT_EQ(codeOf([&] { item->addExtraField(8, big.data(), 70000); }), QzZipErr::ExtraFieldFull);
    EXPECT_EQ(item->getExtraSize(), before);
    EXPECT_EQ(item->getExtraData(), data);
    EXPECT_FALSE(item->getFlags() & ZipItemFlag::ExtraChanged);
    // Replacing the big block fits.
    item->addExtraField(7, "small", 5);
    EXPECT_EQ(item->getExtraSize(), 9u);
    EXPECT_EQ(codeOf([&] { item->setExtraData(big.data(), 65536); }), QzZipErr::ExtraFieldFull);
}

TEST(ZipArchiveItemTest, ExtraChangesMarkTheEntryExceptForRebuiltBlocks) {
    struct Case {
        uint16_t id;
        bool marks;
    };
    for (Case c : {Case{0x0001, false}, Case{0x0014, false}, Case{0x0016, false},
                   Case{0x000a, true}, Case{0x0015, true}}) {
        SCOPED_TRACE(c.id);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->addExtraField(c.id, "a", 1);
        EXPECT_EQ((item->getFlags() & ZipItemFlag::ExtraChanged) != 0, c.marks);
        item->resetFlags();
        item->appendExtraField(c.id, "b", 1);
        EXPECT_EQ((item->getFlags() & ZipItemFlag::ExtraChanged) != 0, c.marks);
        item->resetFlags();
        item->delExtraField(0x7777 == c.id ? 0 : c.id);
        EXPECT_EQ((item->getFlags() & ZipItemFlag::ExtraChanged) != 0, c.marks);
        EXPECT_EQ(item->getExtraSize(), 0u);
        EXPECT_EQ(item->getExtraData(), nullptr);
    }
    // Deleting an id that is not there still marks the entry.
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->delExtraField(0x000a);
    EXPECT_TRUE(item->getFlags() & ZipItemFlag::ExtraChanged);
}

TEST(ZipArchiveItemTest, ResetFlagsDerivesFromTheFields) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setFlags(ZipItemFlag::ExtraChanged | ZipItemFlag::Encrypted, 0);
    item->setStoredMethod(0);
    item->resetFlags();
    EXPECT_EQ(item->getFlags(), 0x81u);

    item->setStoredMethod(8);
    item->setGeneralFlags(ZipGpFlag::Encrypted);
    item->setInternalAttributes(0x0001);
    item->appendExtraField(QzExtraId::FileSignature, "sig", 3);
    item->resetFlags();
    EXPECT_EQ(item->getFlags(), 0x81u | 0x100 | 0x200 | 0x400 | 0x800);
    EXPECT_EQ(item->getAuthMethod(), 0x2);

    QzPtr<ZipArchiveItem> stamped = ZipArchiveItem::create();
    stamped->setInternalAttributes(0x0004);
    stamped->resetFlags();
    EXPECT_TRUE(stamped->getFlags() & ZipItemFlag::Signed);
    EXPECT_EQ(stamped->getAuthMethod(), 0x3);
}

TEST(ZipArchiveItemTest, AltStreamsStandSortedAndAnswerAsACollection) {
    QzPtr<ZipArchiveItem> main = named(L"f");
    QzPtr<ZipArchiveItem> b = named(L"b");
    QzPtr<ZipArchiveItem> a = named(L"a");
    QzPtr<ZipArchiveItem> fork = named(L"rsrc");
    main->addAltStream(b.get(), Qz_ALT_STREAM_NTFS_STREAM);
    main->addAltStream(a.get(), Qz_ALT_STREAM_NTFS_STREAM);
    main->addAltStream(fork.get(), Qz_ALT_STREAM_MAC_RESOURCE_FORK);

    EXPECT_TRUE(main->getFlags() & QzItemFlag::HasAltStreams);
    EXPECT_TRUE(a->getFlags() & QzItemFlag::AltStream);
    EXPECT_EQ(main->itemCount(0x80, false), 3u);
    EXPECT_EQ(main->itemCount(0x10, false), 0u);
    EXPECT_EQ(nameOf(main->getItem(0, 0x80)), "a");
    EXPECT_EQ(nameOf(main->getItem(1, 0x80)), "b");
    EXPECT_EQ(nameOf(main->getItem(2, 0x80)), "rsrc");
    EXPECT_EQ(main->getItem(3, 0x80), nullptr);
    EXPECT_EQ(main->getItem(0, 0), nullptr);
    EXPECT_EQ(main->findItem(L"b", 0x80), b.get());
    EXPECT_EQ(main->findItem(L"B", 0x80), nullptr);
    EXPECT_EQ(codeOf([&] { main->findItem(nullptr, 0x80); }), QzErr::InvalidArgument);

    EXPECT_EQ(fullNameOf(a.get()), "f@@NTFS@STREAM@a");
    EXPECT_EQ(fullNameOf(fork.get()), "f@@MAC@RESOURCE-FORK@rsrc");
    EXPECT_EQ(fullNameOf(main.get()), "f");

    QzPtr<QzIterator> walk = main->itemIterator(0x80, false, Qz_ITEM_SORT_NAME, 0);
    ASSERT_TRUE(walk);
    std::vector<std::string> seen;
    while (walk->hasNext())
        seen.push_back(nameOf(walk->next()));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "rsrc"}));
    EXPECT_EQ(walk->next(), nullptr);
    walk->reset();
    EXPECT_EQ(walk->next(), a.get());
    EXPECT_FALSE(main->itemIterator(0x10, false, Qz_ITEM_SORT_NONE, 0));

    QzPtr<QzIterator> none = named(L"g")->itemIterator(0x80, false, Qz_ITEM_SORT_NONE, 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->hasNext());
    EXPECT_EQ(none->next(), nullptr);
}

TEST(ZipArchiveItemTest, AltStreamRefusalsKeepTheChainWhole) {
    QzPtr<ZipArchiveItem> main = named(L"f");
    QzPtr<ZipArchiveItem> s = named(L"s");
    main->addAltStream(s.get(), Qz_ALT_STREAM_NTFS_STREAM);
    QzPtr<ZipArchiveItem> other = named(L"g");
    QzPtr<ZipArchiveItem> t = named(L"t");
    other->addAltStream(t.get(), Qz_ALT_STREAM_NTFS_STREAM);

    struct Case {
        char const* what;
        ZipArchiveItem* owner;
        ZipArchiveItem* stream;
        unsigned int kind;
    };
    QzPtr<ZipArchiveItem> same = named(L"s");
    Case const cases[] = {
        {"null stream", main.get(), nullptr, 1},
        {"itself", main.get(), main.get(), 1},
        {"kind 0", main.get(), named(L"x").get(), 0},
        {"kind 4", main.get(), named(L"x").get(), 4},
        {"duplicate name", main.get(), same.get(), 1},
        {"already in the chain", main.get(), s.get(), 1},
        {"a stream as owner", s.get(), named(L"x").get(), 1},
        {"an entry with a chain", main.get(), other.get(), 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf([&] { c.owner->addAltStream(c.stream, c.kind); }), QzErr::InvalidArgument);
        EXPECT_EQ(main->itemCount(0x80, false), 1u);
        EXPECT_EQ(main->getItem(0, 0x80), s.get());
        EXPECT_EQ(s->getNextAltStream(), nullptr);
    }
}

TEST(ZipArchiveItemTest, LongChainIsReleasedWithoutDeepRecursion) {
    constexpr int kStreams = 200000;
    QzPtr<ZipArchiveItem> main = named(L"f");
    // Descending names go in at the front, so building stays linear.
    for (int i = kStreams; i > 0; --i) {
        wchar_t name[16];
        swprintf(name, 16, L"%07d", i);
        main->addAltStream(named(name).get(), Qz_ALT_STREAM_NTFS_STREAM);
    }
    EXPECT_EQ(main->itemCount(0x80, false), static_cast<unsigned int>(kStreams));
    // A stream held elsewhere keeps its own tail alive.
    QzPtr<ZipArchiveItem> held(static_cast<ZipArchiveItem*>(main->getItem(kStreams - 2, 0x80)));
    main = nullptr;
    ASSERT_TRUE(held->getNextAltStream());
    EXPECT_EQ(narrow(held->getNextAltStream()->getName()), "0200000");
}

Bytes unixBlock(std::string const& variable) {
    Bytes data(12 + variable.size(), 0);
    for (size_t i = 0; i < variable.size(); ++i)
        data[12 + i] = static_cast<unsigned char>(variable[i]);
    return data;
}

TEST(ZipArchiveItemTest, LinksNeedAnExtraBlockBesideTheAttributes) {
    struct Case {
        char const* what;
        uint32_t attributes;
        uint16_t id;
        Bytes data;
        unsigned int isLink;
        unsigned int info;
        char const* target;
    };
    Case const cases[] = {
        {"mode only", 0xA1FF0000, 0, {}, 0, 0, ""},
        {"symlink", 0xA1FF0000, QzExtraId::Unix, unixBlock("../t"), 1, 1, "../t"},
        {"fixed part only", 0xA1FF0000, QzExtraId::Unix, unixBlock(""), 0, 0, ""},
        {"info-zip ids", 0xA1FF0000, QzExtraId::InfoZipUnix2, Bytes{1, 0, 1, 0}, 1, 0, ""},
        {"hard link", 0x81A40800, QzExtraId::Unix, unixBlock("a/b"), 2, 2, "a/b"},
        {"dos only", 0x00000800, QzExtraId::Unix, unixBlock("a/b"), 0, 1, "a/b"},
        {"regular file", 0x81A40000, QzExtraId::Unix, unixBlock("a/b"), 0, 1, "a/b"},
        {"device numbers", 0x21B60000, QzExtraId::Unix, unixBlock("12345678"), 0, 0, ""},
        {"short unix block", 0xA1FF0000, QzExtraId::Unix, Bytes{1, 2, 3}, 0, 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setAttributes(c.attributes);
        if (c.id) item->addExtraField(c.id, c.data.data(), c.data.size());
        EXPECT_EQ(item->isLink(), c.isLink);
        QzString target;
        EXPECT_EQ(item->getLinkInfo(target), c.info);
        EXPECT_EQ(narrow(target.c_str() ? target.c_str() : L""), c.target);
    }
}

TEST(ZipArchiveItemTest, LinkedItemIsFoundInTheArchive) {
    QzPtr<testsupport::TreeArchive> archive = testsupport::TreeArchive::create(0);
    QzPtr<ZipArchiveItem> target = named(L"t");
    QzPtr<ZipArchiveItem> link = named(L"l");
    link->setAttributes(0xA1FF0000);
    Bytes data = unixBlock("t");
    link->addExtraField(QzExtraId::Unix, data.data(), data.size());
    ASSERT_TRUE(archive->root().addItem(target.get(), 0));
    ASSERT_TRUE(archive->root().addItem(link.get(), 0));
    EXPECT_EQ(link->getLinkedItem(0), target.get());
    EXPECT_EQ(link->getArchive(), static_cast<QzArchiveRootFolder*>(archive.get()));
}

TEST(ZipArchiveItemTest, SignerListWorksOnTheSignatureBlocks) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    EXPECT_EQ(item->getSignatureCount(), 0u);
    EXPECT_FALSE(item->getSignature(0, nullptr, nullptr));
    item->removeSignature(0);
    EXPECT_FALSE(item->getFlags() & ZipItemFlag::ExtraChanged);
    item->clearSignatureList();
    EXPECT_TRUE(item->getFlags() & ZipItemFlag::ExtraChanged);

    item->appendExtraField(0x0015, "one", 3);
    item->appendExtraField(0x000a, "mid", 3);
    item->appendExtraField(0x0015, "two", 3);
    item->appendExtraField(0x0015, "three", 5);
    item->resetFlags();
    EXPECT_EQ(item->getSignatureCount(), 3u);
    item->removeSignature(1);
    EXPECT_TRUE(item->getFlags() & ZipItemFlag::ExtraChanged);
    EXPECT_EQ(item->getSignatureCount(), 2u);
    EXPECT_EQ(idsOf(*item), (std::vector<uint16_t>{0x0015, 0x000a, 0x0015}));
    uint32_t size = 0;
    unsigned char const* last = qzGetExtraFieldData(0x0015, size, item->getExtraData() + 7 + 7,
                                                    item->getExtraSize() - 14, 2);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(last), size), "three");
    item->resetFlags();
    item->removeSignature(2);
    EXPECT_FALSE(item->getFlags() & ZipItemFlag::ExtraChanged);

    item->clearSignatureList();
    EXPECT_EQ(idsOf(*item), (std::vector<uint16_t>{0x000a}));
    EXPECT_FALSE(item->getFlags() & ZipItemFlag::Signed);

    QzPtr<ZipArchiveItem> only = ZipArchiveItem::create();
    only->appendExtraField(0x0015, "sig", 3);
    only->removeSignature(0);
    EXPECT_EQ(only->getExtraSize(), 0u);
    EXPECT_EQ(codeOf([&] { only->addSignature(nullptr, 0x8004, nullptr, 0); }),
              QzErr::InvalidArgument);
}

// The recipient hashes an entry names, read from its extra data in memory:
// block 0x0017 of a strong-encrypted entry, 0x0021 of a WinZip AES one.
std::string le16Of(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32Of(uint32_t v) {
    return le16Of(v & 0xFFFF) + le16Of(v >> 16);
}
// n key hashes of 20 bytes, each of its own bytes.
std::string keyHashes(unsigned int n) {
    std::string out;
    for (unsigned int k = 0; k < n; ++k)
        for (unsigned int i = 0; i < 20; ++i)
            out += static_cast<char>(0x10 * (k + 1) + i);
    return out;
}
// Field 0x0017: Format, AES-128, flags, the count announced and the hashes
// held (none and no hash header when held is 0 and count is 0).
std::string strongField(uint32_t count, unsigned int held, uint16_t format = 2) {
    std::string f = le16Of(format) + le16Of(0x660E) + le16Of(128) + le16Of(2) + le32Of(count);
    if (count || held) f += le16Of(0x8004) + le16Of(20) + keyHashes(held);
    return f;
}
// Field 0x0021: version, strength, header check, the count announced, then
// one entry per length given, led by the next key hash.
std::string aesField(unsigned int count, std::vector<uint32_t> const& lengths,
                     uint16_t version = 1) {
    std::string f = le16Of(version) + std::string(1, '\3') + le32Of(0x12345678) +
                    std::string(1, static_cast<char>(count));
    std::string const hashes = keyHashes(static_cast<unsigned int>(lengths.size()));
    for (size_t k = 0; k < lengths.size(); ++k) {
        std::string body = hashes.substr(k * 20, 20) + std::string(256, '\x5a');
        body.resize(lengths[k]);
        f += le16Of(lengths[k]) + body;
    }
    return f;
}

struct RecipientCase {
    char const* name;
    uint16_t generalFlags;
    uint32_t method;
    uint16_t id;
    std::string field;  // the block's data; none when empty
    unsigned int count;
    uint16_t algorithm;
    uint16_t size;
    std::string hashes = {};
};

TEST(ZipArchiveItemTest, RecipientHashesAreThoseTheEntryNames) {
    constexpr uint16_t kStrong = 0x41;
    RecipientCase const cases[] = {
        {.name = "three SHA-1 recipients",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(3, 3),
         .count = 3,
         .algorithm = 0x8004,
         .size = 20,
         .hashes = keyHashes(3)},
        {.name = "unencrypted",
         .generalFlags = 0,
         .method = 8,
         .id = 0x0017,
         .field = strongField(3, 3),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "traditional bit only",
         .generalFlags = 0x1,
         .method = 8,
         .id = 0x0017,
         .field = strongField(3, 3),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "passphrase only",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(0, 0),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "no 0x0017 block",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x000a,
         .field = strongField(3, 3),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "another format",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(3, 3, 3),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "more announced than held",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(4, 3),
         .count = 0,
         .algorithm = 0x8004,
         .size = 20},
        {.name = "a count beyond memory",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(0xFFFFFFFF, 3),
         .count = 0,
         .algorithm = 0x8004,
         .size = 20},
        {.name = "cut in the fixed fields",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(3, 3).substr(0, 10),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "cut before the hash header",
         .generalFlags = kStrong,
         .method = 8,
         .id = 0x0017,
         .field = strongField(3, 3).substr(0, 14),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "WinZip AES, two recipients",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(2, {276, 276}),
         .count = 2,
         .algorithm = 0x8004,
         .size = 20,
         .hashes = keyHashes(2)},
        {.name = "WinZip AES, the second cut",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(2, {276, 276}).substr(0, 8 + 278 + 100),
         .count = 1,
         .algorithm = 0x8004,
         .size = 20,
         .hashes = keyHashes(1)},
        {.name = "WinZip AES, fewer held than announced",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(3, {276, 276}),
         .count = 2,
         .algorithm = 0x8004,
         .size = 20,
         .hashes = keyHashes(2)},
        {.name = "WinZip AES, an entry shorter than a hash",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(2, {19, 276}),
         .count = 0,
         .algorithm = 0x8004,
         .size = 20},
        {.name = "WinZip AES, another version",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(2, {276, 276}, 2),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "WinZip AES, no recipient",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(0, {}),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "WinZip AES, a block of 7 bytes",
         .generalFlags = 0x1,
         .method = 99,
         .id = 0x0021,
         .field = aesField(2, {276, 276}).substr(0, 7),
         .count = 0,
         .algorithm = 0,
         .size = 0},
        {.name = "a 0x0021 block on another method",
         .generalFlags = 0x1,
         .method = 8,
         .id = 0x0021,
         .field = aesField(2, {276, 276}),
         .count = 0,
         .algorithm = 0,
         .size = 0},
    };
    for (RecipientCase const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setGeneralFlags(c.generalFlags);
        item->setStoredMethod(c.method);
        item->appendExtraField(0x000a, "mid", 3);
        item->appendExtraField(c.id, c.field.data(), static_cast<uint32_t>(c.field.size()));
        uint16_t algorithm = 0xEEEE;
        uint16_t size = 0xEEEE;
        QzBuffer hashes;
        hashes.assign("stale", 5);
        EXPECT_EQ(item->getRecipientHashData(&algorithm, &size, hashes), c.count);
        EXPECT_EQ(algorithm, c.algorithm);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(hashes.getData()), hashes.getSize()),
                  c.hashes);
        // Either output may be left out.
        EXPECT_EQ(item->getRecipientHashData(nullptr, nullptr, hashes), c.count);
        EXPECT_EQ(hashes.getSize(), c.hashes.size());
    }
}

TEST(ZipArchiveItemTest, PositionsAndUsageMaskOfAnEntryKnownOnlyLocally) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setStreamPosition(100, 1, 0);
    item->setStreamPosition(900, 3, 0x1000);
    EXPECT_EQ(item->getStreamOffset(0), 100u);
    EXPECT_EQ(item->getStreamSegment(0), 1u);
    EXPECT_EQ(item->getStreamOffset(0x1000), 900u);
    EXPECT_EQ(item->getStreamSegment(0x1000), 3u);

    QzPtr<ZipArchiveItem> local = ZipArchiveItem::create();
    local->setGeneralFlags(ZipGpFlag::DataDescriptor);
    local->setSize(0xFFFFFFFF);
    local->setCompressSize(0xFFFFFFFF);
    EXPECT_EQ(local->getUsageMask(), 0x3A005Fu);
    local->setStreamPosition(46, 0, 0x1000);
    EXPECT_EQ(local->getUsageMask(), 0x3F007Fu);
}

TEST(ZipArchiveItemTest, RawDosDateKeepsYearsBefore1980OneCenturyOn) {
    ScopedTimeZone utc("UTC");
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setDate(QzDate(1975, 1, 1, 0, 0, 0), Qz_DATE_MODIFY);
    uint32_t const raw = item->getRawDosDateTime();
    EXPECT_EQ(raw >> 25, 95u);
    EXPECT_EQ((raw >> 16) & 0x1FF, (1u << 5) | 1u);
    EXPECT_EQ(raw & 0xFFFF, 0u);

    item->setDate(QzDate(2024, 6, 30, 13, 45, 59), Qz_DATE_MODIFY);
    EXPECT_EQ(item->getRawDosDateTime(), item->getDate(Qz_DATE_MODIFY).getDosDateTime());
}

}  // namespace
