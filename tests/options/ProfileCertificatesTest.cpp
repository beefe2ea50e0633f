// The certificates of the encryption and signing profiles: which one a
// profile keeps, which default the personal store gives, the personal
// filters, and a store that cannot be opened.
#include <gtest/gtest.h>

#include <string>

#include "foundation/QzSession.h"
#include "foundation/object/QzException.h"
#include "options/store/CommonOptionData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/OptionDoubles.h"

namespace {

using testsupport::FakeCertificate;
using testsupport::FakeProfileCertificates;

// Type numbers handed to FakeCertificate::create. The default choice for the X.509 profiles passes
// over kPGP entries; the OpenPGP choice looks for them first.
constexpr unsigned int kX509 = 1;
constexpr unsigned int kPGP = 2;

// The defaults describe a certificate that passes even the strict test, so a case names only the
// field that should make the difference: make({.status = 0x20}) still has its key and both key
// uses.
struct CertSpec {
    unsigned int type = kX509;
    bool privateKey = true;
    // A set of bits, 0 when nothing is wrong. In the cases below, 1 counts only under a strict
    // flag, 0x04 only under a profile flag, and 0x20, 0x80 and 0x10000 under every strict profile.
    unsigned int status = 0;
    // Both uses at once, so that one certificate serves the encryption and the signing profile.
    // The OpenPGP test splits them: a key with 0x80 alone is passed over for encryption, one with
    // 0x20 alone is taken.
    unsigned int keyUsage = 0x20 | 0x80;
    std::wstring issuerName = L"Issuing CA";
    // One name part to a line; the subject filter is compared with the OU= lines only.
    std::wstring subject = L"CN=Someone\nOU=Operations\nO=Example";
};

// Runs a CommonOptionData over a fake certificate search. A test fills the fake through make(),
// sets a profile's certificate or flags, has the store verify or choose, and reads the result back
// through the same fake. The members are destroyed in reverse order, so the store goes before the
// search and the search before the session.
class ProfileCertificates : public testing::Test {
  protected:
    // Derived fixtures inherit this, so it runs once for each suite built on the class, not once
    // for the file.
    static void SetUpTestSuite() { qzInitLocale(false); }
    // Replaces all three objects, which lets a test call it again for a clean start. The serial
    // counter is left alone, so later certificates still get new numbers.
    void SetUp() override {
        session = qzCreateSession(nullptr);
        search = FakeProfileCertificates::create();
        store = CommonOptionData::create(Qz_OPTION_CLI, session.get(), search.get());
        // From here a set flag can only come from what the test itself does.
        store->setModified(false);
    }
    // Certificates enter the personal store in the order of the calls, and the tests of the
    // "first" certificate rely on that order. The first call of a test makes "issuer-1" with
    // serial "1".
    QzPtr<FakeCertificate> make(CertSpec const& spec, bool personal = true) {
        QzPtr<FakeCertificate> c = FakeCertificate::create(
            spec.type, "issuer-" + std::to_string(serial), std::to_string(serial));
        // Without this step two certificates would share issuer and serial number and could not be
        // told apart by them.
        ++serial;
        c->privateKey = spec.privateKey;
        c->status = spec.status;
        c->keyUsage = spec.keyUsage;
        c->issuerName = spec.issuerName;
        c->subjectLines = spec.subject;
        if (personal) {
            search->addPersonal(c.get());
        } else {
            // Known to the search but not personal: a profile can hold it, yet it is never offered
            // as a default.
            search->known.push_back(c);
        }
        return c;
    }
    // An empty store that can be opened.
    void emptyPersonalStore() {
        // The fake starts with no personal store, which makes verifying throw code 102. An empty
        // store is a different case: it opens and simply has no default to give.
        search->personal =
            QzPtr<testsupport::FakeCertificateStore>(new testsupport::FakeCertificateStore);
    }
    // A plain pointer, so the tests compare identity: the very object that make() returned has to
    // come back.
    QzCertificate* recipient() { return store->encryptProfile.getRecipient(search.get()); }
    QzCertificate* signer() { return store->signProfile.getCertificate(search.get()); }

    QzSessionPtr session;
    QzPtr<FakeProfileCertificates> search;
    QzPtr<CommonOptionData> store;
    int serial = 1;
};

// The profile's own certificate against the profile's flags and strict
// flags: kept, or replaced by the store's acceptable default.
struct KeepCase {
    char const* name;
    // 0 is the lax test, where only the private key counts. Bit 1 asks for the strict test and bit
    // 2 adds revocation to it, so 3 means both.
    unsigned int flags;
    // Selects single checks of the strict test; bit 2 is the one for expiry. It has no say in the
    // lax test.
    unsigned int strictFlags;
    CertSpec current;
    // True when the profile's own certificate must survive, false when the store's default must
    // take its place.
    bool kept;
};

class KeepOrReplace : public ProfileCertificates, public testing::WithParamInterface<KeepCase> {};

// The certificate under test is not personal and the fallback is the only personal one, so a
// dropped certificate can have just one successor.
TEST_P(KeepOrReplace, EncryptionAndSigningProfilesAlike) {
    KeepCase const& c = GetParam();
    for (bool const signing : {false, true}) {
        SCOPED_TRACE(signing ? "signing" : "encryption");
        // Runs again although the framework has already called it: the signing round would
        // otherwise find the encryption round's fallback in the personal store and its modified
        // flag still set.
        SetUp();
        QzPtr<FakeCertificate> current = make(c.current, false);
        QzPtr<FakeCertificate> fallback = make(CertSpec{});
        QzCertificate* now = optiontest::keptAfterVerifying(*store, search.get(), current.get(),
                                                            signing, c.flags, c.strictFlags);
        EXPECT_EQ(now, c.kept ? static_cast<QzCertificate*>(current.get()) : fallback.get());
        // The flag is checked only for a replacement; for a kept certificate the test makes no
        // statement about it.
        if (!c.kept) {
            EXPECT_TRUE(store->isModified());
        }
    }
}

// Expiry (status 1) with flags 1: strictFlags 0xFF contains bit 2, so the certificate is replaced;
// strictFlags 0x1 does not, so it is kept. Revocation (status 0x04) depends on the profile flags
// instead: 1 lacks bit 2 and keeps the certificate, 3 has it and replaces it. The NotTrusted cases
// use strictFlags 0 to show that no strict flag is needed for them.
INSTANTIATE_TEST_SUITE_P(Profiles, KeepOrReplace,
                         testing::Values(KeepCase{.name = "LaxKeepsAnExpiredCertificateWithAKey",
                                                  .flags = 0,
                                                  .strictFlags = 0xFF,
                                                  .current = {.status = 1},
                                                  .kept = true},
                                         KeepCase{.name = "LaxReplacesACertificateWithoutKey",
                                                  .flags = 0,
                                                  .strictFlags = 0xFF,
                                                  .current = {.privateKey = false},
                                                  .kept = false},
                                         KeepCase{.name = "StrictExpiryCountsWithStrictFlag2",
                                                  .flags = 1,
                                                  .strictFlags = 0xFF,
                                                  .current = {.status = 1},
                                                  .kept = false},
                                         KeepCase{.name = "StrictExpiryIgnoredWithoutStrictFlag2",
                                                  .flags = 1,
                                                  .strictFlags = 0x1,
                                                  .current = {.status = 1},
                                                  .kept = true},
                                         KeepCase{.name = "NotTrusted0x20AlwaysFails",
                                                  .flags = 1,
                                                  .strictFlags = 0,
                                                  .current = {.status = 0x20},
                                                  .kept = false},
                                         KeepCase{.name = "NotTrusted0x80AlwaysFails",
                                                  .flags = 1,
                                                  .strictFlags = 0,
                                                  .current = {.status = 0x80},
                                                  .kept = false},
                                         KeepCase{.name = "NotTrusted0x10000AlwaysFails",
                                                  .flags = 1,
                                                  .strictFlags = 0,
                                                  .current = {.status = 0x10000},
                                                  .kept = false},
                                         KeepCase{.name = "RevocationIgnoredWithoutFlag2",
                                                  .flags = 1,
                                                  .strictFlags = 0xFF,
                                                  .current = {.status = 0x04},
                                                  .kept = true},
                                         KeepCase{.name = "RevocationCountsWithFlag2",
                                                  .flags = 3,
                                                  .strictFlags = 0xFF,
                                                  .current = {.status = 0x04},
                                                  .kept = false},
                                         KeepCase{.name = "StrictMissingKeyUsageFails",
                                                  .flags = 1,
                                                  .strictFlags = 0xFF,
                                                  .current = {.keyUsage = 0},
                                                  .kept = false}),
                         [](testing::TestParamInfo<KeepCase> const& info) {
                             // Becomes part of the test's name, so each case name must be unique
                             // and made of letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

TEST_F(ProfileCertificates, AnIssuerFilterMakesAStrictProfileDropACertificateOfAnotherIssuer) {
    // Differs from an acceptable certificate in its issuer name alone, so only the filter can be
    // the reason for dropping it.
    QzPtr<FakeCertificate> other = make({.issuerName = L"Someone Else"}, false);
    QzPtr<FakeCertificate> right = make({});
    store->encryptProfile.setRecipient(search.get(), other.get());
    store->encryptProfile.flags = 1;
    store->encryptProfile.personalFilterIssuer = L"Issuing CA";
    store->verifyCertificates();
    EXPECT_EQ(recipient(), right.get());
}

TEST_F(ProfileCertificates, AnEmptyPersonalStoreLeavesEveryProfileAsItIs) {
    emptyPersonalStore();
    // With a default at hand this certificate would be replaced even by the lax test, because it
    // has no key. Here there is none, so it has to stay.
    QzPtr<FakeCertificate> keyless = make({.privateKey = false}, false);
    store->encryptProfile.setRecipient(search.get(), keyless.get());
    store->verifyCertificates();
    EXPECT_EQ(recipient(), keyless.get());
    EXPECT_EQ(signer(), nullptr);
    EXPECT_EQ(store->signProfilePGP.getCertificate(search.get()), nullptr);
    EXPECT_EQ(store->encryptProfilePGP.getRecipient(search.get()), nullptr);
    // Also shows that setRecipient by itself does not set the flag.
    EXPECT_FALSE(store->isModified());
    // All four profiles need a default in this run, yet the store is opened a single time for
    // them.
    EXPECT_EQ(search->personalOpens, 1u) << "one personal store serves every choice";
}

// The last resort of the lax choice: with neither an acceptable certificate nor one with a key, a
// certificate without a key is still returned. The first argument selects encryption (true) or
// signing (false), the second carries the profile flags.
TEST_F(ProfileCertificates, WithoutStrictTestTheOnlyCertificateServesThoughItHasNoKey) {
    QzPtr<FakeCertificate> only = make({.privateKey = false});
    EXPECT_EQ(store->getDefaultCertificate(true, 0).get(), only.get());
    EXPECT_EQ(store->getDefaultCertificate(false, 0).get(), only.get());
    EXPECT_EQ(store->getDefaultCertificate(true, 1).get(), nullptr) << "strict: nothing acceptable";
}

TEST_F(ProfileCertificates, AnAcceptableCertificateWinsElseTheFirstWithAKey) {
    make({.privateKey = false});
    // Has a key but fails the strict test, so it is second best. The keyless certificate before it
    // in the store must not win.
    QzPtr<FakeCertificate> untrusted = make({.status = 0x20});
    EXPECT_EQ(store->getDefaultCertificate(true, 0).get(), untrusted.get())
        << "lax: nothing acceptable, so the first certificate with a key";
    EXPECT_EQ(store->getDefaultCertificate(true, 1).get(), nullptr);
    // Added last and still chosen by both tests: being acceptable outranks the position in the
    // store.
    QzPtr<FakeCertificate> good = make({});
    EXPECT_EQ(store->getDefaultCertificate(true, 0).get(), good.get());
    EXPECT_EQ(store->getDefaultCertificate(true, 1).get(), good.get());
}

// An OpenPGP key cannot take a ZIP archive's key: neither X.509 profile
// takes one, as a default or as the certificate it holds.
TEST_F(ProfileCertificates, TheX509ProfilesSkipOpenPGPKeys) {
    // Comes first in the store and has a key and both uses, so its type is the only reason to pass
    // over it.
    QzPtr<FakeCertificate> key = make({.type = kPGP});
    QzPtr<FakeCertificate> x509 = make({});
    EXPECT_EQ(store->getDefaultCertificate(true, 0).get(), x509.get());
    EXPECT_EQ(store->getDefaultCertificate(false, 0).get(), x509.get());
    // Verifying has to replace this key although it is otherwise acceptable. The other three
    // profiles start empty and are filled in the same run.
    store->encryptProfile.setRecipient(search.get(), key.get());
    store->verifyCertificates();
    EXPECT_EQ(recipient(), x509.get());
    EXPECT_EQ(signer(), x509.get());
    // The OpenPGP profiles take the key that the X.509 profiles refused.
    EXPECT_EQ(store->signProfilePGP.getCertificate(search.get()), key.get());
    EXPECT_EQ(store->encryptProfilePGP.getRecipient(search.get()), key.get());
}

TEST_F(ProfileCertificates, TheOpenPGPChoiceTakesTheFirstKeyWithTheUseAskedFor) {
    make({});  // an X.509 certificate first: never an OpenPGP default while a key has one
    make({.type = kPGP, .keyUsage = 0x80});
    QzPtr<FakeCertificate> second = make({.type = kPGP, .keyUsage = 0x20});
    // The key-usage test of the OpenPGP choice follows the strict flags of encryptProfile, even
    // with 0 passed as flags. With 0xFF the first key, which has only 0x80, is passed over for the
    // second.
    store->encryptProfile.strictFlags = 0xFF;
    EXPECT_EQ(store->getDefaultCertificatePGP(true, 0).get(), second.get());
    store->encryptProfile.strictFlags = 0;
    EXPECT_NE(store->getDefaultCertificatePGP(true, 0).get(), second.get())
        << "without the key-usage test the first key serves";
}

TEST_F(ProfileCertificates, TheOpenPGPChoiceFallsBackOnTheStoresFirstCertificate) {
    QzPtr<FakeCertificate> first = make({});
    // Without a private key this entry cannot serve, so the choice falls back on the store's first
    // certificate, whatever its type.
    make({.type = kPGP, .privateKey = false});
    EXPECT_EQ(store->getDefaultCertificatePGP(false, 0).get(), first.get());
}

// Every field has a default, so a case names only what it is about. An empty filter lets every
// name pass.
struct FilterCase {
    char const* name = "";
    std::wstring issuerFilter = {};
    std::wstring subjectFilter = {};
    std::wstring subject = {};
    bool matches = false;
};

class PersonalFilter : public ProfileCertificates,
                       public testing::WithParamInterface<FilterCase> {};

TEST_P(PersonalFilter, IssuerExactlySubjectByOrganisationalUnit) {
    FilterCase const& c = GetParam();
    QzPtr<FakeCertificate> cert = make({.subject = c.subject});
    for (bool const encryption : {true, false}) {
        SCOPED_TRACE(encryption ? "encryption" : "signing");
        // References, so that one body can write the filters of either profile.
        QzString& issuer = encryption ? store->encryptProfile.personalFilterIssuer
                                      : store->signProfile.personalFilterIssuer;
        QzString& subject = encryption ? store->encryptProfile.personalFilterSubject
                                       : store->signProfile.personalFilterSubject;
        issuer = c.issuerFilter.c_str();
        subject = c.subjectFilter.c_str();
        EXPECT_EQ(store->matchCertificate(cert.get(), encryption, 0), c.matches);
        // Clears the filters before the next round, so that only the profile being tested has any.
        // A match made against the wrong profile would then see empty filters and fail the cases
        // that expect false.
        issuer = L"";
        subject = L"";
    }
}

// The issuer must be equal, case included. For the subject, the filter has to begin with the whole
// value of some OU line: "Operations team" begins with "Operations" and matches, while "Operation"
// is shorter than the value and does not. An O= line never counts as a unit, and with both filters
// set both must pass.
INSTANTIATE_TEST_SUITE_P(
    Profiles, PersonalFilter,
    testing::Values(FilterCase{.name = "NoFilters", .subject = L"CN=x", .matches = true},
                    FilterCase{.name = "IssuerCommonName",
                               .issuerFilter = L"Issuing CA",
                               .subject = L"CN=x",
                               .matches = true},
                    FilterCase{.name = "IssuerOtherCase",
                               .issuerFilter = L"issuing ca",
                               .subject = L"CN=x",
                               .matches = false},
                    FilterCase{.name = "UnitFollowedByMore",
                               .subjectFilter = L"Operations",
                               .subject = L"CN=x\nOU=Operations\nO=Example",
                               .matches = true},
                    FilterCase{.name = "UnitAtTheEnd",
                               .subjectFilter = L"Operations",
                               .subject = L"CN=x\nOU=Operations",
                               .matches = true},
                    FilterCase{.name = "FilterGoesOnPastTheValue",
                               .subjectFilter = L"Operations team",
                               .subject = L"CN=x\nOU=Operations\nO=Example",
                               .matches = true},
                    FilterCase{.name = "FilterShorterThanTheValue",
                               .subjectFilter = L"Operation",
                               .subject = L"CN=x\nOU=Operations\nO=Example",
                               .matches = false},
                    FilterCase{.name = "AnyOfSeveralUnits",
                               .subjectFilter = L"Storage",
                               .subject = L"OU=Operations\nOU=Storage\nCN=x",
                               .matches = true},
                    FilterCase{.name = "NoUnit",
                               .subjectFilter = L"Storage",
                               .subject = L"CN=x\nO=Storage",
                               .matches = false},
                    FilterCase{.name = "IssuerAndSubjectBoth",
                               .issuerFilter = L"Issuing CA",
                               .subjectFilter = L"Storage",
                               .subject = L"OU=Operations",
                               .matches = false}),
    [](testing::TestParamInfo<FilterCase> const& info) { return std::string(info.param.name); });

// No filter is set, so the missing key alone decides; a null certificate gets the same answer
// instead of an exception.
TEST_F(ProfileCertificates, ACertificateWithoutKeyNeverMatches) {
    QzPtr<FakeCertificate> keyless = make({.privateKey = false});
    EXPECT_FALSE(store->matchCertificate(keyless.get(), true, 0));
    EXPECT_FALSE(store->matchCertificate(nullptr, true, 0));
}

TEST_F(ProfileCertificates, APersonalStoreThatCannotBeOpenedIs102AndKeepsEarlierChoices) {
    // No personal store at all.
    try {
        // The profiles are empty and need a default, so the store has to be opened, and that
        // fails.
        store->verifyCertificates();
        FAIL() << "no exception";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, 102u);
    }
    // A profile that needs no default is not an error.
    QzPtr<FakeCertificate> good = make({}, false);
    // Acceptable as it is, so the X.509 step finishes without asking for the personal store.
    store->encryptProfile.setRecipient(search.get(), good.get());
    store->encryptProfilePGP.setRecipient(search.get(), nullptr);
    // The first argument asks for a reset, the second for verifying. The X.509 profile is handled
    // before the OpenPGP one, and the exception does not undo what was already settled.
    EXPECT_THROW(store->validateEncryptProfiles(false, true), QzException)
        << "the OpenPGP profile still needs the store";
    EXPECT_EQ(recipient(), good.get()) << "the X.509 step's result stays";
}

TEST_F(ProfileCertificates, AStoreWithoutCertificateServicesIs102NotACrash) {
    QzPtr<CommonOptionData> bare = CommonOptionData::create(Qz_OPTION_CLI, session.get(), nullptr);
    // Choosing a default needs the search and throws without one; matching just answers false.
    EXPECT_THROW(bare->verifyCertificates(), QzException);
    EXPECT_THROW(bare->getDefaultCertificatePGP(true, 0), QzException);
    EXPECT_FALSE(bare->matchCertificate(nullptr, true, 0));
}

TEST_F(ProfileCertificates, ResetClearsTheCertificatesAndSetsTheModifiedFlag) {
    // Personal and acceptable, so verifying would choose it again at once. The null results below
    // therefore show that a reset without verifying fills nothing in.
    QzPtr<FakeCertificate> c = make({});
    store->encryptProfile.setRecipient(search.get(), c.get());
    store->signProfile.setCertificate(search.get(), c.get());
    store->validateEncryptProfiles(true, false);
    store->validateSignProfiles(true, false);
    EXPECT_EQ(recipient(), nullptr);
    EXPECT_EQ(signer(), nullptr);
    EXPECT_TRUE(store->isModified());
    EXPECT_EQ(search->personalOpens, 0u) << "a reset alone never opens the store";
}

}  // namespace
