// An entry with its alternate streams saved as a block of central headers
// and made again from it: the block's layout, the round trip of fields and
// chain, an entry of another format, and damaged blocks.
#include "zip/QzZipItemExport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/model/AltStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"

namespace {

// Reads byte by byte, so the host's byte order does not matter. Each byte is widened to uint32_t
// first, as shifting a promoted int left by 24 could run into its sign bit. The bytes 50 4B 01 02
// give 0x02014B50.
uint32_t le32(unsigned char const* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// The caller must make sure that two bytes are there; nothing is checked here.
uint16_t le16(unsigned char const* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Derives the packed size and the offset from the size, so that fields mixed up in a round trip
// show: size 70000 gives 35000 packed and offset 71234.
QzPtr<ZipArchiveItem> entryNamed(wchar_t const* name, uint64_t size, uint32_t crc) {
    QzPtr<ZipArchiveItem> e = ZipArchiveItem::create();
    e->setName(name);
    e->setSize(size);
    e->setCompressSize(size / 2);
    e->setCheckSum(crc);
    e->setStreamPosition(1234 + size, 0, 0);
    return e;
}

// Writes every stream as name:kind:full name with a space after it, in chain order and without the
// main entry itself. One comparison of the text thus covers order, kinds and marker names.
std::string chainOf(ZipArchiveItem* main) {
    std::string out;
    for (ZipArchiveItem* s = main->getNextAltStream(); s; s = s->getNextAltStream()) {
        QzString full;
        s->getFullName(full, nullptr, true);
        out += testsupport::narrow(s->getName()) + ":" + std::to_string(s->getAltStreamKind()) +
               ":" + testsupport::narrow(full.c_str()) + " ";
    }
    return out;
}

// An empty string leaves the buffer as constructed instead of assigning zero bytes to it.
QzBuffer bufferOf(std::string const& bytes) {
    QzBuffer b;
    if (!bytes.empty()) b.assign(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return b;
}

// Takes the length from the buffer, since the headers contain zero bytes that would end a C
// string.
std::string bytesOf(QzBuffer const& b) {
    return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

// A central header as another writer lays it out, named name.
std::string plainHeader(std::string const& name) {
    return ziptest::centralHeader(ziptest::Entry(name, "data"), 0);
}

// The fixture is built anew for each test, so a test may change main without touching the others.
class ZipItemExportTest : public testing::Test {
  protected:
    // dir/f with the streams b, a (added in that order) and a resource fork,
    // and a timestamp block in its extra data.
    void SetUp() override {
        // The size does not fit in 16 bits and the checksum has its top bit set, so a narrowed or
        // sign-extended field would not compare equal later.
        main = entryNamed(L"dir/f", 70000, 0xCAFEBABE);
        unsigned char const stamp[5] = {1, 0x10, 0x20, 0x30, 0x40};
        main->addExtraField(0x5455, stamp, sizeof stamp);
        main->resetFlags();
        // Goes in before a on purpose: the block and the rebuilt chain must both have a first.
        main->addAltStream(entryNamed(L"b", 20, 0xB).get(), Qz_ALT_STREAM_NTFS_STREAM);
        main->addAltStream(entryNamed(L"a", 10, 0xA).get(), Qz_ALT_STREAM_NTFS_STREAM);
        main->addAltStream(entryNamed(L"rsrc", 30, 0xF).get(), Qz_ALT_STREAM_MAC_RESOURCE_FORK);
    }
    QzPtr<ZipArchiveItem> main;
};

TEST_F(ZipItemExportTest, AnEntryWithoutStreamsIsACountOfZeroAndOneFullZip64Header) {
    QzPtr<ZipArchiveItem> lone = entryNamed(L"lone.txt", 5, 0x1234);
    QzBuffer block;
    ASSERT_EQ(qzSaveZipArchiveItemCD(lone.get(), block), 0u);
    unsigned char const* b = block.getData();
    // Count of 4 bytes, fixed header of 46, name of 8, ZIP64 field of 32. The test stops on any
    // other size because the checks below read at offsets built from these parts.
    ASSERT_EQ(block.getSize(), 4u + 46 + 8 + 32);
    // Only streams are counted, so the count is 0 although the main entry's header follows it.
    EXPECT_EQ(le32(b), 0u);
    EXPECT_EQ(le32(b + 4), 0x02014b50u);
    // Sizes, disk and offset saturated; their values in the 32-byte block.
    EXPECT_EQ(le32(b + 4 + 20), 0xFFFFFFFFu);
    EXPECT_EQ(le32(b + 4 + 24), 0xFFFFFFFFu);
    EXPECT_EQ(le16(b + 4 + 34), 0xFFFFu);
    EXPECT_EQ(le32(b + 4 + 42), 0xFFFFFFFFu);
    EXPECT_EQ(le16(b + 4 + 28), 8u);
    EXPECT_EQ(le16(b + 4 + 30), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(b + 4 + 46), 8), "lone.txt");
    // The extra field starts right after the name, at 4 + 46 + 8 = 58.
    EXPECT_EQ(le16(b + 4 + 46 + 8), 0x0001u);
    // Two sizes and the offset at 8 bytes each plus the disk number at 4 make 28; with the 4 bytes
    // of id and size that is the 32 of the extra length.
    EXPECT_EQ(le16(b + 4 + 46 + 8 + 2), 28u);
}

TEST_F(ZipItemExportTest, ARoundTripKeepsFieldsAndTheChain) {
    QzBuffer block;
    ASSERT_EQ(qzSaveZipArchiveItemCD(main.get(), block), 0u);
    // Three streams, so four headers follow the count, the main entry's first.
    EXPECT_EQ(le32(block.getData()), 3u);
    std::string const bytes = bytesOf(block);
    // Streams follow in chain order under their marker names, with bit 14.
    size_t const a = bytes.find("dir/f@@NTFS@STREAM@a");
    size_t const b = bytes.find("dir/f@@NTFS@STREAM@b");
    size_t const fork = bytes.find("dir/f@@MAC@RESOURCE-FORK@rsrc");
    // A missing name gives npos, the largest value, so the offsets mean something only once a is
    // known to be there.
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, fork);

    QzPtr<QzArchiveItem> result;
    ASSERT_EQ(qzCreateZipArchiveItem(block, result), 0u);
    // A plain pointer to the entry that result holds, so result has to stay as it is while back is
    // used.
    auto* back = qzQuery<ZipArchiveItem>(result);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::wstring(back->getName()), L"dir/f");
    EXPECT_EQ(back->getSize(), 70000u);
    EXPECT_EQ(back->getCompressSize(), 35000u);
    EXPECT_EQ(back->getCheckSum(), 0xCAFEBABEu);
    // Compared with main instead of a literal, since the offset comes from entryNamed: 1234 +
    // 70000.
    EXPECT_EQ(back->getStreamOffset(0), main->getStreamOffset(0));
    // The sizes must agree before the bytes are worth comparing; the block holds the timestamp
    // field added in SetUp.
    ASSERT_EQ(back->getExtraSize(), main->getExtraSize());
    EXPECT_EQ(
        std::string(reinterpret_cast<char const*>(back->getExtraData()), back->getExtraSize()),
        std::string(reinterpret_cast<char const*>(main->getExtraData()), main->getExtraSize()));
    EXPECT_TRUE(back->getFlags() & QzItemFlag::HasAltStreams);
    EXPECT_EQ(chainOf(back), chainOf(main.get()));
    // The literal text backs up the comparison with main, which alone would miss a mistake that
    // both chains share.
    EXPECT_EQ(chainOf(back),
              "a:1:dir/f@@NTFS@STREAM@a b:1:dir/f@@NTFS@STREAM@b "
              "rsrc:3:dir/f@@MAC@RESOURCE-FORK@rsrc ");
    // The first link is a, the stream that was added second, so its own checksum and size show
    // that the fields moved along with the name.
    ZipArchiveItem* first = back->getNextAltStream();
    EXPECT_EQ(first->getCheckSum(), 0xAu);
    EXPECT_EQ(first->getSize(), 10u);

    // Saved again, the block holds the same headers.
    QzBuffer again;
    // This time the source is the rebuilt entry, so an entry read from a block must itself be
    // complete enough to be saved.
    ASSERT_EQ(qzSaveZipArchiveItemCD(back, again), 0u);
    EXPECT_EQ(again.getSize(), block.getSize());
    EXPECT_EQ(le32(again.getData()), 3u);
}

TEST_F(ZipItemExportTest, AnEntryOfAnotherFormatIsSavedThroughAZipEntry) {
    // Not a ZipArchiveItem, so name, size and position have to be carried over into a ZIP entry
    // before a header can be written.
    QzPtr<testsupport::TestItem> other = testsupport::TestItem::create(L"other.bin");
    other->setSize(77);
    other->setStreamPosition(500, 0, 0);
    QzBuffer block;
    ASSERT_EQ(qzSaveZipArchiveItemCD(other.get(), block), 0u);
    EXPECT_EQ(le32(block.getData()), 0u);
    QzPtr<QzArchiveItem> result;
    ASSERT_EQ(qzCreateZipArchiveItem(block, result), 0u);
    EXPECT_EQ(std::wstring(result->getName()), L"other.bin");
    EXPECT_EQ(result->getSize(), 77u);
    EXPECT_EQ(result->getStreamOffset(0), 500u);
    // The full ZIP64 form like any other.
    EXPECT_EQ(le32(block.getData() + 4 + 24), 0xFFFFFFFFu);
    // A null item is refused with a code of its own; the buffer passed is the one already filled
    // above.
    EXPECT_EQ(qzSaveZipArchiveItemCD(nullptr, block), QzErr::MissingObject);
}

TEST_F(ZipItemExportTest, AHeaderWithoutMarkerIsSkippedAndTheOthersLinked) {
    std::string bytes;
    // The count is 3 although four headers follow, because the main header is not counted.
    ziptest::putLE(bytes, 3, 4);
    bytes += plainHeader("m") + plainHeader("m@@NTFS@STREAM@s") + plainHeader("no marker") +
             plainHeader("m@@NTFS@ACL@");
    QzBuffer block = bufferOf(bytes);
    QzPtr<QzArchiveItem> result;
    ASSERT_EQ(qzCreateZipArchiveItem(block, result), 0u);
    auto* back = qzQuery<ZipArchiveItem>(result);
    // Only s becomes a link. The header without a marker and the one whose name ends right after
    // its ACL marker are both passed over, and neither turns the result into an error.
    EXPECT_EQ(chainOf(back), "s:1:m@@NTFS@STREAM@s ");
}

TEST_F(ZipItemExportTest, DamagedBlocksEndInTheirCodesAndLeaveTheResult) {
    QzBuffer good;
    ASSERT_EQ(qzSaveZipArchiveItemCD(main.get(), good), 0u);
    std::string const bytes = bytesOf(good);
    // Byte 0 is the low byte of the count: 3 becomes 4, one more header than the block holds.
    std::string countTooHigh = bytes;
    countTooHigh[0] = 4;
    // Byte 3 is the high byte, so the count becomes 0xFF000003, that is 4278190083. The reader has
    // to end at the missing header and not rely on the count.
    std::string hugeCount = bytes;
    hugeCount[3] = '\xFF';
    std::string badSignature = bytes;
    // The name starts 46 bytes into its header, so stepping back 46 from it reaches the first byte
    // of that header's signature.
    badSignature[bytes.find("dir/f@@NTFS@STREAM@b") - 46] = 'X';
    // The two markers differ only in case, and the block is still refused as holding s twice, so
    // markers are matched without regard to case.
    std::string duplicate;
    ziptest::putLE(duplicate, 2, 4);
    duplicate +=
        plainHeader("m") + plainHeader("m@@NTFS@STREAM@s") + plainHeader("m@@ntfs@stream@s");
    std::string climbing;
    ziptest::putLE(climbing, 1, 4);
    climbing += plainHeader("m") + plainHeader("m@@NTFS@STREAM@../../etc/x");
    std::string twoDots;
    ziptest::putLE(twoDots, 1, 4);
    twoDots += plainHeader("m") + plainHeader("m@@NTFS@STREAM@..");

    struct Case {
        char const* what;
        std::string block;
        uint32_t code;
    };
    // Two kinds of refusal: a block too short for its 4-byte count, or a stream name that cannot
    // be accepted, is an invalid argument, while a header that is missing, cut or unsigned is a
    // bad central header.
    std::vector<Case> const cases = {
        {"empty", "", QzErr::InvalidArgument},
        {"three bytes", bytes.substr(0, 3), QzErr::InvalidArgument},
        {"a count alone", bytes.substr(0, 4), QzZipErr::BadCentralHeader},
        {"a main header cut short", bytes.substr(0, 30), QzZipErr::BadCentralHeader},
        {"a stream header cut short", bytes.substr(0, bytes.size() - 5),
         QzZipErr::BadCentralHeader},
        {"more headers counted than follow", countTooHigh, QzZipErr::BadCentralHeader},
        {"a count of billions", hugeCount, QzZipErr::BadCentralHeader},
        {"a stream header without signature", badSignature, QzZipErr::BadCentralHeader},
        {"two streams of one name", duplicate, QzErr::InvalidArgument},
        {"a stream name with a path", climbing, QzErr::InvalidArgument},
        {"a stream name of two dots", twoDots, QzErr::InvalidArgument},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out holding main, so that a failing call which clears or replaces the caller's
        // pointer is noticed.
        QzPtr<QzArchiveItem> result(static_cast<QzArchiveItem*>(main.get()));
        QzBuffer block = bufferOf(c.block);
        EXPECT_EQ(qzCreateZipArchiveItem(block, result), c.code);
        EXPECT_EQ(result.get(), static_cast<QzArchiveItem*>(main.get()));
    }
}

}  // namespace
