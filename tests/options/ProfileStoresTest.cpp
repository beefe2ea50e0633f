// The certificates of the encryption and signing profiles over real
// stores: the profiles' rule of which certificate a profile keeps and which
// default the personal store gives, run with certificates that openssl made
// and a personal store in a certificate database of the test's own; the
// personal filters on real names; a profile's certificate found again by
// its identifier; and the command-line option store using the stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/CertStoreUpdate.h"
#include "foundation/object/QzException.h"
#include "options/profiles/ProfileCertificates.h"
#include "options/store/CLIOptionData.h"
#include "options/store/CommonOptionData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;

// Repeats the checks against real certificates: SetUp makes a search over the test session's own
// stores and an option store on top of it. personal() supplies the defaults, loose() the
// certificates a profile holds from elsewhere. The session is the first member and so is destroyed
// last, after everything made from it.
class ProfileStores : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        certs.trustTestRoot();
        search = ProfileCertificates::create(certs.session.get());
        // The search can come back null. A fatal failure here keeps the test body from running
        // with it.
        ASSERT_TRUE(search);
        options = CommonOptionData::create(Qz_OPTION_CLI, certs.session.get(), search.get());
        options->setModified(false);
    }
    // A certificate with its key in the personal store.
    QzCertificatePtr personal(char const* name) {
        QzCertificatePtr stored =
            certs.store(QzCertDatabase::MY)->add(certs.certificate(name, true).get(), 4, nullptr);
        // Not an ASSERT, because those return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(stored) << name;
        return stored;
    }
    // A certificate with its key, not in any store; with its issuer's CRL
    // in the store it came from (its validation store) when asked.
    QzCertificatePtr loose(char const* name, bool withCRL = false) {
        Bytes const pem = testsupport::fixtureBytes(std::string(name) + ".pem");
        Bytes const key = testsupport::fixtureBytes(std::string(name) + ".key");
        // Kept in a member so that the store outlives this call. The next call replaces it, so
        // only the latest loose certificate has its store held here.
        held = qzCreateCertificate(certs.session.get(), pem.data(),
                                   static_cast<unsigned int>(pem.size()), key.data(),
                                   static_cast<unsigned int>(key.size()));
        if (withCRL) {
            Bytes const crl = testsupport::fixtureBytes("intermediate.crl");
            // The revocation list is read by the same function as a certificate, only without a
            // key, and arrives in a store of its own. Its first list is then copied over to the
            // certificate's store.
            QzCertificateStorePtr lists = qzCreateCertificate(
                certs.session.get(), crl.data(), static_cast<unsigned int>(crl.size()), nullptr, 0);
            qzStoreUpdate(held.get())
                ->addCRL(qzStoreUpdate(lists.get())->getCRL(nullptr, 0)->next().get(), nullptr);
        }
        return held->getIterator(0)->next();
    }
    QzCertificate* recipient() { return options->encryptProfile.getRecipient(search.get()); }
    QzCertificate* signer() { return options->signProfile.getCertificate(search.get()); }

    CertSession certs;
    QzPtr<QzProfileCertificates> search;
    QzPtr<CommonOptionData> options;
    QzCertificateStorePtr held;  // the store a loose certificate came from
};

// Like the cases run over the fake, but each names certificate fixtures instead of describing
// them. There are two names because a certificate fit for encryption need not be fit for signing.
struct KeepCase {
    char const* name;
    unsigned int flags;
    unsigned int strictFlags;
    char const* forEncryption;  // the profile's own certificate
    char const* forSigning;
    // When false, the certificate is fetched without its key and withCRL is not looked at.
    bool withKey;
    bool withCRL;
    bool kept;
};

class StoredKeepOrReplace : public ProfileStores, public testing::WithParamInterface<KeepCase> {};

TEST_P(StoredKeepOrReplace, EncryptionAndSigningProfilesAlike) {
    KeepCase const& c = GetParam();
    for (bool const signing : {false, true}) {
        SCOPED_TRACE(signing ? "signing" : "encryption");
        // A new option store for each round, so that the signing round starts with profiles the
        // encryption round has not touched.
        QzPtr<CommonOptionData> store =
            CommonOptionData::create(Qz_OPTION_CLI, certs.session.get(), search.get());
        char const* name = signing ? c.forSigning : c.forEncryption;
        QzCertificatePtr current =
            c.withKey ? loose(name, c.withCRL) : QzCertificatePtr(certs.certificate(name).get());
        // Fit for encryption and signing alike, so it can be the default in both rounds.
        QzCertificatePtr fallback = personal("both");
        QzCertificate* now = optiontest::keptAfterVerifying(*store, search.get(), current.get(),
                                                            signing, c.flags, c.strictFlags);
        ASSERT_NE(now, nullptr);
        QzCertificate* expected = c.kept ? current.get() : fallback.get();
        // Compared by content, since a real store may hand out another object for the same
        // certificate.
        EXPECT_TRUE(qzBaseCert(now)->isEqual(expected));
        if (!c.kept) {
            EXPECT_TRUE(store->isModified());
        }
        // The personal store belongs to the session and lasts through both rounds, so the fallback
        // is taken out again to let the second start as the first did.
        qzStoreUpdate(certs.store(QzCertDatabase::MY).get())->remove(fallback.get(), 0);
    }
}

// "revoked" brings its issuer's list along both times: flags 1 keeps it, flags 3 (1 plus the
// revocation bit 2) replaces it. "stray" and "victim" fail with strictFlags 0, so no strict flag
// is needed to refuse them. The keyless case uses certificates with the right key use, which
// leaves the key as the only thing missing.
INSTANTIATE_TEST_SUITE_P(
    Stores, StoredKeepOrReplace,
    testing::Values(
        KeepCase{"LaxKeepsAnExpiredCertificateWithAKey", 0, 0xFF, "expired", "expired", true, false,
                 true},
        KeepCase{"LaxReplacesACertificateWithoutKey", 0, 0xFF, "recipient", "signer", false, false,
                 false},
        KeepCase{"StrictExpiryCountsWithStrictFlag2", 1, 0xFF, "expired", "expired", true, false,
                 false},
        KeepCase{"StrictExpiryIgnoredWithoutStrictFlag2", 1, 0x1, "expired", "expired", true, false,
                 true},
        KeepCase{"UntrustedRootAlwaysFails", 1, 0, "stray", "stray", true, false, false},
        KeepCase{"NoIssuerAlwaysFails", 1, 0, "victim", "victim", true, false, false},
        KeepCase{"RevocationIgnoredWithoutFlag2", 1, 0xFF, "revoked", "revoked", true, true, true},
        KeepCase{"RevocationCountsWithFlag2", 3, 0xFF, "revoked", "revoked", true, true, false},
        // Each profile's own certificate has the other key use only.
        KeepCase{"StrictMissingKeyUsageFails", 1, 0xFF, "signer", "recipient", true, false, false},
        KeepCase{"StrictRightKeyUsagePasses", 1, 0xFF, "recipient", "signer", true, false, true}),
    [](testing::TestParamInfo<KeepCase> const& info) { return std::string(info.param.name); });

TEST_F(ProfileStores, AnAcceptableCertificateWinsElseTheFirstWithAKey) {
    // An empty store gives no certificate and raises no exception.
    EXPECT_FALSE(options->getDefaultCertificate(true, 0)) << "an empty personal store";
    QzCertificatePtr untrusted = personal("stray");
    QzCertificatePtr lax = options->getDefaultCertificate(true, 0);
    ASSERT_TRUE(lax);
    EXPECT_TRUE(qzBaseCert(lax.get())->isEqual(untrusted.get()))
        << "nothing acceptable: the first with a key";
    // The same certificate that served the lax choice is refused by the strict one, and nothing
    // else is there to take.
    EXPECT_FALSE(options->getDefaultCertificate(true, 1));
    QzCertificatePtr good = personal("both");
    // Lax and strict agree as soon as an acceptable certificate exists, although "stray" was added
    // before it.
    for (unsigned int flags : {0u, 1u}) {
        QzCertificatePtr chosen = options->getDefaultCertificate(false, flags);
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(qzBaseCert(chosen.get())->isEqual(good.get())) << flags;
    }
}

TEST_F(ProfileStores, VerifyingGivesBothProfilesTheirDefaults) {
    QzCertificatePtr good = personal("both");
    // Neither profile holds a certificate yet, so both have to take the personal store's default.
    options->verifyCertificates();
    ASSERT_NE(signer(), nullptr);
    ASSERT_NE(recipient(), nullptr);
    EXPECT_TRUE(qzBaseCert(signer())->isEqual(good.get()));
    EXPECT_TRUE(qzBaseCert(recipient())->isEqual(good.get()));
    EXPECT_TRUE(options->isModified());
}

TEST_F(ProfileStores, PersonalFiltersReadTheRealNames) {
    QzCertificatePtr signing = personal("signer");
    // Each row overwrites both filters, so nothing is left over from the row before. The third row
    // differs from the second only in case and must not match.
    struct {
        wchar_t const* issuer;
        wchar_t const* unit;
        bool matches;
    } const cases[] = {{L"", L"", true},
                       {L"Test Intermediate", L"", true},
                       {L"test intermediate", L"", false},
                       {L"", L"Operations", true},
                       {L"", L"Storage", false},
                       {L"Test Intermediate", L"Operations", true}};
    for (auto const& c : cases) {
        options->signProfile.personalFilterIssuer = c.issuer;
        options->signProfile.personalFilterSubject = c.unit;
        EXPECT_EQ(options->matchCertificate(signing.get(), false, 0), c.matches)
            << std::wstring(c.issuer) << "/" << c.unit;
    }
}

TEST_F(ProfileStores, AProfilesCertificateIsFoundAgainByItsIdentifier) {
    QzCertificatePtr mine = personal("signer");
    // Goes to the address book without a key, so the two lookups below have to succeed in two
    // different stores.
    QzCertificatePtr theirs = certs.store(QzCertDatabase::AddressBook)
                                  ->add(certs.certificate("recipient").get(), 4, nullptr);
    ASSERT_TRUE(theirs);
    options->signProfile.setCertificate(search.get(), mine.get());
    options->encryptProfile.setRecipient(search.get(), theirs.get());
    auto common = optiontest::newElement("common");
    options->saveXML(common.get(), 0);

    // A second option store that has never seen the certificates: what it returns can only come
    // from the saved identifiers and the shared search.
    QzPtr<CommonOptionData> again =
        CommonOptionData::create(Qz_OPTION_CLI, certs.session.get(), search.get());
    ASSERT_TRUE(again->loadXML(optiontest::reparsed(common.get()).get(), 0));
    QzCertificate* found = again->signProfile.getCertificate(search.get());
    ASSERT_NE(found, nullptr) << "in the own store";
    EXPECT_TRUE(qzBaseCert(found)->isEqual(mine.get()));
    // The signing certificate must come back together with its key, or it could not sign.
    EXPECT_TRUE(qzBaseCert(found)->hasPrivateKey());
    QzCertificate* recipientAgain = again->encryptProfile.getRecipient(search.get());
    ASSERT_NE(recipientAgain, nullptr) << "in the address book";
    EXPECT_TRUE(qzBaseCert(recipientAgain)->isEqual(theirs.get()));
}

TEST_F(ProfileStores, TheCommandLineOptionStoreUsesTheSessionsStores) {
    QzCertificatePtr good = personal("both");
    // Gets only the session, not the fixture's search, and so has to make its own. The certificate
    // is read back through that search.
    QzPtr<CLIOptionData> cli = CLIOptionData::create(certs.session.get());
    ASSERT_NE(cli->getCommon()->getCertificateSearch(), nullptr);
    cli->verifyCertificates();
    QzCertificate* chosen =
        cli->getCommon()->signProfile.getCertificate(cli->getCommon()->getCertificateSearch());
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(qzBaseCert(chosen)->isEqual(good.get()));

    // A session without certificate stores gives an option store without a
    // search, which verifies nothing.
    EXPECT_FALSE(ProfileCertificates::create(nullptr));
}

}  // namespace
