// Encryption and signing profiles: ciphers and hashes by name, password
// rules, obscured secrets, the certificate identity, and what they put into
// the options of an archive - or refuse to.
#include <gtest/gtest.h>

#include <string>

#include "foundation/object/QzException.h"
#include "options/profiles/EncryptProfileData.h"
#include "options/profiles/SignProfileData.h"
#include "tests/options/OptionTestSupport.h"
#include "tests/support/OptionDoubles.h"

namespace {

using optiontest::elementOf;
using optiontest::newElement;
using optiontest::reparsed;
using optiontest::textOf;
using optiontest::wide;

// Fixture shared by the encryption and signing tests. The search double knows one certificate of
// each kind, so a profile that stores an issuer and a serial can be resolved back to the very
// object a test passed in. Each test gets a new fixture, so values such as search->lastFlags never
// carry over from another test.
class SecurityProfileTest : public testing::Test {
  protected:
    // Runs once per suite, before the first fixture is built. CipherLoad inherits it and so runs
    // it again for its own suite.
    static void SetUpTestSuite() { qzInitLocale(false); }
    void SetUp() override {
        x509 = testsupport::FakeCertificate::create(1, "CN=Issuer", "\x10\x20");
        pgp = testsupport::FakeCertificate::create(2, "pgp-issuer", "\x30");
        search->known = {x509, pgp};
    }
    QzPtr<testsupport::FakeCommonOptionData> cli =
        testsupport::FakeCommonOptionData::create(Qz_OPTION_CLI);
    QzPtr<testsupport::FakeCommonOptionData> gui =
        testsupport::FakeCommonOptionData::create(Qz_OPTION_GUI);
    QzPtr<testsupport::FakeProfileCertificates> search =
        testsupport::FakeProfileCertificates::create();
    QzPtr<testsupport::FakeCertificate> x509, pgp;
};

// The default options 0x4100 are saved as 0x0 because both set bits travel as attributes of their
// own, smart_card and win2k. A reader has to merge the three attributes to get the word back. The
// second half shows that reset() with the GUI data replaces the constructor's cipher, length and
// options.
TEST_F(SecurityProfileTest, EncryptDefaultsAndTheirSavedForm) {
    EncryptProfileData p(false);
    EXPECT_EQ(p.algorithm, 1u);
    EXPECT_EQ(p.keyLength, 0u);
    EXPECT_EQ(p.options, 0x4100u);
    QzPtr<QzXMLElement> e = newElement("encrypt_profile");
    p.saveXML(e.get(), 0);
    EXPECT_STREQ(e->getAttributeValue("alg"), "korvane");
    EXPECT_STREQ(e->getAttributeValue("length"), "0");
    EXPECT_STREQ(e->getAttributeValue("options"), "0x0");
    EXPECT_STREQ(e->getAttributeValue("smart_card"), "1");
    EXPECT_STREQ(e->getAttributeValue("win2k"), "1");
    EncryptProfileData g(true);
    g.reset(gui.get());
    EXPECT_EQ(g.algorithm, 0x6610u);
    EXPECT_EQ(g.keyLength, 256u);
    EXPECT_EQ(g.options, 0x4103u);
}

struct CipherCase {
    bool openPGP;
    char const* xml;
    unsigned int algorithm;
    unsigned int keyLength;
    // Equals the options of a fresh profile, so a row names this field only when its XML changes
    // the word.
    unsigned int options = 0x4100;
    // Null skips the save check. Rows set it where the spelling written back matters.
    char const* savedAlg = nullptr;
};

class CipherLoad : public SecurityProfileTest, public testing::WithParamInterface<CipherCase> {};

// Loads one row into a fresh profile and checks the resolved number, not the name: "aes" with
// length 192 becomes 0x660F, while "AES" without a length becomes 0x6610 with 256 bits. Names are
// matched without regard to case and saved in one spelling, so "aes" comes back as "AES".
TEST_P(CipherLoad, KeyLengthPicksTheAlgorithm) {
    CipherCase const& c = GetParam();
    EncryptProfileData p(c.openPGP);
    // The temporary pointer from elementOf lives until the end of this statement, which is long
    // enough for the load. Keeping the raw pointer for a later statement would leave it dangling.
    p.loadXML(elementOf(c.xml).get(), cli.get(), 0);
    EXPECT_EQ(p.algorithm, c.algorithm) << c.xml;
    EXPECT_EQ(p.keyLength, c.keyLength) << c.xml;
    EXPECT_EQ(p.options, c.options) << c.xml;
    if (c.savedAlg) {
        QzPtr<QzXMLElement> e = newElement("encrypt_profile");
        p.saveXML(e.get(), 0);
        EXPECT_STREQ(e->getAttributeValue("alg"), c.savedAlg) << c.xml;
    }
}

// An unknown name such as "rot13" falls back to algorithm 1 with length 0 instead of failing. The
// options rows show masking as well: with "korvane", options 3 leaves only the default 0x4100, and
// with "AE2", 0x12 loses bit 0x10 while the two zero attributes clear 0x4100, leaving 0x2.
INSTANTIATE_TEST_SUITE_P(
    Table, CipherLoad,
    testing::Values(
        CipherCase{.openPGP = true,
                   .xml = "<e alg=\"korvane\" length=\"128\"/>",
                   .algorithm = 0x660E,
                   .keyLength = 128},
        CipherCase{
            .openPGP = false, .xml = "<e alg=\"AES\"/>", .algorithm = 0x6610, .keyLength = 256},
        CipherCase{.openPGP = false,
                   .xml = "<e alg=\"aes\" length=\"192\"/>",
                   .algorithm = 0x660F,
                   .keyLength = 192,
                   .savedAlg = "AES"},
        CipherCase{.openPGP = false,
                   .xml = "<e alg=\"3DES\" length=\"112\"/>",
                   .algorithm = 0x6609,
                   .keyLength = 112,
                   .savedAlg = "3DES"},
        CipherCase{.openPGP = false,
                   .xml = "<e alg=\"korvane\" options=\"3\"/>",
                   .algorithm = 1,
                   .keyLength = 0},
        CipherCase{.openPGP = false,
                   .xml = "<e alg=\"AE2\" options=\"0x12\" smart_card=\"0\" win2k=\"0\"/>",
                   .algorithm = 3,
                   .keyLength = 0,
                   .options = 0x2},
        CipherCase{.openPGP = false, .xml = "<e alg=\"rot13\"/>", .algorithm = 1, .keyLength = 0}));

// Loading repairs the limits instead of rejecting them. The minimum is held within 1 to 260, then
// raised to the sum of the four character class minimums, and the maximum is raised to meet it.
// Four classes of 4 lift a minimum of 8 to 16; a maximum of 5 becomes 8 because the default
// minimum is 8.
TEST_F(SecurityProfileTest, PasswordRulesStayConsistent) {
    struct {
        char const* xml;
        unsigned int min, max;
    } const rows[] = {
        {"<e min_pwd_len=\"0\"/>", 1, 260},
        {"<e min_pwd_len=\"300\"/>", 260, 260},
        {"<e max_pwd_len=\"5\"/>", 8, 8},
        {"<e min_pwd_len=\"8\" min_pwd_ucase=\"4\" min_pwd_lcase=\"4\" min_pwd_digit=\"4\" "
         "min_pwd_symbol=\"4\"/>",
         16, 260},
        // A minimum raised above the maximum raises the maximum with it.
        {"<e max_pwd_len=\"10\" min_pwd_ucase=\"6\" min_pwd_digit=\"6\"/>", 12, 12},
        {"<e/>", 8, 260},
    };
    // A new profile for each row keeps limits from an earlier row out of the next result.
    for (auto const& r : rows) {
        EncryptProfileData p(false);
        p.loadXML(elementOf(r.xml).get(), cli.get(), 0);
        EXPECT_EQ(p.minPasswordLength, r.min) << r.xml;
        EXPECT_EQ(p.maxPasswordLength, r.max) << r.xml;
        // Holds for the listed numbers anyway; it states the invariant that a newly added row must
        // keep too.
        EXPECT_LE(p.minPasswordLength, p.maxPasswordLength) << r.xml;
    }
}

// What a profile's element holds after a load and a save into a new
// element: every setting in the file's order, each read by its own rule.
TEST_F(SecurityProfileTest, LoadedSettingsSaveInTheFilesOrder) {
    // In the second row 0xff03 is saved as 0xbe03, since 0x4100 moves to smart_card and win2k;
    // 0x12345 keeps its low 16 bits, 0x2345; and the maximum of 1 rises to the minimum of 2. In
    // the last row methods stays 0xe although no address was taken: load and save keep the bit,
    // and only initOptions drops it.
    struct {
        bool sign;
        char const* xml;
        char const* saved;
    } const rows[] = {
        {false, "<e/>",
         "<e name=\"{1540-default}\" description=\"{1541-default}\" alg=\"korvane\" "
         "length=\"0\" flags=\"0x0\" options=\"0x0\" smart_card=\"1\" win2k=\"1\" "
         "strict_flags=\"0xff\" crl_flags=\"0x2\" enforce_pwd=\"1\" min_pwd_len=\"8\" "
         "max_pwd_len=\"260\" min_pwd_ucase=\"0\" min_pwd_lcase=\"0\" min_pwd_digit=\"0\" "
         "min_pwd_symbol=\"0\" pwd_ucase_opt=\"0x0\" pwd_lcase_opt=\"0x0\" "
         "pwd_digit_opt=\"0x0\" pwd_symbol_opt=\"0x0\" max_pwd_repeat=\"0\" passphrase=\"\" "
         "key_passphrase=\"\"/>"},
        // Unreadable numbers keep the defaults; the rule words keep 16 bits.
        {false,
         "<e alg=\"AES\" length=\"192\" flags=\"0x11\" options=\"0xff03\" smart_card=\"!\" "
         "win2k=\"0\" strict_flags=\"!\" crl_flags=\"3\" enforce_pwd=\"0\" min_pwd_len=\"2\" "
         "max_pwd_len=\"1\" min_pwd_ucase=\"1\" pwd_ucase_opt=\"0x12345\" "
         "pwd_digit_opt=\"!\" max_pwd_repeat=\"3\"/>",
         "<e name=\"{1540-default}\" description=\"{1541-default}\" alg=\"AES\" "
         "length=\"192\" flags=\"0x11\" options=\"0xbe03\" smart_card=\"1\" win2k=\"0\" "
         "strict_flags=\"0xff\" crl_flags=\"0x3\" enforce_pwd=\"0\" min_pwd_len=\"2\" "
         "max_pwd_len=\"2\" min_pwd_ucase=\"1\" min_pwd_lcase=\"0\" min_pwd_digit=\"0\" "
         "min_pwd_symbol=\"0\" pwd_ucase_opt=\"0x2345\" pwd_lcase_opt=\"0x0\" "
         "pwd_digit_opt=\"0x0\" pwd_symbol_opt=\"0x0\" max_pwd_repeat=\"3\" passphrase=\"\" "
         "key_passphrase=\"\"/>"},
        {true, "<e/>",
         "<e methods=\"0x6\" hash=\"sha256\" flags=\"0x0\" strict_flags=\"0xff\" "
         "timestamp_url=\"\"/>"},
        // A plain address is not taken; an unknown hash keeps the default.
        {true,
         "<e methods=\"0xe\" hash=\"nope\" flags=\"3\" strict_flags=\"!\" "
         "timestamp_url=\"http://x\"/>",
         "<e methods=\"0xe\" hash=\"sha256\" flags=\"0x3\" strict_flags=\"0xff\" "
         "timestamp_url=\"\"/>"},
    };
    for (auto const& r : rows) {
        // The target is a new element, so the text compared holds only what saveXML wrote and
        // nothing left over from the input.
        QzPtr<QzXMLElement> e = newElement("e");
        if (r.sign) {
            SignProfileData p(false);
            p.loadXML(elementOf(r.xml).get(), cli.get(), 0);
            p.saveXML(e.get(), 0);
        } else {
            EncryptProfileData p(false);
            p.loadXML(elementOf(r.xml).get(), cli.get(), 0);
            p.saveXML(e.get(), 0);
        }
        // The whole text is compared, so attribute order counts. A new setting needs its place in
        // each expected string of its profile kind.
        EXPECT_EQ(textOf(e.get()), r.saved) << r.xml;
    }
}

// Most fields get values unlike the defaults, so one that is not saved or not loaded shows up as a
// difference in b.
TEST_F(SecurityProfileTest, EncryptFieldsAndSecretsSaveAndLoadBackEqual) {
    EncryptProfileData a(false);
    a.algorithm = 0x6801;
    a.keyLength = 128;
    // Saved as 0xbe03 with smart_card and win2k both 1, then merged back to 0xff03 on load.
    a.options = 0xFF03;
    a.flags = 0xDEAD;
    a.strictFlags = 0;
    a.crlFlags = 0xFFFFFFFF;
    a.enforcePassword = false;
    a.minPasswordLength = 10;
    a.maxPasswordLength = 200;
    // The four minimums add up to 10, exactly the minimum length set above. A larger sum would
    // make the load raise that length, and the comparison with a would fail.
    a.minUpperCase = 1;
    a.minLowerCase = 2;
    a.minDigits = 3;
    a.minSymbols = 4;
    a.upperCaseOptions = 0xFFFF;
    a.symbolOptions = 0x1234;
    a.maxRepeat = 3;
    a.personalFilterIssuer = L"O=Example \u00e9";
    a.personalFilterSubject = L"CN=Me";
    // Quotes, markup characters and a two-byte UTF-8 letter check that the stored form survives
    // XML. The phrase is passed with its size, so the whole byte sequence counts.
    std::string const secret = "s3cret\"phrase' <&> \xC3\xA9";
    a.setPassphrase(reinterpret_cast<unsigned char const*>(secret.data()),
                    static_cast<unsigned int>(secret.size()));
    a.setKeyPassphrase(reinterpret_cast<unsigned char const*>("k"), 1);
    a.setRecipient(search.get(), x509.get());
    QzPtr<QzXMLElement> e = newElement("encrypt_profile");
    a.saveXML(e.get(), 0);
    std::string text = textOf(e.get());
    // The searched parts contain no character that XML escapes, so a plain copy of either value
    // would be found here.
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("Example"), std::string::npos) << text;
    // b begins with defaults and receives a's values only through the saved element.
    EncryptProfileData b(false);
    b.loadXML(reparsed(e.get()).get(), cli.get(), 0);
    EXPECT_EQ(b.algorithm, a.algorithm);
    EXPECT_EQ(b.keyLength, a.keyLength);
    EXPECT_EQ(b.options, a.options);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.strictFlags, a.strictFlags);
    EXPECT_EQ(b.crlFlags, a.crlFlags);
    EXPECT_EQ(b.enforcePassword, a.enforcePassword);
    EXPECT_EQ(b.minPasswordLength, a.minPasswordLength);
    EXPECT_EQ(b.maxPasswordLength, a.maxPasswordLength);
    // Packs four fields into one number: 1 + 20 + 300 + 4000 = 4321. Each must stay below 10 for a
    // swapped pair to be visible.
    EXPECT_EQ(b.minUpperCase + b.minLowerCase * 10 + b.minDigits * 100 + b.minSymbols * 1000,
              4321u);
    EXPECT_EQ(b.upperCaseOptions, 0xFFFFu);
    EXPECT_EQ(b.symbolOptions, 0x1234u);
    EXPECT_EQ(b.maxRepeat, 3u);
    EXPECT_EQ(wide(b.personalFilterIssuer), L"O=Example \u00e9");
    EXPECT_EQ(wide(b.personalFilterSubject), L"CN=Me");
    QzBuffer plain;
    b.getPassphrase(plain);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.getData()), plain.getSize()), secret);
    // The buffer still holds the longer passphrase, so a size of 1 also proves that the call
    // replaces the content and does not append to it.
    b.getKeyPassphrase(plain);
    EXPECT_EQ(plain.getSize(), 1u);
    // The profile keeps issuer and serial, not the certificate, so the object is looked up again
    // through the search. That lookup passes flags 3, where the signing profile's passes 1.
    EXPECT_EQ(b.getRecipient(search.get()), x509.get());
    EXPECT_EQ(search->lastFlags, 3u);
}

// Flag 0x10 on saveXML leaves out the passphrases and the certificate identity, for encryption and
// signing profiles alike.
TEST_F(SecurityProfileTest, APolicyDocumentHoldsNoSecretAndNoIdentity) {
    QzPtr<QzXMLElement> e = newElement("encrypt_profile");
    EncryptProfileData a(false);
    a.setPassphrase(reinterpret_cast<unsigned char const*>("secret"), 6);
    a.setKeyPassphrase(reinterpret_cast<unsigned char const*>("key"), 3);
    a.setRecipient(search.get(), x509.get());
    a.saveXML(e.get(), 0);
    ASSERT_TRUE(e->getAttributeValue("passphrase"));
    // Saves into the element that already holds the secrets. Merely not writing them would leave
    // the old attributes in place, so this mode has to remove them. The assertion before it proves
    // there was something to remove.
    a.saveXML(e.get(), 0x10);
    // Checks that the attribute is absent, not just empty: an ordinary save without a passphrase
    // still writes passphrase="".
    EXPECT_FALSE(e->findAttribute("passphrase"));
    EXPECT_FALSE(e->findAttribute("key_passphrase"));
    EXPECT_FALSE(e->findElement("cert_id"));
    SignProfileData s(false);
    s.setCertificate(search.get(), x509.get());
    QzPtr<QzXMLElement> se = newElement("sign_profile");
    s.saveXML(se.get(), 0x10);
    EXPECT_FALSE(se->findElement("cert_id"));
}

TEST_F(SecurityProfileTest, TheLastCertIdWinsAndOneIsSaved) {
    EncryptProfileData p(false);
    // doc is kept in a variable because the element used below belongs to this document.
    QzPtr<QzXMLElement> doc = qzCreateXMLDocument(
        "<encrypt_profile><cert_id issuer=\"aXNz\" serial=\"AQ==\"/><cert_id "
        "issuer=\"Q049SXNzdWVy\" "
        "serial=\"ECA=\"/></encrypt_profile>");
    QzPtr<QzXMLElement> e = doc->findElement("encrypt_profile");
    p.loadXML(e.get(), cli.get(), 0);
    EXPECT_EQ(p.getRecipient(search.get()), x509.get());
    // Writes back into the element it was loaded from, so both old cert_id children have to give
    // way to the single new one.
    p.saveXML(e.get(), 0);
    EXPECT_EQ(e->getElementCount(), 1u);
}

// One item is passed through all the initOptions calls, so each step also shows what a profile
// does to values left by the step before. A fresh item per step would hide a stale recipient list.
TEST_F(SecurityProfileTest, EncryptFillsTheItemOptionsOrRefusesAMissingRecipient) {
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    EncryptProfileData traditional(false);
    traditional.initOptions(search.get(), nullptr, item.get(), 0);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), Qz_ENCRYPT_TRADITIONAL);

    EncryptProfileData aes(false);
    aes.reset(gui.get());  // AES 256, passphrase and recipient
    // Drops bit 0x1 from the 0x4103 that reset() sets, so this profile works with its recipient
    // alone.
    aes.options = 0x4102;
    aes.setRecipient(search.get(), x509.get());
    aes.initOptions(search.get(), nullptr, item.get(), 0);
    EXPECT_TRUE(item->getRecipientList());
    unsigned int bits = 0;
    EXPECT_EQ(static_cast<unsigned int>(item->getEncryptMethod(&bits, nullptr)), 0x6610u);

    EncryptProfileData lost(false);
    lost.reset(gui.get());
    // Set directly, because setRecipient needs a certificate object and this identity must match
    // none that the search knows.
    lost.recipientIssuer.assign("nobody", 6);
    lost.recipientSerial.assign("\x01", 1);
    try {
        lost.initOptions(search.get(), nullptr, item.get(), 0);
        // FAIL returns from the test, so the steps below run only if the exception was thrown.
        FAIL() << "a recipient that cannot be found must not leave the earlier list";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::MissingObject);
    }
    // A profile that names no recipient of its own leaves the list to the
    // run's recipients.
    EncryptProfileData none(false);
    none.reset(gui.get());
    none.options = 0x4102;
    none.initOptions(search.get(), nullptr, item.get(), 0);
    // A list was set on this same item earlier, so the profile must end with none there, not
    // simply leave the list alone.
    EXPECT_FALSE(item->getRecipientList());
    // The OpenPGP profile takes keys only.
    EncryptProfileData keys(true);
    // A certificate of the wrong kind raises no error; the stored issuer just stays empty.
    keys.setRecipient(search.get(), x509.get());
    EXPECT_EQ(keys.recipientIssuer.getSize(), 0u);
    keys.setRecipient(search.get(), pgp.get());
    EXPECT_EQ(keys.getRecipient(search.get()), pgp.get());
}

TEST_F(SecurityProfileTest, SignDefaultsToSHA256AndSavesItsForm) {
    SignProfileData p(false);
    EXPECT_EQ(p.hashAlgorithm, QzSignHash::SHA256);
    QzPtr<QzXMLElement> e = newElement("sign_profile");
    p.saveXML(e.get(), 0);
    EXPECT_EQ(textOf(e.get()),
              "<sign_profile methods=\"0x6\" hash=\"sha256\" flags=\"0x0\" strict_flags=\"0xff\" "
              "timestamp_url=\"\"/>");
}

TEST_F(SecurityProfileTest, SignFieldsSaveAndLoadBackEqual) {
    SignProfileData a(false);
    // 0xE is the default 0x6 plus bit 0x8, the timestamp bit.
    a.methods = 0xE;
    a.hashAlgorithm = QzSignHash::SHA512;
    a.flags = 7;
    a.strictFlags = 1;
    a.timestampURL = L"https://tsa.example.test/\u00e9?a=1&b=2";
    a.personalFilterIssuer = L"O=X";
    a.setCertificate(search.get(), x509.get());
    QzPtr<QzXMLElement> e = newElement("sign_profile");
    a.saveXML(e.get(), 0);
    // The address is not saved in readable form. The loader ignores a plain one, so a plain
    // address typed into the attribute gives an empty timestampURL.
    EXPECT_EQ(textOf(e.get()).find("tsa.example"), std::string::npos);
    SignProfileData b(false);
    b.loadXML(reparsed(e.get()).get(), cli.get(), 0);
    EXPECT_EQ(b.methods, a.methods);
    EXPECT_EQ(b.hashAlgorithm, a.hashAlgorithm);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.strictFlags, a.strictFlags);
    EXPECT_EQ(wide(b.timestampURL), wide(a.timestampURL));
    EXPECT_EQ(wide(b.personalFilterIssuer), L"O=X");
    EXPECT_EQ(wide(b.personalFilterSubject), L"");
    EXPECT_EQ(b.getCertificate(search.get()), x509.get());
    EXPECT_EQ(search->lastFlags, 1u);
}

// Bad values fall back without an exception: an unknown hash leaves SHA256 and a plain address is
// dropped even with an https scheme. Names match in upper case, and "x7" is read as 7.
TEST_F(SecurityProfileTest, SignReadsLeniently) {
    SignProfileData p(false);
    p.loadXML(
        elementOf("<sign_profile hash=\"whirlpool\" timestamp_url=\"HTTPS://tsa.example\"/>").get(),
        cli.get(), 0);
    EXPECT_EQ(p.hashAlgorithm, QzSignHash::SHA256);
    EXPECT_TRUE(p.timestampURL.isEmpty());
    p.loadXML(elementOf("<sign_profile hash=\"MD5\" strict_flags=\"x7\"/>").get(), cli.get(), 0);
    EXPECT_EQ(p.hashAlgorithm, QzSignHash::MD5);
    EXPECT_EQ(p.strictFlags, 7u);
}

TEST_F(SecurityProfileTest, SignFillsTheOptions) {
    QzPtr<QzArchiveOptions> archive = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    SignProfileData p(false);
    p.setCertificate(search.get(), x509.get());
    p.methods = 0xE;  // no address: the timestamp bit goes
    p.initOptions(search.get(), archive.get(), item.get(), 0);
    // 0xE without bit 0x8 is 6, and archive and item receive the same value.
    EXPECT_EQ(archive->getAuthMethod(), 6u);
    EXPECT_EQ(item->getAuthMethod(), 6u);
    EXPECT_EQ(archive->getSignatureCount(), 1u);
    unsigned short hash = 0;
    EXPECT_EQ(item->getSignature(0, &hash, nullptr).get(), x509.get());
    EXPECT_EQ(hash, QzSignHash::SHA256);
    p.methods = 2;
    QzPtr<QzItemOptions> alone = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    // With no archive passed, methods 2 is accepted. The same value together with an archive is an
    // error, as the next test shows.
    p.initOptions(search.get(), nullptr, alone.get(), 0);
    EXPECT_EQ(alone->getAuthMethod(), 2u);
}

// initOptions throws when a profile asks for signing that cannot take place, so a caller never
// gets an unsigned archive without notice. Only methods 0 means that no signature is wanted.
TEST_F(SecurityProfileTest, ASigningProfileThatWouldSignNothingIsAnError) {
    QzPtr<QzArchiveOptions> archive = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    QzPtr<QzItemOptions> item = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    SignProfileData p(false);
    p.setCertificate(search.get(), x509.get());
    p.methods = 2;
    EXPECT_THROW(p.initOptions(search.get(), archive.get(), item.get(), 0), QzException);
    // The default methods value is 6, so signing is requested here although no certificate was
    // set.
    SignProfileData none(false);  // no signer at all
    try {
        none.initOptions(search.get(), archive.get(), item.get(), 0);
        FAIL() << "signing without a signer must fail";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::MissingObject);
    }
    // Back to a value that works with this signer, so the exception below can come only from the
    // hash. MD5 can be loaded from a document but is refused when the options are filled.
    p.methods = 6;
    p.hashAlgorithm = QzSignHash::MD5;
    EXPECT_THROW(p.initOptions(search.get(), archive.get(), item.get(), 0), QzException);
    // Nothing asked: nothing signed, no error.
    SignProfileData off(false);
    off.methods = 0;
    // This profile has no signer either; with methods 0 that is no error. Both objects went
    // through the failed calls above and must still read 0 afterwards.
    off.initOptions(search.get(), archive.get(), item.get(), 0);
    EXPECT_EQ(archive->getAuthMethod(), 0u);
    EXPECT_EQ(item->getAuthMethod(), 0u);
}

// setCertificate accepts only the kind that fits the profile. Another kind leaves no signer and
// does not throw, so the mistake surfaces later, in initOptions. A refused certificate does not
// stop a fitting one from being set next.
TEST_F(SecurityProfileTest, SignersOfTheWrongKindAreCleared) {
    SignProfileData x(false);
    x.setCertificate(search.get(), pgp.get());
    EXPECT_EQ(x.getCertificate(search.get()), nullptr);
    SignProfileData k(true);
    k.setCertificate(search.get(), x509.get());
    EXPECT_EQ(k.signerIssuer.getSize(), 0u);
    k.setCertificate(search.get(), pgp.get());
    EXPECT_EQ(k.getCertificate(search.get()), pgp.get());
}

}  // namespace
