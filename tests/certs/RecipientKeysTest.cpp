// Certificate recipients of the encryption methods: the recipient list of
// a strong-encryption method made from a store and searched by a reader's
// store, with its paddings, rejects and modes; and field 0x0021, the WinZip
// AES keys wrapped for recipients, with its limits and its malformed forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertStoreCollection.h"
#include "crypto/CrcTable.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoMethod.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;
using testsupport::codeOf;

// Wraps keys for certificate recipients in two formats and opens them again with stores that hold
// the private keys. For strong encryption, writer() makes a method with a recipient list, and
// reader() saves its record and loads it into a new method that knows nothing but that record and
// its own store. For the WinZip field, make() and open() call the static wrap and unwrap functions
// on a fixed header and fixed keys. Both halves build their stores with storeOf() and share the
// treatment of unsuitable certificates: collected when a reject store is given, an error when not.
constexpr unsigned int kCertificatesOnly = 0x2;
// Bit 0x1 admits a passphrase and bit 0x2 certificates, so 3 admits either.
constexpr unsigned int kEither = 0x3;
// Lies in the second byte of the flags, which is why reader() spreads its flip over two record
// bytes.
constexpr unsigned int kPkcs1 = 0x100;
// 20 bytes of key hash, 12 of blob header and a 2048-bit block.
constexpr unsigned int kEntry2048 = 20 + 12 + 256;

// The session in the fixture is the one behind the stores and methods made here, so what the
// helpers return is meant for use within the test.
class RecipientKeys : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        qzRegisterCryptoMethod();
    }
    // A memory store of the fixtures named, with their keys when asked.
    QzCertificateStorePtr storeOf(std::vector<std::string> const& names, bool withKeys = false) {
        CertStoreCollectionPtr store = CertStoreCollection::create(certs.session.get(), 0);
        // The add mode lets the same certificate in more than once; the test of the field's room
        // relies on that to get 130 equal recipients.
        for (std::string const& name : names)
            store->add(certs.certificate(name, withKeys).get(), QzAddMode::Always, nullptr);
        return QzCertificateStorePtr(store.get());
    }
    // The 20-byte SHA-1 key hash is what a recipient entry begins with, and so how a test tells
    // whose entry it is.
    Bytes keyHash(QzCertificate* certificate) {
        QzBuffer hash;
        qzBaseCert(certificate)->getBlob(hash, QzCertProp::KeySHA1);
        return Bytes(hash.getData(), hash.getData() + hash.getSize());
    }
    // Kind 1 sets the recipients and kind 4 the store for rejected certificates. The key does not
    // exist yet: deriveKey() makes it and wraps it for the list.
    CryptoMethodPtr writer(unsigned int flags, QzCertificateStore* recipients,
                           QzCertificateStore* rejects = nullptr) {
        CryptoMethodPtr m = CryptoMethod::create(certs.session.get());
        m->init(flags, 0x6610, 256);
        m->setRecipientInfo(1, recipients);
        if (rejects) m->setRecipientInfo(4, rejects);
        return m;
    }
    // A reader's method over the writer's decryption-header record.
    CryptoMethodPtr reader(CryptoMethod& written, QzCertificateStore* mine,
                           unsigned int flipFlags = 0) {
        unsigned char iv[16] = {7};
        CryptoMethodPtr file = written.adjustKey(iv, sizeof iv);
        file->createEncryptor(iv, sizeof iv);
        std::vector<unsigned char> record(file->sizeMax(3));
        unsigned int const n =
            file->save(record.data(), static_cast<unsigned int>(record.size()), 3);
        // The flags are stored low byte first at offsets 6 and 7. Flipping 0x100 leaves byte 6
        // alone and changes the lowest bit of byte 7; the default 0 changes nothing.
        record[6] ^= static_cast<unsigned char>(flipFlags);
        record[7] ^= static_cast<unsigned char>(flipFlags >> 8);
        CryptoMethodPtr m = CryptoMethod::create(certs.session.get());
        m->load(record.data(), n, 0);
        m->setRecipientInfo(0, mine);
        return m;
    }
    // A missing key becomes an empty vector, so comparing it with a real key fails instead of
    // dereferencing null.
    static Bytes keyBytes(CryptoKey* key) {
        return key ? Bytes(key->getKeyData(), key->getKeyData() + key->getKeySize()) : Bytes();
    }
    CertSession certs;
};

TEST_F(RecipientKeys, EveryRecipientGetsAnEntryInTheStoresOrderAndEachKeyOpensIt) {
    QzCertificateStorePtr to = storeOf({"recipient", "both", "signer"});
    CryptoMethodPtr m = writer(kCertificatesOnly, to.get());
    EXPECT_EQ(m->getRecipientHashAlg(), 0x8004);
    EXPECT_EQ(m->getRecipientHash(0), nullptr) << "no list yet";
    // The result 0 means that the key is there, 7 that the method still waits for one.
    ASSERT_EQ(m->deriveKey(nullptr, 0), 0u);
    ASSERT_EQ(m->getRecipientCount(), 3u);
    EXPECT_EQ(m->getRecipientHashSize(), 20u);
    EXPECT_EQ(m->getRecipientHash(3), nullptr);
    // The expected order is read from the store, not from the list of names, because the store
    // need not keep the order of adding.
    QzCertificateIteratorPtr order = to->getIterator(0);
    for (unsigned int i = 0; i < 3; ++i) {
        QzCertificatePtr c = order->next();
        EXPECT_EQ(m->recipientEntries()[i].getSize(), kEntry2048);
        Bytes const hash(m->getRecipientHash(i), m->getRecipientHash(i) + 20);
        EXPECT_EQ(hash, keyHash(c.get())) << i;
    }
    Bytes const written = keyBytes(m->getKey());
    for (char const* name : {"recipient", "both", "signer"}) {
        SCOPED_TRACE(name);
        // The store holds a single key, so success shows that this recipient's own entry was found
        // and opened.
        QzCertificateStorePtr mine = storeOf({name}, true);
        CryptoMethodPtr r = reader(*m, mine.get());
        EXPECT_EQ(r->status(nullptr), 0u) << "a store is given";
        ASSERT_EQ(r->deriveKey(nullptr, 0), 0u);
        EXPECT_EQ(keyBytes(r->getKey()), written);
    }
    // A third party's key is named nowhere: no key, still waiting for one.
    QzCertificateStorePtr stranger = storeOf({"nousage"}, true);
    CryptoMethodPtr r = reader(*m, stranger.get());
    EXPECT_EQ(r->deriveKey(nullptr, 0), 7u);
    EXPECT_FALSE(r->getKey());
}

TEST_F(RecipientKeys, ACertificateThatCannotTakeTheKeyIsRejectedOrFailsTheList) {
    // DSA can sign but not encrypt, so this certificate can never take a wrapped key.
    QzCertificateStorePtr to = storeOf({"recipient", "dsa"});
    QzCertificateStorePtr rejects = storeOf({});
    CryptoMethodPtr m = writer(kCertificatesOnly, to.get(), rejects.get());
    ASSERT_EQ(m->deriveKey(nullptr, 0), 0u);
    EXPECT_EQ(m->getRecipientCount(), 1u);
    QzCertificateIteratorPtr out = rejects->getIterator(0);
    QzCertificatePtr rejected = out->next();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(keyHash(rejected.get()), keyHash(certs.certificate("dsa").get()));
    EXPECT_FALSE(out->next());

    // The same recipients without a reject store: the DSA certificate now fails the whole list,
    // and the usable recipient does not stay behind as a partial one.
    CryptoMethodPtr strict = writer(kCertificatesOnly, to.get());
    EXPECT_EQ(codeOf([&] { strict->deriveKey(nullptr, 0); }), QzCryptoErr::UnknownAlgorithm);
    EXPECT_EQ(strict->getRecipientCount(), 0u);
}

TEST_F(RecipientKeys, WhenNoRecipientTakesTheKeyOnlyAPassphraseCanOpenIt) {
    QzCertificateStorePtr to = storeOf({"dsa"});
    QzCertificateStorePtr rejects = storeOf({});
    // With its only recipient rejected, the method loses the certificate bit and goes from 3 to 1,
    // so a reader will not look for recipients that do not exist.
    CryptoMethodPtr both = writer(kEither, to.get(), rejects.get());
    EXPECT_EQ(both->deriveKey("pw", 2), 0u);
    EXPECT_EQ(both->getFlags() & 0xFF, 1u) << "a passphrase-only method";
    // Without the passphrase bit there is nothing to fall back on, and the method keeps waiting.
    CryptoMethodPtr only = writer(kCertificatesOnly, to.get(), rejects.get());
    EXPECT_EQ(only->deriveKey(nullptr, 0), 7u);
}

TEST_F(RecipientKeys, PaddingFollowsTheFlagsAndEveryUnwrapFailureIsOneError) {
    for (unsigned int flags : {kCertificatesOnly, kCertificatesOnly | kPkcs1}) {
        SCOPED_TRACE(flags);
        QzCertificateStorePtr to = storeOf({"recipient"});
        CryptoMethodPtr m = writer(flags, to.get());
        ASSERT_EQ(m->deriveKey(nullptr, 0), 0u);
        QzCertificateStorePtr mine = storeOf({"recipient"}, true);
        CryptoMethodPtr same = reader(*m, mine.get());
        EXPECT_EQ(same->deriveKey(nullptr, 0), 0u);
        // The other padding (the flag flipped in the record) does not open
        // it, and says no more than any other damage.
        CryptoMethodPtr other = reader(*m, mine.get(), kPkcs1);
        // The flip works in both directions: it sets the padding flag in the first round and
        // clears it in the second.
        EXPECT_EQ(codeOf([&] { other->findKey(); }), QzCryptoErr::KeyUnwrap);
        // An entry is 288 bytes: the hash at 0 to 19, the blob header at 20 to 31 and the block at
        // 32 to 287. These offsets hit the header three times, then the block and its last byte.
        // The hash stays whole, so the entry is still matched and the failure comes from
        // unwrapping.
        for (size_t at : {size_t{20}, size_t{21}, size_t{24}, size_t{40}, size_t{kEntry2048 - 1}}) {
            SCOPED_TRACE(at);
            // A new reader for each offset keeps the damages from adding up.
            CryptoMethodPtr damaged = reader(*m, mine.get());
            damaged->recipientEntries()[0].getData()[at] ^= 0x5A;
            EXPECT_EQ(codeOf([&] { damaged->findKey(); }), QzCryptoErr::KeyUnwrap);
        }
    }
}

TEST_F(RecipientKeys, RecipientStoreKindsAndModes) {
    QzCertificateStorePtr to = storeOf({"recipient"});
    CryptoMethodPtr m = CryptoMethod::create(certs.session.get());
    m->init(kCertificatesOnly, 0x6610, 256);
    EXPECT_EQ(m->status(nullptr), 7u);
    m->setRecipientInfo(5, to.get());
    m->setRecipientInfo(0x10000, to.get());
    EXPECT_EQ(m->status(nullptr), 7u) << "other kinds change nothing";
    // Kind 0x8001 is accepted as recipients just as 1 is, whereas 0x10000 above was ignored.
    m->setRecipientInfo(0x8001, to.get());
    EXPECT_EQ(m->status(nullptr), 0u);
    // A null store takes the recipients away again, and the method is back to waiting.
    m->setRecipientInfo(1, nullptr);
    EXPECT_EQ(m->status(nullptr), 7u);

    CryptoMethodPtr byPassphrase = CryptoMethod::create(certs.session.get());
    byPassphrase->init(1, 0x6610, 256);
    // A method for passphrases alone refuses recipients with code 104 instead of ignoring them.
    EXPECT_EQ(codeOf([&] { byPassphrase->setRecipientInfo(1, to.get()); }), 104u);
    byPassphrase->setRecipientInfo(4, to.get());  // allowed in any mode
    CryptoMethodPtr reading = CryptoMethod::create(certs.session.get());
    reading->init(kCertificatesOnly, 0x6610, 256);
    // Searching for a key with no store set is an error of its own, 103, and not the waiting state
    // 7.
    EXPECT_EQ(codeOf([&] { reading->findKey(); }), 103u) << "no store";
}

// Field 0x0021.
class AesRecipientField : public RecipientKeys {
  protected:
    // Keeps the inputs beside the field, since opening needs the same header and the test compares
    // the unwrapped keys with the ones put in.
    struct Made {
        QzBuffer header;
        Bytes keys;
        QzBuffer field;
        bool made = false;
    };
    // The default room, 0xFFFF, is the most that the 16-bit length of a ZIP extra field can state.
    Made make(QzCertificateStore* to, QzCertificateStore* rejects = nullptr,
              unsigned int room = 0xFFFF, int strength = 3) {
        Made out;
        // The AES key size in bytes: strength 3 gives 32. The header is then 18 bytes, a 16-byte
        // salt and the 2-byte password check, and the keys are 64 bytes, one for encryption and
        // one for authentication. The fill patterns are fixed, so runs are repeatable.
        unsigned int const k = 8 * static_cast<unsigned int>(strength) + 8;
        out.header.allocate(k / 2 + 2, false);
        for (unsigned int i = 0; i < out.header.getSize(); ++i)
            out.header.getData()[i] = static_cast<unsigned char>(i * 7 + 1);
        for (unsigned int i = 0; i < 2 * k; ++i)
            out.keys.push_back(static_cast<unsigned char>(i + 100));
        WinZipAesRecipients r;
        r.session = certs.session.get();
        r.store = to;
        r.rejects = rejects;
        r.room = room;
        out.made = WinZipAesStream::recipientEncrypt(r, strength, out.header, out.keys.data(),
                                                     static_cast<unsigned int>(out.keys.size()));
        out.field = std::move(r.field);
        return out;
    }
    // The header comes from the Made while the field is passed separately, so a test can pair the
    // right header with a changed field. The output is copied whether or not the call succeeded.
    bool open(Made const& made, QzCertificateStore* mine, Bytes const& field, Bytes* keys = nullptr,
              int strength = 3) {
        SimpleSecureBuffer out;
        bool const opened = WinZipAesStream::recipientDecrypt(
            certs.session.get(), mine, strength, made.header, field.data(),
            static_cast<unsigned int>(field.size()), out);
        if (keys) *keys = Bytes(out.getData(), out.getData() + out.getSize());
        return opened;
    }
    static Bytes bytesOf(QzBuffer const& b) {
        return Bytes(b.getData(), b.getData() + b.getSize());
    }
};

TEST_F(AesRecipientField, TwoRecipientsEachOpenWithTheirOwnKeyOnly) {
    QzCertificateStorePtr to = storeOf({"recipient", "both"});
    Made made = make(to.get());
    ASSERT_TRUE(made.made);
    Bytes const field = bytesOf(made.field);
    // The head has 8 bytes; an entry has a 2-byte length, the 20-byte hash and two blobs of 268,
    // each 12 of header and 256 of block. Two entries make 8 + 2 * 558 = 1124.
    ASSERT_EQ(field.size(), 8u + 2 * (2 + 20 + 2 * 268));
    EXPECT_EQ(field[0] | field[1] << 8, 1);
    EXPECT_EQ(field[2], 3);
    // The CRC of the header sits at offsets 3 to 6, low byte first, and ties the field to one
    // file's header.
    uint32_t const check = qzStandardCrc32(made.header.getData(), made.header.getSize());
    EXPECT_EQ(
        Bytes(field.begin() + 3, field.begin() + 7),
        (Bytes{static_cast<unsigned char>(check), static_cast<unsigned char>(check >> 8),
               static_cast<unsigned char>(check >> 16), static_cast<unsigned char>(check >> 24)}));
    EXPECT_EQ(field[7], 2);
    EXPECT_EQ(field[8] | field[9] << 8, 20 + 2 * 268);
    for (char const* name : {"recipient", "both"}) {
        SCOPED_TRACE(name);
        QzCertificateStorePtr mine = storeOf({name}, true);
        Bytes keys;
        ASSERT_TRUE(open(made, mine.get(), field, &keys));
        EXPECT_EQ(keys, made.keys);
    }
    QzCertificateStorePtr third = storeOf({"signer"}, true);
    EXPECT_FALSE(open(made, third.get(), field));
    // Its hash is in the field, so the entry matches, but nothing can unwrap it; the result is
    // false and no exception.
    QzCertificateStorePtr keyless = storeOf({"recipient"});
    EXPECT_FALSE(open(made, keyless.get(), field)) << "a certificate without its key";
}

TEST_F(AesRecipientField, RecipientsBeyondTheFieldsRoomAreRejectedNotDropped) {
    std::vector<std::string> many(130, "recipient");
    many.push_back("dsa");
    QzCertificateStorePtr to = storeOf(many);
    QzCertificateStorePtr rejects = storeOf({});
    // 117 entries take 65294 bytes and one more would make 65852, over the limit of 65535. So 13
    // of the 130 copies do not fit, yet two rejects are expected in all: copies of one certificate
    // are not reported one by one.
    Made made = make(to.get(), rejects.get());
    ASSERT_TRUE(made.made);
    // 0xFFFF bytes hold the head and 117 entries of 558 bytes.
    EXPECT_EQ(made.field.getData()[7], 117);
    EXPECT_EQ(made.field.getSize(), 8u + 117 * 558);
    QzCertificateIteratorPtr out = rejects->getIterator(0);
    std::vector<Bytes> reported;
    while (QzCertificatePtr c = out->next())
        reported.push_back(keyHash(c.get()));
    EXPECT_EQ(reported.size(), 2u) << "the overflowing recipient and the DSA one";
    // Without a reject store the failure is not swallowed. (Only RSA ones
    // here: the store's order would decide which failure comes first.)
    QzCertificateStorePtr tooMany = storeOf(std::vector<std::string>(130, "recipient"));
    EXPECT_EQ(codeOf([&] { make(tooMany.get()); }), QzCryptoErr::KeyWrap);
    // A room for one entry.
    QzCertificateStorePtr few = storeOf({"recipient", "both"});
    QzCertificateStorePtr left = storeOf({});
    // Room for exactly the head and one entry, 566 bytes, so one of the two recipients must go to
    // the reject store.
    Made one = make(few.get(), left.get(), 8 + 558);
    EXPECT_EQ(one.field.getData()[7], 1);
    QzCertificateIteratorPtr again = left->getIterator(0);
    EXPECT_TRUE(again->next());
}

TEST_F(AesRecipientField, NoUsableRecipientMakesNoField) {
    QzCertificateStorePtr none = storeOf({});
    // An empty store is not an error: the call returns false, and the caller has no field to
    // write.
    EXPECT_FALSE(make(none.get()).made);
    QzCertificateStorePtr dsa = storeOf({"dsa"});
    QzCertificateStorePtr rejects = storeOf({});
    Made made = make(dsa.get(), rejects.get());
    EXPECT_FALSE(made.made);
    // The head must not be left behind when no entry follows it.
    EXPECT_TRUE(made.field.isEmpty());
}

TEST_F(AesRecipientField, AFieldOfAnotherHeaderIsPassedOverAndAMalformedOneIs1115) {
    QzCertificateStorePtr to = storeOf({"recipient"});
    Made made = make(to.get());
    Bytes const good = bytesOf(made.field);
    QzCertificateStorePtr mine = storeOf({"recipient"}, true);
    // Gives a copy of the good field with one byte replaced, so each case departs from a field
    // known to open in a single place.
    auto with = [&](size_t at, unsigned char value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        char const* name;
        Bytes field;
        uint32_t code;  // 0: passed over
    };
    // The head is taken from the good field, so version, strength and CRC match and the parser
    // gets as far as the entry. Count is 1 and the entry length 20, which leaves room for the hash
    // and none for keys.
    Bytes const lengthOf20 = {1, 0, 3, good[3], good[4], good[5], good[6], 1, 20, 0};
    Bytes shortEntry = lengthOf20;
    shortEntry.resize(lengthOf20.size() + 20);
    // Length and content are changed together: 21 announced bytes are really there, so the case is
    // refused for its odd remainder after the hash and not for being cut.
    Bytes entry21 = shortEntry;
    entry21[8] = 21;
    entry21.push_back(0);
    // 19 bytes cannot even hold the hash.
    Bytes entry19 = shortEntry;
    entry19[8] = 19;
    // Code 0 is for a field that is well formed but not for this file or without entries, and 1115
    // for one whose sizes do not add up. Nine bytes cut the first entry's length in half; a high
    // length byte of 0x7F announces over 32000 bytes where 556 follow.
    Case const cases[] = {
        {.name = "version 2", .field = with(0, 2), .code = 0},
        {.name = "another strength", .field = with(2, 2), .code = 0},
        {.name = "another header",
         .field = with(3, static_cast<unsigned char>(good[3] ^ 1)),
         .code = 0},
        {.name = "count 0", .field = with(7, 0), .code = 0},
        {.name = "only the head", .field = Bytes(good.begin(), good.begin() + 8), .code = 0},
        {.name = "nine bytes", .field = Bytes(good.begin(), good.begin() + 9), .code = 1115},
        {.name = "a count the field cannot hold", .field = with(7, 200), .code = 1115},
        {.name = "entry longer than the field", .field = with(9, 0x7F), .code = 1115},
        {.name = "entry length 20", .field = shortEntry, .code = 1115},
        {.name = "entry length 21", .field = entry21, .code = 1115},
        {.name = "entry length 19", .field = entry19, .code = 1115},
        {.name = "cut inside the entry",
         .field = Bytes(good.begin(), good.end() - 1),
         .code = 1115},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in each round, and left false when the call throws, so the last check holds for
        // both kinds of case.
        bool opened = false;
        uint32_t const code = codeOf([&] { opened = open(made, mine.get(), c.field); });
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(opened);
    }
    // The control: with the same header and store the unchanged field opens, so the refusals above
    // come from the changes.
    EXPECT_TRUE(open(made, mine.get(), good));
    // A damaged wrapped key passes the certificate over like a missing one.
    Bytes damaged = good;
    // Skips the head, the entry length and the hash and lands 100 bytes into the first blob,
    // inside its encrypted block. The hash still matches and the unwrapping fails, which here
    // gives false, not the KeyUnwrap error of the strong-encryption list.
    damaged[8 + 2 + 20 + 100] ^= 1;
    EXPECT_FALSE(open(made, mine.get(), damaged));
}

}  // namespace
