/*
 * Pins down how QzStat ties its values to the bits of a usage mask: a numeric getter reads 0 while
 * its bit is off, although the stored value stays. Records are filled from a struct stat, by
 * single setters, by init or by copy, and then read back through the getters. Two starting points
 * recur: QzStat() begins with mask 0xFFFF, while QzStat(nullptr, 0) begins with 0 and so shows
 * exactly which bits a call turns on. The file system fixture repeats the struct stat rules on a
 * real temporary folder and link, which it removes after each test.
 */
#include "foundation/fstypes/QzStat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cwchar>
#include <string>

namespace {

// Copies the characters so that EXPECT_EQ compares contents; two bare wchar_t pointers would be
// compared by address. The copy ends at the first terminator, so storage beyond the text does not
// count.
std::wstring text(QzString const& s) {
    return static_cast<wchar_t const*>(s);
}

// Every bit a POSIX status record fills, the device bit aside.
constexpr uint16_t kPosixBits = 0x05AE;

// Every numeric field reads 0 (through the gated getters).
void expectNumbersZero(QzStat const& s) {
    // A 0 here can come from the stored field or from a cleared mask bit. To prove that the fields
    // themselves are 0, the bits must be on first, as the init test arranges with
    // setUsageMask(0xFFFF).
    EXPECT_EQ(s.getAttributes(), 0u);
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_EQ(s.getGroupID(), 0u);
    EXPECT_EQ(s.getUserID(), 0u);
    EXPECT_EQ(s.getMajorDevice(), 0u);
    EXPECT_EQ(s.getMinorDevice(), 0u);
    EXPECT_EQ(s.getLinkCount(), 0u);
}

TEST(QzStatTest, DefaultRecordClaimsEveryFieldAndIsEmpty) {
    QzStat s;
    EXPECT_EQ(s.getUsageMask(), 0xFFFF);
    EXPECT_FALSE(s.isFolder());
    expectNumbersZero(s);
    EXPECT_FALSE(s.getModifyDate().isSet());
    EXPECT_TRUE(s.getName().isEmpty());
    EXPECT_TRUE(s.getComment().isEmpty());
    EXPECT_TRUE(s.getLinkName().isEmpty());
}

// Filling from synthetic POSIX records: one row per file type.
struct PosixCase {
    char const* label;
    mode_t mode;
    off_t size;
    dev_t rdev;
    // The mode sits in the upper 16 bits and the DOS bits in the lower 16. A folder with 0755 has
    // mode 0x41ED, and the DOS folder bit 0x10 makes the word 0x41ED0010.
    uint32_t wantAttributes;
    uint64_t wantSize;
    bool wantDevice;
    uint32_t wantMajor;
    uint32_t wantMinor;
};

class QzStatPosixTest : public testing::TestWithParam<PosixCase> {};

TEST_P(QzStatPosixTest, FillsFromStatusRecord) {
    PosixCase const& c = GetParam();
    // The braces zero the whole record, so the fields not assigned below hold 0 and not leftover
    // stack contents.
    struct stat st {};
    st.st_mode = c.mode;
    st.st_size = c.size;
    st.st_rdev = c.rdev;
    st.st_atime = 1000000001;
    st.st_mtime = 1000000002;
    st.st_ctime = 1000000003;
    st.st_uid = 501;
    st.st_gid = 20;
    st.st_nlink = 3;

    QzStat s(st);
    // kPosixBits is 0x0002 attributes, 0x0004 access, 0x0008 modify, 0x0020 size, 0x0080 group,
    // 0x0100 user and 0x0400 link count. A device adds 0x0200, which gives 0x07AE.
    EXPECT_EQ(s.getUsageMask(), kPosixBits | (c.wantDevice ? 0x0200 : 0));
    EXPECT_EQ(s.getAttributes(), c.wantAttributes);
    EXPECT_EQ(s.getSize(), c.wantSize);
    EXPECT_EQ(s.getMajorDevice(), c.wantMajor);
    EXPECT_EQ(s.getMinorDevice(), c.wantMinor);
    EXPECT_EQ(s.getAccessDate().getStdTime64(), 1000000001);
    EXPECT_EQ(s.getModifyDate().getStdTime64(), 1000000002);
    // st_ctime is the status change, not the creation: never used.
    EXPECT_FALSE(s.getCreateDate().isSet());
    EXPECT_EQ(s.getUserID(), 501u);
    EXPECT_EQ(s.getGroupID(), 20u);
    EXPECT_EQ(s.getLinkCount(), 3u);
}

// Only the regular file keeps st_size: the folder's 4096, the link's 11 and the devices' 77 must
// read 0. Minor 70000 exceeds 65535, so a minor cut to 16 bits would show up as 4464. The labels
// become test names and must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    FileTypes, QzStatPosixTest,
    testing::Values(PosixCase{"regular", S_IFREG | 0644, 1234, 0, 0x81A40000, 1234, false, 0, 0},
                    PosixCase{"folder", S_IFDIR | 0755, 4096, 0, 0x41ED0010, 0, false, 0, 0},
                    PosixCase{"symlink", S_IFLNK | 0777, 11, 0, 0xA1FF0000, 0, false, 0, 0},
                    PosixCase{"fifo", S_IFIFO | 0600, 0, 0, 0x11800000, 0, false, 0, 0},
                    PosixCase{"socket", S_IFSOCK | 0755, 0, 0, 0xC1ED0000, 0, false, 0, 0},
                    PosixCase{"chardev", S_IFCHR | 0666, 77, makedev(1, 3), 0x21B60000, 0, true, 1,
                              3},
                    PosixCase{"blockdev", S_IFBLK | 0660, 77, makedev(259, 70000), 0x61B00000, 0,
                              true, 259, 70000}),
    [](testing::TestParamInfo<PosixCase> const& info) { return info.param.label; });

TEST(QzStatTest, StatusRecordKeepsNameCommentCreateDateAndLinkBit) {
    QzStat s;
    s.setName(L"kept", QZ_COUNT_ALL);
    s.setComment(L"note", QZ_COUNT_ALL);
    s.setCreateDate(QzDate(42ull));
    s.setLinkName(L"target", QZ_COUNT_ALL);
    // Gives the assignment below a device to drop, since a regular file must clear bit 0x0200
    // again.
    s.setDevice(8, 1);

    struct stat st {};
    st.st_mode = S_IFREG | 0600;
    st.st_size = 5;
    // Refills the object in place. Replacing it with a fresh record would lose the name, comment
    // and create date checked next.
    s = st;

    EXPECT_EQ(text(s.getName()), L"kept");
    EXPECT_EQ(text(s.getComment()), L"note");
    EXPECT_EQ(s.getCreateDate().getStdTime64(), 42);
    // The target is emptied, but whether it is valid stays the caller's call.
    EXPECT_TRUE(s.getLinkName().isEmpty());
    // The mask starts at 0xFFFF and loses the device bit alone, which leaves 0xFDFF with the link
    // bit 0x0800 still on.
    EXPECT_EQ(s.getUsageMask(), 0xFFFF & ~0x0200);
    EXPECT_EQ(s.getMajorDevice(), 0u);
    EXPECT_EQ(s.getSize(), 5u);
}

TEST(QzStatTest, LinkCountKeepsLow16Bits) {
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    // 0x12345 is 74565; without the bits above the low 16 it is 0x2345, or 9029. The count wraps
    // and is not clamped to 65535.
    st.st_nlink = 0x12345;
    EXPECT_EQ(QzStat(st).getLinkCount(), 0x2345u);
}

// The same rules against what the kernel reports for a real folder and link.
class QzStatFileSystemTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array and not a string literal.
        char templ[] = "/tmp/qzstat-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        link = folder + "/link";
        // The target need not exist, because the test reads the link itself with lstat. Its 14
        // characters give the link a size that the record must ignore.
        ASSERT_EQ(symlink("some/where/far", link.c_str()), 0);
    }
    void TearDown() override {
        // The link goes first, since rmdir removes only an empty folder. TearDown also runs after
        // a failed SetUp; a link that was never made just makes unlink fail.
        unlink(link.c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::string link;
};

TEST_F(QzStatFileSystemTest, FolderHasDosBitAndNoSize) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    QzStat s(st);
    // Computed from the mode the kernel reports, because special bits can depend on where the
    // folder is made. Mode 0x41C0 (0700) gives 0x41C00010.
    EXPECT_EQ(s.getAttributes(), (static_cast<uint32_t>(st.st_mode) << 16) | 0x10);
    EXPECT_EQ(s.getAttributes() >> 16 & 0xF000, 0x4000u);
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_EQ(s.getUsageMask(), kPosixBits);
    EXPECT_TRUE(s.isFolder());
    EXPECT_EQ(s.getModifyDate().getStdTime64(), st.st_mtime);
}

TEST_F(QzStatFileSystemTest, SymbolicLinkHasNoSizeAndNoDosBits) {
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    // With a size of 0 in the status record, the 0 expected below would prove nothing.
    ASSERT_GT(st.st_size, 0);
    QzStat s(st);
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_EQ(s.getAttributes() & 0xFFFF, 0u);
    EXPECT_EQ(s.getAttributes() >> 16 & 0xF000, 0xA000u);
    EXPECT_FALSE(s.isFolder());
}

// setName and setLinkName share one rule, each with its own bit.
struct TextSetter {
    char const* label;
    void (QzStat::*set)(wchar_t const*, uint32_t);
    QzString const& (QzStat::*get)() const;
    uint16_t bit;
};

class QzStatTextTest : public testing::TestWithParam<TextSetter> {};

// The bit follows the outcome: non-empty text sets it, while a count of 0 or a null pointer
// empties the text and clears it. A null pointer wins over its count, as the row with count 5
// shows.
TEST_P(QzStatTextTest, CountsAndNullsDecideTextAndBit) {
    TextSetter const& t = GetParam();
    struct Row {
        wchar_t const* in;
        uint32_t count;
        wchar_t const* want;
        bool bit;
    };
    Row const rows[] = {
        {L"abcdef", QZ_COUNT_ALL, L"abcdef", true},
        {L"abcdef", 3, L"abc", true},
        {L"x", 0, L"", false},
        {nullptr, 5, L"", false},
        {nullptr, 0, L"", false},
    };
    for (Row const& r : rows) {
        // Starts at mask 0 and then stores "previous", so the empty rows have an old text to
        // remove and a set bit to clear.
        QzStat s(nullptr, 0);
        (s.*t.set)(L"previous", QZ_COUNT_ALL);
        (s.*t.set)(r.in, r.count);
        EXPECT_EQ(text((s.*t.get)()), r.want) << r.count;
        EXPECT_EQ((s.getUsageMask() & t.bit) != 0, r.bit) << r.count;
        EXPECT_EQ(s.getUsageMask() & ~t.bit, 0) << "no other bit is touched";
    }
}

// The source pointer points into the string being replaced. A setter that released or overwrote
// its storage before taking the four characters would lose the text.
TEST_P(QzStatTextTest, AcceptsItsOwnTextAsSource) {
    TextSetter const& t = GetParam();
    QzStat s;
    (s.*t.set)(L"selfsame", QZ_COUNT_ALL);
    (s.*t.set)(static_cast<wchar_t const*>((s.*t.get)()), 4);
    EXPECT_EQ(text((s.*t.get)()), L"self");
}

INSTANTIATE_TEST_SUITE_P(
    NameAndLink, QzStatTextTest,
    testing::Values(TextSetter{"name", &QzStat::setName, &QzStat::getName, 0x0001},
                    TextSetter{"linkName", &QzStat::setLinkName, &QzStat::getLinkName, 0x0800}),
    [](testing::TestParamInfo<TextSetter> const& info) { return info.param.label; });

// Unlike the name and link setters, setComment turns on 0x0040 even for a null pointer and count
// 0.
TEST(QzStatTest, CommentBitIsSetEvenForNothing) {
    QzStat s(nullptr, 0);
    s.setComment(L"old", QZ_COUNT_ALL);
    s.setComment(nullptr, 0);
    EXPECT_TRUE(s.getComment().isEmpty());
    EXPECT_EQ(s.getUsageMask(), 0x0040);
    s.setComment(L"remark", 3);
    EXPECT_EQ(text(s.getComment()), L"rem");
}

// The two-argument form computes (mask & ~select) | bits. In the first row 0x0007 without 0x0003
// is 0x0004, and adding 0x0020 gives 0x0024.
TEST(QzStatTest, UsageMaskSelectReplacesOnlySelectedBits) {
    struct Row {
        uint16_t start, bits, select, want;
    };
    Row const rows[] = {
        {0x0007, 0x0020, 0x0003, 0x0024},  // bits outside select are set too
        {0x0007, 0x0001, 0x0003, 0x0005},
        {0xFFFF, 0x0000, 0xF000, 0x0FFF},
        {0x1234, 0x0000, 0x0000, 0x1234},
    };
    for (Row const& r : rows) {
        QzStat s;
        s.setUsageMask(r.start);
        s.setUsageMask(r.bits, r.select);
        EXPECT_EQ(s.getUsageMask(), r.want) << std::hex << r.start << " " << r.bits;
    }
}

TEST(QzStatTest, GatedGettersReadZeroWithoutTheirBit) {
    QzStat s;
    s.setAttributes(0x41ED0010);
    s.setSize(99);
    s.setGroupID(7);
    s.setUserID(8);
    s.setDevice(4, 5);
    s.setLinkCount(2);
    s.setName(L"n", QZ_COUNT_ALL);
    // Hides the stored values without erasing them; the second half brings them back by turning
    // their bits on again.
    s.setUsageMask(0);

    EXPECT_FALSE(s.isFolder());
    expectNumbersZero(s);
    EXPECT_EQ(text(s.getName()), L"n");  // not gated

    s.setUsageMask(0x0782);  // attributes, group, user, device, link count
    EXPECT_EQ(s.getAttributes(), 0x41ED0010u);
    EXPECT_EQ(s.getGroupID(), 7u);
    EXPECT_EQ(s.getUserID(), 8u);
    EXPECT_EQ(s.getMajorDevice(), 4u);
    EXPECT_EQ(s.getMinorDevice(), 5u);
    EXPECT_EQ(s.getLinkCount(), 2u);
}

// From mask 0, a setter that touched a foreign bit would fail the exact comparison.
// setFolder(false) has nothing to clear here, yet it still sets the attribute bit.
TEST(QzStatTest, SettersSetOnlyTheirOwnBit) {
    struct Row {
        char const* label;
        void (*set)(QzStat&);
        uint16_t bit;
    };
    Row const rows[] = {
        {"attributes", [](QzStat& s) { s.setAttributes(1); }, 0x0002},
        {"access", [](QzStat& s) { s.setAccessDate(QzDate(1ull)); }, 0x0004},
        {"modify", [](QzStat& s) { s.setModifyDate(QzDate(1ull)); }, 0x0008},
        {"create", [](QzStat& s) { s.setCreateDate(QzDate(1ull)); }, 0x0010},
        {"size", [](QzStat& s) { s.setSize(1); }, 0x0020},
        {"group", [](QzStat& s) { s.setGroupID(1); }, 0x0080},
        {"user", [](QzStat& s) { s.setUserID(1); }, 0x0100},
        {"device", [](QzStat& s) { s.setDevice(1, 1); }, 0x0200},
        {"links", [](QzStat& s) { s.setLinkCount(1); }, 0x0400},
        {"folder", [](QzStat& s) { s.setFolder(false); }, 0x0002},
    };
    for (Row const& r : rows) {
        QzStat s(nullptr, 0);
        r.set(s);
        EXPECT_EQ(s.getUsageMask(), r.bit) << r.label;
    }
}

TEST(QzStatTest, DateKindsSelectTheirFieldAndBit) {
    struct Row {
        Qz_DATE_TYPE type;
        uint16_t bit;
        QzDate (QzStat::*get)() const;
    };
    Row const rows[] = {
        {Qz_DATE_ACCESS, 0x0004, &QzStat::getAccessDate},
        {Qz_DATE_MODIFY, 0x0008, &QzStat::getModifyDate},
        {Qz_DATE_CREATE, 0x0010, &QzStat::getCreateDate},
    };
    for (Row const& r : rows) {
        QzStat s(nullptr, 0);
        s.setDate(QzDate(777ull), r.type);
        EXPECT_EQ(s.getUsageMask(), r.bit);
        EXPECT_EQ((s.*r.get)().getStdTime64(), 777);
        // The 5 is a marker: getDate must replace it while the bit is on and leave it alone once
        // the bit is off, so a caller keeps its own default.
        QzDate out(5ull);
        s.getDate(out, r.type);
        EXPECT_EQ(out.getStdTime64(), 777);

        // Without its bit the field is kept but not handed out.
        s.setUsageMask(0);
        QzDate untouched(5ull);
        s.getDate(untouched, r.type);
        EXPECT_EQ(untouched.getStdTime64(), 5);
    }
}

TEST(QzStatTest, UnknownDateKindChangesNothing) {
    QzStat s;
    s.setModifyDate(QzDate(10ull));
    s.setUsageMask(0x0008);
    // A value outside the three kinds. The modify date is stored and valid, so a fallback to it
    // would hand out 10 where the 5 must stay.
    auto const odd = static_cast<Qz_DATE_TYPE>(3);
    s.setDate(QzDate(99ull), odd);
    EXPECT_EQ(s.getUsageMask(), 0x0008);
    EXPECT_EQ(s.getModifyDate().getStdTime64(), 10);
    QzDate out(5ull);
    s.getDate(out, odd);
    EXPECT_EQ(out.getStdTime64(), 5);
}

// The type is compared as a whole nibble: a socket's 0xC1ED masked with 0xF000 is 0xC000, whereas
// testing the 0x4000 bit alone would call it a folder.
TEST(QzStatTest, FolderTestReadsTypeFieldAndDosBit) {
    struct Row {
        uint32_t attributes;
        bool folder;
    };
    Row const rows[] = {
        {0x41ED0000, true},   // Unix folder
        {0x00000010, true},   // DOS folder bit alone
        {0x81A40010, true},   // the DOS bit wins
        {0xC1ED0000, false},  // a socket's type has the 0x4000 bit but is no folder
        {0x61B00000, false},  // block device, likewise
        {0x81A40020, false},
    };
    for (Row const& r : rows) {
        QzStat s;
        s.setAttributes(r.attributes);
        EXPECT_EQ(s.isFolder(), r.folder) << std::hex << r.attributes;
    }
}

TEST(QzStatTest, SetFolderReplacesTypeAndKeepsPermissions) {
    struct Row {
        bool folder;
        uint32_t before;
        uint32_t after;
    };
    // Turning a folder on replaces the type nibble and adds 0x10, so 0x81A4 keeps 0x01A4 and
    // becomes 0x41A4. A word of 0 or just 0x10 has no permissions to keep and becomes 0x41FF0000.
    // Turning it off clears 0x10 and drops the type only where that was the Unix folder type.
    Row const rows[] = {
        {true, 0x00000000, 0x41FF0000},  {true, 0x00000010, 0x41FF0000},
        {true, 0x81A40000, 0x41A40010},  // regular file 0644: type replaced, not ORed
        {true, 0xA1FF0000, 0x41FF0010},  // symlink
        {true, 0xC1ED0000, 0x41ED0010},  // socket
        {true, 0x00000021, 0x40000031},  // DOS bits only: kept, folder added
        {true, 0x41ED0010, 0x41ED0010},  {false, 0x41ED0010, 0x01ED0000},
        {false, 0x41FF0000, 0x01FF0000}, {false, 0x00000031, 0x00000021},
        {false, 0x81A40010, 0x81A40000},  // not a Unix folder: type kept
        {false, 0xC1ED0000, 0xC1ED0000},
    };
    for (Row const& r : rows) {
        QzStat s(nullptr, 0);
        s.setAttributes(r.before);
        // setFolder has to work from the stored word; through the gated getter it would see 0 here
        // and lose the permissions.
        s.setUsageMask(0);
        s.setFolder(r.folder);
        EXPECT_EQ(s.getUsageMask(), 0x0002);
        EXPECT_EQ(s.getAttributes(), r.after) << std::hex << r.before;
        EXPECT_EQ(s.isFolder(), r.folder) << std::hex << r.before;
    }
}

// setDevice sets the size field to 0 but leaves the bit from setSize on, so 0x0020 and 0x0200 give
// 0x0220.
TEST(QzStatTest, DeviceZeroesSizeButKeepsItsBit) {
    QzStat s(nullptr, 0);
    s.setSize(100);
    s.setDevice(3, 7);
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_EQ(s.getUsageMask(), 0x0220);
    EXPECT_EQ(s.getMajorDevice(), 3u);
    EXPECT_EQ(s.getMinorDevice(), 7u);
}

TEST(QzStatTest, InitStampsSelectedDatesWithOneReading) {
    QzStat s;
    s.setName(L"old", QZ_COUNT_ALL);
    s.setCreateDate(QzDate(12ull));
    s.setComment(L"c", QZ_COUNT_ALL);
    s.setLinkName(L"l", QZ_COUNT_ALL);
    s.setAttributes(0x81A40000);
    s.setSize(5);
    s.setGroupID(1);
    s.setUserID(2);
    s.setDevice(3, 4);
    s.setLinkCount(6);

    // The readings before and after bracket the one init takes, so the test holds even if the
    // second changes in between.
    long long const before = QzDate::currentTime().getStdTime64();
    // 0x000C selects access and modify. With a null name the mask becomes exactly this value,
    // while the texts and the create date stay stored.
    s.init(nullptr, 0x000C);
    long long const after = QzDate::currentTime().getStdTime64();

    EXPECT_EQ(s.getUsageMask(), 0x000C);
    EXPECT_EQ(s.getAccessDate(), s.getModifyDate());
    EXPECT_GE(s.getModifyDate().getStdTime64(), before);
    EXPECT_LE(s.getModifyDate().getStdTime64(), after);
    EXPECT_EQ(s.getCreateDate().getStdTime64(), 12);
    EXPECT_EQ(text(s.getName()), L"old");
    EXPECT_EQ(text(s.getComment()), L"c");
    EXPECT_EQ(text(s.getLinkName()), L"l");

    // The numbers are zero in the fields, not merely hidden by the mask.
    s.setUsageMask(0xFFFF);
    expectNumbersZero(s);
}

TEST(QzStatTest, InitWithNameSetsNameBit) {
    QzStat s;
    s.setAccessDate(QzDate(3ull));
    // A name adds bit 0x0001, so 0x0010 becomes 0x0011. The access date is not selected and keeps
    // its 3.
    s.init(L"fresh", 0x0010);
    EXPECT_EQ(text(s.getName()), L"fresh");
    EXPECT_EQ(s.getUsageMask(), 0x0011);
    EXPECT_TRUE(s.getCreateDate().isSet());
    EXPECT_EQ(s.getAccessDate().getStdTime64(), 3);

    QzStat made(L"built", 0x0020);
    EXPECT_EQ(text(made.getName()), L"built");
    EXPECT_EQ(made.getUsageMask(), 0x0021);
    EXPECT_FALSE(made.getModifyDate().isSet());
}

TEST(QzStatTest, CopyTakesOnlyValidFieldsAndOrsTheMask) {
    QzStat source(nullptr, 0);
    source.setName(L"from", QZ_COUNT_ALL);
    source.setSize(1000);
    source.setModifyDate(QzDate(50ull));
    source.setUserID(9);
    source.setGroupID(10);                // present in the field ...
    source.setUsageMask(0x1000, 0x0080);  // ... but not valid; plus an unowned bit

    QzStat target(nullptr, 0);
    target.setGroupID(4);
    target.setComment(L"mine", QZ_COUNT_ALL);
    target.setAccessDate(QzDate(20ull));
    // Fields valid in the source overwrite the target's, and the others keep the target's value.
    // The masks are ORed, so the target's group, comment and access bits survive, for 0x11ED in
    // all.
    target.copy(source);

    EXPECT_EQ(text(target.getName()), L"from");
    EXPECT_EQ(target.getSize(), 1000u);
    EXPECT_EQ(target.getModifyDate().getStdTime64(), 50);
    EXPECT_EQ(target.getUserID(), 9u);
    EXPECT_EQ(target.getGroupID(), 4u);
    EXPECT_EQ(text(target.getComment()), L"mine");
    EXPECT_EQ(target.getAccessDate().getStdTime64(), 20);
    EXPECT_EQ(target.getUsageMask(),
              0x0001 | 0x0020 | 0x0008 | 0x0100 | 0x1000 | 0x0080 | 0x0040 | 0x0004);

    // The copy is deep: changing the source later leaves the target alone.
    source.getName().getBuffer()[0] = L'X';
    EXPECT_EQ(text(target.getName()), L"from");
}

TEST(QzStatTest, CopyOfDeviceClearsSize) {
    QzStat source(nullptr, 0);
    source.setDevice(8, 16);
    QzStat target(nullptr, 0);
    target.setSize(4096);
    // The source has no size bit, yet the target's 4096 must go, because a copied device zeroes
    // the size just as setDevice does.
    target.copy(source);
    EXPECT_EQ(target.getMajorDevice(), 8u);
    EXPECT_EQ(target.getMinorDevice(), 16u);
    EXPECT_EQ(target.getSize(), 0u);
    EXPECT_EQ(target.getUsageMask(), 0x0220);
}

TEST(QzStatTest, CopyOfTextsStopsAtTheirTerminator) {
    QzStat source(nullptr, 0);
    source.setLinkName(L"to/target", QZ_COUNT_ALL);
    source.getLinkName().truncate(2);  // storage larger than the text
    QzStat target(nullptr, 0);
    // Takes the two characters and not the source's larger storage, which the smaller capacity
    // below proves.
    target.copy(source);
    EXPECT_EQ(text(target.getLinkName()), L"to");
    EXPECT_LT(target.getLinkName().capacityBytes(), source.getLinkName().capacityBytes());
}

TEST(QzStatTest, CopyOfItselfChangesNothing) {
    QzStat s(nullptr, 0);
    s.setName(L"same", QZ_COUNT_ALL);
    s.setSize(3);
    // The name must survive being its own source.
    s.copy(s);
    EXPECT_EQ(text(s.getName()), L"same");
    EXPECT_EQ(s.getSize(), 3u);
    EXPECT_EQ(s.getUsageMask(), 0x0021);
}

}  // namespace
