// The gzip member header: optional fields stepped over, names taken from
// the header (last component only) or from the file, an over-long name read
// whole, and the trailer believed only when it is plausible.
#include "formats/GZipArchiveItem.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/CrcTable.h"
#include "foundation/fstypes/QzStat.h"
#include "tests/support/ByteStream.h"

namespace {

using testsupport::ByteStream;

// Builds gzip headers byte by byte, has an item read them from in-memory streams and compares the
// name, the codes and the position where the packed data start. NamedStream adds a file name to a
// ByteStream, so the tests can tell a name stored in the header from one derived from the file. In
// the writing test, header, data and trailer go to one plain ByteStream in that order.
std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string le32(uint32_t v) {
    return bytesOf({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)});
}

// A ByteStream that also tells a file name in its status.
class NamedStream final : public QzImplements<QzStream> {
  public:
    NamedStream(std::string bytes, wchar_t const* fileName)
        : inner(ByteStream::create(std::move(bytes))), name(fileName) {}
    // Hands out this object, not inner, so that a caller going through an interface still reaches
    // the getStat below and sees the file name.
    void* getInterface(unsigned int id) override {
        return inner->getInterface(id) ? this : nullptr;
    }
    uint32_t read(void* b, uint32_t n) override { return inner->read(b, n); }
    uint32_t write(void const* b, uint32_t n) override { return inner->write(b, n); }
    void flush() override {}
    uint64_t seek(int64_t o, Qz_SEEK_DIR d, uint32_t s) override { return inner->seek(o, d, s); }
    uint64_t tell() override { return inner->tell(); }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool setSize(uint64_t) override { return false; }
    // The wrapped stream fills the status first and the name is laid over it, together with the
    // mask bit that marks it as valid. A null name leaves the status as inner gave it, which is
    // how the unnamed cases arise.
    Qz_STREAM_STATE getStat(QzStat* stat) override {
        Qz_STREAM_STATE const bits = inner->getStat(stat);
        if (stat && name) {
            stat->setName(name, QZ_COUNT_ALL);
            stat->setUsageMask(static_cast<uint16_t>(stat->getUsageMask() | QzStatMask::Name));
        }
        return bits;
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* t, uint64_t c, uint64_t* r, uint64_t* w) override {
        qzStreamCopyTo(this, t, c, r, w);
    }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}

  private:
    QzPtr<ByteStream> inner;
    wchar_t const* name;
};

std::string narrow(wchar_t const* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// The header followed by its CRC field: the low half of its CRC-32.
std::string withHeaderCrc(std::string const& header) {
    uint32_t const crc =
        qzStandardCrc32(header.data(), static_cast<uint32_t>(header.size())) & 0xFFFF;
    return header + bytesOf({static_cast<int>(crc & 0xFF), static_cast<int>(crc >> 8)});
}

// The flag byte picks the optional fields: 0x02 header CRC, 0x04 extra, 0x08 name, 0x10 comment.
// So 0x1e asks for all four, stored in the order extra, name, comment, CRC. With 0x04 alone the
// header has no name, and x comes from /tmp/x.gz.
TEST(GZipArchiveItemTest, OptionalFieldsAreSteppedOverAndNamesReduced) {
    std::string const fixed = bytesOf({0x1f, 0x8b, 8});
    struct Case {
        char const* label;
        std::string header;
        std::string name;
    };
    // 1500 characters are more than the 1024 the item keeps; the rest must still be consumed up to
    // the zero byte, so the data start at 10 + 1500 + 1 = 1511.
    std::string const longName(1500, 'n');
    Case const cases[] = {
        {"extra, name, comment, header CRC",
         withHeaderCrc(fixed + bytesOf({0x1e}) + le32(0) + bytesOf({0, 3, 4, 0}) +
                       std::string("AB\2\0", 4) + "a.txt" + std::string(1, '\0') + "comment" +
                       std::string(1, '\0')),
         "a.txt"},
        {"empty extra field", fixed + bytesOf({0x04}) + le32(0) + bytesOf({0, 3, 0, 0}), "x"},
        {"a stored path is only its last component",
         fixed + bytesOf({0x08}) + le32(0) + bytesOf({0, 3}) + "../../etc/passwd" +
             std::string(1, '\0'),
         "passwd"},
        {"a name longer than the buffer is read whole",
         fixed + bytesOf({0x08}) + le32(0) + bytesOf({0, 3}) + longName + std::string(1, '\0'),
         std::string(1024, 'n')},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const data = "DATA";
        QzPtr<NamedStream> stream(new NamedStream(c.header + data, L"/tmp/x.gz"));
        QzPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        ASSERT_EQ(item->readHeader(stream.get(), 0, true), 0u);
        EXPECT_EQ(narrow(item->getName()), c.name);
        // Both the recorded offset and the stream's own position must stand at DATA; in the first
        // case that is 10 + 6 + 6 + 8 + 2 = 32.
        EXPECT_EQ(item->getStreamOffset(0), c.header.size());
        EXPECT_EQ(stream->tell(), c.header.size());
    }
}

// Headers gzip refuses: a header CRC that fails, and each reserved flag.
TEST(GZipArchiveItemTest, HeadersThatCannotBeTrustedAreRefused) {
    std::string const fixed = bytesOf({0x1f, 0x8b, 8});
    std::string const named = le32(0) + bytesOf({0, 3}) + "a" + std::string(1, '\0');
    // 0x0a is the name flag 0x08 with the header CRC flag 0x02. The reserved cases below keep 0x08
    // too, so their name field is in order and the added bit alone causes the refusal.
    std::string right = withHeaderCrc(fixed + bytesOf({0x0a}) + named);
    std::string wrong = right;
    wrong.back() ^= 1;
    struct Case {
        char const* label;
        std::string header;
        unsigned int code;
    };
    Case const cases[] = {
        {.label = "header CRC right", .header = right, .code = 0},
        {.label = "header CRC wrong", .header = wrong, .code = QzGZipError::BadHeaderCrc},
        {.label = "flag 0x20",
         .header = fixed + bytesOf({0x28}) + named,
         .code = QzGZipError::ReservedFlags},
        {.label = "flag 0x40",
         .header = fixed + bytesOf({0x48}) + named,
         .code = QzGZipError::ReservedFlags},
        {.label = "flag 0x80",
         .header = fixed + bytesOf({0x88}) + named,
         .code = QzGZipError::ReservedFlags},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QzPtr<NamedStream> stream(new NamedStream(c.header + "DATA", L"/tmp/x.gz"));
        EXPECT_EQ(GZipArchiveItem::create()->readHeader(stream.get(), 0, true), c.code);
    }
}

// Endings are matched without regard to case: .gz and .gzip are dropped, .tgz turns into .tar, and
// other names get .out added. Without a file name the item is called data.
TEST(GZipArchiveItemTest, NamesFromTheFile) {
    struct Case {
        wchar_t const* file;
        char const* name;
    };
    Case const cases[] = {
        {L"/data/backup.tar.gz", "backup.tar"},
        {L"x.TGZ", "x.tar"},
        {L"x.GZIP", "x"},
        {L"README", "README.out"},
        {L"a.b", "a.b.out"},
        {nullptr, "data"},
    };
    std::string const header = bytesOf({0x1f, 0x8b, 8, 0}) + le32(0) + bytesOf({0, 3});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<NamedStream> stream(new NamedStream(header, c.file));
        QzPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        ASSERT_EQ(item->readHeader(stream.get(), 0, true), 0u);
        EXPECT_EQ(narrow(item->getName()), c.name);
    }
}

TEST(GZipArchiveItemTest, TrailerIsTakenWhenPlausible) {
    struct Case {
        uint32_t packed;
        uint32_t size;
        bool taken;
    };
    // For 1000 packed bytes the limit lies between a stated size 20 below the packed size,
    // refused, and one 19 below, accepted. A size of 0 for 5 packed bytes is within it.
    Case const cases[] = {{5, 0, true}, {1000, 980, false}, {1000, 981, true}};
    std::string const header = bytesOf({0x1f, 0x8b, 8, 0}) + le32(0x80000000u) + bytesOf({0, 3});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.packed);
        QzPtr<NamedStream> stream(new NamedStream(
            header + std::string(c.packed, 'z') + le32(0x12345678) + le32(c.size), nullptr));
        QzPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        ASSERT_EQ(item->readHeader(stream.get(), 0, true), 0u);
        // The packed size is what lies between the header and the 8-byte trailer, and it holds
        // even when the trailer's values are refused.
        EXPECT_EQ(item->getCompressSize(), c.packed);
        EXPECT_EQ((item->getUsageMask() & QzItemUsage::CheckSum) != 0, c.taken);
        if (c.taken) {
            EXPECT_EQ(item->getCheckSum(), 0x12345678u);
        }
        // MTIME with its top bit set counts as none.
        EXPECT_FALSE(item->getDate(Qz_DATE_MODIFY).isSet());
        // Looking at the trailer takes the reader to the file's end, so it has to come back to
        // where the data begin.
        EXPECT_EQ(stream->tell(), header.size());
    }
}

TEST(GZipArchiveItemTest, BadHeadersGiveTheFormatsCodes) {
    QzPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    QzPtr<ByteStream> notGzip = ByteStream::create("PK\3\4 not gzip");
    EXPECT_EQ(item->readHeader(notGzip.get(), 0, false), QzGZipError::BadHeader);
    QzPtr<ByteStream> method =
        ByteStream::create(bytesOf({0x1f, 0x8b, 9, 0}) + le32(0) + bytesOf({0, 3}));
    EXPECT_EQ(item->readHeader(method.get(), 0, false), QzGZipError::BadMethod);
    QzPtr<ByteStream> cut =
        ByteStream::create(bytesOf({0x1f, 0x8b, 8, 8}) + le32(0) + bytesOf({0, 3}) + "abc");
    EXPECT_EQ(item->readHeader(cut.get(), 0, false), QzGZipError::BadHeader);
}

TEST(GZipArchiveItemTest, WrittenHeaderAndTrailer) {
    QzPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    item->setName(L"a.txt");
    QzPtr<ByteStream> out = ByteStream::create();
    item->writeHeader(out.get(), 0);
    EXPECT_EQ(out->bytes(),
              bytesOf({0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 0}) + "a.txt" + std::string(1, '\0'));
    out->write("0123456789", 10);
    item->setCheckSum(0x12345678);
    // The trailer has 32 bits for the size, so it is stored modulo 2^32: 2^32 + 5 is written as 5.
    item->setSize((uint64_t{1} << 32) + 5);
    EXPECT_EQ(item->writeTrailer(out.get()), 8u);
    // The test never sets the packed size; the item has it once the trailer is written: 26 bytes
    // before the trailer less the 16 of the header give 10.
    EXPECT_EQ(item->getCompressSize(), 10u);
    EXPECT_EQ(out->bytes().substr(out->bytes().size() - 8), le32(0x12345678) + le32(5));
    // A nameless entry writes no name flag.
    QzPtr<GZipArchiveItem> nameless = GZipArchiveItem::create();
    QzPtr<ByteStream> bare = ByteStream::create();
    nameless->writeHeader(bare.get(), 0);
    // Ten bytes are the fixed part alone, without even the zero byte of an empty name.
    EXPECT_EQ(bare->bytes().size(), 10u);
    EXPECT_EQ(bare->bytes()[3], 0);
}

}  // namespace
