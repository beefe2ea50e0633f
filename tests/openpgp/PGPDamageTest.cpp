// Damaged and hostile messages: every cut, flipped octets in headers, in
// compressed data and in the armour's checksum, empty bodies, a bomb, deep
// nesting, and stored names that would climb out of the target. Each ends
// in the system's code, from a seekable input and from a read-once one.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzErrors.h"
#include "openpgp/PGPErrors.h"
#include "tests/openpgp/PGPMessages.h"
#include "tests/support/FileBytes.h"

namespace {

using pgptest::ReadChoice;
using pgptest::readMessage;
using pgptest::writeMessage;

constexpr uint32_t kAnyCode = ~0u;

// A literal data packet (old format, one length octet) of data named name.
std::string literal(std::string const& name, std::string const& data) {
    std::string body("b");
    body.push_back(static_cast<char>(name.size()));
    body.append(name);
    body.append("\x5E\x00\x00\x00", 4);
    body.append(data);
    std::string packet("\xAC");
    packet.push_back(static_cast<char>(body.size()));
    return packet.append(body);
}

// A compressed data packet (old format, indeterminate length) around body.
std::string compressedNone(std::string const& packets) {
    return std::string("\xA3\x00", 2) + packets;
}

// A compressed data packet (new format, one length octet) around packets.
std::string compressedDefinite(std::string const& packets) {
    return std::string("\xC8", 1) + static_cast<char>(packets.size() + 1) + '\0' + packets;
}

// Where the compressed packet's algorithm octet stands: after 0xC8 and its
// first length (two octets from 192 to 8383, else one).
size_t algorithmAt(std::string const& message) {
    unsigned char const first = static_cast<unsigned char>(message[1]);
    return first >= 192 && first < 224 ? 3 : 2;
}

std::string withOctet(std::string message, size_t at, unsigned char value) {
    message[at] = static_cast<char>(value);
    return message;
}

std::string flipped(std::string message, size_t at, unsigned char mask = 0x01) {
    message[at] = static_cast<char>(message[at] ^ mask);
    return message;
}

struct DamageRow {
    char const* what;
    std::string message;
    uint32_t code;  // kAnyCode: any failure
    uint64_t limit = ~uint64_t{0};
};

void expectFailure(DamageRow const& row) {
    for (bool const seekable : {true, false}) {
        pgptest::ReadResult const read =
            readMessage(row.message, {.seekable = seekable, .sizeLimit = row.limit});
        if (row.code == kAnyCode)
            EXPECT_NE(read.code, 0u)
                << row.what << ", seekable " << seekable << ", " << row.message.size() << " octets";
        else
            EXPECT_EQ(read.code, row.code) << row.what << ", seekable " << seekable;
    }
}

TEST(PGPDamageTest, NoCutOfAMessageIsReadAsWhole) {
    std::string const messages[] = {
        writeMessage("short data", {.method = Qz_COMPRESS_STORE}),
        writeMessage(testsupport::pattern(600, 3)),
        writeMessage(testsupport::pattern(600, 3), {.zlib = true}),
        writeMessage(testsupport::pattern(600, 3), {.method = Qz_COMPRESS_BZIP2}),
        writeMessage("armoured", {.armour = true}),
        compressedDefinite(literal("n", "data")),
    };
    for (std::string const& message : messages) {
        ASSERT_EQ(readMessage(message).code, 0u);
        // Only the line end after the armour's END line may go: a cut
        // anywhere before it (in the END line too) fails.
        size_t const keep = message[0] == '-' ? message.size() - 1 : message.size();
        for (size_t cut = 0; cut < keep; ++cut)
            expectFailure({.what = "cut", .message = message.substr(0, cut), .code = kAnyCode});
    }
}

TEST(PGPDamageTest, FlippedOctetsAndMalformedPacketsFailWithTheirCodes) {
    std::string const stored = writeMessage("the data", {.method = Qz_COMPRESS_STORE});
    std::string const deflated = writeMessage(testsupport::pattern(20000, 4));
    std::string const zlib = writeMessage(testsupport::pattern(20000, 4), {.zlib = true});
    std::string const bzip2 =
        writeMessage(testsupport::pattern(20000, 4), {.method = Qz_COMPRESS_BZIP2});
    std::string const armoured = writeMessage("armoured data", {.armour = true});
    size_t const checksum = armoured.size() - 26 - 5;  // "=XXXX\n" before the END line
    ASSERT_EQ(armoured[checksum - 1], '=');
    DamageRow const rows[] = {
        // Encrypted data without integrity protection is refused.
        {.what = "compressed tag made encrypted data",
         .message = flipped(stored, 0, 0x01),
         .code = QzPGPErr::Unprotected},
        {.what = "literal tag made a passphrase packet",
         .message = flipped(stored, 3, 0x08),
         .code = QzErr::InvalidArgument},
        {.what = "literal length made longer than the data",
         .message = flipped(stored, 4, 0x40),
         .code = QzPGPErr::DataCut},
        {.what = "literal length made shorter than the data",
         .message = flipped(stored, 4, 0x04),
         .code = QzErr::InvalidArgument},
        // Raw deflate (ZIP) carries no check value: a block of a type that
        // does not exist is what it can tell.
        {.what = "deflate block of the reserved type",
         .message =
             withOctet(deflated, algorithmAt(deflated) + 1,
                       static_cast<unsigned char>(deflated[algorithmAt(deflated) + 1]) | 0x06),
         .code = kAnyCode},
        {.what = "ZLIB check value",
         .message = flipped(zlib, zlib.size() - 2),
         .code = QzErr::CheckValue},
        {.what = "ZLIB header",
         .message = flipped(zlib, algorithmAt(zlib) + 1, 0x01),
         .code = QzErr::InvalidArgument},
        {.what = "bzip2 data", .message = flipped(bzip2, bzip2.size() / 2), .code = kAnyCode},
        {.what = "armour checksum",
         .message = flipped(armoured, checksum + 1, 0x02),
         .code = QzErr::CheckValue},
        {.what = "armour checksum line cut short",
         .message = armoured.substr(0, checksum + 3) + "\n-----END PGP MESSAGE-----\n",
         .code = QzErr::CheckValue},
        {.what = "armour without its END line",
         .message = armoured.substr(0, checksum + 5),
         .code = QzPGPErr::DataCut},
        {.what = "armour whose END line is another kind's",
         .message = armoured.substr(0, checksum + 5) + "-----END PGP SIGNATURE-----\n",
         .code = QzErr::InvalidArgument},
        {.what = "armour with a Base64 line after its checksum",
         .message = armoured.substr(0, checksum + 5) + "AAAA\n-----END PGP MESSAGE-----\n",
         .code = QzErr::InvalidArgument},
        // A definite length of 0xFFFFFFFF is no "to the end": the data must be
        // there, and no writer makes such a header.
        {.what = "literal packet with a five-octet length of 0xFFFFFFFF",
         .message = std::string("\xCB\xFF\xFF\xFF\xFF\xFF", 6) + literal("n", "x").substr(2),
         .code = QzErr::InvalidArgument},
        {.what = "literal packet with a four-octet length of 0xFFFFFFFF",
         .message = std::string("\xAE\xFF\xFF\xFF\xFF", 5) + literal("n", "x").substr(2),
         .code = QzErr::InvalidArgument},
        {.what = "unknown compression algorithm",
         .message = flipped(stored, 2, 0x04),
         .code = QzPGPErr::BadCompression},
        {.what = "literal packet with a body of length 0",
         .message = std::string("\xC8\x03\x00\xCB\x00", 5),
         .code = QzErr::InvalidArgument},
        {.what = "compressed packet with a body of length 0",
         .message = std::string("\xC8\x00", 2),
         .code = QzPGPErr::DataCut},
        {.what = "literal packet shorter than its name",
         .message = compressedNone(std::string("\xAC\x07"
                                               "b\x09name",
                                               8)),
         .code = QzErr::InvalidArgument},
        {.what = "modification detection code outside encrypted data",
         .message = std::string("\xD3\x14", 2) + std::string(20, '\x11'),
         .code = QzPGPErr::Integrity},
        // Clear data after a session key would pass for encrypted.
        {.what = "session key for a passphrase before clear data",
         .message = std::string("\xC3\x04\x04\x09\x00\x02", 6) + literal("n", "x"),
         .code = QzErr::InvalidArgument},
        {.what = "a signature too short for its fields",
         .message = std::string("\x88\x02\x03\x00", 4) + literal("n", "x"),
         .code = QzErr::InvalidArgument},
        // A second literal packet (as damaged compressed data can decode
        // to) would end the reading before the layer's check values.
        {.what = "a second literal data packet",
         .message = compressedNone(literal("a", "x") + literal("b", "y")),
         .code = QzErr::InvalidArgument},
        {.what = "a whole packet of 2 MiB announced",
         .message = std::string("\x8A\x00\x20\x00\x00", 5) + "xx",
         .code = QzErr::InvalidArgument},
    };
    for (DamageRow const& row : rows)
        expectFailure(row);
    // The checksum line is optional (other readers take armour without it):
    // the END line ends the armour then.
    std::string const unchecked = armoured.substr(0, checksum - 1) + "-----END PGP MESSAGE-----\n";
    for (bool const seekable : {true, false}) {
        pgptest::ReadResult const read = readMessage(unchecked, {.seekable = seekable});
        EXPECT_EQ(read.code, 0u) << seekable;
        EXPECT_EQ(read.data, "armoured data") << seekable;
    }
}

TEST(PGPDamageTest, KeysInAMessageAreReadWhole) {
    // A public key (RSA, a 16-bit modulus: the key body parses, nothing is
    // ever verified with it) and a user ID without a self-signature.
    std::string const key("\xC6\x0D\x04\x00\x00\x00\x00\x01\x00\x10\xC3\x51\x00\x02\x03", 15);
    std::string const user("\xCD\x04user", 6);
    pgptest::ReadResult const read = readMessage(key + user + literal("n", "x"));
    EXPECT_EQ(read.code, 0u);
    EXPECT_EQ(read.data, "x");
    // The user ID is not certified by the key: no key comes out.
    EXPECT_TRUE(read.reader->getKeyRing().empty());

    DamageRow const rows[] = {
        {.what = "a key body that does not parse",
         .message = std::string("\xC6\x04\x04\x00\x00\x00", 6) + literal("n", "x"),
         .code = QzErr::InvalidArgument},
        {.what = "a user ID of no octets in a key",
         .message = key + std::string("\xCD\x00", 2) + literal("n", "x"),
         .code = QzErr::InvalidArgument},
        {.what = "a key in partial lengths",
         .message = std::string("\xC6\xE1", 2) + key.substr(2, 2) + std::string("\x0B", 1) +
                    key.substr(4) + literal("n", "x"),
         .code = QzErr::InvalidArgument},
        {.what = "a key cut short", .message = key.substr(0, 10), .code = kAnyCode},
        {.what = "a user ID cut short", .message = key + user.substr(0, 4), .code = kAnyCode},
    };
    for (DamageRow const& row : rows)
        expectFailure(row);
}

TEST(PGPDamageTest, ACompressionBombStopsAtTheCallersLimit) {
    std::string const bomb = writeMessage(std::string(40u << 20, '\0'));
    ASSERT_LT(bomb.size(), 100000u);
    expectFailure(
        {.what = "bomb", .message = bomb, .code = QzErr::FileTooLarge, .limit = 1u << 20});
    // At exactly its size the data is read.
    std::string const small = writeMessage(std::string(5000, '\0'));
    EXPECT_EQ(readMessage(small, {.sizeLimit = 5000}).code, 0u);
    EXPECT_EQ(readMessage(small, {.seekable = false, .sizeLimit = 5000}).code, 0u);
}

TEST(PGPDamageTest, NestingIsBoundedAndPacketsPassedOverStillFit) {
    std::string nested = literal("deep", "x");
    for (int i = 0; i < 20; ++i)
        nested = compressedNone(nested);
    expectFailure({.what = "nesting", .message = nested, .code = QzErr::InvalidArgument});
    std::string shallow = literal("deep", "x");
    for (int i = 0; i < 3; ++i)
        shallow = compressedNone(shallow);
    EXPECT_EQ(readMessage(shallow).data, "x");
    // A marker packet before the data is read and passed over.
    pgptest::ReadResult const marked =
        readMessage(std::string("\xA8\x03PGP", 5) + compressedNone(literal("m", "marked")));
    EXPECT_EQ(marked.code, 0u);
    EXPECT_EQ(marked.data, "marked");
}

TEST(PGPDamageTest, StoredNamesAreReducedToASafeLastComponent) {
    struct NameRow {
        std::string stored;
        std::wstring name;
        bool reported;
    };
    NameRow const rows[] = {
        {.stored = "../../etc/passwd", .name = L"passwd", .reported = false},
        {.stored = "/abs/path.txt", .name = L"path.txt", .reported = false},
        {.stored = "a\x01"
                   "b\x7F",
         .name = L"a_b_",
         .reported = true},
        {.stored = "..", .name = L"data", .reported = true},
        {.stored = "dir/", .name = L"data", .reported = true},
    };
    for (NameRow const& row : rows) {
        for (bool const seekable : {true, false}) {
            pgptest::ReadResult const read =
                readMessage(compressedNone(literal(row.stored, "x")), {.seekable = seekable});
            EXPECT_EQ(read.code, 0u);
            EXPECT_EQ(read.name, row.name) << row.stored;
            bool reported = false;
            for (testsupport::Notice const& n : read.notices)
                reported |= n.phase == Qz_PROGRESS_INVALID_ITEM_NAME;
            EXPECT_EQ(reported, row.reported) << row.stored;
        }
    }
}

}  // namespace
