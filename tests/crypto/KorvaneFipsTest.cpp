// In FIPS 140 mode traditional encryption may still be read, never written.
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/KorvaneStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/StreamBytes.h"

namespace {

TEST(KorvaneFips, EncryptingIsRefusedAndDecryptingStillWorks) {
    KorvaneCheck const check{.crc = 0x11223344};
    // The item made with the cipher functions, which the mode does not gate.
    unsigned char item[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x11, 'd', 'a', 't', 'a'};
    uint32_t keys[3];
    qzcrypt_reset(reinterpret_cast<unsigned char const*>("pw"), 2, keys);
    qzencrypt(item, item, sizeof item, keys);
    qzSetFIPS();
    QzPtr<testsupport::ByteStream> other = testsupport::ByteStream::create();
    EXPECT_EQ(
        testsupport::codeOf([&] { KorvaneEncryptStream::create(other.get(), "pw", 2, check, 64); }),
        QzCryptoErr::NotInFips);
    EXPECT_TRUE(other->bytes().empty());
    QzPtr<testsupport::ByteStream> in =
        testsupport::ByteStream::create(std::string(reinterpret_cast<char*>(item), sizeof item));
    QzBuffer header;
    QzPtr<QzStream> dec = KorvaneDecryptStream::create(in.get(), "pw", 2, check, header, 64);
    ASSERT_TRUE(dec);
    EXPECT_EQ(testsupport::readRest(dec.get()), "data");
}

}  // namespace
