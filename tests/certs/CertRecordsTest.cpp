// The certificate identifier and the signature record: both forms, the
// lengths that do not fit, short and corrupt records, and the identifier's
// match with and without the serial's sign byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/CAVMethod.h"
#include "certs/CertificateID.h"
#include "foundation/object/QzException.h"
#include "tests/support/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

using testsupport::codeOf;

// Callers pass non-empty vectors: the setters answer a null issuer or a zero-length serial with
// 104, which would end a test here instead of at the call it means to check.
CertificateID idOf(Bytes const& issuer, Bytes const& serial) {
    CertificateID id;
    id.setIssuer(issuer.data(), static_cast<unsigned int>(issuer.size()));
    id.setSerial(serial.data(), static_cast<unsigned int>(serial.size()));
    return id;
}

// The buffer is sized by sizeMax and save has to fill it whole, so for the records saved here
// sizeMax must be the exact size and not just an upper bound. An exception from save passes
// through to the caller.
Bytes saved(QzPersistMemory const& record, unsigned int kind) {
    Bytes out(record.sizeMax(kind));
    EXPECT_EQ(record.save(out.data(), static_cast<unsigned int>(out.size()), kind), out.size());
    return out;
}

TEST(CertificateIDTest, BothFormsHaveTheirLayoutAndLoadBack) {
    CertificateID const id = idOf({0x30, 0x03, 0x31, 0x01, 0x41}, {0x02, 0x01});
    Bytes const longForm = saved(id, CertificateID::kLong);
    // The counts take four bytes, low byte first. The record has 23 bytes; 19 is what follows the
    // first count (4 + 4 + 5 + 4 + 2) and stands twice before the issuer's 5.
    Bytes const expectedLong = {19,   0,    0,    0,    19,   0, 0, 0, 5, 0,    0,   0,
                                0x30, 0x03, 0x31, 0x01, 0x41, 2, 0, 0, 0, 0x02, 0x01};
    EXPECT_EQ(longForm, expectedLong);
    Bytes const shortForm = saved(id, CertificateID::kShort);
    // Two-byte counts and no total in front: 2 + 5 + 2 + 2 = 11 bytes.
    Bytes const expectedShort = {5, 0, 0x30, 0x03, 0x31, 0x01, 0x41, 2, 0, 0x02, 0x01};
    EXPECT_EQ(shortForm, expectedShort);

    for (auto const& [kind, bytes] :
         {std::pair{CertificateID::kLong, longForm}, std::pair{CertificateID::kShort, shortForm}}) {
        CertificateID loaded;
        EXPECT_EQ(loaded.load(bytes.data(), static_cast<unsigned int>(bytes.size()), kind),
                  bytes.size());
        EXPECT_TRUE(
            loaded.isEqual(id.getIssuer(), id.getIssuerSize(), id.getSerial(), id.getSerialSize()));
    }
    // Kind 7 is neither form. Neither call throws for it, and load reports 0 bytes consumed, so a
    // caller has to look at the count and not wait for an exception.
    unsigned char buffer[64] = {};
    EXPECT_EQ(id.save(buffer, sizeof buffer, 7), id.sizeMax(7)) << "another kind writes nothing";
    EXPECT_EQ(buffer[0], 0);
    CertificateID other;
    EXPECT_EQ(other.load(longForm.data(), static_cast<unsigned int>(longForm.size()), 7), 0u);
}

TEST(CertificateIDTest, ShortAndEmptyRecordsAndBuffersAreRefused) {
    CertificateID const id = idOf({0x30, 0x00}, {0x01});
    Bytes const record = saved(id, CertificateID::kLong);
    CertificateID loaded;
    // The record has 12 + 2 + 4 + 1 = 19 bytes, so the cuts run from 1 to 18 and end inside the
    // counts as well as inside the fields. Length 0 is left out because it has a code of its own,
    // 102.
    for (size_t cut = 1; cut < record.size(); ++cut)
        EXPECT_EQ(codeOf([&] { loaded.load(record.data(), static_cast<unsigned int>(cut), 0); }),
                  104u)
            << cut;
    EXPECT_EQ(codeOf([&] { loaded.load(nullptr, 4, 0); }), 102u);
    EXPECT_EQ(codeOf([&] { loaded.load(record.data(), 0, 0); }), 102u);
    unsigned char buffer[8];
    EXPECT_EQ(codeOf([&] { id.save(buffer, sizeof buffer, 0); }), 104u);
    // Forty bytes would hold the 19-byte record, so the null pointer alone causes the refusal.
    EXPECT_EQ(codeOf([&] { id.save(nullptr, 40, 0); }), 102u);
    // The setters answer bad arguments with 104, while load and save answer a null pointer with
    // 102.
    EXPECT_EQ(codeOf([&] { CertificateID().setIssuer(nullptr, 3); }), 104u);
    unsigned char const one = 1;
    EXPECT_EQ(codeOf([&] { CertificateID().setSerial(&one, 0); }), 104u);
}

// 0x10000 is one more than a two-byte count can hold. Cut to 16 bits it would become 0, and the
// record would announce an empty issuer with 65536 stray bytes behind it.
TEST(CertificateIDTest, AFieldTooLongForTheShortFormIsRefusedNotCut) {
    CertificateID const id = idOf(Bytes(0x10000, 0x30), {0x01});
    // Sized by sizeMax, because a buffer that is too small gives 104 as well and would hide the
    // reason under test.
    std::vector<unsigned char> buffer(id.sizeMax(CertificateID::kShort));
    EXPECT_EQ(codeOf([&] {
                  id.save(buffer.data(), static_cast<unsigned int>(buffer.size()),
                          CertificateID::kShort);
              }),
              104u);
    EXPECT_EQ(codeOf([&] { saved(id, CertificateID::kLong); }), 0u) << "the long form holds it";
}

// The match is not symmetric: own is the serial kept in the identifier, given the one passed to
// isEqual, and swapping them changes the result.
struct SerialCase {
    char const* name;
    Bytes own;
    Bytes given;
    bool equal;
};

class SerialMatch : public testing::TestWithParam<SerialCase> {};

// Serial bytes run from low to high, so the sign byte is the last one. 0x85 has its top bit set
// and needs a zero behind it, so own 01 85 00 matches given 01 85. 0x05 has that bit clear, so the
// zero in 01 05 00 is no sign byte and 01 05 does not match.
TEST_P(SerialMatch, TheSignByteMayBeMissingFromTheGivenSerialOnly) {
    SerialCase const& c = GetParam();
    Bytes const issuer = {0x30, 0x00};
    CertificateID const id = idOf(issuer, c.own);
    EXPECT_EQ(
        id.isEqual(issuer.data(), 2, c.given.data(), static_cast<unsigned int>(c.given.size())),
        c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SerialMatch,
    testing::Values(SerialCase{"Same", {0x01, 0x85, 0x00}, {0x01, 0x85, 0x00}, true},
                    SerialCase{"GivenWithoutSignByte", {0x01, 0x85, 0x00}, {0x01, 0x85}, true},
                    SerialCase{"NoSignByteNeeded", {0x01, 0x05, 0x00}, {0x01, 0x05}, false},
                    SerialCase{
                        "GivenWithSignByteOwnWithout", {0x01, 0x85}, {0x01, 0x85, 0x00}, false},
                    SerialCase{"EmptyGiven", {0x01}, {}, false}),
    [](testing::TestParamInfo<SerialCase> const& info) { return std::string(info.param.name); });

// The other issuer differs in its last byte only and the serial is the same, so the issuer alone
// decides. Length 0 must not act as a wildcard.
TEST(CertificateIDTest, AnEmptyOrDifferentIssuerNeverMatches) {
    CertificateID const id = idOf({0x30, 0x01, 0x05}, {0x07});
    unsigned char const serial = 0x07;
    unsigned char const other[] = {0x30, 0x01, 0x06};
    EXPECT_FALSE(id.isEqual(other, 3, &serial, 1));
    EXPECT_FALSE(id.isEqual(other, 0, &serial, 1));
    EXPECT_TRUE(id.isEqual(id.getIssuer(), 3, &serial, 1));
}

TEST(CAVMethodTest, NewRecordsNameSHA256AndLoadBackInBothVersions) {
    CAVMethod record;
    EXPECT_EQ(record.hashAlgorithm, 0x800C) << "new signatures default to SHA-256";
    record.certificateID = idOf({0x30, 0x00}, {0x09});
    Bytes const version1 = saved(record, 0);
    // The 8 fixed bytes are version, flags, two for the hash algorithm, two for the identifier's
    // length and two for the signature's. The identifier adds 16 + 2 + 1, which makes 27.
    EXPECT_EQ(version1.size(), 8u + 16 + 2 + 1);
    EXPECT_EQ(version1[0], 1);
    // The identifier starts at offset 6, and its first count leaves out its own four bytes: 19 - 4
    // = 15.
    EXPECT_EQ(version1[6], 16 + 3 - 4) << "the identifier's long form";

    record.setVersion(2);
    record.setFlags(0x55);
    record.signature.assign("\x01\x02\x03", 3);
    Bytes const version2 = saved(record, 0);
    // Version 2 holds the identifier in the short form, 4 + 2 + 1 = 7 bytes, and the signature
    // adds 3: 18 in all.
    EXPECT_EQ(version2.size(), 8u + 4 + 2 + 1 + 3);
    EXPECT_EQ(version2[1], 0) << "the flags are never written";
    CAVMethod loaded;
    EXPECT_EQ(loaded.load(version2.data(), static_cast<unsigned int>(version2.size()), 0),
              version2.size());
    EXPECT_EQ(loaded.getVersion(), 2);
    EXPECT_EQ(loaded.signature.getSize(), 3u);
    EXPECT_TRUE(loaded.certificateID.isEqual(record.certificateID.getIssuer(), 2,
                                             record.certificateID.getSerial(), 1));
}

struct RecordCase {
    char const* name;
    Bytes record;
    unsigned int code;      // 0: loads
    unsigned int consumed;  // when it loads
};

class SignatureRecord : public testing::TestWithParam<RecordCase> {};

// A load that throws leaves consumed at 0, so the count is compared only for records that load.
TEST_P(SignatureRecord, CorruptAndShortRecordsGiveTheirCodes) {
    RecordCase const& c = GetParam();
    CAVMethod record;
    unsigned int consumed = 0;
    unsigned int const code = codeOf([&] {
        consumed = record.load(c.record.data(), static_cast<unsigned int>(c.record.size()), 0);
    });
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
        EXPECT_EQ(consumed, c.consumed);
    }
}

// A version-2 identifier of issuer 30 00 and serial 09: 7 bytes.
#define ID2 0x02, 0x00, 0x30, 0x00, 0x01, 0x00, 0x09
// The identifier starts at offset 6 and takes 7 bytes, so a record may end at 13 without a
// signature; a single byte behind it is too short for a length and stays unread. The length field,
// not the identifier's own size, says where the signature length starts: with 8 the filler 0xEE is
// skipped and 6 + 8 + 2 = 16 bytes are consumed. With 3, the issuer's count of 2 meets one
// remaining byte and gives 104.
INSTANTIATE_TEST_SUITE_P(
    Records, SignatureRecord,
    testing::Values(
        RecordCase{"Version3", {3, 0, 4, 0x80, 7, 0, ID2}, 1111, 0},
        RecordCase{"FlagByteIsKept", {2, 0x44, 4, 0x80, 7, 0, ID2, 1, 0, 0xAA}, 0, 16},
        RecordCase{"EndsAfterTheIdentifier", {2, 0, 4, 0x80, 7, 0, ID2}, 0, 13},
        RecordCase{"OneByteMore", {2, 0, 4, 0x80, 7, 0, ID2, 0}, 0, 13},
        RecordCase{"IdentifierBeyondTheData", {2, 0, 4, 0x80, 9, 0, ID2}, 104, 0},
        RecordCase{"IdentifierShorterThanItsField", {2, 0, 4, 0x80, 8, 0, ID2, 0xEE, 0, 0}, 0, 16},
        RecordCase{"InnerLengthBeyondTheField", {2, 0, 4, 0x80, 3, 0, ID2}, 104, 0},
        RecordCase{"NoIdentifier", {2, 0, 4, 0x80, 0, 0}, 102, 0},
        RecordCase{"SignatureBeyondTheData", {2, 0, 4, 0x80, 7, 0, ID2, 5, 0, 1}, 104, 0},
        RecordCase{"Truncated", {2, 0, 4}, 104, 0}),
    [](testing::TestParamInfo<RecordCase> const& info) { return std::string(info.param.name); });
#undef ID2

// The signature's length also has two bytes, so 65536 would be written as 0 if it were cut.
TEST(CAVMethodTest, ASignatureTooLongForItsLengthIsRefusedNotCut) {
    CAVMethod record;
    record.certificateID = idOf({0x30, 0x00}, {0x09});
    Bytes const big(0x10000, 0x5A);
    record.signature.assign(big.data(), static_cast<unsigned int>(big.size()));
    Bytes buffer(record.sizeMax(0));
    EXPECT_EQ(
        codeOf([&] { record.save(buffer.data(), static_cast<unsigned int>(buffer.size()), 0); }),
        104u);
    Bytes small(record.sizeMax(0) - 1);
    EXPECT_EQ(
        codeOf([&] { record.save(small.data(), static_cast<unsigned int>(small.size()), 0); }),
        104u);
}

}  // namespace
