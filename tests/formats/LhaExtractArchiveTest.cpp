// The LHA reader over archives built byte by byte: names, kinds, dates and
// ids from headers of levels 0, 1 and 2, stored and -lh5- to -lh7- data with
// their CRC-16, archives split into volumes at any byte, and damage ending
// in an error rather than a shorter listing or a short file.
#include "formats/LhaExtractArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/LhaArchiveItem.h"
#include "formats/SuffixMultiStream.h"
#include "foundation/fstypes/QzStat.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/LzhTestSupport.h"
#include "tests/formats/OldFormatsTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using oldfmt::Bytes;
using oldfmt::ext;
using oldfmt::LhaEntry;
using oldfmt::OpenedReader;

// The temporary pointer that create() returns ends with this statement, so the pointer to the base
// class has to take its own share of the reader before that.
QzPtr<ExtractArchive> newReader() {
    return QzPtr<ExtractArchive>(LhaExtractArchive::create().get());
}

// Initializes the reader over the bytes but reads no directory yet; a test calls load() before it
// uses names(), find() or extract().
OpenedReader openBytes(Bytes const& bytes) {
    return OpenedReader::over(newReader(), bytes);
}

// A level-2 entry of method "-lhN-" holding plain, named by an extended
// header.
LhaEntry packed(std::string const& name, char method, std::string const& plain) {
    // The method must be one that qzLhaShape knows, since its answer is dereferenced unchecked;
    // the tests pass '4' to '7'.
    codectest::Bytes const in(plain.begin(), plain.end());
    codectest::Bytes const out = lzhtest::encode(in, *qzLhaShape(method));
    LhaEntry e;
    e.method = std::string("-lh") + method + "-";
    e.data = Bytes(out.begin(), out.end());
    // Size and CRC are those of the plain text. Left at -1, lhaHeader would take both from data,
    // which here holds the compressed bytes.
    e.originalSize = static_cast<int64_t>(plain.size());
    e.dataCrc = oldfmt::crc16Of(plain);
    e.extended = {ext(0x01, name)};
    return e;
}

// Method, size and CRC stay at the defaults of LhaEntry, so lhaHeader derives them from data. It
// writes the name field at levels 0 and 1 only, so a level-2 name goes into an extended header
// 0x01. A test adding headers to a level-2 entry must therefore append them; assigning extended
// would drop the name.
LhaEntry stored(int level, std::string const& name, std::string const& data) {
    LhaEntry e;
    e.level = level;
    e.data = data;
    if (level < 2) {
        e.name = name;
    } else {
        e.extended = {ext(0x01, name)};
    }
    return e;
}

// The payload of an extended header 0x50, low byte first: 0100640 is 0x81A0 and gives the bytes A0
// 81.
std::string mode16(uint16_t mode) {
    Bytes b;
    oldfmt::le16(b, mode);
    return b;
}

class LhaExtractArchiveTest : public testing::Test {
  protected:
    // googletest runs this once, before the suite's first test.
    static void SetUpTestSuite() { qzInitLocale(false); }
    // googletest builds a new fixture for each test, so files written here do not reach another
    // test.
    testsupport::TempFolder folder;
};

TEST_F(LhaExtractArchiveTest, StoredAndDecodedDataComeBackWithTheirCrc) {
    // 90000 bytes are more than the 64 KiB window of -lh7-, the largest of the four, so each
    // decoder has to wrap its window.
    std::string const plain = oldfmt::mixedText(90000, 4);
    std::vector<LhaEntry> entries = {stored(2, "plain.txt", "stored bytes\n")};
    for (char m : {'4', '5', '6', '7'})
        entries.push_back(packed(std::string("lh") + m + ".txt", m, plain));
    OpenedReader open = openBytes(oldfmt::lhaArchive(entries));
    ASSERT_EQ(open.load(), 0u);
    // expectDecoded also demands the method id 255 of compressing methods, so the stored entry is
    // checked by hand.
    OpenedReader::Extracted const plainOut = open.extract(open.find(L"plain.txt"));
    EXPECT_EQ(plainOut.bytes, "stored bytes\n");
    // check starts at ~0, so a 0 shows both that the checksum notice came and that it reported a
    // match.
    EXPECT_EQ(plainOut.check, 0u);
    for (wchar_t const* name : {L"lh4.txt", L"lh5.txt", L"lh6.txt", L"lh7.txt"})
        open.expectDecoded(name, plain);
    QzString method;
    EXPECT_EQ(std::wstring(open.find(L"lh6.txt")->getCompressMethodName(method, 0)), L"LHA-lh6-");
}

TEST_F(LhaExtractArchiveTest, NamesComeFromEveryLevelsFields) {
    // In an extended header 0x02 each folder ends in the byte 0xFF, so this is docs/old/.
    Bytes const docsOld = Bytes(
        "docs\xFF"
        "old\xFF");
    // Level 0 has no extended headers: the whole path stands in the name field, and its
    // backslashes must come out as slashes.
    LhaEntry level0 = stored(0, "dos\\path\\zero.txt", "0");
    LhaEntry level1 = stored(1, "one.txt", "1");
    level1.extended = {ext(0x02, docsOld)};
    LhaEntry level2 = stored(2, "readme.txt", "2");
    // Appended behind the 0x01 header from stored(), so the entry has both its name and its
    // folder.
    level2.extended.push_back(ext(0x02, docsOld));
    LhaEntry folderOnly;
    folderOnly.method = "-lhd-";
    folderOnly.extended = {ext(0x02, Bytes("empty\xFF"))};
    LhaEntry nameless;  // no name at all: passed over
    nameless.data = "lost";
    OpenedReader open =
        openBytes(oldfmt::lhaArchive({level0, level1, level2, folderOnly, nameless}));
    ASSERT_EQ(open.load(), 0u);
    // Four named entries give eight names, because docs, docs/old, dos and dos/path exist only as
    // parts of other entries' paths. A folder's full name ends in a slash, while find() below
    // takes the path without one.
    EXPECT_EQ(open.names(), (std::vector<std::wstring>{
                                L"docs/", L"docs/old/", L"docs/old/one.txt", L"docs/old/readme.txt",
                                L"dos/", L"dos/path/", L"dos/path/zero.txt", L"empty/"}));
    QzArchiveItem* const empty = open.find(L"empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->getFlags() & QzItemFlag::Folder);
    EXPECT_EQ(empty->getCompressMethodID(), 0);
    EXPECT_EQ(open.extract(open.find(L"docs/old/readme.txt")).bytes, "2");
}

TEST_F(LhaExtractArchiveTest, KindsModesIdsAndDates) {
    // In a zone away from UTC, a UNIX time wrongly taken as local would come out hours off; under
    // UTC the two readings would agree.
    ScopedTimeZone const zone("America/New_York");
    Bytes ids;
    oldfmt::le16(ids, 20);   // group
    oldfmt::le16(ids, 501);  // user
    Bytes times;
    // Windows file times count 100 ns steps from 1601, and 11644473600 seconds lie between 1601
    // and 1970. 1500000000 thus becomes 13144473600 * 10^7.
    uint64_t const createFt = (1500000000ull + 11644473600ull) * 10000000ull;
    uint64_t const writeFt = (1600000000ull + 11644473600ull) * 10000000ull;
    // Creation comes first, then modification; the third time repeats the second. Each is stored
    // with its low half first.
    for (uint64_t ft : {createFt, writeFt, writeFt}) {
        oldfmt::le32(times, static_cast<uint32_t>(ft));
        oldfmt::le32(times, static_cast<uint32_t>(ft >> 32));
    }
    LhaEntry reg = stored(2, "reg", "r");
    reg.time = 1234567890;  // UNIX time, taken as UTC
    reg.extended.push_back(ext(0x50, mode16(0100640)));
    reg.extended.push_back(ext(0x51, ids));
    LhaEntry windows = stored(2, "win", "w");
    windows.extended.push_back(ext(0x41, times));
    // "-lhd-" marks links too: the UNIX mode decides, and the name holds
    // the target behind "|".
    LhaEntry link;
    link.method = "-lhd-";
    link.extended = {ext(0x01, "lnk|../reg"), ext(0x50, mode16(0120777))};
    // Level 0: a 12-byte extension is a UNIX area, whatever its first byte.
    LhaEntry area = stored(0, "area", "a");
    // The explicit length keeps the zero byte: 2 + 4 + 2 + 2 + 2 makes the 12 bytes that mark the
    // area. As a plain C string it would be one byte short.
    Bytes unixArea("?\0", 2);
    oldfmt::le32(unixArea, 1000000000);
    oldfmt::le16(unixArea, 0100600);
    oldfmt::le16(unixArea, 7);
    oldfmt::le16(unixArea, 8);
    area.level0Extension = unixArea;
    OpenedReader open = openBytes(oldfmt::lhaArchive({reg, windows, link, area}));
    ASSERT_EQ(open.load(), 0u);

    QzArchiveItem* const r = open.find(L"reg");
    ASSERT_TRUE(r);
    // The UNIX mode sits in the upper 16 bits of the attributes.
    EXPECT_EQ(r->getAttributes() >> 16, 0100640u);
    EXPECT_EQ(r->getDate(Qz_DATE_MODIFY).getStdTime(), 1234567890);
    EXPECT_EQ(r->getDate(Qz_DATE_CREATE).getStdTime(), 1234567890) << "none stored: modified";
    QzStat status;
    status.setUsageMask(0xFFFF);
    r->getStat(status, 0, nullptr);
    // The header stores the group first, so swapped fields would show here as 20.
    EXPECT_EQ(status.getUserID(), 501u);
    EXPECT_EQ(status.getGroupID(), 20u);

    QzArchiveItem* const w = open.find(L"win");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->getDate(Qz_DATE_CREATE).getStdTime(), 1500000000);
    EXPECT_EQ(w->getDate(Qz_DATE_MODIFY).getStdTime(), 1600000000);
    EXPECT_EQ(w->getUsageMask() & 0x14, 0x14u);
    QzStat none;
    none.setUsageMask(0xFFFF);
    w->getStat(none, 0, nullptr);
    EXPECT_EQ(none.getUserID(), 0u) << "an id of 0 counts as none";

    QzArchiveItem* const l = open.find(L"lnk");
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->getFlags() & QzItemFlag::Folder);
    QzString target;
    // The stored name "lnk|../reg" is split at the bar: find() knows the entry as "lnk", and the
    // rest is the target.
    EXPECT_EQ(qzQuery<QzSHLink>(l)->getLinkInfo(target), Qz_LINK_SYMBOLIC);
    EXPECT_EQ(std::wstring(target.c_str()), L"../reg");
    // Its data, as a test reads them: none, and their CRC holds.
    OpenedReader::Extracted const linkData = open.extract(l);
    EXPECT_EQ(linkData.code, 0u);
    EXPECT_EQ(linkData.check, 0u);
    EXPECT_EQ(linkData.bytes, "");

    QzArchiveItem* const a = open.find(L"area");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getAttributes() >> 16, 0100600u);
    // The entry's own time field still holds the MS-DOS default of LhaEntry, so this value can
    // only come from the UNIX area.
    EXPECT_EQ(a->getDate(Qz_DATE_MODIFY).getStdTime(), 1000000000);
}

TEST_F(LhaExtractArchiveTest, MethodsWithoutDecoderAreListedButNotExtracted) {
    LhaEntry old = stored(2, "old.bin", "?");
    old.method = "-lh1-";
    LhaEntry large = stored(2, "large.bin", "");
    // Two 64-bit sizes, low half first: the compressed size, 0 like the empty data, then the
    // original one, whose high half of 2 means 2 * 2^32 bytes.
    Bytes sizes;
    oldfmt::le32(sizes, 0);
    oldfmt::le32(sizes, 0);
    oldfmt::le32(sizes, 0);
    oldfmt::le32(sizes, 2);  // 8 GiB
    large.extended.push_back(ext(0x42, sizes));
    OpenedReader open = openBytes(oldfmt::lhaArchive({old, large}));
    ASSERT_EQ(open.load(), 0u);
    QzArchiveItem* const item = open.find(L"old.bin");
    QzString method;
    EXPECT_EQ(std::wstring(item->getCompressMethodName(method, 0)), L"LHA-lh1-");
    // An unknown method does not spoil the listing; the failure waits until extraction.
    EXPECT_EQ(open.extract(item).code, 1277u);
    EXPECT_EQ(open.find(L"large.bin")->getSize(), uint64_t{8} << 30);

    // A compressed size no stream can hold would send the walk back over
    // its own header for ever: damage.
    LhaEntry endless = stored(2, "endless", "e");
    endless.extended.push_back(ext(0x42, Bytes(16, '\xFF')));
    EXPECT_EQ(openBytes(oldfmt::lhaArchive({endless, stored(2, "next", "n")})).load(),
              1000000u + 1276);
}

TEST_F(LhaExtractArchiveTest, TheWalkEndsAtTheEndByteTheInputsEndOrBytesThatAreNoHeader) {
    std::vector<LhaEntry> const two = {stored(2, "a", "A"), stored(1, "b", "B")};
    // Written without the end byte, so that each case's tail alone decides how the walk ends.
    Bytes const listed = oldfmt::lhaArchive(two, false);
    struct Case {
        Bytes tail;
        bool damaged;  // the listing ends on damage, told at the tail's offset
    } const cases[] = {
        {.tail = Bytes(), .damaged = false},
        {.tail = Bytes("\0garbage", 8), .damaged = false},
        {.tail = Bytes("these bytes are no header of any level"), .damaged = true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.tail);
        OpenedReader open = openBytes(listed + c.tail);
        // Even the damaged case loads and keeps both entries; only the archive flag and the notice
        // tell it from the others.
        ASSERT_EQ(open.load(), 0u);
        EXPECT_EQ(open.names(), (std::vector<std::wstring>{L"a", L"b"}));
        EXPECT_EQ((open.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged) != 0, c.damaged);
        // The tail starts where the next header would, so the notice must name the length of the
        // bytes already listed.
        std::wstring const place = L"offset " + std::to_wstring(listed.size());
        bool told = false;
        for (testsupport::Notice const& n : open.listener->notices)
            told |= n.kind == 'e' && n.phase == Qz_PROGRESS_DIR_LOAD && n.text == place &&
                    n.value == QzLhaError::NoItem;
        // Compared both ways: an ordinary ending must not send the notice either.
        EXPECT_EQ(told, c.damaged);
    }
    // An answer of 1 means loadDirectory returned false without throwing. With no entry found,
    // such bytes are not an LHA archive rather than a damaged one.
    EXPECT_EQ(openBytes("").load(), 1u);
    EXPECT_EQ(openBytes("nothing of LHA in here").load(), 1u);
}

TEST_F(LhaExtractArchiveTest, DamageIsAnErrorOrAMarkedListingNeverAShortFile) {
    std::string const plain = oldfmt::mixedText(20000, 9);
    // One entry of each level, so the checksum byte of levels 0 and 1 and the header CRC of level
    // 2 are all put to the test.
    std::vector<LhaEntry> const entries = {stored(1, "first", "1st"), packed("second", '5', plain),
                                           stored(0, "third", "3rd")};
    Bytes const good = oldfmt::lhaArchive(entries);
    size_t const level1 = 0;
    // lhaHeader returns the header with the entry's data behind it, so its size is the distance to
    // the next header.
    size_t const level2 = oldfmt::lhaHeader(entries[0]).size();
    size_t const level0 = level2 + oldfmt::lhaHeader(entries[1]).size();
    struct Case {
        char const* name;
        // Offset of the byte to spoil. In any level, bytes 7 to 10 hold the compressed size and 11
        // to 14 the original one; at level 2 the name starts at 32, behind the 5 bytes of the CRC
        // header and the type byte.
        size_t at;
        uint32_t load;
    } const flips[] = {
        {"level1Sum", level1 + 9, 1000000u + 1276},
        {"level2Crc", level2 + 12, 1000000u + 1276},
        {"level0Sum", level0 + 9, 1000000u + 1276},
        {"level2Name", level2 + 33, 1000000u + 1276},
    };
    for (Case const& c : flips) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        // Flipping one bit changes the byte by 8, which an 8-bit sum cannot miss. In "level2Name"
        // the 'e' of "second" turns into 'm', still a plausible name, so only the header CRC gives
        // it away.
        bad[c.at] ^= 0x08;
        EXPECT_EQ(openBytes(bad).load(), c.load);
    }
    // Cut in a header, a lone file is damaged where it ends: the entries
    // before stay and the listing is marked.
    for (size_t cut : {level2 + 5, level2 + 30, level0 + 10}) {
        SCOPED_TRACE(cut);
        // The cuts fall in the level-2 base header, between the two bytes of a size field in its
        // extended headers, and in the level-0 header.
        OpenedReader open = openBytes(good.substr(0, cut));
        EXPECT_EQ(open.load(), 0u);
        EXPECT_NE(open.reader->getArchiveFlags() & QzArchiveFlag::ListingDamaged, 0u);
        EXPECT_EQ(open.extract(open.find(L"first")).bytes, "1st");
    }
    // Data cut short: listed, then the entry fails; stored data too.
    OpenedReader cutData = openBytes(good.substr(0, level0 - 500));
    ASSERT_EQ(cutData.load(), 0u);
    EXPECT_EQ(cutData.extract(cutData.find(L"second")).code, 405u);
    OpenedReader cutStored =
        openBytes(oldfmt::lhaArchive({stored(2, "s", Bytes(3000, 's'))}).substr(0, 1000));
    // The header takes 35 bytes, which leaves 965 of the 3000 stored bytes.
    ASSERT_EQ(cutStored.load(), 0u);
    EXPECT_EQ(cutStored.extract(cutStored.find(L"s")).code, 405u);
    // A flipped byte in the data, and in the data CRC.
    Bytes badData = good;
    badData[level0 - 300] ^= 0x01;
    OpenedReader data = openBytes(badData);
    ASSERT_EQ(data.load(), 0u);
    OpenedReader::Extracted const out = data.extract(data.find(L"second"));
    // The flipped bit may stop the decoder or merely yield wrong bytes, which the CRC then
    // reports; either outcome counts.
    EXPECT_TRUE(out.code != 0 || out.check == 1002u);
    std::vector<LhaEntry> wrong = entries;
    // lhaHeader sums the header after this value is in place, so the header stays valid and only
    // the data check can fail.
    wrong[2].dataCrc = 4;
    OpenedReader crc = openBytes(oldfmt::lhaArchive(wrong));
    ASSERT_EQ(crc.load(), 0u);
    EXPECT_EQ(crc.extract(crc.find(L"third")).check, 1002u);
}

TEST_F(LhaExtractArchiveTest, AnArchiveSplitIntoVolumesAtAnyByteReadsWhole) {
    std::string const plain = oldfmt::mixedText(30000, 12);
    std::vector<LhaEntry> entries;
    // Each entry starts 1000 bytes further into the text, so the six contents differ in length,
    // from 30000 down to 25000, and a mix-up would show.
    for (int i = 0; i < 6; ++i)
        entries.push_back(packed("file" + std::to_string(i), '6', plain.substr(i * 1000)));
    Bytes const whole = oldfmt::lhaArchive(entries);
    // Cuts inside a header, inside data and between entries.
    std::vector<size_t> const cuts = {37, oldfmt::lhaHeader(entries[0]).size(), whole.size() / 2,
                                      whole.size() - 3};
    // One name more than there are cuts. The first header is 39 bytes long, so the cut at 37 moves
    // its last size field into x.l01; x.l02 starts with the second entry, and x.l04 holds the last
    // 3 bytes. The cuts must ascend, or to - from would wrap.
    char const* const names[] = {"x.lzh", "x.l01", "x.l02", "x.l03", "x.l04"};
    size_t from = 0;
    // Runs once past the last cut, to write the rest of the archive.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t const to = i < cuts.size() ? cuts[i] : whole.size();
        testsupport::writeFile(folder.path(names[i]), whole.substr(from, to - from));
        from = to;
    }
    auto open = [&]() {
        // Only the first volume is named; the stream finds the others by their suffixes. Each call
        // opens the set anew, so the second one meets the folder as it is then.
        std::wstring const path = testsupport::widen(folder.path("x.lzh"));
        QzPtr<SuffixMultiStream> const volumes =
            SuffixMultiStream::create(kLhaVolumes, nullptr, path.c_str(), ~uint64_t{0}, 0);
        return OpenedReader(newReader(), QzPtr<QzStream>(static_cast<MultiStream*>(volumes.get())));
    };
    {
        // The block ends this reader before a volume is removed below.
        OpenedReader set = open();
        ASSERT_EQ(set.load(), 0u);
        ASSERT_EQ(set.names().size(), 6u);
        for (int i = 0; i < 6; ++i) {
            std::wstring const name = L"file" + std::to_wstring(i);
            OpenedReader::Extracted const out = set.extract(set.find(name.c_str()));
            EXPECT_EQ(out.check, 0u) << i;
            // EXPECT_TRUE keeps a mismatch from printing two texts of up to 30000 bytes; the size
            // and the code are shown instead.
            EXPECT_TRUE(out.bytes == plain.substr(i * 1000))
                << i << " " << out.bytes.size() << " " << out.code;
        }
    }
    // A volume missing in the middle: an error, however the walk meets it.
    std::filesystem::remove(folder.path("x.l02"));
    // load() must throw here: 0 would pass the loss off as a full listing, and 1 would call the
    // set no LHA archive.
    uint32_t const missing = open().load();
    EXPECT_TRUE(missing == 1000000u + 203 || missing == 1000000u + 1276) << missing;
}

}  // namespace
