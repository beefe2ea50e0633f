// Packet bodies in partial lengths: how a body is cut into chunks on write,
// that every chunking reads back, and that a body the input cuts short, or
// that grows past its reader's limit, fails instead of ending quietly.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/SegmentedStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"

namespace {

using testsupport::ByteStream;

constexpr uint32_t kChunk = 4096;

std::string written(std::string const& body) {
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<SegmentedStream> const packet = SegmentedStream::create(out.get(), kChunk, true);
    // In small pieces, so that chunk edges fall inside writes.
    for (size_t at = 0; at < body.size(); at += 1000)
        testsupport::put(packet.get(), body.substr(at, 1000));
    packet->close();
    return out->bytes();
}

// The body as read back from its first length (as the header gave it).
std::string readBack(std::string const& wire, uint64_t firstLength, bool final,
                     uint64_t limit = SegmentedStream::kToEnd) {
    QzPtr<ByteStream> const in = ByteStream::create(wire);
    QzPtr<SegmentedStream> const body = SegmentedStream::createBody(in.get(), firstLength, final);
    body->setLimit(limit);
    return testsupport::readAll(body.get());
}

// Splits a written body into its first length and the rest, as a header
// reader would.
std::string bodyFromWire(std::string const& wire) {
    unsigned char const first = static_cast<unsigned char>(wire[0]);
    if (first >= 224 && first < 255) return readBack(wire.substr(1), 1u << (first & 31), false);
    if (first < 192) return readBack(wire.substr(1), first, true);
    uint32_t const length = ((first - 192u) << 8) + static_cast<unsigned char>(wire[1]) + 192;
    return readBack(wire.substr(2), length, true);
}

struct ChunkRow {
    size_t size;
    std::string first;    // the length octets in front of the first data octet
    size_t lastLengthAt;  // where the definite last length stands
    std::string last;
    size_t total;  // octets on the wire
};

TEST(SegmentedStreamTest, AFullChunkGoesOutOnlyWhenMoreFollows) {
    ChunkRow const rows[] = {
        {.size = 0,
         .first = std::string("\x00", 1),
         .lastLengthAt = 0,
         .last = std::string("\x00", 1),
         .total = 1},
        {.size = 4095, .first = "\xCF\x3F", .lastLengthAt = 0, .last = "\xCF\x3F", .total = 4097},
        {.size = 4096, .first = "\xCF\x40", .lastLengthAt = 0, .last = "\xCF\x40", .total = 4098},
        {.size = 4097, .first = "\xEC", .lastLengthAt = 4097, .last = "\x01", .total = 4099},
        {.size = 8192, .first = "\xEC", .lastLengthAt = 4097, .last = "\xCF\x40", .total = 8195},
    };
    for (ChunkRow const& row : rows) {
        std::string const body = testsupport::pattern(row.size, 7);
        std::string const wire = written(body);
        EXPECT_EQ(wire.substr(0, row.first.size()), row.first) << row.size;
        EXPECT_EQ(wire.substr(row.lastLengthAt, row.last.size()), row.last) << row.size;
        EXPECT_EQ(wire.size(), row.total) << row.size;
        EXPECT_EQ(bodyFromWire(wire), body) << row.size;
    }
}

TEST(SegmentedStreamTest, EveryBodyLengthReadsBackWhole) {
    for (size_t const size : {1, 511, 512, 4096 * 3, 4096 * 3 + 7, 100000})
        EXPECT_EQ(bodyFromWire(written(testsupport::pattern(size, 3))),
                  testsupport::pattern(size, 3))
            << size;
}

TEST(SegmentedStreamTest, ChunksOfOtherSizesAndAnEmptyLastChunkAreRead) {
    // 2 octets (partial 0xE1), then 1 (0xE0), then an empty definite end.
    std::string const wire = std::string(
                                 "ab\xE0"
                                 "c",
                                 4) +
                             std::string("\x00", 1);
    EXPECT_EQ(readBack(wire, 2, false), "abc");
}

TEST(SegmentedStreamTest, ABodyCutShortFailsAsACutMessage) {
    std::string const whole = written(testsupport::pattern(9000, 1));
    struct Cut {
        char const* what;
        std::string wire;
        uint64_t first;
        bool final;
    };
    Cut const cuts[] = {
        {"inside a partial chunk", whole.substr(1, 2000), 4096, false},
        // Where the next length must stand: a partial chunk promises more.
        {"after a partial chunk", whole.substr(1, 4096), 4096, false},
        {"inside the last chunk", whole.substr(1, 4096 + 1 + 2 + 10), 4096, false},
        {"inside a definite body", std::string(100, 'x'), 200, true},
    };
    for (Cut const& cut : cuts) {
        try {
            readBack(cut.wire, cut.first, cut.final);
            ADD_FAILURE() << cut.what << ": read as whole";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzPGPErr::DataCut) << cut.what;
        }
    }
    // A body that runs to the end of its input has nothing to be cut from.
    EXPECT_EQ(readBack("tail", SegmentedStream::kToEnd, true), "tail");
}

TEST(SegmentedStreamTest, ABodyLongerThanTheLimitFails) {
    std::string const wire = written(testsupport::pattern(10000, 2));
    EXPECT_EQ(readBack(wire.substr(1), 4096, false, 10000).size(), 10000u);
    try {
        readBack(wire.substr(1), 4096, false, 9999);
        FAIL() << "a body past its limit was read";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::FileTooLarge);
    }
}

TEST(SegmentedStreamTest, AFinishedBodyTakesNoMoreAndAReadingOneNoWrites) {
    QzPtr<ByteStream> const out = ByteStream::create();
    QzPtr<SegmentedStream> const packet = SegmentedStream::create(out.get(), kChunk, true);
    testsupport::put(packet.get(), "x");
    packet->flush();
    EXPECT_EQ(out->bytes(), "\x01x");
    try {
        packet->write("y", 1);
        FAIL() << "a finished body took more";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::ShortWrite);
    }
    QzPtr<SegmentedStream> const reading = SegmentedStream::createBody(out.get(), 1, true);
    try {
        reading->write("y", 1);
        FAIL() << "a reading body was written";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::WriteOnReadOnly);
    }
}

}  // namespace
