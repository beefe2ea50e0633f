// Strong encryption by passphrase: round trips for every cipher row of the
// table in Format 3 and for AES in Format 4, the records' bytes, set-up
// flags, and a table of damaged items that must end in the method's codes.
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "foundation/object/QzErrors.h"
#include "tests/crypto/StrongEncryptionTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TestText.h"

namespace {

using cryptotest::kRejected;
using cryptotest::openStrongItem;
using cryptotest::writeStrongItem;
using testsupport::codeOf;

struct Row {
    uint32_t id;
    uint32_t bits;
};

// Every cipher row this OpenSSL serves.
std::vector<Row> servedCipherRows() {
    std::vector<Row> rows;
    CryptoProviderPtr p = qzGetDefaultProvider();
    for (CryptoProvider::QzAlg const& row : CryptoProvider::g_algs) {
        // g_algs holds rows of other classes too; the class bits of the id pick out the ciphers.
        if ((row.id & QzAlgId::ClassMask) != QzAlgId::ClassCipher) continue;
        QzCryptoAlgPtr alg = p->createAlgorithm(row.id, row.bits);
        // Rows for which the provider has no usable algorithm data are dropped here, so a cipher
        // missing from the linked OpenSSL does not fail the round trips.
        if (qzIsAlgData(alg.get())) rows.push_back({row.id, row.bits});
    }
    return rows;
}

TEST(StrongEncryption, EveryCipherRoundTripsInFormat3AndAesInFormat4) {
    std::vector<Row> rows = servedCipherRows();
    // Without a lower limit, a filter that dropped too much would let the test pass over a nearly
    // empty list.
    ASSERT_GE(rows.size(), 8u);
    for (Row const& row : rows) {
        // The range test relies on the three AES ids following each other: 0x660E, 0x660F, 0x6610.
        bool const aes = row.id >= QzAlgId::AES128 && row.id <= QzAlgId::AES256;
        for (uint32_t flags : {0x0001u, 0x10001u}) {
            // For other ciphers init() drops the 0x10000 flag and falls back to Format 3, so the
            // format check below would find 3 where it expects 4.
            if (flags == 0x10001u && !aes) continue;
            // With block ciphers in CBC, 0 and 16 bytes need a whole block of padding and 1 byte a
            // partly filled one, while 50000 bytes run over many blocks.
            for (size_t size : {size_t(0), size_t(1), size_t(16), size_t(50000)}) {
                std::string const plain = testsupport::pattern(size, row.id);
                std::string const stored = writeStrongItem(plain, "pass", flags, row.id, row.bits);
                ASSERT_FALSE(stored.empty());
                // Format field of the record.
                EXPECT_EQ(stored[20], flags == 0x10001u ? 4 : 3);
                std::string back;
                ASSERT_EQ(openStrongItem(stored, "pass", back), 0u)
                    << std::hex << row.id << std::dec << " " << row.bits << " " << flags << " "
                    << size;
                // Comparing inside EXPECT_TRUE keeps a failure from printing up to 50000 binary
                // bytes.
                EXPECT_TRUE(back == plain) << std::hex << row.id << " " << size;
            }
        }
    }
}

// One row is one experiment: an item is written with the passphrase "pass", change() damages its
// bytes, and opening it must return one of the codes. change is a plain function pointer, so its
// lambdas cannot capture anything.
struct Damage {
    char const* name;
    uint32_t flags;
    // Changes the stored item; the offsets are from the record's start (20).
    void (*change)(std::string&);
    // Used for opening only, so a different value here tests a wrong passphrase on an undamaged
    // item.
    std::string password;
    std::vector<uint32_t> codes;  // any of these
};

// Writes low byte first, as the record stores its fields: 0x6699 becomes 99 66. It overwrites in
// place, so at + 1 has to lie inside the string.
void setU16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Format 4 AES-256 record: Format, AlgID, Bitlen, Flags, ErdSize(2) + 40,
// RCount(4), exponent at 20 + 54, PRF, SaltSize, salt 32, MAC id, VSize.
constexpr size_t kRecord = 20;
// Comes to 20 + 10 + 40 + 4 = 74. The 40 is a 32-byte key wrapped with its 8 extra bytes, so the
// offset holds for Format 4 with AES-256; the Format 3 rows below count 144 bytes in that place.
constexpr size_t kExponent = kRecord + 10 + 40 + 4;

TEST(StrongEncryption, DamagedItemsGiveTheMethodsCodes) {
    std::string const plain = testsupport::pattern(3000, 1);
    // A wrong passphrase has two codes in Format 3, because garbage can by chance end in valid
    // padding and is then caught by the verification data; key wrap in Format 4 has its own check.
    // Changed Format 4 data must give AuthCode, even in the last block, where padding can break
    // too. In "bad padding F3" the flip 20 bytes from the end hits place 12 of the last plaintext
    // block through CBC: 3000 bytes leave 8 there, places 8 to 15 are padding, and one 08 becomes
    // 09.
    Damage const rows[] = {
        {.name = "wrong passphrase F3",
         .flags = 1,
         .change = [](std::string&) {},
         .password = "wrong",
         .codes = {QzCryptoErr::BadFinalBlock, kRejected}},
        {.name = "wrong passphrase F4",
         .flags = 0x10001,
         .change = [](std::string&) {},
         .password = "wrong",
         .codes = {QzCryptoErr::KeyUnwrap}},
        {.name = "record cut",
         .flags = 0x10001,
         .change = [](std::string& s) { setU16(s, 16, 30); },
         .password = "pass",
         .codes = {QzCryptoErr::BadRecord}},
        {.name = "record of one byte",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, 16, 1); },
         .password = "pass",
         .codes = {QzErr::InvalidArgument}},
        {.name = "unknown format",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, kRecord, 5); },
         .password = "pass",
         .codes = {QzCryptoErr::UnknownFormat}},
        {.name = "refused flag",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, kRecord + 6, 0x0201); },
         .password = "pass",
         .codes = {QzCryptoErr::BadRecord}},
        {.name = "mode 4",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, kRecord + 6, 4); },
         .password = "pass",
         .codes = {QzCryptoErr::BadRecord}},
        {.name = "erd size beyond record",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, kRecord + 8, 0xFFFF); },
         .password = "pass",
         .codes = {QzCryptoErr::BadRecord}},
        {.name = "recipient count beyond record",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, kRecord + 10 + 144 + 2, 0x7FFF); },
         .password = "pass",
         .codes = {QzCryptoErr::BadRecord}},
        {.name = "exponent 21",
         .flags = 0x10001,
         .change = [](std::string& s) { setU16(s, kExponent, 21); },
         .password = "pass",
         .codes = {QzErr::WrongKind}},
        {.name = "exponent 0",
         .flags = 0x10001,
         .change = [](std::string& s) { setU16(s, kExponent, 0); },
         .password = "pass",
         .codes = {QzErr::WrongKind}},
        {.name = "unknown cipher",
         .flags = 1,
         .change = [](std::string& s) { setU16(s, kRecord + 2, 0x6699); },
         .password = "pass",
         .codes = {QzCryptoErr::UnknownAlgorithm}},
        {.name = "tampered data F4",
         .flags = 0x10001,
         .change = [](std::string& s) { s[s.size() - 500] ^= 1; },
         .password = "pass",
         .codes = {QzCryptoErr::AuthCode}},
        {.name = "tampered last block F4",
         .flags = 0x10001,
         .change = [](std::string& s) { s[s.size() - 39] ^= 1; },
         .password = "pass",
         .codes = {QzCryptoErr::AuthCode}},
        {.name = "tampered MAC",
         .flags = 0x10001,
         .change = [](std::string& s) { s[s.size() - 1] ^= 1; },
         .password = "pass",
         .codes = {QzCryptoErr::AuthCode}},
        {.name = "trailer cut",
         .flags = 0x10001,
         .change = [](std::string& s) { s.resize(s.size() - 20); },
         .password = "pass",
         .codes = {QzCryptoErr::AuthCode}},
        {.name = "tampered verification F3",
         .flags = 1,
         .change = [](std::string& s) { s[kRecord + 10 + 144 + 4 + 2 + 5] ^= 1; },
         .password = "pass",
         .codes = {kRejected}},
        {.name = "bad padding F3",
         .flags = 1,
         .change = [](std::string& s) { s[s.size() - 20] ^= 1; },
         .password = "pass",
         .codes = {QzCryptoErr::BadFinalBlock}},
    };
    for (Damage const& row : rows) {
        // Each row gets a newly written item, so damage does not add up. The cipher stays AES-256
        // because the offsets in the rows depend on its sizes.
        std::string stored = writeStrongItem(plain, "pass", row.flags, QzAlgId::AES256, 256);
        row.change(stored);
        std::string back;
        uint32_t const code = openStrongItem(stored, row.password, back);
        EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), code), row.codes.end())
            << row.name << ": " << code;
    }
}

TEST(StrongEncryption, RecordsAndSetUpFlags) {
    CryptoMethodPtr m = CryptoMethod::create(nullptr);
    // A method that has not been set up reports WrongKind, which differs from the 6 it gives once
    // init() has run.
    EXPECT_EQ(m->status(nullptr), QzErr::WrongKind);
    m->init(1, QzAlgId::AES256, 256);
    unsigned char rec[64];
    // The eight bytes are four 16-bit fields, low byte first: 1, then 10 66 for id 0x6610, 00 01
    // for 256 bits, and 01 00 for flags 1.
    ASSERT_EQ(m->save(rec, sizeof rec, 1), 8u);
    EXPECT_EQ(testsupport::toHex(rec, 8),
              "010010660001"
              "0100");
    EXPECT_EQ(m->save(rec, sizeof rec, 2), 12u);
    EXPECT_EQ(codeOf([&] { m->save(rec, sizeof rec, 3); }), QzErr::WrongKind);  // no ERD yet
    EXPECT_EQ(m->status(nullptr), 6u);
    // rec still holds the 12 bytes of the save with 2, so this also shows that the refused save
    // with 3 did not write over them.
    EXPECT_TRUE(m->isEqual(rec, 12, 2));

    CryptoMethodPtr f4 = CryptoMethod::create(nullptr);
    f4->init(0x10001, QzAlgId::AES256, 256);
    EXPECT_EQ(f4->versionToExtract(), 65u);
    // The default exponent lies inside the accepted range; the damaged items above show 0 and 21
    // being refused on reading.
    EXPECT_EQ(f4->getIterationExponent(), 4u);
    CryptoMethodPtr des = CryptoMethod::create(nullptr);
    des->init(0x10001, QzAlgId::TripleDES168, 168);
    // Asking for Format 4 with Triple DES is no error: the flag is dropped, and the version to
    // extract is 50 instead of 65. Callers have to read the flags back to know which format they
    // got.
    EXPECT_EQ(des->getFlags(), 1u);
    EXPECT_EQ(des->versionToExtract(), 50u);
    CryptoMethodPtr bad = CryptoMethod::create(nullptr);
    // Unlike the Triple DES case, these flags are refused outright. When they come from a stored
    // record, the same two values give BadRecord instead.
    EXPECT_EQ(codeOf([&] { bad->init(0x0201, QzAlgId::AES128, 128); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { bad->init(0x0004, QzAlgId::AES128, 128); }), QzErr::InvalidArgument);
    CryptoMethodPtr erd = CryptoMethod::create(nullptr);
    erd->init(0x4001, QzAlgId::AES128, 128);
    // init() accepts 0x4000 but does not keep it, so getFlags() returns the passphrase bit alone.
    EXPECT_EQ(erd->getFlags(), 1u);
    EXPECT_EQ(codeOf([&] { erd->deriveKey(nullptr, 0); }), QzErr::InvalidArgument);

    unsigned int n = 0;
    EXPECT_EQ(testsupport::toHex(qzGet_HMAC_DER_OID(0x820C, n), 8), "2a864886f70d0209");
    EXPECT_EQ(n, 8u);
    // n is 8 from the call before, so the 0 checked next proves that an id without an entry resets
    // the length as well as returning null.
    EXPECT_EQ(qzGet_HMAC_DER_OID(0x8003, n), nullptr);
    EXPECT_EQ(n, 0u);
}

// Until the certificate side is registered, a method that can only be
// opened with a certificate stays at status 7; mode 3 falls back to the
// passphrase and still asks for a certificate.
TEST(StrongEncryption, CertificateModesNeedACertificate) {
    CryptoMethodPtr m = CryptoMethod::create(nullptr);
    m->init(2, QzAlgId::AES256, 256);
    // A null passphrase is no argument error here, as it is with flags 1, because mode 2 has no
    // use for one; the result is a returned status and not an exception.
    EXPECT_EQ(m->deriveKey(nullptr, 0), 7u);
    CryptoMethodPtr both = CryptoMethod::create(nullptr);
    both->init(3, QzAlgId::AES256, 256);
    EXPECT_EQ(both->status(nullptr), 7u);
    EXPECT_EQ(both->deriveKey("pw", 2), 7u);
}

TEST(StrongEncryption, FileKeysDifferPerItemInFormat4) {
    CryptoMethodPtr m = CryptoMethod::create(nullptr);
    m->init(0x10001, QzAlgId::AES128, 128);
    ASSERT_EQ(m->deriveKey("pw", 2), 0u);
    unsigned char iv[16] = {1};
    // Both calls get the same IV, so the difference can come only from data that adjustKey makes
    // anew for each item. The key has to be derived first, as both items build on it.
    CryptoMethodPtr a = m->adjustKey(iv, 16), b = m->adjustKey(iv, 16);
    EXPECT_NE(testsupport::toHex(a->getKey()->getKeyData(), 16),
              testsupport::toHex(b->getKey()->getKeyData(), 16));
    EXPECT_EQ(a->getAlgorithm()->id(), QzAlgId::AES128);
    // A second passphrase on a method that holds its key changes nothing.
    EXPECT_EQ(m->deriveKey("other", 5), 0u);
}

// Found by fuzzing: a recipient count of four thousand million entries
// of 0-byte hashes made the reader allocate them all.
TEST(StrongEncryption, RecipientListsOfEmptyHashesAreMalformed) {
    // Read low byte first: 2, id 0x660E, 128 bits, flags 3, count 0xFFFFFFFF, hash id 0x8004, hash
    // size 0. Any count times 0 is 0 bytes, so a check against the bytes that remain would pass;
    // the zero size itself has to be refused.
    unsigned char const extra[] = {2,    0,    0x0E, 0x66, 128, 0,    3, 0,
                                   0xFF, 0xFF, 0xFF, 0xFF, 4,   0x80, 0, 0};
    // The same trick in the longer record: one byte of ERD, the 7, stands before a count of 65535,
    // again with hashes of size 0.
    unsigned char const header[] = {3, 0,    0x0E, 0x66, 128, 0, 3,    0, 1, 0,
                                    7, 0xFF, 0xFF, 0,    0,   4, 0x80, 0, 0};
    CryptoMethodPtr m = CryptoMethod::create(nullptr);
    EXPECT_EQ(codeOf([&] { m->load(extra, sizeof extra, 0); }), QzCryptoErr::BadRecord);
    EXPECT_EQ(codeOf([&] { m->load(header, sizeof header, 0); }), QzCryptoErr::BadRecord);
    EXPECT_EQ(m->status(nullptr), QzErr::WrongKind);  // nothing was taken over
}

// A CBC decryptor without the data sample gives only 112 of the 128 bytes
// of the block: that is no proof of the key.
TEST(StrongEncryption, VerificationBlockNeedsItsWholeLength) {
    CryptoMethodPtr m = CryptoMethod::create(nullptr);
    m->init(1, QzAlgId::AES256, 256);
    ASSERT_EQ(m->deriveKey("pw", 2), 0u);
    unsigned char iv[16] = {3};
    CryptoMethodPtr writer = m->adjustKey(iv, 16);
    QzDataTransformPtr e = writer->createEncryptor(iv, 16);
    ASSERT_EQ(writer->getVerifyData().getSize(), 128u);
    unsigned char plain[16] = {}, sample[48];
    // Sixteen bytes and a final call give two blocks, the data and its padding. The first of them
    // serves below as the sample that follows the verification data.
    unsigned int const n = e->transform(plain, 16, sample, sizeof sample, true);
    ASSERT_EQ(n, 32u);
    // This refers to the writer's own buffer, so the writer has to outlive both readers.
    QzBuffer const& vdata = writer->getVerifyData();
    CryptoMethodPtr reader = m->adjustKey(iv, 16);
    reader->setVerificationInfo(vdata.getData(), vdata.getSize());
    EXPECT_FALSE(reader->isValid(reader->createDecryptor(iv, 16).get(), 0, nullptr));
    // A new method and decryptor are needed, as the first decryptor has already consumed the
    // verification data. Now 128 + 16 bytes go in, the sample's block is the one held back, and
    // the full 128 come out.
    CryptoMethodPtr again = m->adjustKey(iv, 16);
    again->setVerificationInfo(vdata.getData(), vdata.getSize());
    EXPECT_TRUE(again->isValid(again->createDecryptor(iv, 16).get(), 16, sample));
}

TEST(StrongEncryption, SessionMakesCryptoMethodsOnceRegistered) {
    // Registering returns the factory that was set before. Clearing it first makes sure that the
    // one read back below was set by qzRegisterCryptoMethod and is not left from earlier.
    QzCryptoMethodFactory const before = qzRegisterCryptoMethodFactory(nullptr);
    qzRegisterCryptoMethod();
    // One call does two things: it reads our factory and puts the previous one back, so later
    // tests in the process find the registration as it was.
    QzCryptoMethodFactory const ours = qzRegisterCryptoMethodFactory(before);
    ASSERT_NE(ours, nullptr);
    QzCryptoMethodPtr made = ours(nullptr);
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<CryptoMethod*>(made.get()), nullptr);
}

}  // namespace
