// Key rings GnuPG exported as certificate stores: public and secret rings
// (with and without a passphrase), binary and armoured, read directly, as
// certificate files and as the OpenPGP payload of a certificate container,
// give PGPCert keys with what their self-signatures say; a secret key
// unlocks only with its passphrase from the key-password listener.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/pkcs7.h>

#include <ctime>
#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreCollection.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPCert.h"
#include "openpgp/PGPKeyRingStore.h"
#include "tests/openpgp/PGPKeyPeers.h"
#include "tests/openpgp/PGPMessages.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestEnvironment.h"

namespace {

using pgptest::GnupgKeys;

// Hands ring to qzLoadKeyRing with the program's session; callers here leave type at 0x20. The
// length goes out as 32 bits and data() with it, so a binary ring may hold zero octets.
QzCertificateStorePtr storeOf(std::string const& ring, uint32_t type = 0x20) {
    return qzLoadKeyRing(testsupport::programSession().get(),
                         reinterpret_cast<unsigned char const*>(ring.data()),
                         static_cast<uint32_t>(ring.size()), type);
}

// What the tests compare about one key, copied out of its certificate so that the list outlives
// the iterator and the certificates it handed out. A primary key and its subkey share the display
// name, so primary is needed to tell them apart.
struct Seen {
    std::wstring name;
    bool primary;
    bool encrypts;
    bool signs;
    bool secret;
    // The bits check() answered while the list was made; a later change to the key does not show
    // here.
    unsigned int status;
};

// Walks the store until next() gives null and copies out what the tests look at. A certificate
// that is not an OpenPGP key fails the test, so a store that also holds X.509 certificates has to
// be listed with OpenPGPOnly, as identitiesOf does.
std::vector<Seen> keysOf(QzCertificateStore* store, unsigned int flags = QzIterFlag::Disabled) {
    std::vector<Seen> seen;
    QzCertificateIteratorPtr each = store->getIterator(flags);
    while (QzCertificatePtr certificate = each->next()) {
        PGPCert* const key = qzPGPCert(certificate.get());
        EXPECT_NE(key, nullptr);
        // EXPECT_NE above only records the failure and goes on, so the null has to be stepped over
        // here before key is used.
        if (!key) continue;
        EXPECT_EQ(key->getType(), QzCertKind::OpenPGP);
        QzString name;
        key->getText(name, QzCertProp::DisplayName);
        // name is a local of this turn of the loop; c_str() builds a std::wstring of its own from
        // it.
        seen.push_back({name.c_str(), key->key().isPrimary(), key->isEncryptionKey(),
                        key->isSigningKey(), key->hasPrivateKey(), key->check(0, nullptr)});
    }
    return seen;
}

Seen const* find(std::vector<Seen> const& keys, wchar_t const* user, bool primary) {
    for (Seen const& key : keys)
        if (key.name.find(user) != std::wstring::npos && key.primary == primary) return &key;
    return nullptr;
}

// A PKCS#7 container without certificates whose inner data is payload.
std::string containerOf(std::string const& payload) {
    // The outer structure is signed data without signers, the usual shape of a file that merely
    // carries certificates; the payload goes where the signed content would stand.
    PKCS7* const p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    // PKCS7_content_new made this octet string along with the inner data structure. It belongs to
    // p7, which frees it, and ASN1_OCTET_STRING_set copies the payload into it.
    ASN1_OCTET_STRING* const inner = p7->d.sign->contents->d.data;
    ASN1_OCTET_STRING_set(inner, reinterpret_cast<unsigned char const*>(payload.data()),
                          static_cast<int>(payload.size()));
    // A null pointer makes i2d_PKCS7 allocate the buffer itself; given a buffer, it would write
    // there and move the pointer past the end. The buffer is OpenSSL's and goes back through
    // OPENSSL_free, after its bytes are copied.
    unsigned char* der = nullptr;
    int const length = i2d_PKCS7(p7, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    PKCS7_free(p7);
    return bytes;
}

// Loads four exports of the same keys through storeOf and checks usage, revocation and the
// presence of secrets in what keysOf lists.
TEST(PGPKeyRingStorePeerTest, ExportedRingsLoadAsStoresOfTheirKeys) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    std::string const armoured = keys->run({"--armor", "--export"});
    struct Row {
        char const* what;
        std::string ring;
        bool secret;
    } const rows[] = {
        {"public, binary", keys->publicRing(), false},
        {"public, armoured", armoured, false},
        {"secret without a passphrase", keys->secretRing(pgptest::kRsaUser), true},
        {"secret under a passphrase", keys->secretRing(pgptest::kDsaUser), true},
    };
    for (Row const& row : rows) {
        QzCertificateStorePtr const store = storeOf(row.ring);
        std::vector<Seen> const seen = keysOf(store.get());
        // True for both public rows, which hold the RSA key beside the others, and for the row
        // whose bytes equal a fresh export of the RSA secret key. The DSA ring has no RSA user, so
        // find would give null there; that row gets the check on secret at the end of the loop.
        bool const rsa = row.ring == keys->secretRing(pgptest::kRsaUser) || !row.secret;
        if (rsa) {
            Seen const* const primary = find(seen, L"rsa@velborc.test", true);
            Seen const* const subkey = find(seen, L"rsa@velborc.test", false);
            // The pointers are used right below, so a missing key has to end the test here.
            ASSERT_TRUE(primary && subkey) << row.what;
            EXPECT_TRUE(primary->signs && !primary->encrypts) << row.what;
            // Signing and encrypting are expected on different keys: GnupgKeys made the primary
            // for "sign" and the subkey for "encr".
            EXPECT_TRUE(subkey->encrypts && !subkey->signs) << row.what;
            EXPECT_EQ(primary->secret, row.secret) << row.what;
        }
        // The secret rings are exported for one user each, neither of them the revoked one, so the
        // revoked key is looked for in the public rows.
        if (!row.secret) {
            // The revoked key is marked and signs nothing.
            Seen const* const revoked = find(seen, L"revoked@velborc.test", true);
            ASSERT_NE(revoked, nullptr) << row.what;
            EXPECT_TRUE(revoked->status & QzCertStatus::Revoked);
            EXPECT_FALSE(revoked->signs);
        }
        // Subkeys are held to this as well as primaries. In the DSA row no passphrase has been
        // given, and the keys are still expected to report a private key: having one and having it
        // unlocked are different things, the second being what unlock() is for.
        for (Seen const& key : seen)
            EXPECT_EQ(key.secret, row.secret) << row.what;
    }
}

// Brings the same public keys in by two other ways, an armoured file and the payload of a PKCS#7
// container, and compares the number of keys with a ring read directly.
TEST(PGPKeyRingStorePeerTest, CertificateFilesAndContainersCarryKeyRings) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    QzSessionPtr const session = testsupport::programSession();
    std::string const path = keys->file("ring.asc", keys->run({"--armor", "--export"}));
    // The loader takes a wide path, so the UTF-8 path from the GnuPG home is converted first. The
    // QzString is a temporary that lives until the call returns.
    QzCertificateStorePtr const file = qzCreateCertificateFromFile(
        session.get(),
        QzString(path.c_str(), static_cast<unsigned int>(path.size()), QZ_CP_UTF8).c_str(),
        nullptr);
    // Listed with OpenPGPOnly, while the direct ring below is listed with the default flags; the
    // ring holds no X.509 certificates, so both counts have to agree.
    std::vector<Seen> const fromFile = keysOf(file.get(), QzIterFlag::OpenPGPOnly);
    EXPECT_NE(find(fromFile, L"dsa@velborc.test", true), nullptr);
    EXPECT_EQ(fromFile.size(), keysOf(storeOf(keys->publicRing()).get()).size());

    QzPtr<CertStoreCollection, CertStoreCollection> const container =
        CertStoreCollection::create(session.get(), 0);
    std::string const der = containerOf(keys->publicRing());
    container->load(der.data(), static_cast<unsigned int>(der.size()), 0);
    std::vector<Seen> const fromContainer = keysOf(container.get());
    // A subkey is asked for here, so a container that gave up nothing but primary keys would fail.
    EXPECT_NE(find(fromContainer, L"rsa@velborc.test", false), nullptr);
    EXPECT_EQ(fromContainer.size(), fromFile.size());
    // Damaged key data in the payload is an error, not an empty store.
    std::string ring = keys->publicRing();
    // Cut before the container is built: containerOf wraps the half ring anew, so the DER is well
    // formed and the error can come only from the key data inside it.
    ring.resize(ring.size() / 2);
    std::string const cut = containerOf(ring);
    EXPECT_THROW(container->load(cut.data(), static_cast<unsigned int>(cut.size()), 0),
                 QzException);
}

// Tries to unlock one key of one store with three sets of answers. The store is shared by the
// rows, so each turn has to leave the key locked for the next.
TEST(PGPKeyRingStorePeerTest, SecretKeysUnlockOnlyWithTheirPassphrase) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    QzSessionPtr const session = testsupport::programSession();
    QzCertificateStorePtr const store = storeOf(keys->secretRing(pgptest::kDsaUser));
    // No answer, wrong answers throughout, and the right passphrase in second place; the last row
    // unlocks only if a wrong answer leads to another question.
    struct Row {
        std::vector<std::string> answers;
        bool unlocks;
    } const rows[] = {
        {{}, false},
        {{"wrong", "also wrong", "still wrong"}, false},
        {{"wrong", pgptest::kKeyPassphrase}, true},
    };
    for (Row const& row : rows) {
        QzPtr<testsupport::PasswordListenerDouble> const listener(
            new testsupport::PasswordListenerDouble(row.answers));
        // The session gets a bare pointer, while listener holds the object for this turn of the
        // loop; the next turn puts its own listener in place before it unlocks.
        session->setKeyPasswordListener(listener.get());
        // A new iterator for each row, so that next() starts over and gives the first key again.
        QzCertificateIteratorPtr each = store->getIterator(QzIterFlag::WithKey);
        QzCertificatePtr const first = each->next();
        PGPCert* const key = qzPGPCert(first.get());
        ASSERT_NE(key, nullptr);
        // Cleared before the attempt so that a private key already unlocked cannot stand in for
        // the answers, and once more afterwards so that none stays behind in the shared store.
        key->clearPrivateKey();
        EXPECT_EQ(key->unlock(session.get()), row.unlocks);
        key->clearPrivateKey();
    }
    // storeOf loads with the session from programSession too, so the listener of this test is
    // taken out of it before the test ends.
    session->setKeyPasswordListener(nullptr);
}

}  // namespace

namespace {

// A key with the user IDs One and Two, a revoked third, and an encryption
// subkey, made by gpg in a home of its own.
std::string multiUserRing(testsupport::GnupgHome& home) {
    // Runs gpg and puts its error output into the test's failure message. The result lets the
    // steps below stop at the first one that fails; multiUserRing then returns an empty ring,
    // which both callers assert against.
    auto const ok = [&](std::vector<std::string> const& args) {
        testsupport::RunResult const r = home.gpg(args);
        EXPECT_EQ(r.status, 0) << testsupport::readFile(home.path("gpg-errors"));
        return r.status == 0;
    };
    if (!ok({"--passphrase", "", "--quick-gen-key", "Multi One <one@velborc.test>", "rsa2048",
             "sign", "never"}))
        return {};
    std::string const listing = home.gpg({"--with-colons", "--list-keys", "one@velborc.test"}).out;
    // In gpg's colon listing the fingerprint is the tenth field of the fpr record. The text
    // searched for is 13 characters long (line end, "fpr", nine colons), so the 40 hexadecimal
    // digits start at at + 13. The key has no subkey yet, so the first match can be only the
    // primary key.
    size_t const at = listing.find("\nfpr:::::::::");
    if (at == std::string::npos) return {};
    std::string const fingerprint = listing.substr(at + 13, 40);
    // The steps run in order and stop at the first failure: the third user ID has to be added
    // before it can be revoked.
    if (!ok({"--quick-add-uid", fingerprint, "Multi Two <two@velborc.test>"}) ||
        !ok({"--quick-add-uid", fingerprint, "Multi Gone <gone@velborc.test>"}) ||
        !ok({"--quick-revoke-uid", fingerprint, "Multi Gone <gone@velborc.test>"}) ||
        !ok({"--passphrase", "", "--quick-add-key", fingerprint, "rsa2048", "encr", "never"}))
        return {};
    return home.gpg({"--export", fingerprint}).out;
}

}  // namespace

// Checks how one ring with several user IDs turns into certificates: their number, order, names
// and equality.
TEST(PGPKeyRingStorePeerTest, EachUserIdOfAKeyIsACertificateOfItsOwn) {
    VELBORC_REQUIRE_GNUPG();
    testsupport::GnupgHome home;
    std::string const ring = multiUserRing(home);
    ASSERT_FALSE(ring.empty());
    // The store holds each pair of a key and a user ID.
    QzCertificateStorePtr const store = storeOf(ring);
    // Two valid user IDs times two keys, the primary and its subkey. Counting the revoked user ID
    // would give six.
    EXPECT_EQ(keysOf(store.get()).size(), 4u);
    // In ring order: the key and its subkey with the first user ID, then
    // with the second; the revoked user ID gives none. (gpg decides which
    // user ID it writes first.)
    std::vector<PGPCertPtr> const certificates = qzPGPCertsOf(PGPKeyRing::read(
        reinterpret_cast<unsigned char const*>(ring.data()), static_cast<uint32_t>(ring.size()),
        static_cast<uint64_t>(std::time(nullptr))));
    struct Expected {
        wchar_t const* name;
        wchar_t const* email;
        bool primary;
    };
    Expected const one{L"Multi One <one@velborc.test>", L"one@velborc.test", true};
    Expected const two{L"Multi Two <two@velborc.test>", L"two@velborc.test", true};
    // User ID packets hold their text in the clear, so a search through the binary ring shows
    // which of the two gpg wrote first.
    bool const oneFirst = ring.find("Multi One") < ring.find("Multi Two");
    Expected const& u1 = oneFirst ? one : two;
    Expected const& u2 = oneFirst ? two : one;
    // With Two first in the ring the list reads: Two primary, Two subkey, One primary, One subkey.
    // A subkey bears the name and address of the user ID it is paired with.
    Expected const expected[] = {u1, {u1.name, u1.email, false}, u2, {u2.name, u2.email, false}};
    // Has to stop the test on a mismatch, since the loop indexes expected by the position in
    // certificates.
    ASSERT_EQ(certificates.size(), std::size(expected));
    for (size_t i = 0; i < certificates.size(); ++i) {
        PGPCert& certificate = *certificates[i];
        QzString name;
        QzString email;
        ASSERT_TRUE(certificate.getText(name, QzCertProp::DisplayName)) << i;
        ASSERT_TRUE(certificate.getText(email, QzCertProp::Email)) << i;
        EXPECT_STREQ(name.c_str(), expected[i].name) << i;
        EXPECT_STREQ(email.c_str(), expected[i].email) << i;
        EXPECT_EQ(certificate.key().isPrimary(), expected[i].primary) << i;
        // Each answers to its own user ID only, and all to the key's ID.
        bool const isOne = expected[i].email == one.email;
        // isOne compares pointers, not text: the entries of expected copy the pointers of one and
        // two, so equal pointers mean the same user ID.
        EXPECT_EQ(certificate.hasName(L"one@velborc.test", 0), isOne) << i;
        EXPECT_EQ(certificate.hasName(L"two@velborc.test", 0), !isOne) << i;
        EXPECT_FALSE(certificate.hasName(L"gone@velborc.test", 0)) << i;
        // Taken from the certificate itself, so hasName has to accept the very text getText gives
        // for the key ID.
        QzString keyId;
        certificate.getText(keyId, QzCertProp::KeyID);
        EXPECT_TRUE(certificate.hasName(keyId.c_str(), 0)) << i << " " << keyId.c_str();
        EXPECT_EQ(certificate.isEncryptionKey(), !expected[i].primary) << i;
        EXPECT_EQ(certificate.isSigningKey(), expected[i].primary) << i;
    }
    // The same key under two user IDs is two certificates, not one.
    EXPECT_FALSE(certificates[0]->isEqual(certificates[2].get()));
    // Index 2 above is the same primary key under the second user ID. Comparing a certificate with
    // itself shows that isEqual does not simply say no.
    EXPECT_TRUE(certificates[0]->isEqual(certificates[0].get()));
}

// Keys sent with a message, before or after it, are read into the reader's
// key ring and judged as a ring's; the message's signature by that very key
// still counts for nothing, since the key vouches for itself. (The message
// is not compressed: gpg's compressed data runs to the end of the file.)
TEST(PGPKeyRingStorePeerTest, KeysMetInAMessageAreCollectedButNeverVouchForIt) {
    VELBORC_REQUIRE_GNUPG();
    testsupport::GnupgHome home;
    std::string const ring = multiUserRing(home);
    ASSERT_FALSE(ring.empty());
    std::string const data = "signed by the key that comes with it\n";
    testsupport::writeFile(home.path("data"), data);
    // The home of multiUserRing is used again because the secret key that signs lives there.
    testsupport::RunResult const signedRun =
        home.gpg({"-u", "one@velborc.test", "--compress-algo", "none", "-o", "-", "--sign",
                  home.path("data")});
    ASSERT_EQ(signedRun.status, 0) << testsupport::readFile(home.path("gpg-errors"));
    // The keys stand before the message in one string and after it in the other, so the reader has
    // to go on collecting once the signed data has ended.
    for (std::string const& message : {ring + signedRun.out, signedRun.out + ring}) {
        for (bool const seekable : {true, false}) {
            pgptest::ReadResult const read = pgptest::readMessage(message, {.seekable = seekable});
            EXPECT_EQ(read.code, 0u) << seekable;
            EXPECT_EQ(read.data, data) << seekable;
            // The signature is neither counted nor reported as an error: code is 0 above although
            // nothing vouches for the message.
            EXPECT_EQ(read.reader->getVerifiedSignatureCount(), 0u) << seekable;
            std::vector<PGPCertPtr> const& keys = read.reader->getKeyRing();
            ASSERT_EQ(keys.size(), 4u) << seekable;
            for (PGPCertPtr const& key : keys)
                EXPECT_TRUE(key->hasName(L"@velborc.test", 0));
            EXPECT_TRUE(keys[0]->key().isPrimary() && keys[0]->isSigningKey());
            // The addresses are compared: a second call has to return the same vector, so that
            // references from an earlier call stay good.
            EXPECT_EQ(&read.reader->getKeyRing(), &keys) << "made once";
        }
    }
    // Keys alone are a message without an item.
    pgptest::ReadResult const alone = pgptest::readMessage(ring);
    // The missing item is reported as an error, yet the keys read on the way stay available from
    // the reader.
    EXPECT_EQ(alone.code, QzErr::MissingObject);
    EXPECT_EQ(alone.reader->getItem(0, QzItemKind::All), nullptr);
    EXPECT_EQ(alone.reader->getKeyRing().size(), 4u);
}

namespace {

using testsupport::codeOf;

// The serial numbers of the store's X.509 certificates, in store order.
std::vector<std::string> serialsOf(QzCertificateStore* store) {
    // X509Only leaves out the OpenPGP keys a mixed container holds.
    std::vector<std::string> serials;
    QzCertificateIteratorPtr each = store->getIterator(QzIterFlag::X509Only);
    while (QzCertificatePtr certificate = each->next()) {
        QzBuffer serial;
        EXPECT_TRUE(qzBaseCert(certificate.get())->getBlob(serial, QzCertProp::Serial));
        // Built with an explicit length, since a serial number is binary and may contain zero
        // octets.
        serials.emplace_back(reinterpret_cast<char const*>(serial.getData()), serial.getSize());
    }
    return serials;
}

// What tells the store's keys apart, in store order.
std::vector<std::string> identitiesOf(QzCertificateStore* store) {
    std::vector<std::string> out;
    for (Seen const& key : keysOf(store, QzIterFlag::OpenPGPOnly | QzIterFlag::Disabled))
        out.push_back(std::string(key.name.begin(), key.name.end()) + (key.primary ? " P" : " S") +
                      (key.signs ? "s" : "") + (key.encrypts ? "e" : "") +
                      (key.secret ? " secret" : "") + " " + std::to_string(key.status));
    return out;
}

// Saves the store into a buffer of exactly sizeMax(0) octets. save() is expected to fill it
// completely, so the string has no zero octets left over at its end and can be compared or loaded
// as it is.
std::string saved(QzCertificateStore* store) {
    auto* persist = qzQuery<QzPersistMemory>(store);
    EXPECT_NE(persist, nullptr);
    std::string bytes(persist->sizeMax(0), '\0');
    EXPECT_EQ(persist->save(bytes.data(), static_cast<unsigned int>(bytes.size()), 0),
              bytes.size());
    return bytes;
}

// The inner data of a DER container.
std::string payloadOf(std::string const& der) {
    // d2i_PKCS7 moves the pointer it is given past what it read, hence a separate variable.
    auto const* p = reinterpret_cast<unsigned char const*>(der.data());
    PKCS7* const p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    std::string payload;
    // Checked from the outside in, since each pointer is valid only if the one before it is of the
    // right type. When a step fails, the payload stays empty, which the caller asserts against.
    if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign->contents &&
        PKCS7_type_is_data(p7->d.sign->contents) && p7->d.sign->contents->d.data) {
        ASN1_OCTET_STRING const* inner = p7->d.sign->contents->d.data;
        payload.assign(reinterpret_cast<char const*>(ASN1_STRING_get0_data(inner)),
                       static_cast<size_t>(ASN1_STRING_length(inner)));
    }
    // p7 is null after a failed parse; PKCS7_free accepts that. The payload was copied out before
    // this.
    PKCS7_free(p7);
    return payload;
}

// Adds the certificates of a ring one by one, so a key with a subkey reaches the container as two
// certificates.
void addKeys(CertStoreCollection* store, QzCertificateStore* ring) {
    QzCertificateIteratorPtr each = ring->getIterator(QzIterFlag::Disabled);
    while (QzCertificatePtr key = each->next())
        store->add(key.get(), QzAddMode::Always, nullptr);
}

// Saves a container of X.509 certificates and OpenPGP keys, loads it into a fresh one and compares
// both kinds, then has GnuPG and openssl read the same bytes.
TEST(PGPKeyRingStorePeerTest, ContainersSaveKeysBesideCertificates) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::CertSession certs;
    struct Row {
        char const* what;
        std::string ring;
        std::vector<char const*> users;
    } const rows[] = {
        {.what = "public keys",
         .ring = keys->publicRing(),
         .users = {pgptest::kRsaUser, pgptest::kDsaUser, pgptest::kRevokedUser}},
        {.what = "a secret key",
         .ring = keys->secretRing(pgptest::kRsaUser),
         .users = {pgptest::kRsaUser}},
    };
    for (Row const& row : rows) {
        QzPtr<CertStoreCollection, CertStoreCollection> const store =
            CertStoreCollection::create(certs.session.get(), 0);
        for (char const* name : {"signer", "recipient"})
            store->add(certs.certificate(name).get(), QzAddMode::Always, nullptr);
        // The store from storeOf is a temporary; it lives until addKeys has returned.
        addKeys(store.get(), storeOf(row.ring).get());
        std::string const der = saved(store.get());

        QzPtr<CertStoreCollection, CertStoreCollection> const loaded =
            CertStoreCollection::create(certs.session.get(), 0);
        // load() returns the number of octets taken, here the whole container.
        EXPECT_EQ(loaded->load(der.data(), static_cast<unsigned int>(der.size()), 0), der.size())
            << row.what;
        EXPECT_EQ(serialsOf(loaded.get()), serialsOf(store.get())) << row.what;
        // The signer and the recipient added above. Without the count, two empty lists would pass
        // as equal.
        EXPECT_EQ(serialsOf(loaded.get()).size(), 2u) << row.what;
        std::vector<std::string> expected = identitiesOf(store.get());
        EXPECT_FALSE(expected.empty()) << row.what;
        // No secret travels in a container.
        for (std::string& key : expected)
            if (size_t const at = key.find(" secret"); at != std::string::npos) key.erase(at, 7);
        // The mark cut out above is 7 characters long: "... Ps secret 0" becomes "... Ps 0". The
        // lists are in store order, so a changed order fails too.
        EXPECT_EQ(identitiesOf(loaded.get()), expected) << row.what;
        EXPECT_EQ(saved(loaded.get()), der) << row.what << ": saved again, the same bytes";

        // GnuPG takes the payload as a key ring, and finds no secret in it.
        std::string const payload = payloadOf(der);
        ASSERT_FALSE(payload.empty()) << row.what;
        // A home of its own, empty at first: the home the keys were made in knows them already, so
        // finding them there would prove nothing about the payload.
        testsupport::GnupgHome peer;
        std::string const ringFile = peer.path("payload.gpg");
        testsupport::writeFile(ringFile, payload);
        EXPECT_EQ(peer.gpg({"--import", ringFile}).status, 0)
            << row.what << ": " << testsupport::readFile(peer.path("gpg-errors"));
        std::string const listed = peer.gpg({"--with-colons", "--list-keys"}).out;
        for (char const* user : row.users)
            EXPECT_NE(listed.find(user), std::string::npos) << row.what << ": " << user;
        // Matters for the row that put a secret key into the store; gpg prints nothing when it has
        // no secret key to list.
        EXPECT_EQ(peer.gpg({"--with-colons", "--list-secret-keys"}).out, "") << row.what;

        // openssl reads the certificates.
        std::string const container = peer.path("container.p7b");
        testsupport::writeFile(container, der);
        testsupport::RunResult const printed = testsupport::runProgram(
            {"openssl", "pkcs7", "-inform", "DER", "-print_certs", "-noout", "-in", container},
            {"", "", "/dev/null"});
        EXPECT_EQ(printed.status, 0) << row.what;
        EXPECT_NE(printed.out.find("Sam Signer"), std::string::npos) << row.what;
    }
}

// Checks the size savePayload needs, what it does with a buffer one octet short, and that keys
// added certificate by certificate come back as the ring had them.
TEST(PGPKeyRingStorePeerTest, APayloadHoldsEachKeyOnce) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    QzSessionPtr const session = testsupport::programSession();
    QzPtr<CertStoreCollection, CertStoreCollection> const store =
        CertStoreCollection::create(session.get(), 0);
    // Without keys there is no payload to make room for.
    EXPECT_EQ(store->sizeMaxPayload(0), 0u);
    QzCertificateStorePtr const ring = storeOf(keys->publicRing());
    addKeys(store.get(), ring.get());
    unsigned int const size = store->sizeMaxPayload(0);
    // Stops the test here if the payload is tiny or empty; size - 1 below relies on size not being
    // zero.
    ASSERT_GT(size, 75u);
    std::string payload(size, '\0');
    EXPECT_EQ(codeOf([&] { store->savePayload(payload.data(), size - 1, 0); }),
              QzErr::InvalidArgument);
    // The size asked for beforehand is exact, not just an upper bound: the whole buffer is filled.
    EXPECT_EQ(store->savePayload(payload.data(), size, 0), size);
    // The certificates of one key (its user IDs, its subkeys) write it once.
    EXPECT_EQ(identitiesOf(storeOf(payload).get()), identitiesOf(ring.get()));
    EXPECT_LT(payload.size(), keys->publicRing().size() * 2);
}

}  // namespace
