// The end records of a ZIP archive: which signature the search takes when
// comments and trailing bytes hold look-alikes, the classic record's values
// and comment, the ZIP64 record through its locator with the version 2
// fields, and damaged records that must fail before anything is allocated.
#include "zip/ZipCentralDirEnd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/object/QzString.h"
#include "foundation/streams/MemoryStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::codeOf;
using testsupport::narrow;
using Bytes = std::vector<unsigned char>;

// Appends the low byte first, so putLE(out, 0x0102, 2) adds 02 01. Bits above width bytes are
// dropped without a check, and width must stay at 8 or below, since a larger shift of a 64-bit
// value is undefined.
void putLE(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A literal passed here becomes a std::string that ends at its first zero byte. The signatures
// used below hold no zeros; runs of zeros are added as Bytes(n, 0) instead.
Bytes bytes(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// The left operand is taken by value, so a chain such as directory + record + trailing grows a
// copy and leaves its inputs alone.
Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A classic end record: 22 fixed bytes, then the comment. The defaults describe an empty archive,
// so a test sets just the fields it is about.
struct Classic {
    uint16_t segment = 0;
    uint16_t directorySegment = 0;
    uint16_t segmentItems = 0;
    uint16_t items = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
    std::string comment;
    int commentLength = -1;  // the stored length when not the comment's own

    Bytes encode() const {
        Bytes r = bytes("PK\x05\x06");
        putLE(r, segment, 2);
        putLE(r, directorySegment, 2);
        putLE(r, segmentItems, 2);
        putLE(r, items, 2);
        putLE(r, directorySize, 4);
        putLE(r, directoryOffset, 4);
        // With ten bytes of comment and commentLength 100 the record claims 90 bytes more than
        // follow. A negative commentLength stores the true size.
        putLE(r, commentLength < 0 ? comment.size() : static_cast<size_t>(commentLength), 2);
        return r + bytes(comment);
    }
};

// A ZIP64 end record, its locator and a classic record full of escape values. The record takes 56
// bytes at version 45 (12 + 44), and 84 bytes plus the hash from version 62 on.
struct Zip64 {
    uint16_t version = 45;
    uint32_t segment = 0;
    uint64_t items = 70000;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    uint16_t algorithm = 0;
    uint16_t bits = 0;
    uint16_t flags = 0;
    uint16_t hashAlgorithm = 1;
    Bytes hash;
    int hashLength = -1;     // the stored length when not the hash's own
    int64_t sizeField = -1;  // the stored record size when not the real one
    // Where the locator points; when negative it is the length of the prefix, which is where
    // encode() puts the ZIP64 record.
    int64_t locatorOffset = -1;
    std::string comment;

    // The records behind prefix, which stands for the central directory.
    Bytes encode(Bytes const& prefix) const {
        Bytes body;
        // The "made by" version stays at 45; the version field sets the "needed" version that
        // follows it.
        putLE(body, 45, 2);
        putLE(body, version, 2);
        putLE(body, segment, 4);
        putLE(body, segment, 4);
        putLE(body, items, 8);
        putLE(body, items, 8);
        putLE(body, directorySize, 8);
        putLE(body, directoryOffset, 8);
        // These 28 bytes and the hash follow from version 62 on. Compression method and both sizes
        // are zero here, so the directory counts as not compressed.
        if (version >= 62) {
            putLE(body, 0, 2);
            putLE(body, 0, 8);
            putLE(body, 0, 8);
            putLE(body, algorithm, 2);
            putLE(body, bits, 2);
            putLE(body, flags, 2);
            putLE(body, hashAlgorithm, 2);
            putLE(body, hashLength < 0 ? hash.size() : static_cast<size_t>(hashLength), 2);
            body = body + hash;
        }
        Bytes rec = bytes("PK\x06\x06");
        // The stored size leaves out the signature and the size field itself, 12 bytes together. A
        // version 45 record of 56 bytes therefore stores 44.
        putLE(rec, sizeField < 0 ? body.size() : static_cast<uint64_t>(sizeField), 8);
        Bytes loc = bytes("PK\x06\x07");
        putLE(loc, segment, 4);
        putLE(loc, locatorOffset < 0 ? prefix.size() : static_cast<uint64_t>(locatorOffset), 8);
        // The last locator field is the number of segments, one more than the highest index.
        putLE(loc, segment + 1, 4);
        // The classic fields carry their escape values, which send a reader to the ZIP64 record.
        // The comment has no place in the ZIP64 record and stays in the classic one.
        Classic classic;
        classic.segment = 0xFFFF;
        classic.directorySegment = 0xFFFF;
        classic.segmentItems = 0xFFFF;
        classic.items = 0xFFFF;
        classic.directorySize = 0xFFFFFFFF;
        classic.directoryOffset = 0xFFFFFFFF;
        classic.comment = comment;
        // The order matters: the locator must stand directly before the classic record, and the
        // ZIP64 record directly behind prefix, so that the default locator offset is true.
        return prefix + rec + body + loc + classic.encode();
    }
};

class ZipCentralDirEndTest : public testing::Test {
  protected:
    // The end records of data, loaded; the position found, or -1.
    int64_t readEnd(Bytes& data, ZipCentralDirEnd& end, bool load = true) {
        // The stream is a member, so it outlives this call, and the next call replaces it.
        stream = qzCreateMemoryStream(data.data(), data.size());
        unsigned long long position = 0;
        unsigned int length = 0;
        if (!end.find(stream.get(), &position, &length)) return -1;
        // The length found runs from the signature to the end of the data, trailing bytes
        // included. For "note" with "trailing junk" that is 64 + 39 = 103.
        EXPECT_EQ(position + length, data.size());
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // macros.
        EXPECT_TRUE(end.read(stream.get(), load));
        return static_cast<int64_t>(position);
    }

    QzPtr<QzStream> stream;
};

// The true record stands at 64 in each case and its directory, offset 0 and size 64, ends exactly
// there. The look-alikes sit inside its comment and so nearer the end of the file, where a search
// from the back meets them first.
TEST_F(ZipCentralDirEndTest, SearchTakesTheRecordThatAgreesWithTheFile) {
    Bytes const directory(64, 'C');  // stands for the central directory
    Classic real;
    real.items = 1;
    real.segmentItems = 1;
    real.directorySize = 64;

    // Placed as a comment this look-alike starts at 64 + 22 = 86, while its directory would run to
    // 4096. Its own length does end the file, so the directory is what gives it away.
    Classic fakeBeyond;  // record-shaped, but its directory runs past it
    fakeBeyond.directorySize = 0x1000;
    Bytes const zeros(18, 0);
    struct Case {
        char const* what;
        std::string comment;
        std::string trailing;
        int commentLength;
        int64_t position;  // -1: not found
        std::string expectComment;
    } const cases[] = {
        {"no comment", "", "", -1, 64, ""},
        {"comment holding the signature in text", "see PK\x05\x06 in the text", "", -1, 64,
         "see PK\x05\x06 in the text"},
        {"record-shaped comment that does not end the file",
         "PK\x05\x06" + std::string(18, '\0') + "and words", "", -1, 64, ""},
        {"record-shaped comment whose directory lies beyond it",
         std::string(reinterpret_cast<char const*>(fakeBeyond.encode().data()), 22), "", -1, 64,
         ""},
        {"bytes after the comment", "note", "trailing junk", -1, 64, "note"},
        {"a comment cut short", "0123456789", "", 100, 64, "0123456789"},
    };
    for (Case const& c : cases) {
        Classic record = real;
        record.comment = c.comment;
        record.commentLength = c.commentLength;
        Bytes data = directory + record.encode() + bytes(c.trailing);
        ZipCentralDirEnd end(1);
        EXPECT_EQ(readEnd(data, end), c.position) << c.what;
        EXPECT_EQ(end.getItemCount(), 1u) << c.what;
        EXPECT_EQ(end.getDirectorySize(), 64u) << c.what;
        // An empty expectComment skips the comparison; the record-shaped comments contain zero
        // bytes.
        if (!c.expectComment.empty()) {
            EXPECT_EQ(narrow(end.getComment()), c.expectComment) << c.what;
        }
    }
}

TEST_F(ZipCentralDirEndTest, TooSmallOrMissing) {
    // One byte less than the smallest end record of 22 bytes.
    Bytes small(21, 0);
    ZipCentralDirEnd end(1);
    EXPECT_EQ(readEnd(small, end), -1);
    Bytes none(4096, 'x');
    EXPECT_EQ(readEnd(none, end), -1);
    // A default record is a whole file of 22 bytes, so position 0 must count as found and not as a
    // failure.
    Bytes bare = Classic{}.encode();  // an empty archive
    EXPECT_EQ(readEnd(bare, end), 0);
    EXPECT_EQ(end.getItemCount(), 0u);
    // A signature in the last 21 bytes cannot start a record.
    Bytes tail = Bytes(100, 'x') + bytes("PK\x05\x06") + Bytes(10, 0);
    // The signature stands at 100 of 114 bytes, which leaves 14 where a record needs 22.
    EXPECT_EQ(readEnd(tail, end), -1);
    // Null streams are reported as 104 by all three entry points, also by load() when the length
    // given would hold a full record.
    EXPECT_EQ(codeOf([&] { end.find(nullptr, nullptr, nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { end.read(nullptr, true); }), 104u);
    EXPECT_EQ(codeOf([&] { end.load(nullptr, 22); }), 104u);
}

// The directory claimed here, offset 1000 and size 300, cannot lie before a record at 30. The
// record is found all the same and its values come back as stored; the segment and the count are
// the ones cut.
TEST_F(ZipCentralDirEndTest, ClassicValuesAreReadAndCountsClamped) {
    Classic record;
    record.segment = 2;
    record.directorySegment = 5;  // above the segment: cut to it
    record.segmentItems = 9;      // above the total: cut to it
    record.items = 7;
    record.directorySize = 300;
    record.directoryOffset = 1000;
    record.comment = "archive comment";
    Bytes data = Bytes(30, 'x') + record.encode();
    ZipCentralDirEnd end(1);
    ASSERT_EQ(readEnd(data, end), 30);
    EXPECT_EQ(end.getSegment(), 2u);
    EXPECT_EQ(end.getDirectorySegment(), 2u);
    EXPECT_EQ(end.getSegmentItemCount(), 7u);
    EXPECT_EQ(end.getItemCount(), 7u);
    EXPECT_EQ(end.getDirectoryOffset(), 1000u);
    EXPECT_EQ(end.getDirectorySize(), 300u);
    EXPECT_EQ(narrow(end.getComment()), "archive comment");
    // Without a ZIP64 record there is no version to report, so it stays 0.
    EXPECT_EQ(end.getVersionToExtract(), 0u);
    EXPECT_EQ(end.getRecordPosition(), 30u);
    EXPECT_EQ(end.getRecordSegment(), 2u);
}

TEST_F(ZipCentralDirEndTest, Zip64RecordsThroughTheLocator) {
    Zip64 z;
    z.directorySize = 3000;
    z.comment = "kept";
    Bytes data = z.encode(Bytes(3000, 'C'));
    ZipCentralDirEnd end(1);
    // The position found is the classic record's: 3000 bytes of directory, 56 of ZIP64 record and
    // 20 of locator make 3076. getRecordPosition() below gives 3000, the start of the ZIP64
    // record.
    ASSERT_EQ(readEnd(data, end), 3000 + 56 + 20);
    // 70000 does not fit in 16 bits, so this count can come from the ZIP64 record alone.
    EXPECT_EQ(end.getItemCount(), 70000u);
    EXPECT_EQ(end.getDirectorySize(), 3000u);
    EXPECT_EQ(end.getDirectoryOffset(), 0u);
    EXPECT_EQ(end.getVersionToExtract(), 45u);
    EXPECT_EQ(end.getVersionCreatedBy(), 45u);
    EXPECT_EQ(end.getRecordPosition(), 3000u);
    EXPECT_EQ(narrow(end.getComment()), "kept");
    // Both start at 1, so the zeros expected below show that the call writes them even when there
    // is no encryption.
    unsigned bits = 1, flags = 1;
    EXPECT_EQ(end.getEncryptMethod(&bits, &flags), 0u);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(flags, 0u);

    // Found but not loaded: the classic markers only.
    ZipCentralDirEnd found(1);
    // Without loading the position is the same 3076, and the count stays 0, neither 70000 nor the
    // classic 0xFFFF.
    EXPECT_EQ(readEnd(data, found, false), 3000 + 56 + 20);
    EXPECT_EQ(found.getItemCount(), 0u);
}

TEST_F(ZipCentralDirEndTest, Version2FieldsOfAnEncryptedDirectory) {
    Zip64 z;
    z.version = 62;
    z.algorithm = 0x6610;
    z.bits = 256;
    z.flags = 1;
    // The CRC-32 as it stands in the file, low byte first; it must come back as the number
    // 0x12345678.
    z.hash = {0x78, 0x56, 0x34, 0x12};
    Bytes data = z.encode(Bytes(100, 'C'));
    ZipCentralDirEnd end(1);
    ASSERT_GE(readEnd(data, end), 0);
    unsigned bits = 0, flags = 0;
    EXPECT_EQ(end.getEncryptMethod(&bits, &flags), 0x6610u);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(flags, 1u);
    // Both out pointers may be null when only the method is wanted.
    EXPECT_EQ(end.getEncryptMethod(nullptr, nullptr), 0x6610u);
    EXPECT_EQ(end.getHashAlgID(), 1u);
    ASSERT_EQ(end.getHashData().getSize(), 4u);
    uint32_t crc = 0;
    std::memcpy(&crc, end.getHashData().getData(), 4);
    EXPECT_EQ(crc, 0x12345678u);

    z.hashAlgorithm = 0x8004;  // other hashes keep their raw bytes
    z.hash = Bytes(20, 0xAB);
    data = z.encode(Bytes(100, 'C'));
    ZipCentralDirEnd sha(1);
    ASSERT_GE(readEnd(data, sha), 0);
    EXPECT_EQ(sha.getHashData().getSize(), 20u);
    EXPECT_EQ(sha.getHashData().getData()[19], 0xAB);
}

// An offset that lies inside the file but shows no ZIP64 signature is no error. The locator is
// ignored and the escape values are returned as plain numbers, in contrast to the offsets that
// fail with 1103 in the next test.
TEST_F(ZipCentralDirEndTest, ALocatorToSomethingElseLeavesTheClassicValues) {
    Zip64 z;
    z.locatorOffset = 10;  // inside the directory, no ZIP64 signature there
    Bytes data = z.encode(Bytes(200, 'C'));
    ZipCentralDirEnd end(1);
    ASSERT_GE(readEnd(data, end), 0);
    EXPECT_EQ(end.getItemCount(), 0xFFFFu);
    EXPECT_EQ(end.getDirectoryOffset(), 0xFFFFFFFFu);
}

TEST_F(ZipCentralDirEndTest, DamagedZip64RecordsFailBeforeAllocating) {
    struct Case {
        char const* what;
        Zip64 z;
        uint32_t code;
    };
    std::vector<Case> cases;
    // Starts from a sound record, whose directory of 100 bytes ends where the ZIP64 record begins,
    // and lets change damage it. A failure then comes from that change.
    auto add = [&](char const* what, uint32_t code, auto change) {
        Zip64 z;
        z.directorySize = 100;
        change(z);
        cases.push_back({what, z, code});
    };
    add("record size of 2^48", 1103, [](Zip64& z) { z.sizeField = int64_t{1} << 48; });
    // The true size is 44. With 45 the record would end at 100 + 12 + 45 = 157, one byte into the
    // locator at 156.
    add("record size past the locator", 1103, [](Zip64& z) { z.sizeField = 45; });
    // A size below the 44 bytes of fixed fields gives 104, the code for too little data, and not
    // 1103.
    add("record shorter than its fields", 104, [](Zip64& z) { z.sizeField = 10; });
    add("locator beyond the records", 1103, [](Zip64& z) { z.locatorOffset = 1 << 30; });
    // Offset 166 lies ten bytes into the locator itself, which starts at 156.
    add("locator too close to itself", 1103, [](Zip64& z) { z.locatorOffset = 100 + 56 + 10; });
    add("hash longer than the record", 1103, [](Zip64& z) {
        z.version = 62;
        z.hash = {1, 2, 3, 4};
        z.hashLength = 5000;
    });
    // Algorithm 1 is a CRC-32 and needs exactly four bytes; the stored length of two is true but
    // cannot be right for it.
    add("CRC-32 hash of two bytes", 1103, [](Zip64& z) {
        z.version = 62;
        z.hash = {1, 2};
    });
    // The directory starts at 0 and the record at 100, so 101 is the smallest size that overlaps.
    add("directory running into the record", 1103, [](Zip64& z) { z.directorySize = 101; });
    // Even an empty directory may not start behind its own end record.
    add("directory starting past the record", 1103, [](Zip64& z) {
        z.directoryOffset = 5000;
        z.directorySize = 0;
    });
    for (Case const& c : cases) {
        Bytes data = c.z.encode(Bytes(100, 'C'));
        stream = qzCreateMemoryStream(data.data(), data.size());
        ZipCentralDirEnd end(1);
        // Without loading, the same bytes pass: the damage is in the ZIP64 part, which the second
        // call is the one to check.
        EXPECT_TRUE(end.read(stream.get(), false)) << c.what;
        EXPECT_EQ(codeOf([&] { end.read(stream.get(), true); }), c.code) << c.what;
    }
}

TEST_F(ZipCentralDirEndTest, NoLocatorIsLookedForWithin20BytesOfTheStart) {
    // A bogus locator right before the record: read only when the record
    // starts more than 20 bytes in.
    Bytes locator = bytes("PK\x06\x07");
    putLE(locator, 0, 4);
    putLE(locator, uint64_t{1} << 40, 8);
    putLE(locator, 1, 4);
    // The locator is 20 bytes long, so the record starts at exactly 20 and the false offset of
    // 2^40 must go unnoticed.
    Bytes atTwenty = locator + Classic{}.encode();
    ZipCentralDirEnd end(1);
    EXPECT_EQ(readEnd(atTwenty, end), 20);
    // One more byte in front moves the record to 21. The locator is now read, and its offset far
    // past the file gives 1103.
    Bytes atTwentyOne = Bytes{'x'} + locator + Classic{}.encode();
    // readEnd() is not used here, because the read inside it would throw before codeOf() could
    // catch the code.
    stream = qzCreateMemoryStream(atTwentyOne.data(), atTwentyOne.size());
    ZipCentralDirEnd later(1);
    EXPECT_EQ(codeOf([&] { later.read(stream.get(), true); }), 1103u);
}

TEST_F(ZipCentralDirEndTest, CommentFromMemory) {
    ZipCentralDirEnd end(QZ_CP_UTF8);
    unsigned char const text[] = "gr\xC3\xBC\xC3\x9F";
    // Six bytes make four characters, since the last two letters take two bytes each in UTF-8. The
    // return value points behind the bytes used.
    EXPECT_EQ(end.readComment(text, 6), text + 6);
    EXPECT_EQ(std::wstring(end.getComment()), L"gr\u00fc\u00df");
    // An empty comment replaces the one read before.
    end.readComment(nullptr, 0);
    EXPECT_EQ(QzString::length(end.getComment()), 0u);
    // A classic record cut before its comment length.
    Bytes shortRecord = bytes("PK\x05\x06") + Bytes(10, 0);
    // Fourteen bytes with a good signature are too short, 104; the full 22 bytes with a wrong
    // signature below give 1103.
    EXPECT_EQ(codeOf([&] { end.readZip32(shortRecord.data(), 14, true); }), 104u);
    Bytes wrong = bytes("PK\x05\x07") + Bytes(18, 0);
    EXPECT_EQ(codeOf([&] { end.readZip32(wrong.data(), 22, true); }), 1103u);
}

}  // namespace
