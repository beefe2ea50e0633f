// Central headers: fields and ZIP64 block as packed for sizes, positions and
// segments below, at and past their limits, forced ZIP64, round trips with
// UTF-8 names and comments, the Unicode path and comment blocks (matching
// and stale), ZIP64 blocks that carry fewer values, per-file signature
// marks, folders from the attributes, refusals when sizing and packing, and
// a table of cut and damaged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/model/RecordFields.h"
#include "crypto/CrcTable.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

using testsupport::codeOf;
using Bytes = std::vector<unsigned char>;

constexpr uint64_t kGB = 1ull << 30;
// Flag bit handed to the sizing and packing calls: the ZIP64 block is then written with all four
// values, however small, and the header fields hold their escapes.
constexpr uint32_t kForce = 0x8;

class LocaleEnvironment : public ::testing::Environment {
  public:
};
[[maybe_unused]] auto* const kLocale = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

// Reads width bytes, low byte first, by shifting in from the highest one down: 50 4B 01 02 gives
// 0x02014b50. The result has 32 bits, so width must not exceed 4. The at() call throws past the
// end, so a header packed too short fails the test instead of giving stray memory.
uint32_t le(Bytes const& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}
uint64_t le64(Bytes const& b, size_t at) {
    return le(b, at, 4) | (static_cast<uint64_t>(le(b, at + 4, 4)) << 32);
}

// Lays out one extra field block: a 2-byte id, a 2-byte data size, then the data, so 12 bytes of
// data give a block of 16. The size is cut to 16 bits, so data must stay below 65536 bytes.
Bytes block(uint16_t id, Bytes const& data) {
    Bytes out(4 + data.size());
    qzrecord::storeUINT16(out.data(), id);
    qzrecord::storeUINT16(out.data() + 2, static_cast<uint16_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

Bytes concatOf(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (Bytes const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A Unicode path or comment block standing for raw.
Bytes unicodeBlock(uint16_t id, std::string const& raw, std::string const& text,
                   uint8_t version = 1) {
    // The block carries the CRC-32 of the raw header text it stands for, which ties the two
    // together: a block made for "other" is stale beside the name "caf?.txt". The call takes the
    // start value and leaves the final inversion to the caller. The data is the version byte, four
    // CRC bytes with the low one first, then the text without a terminator.
    uint32_t const crc = ~qzcrc32(raw.data(), static_cast<uint32_t>(raw.size()), 0xFFFFFFFF);
    Bytes data{version};
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    data.insert(data.end(), text.begin(), text.end());
    return block(id, data);
}

// Brings names and comments into one form for comparison, whatever code set the header used. A
// count of 0 gives an empty string without touching the buffer, which covers the case that passes
// a null comment.
std::string utf8(wchar_t const* text) {
    QzBuffer out;
    uint32_t count = 0;
    ZipArchiveItem::encodeText(out, count, text, QZ_CP_UTF8);
    return count ? std::string(reinterpret_cast<char const*>(out.getData()), count) : std::string();
}

// The baseline the tests change one thing at a time. Sizes, offset and segment lie far below the
// ZIP64 limits, so no block appears unless a test asks for it. In 0x031E the high byte is host 3
// (Unix), and the upper half of 0x81A40000 is the mode of a regular file, 0100644. The seconds are
// even because a DOS time counts in steps of two and could not bring back 59.
QzPtr<ZipArchiveItem> entry(wchar_t const* name) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(name);
    item->setSize(1000);
    item->setCompressSize(600);
    item->setCheckSum(0x01020304);
    item->setVersionToExtract(20);
    item->setVersionCreatedBy(0x031E);
    item->setInternalAttributes(1);
    item->setAttributes(0x81A40000);
    item->setStreamPosition(100, 0, 0);
    item->setDate(QzDate(2020, 2, 29, 23, 59, 58), Qz_DATE_MODIFY);
    return item;
}

// Sizing comes first: it fills info, and the packer relies on it. Eight spare bytes of 0xEE follow
// the computed size, so a write one byte too far shows in out[total], and the returned end pointer
// must agree with the sizing. Packing also changes flags of the entry itself, so item is not
// const.
Bytes pack(ZipArchiveItem& item, uint32_t flags = 0, unsigned int codePage = QZ_CP_LOCALE) {
    ZipArchiveItem::HeaderInfo info;
    uint32_t const total = item.getCentralHeaderSize(info, 5, flags, codePage);
    Bytes out(total + 8, 0xEE);
    unsigned char* end = item.writeCentralHeader(out.data(), info);
    EXPECT_EQ(end - out.data(), total);
    EXPECT_EQ(out[total], 0xEE) << "nothing written past the header";
    out.resize(total);
    return out;
}

// Expects exactly one header in bytes: the position check at the end fails when the reader stops
// early, for instance before the comment, or when anything follows the header. A damaged header
// throws out of readCentralHeader before that check is reached.
QzPtr<ZipArchiveItem> read(Bytes bytes, unsigned int codePage = QZ_CP_LOCALE) {
    QzPtr<QzStream> in = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readCentralHeader(in.get(), 0, codePage);
    EXPECT_EQ(in->tell(), bytes.size());
    return item;
}

// A packed header with its extra field replaced.
Bytes withExtra(Bytes header, Bytes const& extra) {
    // The fixed part is 46 bytes, with the name length at 28 and the extra length at 30. The old
    // extra field starts behind the name, so both lengths must be read before anything is erased.
    // The comment moves along behind the new extra field, and its own length stays valid.
    uint16_t const n = static_cast<uint16_t>(le(header, 28, 2));
    uint16_t const m = static_cast<uint16_t>(le(header, 30, 2));
    header.erase(header.begin() + 46 + n, header.begin() + 46 + n + m);
    header.insert(header.begin() + 46 + n, extra.begin(), extra.end());
    qzrecord::storeUINT16(header.data() + 30, static_cast<uint16_t>(extra.size()));
    return header;
}

// Gives the data of the block with id 1, without its 4-byte head. A missing block and one without
// data both come back empty, so callers that care compare the extra length too.
Bytes zip64Of(Bytes const& h) {
    uint16_t const n = static_cast<uint16_t>(le(h, 28, 2)), m = static_cast<uint16_t>(le(h, 30, 2));
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(1, size, h.data() + 46 + n, m, 2);
    return data ? Bytes(data, data + size) : Bytes();
}

// blockLength counts the 4-byte head, while values lists only what follows it: size, packed size,
// offset and segment in this order, leaving out those that fit their header fields.
struct Zip64Case {
    char const* label;
    uint64_t size, packed, offset;
    uint32_t segment;
    uint32_t flags;
    uint32_t blockLength;
    std::vector<uint64_t> values;  // in the block, in order
};

// The block length is 4, plus 8 for each size or offset it holds, plus 4 for the segment. Both
// sizes give 4 + 8 + 8 = 20, and all four values give 4 + 24 + 4 = 32. In "only the size" the
// packed 3 GB stay in the header, being below 0xFFFFFFFF. In "position in segment 2" the offset
// moves to the block while the segment still fits its 16 bits.
Zip64Case const kZip64Cases[] = {
    {"small", 1000, 600, 100, 0, 0, 0, {}},
    {"both sizes", 6 * kGB, 5 * kGB, 100, 0, 0, 20, {6 * kGB, 5 * kGB}},
    {"only the size", 6 * kGB, 3 * kGB, 100, 0, 0, 12, {6 * kGB}},
    {"position in segment 2", 10, 10, 0x100000000, 2, 0, 12, {0x100000000}},
    {"forced", 10, 8, 100, 1, kForce, 32, {10, 8, 100, 1}},
    // Values equal to the escape go into the block, never as themselves.
    {"size at the limit", 0xFFFFFFFF, 7, 100, 0, 0, 12, {0xFFFFFFFF}},
    {"packed size at the limit", 7, 0xFFFFFFFF, 100, 0, 0, 12, {0xFFFFFFFF}},
    {"position at the limit", 7, 7, 0xFFFFFFFF, 0, 0, 12, {0xFFFFFFFF}},
    {"segment at the limit", 7, 7, 100, 0xFFFF, 0, 8, {0xFFFF}},
    {"just below", 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFE, 0, 0, {}},
    {"everything", 6 * kGB, 5 * kGB, 7 * kGB, 0x10000, 0, 32, {6 * kGB, 5 * kGB, 7 * kGB, 0x10000}},
};

class CentralZip64 : public testing::TestWithParam<Zip64Case> {};

// Checks one case from three sides: the announced block length, the raw bytes of header and block,
// and the values after reading. The raw checks are needed because a writer and a reader with the
// same mistake would still agree with each other.
TEST_P(CentralZip64, FieldsSaturateAndTheBlockHoldsTheirValues) {
    Zip64Case const& c = GetParam();
    QzPtr<ZipArchiveItem> item = entry(L"big");
    item->setSize(c.size);
    item->setCompressSize(c.packed);
    item->setStreamPosition(c.offset, c.segment, 0);
    EXPECT_EQ(item->getZip64Size(true, 0, c.flags), c.blockLength);
    Bytes const h = pack(*item, c.flags);
    bool const force = c.flags & kForce;
    // The comparison includes the limit itself: 0xFFFFFFFF in a field means "look in the block",
    // so a real size of that value must go there too.
    auto sat32 = [force](uint64_t v) {
        return force || v >= 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(v);
    };
    EXPECT_EQ(le(h, 20, 4), sat32(c.packed));
    EXPECT_EQ(le(h, 24, 4), sat32(c.size));
    EXPECT_EQ(le(h, 42, 4), sat32(c.offset));
    // The segment field has 16 bits, so its escape is 0xFFFF and not the 32-bit one.
    EXPECT_EQ(le(h, 34, 2), force || c.segment >= 0xFFFF ? 0xFFFFu : c.segment);
    EXPECT_EQ(le(h, 30, 2), c.blockLength);
    Bytes const z = zip64Of(h);
    ASSERT_EQ(z.size(), c.blockLength ? c.blockLength - 4 : 0);
    size_t at = 0;
    for (uint64_t v : c.values) {
        // Only the segment takes 4 bytes, and it stands last, so fewer than 8 bytes left means the
        // segment is next. In the forced block of 28 data bytes, offsets 0, 8 and 16 are read as
        // 64-bit values, and at 24 the sum 32 exceeds 28.
        bool const segment = at + 8 > z.size();
        EXPECT_EQ(segment ? le(z, at, 4) : le64(z, at), v) << "value at " << at;
        at += segment ? 4 : 8;
    }
    EXPECT_EQ(at, z.size());

    QzPtr<ZipArchiveItem> back = read(h);
    EXPECT_EQ(back->getSize(), c.size);
    EXPECT_EQ(back->getCompressSize(), c.packed);
    EXPECT_EQ(back->getStreamOffset(0), c.offset);
    EXPECT_EQ(back->getStreamSegment(0), c.segment);
    // Reading takes the ZIP64 block out of the entry's extra data. If it stayed, packing the entry
    // again would carry an old block beside the new one. hadZip64Field still tells that there was
    // one.
    EXPECT_EQ(back->getExtraSize(), 0u);
    EXPECT_EQ(back->hadZip64Field(), c.blockLength != 0);
}

INSTANTIATE_TEST_SUITE_P(Values, CentralZip64, testing::ValuesIn(kZip64Cases),
                         [](auto const& info) {
                             // Test names may hold only letters, digits and underscores, so "both
                             // sizes" becomes "both_sizes". Labels must stay distinct after this
                             // change. The cast keeps isalnum away from negative char values, for
                             // which it is undefined.
                             std::string s = info.param.label;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Packs an entry, checks raw fields, reads it back and packs the result again. The cases cover
// plain text, UTF-8 (flag 0x0800), UTF-8 together with another flag and without a comment, and a
// code page given by the caller.
TEST(ZipCentralHeaderTest, RoundTripKeepsEveryField) {
    Bytes const unix = block(0x000d, Bytes(12, 'u'));
    struct Case {
        wchar_t const* name;
        wchar_t const* comment;
        uint16_t flags;
        unsigned int codePage;
    } const cases[] = {
        {L"plain/file.txt", L"a comment", 0, QZ_CP_LOCALE},
        {L"\u00fcn\u00ef/\u00e7\u00f8d\u00e9.txt", L"\u00e9t\u00e9 \u2603", 0x0800, QZ_CP_LOCALE},
        {L"\u65e5\u672c/\u8a9e", nullptr, 0x0808, QZ_CP_LOCALE},
        {L"cp437 \u00c7\u00fc\u2591", L"\u03b1\u00df", 0, QZ_CP_IBM437},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(utf8(c.name));
        QzPtr<ZipArchiveItem> item = entry(c.name);
        item->setComment(c.comment);
        item->setGeneralFlags(c.flags);
        item->setExtraData(unix.data(), static_cast<uint32_t>(unix.size()));
        // Without flag 0x0800 the header does not name its code set, so packing and reading must
        // be given the same code page here.
        Bytes const h = pack(*item, 0, c.codePage);
        EXPECT_EQ(le(h, 0, 4), 0x02014b50u);
        EXPECT_EQ(le(h, 4, 2), 0x031Eu);
        EXPECT_EQ(le(h, 8, 2), c.flags);
        EXPECT_EQ(le(h, 36, 2), 1u);
        EXPECT_EQ(le(h, 38, 4), 0x81A40000u);
        uint32_t const n = le(h, 28, 2);
        if (c.flags & 0x0800) {
            EXPECT_EQ(std::string(h.begin() + 46, h.begin() + 46 + n), utf8(c.name));
        }

        QzPtr<ZipArchiveItem> back = read(h, c.codePage);
        EXPECT_EQ(utf8(back->getName()), utf8(c.name));
        EXPECT_EQ(utf8(back->getComment()), utf8(c.comment));
        EXPECT_EQ(back->getGeneralFlags(), c.flags);
        EXPECT_EQ(back->getVersionCreatedBy(), 0x031E);
        EXPECT_EQ(back->getVersionToExtract(), 20);
        EXPECT_EQ(back->getCheckSum(), 0x01020304u);
        EXPECT_EQ(back->getInternalAttributes(), 1);
        EXPECT_EQ(back->getRawAttributes(), 0x81A40000u);
        EXPECT_EQ(back->BaseArchiveItem::getDate(Qz_DATE_MODIFY), QzDate(2020, 2, 29, 23, 59, 58));
        EXPECT_EQ(back->getStreamOffset(0), 100u);
        // Selector 0 gives the offset of the local header, stored in the record. Selector 0x1000
        // gives the place where this central header was read, which is 0 for a stream holding just
        // the one.
        EXPECT_EQ(back->getStreamOffset(0x1000), 0u);
        EXPECT_EQ(Bytes(back->getExtraData(), back->getExtraData() + back->getExtraSize()), unix);
        // Within the mask 0x90, a file shows as 0x80 and a folder as 0x10. Testing both bits
        // catches an entry marked as both or as neither.
        EXPECT_EQ(back->getFlags() & 0x90, 0x80u);
        // Read back, it packs to the same bytes.
        EXPECT_EQ(pack(*back, 0, c.codePage), h);
    }
}

TEST(ZipCentralHeaderTest, ReadingRecordsWhereTheHeaderStands) {
    Bytes const h = pack(*entry(L"second"));
    Bytes twice = pack(*entry(L"first"));
    size_t const at = twice.size();
    twice.insert(twice.end(), h.begin(), h.end());
    QzPtr<QzStream> in = qzCreateMemoryStream(twice.data(), static_cast<uint32_t>(twice.size()));
    QzPtr<ZipArchiveItem> a = ZipArchiveItem::create(), b = ZipArchiveItem::create();
    a->readCentralHeader(in.get(), 0, QZ_CP_LOCALE);
    // The caller takes the 4 signature bytes itself and says so with the argument 1. The offset
    // recorded for the second header must still be that of its signature, not the position 4 bytes
    // later where the reader starts.
    uint32_t signature = 0;
    in->read(&signature, 4);
    b->readCentralHeader(in.get(), 1, QZ_CP_LOCALE);
    EXPECT_EQ(a->getStreamOffset(0x1000), 0u);
    EXPECT_EQ(b->getStreamOffset(0x1000), at);
    EXPECT_EQ(utf8(b->getName()), "second");
}

TEST(ZipCentralHeaderTest, UnicodePathAndCommentBlocks) {
    std::string const rawName = "caf?.txt", rawComment = "ol?";
    // These narrow literals are compared with UTF-8 results, so the test needs a compiler whose
    // execution character set is UTF-8.
    std::string const name = "caf\u00e9.txt", comment = "ol\u00e9";
    // A block counts only with version 1, a CRC that matches the raw text, and some text after it.
    // One accepted block is enough to set the UTF-8 flag for the whole entry: with only the
    // comment block the name stays raw, and plain ASCII is valid UTF-8 as it stands. The lone
    // slash sets the flag as well, although the name does not change.
    struct Case {
        char const* label;
        Bytes extra;
        std::string expectName, expectComment;
        bool utf8Bit;
    } const cases[] = {
        {"both match",
         concatOf({unicodeBlock(0x7075, rawName, name), unicodeBlock(0x6375, rawComment, comment)}),
         name, comment, true},
        {"stale path", unicodeBlock(0x7075, "other", name), rawName, rawComment, false},
        {"version 2", unicodeBlock(0x7075, rawName, name, 2), rawName, rawComment, false},
        {"only the comment", unicodeBlock(0x6375, rawComment, comment), rawName, comment, true},
        {"no text", unicodeBlock(0x7075, rawName, ""), rawName, rawComment, false},
        // "/" alone decodes to nothing: the raw name stays.
        {"only a slash", unicodeBlock(0x7075, rawName, "/"), rawName, rawComment, true},
        {"two path blocks, first wins",
         concatOf({unicodeBlock(0x7075, rawName, name), unicodeBlock(0x7075, rawName, "x")}), name,
         rawComment, true},
    };
    // An unrelated block placed behind the Unicode ones. It must survive alone, which shows that
    // the reader removes the consumed blocks without losing what follows them.
    Bytes const keep = block(0x000d, Bytes(12, 'k'));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QzPtr<ZipArchiveItem> item = entry(L"caf?.txt");
        item->setComment(L"ol?");
        Bytes const h = withExtra(pack(*item), concatOf({c.extra, keep}));
        QzPtr<ZipArchiveItem> back = read(h);
        EXPECT_EQ(utf8(back->getName()), c.expectName);
        EXPECT_EQ(utf8(back->getComment()), c.expectComment);
        EXPECT_EQ((back->getGeneralFlags() & 0x0800) != 0, c.utf8Bit);
        EXPECT_EQ(Bytes(back->getExtraData(), back->getExtraData() + back->getExtraSize()), keep)
            << "Unicode blocks are consumed, others kept";
        // Written again: UTF-8 in the fields, no Unicode block.
        Bytes const again = pack(*back);
        uint32_t const n = le(again, 28, 2);
        EXPECT_EQ(std::string(again.begin() + 46, again.begin() + 46 + n), c.expectName);
        EXPECT_EQ(le(again, 30, 2), keep.size());
    }
}

TEST(ZipCentralHeaderTest, UnicodePathEndingInSlashMakesAnEmptyEntryAFolder) {
    // Size and checksum of 0 make the entry an empty one, and attributes of 0 say nothing about a
    // folder, so the mark has to come from the slash in the Unicode path. The raw name "raw" has
    // no slash, and the decoded name loses its own.
    QzPtr<ZipArchiveItem> item = entry(L"raw");
    item->setSize(0);
    item->setCheckSum(0);
    item->setAttributes(0);
    QzPtr<ZipArchiveItem> back =
        read(withExtra(pack(*item), unicodeBlock(0x7075, "raw", "d\u00ee/")));
    EXPECT_EQ(utf8(back->getName()), "d\u00ee");
    EXPECT_EQ(back->getFlags() & 0x90, 0x10u);
}

TEST(ZipCentralHeaderTest, Zip64BlockWithFewerValuesKeepsTheRest) {
    auto value64 = [](uint64_t v) {
        Bytes b;
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return b;
    };
    QzPtr<ZipArchiveItem> item = entry(L"z");
    // Only the packed size passes the limit, so the block holds a single value. The reader must
    // see from the header that the size is not escaped, or it would give the 5 GB to the size,
    // which comes first in the block order.
    item->setCompressSize(5 * kGB);
    Bytes h = pack(*item);  // only the packed size is saturated
    {
        QzPtr<ZipArchiveItem> back = read(h);
        EXPECT_EQ(back->getSize(), 1000u) << "the size stays as read";
        EXPECT_EQ(back->getCompressSize(), 5 * kGB);
    }
    struct Case {
        char const* label;
        Bytes data;
        uint64_t size, packed;
    } const cases[] = {
        // Both fields saturated, one value: only the first is replaced.
        {"one value for two", value64(7 * kGB), 7 * kGB, 0xFFFFFFFF},
        {"fewer than 4 bytes", Bytes{1, 2, 3}, 0xFFFFFFFF, 0xFFFFFFFF},
        {"4 bytes", Bytes{1, 2, 3, 4}, 0xFFFFFFFF, 0xFFFFFFFF},
        {"empty", Bytes{}, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes bad = withExtra(h, block(0x0001, c.data));
        // Bytes 20 to 23 are the packed size and 24 to 27 the size, so both now ask for a value
        // from the block. The order in the block is the reverse: its single 8-byte value goes to
        // the size, and the packed size keeps 0xFFFFFFFF as read.
        std::fill(bad.begin() + 20, bad.begin() + 28, 0xFF);
        QzPtr<ZipArchiveItem> back = read(bad);
        EXPECT_EQ(back->getSize(), c.size);
        EXPECT_EQ(back->getCompressSize(), c.packed);
        // Even a block too short to give a value is taken out of the extra data and remembered as
        // present; the header is not refused for it.
        EXPECT_EQ(back->getExtraSize(), 0u);
        EXPECT_TRUE(back->hadZip64Field());
    }
}

TEST(ZipCentralHeaderTest, SignatureMarkIsClearedOnlyInTheDirectory) {
    Bytes const signature = block(0x0015, Bytes{7, 1, 9});
    QzPtr<ZipArchiveItem> item = entry(L"signed");
    item->setExtraData(signature.data(), static_cast<uint32_t>(signature.size()));
    Bytes const h = pack(*item);
    // The index is 46 fixed bytes, 6 for the name "signed", 4 for the block head and 1 into the
    // data, so this is the 1 from {7, 1, 9}, now cleared. In the entry's own copy the same byte
    // stands at 4 + 1 = 5 and keeps its value.
    EXPECT_EQ(h[46 + 6 + 4 + 1], 0);
    EXPECT_EQ(item->getExtraData()[5], 1);
}

TEST(ZipCentralHeaderTest, PackingMarksTheEntryWritten) {
    QzPtr<ZipArchiveItem> item = entry(L"state");
    // Starts with low state bits different from the expected 1 and with 0x2000 set, so the checks
    // below pass only if packing itself replaces the one and clears the other.
    item->setFlags(0x8 | 0x2000, 0xF);
    pack(*item);
    EXPECT_EQ(item->getFlags() & 0xF, 1u);
    EXPECT_EQ(item->getFlags() & 0x2000, 0u);
}

TEST(ZipCentralHeaderTest, Ae2EntryWritesNoCrc) {
    QzPtr<ZipArchiveItem> item = entry(L"aes");
    // AE-2 stores 0 in place of the CRC, since the checksum of the plain data would tell something
    // about it; AE-1 keeps it. Switching the same entry back shows that packing left its checksum
    // alone.
    item->setEncryptMethod(Qz_ENCRYPT_AE2, 128, 0);
    EXPECT_EQ(le(pack(*item), 16, 4), 0u);
    item->setEncryptMethod(Qz_ENCRYPT_AE1, 128, 0);
    EXPECT_EQ(le(pack(*item), 16, 4), 0x01020304u);
}

TEST(ZipCentralHeaderTest, FolderFromTheAttributes) {
    // 0x10 is the DOS directory bit. The other values carry a Unix mode in the upper 16 bits:
    // 0x41ED is a directory, 0x81A4 a regular file and 0xA1FF a symbolic link, which counts as a
    // file here.
    struct Case {
        uint32_t attributes;
        bool folder;
    } const cases[] = {
        {0x10, true}, {0x41ED0000, true}, {0x81A40000, false}, {0, false}, {0xA1FF0000, false}};
    for (Case const& c : cases) {
        QzPtr<ZipArchiveItem> item = entry(L"d");
        Bytes h = pack(*item);
        // The attributes are patched into the packed bytes at offset 38, so the result depends on
        // the reader alone and not on what setAttributes does to the flags.
        qzrecord::storeUINT32(h.data() + 38, c.attributes);
        QzPtr<ZipArchiveItem> back = read(h);
        EXPECT_EQ(back->getFlags() & 0x90, c.folder ? 0x10u : 0x80u) << std::hex << c.attributes;
        EXPECT_EQ(back->getStoredMethod(), 8u) << "the method is as stored";
    }
}

TEST(ZipCentralHeaderTest, SymbolicLinkIsMarked) {
    QzPtr<ZipArchiveItem> item = entry(L"link");
    item->setAttributes(0xA1FF0000);
    // The mode alone does not mark a link: the 0x7855 block has to be there too. Its presence is
    // enough, as this one is just a head with no data.
    Bytes const ux = block(0x7855, Bytes{});
    Bytes const h = withExtra(pack(*item), ux);
    EXPECT_EQ(read(h)->getFlags() & 0x4000, 0x4000u);
    EXPECT_EQ(read(pack(*item))->getFlags() & 0x4000, 0u);
}

// The name as the header stores it (or its Unicode path block) marks a
// ".." component and a leading "/", which the folder tree later cleans
// away; a header read into the same entry replaces the marks.
TEST(ZipCentralHeaderTest, NamesThatClimbOrStartAtTheRootAreMarked) {
    constexpr unsigned int climbs = QzItemFlag::NameClimbs, absolute = QzItemFlag::NameAbsolute;
    // A mark goes by whole components and not by where the path ends up: "a/../b" stays inside its
    // folder and is marked, while "..x/x.." and "a/.../b" merely contain dots. When a Unicode path
    // block is accepted, its text decides and the raw name no longer counts, in both directions.
    struct Case {
        std::string name;
        Bytes extra;
        unsigned int marks;
    } const cases[] = {
        {"../x", {}, climbs},
        {"a/../../x", {}, climbs},
        {"a/../b", {}, climbs},
        {"a/..", {}, climbs},
        {"../d/", {}, climbs},
        {"/x", {}, absolute},
        {"/../x", {}, climbs | absolute},
        {"..x/x..", {}, 0},
        {"a/.../b", {}, 0},
        {"..", {}, climbs},
        {"a/b/..", {}, climbs},
        {"//../", {}, climbs | absolute},
        {"a/../", {}, climbs},
        {".../..x/x../.", {}, 0},
        {"./x", {}, 0},
        {"..\\x", {}, 0},  // one name on this system
        {"x", unicodeBlock(0x7075, "x", "../x"), climbs},
        {"../x", unicodeBlock(0x7075, "../x", "x"), 0},
    };
    // Kept across all cases so that each read meets the marks of the one before. After "../d/" has
    // set the climbing mark, "/x" must leave only the absolute one.
    QzPtr<ZipArchiveItem> reused = ZipArchiveItem::create();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<ZipArchiveItem> item = entry(L"placeholder");
        item->setName(QzString(c.name.c_str(), static_cast<uint32_t>(c.name.size()), QZ_CP_UTF8));
        Bytes header = pack(*item);
        if (!c.extra.empty()) header = withExtra(header, c.extra);
        EXPECT_EQ(read(header)->getFlags() & (climbs | absolute), c.marks);
        QzPtr<QzStream> in =
            qzCreateMemoryStream(header.data(), static_cast<uint32_t>(header.size()));
        reused->readCentralHeader(in.get(), 0, QZ_CP_LOCALE);
        EXPECT_EQ(reused->getFlags() & (climbs | absolute), c.marks) << "read into a used entry";
    }
}

TEST(ZipCentralHeaderTest, TooLongFieldsAreRefusedWhenSizing) {
    ZipArchiveItem::HeaderInfo info;
    // Each variable field has a 16-bit length, so 65535 is the limit for the extra field including
    // ZIP64. 65524 bytes fit alone, but a forced block of 32 takes them to 65556. The total is not
    // bound by this: 46 + 1 + 65524 = 65571 is accepted.
    Bytes const big = block(0x000d, Bytes(65520, 'b'));  // 65524 bytes
    QzPtr<ZipArchiveItem> item = entry(L"x");
    item->setExtraData(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(item->getCentralHeaderSize(info, 5, 0, 0), 46u + 1 + 65524);
    EXPECT_EQ(codeOf([&] { item->getCentralHeaderSize(info, 5, kForce, 0); }),
              QzZipErr::ExtraFieldFull);
    item->setSize(5 * kGB);  // 12 bytes of ZIP64 take it to 65536
    EXPECT_EQ(codeOf([&] { item->getCentralHeaderSize(info, 5, 0, 0); }), QzZipErr::ExtraFieldFull);
    EXPECT_EQ(codeOf([&] { item->getCentralHeaderSizeAlone(info); }), QzZipErr::ExtraFieldFull);

    QzPtr<ZipArchiveItem> named = entry(std::wstring(65536, L'n').c_str());
    EXPECT_EQ(codeOf([&] { named->getCentralHeaderSize(info, 5, 0, 0); }), QzErr::InvalidArgument);
    QzPtr<ZipArchiveItem> commented = entry(L"c");
    commented->setComment(std::wstring(65536, L'c').c_str());
    EXPECT_EQ(codeOf([&] { commented->getCentralHeaderSize(info, 5, 0, 0); }),
              QzErr::InvalidArgument);
    // The largest length that fits 16 bits, one character below the refused name. ASCII letters
    // keep the number of characters equal to the number of bytes.
    QzPtr<ZipArchiveItem> longest = entry(std::wstring(65535, L'n').c_str());
    EXPECT_EQ(longest->getCentralHeaderSize(info, 5, 0, 0), 46u + 65535);
}

TEST(ZipCentralHeaderTest, StandAloneSizingForcesZip64AndTheLocaleSet) {
    QzPtr<ZipArchiveItem> item = entry(L"\u00e9");
    ZipArchiveItem::HeaderInfo info;
    uint32_t const total = item->getCentralHeaderSizeAlone(info);
    // The name length is taken from info because the bytes for the accented letter depend on the
    // locale. The 32 is the full forced ZIP64 block, although the entry's values are small.
    EXPECT_EQ(total, 46u + info.nameLength + 32);
    EXPECT_EQ(info.flags, kForce);
    EXPECT_EQ(info.extraMode, 5);
    item->setGeneralFlags(0x0800);
    item->getCentralHeaderSizeAlone(info);
    EXPECT_EQ(info.nameLength, 2) << "bit 11: UTF-8";
}

TEST(ZipCentralHeaderTest, SizingThatNoLongerFitsIsNotPacked) {
    QzPtr<ZipArchiveItem> item = entry(L"grows");
    ZipArchiveItem::HeaderInfo info;
    uint32_t const total = item->getCentralHeaderSize(info, 5, 0, 0);
    // The sizing in info was made without a ZIP64 block, and the new size needs one of 12 bytes.
    // The packer has to notice this and refuse, as a caller's buffer has only the size announced
    // before. The 64 spare bytes below keep the test's own memory intact if it does not.
    item->setSize(5 * kGB);
    Bytes out(total + 64);
    EXPECT_EQ(codeOf([&] { item->writeCentralHeader(out.data(), info); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { item->writeCentralHeader(nullptr, info); }), QzErr::InvalidArgument);
    unsigned char buffer[64];
    // A forced block takes 32 bytes, so neither 4 nor 20 matches. The buffer itself is large
    // enough; it is the announced length that is refused.
    EXPECT_EQ(codeOf([&] { item->writeZip64(buffer, 4, true, kForce); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { item->writeZip64(buffer, 20, true, kForce); }), QzErr::InvalidArgument);
}

// Damaged and cut headers end in the reader's format error.
TEST(ZipCentralHeaderTest, NamesOfDosAndWindowsHostsAreInTheIbmPcCodePage) {
    // The same name bytes, without the UTF-8 flag, written by hosts 0
    // (MS-DOS), 11 (NTFS) and 14 (VFAT), and by host 3 (Unix), whose bytes
    // are read in the locale's code set.
    QzPtr<ZipArchiveItem> item = entry(L"x.txt");
    Bytes header = pack(*item);
    ASSERT_EQ(le(header, 28, 2), 5u);
    // Replaces the "x" and the "." of "x.txt", which leaves "txt" behind the two characters.
    header[46] = 0x80;  // "Ç" in the IBM PC code page
    header[47] = 0x81;  // "ü"
    for (uint8_t host : {0, 11, 14}) {
        // Byte 5 is the high half of the version-made-by field and names the host system.
        header[5] = host;
        EXPECT_EQ(std::wstring(read(header)->getName()), L"\u00c7\u00fctxt") << int(host);
    }
    header[5] = 3;
    // What the locale makes of these bytes differs between systems, so only the difference is
    // checked. The ASCII name further down must read the same under host 3.
    EXPECT_NE(std::wstring(read(header)->getName()), L"\u00c7\u00fctxt");
    header[46] = 'a';
    header[47] = 'b';
    EXPECT_EQ(std::wstring(read(header)->getName()), L"abtxt");
}

TEST(ZipCentralHeaderTest, CutAndDamagedHeadersAreFormatErrors) {
    QzPtr<ZipArchiveItem> item = entry(L"victim/name.txt");
    item->setComment(L"comment");
    item->setSize(6 * kGB);
    Bytes const unix = block(0x000d, Bytes(12, 'u'));
    item->setExtraData(unix.data(), static_cast<uint32_t>(unix.size()));
    Bytes const good = pack(*item);
    // 12 bytes of ZIP64 for the size and 16 for the other block. This makes sure that the cuts
    // below also fall inside both blocks and not only in the fixed part, name and comment.
    ASSERT_EQ(le(good, 30, 2), 12u + unix.size());
    // Tries each length short of the full header. An empty stream is made from one byte with the
    // position moved behind it, and the extra zero ensures that byte exists; for other cuts it
    // lies outside the length given to the stream.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes part(good.begin(), good.begin() + cut);
        part.push_back(0);
        QzPtr<QzStream> in =
            qzCreateMemoryStream(part.data(), static_cast<uint32_t>(cut ? cut : 1));
        if (cut == 0) in->seek(1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        QzPtr<ZipArchiveItem> back = ZipArchiveItem::create();
        EXPECT_EQ(codeOf([&] { back->readCentralHeader(in.get(), 0, QZ_CP_LOCALE); },
                         testsupport::NoThrow::Fails),
                  QzZipErr::BadCentralHeader)
            << "cut at " << cut;
    }
    // Each entry overwrites bytes in place, so the header keeps its length and the claimed lengths
    // no longer fit it. The signature case uses that of a local header, a valid ZIP record but the
    // wrong one here.
    struct Damage {
        char const* label;
        size_t at;
        Bytes bytes;
    } const damages[] = {
        {"signature", 0, {'P', 'K', 3, 4}},         {"empty name", 28, {0, 0}},
        {"name past the end", 28, {0xFF, 0xFF}},    {"extra past the end", 30, {0xFF, 0xFF}},
        {"comment past the end", 32, {0xFF, 0xFF}},
    };
    for (Damage const& d : damages) {
        SCOPED_TRACE(d.label);
        Bytes bad = good;
        std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<long>(d.at));
        EXPECT_EQ(codeOf([&] { read(bad); }), QzZipErr::BadCentralHeader);
    }
    // A missing stream is the caller's mistake and gets the argument error, not the format error
    // kept for bad data.
    EXPECT_EQ(codeOf([&] { ZipArchiveItem::create()->readCentralHeader(nullptr, 0, 0); }),
              QzErr::InvalidArgument);
}

}  // namespace
