// The algorithm table in FIPS mode. Every test here runs with the library's
// FIPS flag set (it never clears again); entering OpenSSL's FIPS mode for
// real is tested where this OpenSSL has the FIPS provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CryptoProvider.h"
#include "crypto/InitOpenSSL.h"
#include "foundation/QzHash.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestText.h"

namespace {

using namespace cryptotest;
using testsupport::codeOf;
using testsupport::toHex;

class FipsTable : public testing::Test {
  protected:
    void SetUp() override { qzSetFIPS(); }
};

TEST_F(FipsTable, FlagIsSetForGood) {
    EXPECT_TRUE(qzIsFIPS());
    qzSetFIPS();
    EXPECT_TRUE(qzIsFIPS());
}

TEST_F(FipsTable, CreateRefusesRowsTheModeDoesNotAllow) {
    struct Case {
        uint32_t id;
        uint32_t bits;
        uint32_t code;  // 0: made
    };
    Case const cases[] = {
        {0x6603, 168, 0},   {0x6610, 256, 0},   {0x8004, 0, 0},    {0x800E, 0, 0},
        {0x6609, 112, 510}, {0x8003, 0, 510},   {0x6601, 56, 510}, {0x6801, 128, 510},
        {0x6702, 40, 510},  {0x6706, 128, 510}, {0x1234, 0, 509},
    };
    SessionPtr session = makeSession();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        EXPECT_EQ(c.code, codeOf([&] { session->createAlgorithm(c.id, c.bits); }));
    }
    EXPECT_EQ(510u, codeOf([&] { session->createHash(0x8003); }));
    EXPECT_EQ(510u, codeOf([&] { qzCreateHash(session.get(), 0x8003); }));
}

TEST_F(FipsTable, IteratorsYieldOnlyAllowedRows) {
    struct Case {
        uint32_t kind;
        Names names;
    };
    Case const cases[] = {
        {0x8000, {L"SHA-1", L"SHA-256", L"SHA-384", L"SHA-512"}},
        {0,
         {L"SHA-1", L"SHA-256", L"SHA-384", L"SHA-512", L"AES (256-bit)", L"AES (192-bit)",
          L"AES (128-bit)", L"3DES (168-bit)"}},
        {0x00046800, {}},  // the RC4 rows are not allowed
        {0x4006000, {L"AES (256-bit)", L"AES (192-bit)", L"AES (128-bit)", L"3DES (168-bit)"}},
    };
    SessionPtr session = makeSession();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.kind);
        EXPECT_EQ(c.names, namesOf(session->algorithmIterator(c.kind)));
    }
}

TEST_F(FipsTable, ValidityFollowsTheFlag) {
    CryptoProvider::QzAlg const* row = nullptr;
    EXPECT_FALSE(qzIsAlgorithmValid(0x8003u, &row));
    ASSERT_NE(nullptr, row);  // known to the table, refused by the mode
    EXPECT_STREQ(L"MD5", row->name);
    EXPECT_TRUE(qzIsAlgorithmValid(0x800Cu, &row));
    EXPECT_TRUE(qzIsAlgorithmValid(*row, true));
    EXPECT_FALSE(qzIsAlgorithmValid(CryptoProvider::g_algs[4]));  // MD5
    EXPECT_TRUE(qzIsAlgorithmValid(CryptoProvider::g_algs[4], false));
    // The explicit argument overrides the flag.
    EXPECT_TRUE(qzIsAlgorithmValid(0x6706u, false));
    SessionPtr session = makeSession();
    QzCryptoAlgPtr aes = session->createAlgorithm(0x6610, 0);
    EXPECT_TRUE(qzIsAlgorithmValid(aes.get()));
}

TEST_F(FipsTable, AllowedDigestsStillHash) {
    SessionPtr session = makeSession();
    QzHashPtr sha = qzCreateHash(session.get(), 0x800C);
    sha->calculate("abc", 3);
    QzBuffer value;
    sha->getHashValue(value);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", toHex(value));
}

// Really switching OpenSSL over needs its FIPS provider.
TEST_F(FipsTable, EnteringOpenSSLFipsModeServesFromTheProvider) {
    if (!fipsModulePresent()) GTEST_SKIP() << "this OpenSSL has no FIPS provider";
    SessionPtr session = makeSession();
    ASSERT_TRUE(qzEnterFIPSMode());
    EXPECT_TRUE(InitOpenSSL::isFIPS());
    EXPECT_TRUE(qzEnterFIPSMode());  // already on
    QzHashPtr sha = qzCreateHash(session.get(), 0x800C);
    sha->calculate("abc", 3);
    QzBuffer value;
    sha->getHashValue(value);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", toHex(value));
    EXPECT_EQ(nullptr, CryptoProvider::rowHandle(17));  // RC4 is not a FIPS cipher
}

}  // namespace
