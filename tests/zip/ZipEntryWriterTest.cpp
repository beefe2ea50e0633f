// The entry writer on its own: data descriptors in the width the local
// header chose (and AE-2 keeping its CRC out), a descriptor only behind an
// entry that carries bit 3, a header written into its room behind the data
// without moving the data, and a temporary buffer that gives back less than
// the entry stored.
#include "zip/ZipEntryWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "zip/ZipArchiveItem.h"

namespace {

using testsupport::codeOf;
using Bytes = std::vector<unsigned char>;

// In the file this signature lies low byte first, as 50 4B 07 08, which u32 reads back as
// 0x08074b50.
constexpr uint32_t kDescriptorSignature = 0x08074b50;
// 5 << 30 is 5368709120, above the 4294967295 a 32-bit field can hold, so these sizes survive only
// in 8-byte fields.
constexpr uint64_t k5GB = 5ull << 30;

// Reads four bytes, low byte first: 05 00 00 00 gives 5. The top byte is cast before its shift
// because a promoted int shifted by 24 could run into the sign bit. The at() calls throw when the
// offset passes the block.
uint32_t u32(Bytes const& b, size_t at) {
    return static_cast<uint32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                                 (static_cast<uint32_t>(b.at(at + 3)) << 24));
}
uint64_t u64(Bytes const& b, size_t at) {
    return u32(b, at) | (static_cast<uint64_t>(u32(b, at + 4)) << 32);
}

// The checksum is a fixed, recognisable value that matches no real data, so a test can tell a CRC
// field that was filled from one left at 0.
QzPtr<ZipArchiveItem> entry(uint64_t size, uint64_t packed) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(L"dir/entry.txt");
    item->setSize(size);
    item->setCompressSize(packed);
    item->setCheckSum(0xCAFEBABE);
    item->setDate(QzDate(2021, 6, 15, 10, 30, 44), Qz_DATE_MODIFY);
    return item;
}

// An output over a block of the test's own; header room is skipped over,
// as on a plain file.
struct Output {
    // Must stay declared before the stream: members are initialised in this order, and the stream
    // is built over this vector's storage. Resizing the vector later would leave the stream on
    // freed memory.
    Bytes bytes = Bytes(4096);
    QzPtr<QzStream> stream = qzCreateMemoryStream(bytes.data(), 4096);
    ZipEntryWriter writer() const {
        return ZipEntryWriter({.output = stream.get(), .extraSelection = 1, .plainFile = true});
    }
};

TEST(ZipEntryWriterTest, NoOutputIsRefused) {
    // The lambda does nothing but construct a writer, so the error has to come from the
    // constructor and not from a later write.
    EXPECT_EQ(codeOf([] { ZipEntryWriter writer({}); }), QzErr::MissingObject);
}

TEST(ZipEntryWriterTest, DescriptorsCarryTheSizesInTheWidthTheHeaderChose) {
    struct Case {
        char const* name;
        bool zip64;
        Qz_ENCRYPT_METHOD method;
        uint64_t size;
        uint64_t packed;
        uint32_t crc;
    };
    // Size and packed size differ in each case, so swapped fields would show. The AE-1 case pairs
    // tiny sizes with zip64 set: the width has to follow the flag passed in, not the size of the
    // numbers.
    Case const cases[] = {
        {.name = "32-bit",
         .zip64 = false,
         .method = Qz_ENCRYPT_NONE,
         .size = 1000,
         .packed = 600,
         .crc = 0xCAFEBABE},
        {.name = "64-bit",
         .zip64 = true,
         .method = Qz_ENCRYPT_NONE,
         .size = k5GB,
         .packed = k5GB - 7,
         .crc = 0xCAFEBABE},
        {.name = "AE-2 keeps its CRC out",
         .zip64 = false,
         .method = Qz_ENCRYPT_AE2,
         .size = 10,
         .packed = 38,
         .crc = 0},
        {.name = "AE-1 shows it",
         .zip64 = true,
         .method = Qz_ENCRYPT_AE1,
         .size = 10,
         .packed = 38,
         .crc = 0xCAFEBABE},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Output out;
        QzPtr<ZipArchiveItem> item = entry(c.size, c.packed);
        if (c.method != Qz_ENCRYPT_NONE) item->setEncryptMethod(c.method, 256, 0);
        out.writer().writeDataDescriptor(*item, c.zip64);
        // Signature and CRC take 4 bytes each; two sizes of 4 bytes make 16 in all, two of 8 bytes
        // make 24.
        ASSERT_EQ(out.stream->tell(), c.zip64 ? 24u : 16u);
        EXPECT_EQ(u32(out.bytes, 0), kDescriptorSignature);
        EXPECT_EQ(u32(out.bytes, 4), c.crc);
        // The packed size comes first, at offset 8 in both widths. The plain size follows it, so
        // its offset depends on the width: 12 or 16.
        EXPECT_EQ(c.zip64 ? u64(out.bytes, 8) : u32(out.bytes, 8), c.packed);
        EXPECT_EQ(c.zip64 ? u64(out.bytes, 16) : u32(out.bytes, 12), c.size);
    }
}

TEST(ZipEntryWriterTest, OnlyAnEntryWithBitThreeGetsATrailingDescriptor) {
    for (bool const bit3 : {false, true}) {
        SCOPED_TRACE(bit3);
        Output out;
        QzPtr<ZipArchiveItem> item = entry(5, 5);
        // The bit is or-ed in so that flags the item already has are kept.
        if (bit3) item->setGeneralFlags(item->getGeneralFlags() | ZipGpFlag::DataDescriptor);
        out.writer().writeTrailingDescriptor(*item, false);
        EXPECT_EQ(out.stream->tell(), bit3 ? 16u : 0u);
    }
}

// The room is laid out before the data; the header written into it behind
// the data is the header the entry's final values give, and the data stays
// where it was written.
TEST(ZipEntryWriterTest, HeaderWrittenIntoItsRoomLeavesTheDataInPlace) {
    for (bool const bit3 : {false, true}) {
        SCOPED_TRACE(bit3);
        Output out;
        ZipEntryWriter const writer = out.writer();
        // Both sizes are still 0 when the header is laid out and become 5 only after the data is
        // written, so the first layout cannot hold the final values.
        QzPtr<ZipArchiveItem> item = entry(0, 0);
        if (bit3) item->setGeneralFlags(item->getGeneralFlags() | ZipGpFlag::DataDescriptor);
        writer.markStart(*item);
        ZipArchiveItem::HeaderInfo header;
        uint32_t const room = writer.layOut(*item, header, 0);
        writer.reserveHeaderRoom(room);
        ASSERT_EQ(out.stream->write("hello", 5), 5u);
        item->setSize(5);
        item->setCompressSize(5);
        // The length passed here counts header room and data together. The sizes must be set on
        // the item before this call, since the header is written from them.
        writer.rewriteHeader(*item, header, room + 5, 0);

        // The stream has to end up behind the data, and behind the 16-byte descriptor when there
        // is one, not at the end of the rewritten header, or a next entry would overwrite this
        // one.
        EXPECT_EQ(out.stream->tell(), room + 5 + (bit3 ? 16u : 0u));
        EXPECT_EQ(std::memcmp(out.bytes.data() + room, "hello", 5), 0);
        // A second, empty output takes the same header at offset 0, which gives the bytes to
        // compare the rewritten room with.
        Output alone;
        ASSERT_EQ(item->writeLocalHeader(alone.stream.get(), header), room);
        EXPECT_EQ(Bytes(out.bytes.begin(), out.bytes.begin() + room),
                  Bytes(alone.bytes.begin(), alone.bytes.begin() + room));
        // The fields before the packed size take 4 + 2 + 2 + 2 + 2 + 2 + 4 = 18 bytes. It holds 5
        // even when bit 3 is set.
        EXPECT_EQ(u32(out.bytes, 18), 5u) << "the header carries the final sizes";
    }
}

TEST(ZipEntryWriterTest, BufferThatGivesBackLessThanStoredIsAShortWrite) {
    Output out;
    unsigned char held[3] = {'a', 'b', 'c'};
    QzPtr<QzStream> buffer = qzCreateMemoryStream(held, sizeof held);
    // The entry claims 5 packed bytes while the buffer can deliver only the 3 in held.
    QzPtr<ZipArchiveItem> item = entry(5, 5);
    ZipArchiveItem::HeaderInfo header;
    ZipEntryWriter const writer = out.writer();
    writer.layOut(*item, header, 0);
    QzPtr<ProgressStream> progress = ProgressStream::create(nullptr, nullptr);
    EXPECT_EQ(codeOf([&] { writer.writeBuffered(progress.get(), *item, header, buffer.get()); }),
              QzErr::ShortWrite);
    EXPECT_EQ(codeOf([&] { writer.writeBuffered(progress.get(), *item, header, nullptr); }),
              QzErr::MissingObject);
}

}  // namespace
