// Traditional ZIP encryption: round trips through the two streams, the
// check byte, password retries on one header, the random header, rewinds
// and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/KorvaneStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashStreamTestSupport.h"
#include "tests/support/StreamBytes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// Encrypts into a byte stream in memory and reads the result back through the decrypting stream,
// varying password, check value and the limits of the stream below. The stored form is a 12-byte
// header followed by as many bytes as the plain data. Opening a decryptor consumes the header into
// a buffer that the caller keeps, and gives an empty pointer if the check byte does not match.
// Further tries on the same item must pass that same buffer, because the input already stands
// behind the header.
constexpr char kPassword[] = "secret";
// The CRC is not that of the data, and the round trips work all the same. Its top byte 0xA1
// differs from the time's high byte 0x6D, so a test can tell which of the two was used.
KorvaneCheck const kCheck{.crc = 0xA1B2C3D4, .dosDateTime = 0x5A3B6DAF, .flags = 0};

std::string encrypt(std::string const& plain, KorvaneCheck const& check = kCheck) {
    QzPtr<ByteStream> out = ByteStream::create();
    {
        // The work buffer holds 1000 bytes. The pieces grow as 1, 4, 13, 40, 121, 364, 1093: the
        // first six make 543 bytes together, and the seventh alone is larger than the buffer.
        QzPtr<QzStream> enc = KorvaneEncryptStream::create(out.get(), kPassword, 6, check, 1000);
        // Pieces of several sizes cross the work buffer's edge.
        for (size_t at = 0, piece = 1; at < plain.size(); at += piece, piece = piece * 3 + 1)
            testsupport::put(enc.get(), plain.substr(at, piece));
        // The position counts plain bytes; the 12 header bytes already written are not included.
        EXPECT_EQ(enc->tell(), plain.size());
    }
    return out->bytes();
}

QzPtr<QzStream> decryptor(QzStream* in, char const* password, QzBuffer& header,
                          KorvaneCheck const& check = kCheck) {
    return KorvaneDecryptStream::create(in, password, static_cast<unsigned>(strlen(password)),
                                        check, header, 4096);
}

TEST(KorvaneStream, RoundTripsEmptySmallAndLargeData) {
    // Size 0 leaves a header and nothing else, 4095 is one less than the decryptor's 4096-byte
    // buffer, and 100000 needs that buffer many times over.
    for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(100000)}) {
        std::string const plain = testsupport::pattern(size, 7);
        std::string const stored = encrypt(plain);
        ASSERT_EQ(stored.size(), size + 12);
        QzPtr<ByteStream> in = ByteStream::create(stored);
        QzBuffer header;
        QzPtr<QzStream> dec = decryptor(in.get(), kPassword, header);
        ASSERT_TRUE(dec);
        EXPECT_EQ(testsupport::readRest(dec.get()), plain) << size;
    }
}

TEST(KorvaneStream, WrongPasswordGivesNoStreamAndTheSameHeaderServesTheNextTry) {
    QzPtr<ByteStream> in = ByteStream::create(encrypt("hello"));
    QzBuffer header;
    // About one wrong password in 256 passes the check byte; these do not.
    EXPECT_FALSE(decryptor(in.get(), "wrong", header));
    ASSERT_EQ(header.getSize(), 12u);
    std::string const before(reinterpret_cast<char const*>(header.getData()), 12);
    EXPECT_EQ(in->tell(), 12u);
    QzPtr<QzStream> dec = decryptor(in.get(), kPassword, header);
    ASSERT_TRUE(dec);
    // The header must stay as it was read, still encrypted, even after a successful try. Decrypted
    // in place, it would be useless for another password.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(header.getData()), 12), before);
    EXPECT_EQ(testsupport::readRest(dec.get()), "hello");
}

TEST(KorvaneStream, CheckByteIsTheCrcsTopByteOrWithADescriptorTheTimesHighByte) {
    EXPECT_EQ(kCheck.checkByte(), 0xA1);
    KorvaneCheck descriptor = kCheck;
    // The hour shifted by 11, the minute by 5 and the seconds halved give 0x6800 + 0x05A0 + 0x000F
    // = 0x6DAF.
    descriptor.flags = 0x0008;  // 13:45:30 is the time word 0x6DAF
    EXPECT_EQ(descriptor.checkByte(), 0x6D);
    QzPtr<ByteStream> in = ByteStream::create(encrypt("x", descriptor));
    QzBuffer header;
    EXPECT_FALSE(decryptor(in.get(), kPassword, header, kCheck));
    EXPECT_TRUE(decryptor(in.get(), kPassword, header, descriptor));
}

TEST(KorvaneStream, HeadersOfTheSameItemDifferEveryTime) {
    std::string const a = encrypt(""), b = encrypt("");
    // Compares 11 bytes because the twelfth carries the check byte, which is the same for both
    // items, and not a random one.
    EXPECT_NE(a.substr(0, 11), b.substr(0, 11));
}

TEST(KorvaneStream, ShortHeaderReadAndShortWritesAreErrors) {
    QzPtr<ByteStream> cut = ByteStream::create(encrypt("").substr(0, 11));
    QzBuffer header;
    EXPECT_EQ(codeOf([&] { decryptor(cut.get(), kPassword, header); }),
              QzCryptoErr::ShortHeaderRead);
    hashstreamtest::ScriptedPtr shortHeader = hashstreamtest::scripted();
    // One byte short of the header. The header is written while the stream is being created, so
    // create itself raises the error.
    shortHeader->writeLimit = 11;
    EXPECT_EQ(
        codeOf([&] { KorvaneEncryptStream::create(shortHeader.get(), kPassword, 6, kCheck, 64); }),
        QzErr::ShortWrite);
    hashstreamtest::ScriptedPtr shortData = hashstreamtest::scripted();
    QzPtr<QzStream> enc = KorvaneEncryptStream::create(shortData.get(), kPassword, 6, kCheck, 64);
    // Set only after create, so that the header goes through whole and the failure comes from the
    // data, 3 bytes taken of 4.
    shortData->writeLimit = 3;
    EXPECT_EQ(codeOf([&] { enc->write("abcd", 4); }), QzErr::ShortWrite);
}

TEST(KorvaneStream, RewindsToTheFirstByteAndRefusesOtherSeeks) {
    QzPtr<ByteStream> in = ByteStream::create(encrypt(testsupport::pattern(300)));
    QzBuffer header;
    QzPtr<QzStream> dec = decryptor(in.get(), kPassword, header);
    char buf[100];
    ASSERT_EQ(dec->read(buf, 100), 100u);
    EXPECT_EQ(dec->tell(), 100u);
    // The cipher's keys depend on all bytes before them, so no position can be jumped to. The
    // start is the exception, because the keys can be set up again from password and header.
    EXPECT_EQ(dec->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    EXPECT_EQ(testsupport::readRest(dec.get()), testsupport::pattern(300));
    EXPECT_EQ(codeOf([&] { dec->seek(5, Qz_SEEK_BEGIN, 0); }), QzErr::SeekNotPossible);
    EXPECT_EQ(codeOf([&] { dec->seek(0, Qz_SEEK_END, 0); }), QzErr::SeekNotPossible);
    EXPECT_EQ(codeOf([&] { dec->seek(0, Qz_SEEK_CURRENT, 3); }), QzErr::SeekNotPossible);
    // Reading zero bytes is refused here, whereas the encrypting stream accepts a write of zero
    // bytes and returns 0.
    EXPECT_EQ(codeOf([&] { dec->read(buf, 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { dec->write(buf, 1); }), QzErr::WriteOnReadOnly);
}

TEST(KorvaneStream, RefusesMissingArguments) {
    QzPtr<ByteStream> out = ByteStream::create();
    // A password length of 0 is refused even though the pointer is valid.
    EXPECT_EQ(codeOf([&] { KorvaneEncryptStream::create(out.get(), kPassword, 0, kCheck, 64); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { KorvaneEncryptStream::create(nullptr, kPassword, 6, kCheck, 64); }),
              QzErr::InvalidArgument);
    QzPtr<QzStream> enc = KorvaneEncryptStream::create(out.get(), kPassword, 6, kCheck, 64);
    EXPECT_EQ(enc->write("", 0), 0u);
    char b;
    EXPECT_EQ(codeOf([&] { enc->read(&b, 1); }), QzErr::ReadOnWriteOnly);
}

}  // namespace
