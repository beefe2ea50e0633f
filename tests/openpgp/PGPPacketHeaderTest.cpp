// Packet headers as written and read: the new-format length forms at their
// edges, the old length types, armour at the start of a message, and
// headers that the input cuts short.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"
#include "tests/support/ByteStream.h"

namespace {

using testsupport::ByteStream;

// Packs the header into a buffer of the maximum size and keeps just the n octets the writer
// reports, so zero octets inside a length survive the comparison.
std::string headerOf(uint32_t length, uint32_t tag, bool newFormat) {
    unsigned char out[kPGPHeaderMax];
    uint32_t const n = qzMakePGPPacketHeader(out, sizeof out, length, tag, newFormat);
    return std::string(reinterpret_cast<char*>(out), n);
}

// With newFormat false the old format is requested, though a tag above 15 does not fit its four
// tag bits and still comes out in the new one.
struct WrittenRow {
    uint32_t length;
    uint32_t tag;
    bool newFormat;
    std::string octets;
};

TEST(PGPPacketHeaderTest, HeadersAreWrittenInTheShortestFormOfTheirLength) {
    // New-format tag octets are 0xC0 | tag, so tag 11 gives CB. Two-octet lengths store length -
    // 192: 8383 leaves 8191 = 0x1FFF, written as 0xC0 + 0x1F = DF, then FF. One more, 8384 =
    // 0x20C0, needs FF and four octets. Old-format tag octets are 0x80 | tag << 2 | length type:
    // tag 2 gives 88, 89 or 8A as the length grows, and tag 8 with indeterminate type 3 gives A3.
    // Literals holding a zero octet pass their size, or the string would end at that zero.
    WrittenRow const rows[] = {
        {.length = 191, .tag = 11, .newFormat = true, .octets = "\xCB\xBF"},
        {.length = 192, .tag = 11, .newFormat = true, .octets = std::string("\xCB\xC0\x00", 3)},
        {.length = 8383, .tag = 11, .newFormat = true, .octets = "\xCB\xDF\xFF"},
        {.length = 8384,
         .tag = 11,
         .newFormat = true,
         .octets = std::string("\xCB\xFF\x00\x00\x20\xC0", 6)},
        {.length = 20, .tag = 19, .newFormat = false, .octets = "\xD3\x14"},  // tag 19 is new only
        {.length = 255, .tag = 2, .newFormat = false, .octets = "\x88\xFF"},
        {.length = 256, .tag = 2, .newFormat = false, .octets = std::string("\x89\x01\x00", 3)},
        {.length = 65536,
         .tag = 2,
         .newFormat = false,
         .octets = std::string("\x8A\x00\x01\x00\x00", 5)},
        {.length = kPGPIndeterminate, .tag = 8, .newFormat = false, .octets = "\xA3"},
    };
    for (WrittenRow const& row : rows)
        EXPECT_EQ(headerOf(row.length, row.tag, row.newFormat), row.octets) << row.length;
}

TEST(PGPPacketHeaderTest, TagsAbove63AndBuffersTooSmallAreRefused) {
    unsigned char out[kPGPHeaderMax];
    try {
        // A new-format tag has six bits, so 63 is the largest that fits.
        qzMakePGPPacketHeader(out, sizeof out, 1, 64, true);
        FAIL() << "tag 64 was written";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::InvalidArgument);
    }
    try {
        // 8384 is the smallest length needing five octets; 8383 would still fit in two.
        qzMakePGPNewPacketSize(out, 4, 8384);
        FAIL() << "a five-octet length went into four octets";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::InvalidArgument);
    }
}

// Tag 0 is the expected answer when no packet header is found; final is false when the length
// covers just the first part of a body.
struct ReadRow {
    std::string octets;
    bool armourAllowed;
    uint8_t tag;
    uint32_t length;
    bool final;
};

TEST(PGPPacketHeaderTest, HeadersAreReadInBothFormats) {
    // E1 is a partial length of 1 << (0xE1 & 0x1F) = 2, with more parts to follow. AF is
    // old-format tag 11 with length type 3, which has no length octets.
    ReadRow const rows[] = {
        {.octets = "\xCB\xE1", .armourAllowed = false, .tag = 11, .length = 2, .final = false},
        {.octets = std::string("\xCB\xFF\x00\x01\x00\x00", 6),
         .armourAllowed = false,
         .tag = 11,
         .length = 65536,
         .final = true},
        {.octets = std::string("\xCB\xC0\x00", 3),
         .armourAllowed = false,
         .tag = 11,
         .length = 192,
         .final = true},
        {.octets = "\xAF",
         .armourAllowed = false,
         .tag = 11,
         .length = kPGPIndeterminate,
         .final = true},
        {.octets = std::string("\xA8\x03", 2),
         .armourAllowed = false,
         .tag = 10,
         .length = 3,
         .final = true},
        {.octets = "-----",
         .armourAllowed = true,
         .tag = kPGPArmourTag,
         .length = 0,
         .final = true},
        {.octets = "-----", .armourAllowed = false, .tag = 0, .length = 0, .final = true},
        // At the top of a message a tag octet without its top bit is read
        // as though it had it.
        {.octets = std::string("\x20\x05", 2),
         .armourAllowed = true,
         .tag = 8,
         .length = 5,
         .final = true},
        {.octets = "", .armourAllowed = true, .tag = 0, .length = 0, .final = true},
    };
    for (ReadRow const& row : rows) {
        QzPtr<ByteStream> const in = ByteStream::create(row.octets);
        uint32_t length = 0;
        bool final = true;
        EXPECT_EQ(qzGetPGPPacketType(in.get(), row.armourAllowed, length, final), row.tag)
            << testing::PrintToString(row.octets);
        // Without a packet there is no length to compare, so those rows check the tag alone.
        if (row.tag != 0 && row.tag != kPGPArmourTag) {
            EXPECT_EQ(length, row.length);
            EXPECT_EQ(final, row.final);
        }
    }
}

TEST(PGPPacketHeaderTest, AHeaderCutAfterItsTagOctetIsACutMessage) {
    // The cuts fall before any length octet, inside a five-octet length, inside a two-octet one
    // and inside an old two-octet one. Empty input differs: it reads as tag 0 without an
    // exception.
    for (std::string const& cut : {std::string("\xCB"), std::string("\xCB\xFF\x00"),
                                   std::string("\xCB\xC5"), std::string("\x89\x01")}) {
        QzPtr<ByteStream> const in = ByteStream::create(cut);
        uint32_t length = 0;
        bool final = true;
        try {
            qzGetPGPPacketType(in.get(), true, length, final);
            // Unlike FAIL, this does not leave the test, so the remaining cuts still run.
            ADD_FAILURE() << "no failure for " << testing::PrintToString(cut);
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzPGPErr::DataCut);
        }
    }
}

}  // namespace
