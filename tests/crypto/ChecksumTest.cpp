// The checksums (CRC-32, CRC-16/ARC, CRC-24 of RFC 4880, Adler-32, the
// authenticity-verification checksum), the raw CRC-32 steps and the hash
// factory: published values, python3's zlib as the oracle of CRC-32 and
// Adler-32, feeding in pieces down to single bytes, reading the value midway,
// reset and continuing from a loaded value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/Adler32Hash.h"
#include "crypto/Crc16Hash.h"
#include "crypto/Crc24Hash.h"
#include "crypto/Crc32Hash.h"
#include "crypto/CrcTable.h"
#include "crypto/CryptoHash.h"
#include "crypto/ZipAVHash.h"
#include "foundation/QzHash.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using namespace cryptotest;
using testsupport::Bytes;
using testsupport::bytesOf;
using testsupport::codeOf;
using testsupport::fromHex;
using testsupport::onPath;
using testsupport::patternBytes;
using testsupport::runShell;
using testsupport::TempFile;
using testsupport::toHex;

// Drives the checksum objects through the factory and compares their values, printed as hex in
// stored byte order, with published constants, with python3 and with slow bitwise loops. The feed
// helper cuts a message into pieces so that the same bytes reach an object in different call
// patterns, and the value must not depend on the cut. The peer test turns the CRC-32 bytes into
// number order before comparing, while Adler-32 already prints that way. Later tests cover null
// input, the raw register steps, the sum and XOR checksum with its masked verify, and which ids
// the factory serves without a provider.
void feed(QzHash& hash, Bytes const& data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        hash.calculate(data.data() + at, static_cast<unsigned int>(n));
    }
}

// One row per checksum. The width is in bytes, so the hex strings hold twice as many characters,
// which the test checks before it uses the width to build values of a wrong size.
struct Checksum {
    unsigned int id;
    unsigned int width;
    char const* empty;   // value of a fresh object
    char const* digits;  // value over "123456789"
};

// Byte order differs from row to row and is part of what is tested. For id 2 the digits 0x31 to
// 0x39 add up to 477, which is 0x01DD, and the value stores that sum and then the XOR, each as two
// bytes with the low one first.
constexpr Checksum kChecksums[] = {
    {1, 4, "00000000", "2639f4cb"},  // CRC-32 0xCBF43926, least significant byte first
    {2, 4, "00000000", "dd013100"},  // sum 0x01DD, XOR 0x31
    {3, 2, "0000", "3dbb"},          // CRC-16/ARC 0xBB3D
    {4, 3, "b704ce", "21cf02"},      // CRC-24, most significant byte first
    {5, 4, "00000001", "091e01de"},  // Adler-32, most significant byte first
};

Bytes const kDigits = bytesOf("123456789");

TEST(ChecksumValues, PublishedValuesWholeInPiecesAndMidway) {
    for (Checksum const& c : kChecksums) {
        SCOPED_TRACE(c.id);
        QzHashPtr hash = qzCreateHash(nullptr, c.id);
        ASSERT_TRUE(hash);
        EXPECT_EQ(c.id, hash->getAlgorithmID());
        EXPECT_EQ(c.empty, valueOf(*hash));
        EXPECT_EQ(c.width * 2, std::string(c.empty).size());

        // Nine bytes at once, then 4+4+1, then single bytes. The reset at the top of each round
        // must bring back the empty value, or the previous round would leak into the next.
        for (size_t piece : {size_t{9}, size_t{4}, size_t{1}}) {
            hash->reset();
            EXPECT_EQ(c.empty, valueOf(*hash));
            feed(*hash, kDigits, piece);
            EXPECT_EQ(c.digits, valueOf(*hash)) << "pieces of " << piece;
        }

        // getHashValue ends nothing: "1234", a look, then "56789".
        hash->reset();
        hash->calculate("1234", 4);
        // The partial value is kept as hex because it is used twice: to show that looking at it
        // did not disturb this object, and to seed a second one below.
        std::string const partial = valueOf(*hash);
        hash->calculate("56789", 5);
        EXPECT_EQ(c.digits, valueOf(*hash));
        EXPECT_EQ(c.digits, valueOf(*hash));

        // A new object loaded with the partial value continues it.
        QzHashPtr next = qzCreateHash(nullptr, c.id);
        Bytes loaded = fromHex(partial);
        next->setHashValue(loaded.data(), static_cast<unsigned int>(loaded.size()));
        EXPECT_EQ(partial, valueOf(*next));
        next->calculate("56789", 5);
        EXPECT_EQ(c.digits, valueOf(*next));

        // One byte longer than the value, so the call that passes width + 1 still points at that
        // many real bytes. The size has to match exactly, and a null pointer is refused even with
        // the right size.
        Bytes wrong(c.width + 1, 0);
        EXPECT_EQ(104u, codeOf([&] { next->setHashValue(wrong.data(), c.width + 1); }));
        EXPECT_EQ(104u, codeOf([&] { next->setHashValue(wrong.data(), c.width - 1); }));
        EXPECT_EQ(104u, codeOf([&] { next->setHashValue(nullptr, c.width); }));
        EXPECT_EQ(c.digits, valueOf(*next));  // a refused value changes nothing

        // Size 0 changes nothing, whatever the pointer.
        next->calculate(nullptr, 0);
        next->calculate("x", 0);
        EXPECT_EQ(c.digits, valueOf(*next));

        // The cast picks the QzHash base of the object before the comparison with the returned
        // pointer, since a base may sit at another address than the object itself.
        EXPECT_EQ(static_cast<QzHash*>(hash.get()), hash->getInterface(22));
        EXPECT_EQ(nullptr, hash->getInterface(121));
    }
}

// zlib.crc32 and zlib.adler32 of python3 over the same bytes, as printed hex.
std::string pythonChecksums(std::string const& file) {
    int status = 0;
    std::string out = runShell(
        "python3 -c \"import sys,zlib,binascii; d=open(sys.argv[1],'rb').read(); "
        "print('%08x %08x' % (binascii.crc32(d) & 0xffffffff, zlib.adler32(d) & 0xffffffff))\" '" +
            file + "' 2>/dev/null",
        &status);
    // A failed command gives a text that no pair of hex numbers can equal, so the comparison fails
    // with a readable reason instead of comparing against empty output.
    return status == 0 ? out.substr(0, out.find('\n')) : "(python3 failed)";
}

std::string asNumber(std::string const& littleEndianHex) {
    std::string out;
    // Walks back over pairs of digits, so "2639f4cb" becomes "cbf43926". The test i >= 2 comes
    // before each subtraction, which keeps the unsigned index from wrapping, also for an empty
    // string.
    for (size_t i = littleEndianHex.size(); i >= 2; i -= 2)
        out += littleEndianHex.substr(i - 2, 2);
    return out;
}

// Sizes around Adler-32's deferred reduction run (5552) and a large input.
TEST(ChecksumPeers, Crc32AndAdler32AgreeWithPythonZlib) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is missing";
    // 11105 is two runs of 5552 plus one byte, so the reduction has to happen more than once
    // within a single call.
    for (size_t size : {size_t{1}, size_t{3}, size_t{5551}, size_t{5552}, size_t{5553},
                        size_t{11105}, size_t{1 << 20}}) {
        SCOPED_TRACE(size);
        Bytes data = patternBytes(size, static_cast<uint32_t>(size * 7 + 1));
        if (size == 11105) data.assign(size, 0xFF);  // the largest sums
        TempFile file(data);
        ASSERT_TRUE(file.good());
        std::string const expected = pythonChecksums(file.name());
        // The whole input, single bytes, and 4093, which does not divide the run length, so piece
        // ends and reduction points fall at different places.
        for (size_t piece : {size, size_t{1}, size_t{4093}}) {
            QzHashPtr crc = qzCreateHash(nullptr, 1);
            QzHashPtr adler = qzCreateHash(nullptr, 5);
            feed(*crc, data, piece);
            feed(*adler, data, piece);
            // The python line holds the CRC and then Adler-32, both as eight digit numbers. Only
            // the CRC needs its bytes turned round.
            EXPECT_EQ(expected, asNumber(valueOf(*crc)) + " " + valueOf(*adler))
                << "pieces of " << piece;
        }
    }
}

// RFC 4880's bitwise CRC-24 and the bitwise CRC-16/ARC, the definitions the
// table-driven checksums must agree with.
uint32_t crc24Bitwise(Bytes const& data) {
    // The register starts at the same value that the table of checksums lists for an empty CRC-24.
    uint32_t crc = 0xB704CE;
    for (unsigned char b : data) {
        // The byte enters at the top of the 24-bit register, in bits 16 to 23, because this CRC
        // takes the most significant bit first.
        crc ^= uint32_t{b} << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            // The polynomial constant has bit 24 set itself, so the XOR also clears the bit that
            // was just shifted out and the register is back within 24 bits after each step.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

uint16_t crc16ArcBitwise(Bytes const& data) {
    uint16_t crc = 0;
    for (unsigned char b : data) {
        // Here the byte enters at the bottom and the register shifts right, the reflected form,
        // with 0xA001 as the polynomial 0x8005 in reversed bit order.
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(ChecksumValues, Crc16AndCrc24AgreeWithTheBitwiseDefinitions) {
    // Size 0 makes no calculate call at all, so it compares the untouched starting values. With
    // pieces of 7, the size 4096 ends in a piece of a single byte.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{255}, size_t{4096}}) {
        SCOPED_TRACE(size);
        Bytes data = patternBytes(size, static_cast<uint32_t>(size + 77));
        QzHashPtr crc24 = qzCreateHash(nullptr, 4);
        QzHashPtr crc16 = qzCreateHash(nullptr, 3);
        feed(*crc24, data, 1);
        feed(*crc16, data, 7);
        uint32_t const c24 = crc24Bitwise(data);
        uint16_t const c16 = crc16ArcBitwise(data);
        // The bitwise results are numbers, so they are laid out in the byte order each checksum
        // uses: CRC-24 high byte first, CRC-16 low byte first.
        unsigned char const be24[] = {static_cast<unsigned char>(c24 >> 16),
                                      static_cast<unsigned char>(c24 >> 8),
                                      static_cast<unsigned char>(c24)};
        unsigned char const le16[] = {static_cast<unsigned char>(c16),
                                      static_cast<unsigned char>(c16 >> 8)};
        EXPECT_EQ(toHex(be24, 3), valueOf(*crc24));
        EXPECT_EQ(toHex(le16, 2), valueOf(*crc16));
    }
}

TEST(ChecksumValues, NullDataFollowsEachChecksumsRule) {
    QzHashPtr crc32 = qzCreateHash(nullptr, 1);
    crc32->calculate("123456789", 9);
    crc32->calculate(nullptr, 5);  // zlib's rule: null data starts the CRC again
    EXPECT_EQ("00000000", valueOf(*crc32));

    QzHashPtr adler = qzCreateHash(nullptr, 5);
    adler->calculate("123456789", 9);
    adler->calculate(nullptr, 5);  // left unchanged
    EXPECT_EQ("091e01de", valueOf(*adler));

    // These three refuse null data that comes with a size. The refusal must come before the
    // running value is touched, hence the comparison with the value taken before.
    for (unsigned int id : {2u, 3u, 4u}) {
        SCOPED_TRACE(id);
        QzHashPtr hash = qzCreateHash(nullptr, id);
        hash->calculate("123456789", 9);
        std::string const before = valueOf(*hash);
        EXPECT_EQ(104u, codeOf([&] { hash->calculate(nullptr, 5); }));
        EXPECT_EQ(before, valueOf(*hash));
    }
}

TEST(ChecksumValues, Crc16TypeOtherThanArcIsRefused) {
    EXPECT_EQ(104u, codeOf([] { Crc16Hash::create(1); }));
    EXPECT_EQ(104u, codeOf([] { Crc16Hash::create(0); }));
    EXPECT_EQ(3, Crc16Hash::create(3)->getAlgorithmID());
}

TEST(CrcRawSteps, RegisterStepsWithoutInversion) {
    // The raw step inverts neither at the start nor at the end. The caller passes 0xFFFFFFFF and
    // complements the result, so 0x340BC6D9 turns into the usual 0xCBF43926.
    uint32_t reg = qzcrc32(kDigits.data(), 9, 0xFFFFFFFF);
    EXPECT_EQ(0x340BC6D9u, reg);
    EXPECT_EQ(0xCBF43926u, ~reg);

    uint32_t bytewise = 0xFFFFFFFF;
    for (unsigned char b : kDigits)
        bytewise = qzcrc32ch(b, bytewise);
    EXPECT_EQ(reg, bytewise);

    // Null data hands the register back unchanged here, unlike the CRC-32 object, which starts
    // again at zero.
    EXPECT_EQ(0x12345678u, qzcrc32(nullptr, 9, 0x12345678));
    EXPECT_EQ(0x12345678u, qzcrc32(kDigits.data(), 0, 0x12345678));

    // Split anywhere, the register carries over; any start value works.
    Bytes data = patternBytes(1000, 5);
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        uint32_t whole = qzcrc32(data.data(), 1000, start);
        uint32_t split = qzcrc32(data.data() + 333, 667, qzcrc32(data.data(), 333, start));
        uint32_t steps = start;
        for (unsigned char b : data)
            steps = qzcrc32ch(b, steps);
        EXPECT_EQ(whole, split);
        EXPECT_EQ(whole, steps);
    }

    // The table is the reflected 0xEDB88320 remainder table.
    for (uint32_t i = 0; i < 256; ++i) {
        // Rebuilds each entry by eight single-bit steps. Index 128, for example, shifts down to 1
        // in seven steps and the eighth leaves exactly 0xEDB88320.
        uint32_t entry = i;
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
        ASSERT_EQ(entry, CrcTable::entries()[i]) << i;
    }
}

TEST(ZipAVHashCheck, SumXorAndVerify) {
    QzPtr<ZipAVHash, ZipAVHash> av = ZipAVHash::create();
    EXPECT_EQ("00000000", valueOf(*av));
    EXPECT_TRUE(av->verify(0));
    EXPECT_TRUE(av->verify(0xFF));  // bits 0-7 are not compared

    av->calculate("abc", 3);
    // The letters add up to 0x0126 and XOR to 0x60. The value holds both as 16-bit words, low byte
    // first, while verify takes one number with the XOR in bits 24 to 31 and the sum in bits 8 to
    // 23.
    EXPECT_EQ("26016000", valueOf(*av));
    EXPECT_TRUE(av->verify(0x60012600));
    EXPECT_TRUE(av->verify(0x600126FF));
    EXPECT_FALSE(av->verify(0x60012700));
    EXPECT_FALSE(av->verify(0x61012600));

    struct Case {
        unsigned char byte;
        size_t count;
        char const* value;
    };
    Case const cases[] = {
        {0xFF, 256, "00ff0000"},    // sum 0xFF00, XOR 0
        {0x01, 65536, "00000000"},  // the sum wraps
        {0x01, 65537, "01000100"},
    };
    for (Case const& c : cases) {
        av->reset();
        feed(*av, Bytes(c.count, c.byte), 1000);
        EXPECT_EQ(c.value, valueOf(*av)) << c.count;
    }

    // A loaded value verifies as the checksum it came from; all 16 bits of
    // the XOR word are taken.
    QzPtr<ZipAVHash, ZipAVHash> other = ZipAVHash::create();
    other->calculate("abc", 3);
    QzBuffer value;
    other->getHashValue(value);
    av->setHashValue(value.getData(), value.getSize());
    EXPECT_TRUE(av->verify(0x60012600));
    // The sum 0x0126 is right, but the XOR word is 0x0160. Its low byte alone would match the 0x60
    // in the number, so verify must compare the whole word to refuse it.
    unsigned char const highXor[] = {0x26, 0x01, 0x60, 0x01};
    av->setHashValue(highXor, 4);
    EXPECT_FALSE(av->verify(0x60012600));

    EXPECT_EQ(static_cast<QzHash*>(av.get()), av->getInterface(22));
    EXPECT_EQ(av.get(), av->getInterface(165));
    EXPECT_EQ(nullptr, av->getInterface(121));
}

TEST(HashFactory, ChecksumsNeedNoSessionDigestsGoToTheProvider) {
    SessionPtr session = makeSession();
    QzHashPtr sha1 = qzCreateHash(session.get(), 0x8004);
    ASSERT_TRUE(sha1);
    EXPECT_EQ(0x8004, sha1->getAlgorithmID());
    auto* provided = qzQuery<CryptoHash>(sha1);
    ASSERT_NE(nullptr, provided);
    EXPECT_EQ(static_cast<CryptoProvider*>(session.get()), provided->getProvider());
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", valueOf(*sha1));

    for (unsigned int id = 1; id <= 5; ++id)
        EXPECT_EQ(id, qzCreateHash(session.get(), id)->getAlgorithmID());

    // Without a provider an id outside the checksums fails with 102. With one, an unknown id gives
    // 509, and a known id that is no digest gives 103.
    EXPECT_EQ(102u, codeOf([] { qzCreateHash(nullptr, 0x8004); }));
    EXPECT_EQ(102u, codeOf([] { qzCreateHash(nullptr, 0); }));
    EXPECT_EQ(509u, codeOf([&] { qzCreateHash(session.get(), 0); }));
    EXPECT_EQ(509u, codeOf([&] { qzCreateHash(session.get(), 0x1234); }));
    EXPECT_EQ(103u, codeOf([&] { qzCreateHash(session.get(), 0x6610); }));  // a cipher

    // A session made with false yields an empty pointer for a digest rather than an error, so
    // callers must test the result. The checksums still work with it.
    SessionPtr bare = makeSession(false);
    EXPECT_FALSE(qzCreateHash(bare.get(), 0x8004));
    EXPECT_TRUE(qzCreateHash(bare.get(), 1));
}

}  // namespace
