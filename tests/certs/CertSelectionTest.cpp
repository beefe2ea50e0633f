// Choosing and filtering certificates: the trust score, the rules of the
// best-certificate choice (ties, validity, usage, revocation), the match of
// one criterion (DER names by their length form, key IDs by their width,
// texts) and the iterator flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "foundation/object/QzException.h"
#include "tests/certs/CertDouble.h"
#include "tests/support/TestEnvironment.h"

namespace {

using certtest::asCertificate;
using certtest::FakeCert;
using certtest::FakeCertPtr;
using Select = BaseCertStore::QzSelect;

// Seconds in a day; the validity offsets below count from the present moment.
constexpr int64_t kDay = 86400;

// A higher score is worse, and the bits add up: 0xFF20 has nine bits of 100 each, 900, and
// 0x30F0050 has eight of 10 each, 80. 0x84 gives 2000 because 0x80 weighs 1000 like 0x4. Bits 0x1
// and 0x2 count only when the mode carries 0x20000 or 0x40000, so 0x3 under 0x60000 gives 100 +
// 10.
TEST(TrustScoreTest, WeightsFollowTheGroupsOfTheStatusWord) {
    struct {
        uint32_t status;
        uint32_t mode;
        uint32_t score;
    } const cases[] = {
        {0, 0, 0},          {0x8, 0, 10000},      {0x4, 0, 1000},
        {0x84, 0, 2000},    {0x20, 0, 100},       {0x10000, 0, 10},
        {0x1, 0, 0},        {0x1, 0x20000, 100},  {0x2, 0, 0},
        {0x2, 0x40000, 10}, {0x10 | 0x40, 0, 20}, {0x30F0050, 0, 80},
        {0xFF20, 0, 900},   {0x2000000, 0, 10},   {0x1 | 0x2, 0x60000, 110},
    };
    for (auto const& c : cases)
        EXPECT_EQ(BaseCertStore::calcTrustScore(c.status, c.mode), c.score)
            << std::hex << c.status << " " << c.mode;
}

// The defaults describe a candidate that is valid now, has a clean status and fits both usages, so
// a case names only what differs. The cases use designated initializers, which need an aggregate
// and follow the order of declaration: adding a constructor or reordering the fields breaks them.
struct Candidate {
    int64_t from = -kDay;
    int64_t to = 10 * kDay;
    uint32_t status = 0;
    bool encryption = true;
    bool signing = true;
};

struct ChoiceCase {
    char const* name;
    // The low byte picks the rule: 0 is the score, 1 to 4 go by position, 5 by usage and 6 by
    // validity; 9 falls back to the score. Above it, 0x10000 turns the usage check on, with 0x100
    // for encryption or 0x200 for signing, and 0x20000 lets the expired bit count. 0x10205 is thus
    // rule 5 with a check for signing.
    uint32_t mode;
    std::vector<Candidate> candidates;
    int chosen;  // index, -1 for none
};

class BestCertificate : public testing::TestWithParam<ChoiceCase> {};

// The index serves as the serial, so candidates with equal dates and status are still different
// certificates.
TEST_P(BestCertificate, TheRuleChoosesItsCandidate) {
    ChoiceCase const& c = GetParam();
    std::vector<FakeCertPtr> fakes;
    std::vector<QzCertificatePtr> list;
    for (size_t i = 0; i < c.candidates.size(); ++i) {
        Candidate const& d = c.candidates[i];
        FakeCertPtr fake = FakeCert::make("issuer", std::to_string(i));
        fake->valid(d.from, d.to);
        fake->status = d.status;
        fake->encryption = d.encryption;
        fake->signing = d.signing;
        fakes.push_back(fake);
        list.push_back(asCertificate(fake));
    }
    QzCertificatePtr best = BaseCertStore::selectBestCert(list, c.mode);
    if (c.chosen < 0) {
        EXPECT_FALSE(best);
    } else {
        // Compared by pointer, because several cases hold candidates that are alike in all but
        // their place in the list.
        EXPECT_EQ(best.get(), list[static_cast<size_t>(c.chosen)].get());
    }
}

// The start stays at one day ago, so a positive number of days gives a certificate that is valid
// now.
Candidate expiresIn(int64_t days) {
    return Candidate{.to = days * kDay};
}

// In ScoreExpiryCountsOnlyWithItsBit the expired status scores 100 under 0x20000 and the untrusted
// one 100 as well; the ends are equal too, so the first stays. A usage miss costs less than those
// 100, which is why it beats the untrusted candidate. With 0x10006 no usage kind is named, both
// candidates miss, and the later end wins. The positional rules 2 and 4 fall back to the opposite
// end of the list when nothing is valid.
INSTANTIATE_TEST_SUITE_P(
    Rules, BestCertificate,
    testing::Values(
        ChoiceCase{"EmptyList", 0, {}, -1},
        ChoiceCase{"ScoreBadSignatureNeverChosen", 0, {{.status = 0x8}}, -1},
        ChoiceCase{"ScoreUntrustedLosesToClean", 0, {{.status = 0x20}, {}}, 1},
        // Revoked: chosen only when every candidate is, so that a name
        // still finds its one certificate for the caller to judge.
        ChoiceCase{"ScoreRevokedAloneIsChosen", 0, {{.status = 0x4}}, 0},
        ChoiceCase{"ScoreTieLaterExpiryWins", 0, {expiresIn(5), expiresIn(9), expiresIn(7)}, 1},
        ChoiceCase{"ScoreTieEqualExpiryKeepsTheFirst", 0, {expiresIn(5), expiresIn(5)}, 0},
        ChoiceCase{
            "ScoreUsageMissBeatsUntrusted", 0x10100, {{.status = 0x20}, {.encryption = false}}, 1},
        ChoiceCase{"ScoreUsageFitWinsOverMiss", 0x10100, {{.encryption = false}, {}}, 1},
        ChoiceCase{
            "ScoreExpiryCountsOnlyWithItsBit", 0x20000, {{.status = 0x1}, {.status = 0x20}}, 0},
        ChoiceCase{"FirstEvenWhenExpired", 1, {{.from = -9 * kDay, .to = -kDay}, {}}, 0},
        ChoiceCase{
            "FirstValidElseLast", 2, {{.to = -kDay, .status = 0}, {.to = -kDay, .status = 0}}, 1},
        ChoiceCase{"FirstValid", 2, {{.to = -kDay}, {}, {}}, 1},
        ChoiceCase{"Last", 3, {{}, {}, {}}, 2},
        ChoiceCase{"LastValidElseFirst", 4, {{.to = -kDay}, {.to = -kDay}}, 0},
        ChoiceCase{"LastValid", 4, {{}, {}, {.to = -kDay}}, 1},
        ChoiceCase{"UsageThenExpiryWithoutUsage", 5, {expiresIn(3), expiresIn(8), expiresIn(4)}, 1},
        ChoiceCase{
            "UsageFitWins", 0x10205, {{.to = 90 * kDay, .signing = false}, {.to = 2 * kDay}}, 1},
        ChoiceCase{"ValidityExpiredNeverReplacesValid", 6, {expiresIn(2), {.to = -kDay}}, 0},
        // A not-yet-valid first candidate with the latest end gives way to
        // a valid one.
        ChoiceCase{"ValidityValidWinsOverNotYetValid",
                   6,
                   {{.from = kDay, .to = 900 * kDay}, expiresIn(3)},
                   1},
        ChoiceCase{
            "ValidityOnlyALaterValidOneReplaces", 6, {expiresIn(5), expiresIn(3), expiresIn(8)}, 2},
        ChoiceCase{"ValidityRevokedSkipped", 6, {{.status = 0x4}, expiresIn(1)}, 1},
        ChoiceCase{"ValidityAllRevokedTheBestOfThem",
                   6,
                   {{.to = kDay, .status = 0x4}, {.to = 5 * kDay, .status = 0x4}},
                   1},
        ChoiceCase{"UsageBitWithoutKindFitsNothing", 0x10006, {expiresIn(3), expiresIn(4)}, 1},
        ChoiceCase{"ModeAboveSixIsTheScore", 9, {{.status = 0x20}, {}}, 1}),
    [](testing::TestParamInfo<ChoiceCase> const& info) { return std::string(info.param.name); });

// A null entry raises an exception instead of being skipped, while an empty list just gives an
// empty pointer.
TEST(BestCertificateTest, AnEmptyEntryIs102) {
    std::vector<QzCertificatePtr> list{QzCertificatePtr()};
    EXPECT_THROW(BaseCertStore::selectBestCert(list, 6), QzException);
}

// The certificate called later ends one second before the one called ending. The winner stands
// second in the list, so merely keeping the first entry would fail.
TEST(BestCertificateTest, EndOfValidityAtThisSecondIsNotValid) {
    FakeCertPtr ending = FakeCert::make("i", "1");
    ending->valid(-kDay, 0);
    FakeCertPtr later = FakeCert::make("i", "2");
    later->valid(-kDay, -1);
    // Neither is valid: the later end wins by rule 5's expiry.
    std::vector<QzCertificatePtr> list{asCertificate(later), asCertificate(ending)};
    EXPECT_EQ(BaseCertStore::selectBestCert(list, 6).get(), list[1].get());
}

// A SEQUENCE of total bytes whose length field is given as is.
std::string sequence(size_t total, std::string const& lengthField) {
    // The total includes the tag and the length bytes, and the length field is not checked against
    // it, so wrong encodings can be built. With total 127 and 0x7D, two bytes of header and 125 of
    // filler agree.
    std::string value = "\x30" + lengthField;
    value.resize(total, 'n');
    return value;
}

struct CriterionCase {
    char const* name;
    uint32_t property;
    std::string value;   // the criterion's bytes
    std::string stored;  // the certificate's blob of the property, "" none
    bool asText;
    bool matches;
};

// Two steps are tested on the same criterion: whether its bytes are taken as text or as binary,
// and whether they then match the certificate.
class Criterion : public testing::TestWithParam<CriterionCase> {};

TEST_P(Criterion, ComparedAsTheValueSays) {
    CriterionCase const& c = GetParam();
    FakeCertPtr cert = FakeCert::make("issuer", "1");
    // Without a stored value the property is left out of the map, so the certificate has no entry
    // for it instead of an empty one.
    if (!c.stored.empty()) cert->blobs[c.property] = c.stored;
    // Set for all cases: a subject criterion taken as text is held against this name, so it fails
    // even where the stored blob has the very same bytes.
    cert->texts[QzCertProp::Subject] = L"CN=Text Name";
    // The criterion only points at the bytes of the case, so the case has to outlive it.
    Select const criterion{c.property, static_cast<uint32_t>(c.value.size()), c.value.data()};
    EXPECT_EQ(BaseCertStore::shouldCompareAsText(criterion), c.asText);
    EXPECT_EQ(BaseCertStore::compareData(cert.get(), criterion), c.matches);
}

// These names lie around the limit of the one-byte length: 127, 128 and 129 bytes hold 125, 126
// and 127 of content behind a two-byte header. A content of 128 needs the form 81 80, so its
// header has three bytes and the total is 131.
std::string const kName127 = sequence(127, "\x7D");
std::string const kName128 = sequence(128, "\x7E");
std::string const kName129 = sequence(129, "\x7F");
std::string const kName131 = sequence(131, std::string("\x81\x80", 2));

// A subject counts as a DER name only if its length is right and in its shortest form. 81 7F does
// add up, 3 + 127 = 130, but 127 fits in one byte, so it is taken as text; so is 0x7D in a
// 128-byte value, since 2 + 125 is 127. Key IDs without a stored value depend on the width: 8
// bytes match, 7 and 9 do not. A hash has to agree in length too, so the first 10 bytes of a
// 20-byte one do not match.
INSTANTIATE_TEST_SUITE_P(
    Criteria, Criterion,
    testing::Values(
        CriterionCase{"DerName127", QzCertProp::Subject, kName127, kName127, false, true},
        CriterionCase{"DerName128", QzCertProp::Subject, kName128, kName128, false, true},
        CriterionCase{"DerName129", QzCertProp::Subject, kName129, kName129, false, true},
        CriterionCase{"DerName131LongForm", QzCertProp::Subject, kName131, kName131, false, true},
        CriterionCase{"NonMinimalLengthIsText", QzCertProp::Subject,
                      sequence(130, std::string("\x81\x7F", 2)),
                      sequence(130, std::string("\x81\x7F", 2)), true, false},
        CriterionCase{"WrongLengthIsText", QzCertProp::Subject, sequence(128, "\x7D"),
                      sequence(128, "\x7D"), true, false},
        CriterionCase{"KeyId8Zeros", QzCertProp::KeyID, std::string(8, '\0'), "", false, true},
        CriterionCase{"KeyId7Zeros", QzCertProp::KeyID, std::string(7, '\0'), "", false, false},
        CriterionCase{"KeyId9Zeros", QzCertProp::KeyID, std::string(9, '\0'), "", false, false},
        CriterionCase{"KeyIdOfTheKey", QzCertProp::KeyID, "ABCDEFGH", "ABCDEFGH", false, true},
        CriterionCase{"SecondKeyId8Zeros", QzCertProp::SecondKeyID, std::string(8, '\0'), "", false,
                      true},
        CriterionCase{"HashBytes", QzCertProp::KeySHA1, "0123456789abcdefghij",
                      "0123456789abcdefghij", false, true},
        CriterionCase{"HashShorter", QzCertProp::KeySHA1, "0123456789", "0123456789abcdefghij",
                      false, false}),
    [](testing::TestParamInfo<CriterionCase> const& info) { return std::string(info.param.name); });

TEST(CriterionTest, TextsCompareWholeWithCaseExceptTheEmailAddress) {
    FakeCertPtr cert = FakeCert::make("issuer", "1");
    cert->texts[QzCertProp::DisplayText] = L"Sam Signer";
    cert->texts[QzCertProp::Email] = L"Sam@Example.org";
    // The criterion's length is in bytes, not characters, hence the factor sizeof(wchar_t), which
    // differs between platforms.
    auto criterion = [](uint32_t property, wchar_t const* text, size_t chars) {
        return Select{property, static_cast<uint32_t>(chars * sizeof(wchar_t)), text};
    };
    EXPECT_TRUE(BaseCertStore::compareData(cert.get(),
                                           criterion(QzCertProp::DisplayText, L"Sam Signer", 10)));
    EXPECT_TRUE(BaseCertStore::compareData(cert.get(),
                                           criterion(QzCertProp::DisplayText, L"Sam Signer", 11)))
        << "the terminating NUL may be counted";
    EXPECT_FALSE(BaseCertStore::compareData(cert.get(),
                                            criterion(QzCertProp::DisplayText, L"sam signer", 10)));
    EXPECT_FALSE(
        BaseCertStore::compareData(cert.get(), criterion(QzCertProp::DisplayText, L"Sam", 3)))
        << "no prefix match";
    EXPECT_TRUE(BaseCertStore::compareData(cert.get(),
                                           criterion(QzCertProp::Email, L"sam@EXAMPLE.org", 15)));
    EXPECT_TRUE(BaseCertStore::compareData(cert.get(), Select{QzCertProp::Email, 0, nullptr}))
        << "length 0 matches everything";
    // A length without data is a mismatch and must not be read through the null pointer; only
    // length 0 makes the missing data irrelevant.
    EXPECT_FALSE(BaseCertStore::compareData(cert.get(), Select{QzCertProp::Email, 8, nullptr}));
}

// Only the first criterion fits, so the last argument decides: false asks for all of them, true
// for any. With no criteria a certificate passes, but a null certificate does not.
TEST(CriterionTest, AllOrAnyOfSeveral) {
    FakeCertPtr cert = FakeCert::make("issuer", "1");
    cert->blobs[QzCertProp::KeySHA1] = "hash";
    Select const criteria[] = {{QzCertProp::KeySHA1, 4, "hash"}, {QzCertProp::KeySHA1, 4, "nope"}};
    EXPECT_FALSE(BaseCertStore::shouldInclude(cert.get(), 2, criteria, false));
    EXPECT_TRUE(BaseCertStore::shouldInclude(cert.get(), 2, criteria, true));
    EXPECT_TRUE(BaseCertStore::shouldInclude(cert.get(), 0, nullptr, false));
    EXPECT_FALSE(BaseCertStore::shouldInclude(nullptr, 0, nullptr, false));
}

// The four results belong to the four certificates the test builds, in the same order.
struct FlagCase {
    char const* name;
    unsigned int flags;
    bool x509WithKey, x509WithoutKey, pgpSigning, pgpDisabled;
};

class IteratorFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(IteratorFlags, TheFlagsKeepTheirKinds) {
    FlagCase const& c = GetParam();
    FakeCertPtr keyed = FakeCert::make("i", "1");
    keyed->privateKey = true;
    keyed->texts[QzCertProp::KeyAlgorithm] = L"RSA";
    FakeCertPtr keyless = FakeCert::make("i", "2");
    keyless->texts[QzCertProp::KeyAlgorithm] = L"DSA";
    FakeCertPtr pgp = FakeCert::make("i", "3");
    pgp->type = QzCertKind::OpenPGP;
    // Made unfit for encryption, so that 0x200 has an OpenPGP certificate to turn away.
    pgp->encryption = false;
    FakeCertPtr disabled = FakeCert::make("i", "4");
    disabled->type = QzCertKind::OpenPGP;
    // Disabled certificates are dropped unless the flags carry 0x40, whatever else they ask for.
    disabled->flags = QzCertFlag::Disabled;
    EXPECT_EQ(BaseCertStore::shouldInclude(keyed.get(), c.flags), c.x509WithKey);
    EXPECT_EQ(BaseCertStore::shouldInclude(keyless.get(), c.flags), c.x509WithoutKey);
    EXPECT_EQ(BaseCertStore::shouldInclude(pgp.get(), c.flags), c.pgpSigning);
    EXPECT_EQ(BaseCertStore::shouldInclude(disabled.get(), c.flags), c.pgpDisabled);
}

// The kind bits 0x400 and 0x800 add up: one alone drops the other kind, and 0xC00 keeps both. The
// key bits 0x10 and 0x20 split the certificates by private key, so the OpenPGP one without a key
// falls under 0x20. The last column is true only with 0x40, the one case that lets disabled
// certificates in.
INSTANTIATE_TEST_SUITE_P(
    Flags, IteratorFlags,
    testing::Values(FlagCase{"None", 0, true, true, true, false},
                    FlagCase{"DisabledToo", 0x40, true, true, true, true},
                    FlagCase{"WithKey", 0x10, true, false, false, false},
                    FlagCase{"WithoutKey", 0x20, false, true, true, false},
                    FlagCase{"RSAOnly", 0x100, true, false, false, false},
                    FlagCase{"PGPEncryptionOnly", 0x200, false, false, false, false},
                    FlagCase{"X509SigningKind", 0x400, true, true, false, false},
                    FlagCase{"PGPSigningKind", 0x800, false, false, true, false},
                    FlagCase{"BothKinds", 0xC00, true, true, true, false}),
    [](testing::TestParamInfo<FlagCase> const& info) { return std::string(info.param.name); });

}  // namespace
