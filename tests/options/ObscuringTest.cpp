// The keyless transform of stored secrets: the exact bytes stored files hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/object/QzString.h"
#include "options/settings/ConnectionSettings.h"
#include "options/xml/XMLRecordFields.h"
#include "tests/options/OptionTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The output starts as 0xEE so that a byte the transform skips shows up. The input is left as it
// was, which lets callers compare before and after.
Bytes transformed(Bytes const& in) {
    Bytes out(in.size(), 0xEE);
    xor_buff(in.data(), out.data(), static_cast<unsigned int>(in.size()));
    return out;
}

// The key for three bytes is 3, 2, 1: 0x61 ^ 3 = 0x62, 0x62 ^ 2 = 0x60 and 0x63 ^ 1 = 0x62.
TEST(XorBuff, KeyBytesRunDownFromTheLengthToOne) {
    EXPECT_EQ(transformed({0x61, 0x62, 0x63}), (Bytes{0x62, 0x60, 0x62}));

    // 300 bytes: key 44 first, 0 at place 44, then 255, ending with 1.
    Bytes zeros(300, 0);
    // XOR with zero gives the key itself, so the output shows the key bytes directly.
    Bytes key = transformed(zeros);
    EXPECT_EQ(key[0], 44);
    EXPECT_EQ(key[43], 1);
    EXPECT_EQ(key[44], 0);
    EXPECT_EQ(key[45], 255);
    EXPECT_EQ(key[299], 1);
    for (unsigned int i = 0; i < 300; ++i)
        EXPECT_EQ(key[i], static_cast<unsigned char>(300 - i));
}

// XOR undoes itself, and the key depends on the length alone, so the length must be kept with the
// data.
TEST(XorBuff, TwiceWithTheSameLengthGivesTheBlockBackInPlaceToo) {
    Bytes block;
    for (int i = 0; i < 77; ++i)
        block.push_back(static_cast<unsigned char>(i * 37 + 5));
    EXPECT_EQ(transformed(transformed(block)), block);

    Bytes inPlace = block;
    xor_buff(inPlace.data(), inPlace.data(), 77);
    EXPECT_EQ(inPlace, transformed(block));

    // Restored with another length, the bytes differ.
    Bytes once = transformed(block);
    // One byte less shifts the key by one at each place, so even the beginning of the block is not
    // restored.
    Bytes shorter(once.begin(), once.end() - 1);
    Bytes back = transformed(shorter);
    EXPECT_NE(back, Bytes(block.begin(), block.end() - 1));

    unsigned char untouched = 0x5A;
    // With length 0 neither pointer is used, so a null input is accepted.
    xor_buff(nullptr, &untouched, 0);
    EXPECT_EQ(untouched, 0x5A);
}

class ObscuredAttribute : public testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }
};

// Three wide characters of four bytes make 12 bytes, and Base64 turns these into 16 characters.
// The terminating NUL is therefore not stored.
TEST_F(ObscuredAttribute, TheWideTextAbcIsStoredAsTheKnownBase64) {
    auto element = optiontest::newElement("ftp_connect");
    qzWriteObscuredAttribute(element.get(), "password", L"abc");
    EXPECT_STREQ(element->getAttributeValue("password"), "bQsKCWoHBgVnAwIB");

    QzString back;
    qzReadObscuredAttribute(element.get(), "password", back);
    EXPECT_EQ(optiontest::wide(back), L"abc");

    // A record written by another tool with the same text reads back.
    auto stored = optiontest::elementOf(
        "<ftp_connect server=\"s\" password=\"bQsKCWoHBgVnAwIB\" auth=\"bQsKCWoHBgVnAwIB\"/>");
    FtpConnectData ftp;
    ftp.loadXML(stored.get(), 0);
    EXPECT_EQ(optiontest::wide(ftp.password), L"abc");
    // The account is stored under the attribute "auth" and obscured like the password.
    EXPECT_EQ(optiontest::wide(ftp.account), L"abc");
    auto saved = optiontest::newElement("ftp_connect");
    ftp.saveXML(saved.get(), 0);
    EXPECT_STREQ(saved->getAttributeValue("password"), "bQsKCWoHBgVnAwIB");
}

// The transform has to run over all 13 bytes before the odd one is dropped, since the key starts
// at the full length: 13 / 4 gives three characters and one byte over.
TEST_F(ObscuredAttribute, ThirteenDecodedBytesRestoreThreeCharacters) {
    // "abc" transformed as 13 bytes (the key runs 13..1), one stray byte last.
    Bytes plain = {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0x63, 0, 0, 0, 0x7A};
    Bytes stored = transformed(plain);
    QzBuffer base64;
    qzEncodeBase64(base64, stored.data(), static_cast<unsigned int>(stored.size()));
    auto element = optiontest::newElement("mail_connect");
    element->addAttribute("password", reinterpret_cast<char const*>(base64.getData()));
    QzString back;
    qzReadObscuredAttribute(element.get(), "password", back);
    EXPECT_EQ(optiontest::wide(back), L"abc");
}

}  // namespace
