// Local headers and data descriptors: the bytes written field by field
// (sizes at and past 32 bits, masked headers, AE-2, extra modes, a caller's
// extra data with a stale ZIP64 block), round trips through the reader,
// refusals when sizing and writing (extra field past 65535 bytes, a sizing
// that no longer fits, short writes, refused reservations), skipping and
// reading a header's extra field, descriptors of every length, and a table
// of cut and damaged headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/model/RecordFields.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

using testsupport::codeOf;
using Bytes = std::vector<unsigned char>;

// In hex this is 0x140000000, so both 32-bit halves are nonzero: a size cut to its low half reads
// back as 0x40000000 and cannot pass for the whole.
constexpr uint64_t k5GB = 5ull << 30;
// Bits of the flags argument that the sizing and writing calls take. They can be combined, as in
// kMasked | kForce, and have nothing to do with the general purpose flags stored in a header.
constexpr uint32_t kMasked = 0x2, kReserve = 0x4, kForce = 0x8;

class LocaleEnvironment : public ::testing::Environment {
  public:
};
[[maybe_unused]] auto* const kLocale = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

// Little-endian: the bytes 34 12 give 0x1234. The checked at() throws on an offset past the end,
// so a header shorter than expected fails its test instead of reading stray memory.
uint16_t u16(Bytes const& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The upper half is widened to unsigned before the shift; a uint16_t would be promoted to int, and
// 0x8000 or more shifted by 16 would run into its sign bit.
uint32_t u32(Bytes const& b, size_t at) {
    return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}
// Shifting a 32-bit value by 32 is undefined, so the upper half becomes 64 bits wide first.
uint64_t u64(Bytes const& b, size_t at) {
    return u32(b, at) | (static_cast<uint64_t>(u32(b, at + 4)) << 32);
}

// Builds one extra field block: a two-byte id, a two-byte data length, then the data.
// block(0x0010, "ten") gives the seven bytes 10 00 03 00 't' 'e' 'n'. The length is narrowed to 16
// bits, so data must stay below 65536 bytes.
Bytes block(uint16_t id, std::string const& data) {
    Bytes out(4 + data.size());
    qzrecord::storeUINT16(out.data(), id);
    qzrecord::storeUINT16(out.data() + 2, static_cast<uint16_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

// Keeps the order of the parts, on which the comparisons with a written extra field depend.
Bytes concat(std::vector<Bytes> const& parts) {
    Bytes out;
    for (Bytes const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An entry as the writer holds it before its header goes out.
QzPtr<ZipArchiveItem> entry(wchar_t const* name, uint64_t size = 1000, uint64_t packed = 600) {
    // The default sizes differ, so a writer or reader that swaps the two fields is noticed.
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(name);
    item->setSize(size);
    item->setCompressSize(packed);
    item->setCheckSum(0xCAFEBABE);
    item->setVersionToExtract(20);
    // MS-DOS time counts in steps of two seconds; the even 44 survives a round trip unchanged,
    // where 45 could not.
    item->setDate(QzDate(2021, 6, 15, 10, 30, 44), Qz_DATE_MODIFY);
    return item;
}

// A memory stream over a buffer of the test's own, large enough for any
// header.
struct Sink {
    // The stream writes straight into bytes, so the vector must not be resized while the stream is
    // in use. The longest possible local header takes 30 + 65535 + 65535 = 131100 bytes, well
    // within the default size.
    explicit Sink(uint32_t size = 200000) : bytes(size) {
        stream = qzCreateMemoryStream(bytes.data(), size);
    }
    // Counts from the start of the buffer, not from where a header began; after a seek, look into
    // bytes at the offset itself.
    Bytes written(uint32_t n) const { return Bytes(bytes.begin(), bytes.begin() + n); }
    Bytes bytes;
    QzPtr<QzStream> stream;
};

// Sizes and writes in one call, into a fresh stream that starts at 0; that is why the returned
// length must equal the final position. The check is an EXPECT because a fatal ASSERT cannot be
// used in a function that returns a value.
Bytes writeLocal(ZipArchiveItem& item, uint16_t mode, uint32_t flags,
                 unsigned int codePage = QZ_CP_LOCALE) {
    Sink sink;
    uint32_t const n = item.writeLocalHeader(sink.stream.get(), mode, flags, codePage);
    EXPECT_EQ(sink.stream->tell(), n);
    return sink.written(n);
}

// Takes its bytes by value: the stream needs a writable buffer that lives as long as the read. The
// 0 says that the signature is still to be read. A format error leaves as an exception, for codeOf
// to turn into a number.
QzPtr<ZipArchiveItem> readLocal(Bytes bytes, unsigned int codePage = QZ_CP_LOCALE) {
    QzPtr<QzStream> in = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readLocalHeader(in.get(), 0, codePage);
    return item;
}

std::string utf8(wchar_t const* text) {
    QzBuffer out;
    uint32_t count = 0;
    ZipArchiveItem::encodeText(out, count, text, QZ_CP_UTF8);
    // A count of 0 gives an empty string without touching the buffer's pointer.
    return count ? std::string(reinterpret_cast<char const*>(out.getData()), count) : std::string();
}

std::string nameOf(ZipArchiveItem& item) {
    return utf8(item.getName());
}

// The ZIP64 block of a written local header, or empty.
Bytes zip64Of(Bytes const& header) {
    // The lengths of name and extra field stand at 26 and 28, and the extra field begins at 30
    // plus the name length. What comes back is the block's data without its four-byte head, so a
    // 20-byte block yields 16 bytes.
    uint16_t const n = u16(header, 26), m = u16(header, 28);
    uint32_t size = 0;
    unsigned char const* data =
        qzGetExtraFieldData(QzExtraId::Zip64, size, header.data() + 30 + n, m, 2);
    return data ? Bytes(data, data + size) : Bytes();
}

// Sizes at, below and past the 32-bit limit, with and without forcing.
struct SizeCase {
    char const* label;
    uint64_t size;
    uint64_t packed;
    uint32_t flags;
    // Bytes the data may still gain after sizing. 0xFFFFFF00 + 0x100 passes the 32-bit range and
    // needs the block; 0xFFFFFF00 + 0xFE is 0xFFFFFFFE, the last value a plain field can hold.
    uint32_t growth;
    uint32_t zip64Length;  // 0: none
};

// Lengths include the four-byte head: 4 + 8 + 8 = 20 with both sizes, 4 + 8 = 12 with the packed
// size alone. One size at the limit brings both into the block, as in the row with a packed size
// of just 100. A masked header leaves out the plain size unless the block is forced.
SizeCase const kSizeCases[] = {
    {"small", 1000, 600, 0, 0, 0},
    {"below the limit", 0xFFFFFFFE, 0xFFFFFFFE, 0, 0, 0},
    // A size equal to the escape value must not be written as itself.
    {"at the limit", 0xFFFFFFFF, 100, 0, 0, 20},
    {"5 GB stored", k5GB, k5GB, 0, 0, 20},
    {"forced on 1 KB", 1024, 1024, kForce, 0, 20},
    {"growth reaches the limit", 0xFFFFFF00, 0, 0, 0x100, 20},
    {"growth stays below", 0xFFFFFF00, 0, 0, 0xFE, 0},
    // Stored encrypted data outgrows its plain size.
    {"only the packed size is large", 0xFFFFFFF8, 0x100000004, 0, 0, 20},
    {"masked 5 GB", k5GB, k5GB, kMasked, 0, 12},
    {"masked and forced", 10, 10, kMasked | kForce, 0, 20},
};

class LocalSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(LocalSizes, FieldsAndZip64BlockFollowTheSizes) {
    SizeCase const& c = GetParam();
    QzPtr<ZipArchiveItem> item = entry(L"big.bin", c.size, c.packed);
    // The block's length is asked for twice, here directly and below as part of sizing the whole
    // header; both answers must agree with the table.
    EXPECT_EQ(item->getZip64Size(false, c.growth, c.flags), c.zip64Length);
    ZipArchiveItem::HeaderInfo info;
    uint32_t const total = item->getLocalHeaderSize(info, 1, c.growth, c.flags, QZ_CP_LOCALE);
    EXPECT_EQ(info.zip64Length, c.zip64Length);
    bool const masked = (c.flags & kMasked) != 0;
    // The entry has no extra data of its own, so the ZIP64 block is the whole extra field. The
    // name length comes from info because a masked header does not carry the entry's own name.
    EXPECT_EQ(total, 30u + info.nameLength + c.zip64Length);
    // writeLocal has no growth to pass on: it would size 0xFFFFFF00 as it stands and leave out the
    // block that the growth case expects.
    if (c.growth) return;  // the rest needs the sizes as they are

    Bytes const h = writeLocal(*item, 1, c.flags);
    ASSERT_EQ(h.size(), total);
    EXPECT_EQ(u32(h, 0), 0x04034b50u);
    EXPECT_EQ(u16(h, 28), c.zip64Length);
    Bytes const z = zip64Of(h);
    // Without a block the two 32-bit fields must hold the sizes themselves, up to 0xFFFFFFFE.
    if (c.zip64Length == 0) {
        EXPECT_TRUE(z.empty());
        EXPECT_EQ(u32(h, 18), static_cast<uint32_t>(c.packed));
        EXPECT_EQ(u32(h, 22), static_cast<uint32_t>(c.size));
        return;
    }
    ASSERT_EQ(z.size(), c.zip64Length - 4);
    EXPECT_EQ(u32(h, 18), 0xFFFFFFFFu);
    // Masking zeroes the plain size field instead of saturating it, even where a forced block
    // carries the size.
    EXPECT_EQ(u32(h, 22), masked ? 0u : 0xFFFFFFFFu);
    // In a full block the plain size comes first and the packed size second, the reverse of the
    // fixed fields, where the packed size is at 18 and the plain one at 22.
    if (z.size() == 16) {
        EXPECT_EQ(u64(z, 0), c.size);
        EXPECT_EQ(u64(z, 8), c.packed);
    } else {
        EXPECT_EQ(u64(z, 0), c.packed);
    }
    // A masked header lacks the real name and plain size, so there is nothing to compare after
    // reading it back.
    if (masked) return;
    QzPtr<ZipArchiveItem> back = readLocal(h);
    EXPECT_EQ(back->getSize(), c.size);
    EXPECT_EQ(back->getCompressSize(), c.packed);
    EXPECT_TRUE(back->hadZip64Field());
    EXPECT_EQ(back->getExtraSize(), 0u) << "the ZIP64 block is consumed";
}

// Test names may hold only letters, digits and underscores, so "5 GB stored" becomes
// "5_GB_stored". Labels must still differ after that, since names within a suite must be unique.
// The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Sizes, LocalSizes, testing::ValuesIn(kSizeCases), [](auto const& info) {
    std::string s = info.param.label;
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
});

TEST(ZipLocalHeaderTest, RoundTripKeepsEveryField) {
    // MS-DOS time carries no zone, so the test fixes one and does not depend on the machine's
    // setting.
    ScopedTimeZone tz("UTC");
    struct Case {
        wchar_t const* name;
        unsigned int codePage;
        uint16_t flags;
        char const* expected;
    } const cases[] = {
        {L"dir/file.txt", QZ_CP_LOCALE, 0, "dir/file.txt"},
        {L"\u00fcn\u00ef/\u00e7\u00f8d\u00e9.txt", QZ_CP_UTF8, 0,
         "\u00fcn\u00ef/\u00e7\u00f8d\u00e9.txt"},
        {L"\u65e5\u672c.txt", QZ_CP_LOCALE, 0x0800, "\u65e5\u672c.txt"},  // bit 11 asks for UTF-8
        {L"streamed.dat", QZ_CP_LOCALE, 0x0008, "streamed.dat"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.expected);
        QzPtr<ZipArchiveItem> item = entry(c.name);
        // Bit 1 is set in each case as a passenger that must survive next to the bit under test:
        // 0x0008 goes in as 0x000A.
        item->setGeneralFlags(c.flags | 0x0002);
        item->setStoredMethod(8);
        Bytes const h = writeLocal(*item, 1, 0, c.codePage);
        // UTF-8 can be chosen by the code page or by the entry's own bit 11. Either way the
        // written header must have the bit, or a reader would decode the name with another code
        // page.
        bool const utf8 = c.codePage == QZ_CP_UTF8 || (c.flags & 0x0800);
        EXPECT_EQ((u16(h, 6) & 0x0800) != 0, utf8);
        EXPECT_EQ(u16(h, 4), 20);
        EXPECT_EQ(u16(h, 8), 8);
        EXPECT_EQ(u32(h, 14), 0xCAFEBABEu);
        std::string const raw(h.begin() + 30, h.begin() + 30 + u16(h, 26));
        EXPECT_EQ(raw, c.expected);

        QzPtr<ZipArchiveItem> back = readLocal(h);
        EXPECT_EQ(nameOf(*back), c.expected);
        // Compared with the written header, not with the item: the code page case starts from
        // 0x0002 and goes out as 0x0802.
        EXPECT_EQ(back->getGeneralFlags(), u16(h, 6));
        EXPECT_EQ(back->getStoredMethod(), 8u);
        EXPECT_EQ(back->getVersionToExtract(), 20);
        // Checksum and sizes are expected in the streamed case as well: bit 3 alone does not make
        // the writer blank them.
        EXPECT_EQ(back->getCheckSum(), 0xCAFEBABEu);
        EXPECT_EQ(back->getSize(), 1000u);
        EXPECT_EQ(back->getCompressSize(), 600u);
        EXPECT_EQ(back->getDate(Qz_DATE_MODIFY), QzDate(2021, 6, 15, 10, 30, 44));
        // Of these two bits 0x10 marks a folder and 0x80 a file; a plain name must give the file
        // bit alone.
        EXPECT_EQ(back->getFlags() & 0x90, 0x80u);
    }
}

// The writer stores the stream's position in the entry before the header goes out. Skipping the
// header and reading its extra data later start from that position.
TEST(ZipLocalHeaderTest, WritingRecordsWhereTheHeaderStarts) {
    QzPtr<ZipArchiveItem> item = entry(L"a");
    Sink sink;
    sink.stream->seek(777, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    item->writeLocalHeader(sink.stream.get(), 1, 0, QZ_CP_LOCALE);
    EXPECT_EQ(item->getStreamOffset(0), 777u);
    EXPECT_EQ(item->getStreamSegment(0), 0u);
}

// Sizing is not a read-only step: it fills in the missing date on the entry itself. The time is
// taken before the call, so a date set in the same instant passes too.
TEST(ZipLocalHeaderTest, UnsetDateBecomesNow) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(L"x");
    ZipArchiveItem::HeaderInfo info;
    QzDate const before = QzDate::currentTime();
    item->getLocalHeaderSize(info, 1, 0, 0, QZ_CP_LOCALE);
    EXPECT_GE(item->getDate(Qz_DATE_MODIFY), before);
}

TEST(ZipLocalHeaderTest, MaskedHeaderHidesWhatTheCentralHeaderHolds) {
    QzPtr<ZipArchiveItem> item = entry(L"secret/name.txt");
    item->setStreamPosition(17, 0, 0x1000);  // the running entry number
    Bytes const h = writeLocal(*item, 1, kMasked);
    // The name is the entry number in hex, 17 as "11". The string runs to the header's end, so
    // this also shows that no extra field follows.
    EXPECT_EQ(std::string(h.begin() + 30, h.end()), "11");
    EXPECT_EQ(u16(h, 6) & 0x2000, 0x2000);
    EXPECT_EQ(u16(h, 10), 0);  // time
    EXPECT_EQ(u16(h, 12), 0);  // date
    EXPECT_EQ(u32(h, 14), 0u);
    // The packed size is not hidden, while the checksum and the plain size are written as 0.
    EXPECT_EQ(u32(h, 18), 600u);
    EXPECT_EQ(u32(h, 22), 0u);
    EXPECT_EQ(item->getGeneralFlags() & 0x2000, 0) << "only the written header carries bit 13";
}

// AE-2 relies on its authentication code and leaves the CRC field 0; AE-1 keeps the CRC. Method 99
// stands in the method field for AES encryption.
TEST(ZipLocalHeaderTest, Ae2EntryWritesNoCrc) {
    QzPtr<ZipArchiveItem> item = entry(L"aes.bin");
    item->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 0);
    Bytes const h = writeLocal(*item, 1, 0);
    EXPECT_EQ(u16(h, 8), 99);
    EXPECT_EQ(u32(h, 14), 0u);
    item->setEncryptMethod(Qz_ENCRYPT_AE1, 256, 0);
    // The same item is written again: the checksum appearing now shows that the AE-2 write left it
    // out of the header without clearing it in the entry.
    EXPECT_EQ(u32(writeLocal(*item, 1, 0), 14), 0xCAFEBABEu);
}

TEST(ZipLocalHeaderTest, ExtraModesChooseTheBlocks) {
    Bytes const unix = block(0x000d, std::string(12, 'u'));
    Bytes const b10 = block(0x0010, "ten");
    Bytes const time = block(0x5455, "\x03tttttttt");
    // The length 7 is given because the data contains zero bytes, at which a plain literal would
    // end. The literal is split because A and E are hex digits and would otherwise be taken into
    // the \x00 escape.
    Bytes const aes = block(0x9901, std::string("\x02\x00"
                                                "AE\x03\x08\x00",
                                                7));
    Bytes const b21 = block(0x0021, "x");
    // Local-only blocks and others alternate here, so a filter that stops early or reorders them
    // is caught.
    Bytes const all = concat({unix, b10, time, aes, b21});
    QzPtr<ZipArchiveItem> item = entry(L"e");
    item->setExtraData(all.data(), static_cast<uint32_t>(all.size()));
    struct Case {
        uint16_t mode;
        Bytes expected;
    } const cases[] = {
        {0, {}},
        {1, concat({b10, aes, b21})},  // only the local-only blocks, in list order
        {3, all},
        {2, {}},  // nothing without bit 0
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        Bytes const h = writeLocal(*item, c.mode, 0);
        // The extra field starts at 31: 30 fixed bytes and the one-letter name.
        EXPECT_EQ(Bytes(h.begin() + 31, h.end()), c.expected);
    }
}

TEST(ZipLocalHeaderTest, CallersExtraLosesItsStaleZip64Block) {
    Bytes const stale = block(0x0001, std::string(16, '\x7f'));
    Bytes const unix = block(0x000d, std::string(12, 'u'));
    // 1000 needs no ZIP64 block, so the old one must simply vanish; 5 GB needs a new one in its
    // place with the true sizes.
    for (uint64_t size : {uint64_t{1000}, k5GB}) {
        SCOPED_TRACE(size);
        QzPtr<ZipArchiveItem> item = entry(L"c", size, size);
        // Rebuilt on each pass, since the call edits the caller's buffer.
        Bytes extra = concat({stale, unix});
        Sink sink;
        uint32_t const n = item->writeLocalHeaderExtra(
            sink.stream.get(), extra.data(), static_cast<uint32_t>(extra.size()), 0, QZ_CP_LOCALE);
        Bytes const h = sink.written(n);
        Bytes const after(h.begin() + 31, h.end());
        if (size < 0xFFFFFFFF) {
            EXPECT_EQ(after, unix);
        } else {
            Bytes const z = zip64Of(h);
            ASSERT_EQ(z.size(), 16u);
            EXPECT_EQ(u64(z, 0), size);
            // The new block of 20 bytes goes first and the caller's remaining blocks follow it.
            EXPECT_EQ(Bytes(after.begin() + 20, after.end()), unix);
        }
        // Removing the 20 stale bytes moves the 16 bytes of the other block to the front of the
        // buffer.
        EXPECT_EQ(Bytes(extra.begin(), extra.begin() + unix.size()), unix) << "deleted in place";
    }
    QzPtr<ZipArchiveItem> item = entry(L"c");
    Sink sink;
    // A null pointer is refused only together with a length. With length 0 it means no extra data,
    // and the header is 30 + 1 bytes.
    EXPECT_EQ(codeOf([&] { item->writeLocalHeaderExtra(sink.stream.get(), nullptr, 4, 0, 0); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(item->writeLocalHeaderExtra(sink.stream.get(), nullptr, 0, 0, 0), 31u);
}

TEST(ZipLocalHeaderTest, ExtraFieldPastItsLengthIsRefusedWhenSizing) {
    // 65516 bytes of extra data leave no room for a 20-byte ZIP64 block.
    Bytes const big = block(0x0010, std::string(65512, 'z'));
    // Both sizes need the block: 65516 + 20 = 65536, one more than the 16-bit length field can
    // state.
    QzPtr<ZipArchiveItem> item = entry(L"full", k5GB, k5GB);
    item->setExtraData(big.data(), static_cast<uint32_t>(big.size()));
    ZipArchiveItem::HeaderInfo info;
    EXPECT_EQ(codeOf([&] { item->getLocalHeaderSize(info, 1, 0, 0, 0); }),
              QzZipErr::ExtraFieldFull);
    Sink sink;
    EXPECT_EQ(codeOf([&] { item->writeLocalHeader(sink.stream.get(), 1, 0, 0); }),
              QzZipErr::ExtraFieldFull);
    // The refusal comes before the first byte, so no partial header is left in the stream.
    EXPECT_EQ(sink.stream->tell(), 0u);
    Bytes extra = big;
    EXPECT_EQ(codeOf([&] {
                  item->writeLocalHeaderExtra(sink.stream.get(), extra.data(),
                                              static_cast<uint32_t>(extra.size()), 0, 0);
              }),
              QzZipErr::ExtraFieldFull);
    // Without the ZIP64 block it fits exactly.
    item->setSize(10);
    item->setCompressSize(10);
    EXPECT_EQ(item->getLocalHeaderSize(info, 1, 0, 0, 0), 30u + 4 + 65516);
}

TEST(ZipLocalHeaderTest, SizingThatNoLongerFitsIsNotWrittenCutShort) {
    // The caller may keep a HeaderInfo and change the entry before writing. The info fixes how
    // much room there is, while the values come from the entry at the time of writing.
    QzPtr<ZipArchiveItem> item = entry(L"grows", 10, 10);
    ZipArchiveItem::HeaderInfo info;
    item->getLocalHeaderSize(info, 1, 0, 0, QZ_CP_LOCALE);
    // The info was made for 10 bytes and has no ZIP64 block, which 5 GB cannot do without.
    item->setSize(k5GB);
    Sink sink;
    EXPECT_EQ(codeOf([&] { item->writeLocalHeader(sink.stream.get(), info); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(sink.stream->tell(), 0u);
    // Sized with room for growth, the same header goes out with both sizes.
    item->setSize(10);
    // 10 + 0xFFFFFFFF passes the 32-bit limit, so the 20 bytes are set aside although the present
    // size needs none.
    item->getLocalHeaderSize(info, 1, 0xFFFFFFFF, 0, QZ_CP_LOCALE);
    item->setSize(k5GB);
    // One byte less than the plain size, so that swapped values in the block would show.
    item->setCompressSize(k5GB - 1);
    uint32_t const n = item->writeLocalHeader(sink.stream.get(), info);
    Bytes const z = zip64Of(sink.written(n));
    ASSERT_EQ(z.size(), 16u);
    EXPECT_EQ(u64(z, 0), k5GB);
    EXPECT_EQ(u64(z, 8), k5GB - 1);
}

TEST(ZipLocalHeaderTest, ShortWriteIsAnError) {
    QzPtr<ZipArchiveItem> item = entry(L"a-long-enough-name.txt");
    // The header needs 30 + 22 = 52 bytes, so a 40-byte buffer takes the fixed part and only some
    // of the name.
    Bytes small(40);
    QzPtr<QzStream> out = qzCreateMemoryStream(small.data(), 40);
    EXPECT_EQ(codeOf([&] { item->writeLocalHeader(out.get(), 1, 0, 0); }), QzErr::ShortWrite);
    EXPECT_EQ(codeOf([&] { item->writeLocalHeader(nullptr, 1, 0, 0); }), QzErr::InvalidArgument);
}

// Passes everything on but refuses to reserve.
class NoRoomStream final : public FilteredStream {
  public:
    explicit NoRoomStream(QzStream* inner) : FilteredStream(inner) {}
    uint32_t read(void* b, uint32_t n) override { return requireInner()->read(b, n); }
    uint32_t write(void const* d, uint32_t n) override { return requireInner()->write(d, n); }
    QzPtr<QzStream> clone() override { return {}; }
    // Writes would still succeed here, so an error can come only from the refused reservation.
    bool reserve(uint32_t, uint32_t) override { return false; }
};

TEST(ZipLocalHeaderTest, ReservedRoomTakesTheHeader) {
    QzPtr<ZipArchiveItem> item = entry(L"reserved.txt");
    Sink sink;
    sink.stream->seek(100, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    uint32_t const n = item->writeLocalHeader(sink.stream.get(), 1, kReserve, QZ_CP_LOCALE);
    EXPECT_EQ(item->getStreamOffset(0), 100u);
    // Reserving must not change where the stream ends up: right behind the header, as after an
    // ordinary write.
    EXPECT_EQ(sink.stream->tell(), 100u + n);
    EXPECT_EQ(u32(sink.bytes, 100), 0x04034b50u);

    QzPtr<QzStream> refusing(new NoRoomStream(sink.stream.get()));
    // Four bytes of head and one of data, the 5 passed below as its length.
    Bytes extra = block(0x000d, "x");
    EXPECT_EQ(codeOf([&] { item->writeLocalHeader(refusing.get(), 1, kReserve, 0); }),
              QzErr::ShortWrite);
    EXPECT_EQ(
        codeOf([&] { item->writeLocalHeaderExtra(refusing.get(), extra.data(), 5, kReserve, 0); }),
        QzErr::ShortWrite);
}

TEST(ZipLocalHeaderTest, NameEndingInSlashIsAFolderOnlyWhenEmpty) {
    struct Case {
        uint32_t crc;
        uint64_t size;
        bool folder;
    } const cases[] = {{0, 0, true}, {0x1234, 0, false}, {0, 5, false}};
    // A trailing slash is not enough: checksum and size must both be 0. Data behind such a name
    // makes it a file, or its content would be lost to a folder entry.
    for (Case const& c : cases) {
        QzPtr<ZipArchiveItem> item = entry(L"x");
        item->setCheckSum(c.crc);
        item->setSize(c.size);
        Bytes h = writeLocal(*item, 1, 0);
        // Rename to "d/" in place: same length plus one.
        h.insert(h.begin() + 31, '/');
        // Low byte of the name length; the high byte is already 0. There is no extra field, so
        // only the name has to be patched.
        h[26] = 2;
        h[30] = 'd';
        QzPtr<ZipArchiveItem> back = readLocal(h);
        EXPECT_EQ((back->getFlags() & 0x10) != 0, c.folder) << c.crc << " " << c.size;
        EXPECT_EQ((back->getFlags() & 0x80) != 0, !c.folder);
    }
}

TEST(ZipLocalHeaderTest, SignatureAlreadyReadLeavesTheRest) {
    QzPtr<ZipArchiveItem> item = entry(L"after-signature");
    Bytes h = writeLocal(*item, 1, 0);
    QzPtr<QzStream> in = qzCreateMemoryStream(h.data(), static_cast<uint32_t>(h.size()));
    in->seek(4, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<ZipArchiveItem> back = ZipArchiveItem::create();
    // The 1 tells the reader that the stream already stands behind the signature, as it does after
    // a scan that has just recognised it.
    back->readLocalHeader(in.get(), 1, QZ_CP_LOCALE);
    EXPECT_EQ(nameOf(*back), "after-signature");
    // Reading stops at the first byte after the header, where the entry's data would begin.
    EXPECT_EQ(in->tell(), h.size());
}

TEST(ZipLocalHeaderTest, SkipAndExtraReadFindTheHeaderFromTheEntry) {
    Bytes const extra = block(0x0010, "local-extra");
    QzPtr<ZipArchiveItem> item = entry(L"skip.me");
    item->setExtraData(extra.data(), static_cast<uint32_t>(extra.size()));
    Sink sink;
    sink.stream->seek(50, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    uint32_t const n = item->writeLocalHeader(sink.stream.get(), 1, 0, QZ_CP_LOCALE);
    // Rewound, so only the offset recorded in the entry can lead back to 50. The header is 30 + 7
    // + 15 = 52 bytes long, which puts the data at 102.
    sink.stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(item->skipLocalHeader(sink.stream.get(), true), n);
    EXPECT_EQ(sink.stream->tell(), 50u + n);
    QzBuffer out;
    EXPECT_EQ(item->readLocalExtraData(sink.stream.get(), out), extra.size());
    EXPECT_EQ(Bytes(out.getData(), out.getData() + out.getSize()), extra);

    // The central header says encrypted, the local one does not.
    item->setGeneralFlags(0x0001);
    EXPECT_EQ(codeOf([&] { item->skipLocalHeader(sink.stream.get(), true); }),
              QzZipErr::BadLocalHeader);
    EXPECT_EQ(item->skipLocalHeader(sink.stream.get(), false), n);
    // One byte past the real start, so the signature no longer matches; that is checked even when
    // the flags are not.
    item->setStreamPosition(51, 0, 0);
    EXPECT_EQ(codeOf([&] { item->skipLocalHeader(sink.stream.get(), false); }),
              QzZipErr::BadLocalHeader);
    EXPECT_EQ(codeOf([&] { item->readLocalExtraData(sink.stream.get(), out); }),
              QzZipErr::BadLocalHeader);
    // An offset that cannot be reached must end in the same format error, not in one from the
    // stream.
    item->setStreamPosition(~0ull, 0, 0);
    EXPECT_EQ(codeOf([&] { item->skipLocalHeader(sink.stream.get(), false); }),
              QzZipErr::BadLocalHeader);
}

TEST(ZipLocalHeaderTest, CutExtraFieldIsNotHandedOut) {
    Bytes const extra = block(0x0010, "0123456789");
    QzPtr<ZipArchiveItem> item = entry(L"cut");
    item->setExtraData(extra.data(), static_cast<uint32_t>(extra.size()));
    Bytes h = writeLocal(*item, 1, 0);
    // The header still announces 14 bytes of extra data and 11 are left. The answer is all or
    // nothing: the output buffer stays empty.
    h.resize(h.size() - 3);
    QzPtr<QzStream> in = qzCreateMemoryStream(h.data(), static_cast<uint32_t>(h.size()));
    QzBuffer out;
    EXPECT_EQ(codeOf([&] { item->readLocalExtraData(in.get(), out); }), QzZipErr::BadLocalHeader);
    EXPECT_TRUE(out.isEmpty());
}

TEST(ZipLocalHeaderTest, DataDescriptorsOfEveryLength) {
    auto descriptor = [](bool signature, bool zip64) {
        Bytes d;
        auto put = [&d](uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                d.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        if (signature) put(0x08074b50, 4);
        put(0x11223344, 4);
        // The packed size comes before the plain size here, the other way round from a ZIP64
        // block. 5 GB + 1 and 5 GB + 2 keep the two apart and lose their value if cut to 32 bits.
        put(zip64 ? k5GB + 1 : 700, zip64 ? 8 : 4);
        put(zip64 ? k5GB + 2 : 900, zip64 ? 8 : 4);
        put(0xDEADBEEF, 4);  // whatever follows is left alone
        return d;
    };
    // Checksum and two sizes take 4 + 4 + 4 = 12 or 4 + 8 + 8 = 20 bytes; the optional signature
    // adds 4. The signature is detected from the data, but the width of the sizes must be told by
    // the caller.
    struct Case {
        bool signature, zip64;
        uint32_t length;
    } const cases[] = {{false, false, 12}, {true, false, 16}, {false, true, 20}, {true, true, 24}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes d = descriptor(c.signature, c.zip64);
        QzPtr<QzStream> in = qzCreateMemoryStream(d.data(), static_cast<uint32_t>(d.size()));
        QzPtr<ZipArchiveItem> item = entry(L"d");
        QzBuffer raw;
        EXPECT_EQ(item->readDataDescriptor(in.get(), c.zip64, &raw), c.length);
        EXPECT_EQ(in->tell(), c.length);
        EXPECT_EQ(item->getCheckSum(), 0x11223344u);
        EXPECT_EQ(item->getCompressSize(), c.zip64 ? k5GB + 1 : 700);
        EXPECT_EQ(item->getSize(), c.zip64 ? k5GB + 2 : 900);
        // The raw copy includes the signature where there is one.
        EXPECT_EQ(Bytes(raw.getData(), raw.getData() + raw.getSize()),
                  Bytes(d.begin(), d.begin() + c.length));
        // Every cut leaves the entry as it was.
        for (uint32_t cut = 0; cut < c.length; ++cut) {
            // A memory stream cannot be empty, so a cut of 0 is one byte with the position already
            // behind it.
            QzPtr<QzStream> part = qzCreateMemoryStream(d.data(), cut ? cut : 1);
            if (cut == 0) part->seek(1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            QzPtr<ZipArchiveItem> fresh = entry(L"d");
            // A cut descriptor is answered with 0, not with an exception, and nothing is stored
            // until all its values have been read.
            EXPECT_EQ(fresh->readDataDescriptor(part.get(), c.zip64, nullptr), 0u) << cut;
            EXPECT_EQ(fresh->getCheckSum(), 0xCAFEBABEu);
            EXPECT_EQ(fresh->getSize(), 1000u);
        }
    }
}

TEST(ZipLocalHeaderTest, Zip64BlockMarksA64BitDescriptorEvenWithoutSaturatedFields) {
    // A streamed ZIP64 entry: sizes 0 in the header, the block there anyway.
    QzPtr<ZipArchiveItem> item = entry(L"streamed", 0, 0);
    item->setGeneralFlags(0x0008);
    Bytes h = writeLocal(*item, 1, kForce);
    // Clears both 32-bit size fields, 18 to 25, which forcing had set to 0xFFFFFFFF. Only the
    // block itself is left to show that the entry is ZIP64, which decides the width of the sizes
    // in its descriptor.
    std::fill(h.begin() + 18, h.begin() + 26, 0);
    QzPtr<ZipArchiveItem> back = readLocal(h);
    EXPECT_TRUE(back->hadZip64Field());
    EXPECT_EQ(back->getSize(), 0u);
    EXPECT_EQ(back->getExtraSize(), 0u);
    QzPtr<ZipArchiveItem> plain = readLocal(writeLocal(*entry(L"plain"), 1, 0));
    EXPECT_FALSE(plain->hadZip64Field());
}

// Damaged and cut headers: each is the reader's format error, nothing else.
TEST(ZipLocalHeaderTest, CutAndDamagedHeadersAreFormatErrors) {
    Bytes const extra = block(0x000d, std::string(20, 'q'));
    QzPtr<ZipArchiveItem> item = entry(L"victim.txt", k5GB, k5GB);
    item->setExtraData(extra.data(), static_cast<uint32_t>(extra.size()));
    // Mode 3 lets the 0x000d block through, so the header has each part that can be cut: 30 fixed
    // bytes, a 10-byte name, 20 bytes of ZIP64 and 24 of the other block, 84 in all.
    Bytes const good = writeLocal(*item, 3, 0);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes part(good.begin(), good.begin() + cut);
        part.push_back(0);  // a memory stream needs one byte; it is cut again below
        QzPtr<QzStream> in =
            qzCreateMemoryStream(part.data(), static_cast<uint32_t>(cut ? cut : 1));
        if (cut == 0) in->seek(1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        QzPtr<ZipArchiveItem> back = ZipArchiveItem::create();
        EXPECT_EQ(codeOf([&] { back->readLocalHeader(in.get(), 0, QZ_CP_LOCALE); },
                         testsupport::NoThrow::Fails),
                  QzZipErr::BadLocalHeader)
            << "cut at " << cut;
    }
    struct Damage {
        char const* label;
        size_t at;
        std::vector<unsigned char> bytes;
        uint32_t code;  // 0: reads
    } const damages[] = {
        {"signature", 0, {'P', 'K', 5, 6}, QzZipErr::BadLocalHeader},
        {"name length past the end", 26, {0xFF, 0xFF}, QzZipErr::BadLocalHeader},
        {"extra length past the end", 28, {0xFF, 0xFF}, QzZipErr::BadLocalHeader},
        // The ZIP64 block claims more data than the extra field holds: it is
        // no block, the saturated sizes stay.
        {"ZIP64 data size too large", 30 + 10 + 2, {0xF0, 0x00}, 0},
        // A ZIP64 block with one value for two saturated fields.
        {"ZIP64 block too short", 30 + 10 + 2, {0x08, 0x00}, 0},
    };
    for (Damage const& d : damages) {
        SCOPED_TRACE(d.label);
        // Each damage is laid over a fresh copy, so the rows do not affect one another.
        Bytes bad = good;
        std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<long>(d.at));
        QzPtr<ZipArchiveItem> back = ZipArchiveItem::create();
        uint32_t const code = codeOf([&] { back = readLocal(bad); });
        EXPECT_EQ(code, d.code);
        if (code == 0) {
            // Whatever is kept as extra data after a misstated block length cannot be more than
            // the header held.
            EXPECT_LE(back->getExtraSize(), bad.size());
        }
    }
    // With one value for two saturated sizes, only the first is taken.
    Bytes shortBlock = good;
    // Offset 42 is the low byte of the ZIP64 block's length, 30 + 10 + 2, here lowered from 16 to
    // 8. The plain size is first in the block and is taken; the packed size keeps its escape
    // value.
    shortBlock[42] = 8;
    QzPtr<ZipArchiveItem> back = readLocal(shortBlock);
    EXPECT_EQ(back->getSize(), k5GB);
    EXPECT_EQ(back->getCompressSize(), 0xFFFFFFFFu);
}

}  // namespace
