// The ARJ reader over archives built byte by byte: names, kinds, modes and
// dates by host, the header search behind a stub, every method's data with
// its CRC-32, files split over volumes, and damage of every kind ending in
// an error, never in a shorter listing or a short file.
#include "formats/ArjExtractArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/ArjArchiveItem.h"
#include "formats/SuffixMultiStream.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/LzhTestSupport.h"
#include "tests/formats/OldFormatsTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using oldfmt::ArjEntry;
using oldfmt::Bytes;
using oldfmt::OpenedReader;

// Packs entries in memory, opens the result with the ARJ reader and compares the listing and the
// extracted bytes with what went in. packed() compresses a text, oldfmt::arjArchive lays the
// entries out, and openBytes puts a reader over the bytes. A test calls load first, then find,
// then extract with the item found. Two results are kept apart: a code, where 0 is success, and a
// check, where 1002 is a CRC mismatch. The volume test goes through files on disk and
// SuffixMultiStream instead.
QzPtr<ExtractArchive> newReader() {
    return QzPtr<ExtractArchive>(ArjExtractArchive::create().get());
}

OpenedReader openBytes(Bytes const& bytes) {
    return OpenedReader::over(newReader(), bytes);
}

// An entry of method 1 to 4 holding plain.
ArjEntry packed(std::string const& name, uint8_t method, std::string const& plain) {
    codectest::Bytes const in(plain.begin(), plain.end());
    // Methods 1 to 3 share one encoder and the kArjShape parameters, so here they differ in the
    // method number alone; method 4 has a bit stream of its own.
    codectest::Bytes const out =
        method == 4 ? lzhtest::encodeArjFast(in) : lzhtest::encode(in, kArjShape);
    ArjEntry e{.name = name, .data = Bytes(out.begin(), out.end()), .method = method};
    // The data field holds packed bytes, so the unpacked size must be given separately, and the
    // CRC is taken over the plain text because the reader checks what it has decoded.
    e.originalSize = static_cast<int64_t>(plain.size());
    e.crc = oldfmt::crc32Of(plain);
    return e;
}

// gtest builds a new fixture object for each test, so every test gets its own empty folder, while
// the locale is set up once for the suite.
class ArjExtractArchiveTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
    testsupport::TempFolder folder;
};

TEST_F(ArjExtractArchiveTest, EveryMethodsDataComesBackWithItsCrcChecked) {
    // 70000 bytes is more than 65535, so a size or position cut to 16 bits would show up as wrong
    // output.
    std::string const plain = oldfmt::mixedText(70000, 3);
    std::vector<ArjEntry> entries = {ArjEntry{.name = "stored.txt", .data = "just stored\n"}};
    for (uint8_t m = 1; m <= 4; ++m)
        entries.push_back(packed("m" + std::to_string(m) + ".txt", m, plain));
    OpenedReader open = openBytes(oldfmt::arjArchive(entries));
    ASSERT_EQ(open.load(), 0u);
    // The stored entry is first in the archive but last here: names() returns the names sorted,
    // not in archive order.
    EXPECT_EQ(open.names(), (std::vector<std::wstring>{L"m1.txt", L"m2.txt", L"m3.txt", L"m4.txt",
                                                       L"stored.txt"}));
    OpenedReader::Extracted const stored = open.extract(open.find(L"stored.txt"));
    EXPECT_EQ(stored.bytes, "just stored\n");
    EXPECT_EQ(stored.check, 0u);
    for (wchar_t const* name : {L"m1.txt", L"m2.txt", L"m3.txt", L"m4.txt"})
        open.expectDecoded(name, plain);
    QzString method;
    EXPECT_EQ(std::wstring(open.find(L"m4.txt")->getCompressMethodName(method, 0)), L"ARJ 4");
}

TEST_F(ArjExtractArchiveTest, NamesKindsModesAndDatesFollowTheHost) {
    // The explicit length 2 keeps the zero byte, which a plain C string would drop. In the third
    // byte the top three bits give the kind of link and the low five the length of the text: 2 <<
    // 5 | 6 is 0x46, a symbolic link with the 6 characters of "target". The next line has kind 1,
    // a hard link, and length 8 for "unix/reg".
    Bytes const link = Bytes("U\0", 2) + static_cast<char>(2 << 5 | 6) + "target";
    Bytes const hard = Bytes("U\0", 2) + static_cast<char>(1 << 5 | 8) + "unix/reg";
    std::vector<ArjEntry> const entries = {
        {.name = "unix/reg", .data = "r", .mode = 0x1000 | 0644, .time = 1600000000},
        {.name = "unix/dir", .fileType = 3, .mode = 0x2000 | 0755},
        {.name = "unix/link", .mode = 0x4000 | 0777, .extended = {link}},
        {.name = "unix/hard", .fileType = 6, .mode = 0x1000 | 0644, .extended = {hard}},
        // MS-DOS: "\" between folders, attribute bits, a local MS-DOS date.
        {.name = "dos\\sub\\FILE.TXT",
         .data = "d",
         .host = 0,
         .mode = 0x20,
         .time = (41u << 25) | (1u << 21) | (2u << 16)},
        {.name = "dos\\FOLDER", .host = 0, .fileType = 3, .mode = 0x10},
        {.name = "../escape", .data = "x"},
    };
    OpenedReader open = openBytes(oldfmt::arjArchive(entries));
    ASSERT_EQ(open.load(), 0u);
    QzArchiveItem* const reg = open.find(L"unix/reg");
    ASSERT_TRUE(reg);
    // The upper 16 bits hold the Unix mode and the lower 16 the MS-DOS attributes. The entry's
    // 0x1000 becomes the regular file type 0x8000, and with 0644 (0x1A4) that gives 0x81A4.
    EXPECT_EQ(reg->getAttributes(), 0x81A40000u);
    EXPECT_EQ(reg->getDate(Qz_DATE_MODIFY).getStdTime(), 1600000000);
    QzArchiveItem* const dir = open.find(L"unix/dir");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->getFlags() & QzItemFlag::Folder);
    QzArchiveItem* const linkItem = open.find(L"unix/link");
    ASSERT_TRUE(linkItem);
    // The 0x4000 of the entry turns into the Unix link type 0120000, with the permissions 0777
    // kept.
    EXPECT_EQ(linkItem->getAttributes() >> 16, 0120777u);
    QzString target;
    EXPECT_EQ(qzQuery<QzSHLink>(linkItem)->getLinkInfo(target), Qz_LINK_SYMBOLIC);
    EXPECT_EQ(std::wstring(target.c_str()), L"target");
    QzArchiveItem* const hardItem = open.find(L"unix/hard");
    ASSERT_TRUE(hardItem);
    // A hard link leads to the very item listed earlier, so the pointers are compared and not the
    // names.
    EXPECT_EQ(qzQuery<QzSHLink>(hardItem)->getLinkedItem(0), reg);
    QzArchiveItem* const dos = open.find(L"dos/sub/FILE.TXT");
    ASSERT_TRUE(dos);
    // An MS-DOS entry has no Unix mode, so the upper half is a plain 0666 (0x1B6), and the
    // attribute byte 0x20 is carried over in the lower half.
    EXPECT_EQ(dos->getAttributes(), 0x01B60020u);
    // The upper half of the 32-bit time is the date: 41 years after 1980, month 1, day 2, so 2
    // January 2021. The lower half, the time of day, is 0.
    EXPECT_EQ(
        dos->getDate(Qz_DATE_MODIFY),
        QzDate(static_cast<unsigned short>(41 << 9 | 1 << 5 | 2), static_cast<unsigned short>(0)));
    QzArchiveItem* const folderItem = open.find(L"dos/FOLDER");
    ASSERT_TRUE(folderItem);
    EXPECT_TRUE(folderItem->getFlags() & QzItemFlag::Folder);
    // The listed form of "../escape" is not pinned here; it is enough that one of the listed items
    // carries the flag.
    bool climbs = false;
    for (std::wstring const& name : open.names())
        if (QzArchiveItem* item = open.find(name.c_str()))
            climbs = climbs || (item->getFlags() & QzItemFlag::NameClimbs);
    EXPECT_TRUE(climbs) << "the '..' entry is marked for the extraction path to refuse";
}

TEST_F(ArjExtractArchiveTest, TheFirstHeaderIsFoundBehindAStubOfUpTo500000Bytes) {
    Bytes const archive = oldfmt::arjArchive({ArjEntry{.name = "a", .data = "A"}});
    // A candidate id whose CRC is wrong comes first and is passed over.
    Bytes decoy = "\x60\xEA";
    // The size field says 40, and the 44 bytes after it fill a header of 40 bytes and the 4 bytes
    // of its CRC. The candidate is therefore complete, and only the CRC can turn it down.
    oldfmt::le16(decoy, 40);
    decoy += Bytes(44, 'j');
    // The largest stub puts the true header at 400000 + 48 bytes, still inside the search range.
    for (size_t stub : {size_t{0}, size_t{1000}, size_t{400000}}) {
        SCOPED_TRACE(stub);
        OpenedReader open = openBytes(Bytes(stub, 'M') + decoy + archive);
        ASSERT_EQ(open.load(), 0u);
        EXPECT_EQ(open.extract(open.find(L"a")).bytes, "A");
    }
    // Here the header lies 100 bytes past the limit, so it counts as not found: code 1, the same
    // as for text that holds no header at all.
    EXPECT_EQ(openBytes(Bytes(500100, 'M') + archive).load(), 1u);
    EXPECT_EQ(openBytes("not an archive at all").load(), 1u);
}

TEST_F(ArjExtractArchiveTest, DamageIsAnErrorOrAMarkedListingNeverAShortFile) {
    std::string const plain = oldfmt::mixedText(30000, 5);
    std::vector<ArjEntry> entries = {ArjEntry{.name = "one", .data = "first"},
                                     packed("two", 1, plain)};
    Bytes const good = oldfmt::arjArchive(entries);
    // The name follows a fixed part of 30 bytes, and before that stand the 2-byte id and the
    // 2-byte size. Neither "one" nor "first" contains "two", and the next line stops the test if
    // the offset is off.
    size_t const second = good.find("two") - 30 - 4;  // the second local header
    ASSERT_EQ(good.substr(second, 2), "\x60\xEA");

    Bytes badHeader = good;
    // Offset 12 is byte 8 of the basic header, past the 4 bytes of id and size, so the header
    // still has its right length.
    badHeader[second + 12] ^= 0x40;  // inside the basic header: its CRC fails
    EXPECT_EQ(openBytes(badHeader).load(), 1000000u + 1251);
    Bytes badId = good;
    badId[second] = 'X';
    EXPECT_EQ(openBytes(badId).load(), 1000000u + 1251);
    // Cut short, a lone archive is damaged where it ends: the entries before
    // stay, the listing is marked, and no next volume is looked for.
    auto const cutListing = [](Bytes const& bytes, bool twoListed) {
        OpenedReader open = openBytes(bytes);
        EXPECT_EQ(open.load(), 0u);
        // load reports success for a cut archive, so this flag is what tells a caller that the
        // listing may be incomplete.
        EXPECT_NE(open.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged, 0u);
        EXPECT_EQ(open.extract(open.find(L"one")).bytes, "first");
        EXPECT_EQ(open.find(L"two") != nullptr, twoListed);
    };
    // The first cut ends inside the 4 bytes of id and size, the second 16 bytes into the basic
    // header. Neither leaves enough to list "two".
    for (size_t cut : {second + 3, second + 20}) {
        SCOPED_TRACE(cut);
        cutListing(good.substr(0, cut), false);
    }
    // Without the end marker the next header read runs past the end.
    cutListing(oldfmt::arjArchive(entries, 0, false), true);

    // Data: a flipped byte, a flipped CRC, and data cut short.
    Bytes badData = good;
    // The packed data of "two" comes last, followed by just the short end marker, so 100 bytes
    // from the end is still inside it.
    badData[good.size() - 100] ^= 0x10;
    OpenedReader damaged = openBytes(badData);
    ASSERT_EQ(damaged.load(), 0u);
    OpenedReader::Extracted const out = damaged.extract(damaged.find(L"two"));
    // A flipped bit may break the bit stream or may decode to wrong bytes, so either a decoder
    // error or a CRC mismatch is accepted.
    EXPECT_TRUE(out.code != 0 || out.check == 1002u) << out.code << " " << out.check;

    std::vector<ArjEntry> wrongCrc = entries;
    // The data itself is intact, so decoding runs to the end and the mismatch appears in the check
    // alone.
    wrongCrc[1].crc = 12345;
    OpenedReader crc = openBytes(oldfmt::arjArchive(wrongCrc));
    ASSERT_EQ(crc.load(), 0u);
    EXPECT_EQ(crc.extract(crc.find(L"two")).check, 1002u);

    // Data cut short: listed, the listing marked, and the entry fails.
    OpenedReader cutData = openBytes(good.substr(0, good.size() - 200));
    // Cutting 200 bytes takes the end marker and the tail of the packed data but leaves the header
    // of "two" whole, so the entry is still listed.
    ASSERT_EQ(cutData.load(), 0u);
    EXPECT_NE(cutData.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged, 0u);
    EXPECT_NE(cutData.extract(cutData.find(L"two")).code, 0u);
}

TEST_F(ArjExtractArchiveTest, MethodsWithoutDecoderAndEncryptedItems) {
    // Method 7 has no decoder, which matters only when there is data: "empty7" extracts, since the
    // CRC of nothing is 0, "wrong7" fails its CRC, and "data7" gets 1277. "liar" stores 3 bytes
    // but claims 10.
    std::vector<ArjEntry> const entries = {
        {.name = "empty7", .method = 7, .crc = 0},
        {.name = "wrong7", .method = 7, .crc = 99},
        {.name = "data7", .data = "xyz", .method = 7},
        {.name = "garbled", .data = "secret", .flags = 0x01},
        {.name = "liar", .data = "abc", .originalSize = 10},
    };
    OpenedReader open = openBytes(oldfmt::arjArchive(entries));
    ASSERT_EQ(open.load(), 0u);
    OpenedReader::Extracted const empty = open.extract(open.find(L"empty7"));
    EXPECT_EQ(empty.code, 0u);
    EXPECT_EQ(empty.check, 0u);
    EXPECT_EQ(open.extract(open.find(L"wrong7")).check, 1002u);
    EXPECT_EQ(open.extract(open.find(L"data7")).code, 1277u);
    QzArchiveItem* const garbled = open.find(L"garbled");
    // The entry's flag bit 0x01 shows up as item flag 0x200, and extracting the entry ends in code
    // 11.
    EXPECT_TRUE(garbled->getFlags() & 0x200);
    EXPECT_EQ(open.extract(garbled).code, 11u);
    // Stored data whose two sizes differ.
    EXPECT_EQ(open.extract(open.find(L"liar")).code, 404u);
}

TEST_F(ArjExtractArchiveTest, FilesSplitOverVolumesAreJoinedAndEachPartIsChecked) {
    std::string const plain = oldfmt::mixedText(40000, 6);
    std::string const head = plain.substr(0, 15000);
    std::string const tail = plain.substr(15000);
    // Each part is compressed on its own and carries the CRC of its own text, 15000 bytes here and
    // 25000 in the second part.
    ArjEntry first = packed("split.txt", 1, head);
    // Bit 0x04 says the file goes on in the next volume, and 0x08 below says it is continued from
    // the one before. Both parts need the same name.
    first.flags = 0x04;
    ArjEntry second = packed("split.txt", 1, tail);
    second.flags = 0x08;
    ArjEntry more{.name = "after.txt", .data = "in the last volume"};
    auto writeSet = [&](ArjEntry const& part2, bool third) {
        // The second argument sets the main header's flags, where 0x04 announces a further volume.
        testsupport::writeFile(folder.path("set.arj"), oldfmt::arjArchive({first}, 0x04));
        testsupport::writeFile(folder.path("set.a01"),
                               oldfmt::arjArchive({part2}, third ? 0x04 : 0));
        // A volume that ends with a whole file: the main header still says
        // another one follows.
        if (third) testsupport::writeFile(folder.path("set.a02"), oldfmt::arjArchive({more}));
    };
    auto open = [&]() {
        std::wstring const path = testsupport::widen(folder.path("set.arj"));
        QzPtr<SuffixMultiStream> const volumes =
            SuffixMultiStream::create(kArjVolumes, nullptr, path.c_str(), ~uint64_t{0}, 0);
        return OpenedReader(newReader(), QzPtr<QzStream>(static_cast<MultiStream*>(volumes.get())));
    };

    writeSet(second, true);
    {
        OpenedReader set = open();
        ASSERT_EQ(set.load(), 0u);
        EXPECT_EQ(set.names(), (std::vector<std::wstring>{L"after.txt", L"split.txt"}));
        QzArchiveItem* const split = set.find(L"split.txt");
        EXPECT_EQ(split->getSize(), plain.size());
        // The joined item adds up the sizes, 15000 + 25000, but shows the CRC of its last part; no
        // CRC of the whole file is stored.
        EXPECT_EQ(split->getCheckSum(), oldfmt::crc32Of(tail));
        EXPECT_EQ(split->getStreamSegment(0), 0u);
        OpenedReader::Extracted const out = set.extract(split);
        EXPECT_EQ(out.check, 0u);
        EXPECT_TRUE(out.bytes == plain);
        EXPECT_EQ(set.extract(set.find(L"after.txt")).bytes, "in the last volume");
    }
    // A second part whose CRC differs: the first part stays written.
    ArjEntry bad = second;
    bad.crc = 1;
    // The reader from the block above is gone by now, so the files can be rewritten. set.a02 stays
    // on disk, but set.a01 no longer announces a further volume.
    writeSet(bad, false);
    {
        OpenedReader set = open();
        ASSERT_EQ(set.load(), 0u);
        OpenedReader::Extracted const out = set.extract(set.find(L"split.txt"));
        EXPECT_EQ(out.check, 1002u);
        // The first 15000 bytes were delivered before the second part's CRC could fail.
        EXPECT_EQ(out.bytes.substr(0, head.size()), head);
    }
    // The next volume is missing: an error, not a listing of one volume.
    std::filesystem::remove(folder.path("set.a01"));
    // set.arj still announces a successor, and the set.a02 left in the folder does not stand in
    // for the missing volume.
    EXPECT_EQ(open().load(), 1000000u + 203);
}

}  // namespace
