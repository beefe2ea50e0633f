// Dates, attributes and file status of a ZIP entry: which field answers for
// each date, the Unix mode derived from DOS bits, the status taken out and
// put in (NTFS or UNIX field, links, devices, date alignment), ids wider
// than 16 bits, the conversion of Info-ZIP fields read from a local header
// (with link targets from the data), and hostile field lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/model/RecordFields.h"
#include "crypto/CrcTable.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

using testsupport::codeOf;
using Bytes = std::vector<unsigned char>;

class LocaleEnvironment : public ::testing::Environment {
  public:
};
[[maybe_unused]] auto* const kLocale = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

// Ticks of 100 nanoseconds from 1601, where NTFS times begin, to 1970, where the seconds used in
// these tests begin.
constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;
// Three different values, so a reader that swaps modification, access and creation times fails a
// comparison instead of passing by chance.
constexpr uint32_t T1 = 1000000000;  // 2001-09-09
constexpr uint32_t T2 = 1100000000;  // 2004-11-09
constexpr uint32_t T3 = 1200000000;  // 2008-01-10
// Differs from T1, T2 and T3, so an answer equal to it must have come from the header and not from
// an extra field.
QzDate const kHeaderDate(static_cast<unsigned long long>(1300000000));

// Appends the low width bytes of v, lowest byte first: put(b, 0x1234, 2) adds 34 12. Higher bytes
// are dropped silently, and width must not exceed 8, or the shift would reach the size of the
// type.
void put(Bytes& b, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Lays out a 2-byte id, a 2-byte size and the data. Extra fields and the attributes inside an NTFS
// field share this layout, so the builders below nest one block in another. The size is cut to 16
// bits, so data must stay below 65536 bytes for the header to be true.
Bytes block(uint16_t id, Bytes const& data) {
    Bytes out(4 + data.size());
    qzrecord::storeUINT16(out.data(), id);
    qzrecord::storeUINT16(out.data() + 2, static_cast<uint16_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (Bytes const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Zero stays zero, which in an NTFS field means that no time is given. For T1 the result is
// 1000000000 * 10000000 + 116444736000000000 = 126444736000000000; the ull factor keeps the
// product from overflowing 32 bits.
uint64_t fileTime(uint32_t seconds) {
    return seconds ? seconds * 10000000ull + kFileTimeEpoch : 0;
}

// The NTFS field with its time attribute and, before it, other attributes.
Bytes ntfs(uint32_t m, uint32_t a, uint32_t c, uint32_t reserved = 0, Bytes before = {}) {
    Bytes times;
    // The stored order is modification, access, creation, whereas the UNIX field puts access
    // first.
    put(times, fileTime(m), 8);
    put(times, fileTime(a), 8);
    put(times, fileTime(c), 8);
    Bytes data;
    put(data, reserved, 4);
    // These bytes go in as they are, so a caller must pass whole attributes with their own 4-byte
    // headers, as block() makes them.
    data.insert(data.end(), before.begin(), before.end());
    Bytes const attribute = block(0x0001, times);
    data.insert(data.end(), attribute.begin(), attribute.end());
    return block(0x000a, data);
}

// Takes access before modification, the opposite of ntfs(), because the field stores them that
// way. The fixed part is 12 bytes (two times, two 16-bit ids); var follows it and holds a link
// target or a device's two numbers.
Bytes unixField(uint32_t a, uint32_t m, uint16_t uid, uint16_t gid, std::string const& var = "") {
    Bytes data;
    put(data, a, 4);
    put(data, m, 4);
    put(data, uid, 2);
    put(data, gid, 2);
    data.insert(data.end(), var.begin(), var.end());
    return block(0x000d, data);
}

// The flags byte is written as given and is not checked against the number of times, so a test can
// announce more than it supplies: ut(7, {T1}) promises three times and carries one. Bit 1 stands
// for modification, 2 for access and 4 for creation, and the times follow in that order.
Bytes ut(uint8_t flags, std::vector<uint32_t> const& times) {
    Bytes data{flags};
    for (uint32_t t : times)
        put(data, t, 4);
    return block(0x5455, data);
}

// Info-ZIP ids of any width: each given as its little-endian bytes.
Bytes ux(Bytes const& uid, Bytes const& gid) {
    // A version byte of 1 comes first, then each id behind a one-byte length. With two empty ids
    // the data is 1, 0, 0, the form the tests put in a central header to announce ids that the
    // local header holds.
    Bytes data{1, static_cast<unsigned char>(uid.size())};
    data.insert(data.end(), uid.begin(), uid.end());
    data.push_back(static_cast<unsigned char>(gid.size()));
    data.insert(data.end(), gid.begin(), gid.end());
    return block(0x7875, data);
}

Bytes le32(uint32_t v) {
    Bytes b;
    put(b, v, 4);
    return b;
}

QzDate at(uint32_t seconds) {
    return QzDate(static_cast<unsigned long long>(seconds));
}

// The default attributes carry the Unix mode 0100644 (0x81A4), a regular file, in their upper half
// and no DOS bits in the lower one. The header date is set beside the extra data so that tests can
// tell which of the two answered.
QzPtr<ZipArchiveItem> entryWith(Bytes const& extra, uint32_t attributes = 0x81A40000) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(L"f");
    item->setAttributes(attributes);
    item->setDate(kHeaderDate, Qz_DATE_MODIFY);
    // An empty vector's data() may or may not be null, so the empty case is passed as an explicit
    // null with size 0.
    item->setExtraData(extra.empty() ? nullptr : extra.data(), static_cast<uint32_t>(extra.size()));
    return item;
}

// Returns the field's data without its id and size. An absent field and one without data both come
// back empty; hasField, which looks at the pointer, is the one to ask about presence.
Bytes fieldOf(ZipArchiveItem& item, uint16_t id) {
    uint32_t size = 0;
    unsigned char const* p =
        qzGetExtraFieldData(id, size, item.getExtraData(), item.getExtraSize(), 2);
    return p ? Bytes(p, p + size) : Bytes();
}

bool hasField(ZipArchiveItem& item, uint16_t id) {
    uint32_t size = 0;
    return qzGetExtraFieldData(id, size, item.getExtraData(), item.getExtraSize(), 2) != nullptr;
}

// Each wide character is cut to one char, which is right for ASCII alone; the names, targets and
// comments compared through it are ASCII. A null string gives an empty one.
std::string narrow(QzString const& s) {
    std::string out;
    for (wchar_t const* p = s.c_str(); p && *p; ++p)
        out.push_back(static_cast<char>(*p));
    return out;
}

// The mask goes in as the request and comes back as what the entry could answer, so it has to be
// set before getStat. The default 0xFFFF asks for everything, and tests then read the returned
// bits to see what was missing.
QzStat statOf(ZipArchiveItem& item, uint16_t mask = 0xFFFF, unsigned short flags = 0) {
    QzStat st;
    st.setUsageMask(mask);
    item.getStat(st, flags, nullptr);
    return st;
}

// Each case feeds raw extra data to one entry and asks for its dates twice, through getDate and
// through getStat, which must agree. Malformed fields are expected to be passed over in favour of
// the next source: an NTFS time attribute of 16 bytes instead of 24 gives way to the UNIX field,
// and without one the header date answers for modification.
TEST(ZipItemStatTest, EachDateComesFromTheFieldThatWins) {
    struct Case {
        char const* what;
        Bytes extra;
        QzDate modify, access, create;
    };
    // A reader must step over this attribute's 4 + 6 bytes to reach the times behind it; one that
    // expects the time attribute right after the reserved word would find nothing.
    Bytes const attributeFirst = block(0x0002, Bytes(6, 'x'));
    Case const cases[] = {
        {"no field: the header date", {}, kHeaderDate, {}, {}},
        {"NTFS", ntfs(T1, T2, T3), at(T1), at(T2), at(T3)},
        {"NTFS behind another attribute", ntfs(T1, T2, T3, 7, attributeFirst), at(T1), at(T2),
         at(T3)},
        {"UNIX: no creation date", unixField(T2, T1, 1, 2), at(T1), at(T2), {}},
        {"NTFS wins over UNIX", cat({unixField(T3, T3, 0, 0), ntfs(T1, T2, T3)}), at(T1), at(T2),
         at(T3)},
        {"NTFS empty times are no dates", ntfs(T1, 0, 0), at(T1), {}, {}},
        {"NTFS time attribute of the wrong size: UNIX",
         cat({block(0x000a, cat({le32(0), block(0x0001, Bytes(16, 1))})), unixField(T2, T1, 0, 0)}),
         at(T1),
         at(T2),
         {}},
        {"NTFS of its reserved word only", block(0x000a, le32(0)), kHeaderDate, {}, {}},
        {"NTFS attribute longer than its field",
         block(0x000a, cat({le32(0), Bytes{1, 0, 24, 0}, Bytes(20, 9)})),
         kHeaderDate,
         {},
         {}},
        {"UNIX shorter than its times", block(0x000d, Bytes(6, 9)), kHeaderDate, {}, {}},
        {"UNIX of its times only", block(0x000d, cat({le32(T2), le32(T1)})), at(T1), at(T2), {}},
        {"a field cut by the end of the extra data",
         Bytes{0x0d, 0x00, 0x20, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
         kHeaderDate,
         {},
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ZipArchiveItem> item = entryWith(c.extra);
        EXPECT_EQ(item->getDate(Qz_DATE_MODIFY), c.modify);
        EXPECT_EQ(item->getDate(Qz_DATE_ACCESS), c.access);
        EXPECT_EQ(item->getDate(Qz_DATE_CREATE), c.create);
        QzStat const st = statOf(*item);
        // Compared without looking at the mask, since each case has a modification date, if need
        // be the header's.
        EXPECT_EQ(st.getModifyDate(), c.modify);
        // The request asked for these bits, so a clear bit shows that getStat withdrew it for a
        // date the entry does not have.
        EXPECT_EQ((st.getUsageMask() & QzStatMask::AccessDate) != 0, c.access.isSet());
        EXPECT_EQ((st.getUsageMask() & QzStatMask::CreateDate) != 0, c.create.isSet());
        if (c.access.isSet()) {
            EXPECT_EQ(st.getAccessDate(), c.access);
        }
        if (c.create.isSet()) {
            EXPECT_EQ(st.getCreateDate(), c.create);
        }
    }
}

// The derived modes in octal: a DOS file gets 0666 (0x01B6), the read-only bit 0x01 turns that
// into 0444 (0x0124), and the folder bit 0x10 gives 040777 (0x41FF). A file gains permissions but
// no file type bits. With internal attribute 0x0004 set, the answer shrinks to the low byte, so
// 0x81ED0123 gives 0x23.
TEST(ZipItemStatTest, AttributesGainAUnixHalfFromDosBits) {
    struct Case {
        char const* what;
        uint32_t stored;
        uint16_t internal;
        uint32_t answer;
    } const cases[] = {
        {"Unix half kept", 0x81ED0020, 0, 0x81ED0020},
        {"DOS file", 0x00000020, 0, 0x01B60020},
        {"DOS read-only file", 0x00000021, 0, 0x01240021},
        {"DOS folder", 0x00000010, 0, 0x41FF0010},
        {"authenticity mark: low 8 bits", 0x81ED0123, 0x0004, 0x23},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ZipArchiveItem> item = entryWith({}, c.stored);
        item->setInternalAttributes(c.internal);
        EXPECT_EQ(item->getAttributes(), c.answer);
        // Read after getAttributes has answered: by then the raw value must hold the derived half
        // too. The marked entry is left out, as its answer is a cut value and not what the entry
        // stores.
        if (!c.internal) {
            EXPECT_EQ(item->getRawAttributes(), c.answer) << "kept in the entry";
        }
        EXPECT_EQ(statOf(*item).getAttributes(), c.answer);
    }
}

// The file type in the mode decides how the UNIX field's variable part is read: as two 32-bit
// numbers for character (0x21B6) and block (0x61B0) devices, as a link name otherwise. Bit 0x800
// makes the link a hard one, reported with a link count of 2. An NTFS field beside the UNIX one
// hides its owner and link as well as its dates.
TEST(ZipItemStatTest, StatTakesOwnerDeviceAndLinkOnlyFromTheUnixField) {
    struct Case {
        char const* what;
        uint32_t attributes;
        Bytes extra;
        bool ids;
        bool device;
        char const* link;
        uint16_t linkCount;
    };
    // As long as a pair of device numbers, so length cannot tell the two apart and the mode has
    // to.
    std::string const eight = "12345678";
    // Major number first, then minor.
    Bytes devNumbers = cat({le32(8), le32(3)});
    std::string const dev(devNumbers.begin(), devNumbers.end());
    Case const cases[] = {
        {"UNIX with ids", 0x81A40000, unixField(T2, T1, 1000, 100), true, false, "", 0},
        {"NTFS beside UNIX: nothing of UNIX", 0xA1FF0000,
         cat({unixField(T2, T1, 1000, 100, "target"), ntfs(T1, T2, T3)}), false, false, "", 0},
        {"character device", 0x21B60000, unixField(T2, T1, 0, 6, dev), true, true, "", 1},
        {"block device", 0x61B00000, unixField(T2, T1, 0, 6, dev), true, true, "", 1},
        {"8 bytes on a file are a link name", 0xA1FF0000, unixField(T2, T1, 0, 0, eight), true,
         false, "12345678", 1},
        {"hard link", 0x81A40800, unixField(T2, T1, 0, 0, "dir/other"), true, false, "dir/other",
         2},
        {"UNIX without ids", 0x81A40000, block(0x000d, cat({le32(T2), le32(T1), Bytes{1, 2}})),
         false, false, "", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ZipArchiveItem> item = entryWith(c.extra, c.attributes);
        QzStat const st = statOf(*item);
        uint16_t const mask = st.getUsageMask();
        EXPECT_EQ((mask & (QzStatMask::UserID | QzStatMask::GroupID)) != 0, c.ids);
        if (c.ids && c.extra.size() > 12) {
            // The expected ids hang on the label: a case with ids whose text starts with U expects
            // 1000 and 100, the others expect user 0 and group 6 for devices or 0 for links.
            // Rewording a label can therefore break the test.
            EXPECT_EQ(st.getUserID(), c.what[0] == 'U' ? 1000u : 0u);
            EXPECT_EQ(st.getGroupID(), c.what[0] == 'U' ? 100u : c.device ? 6u : 0u);
        }
        EXPECT_EQ((mask & QzStatMask::Device) != 0, c.device);
        if (c.device) {
            EXPECT_EQ(st.getMajorDevice(), 8u);
            EXPECT_EQ(st.getMinorDevice(), 3u);
        }
        EXPECT_EQ(narrow(st.getLinkName()), c.link);
        // An entry without a link must have the bit cleared, not merely return an empty name.
        EXPECT_EQ((mask & QzStatMask::LinkName) != 0, *c.link != 0);
        EXPECT_EQ(st.getLinkCount(), c.linkCount);
    }
}

// The shift is the header date minus the extended modification date, and it is applied to all
// three dates alike so that their distances hold. A date 7200 seconds early moves forward by 7200
// and lands on the header's; one 3540 seconds early is not a whole number of hours and stays.
TEST(ZipItemStatTest, AlignmentMovesExtendedDatesByWholeHoursOnly) {
    struct Case {
        char const* what;
        int32_t before;  // seconds the extended modification date lies before the header's
        unsigned short flags;
        int32_t moved;
    } const cases[] = {
        {"two hours before", 7200, QZ_ITEM_STAT_ALIGN_DATES, 7200},
        {"an hour after", -3600, QZ_ITEM_STAT_ALIGN_DATES, -3600},
        {"59 minutes", 3540, QZ_ITEM_STAT_ALIGN_DATES, 0},
        {"two hours, no flag", 7200, 0, 0},
    };
    uint32_t const header = 1300000000;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A negative value is converted to unsigned and wraps, which still gives the right sum:
        // 1300000000 - (-3600) is 1300003600. The additions of c.moved below rely on the same
        // arithmetic.
        uint32_t const m = header - c.before;
        QzPtr<ZipArchiveItem> item = entryWith(ntfs(m, m - 50, m - 100));
        QzStat const st = statOf(*item, 0xFFFF, c.flags);
        EXPECT_EQ(st.getModifyDate(), at(m + c.moved));
        EXPECT_EQ(st.getAccessDate(), at(m - 50 + c.moved));
        EXPECT_EQ(st.getCreateDate(), at(m - 100 + c.moved));
    }
    // The UNIX field's dates move the same way.
    QzPtr<ZipArchiveItem> unix = entryWith(unixField(header - 7300, header - 7200, 0, 0));
    QzStat const st = statOf(*unix, 0xFFFF, QZ_ITEM_STAT_ALIGN_DATES);
    EXPECT_EQ(st.getModifyDate(), kHeaderDate);
    // The access date follows the modification date's shift of 7200 seconds: header - 7300 + 7200
    // is header - 100.
    EXPECT_EQ(st.getAccessDate(), at(header - 100));
}

// With QZ_ITEM_STAT_NO_EXTRA both fields are present but must not be consulted, so owner, link,
// access and creation dates drop out of the mask. Size and comment are kept by the entry itself
// and remain.
TEST(ZipItemStatTest, StatWithoutExtraFieldsGivesTheHeaderDate) {
    QzPtr<ZipArchiveItem> item = entryWith(cat({ntfs(T1, T2, T3), unixField(T2, T1, 5, 5, "x")}));
    item->setComment(L"note");
    item->setSize(77);
    QzStat const st = statOf(*item, 0xFFFF, QZ_ITEM_STAT_NO_EXTRA);
    EXPECT_EQ(st.getUsageMask(), QzStatMask::Name | QzStatMask::Attributes |
                                     QzStatMask::ModifyDate | QzStatMask::Size |
                                     QzStatMask::Comment);
    EXPECT_EQ(st.getModifyDate(), kHeaderDate);
    EXPECT_EQ(st.getSize(), 77u);
    EXPECT_EQ(narrow(st.getComment()), "note");
    // An NTFS field without a modification time leaves the header date to
    // stand for it.
    QzPtr<ZipArchiveItem> noModify = entryWith(ntfs(0, T2, T3));
    // The two readers differ here: getDate reports the NTFS field's zero as no date, while getStat
    // falls back to the header's.
    EXPECT_FALSE(noModify->getDate(Qz_DATE_MODIFY).isSet());
    EXPECT_EQ(statOf(*noModify).getModifyDate(), kHeaderDate);
    // Only what the mask asks for.
    QzStat const few = statOf(*item, QzStatMask::AccessDate, 0);
    // The name is filled in although the request did not include it.
    EXPECT_EQ(few.getUsageMask(), QzStatMask::Name | QzStatMask::AccessDate);
    EXPECT_EQ(few.getAccessDate(), at(T2));
}

// A regular file with three distinct dates and neither owner, device nor link. Tests add those to
// steer setStat towards one extra field or another.
QzStat fileStatus() {
    QzStat st(L"dir/file", 0);
    st.setUsageMask(QzStatMask::Name);
    st.setAttributes(0x81A40000);
    st.setModifyDate(at(T1));
    st.setAccessDate(at(T2));
    st.setCreateDate(at(T3));
    st.setSize(1234);
    return st;
}

// Without ids setStat writes the NTFS field, which can hold the creation date. Once an owner is
// given it writes the UNIX field instead, which has no place for that date, so T3 is lost on the
// way back.
TEST(ZipItemStatTest, SetStatWritesNtfsForPlainFilesAndUnixForOwners) {
    QzPtr<ZipArchiveItem> plain = ZipArchiveItem::create();
    plain->setStat(fileStatus(), 0);
    EXPECT_EQ(narrow(QzString(plain->getName())), "dir/file");
    EXPECT_EQ(plain->getSize(), 1234u);
    // The qualified call bypasses the entry's own getDate, which would consult the extra fields
    // first, and so checks that the header date was set as well.
    EXPECT_EQ(plain->BaseArchiveItem::getDate(Qz_DATE_MODIFY), at(T1));
    EXPECT_TRUE(plain->getFlags() & ZipItemFlag::ExtraChanged);
    EXPECT_TRUE(hasField(*plain, 0x000a));
    EXPECT_FALSE(hasField(*plain, 0x000d));
    EXPECT_EQ(plain->getDate(Qz_DATE_CREATE), at(T3));
    EXPECT_EQ(plain->getDate(Qz_DATE_ACCESS), at(T2));

    QzStat owned = fileStatus();
    owned.setUserID(1000);
    owned.setGroupID(50);
    QzPtr<ZipArchiveItem> unix = ZipArchiveItem::create();
    unix->setStat(owned, 0);
    EXPECT_FALSE(hasField(*unix, 0x000a));
    // Access time precedes modification time, then 1000 (0x03E8) is stored as E8 03 and 50 as 50
    // 0.
    EXPECT_EQ(fieldOf(*unix, 0x000d), cat({le32(T2), le32(T1), Bytes{0xE8, 0x03, 50, 0}}))
        << "no creation date";
    QzStat const back = statOf(*unix);
    EXPECT_EQ(back.getUserID(), 1000u);
    EXPECT_EQ(back.getGroupID(), 50u);
    EXPECT_EQ(back.getModifyDate(), at(T1));
    EXPECT_FALSE(back.getUsageMask() & QzStatMask::CreateDate);

    // Without a modification date anywhere the entry is stamped now.
    QzStat undated(L"n", 0);
    // The mask claims a modification date while no value was ever set, so setStat cannot rely on
    // the bit alone.
    undated.setUsageMask(QzStatMask::Name | QzStatMask::ModifyDate);
    QzPtr<ZipArchiveItem> stamped = ZipArchiveItem::create();
    // Taken before setStat, so the stamp can only be equal or later.
    QzDate const before = QzDate::currentTime();
    stamped->setStat(undated, 0);
    EXPECT_GE(stamped->BaseArchiveItem::getDate(Qz_DATE_MODIFY), before);

    // Header fields only: DOS bits 0x3F, no extra field.
    QzStat dos = fileStatus();
    dos.setAttributes(0x81A400FF);
    QzPtr<ZipArchiveItem> bare = ZipArchiveItem::create();
    bare->setStat(dos, QZ_ITEM_STAT_NO_EXTRA);
    // The Unix half is dropped and the low byte loses its two top bits: 0x81A400FF becomes 0x3F.
    EXPECT_EQ(bare->getRawAttributes(), 0x3Fu);
    EXPECT_EQ(bare->getExtraSize(), 0u);
}

// setStat records the kind of link in the DOS half of the attributes, 0x400 for symbolic and 0x800
// for hard, so 0xA1FF0000 becomes 0xA1FF0400. getLinkInfo answers 1 or 2 accordingly and hands
// back the target from the UNIX field.
TEST(ZipItemStatTest, SetStatMarksLinksAndRoundTripsTheirTargets) {
    struct Case {
        char const* what;
        uint32_t attributes;
        uint16_t count;  // 0: no link count
        uint32_t mark;
        unsigned int kind;
    } const cases[] = {
        {"symbolic link", 0xA1FF0000, 0, 0x400, 1},
        {"link count 1", 0xA1FF0000, 1, 0x400, 1},
        {"hard link", 0x81A40000, 2, 0x800, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzStat st = fileStatus();
        st.setAttributes(c.attributes);
        st.setLinkName(L"../some/target", QZ_COUNT_ALL);
        // A zero in the table leaves the count untouched, which tests a status that names a link
        // but says nothing of its count.
        if (c.count) st.setLinkCount(c.count);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setStat(st, 0);
        EXPECT_EQ(item->getRawAttributes(), c.attributes | c.mark);
        QzString target;
        EXPECT_EQ(item->getLinkInfo(target), c.kind);
        EXPECT_EQ(narrow(target), "../some/target");
        EXPECT_EQ(narrow(statOf(*item).getLinkName()), "../some/target");
    }
    // A folder is never marked as a link.
    QzStat folder = fileStatus();
    // Mode 040755 with the DOS folder bit; the link name set next must leave this value as it is.
    folder.setAttributes(0x41ED0010);
    folder.setLinkName(L"x", QZ_COUNT_ALL);
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setStat(folder, 0);
    EXPECT_EQ(item->getRawAttributes(), 0x41ED0010u);

    // A device's numbers go into the field's variable part.
    QzStat device = fileStatus();
    device.setAttributes(0x21B60000);
    device.setDevice(136, 2);
    QzPtr<ZipArchiveItem> node = ZipArchiveItem::create();
    node->setStat(device, 0);
    // 12 fixed bytes and two device numbers of 4 bytes each.
    EXPECT_EQ(fieldOf(*node, 0x000d).size(), 20u);
    QzStat const back = statOf(*node);
    EXPECT_EQ(back.getMajorDevice(), 136u);
    EXPECT_EQ(back.getMinorDevice(), 2u);
}

// A user or group id beyond 16 bits must not come back as another id.
TEST(ZipItemStatTest, WideIdsAreNeverRestoredAsOtherIds) {
    // Cutting an id to 16 bits would name somebody else: 100000 would become 34464, 70000 would
    // become 4464, and 0x10000 would become 0, which is root. The UNIX field's slot gets 0xFFFF
    // instead, and the full value goes into a 0x7875 field. The id 0xFFFF itself still fits and
    // needs no second field.
    struct Case {
        char const* what;
        uint32_t uid, gid;
    } const cases[] = {
        {"wide user", 100000, 50},
        {"wide group", 10, 70000},
        {"both wide", 0x10000, 0xFFFFFFFE},
        {"at the limit", 0xFFFF, 0xFFFF},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzStat st = fileStatus();
        st.setUserID(c.uid);
        st.setGroupID(c.gid);
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setStat(st, 0);
        QzStat const back = statOf(*item);
        EXPECT_EQ(back.getUserID(), c.uid);
        EXPECT_EQ(back.getGroupID(), c.gid);
        Bytes const unix = fieldOf(*item, 0x000d);
        ASSERT_EQ(unix.size(), 12u);
        // The ids follow the two 4-byte times, so the user starts at byte 8 and the group at byte
        // 10, low byte first.
        uint16_t const slotUser = static_cast<uint16_t>(unix[8] | (unix[9] << 8));
        uint16_t const slotGroup = static_cast<uint16_t>(unix[10] | (unix[11] << 8));
        EXPECT_EQ(slotUser, c.uid > 0xFFFF ? 0xFFFF : c.uid);
        EXPECT_EQ(slotGroup, c.gid > 0xFFFF ? 0xFFFF : c.gid);
        // One wide id is enough for the second field to be written.
        EXPECT_EQ(hasField(*item, 0x7875), c.uid > 0xFFFF || c.gid > 0xFFFF);

        // Narrow ids set again replace the wide field instead of being
        // overruled by it.
        QzStat again = fileStatus();
        again.setUserID(7);
        again.setGroupID(8);
        item->setStat(again, 0);
        EXPECT_FALSE(hasField(*item, 0x7875));
        EXPECT_EQ(statOf(*item).getUserID(), 7u);
    }
}

// Rewriting the times replaces attribute 0x0001 alone. The reserved word, the attribute 0x0005
// before it and the neighbouring field 0x0009 belong to whoever wrote them and must survive byte
// for byte.
TEST(ZipItemStatTest, SetExtraNtfsKeepsReservedWordAndOtherAttributes) {
    Bytes const other = block(0x0005, Bytes{1, 2, 3});
    QzPtr<ZipArchiveItem> item =
        entryWith(cat({block(0x0009, Bytes{9}), ntfs(T3, T3, T3, 0xA1B2C3D4, other)}));
    item->setExtraNTFS(fileStatus());
    Bytes const field = fieldOf(*item, 0x000a);
    Bytes times;
    put(times, fileTime(T1), 8);
    put(times, fileTime(T2), 8);
    put(times, fileTime(T3), 8);
    EXPECT_EQ(field, cat({le32(0xA1B2C3D4), other, block(0x0001, times)}));
    EXPECT_EQ(fieldOf(*item, 0x0009), Bytes{9});

    // A status without dates writes nothing; one without a creation date
    // writes 0 there.
    QzPtr<ZipArchiveItem> none = entryWith({});
    QzStat named(L"x", 0);
    named.setUsageMask(QzStatMask::Name);
    none->setExtraNTFS(named);
    EXPECT_EQ(none->getExtraSize(), 0u);
    QzStat two = fileStatus();
    // The second argument names the bits to clear. The status still holds T3 as its creation date,
    // so the result shows that setExtraNTFS goes by the mask and not by the stored value.
    two.setUsageMask(0, QzStatMask::CreateDate);
    none->setExtraNTFS(two);
    EXPECT_FALSE(none->getDate(Qz_DATE_CREATE).isSet());
    EXPECT_EQ(none->getDate(Qz_DATE_MODIFY), at(T1));
}

// An archive in memory of one entry: local header with the given extra
// field, then data, with its CRC-32 (crcFlip changed in it). The entry
// stands as the central header left it.
struct LocalArchive {
    // Declared before the stream built over it, so it is destroyed after it.
    Bytes bytes;
    QzPtr<QzStream> stream;
    QzPtr<ZipArchiveItem> item;

    LocalArchive(Bytes const& centralExtra, Bytes const& localExtra, std::string const& data,
                 uint32_t attributes, uint16_t method = 0, uint16_t flags = 0,
                 uint64_t size = ~0ull, uint32_t crcFlip = 0) {
        // The default of ~0 means the data's true length; another value is stated in the header
        // and the entry without changing the data, which lets a test claim more bytes than there
        // are.
        uint64_t const stated = size == ~0ull ? data.size() : size;
        // Computed over the real data and then altered, so a non-zero crcFlip makes header and
        // entry agree with each other but not with the data.
        uint32_t const crc =
            qzStandardCrc32(data.data(), static_cast<uint32_t>(data.size())) ^ crcFlip;
        // From here the 30 fixed bytes of a local header are written, followed by the one-byte
        // name, the extra field and the data. The two lengths at the end of the fixed part must
        // match what follows, or the data would be looked for in the wrong place.
        put(bytes, 0x04034b50, 4);
        put(bytes, 10, 2);
        put(bytes, flags, 2);
        put(bytes, method, 2);
        put(bytes, 0, 4);  // time, date
        put(bytes, crc, 4);
        // Compressed and uncompressed size are the same number even when method is not 0; the data
        // is never really compressed here.
        put(bytes, stated, 4);
        put(bytes, stated, 4);
        put(bytes, 1, 2);
        put(bytes, localExtra.size(), 2);
        bytes.push_back('f');
        bytes.insert(bytes.end(), localExtra.begin(), localExtra.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        stream = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        item = entryWith(centralExtra, attributes);
        item->setStoredMethod(method);
        item->setGeneralFlags(flags);
        item->setSize(stated);
        item->setCompressSize(stated);
        item->setCheckSum(crc);
        // The local header starts at offset 0 of the stream, and resolving looks for it at this
        // position.
        item->setStreamPosition(0, 0, 0);
        // Has to come after the setters, so that flags found later were raised by the resolving
        // and not by this preparation.
        item->resetFlags();
    }
    void resolve() { item->resolveInfoZIPUnix(stream.get()); }
};

// A creation time without ids leads to the NTFS field; with ids, or without a creation time, the
// UNIX field is written. An access time that is not given is filled from the header date, not from
// T1. The 0x5855 field supplies ids alone: its T2 and T1 are ignored and the header date stays.
// Damaged fields yield what could be read before the damage, and an entry whose central header has
// no Info-ZIP field is left alone whatever its local header says.
TEST(ZipItemStatTest, InfoZipFieldsBecomeNtfsOrUnixWithoutMarkingTheEntry) {
    struct Case {
        char const* what;
        Bytes central, local;
        uint16_t field;  // 0x000a or 0x000d written, 0 none
        QzDate modify, access, create;
        int64_t uid, gid;  // -1: not given
    };
    // The central header carries the modification time alone; access and creation times and the
    // ids have to be fetched from the local header.
    Bytes const utCentral = ut(1, {T1});
    Case const cases[] = {
        {"creation time, no ids: NTFS", utCentral, ut(7, {T1, T2, T3}), 0x000a, at(T1), at(T2),
         at(T3), -1, -1},
        {"two times and 0x7855 ids: UNIX",
         cat({utCentral, block(0x7855, {})}),
         cat({ut(3, {T1, T2}), block(0x7855, Bytes{0xE8, 0x03, 0x64, 0})}),
         0x000d,
         at(T1),
         at(T2),
         {},
         1000,
         100},
        {"0x5855 ids behind its times",
         block(0x5855, {}),
         block(0x5855, cat({le32(T2), le32(T1), Bytes{5, 0, 6, 0}})),
         0x000d,
         kHeaderDate,
         kHeaderDate,
         {},
         5,
         6},
        {"creation time beside ids: UNIX",
         utCentral,
         cat({ut(7, {T1, T2, T3}), ux(Bytes{1, 0}, Bytes{2, 0})}),
         0x000d,
         at(T1),
         at(T2),
         {},
         1,
         2},
        {"0x7875 ids of four bytes",
         cat({utCentral, ux({}, {})}),
         cat({ut(1, {T1}), ux(le32(1000), le32(1000))}),
         0x000d,
         at(T1),
         kHeaderDate,
         {},
         1000,
         1000},
        {"0x7875 id wider than 16 bits stays whole",
         utCentral,
         cat({ut(1, {T1}), ux(le32(100000), le32(70000))}),
         0x000d,
         at(T1),
         kHeaderDate,
         {},
         100000,
         70000},
        {"0x7875 id wider than 32 bits is not given",
         utCentral,
         cat({ut(1, {T1}), ux(Bytes{1, 0, 0, 0, 1, 0, 0, 0}, Bytes{9})}),
         0x000d,
         at(T1),
         kHeaderDate,
         {},
         -1,
         9},
        {"times announced but cut short",
         utCentral,
         ut(7, {T1}),
         0x000d,
         at(T1),
         kHeaderDate,
         {},
         0,
         0},
        {"0x7875 id longer than its field",
         utCentral,
         cat({ut(1, {T1}), block(0x7875, Bytes{1, 200, 1, 2, 3})}),
         0x000d,
         at(T1),
         kHeaderDate,
         {},
         0,
         0},
        {"0x5855 too short for ids",
         block(0x5855, {}),
         block(0x5855, cat({le32(T2), le32(T1)})),
         0,
         kHeaderDate,
         {},
         {},
         -1,
         -1},
        {"no Info-ZIP field in the central header",
         {},
         ut(7, {T1, T2, T3}),
         0,
         kHeaderDate,
         {},
         {},
         -1,
         -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LocalArchive a(c.central, c.local, "data", 0x81A40000);
        // Resolving happens while reading, so it must not make the entry look edited; the flags
        // are saved first to compare them whole.
        uint32_t const flags = a.item->getFlags();
        a.resolve();
        EXPECT_EQ(a.item->getFlags(), flags) << "not marked as changed";
        EXPECT_FALSE(hasField(*a.item, 0x5455));
        // Where nothing was converted the old field may stay in the entry, so its removal is
        // checked just for the cases that write a new one.
        if (c.central.size() && c.field) {
            EXPECT_FALSE(hasField(*a.item, 0x5855));
            EXPECT_FALSE(hasField(*a.item, 0x7855));
        }
        EXPECT_EQ(hasField(*a.item, 0x000a), c.field == 0x000a);
        EXPECT_EQ(hasField(*a.item, 0x000d), c.field == 0x000d);
        QzStat const st = statOf(*a.item);
        EXPECT_EQ(st.getModifyDate(), c.modify);
        EXPECT_EQ(a.item->getDate(Qz_DATE_ACCESS), c.access);
        EXPECT_EQ(a.item->getDate(Qz_DATE_CREATE), c.create);
        // Checked one by one, because an id can be refused while the other is kept: the 8-byte
        // user id 0x100000001 is not given, rather than cut to 1, and group 9 beside it still is.
        EXPECT_EQ((st.getUsageMask() & QzStatMask::UserID) != 0, c.uid >= 0);
        EXPECT_EQ((st.getUsageMask() & QzStatMask::GroupID) != 0, c.gid >= 0);
        if (c.uid >= 0) {
            EXPECT_EQ(st.getUserID(), c.uid);
        }
        if (c.gid >= 0) {
            EXPECT_EQ(st.getGroupID(), c.gid);
        }
    }
}

// For an entry with a symbolic link's mode the target is the entry's data. Resolving takes it over
// if the data is stored, not encrypted, complete, shorter than PATH_MAX and true to its CRC-32;
// otherwise the entry is not marked as a link. The stated size of 4000 over 3 bytes of data tests
// a read that ends early, and 0xFFFFFFFF a size that must be refused.
TEST(ZipItemStatTest, LinkTargetsAreReadOnlyWhenWholeStoredAndBounded) {
    Bytes const central = cat({ut(1, {T1}), ux({}, {})});
    Bytes const local = cat({ut(1, {T1}), ux(Bytes{1, 0}, Bytes{1, 0})});
    // PATH_MAX counts the terminating null, so a path holds at most PATH_MAX - 1 characters, and
    // one more must be refused.
    std::string const longest(PATH_MAX - 1, 'p');
    std::string const tooLong(PATH_MAX, 'p');
    struct Case {
        char const* what;
        std::string data;
        uint32_t attributes;
        uint16_t method, flags;
        uint64_t size;  // stated size; ~0: the data's
        std::string target;
        uint32_t crcFlip = 0;
    } const cases[] = {
        {"stored link", "../a/b", 0xA1FF0000, 0, 0, ~0ull, "../a/b"},
        // Left to the extraction, which reads the data with its checks.
        {"target that fails its CRC-32", "../a/b", 0xA1FF0000, 0, 0, ~0ull, "", 0x01},
        {"longest target a path holds", longest, 0xA1FF0000, 0, 0, ~0ull, longest},
        {"target of PATH_MAX bytes", tooLong, 0xA1FF0000, 0, 0, ~0ull, ""},
        {"deflated data is no target", "\x03\x00", 0xA1FF0000, 8, 0, ~0ull, ""},
        {"encrypted data is no target", "secret", 0xA1FF0000, 0, 1, ~0ull, ""},
        {"size beyond the data", "abc", 0xA1FF0000, 0, 0, 4000, ""},
        {"huge stated size", "abc", 0xA1FF0000, 0, 0, 0xFFFFFFFF, ""},
        {"regular file", "../a/b", 0x81A40000, 0, 0, ~0ull, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LocalArchive a(central, local, c.data, c.attributes, c.method, c.flags, c.size, c.crcFlip);
        a.resolve();
        QzString target;
        // An empty target in the table stands for no link at all: kind 0, no name and no Link
        // flag.
        EXPECT_EQ(a.item->getLinkInfo(target), c.target.empty() ? 0u : 1u);
        EXPECT_EQ(narrow(target), c.target);
        EXPECT_EQ((a.item->getFlags() & QzItemFlag::Link) != 0, !c.target.empty());
        // The ids are converted even when the target is refused, so a rejected link does not cost
        // the entry its owner.
        EXPECT_EQ(statOf(*a.item).getUserID(), 1u);
    }
}

TEST(ZipItemStatTest, ResolvingNeedsAStreamAndALocalHeader) {
    // The central Info-ZIP field is needed here, since without one resolving leaves the entry as
    // it is and would have no reason to look for the local header.
    LocalArchive a(ut(1, {T1}), ut(1, {T1}), "x", 0x81A40000);
    EXPECT_EQ(codeOf([&] { a.item->resolveInfoZIPUnix(nullptr); }), QzErr::InvalidArgument);
    // Three bytes into the header the stream reads 04 0a 00 00 instead of the signature 50 4b 03
    // 04, which must be reported and not taken for a header.
    a.item->setStreamPosition(3, 0, 0);
    EXPECT_EQ(codeOf([&] { a.resolve(); }), QzZipErr::BadLocalHeader);
}

}  // namespace
