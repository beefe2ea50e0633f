// The signer list over real certificates: equal certificates count as the
// same signer, no data is kept with a signer, and the saved record names
// each signer by issuer and serial number and loads back from the user's
// own-certificate store, leaving out the signers the store does not hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/options/SignatureList.h"
#include "certs/CertConstants.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::CertSession;
using testsupport::codeOf;

using Record = std::vector<unsigned char>;

// The buffer is exactly sizeMax(0) bytes long and save has to report the same number, so each use
// also checks that the size asked for is exact and not just an upper bound.
Record saved(SignatureList const& list) {
    Record out(list.sizeMax(0));
    EXPECT_EQ(list.save(out.data(), static_cast<unsigned int>(out.size()), 0), out.size());
    return out;
}

// The low byte comes first: 0x8005 is written as 05 80. Bits above the sixteenth are dropped, so a
// length of 65536 or more would not survive.
void put16(Record& out, unsigned int value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// A two-byte length and then the bare bytes, with no terminator or padding. The offsets worked out
// in ADamagedRecordIsRefused rest on this layout.
void putField(Record& out, QzBuffer const& field) {
    put16(out, field.getSize());
    out.insert(out.end(), field.getData(), field.getData() + field.getSize());
}

// Members are destroyed in reverse order, so the list goes before the session it was given. Keep
// certs declared ahead of list.
class SignerListTest : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        // Loading looks the signers up through the session, so a list without one can only load a
        // record of no entries.
        list.setSession(certs.session.get());
    }
    // What the record holds for one entry of certificate.
    void putEntry(Record& out, unsigned int hash, QzCertificate* certificate) {
        // A failed ASSERT here leaves putEntry only, not the test that called it. The expected
        // record then lacks the entry, and the comparison that follows fails as well.
        QzBuffer issuer, serial;
        ASSERT_TRUE(qzBaseCert(certificate)->getBlob(issuer, QzCertProp::Issuer));
        ASSERT_TRUE(qzBaseCert(certificate)->getBlob(serial, QzCertProp::Serial));
        // An entry takes 2 bytes of hash, 2 + n of issuer and 2 + m of serial. An issuer of 60
        // bytes and a serial of 8 give 2 + 62 + 10 = 74.
        put16(out, hash);
        putField(out, issuer);
        putField(out, serial);
    }
    // Into the own store, which takes certificates with their keys only.
    void own(std::string const& name) {
        X509CertOpenSSLPtr withKey = certs.certificate(name, true);
        ASSERT_TRUE(certs.store(QzCertDatabase::MY)->add(withKey.get(), 4, nullptr));
    }
    CertSession certs;
    SignatureList list;
};

// An entry is told apart by certificate and hash together. Adding the same pair again returns 1 as
// before, whether through the same object or an equal one, while a new hash for the same
// certificate makes a second entry.
TEST_F(SignerListTest, AnEqualCertificateIsTheSameSigner) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    X509CertOpenSSLPtr again = certs.certificate("signer");  // another object, equal
    X509CertOpenSSLPtr other = certs.certificate("recipient");
    ASSERT_NE(signer.get(), again.get());
    EXPECT_EQ(list.addSignature(signer.get(), QzSignHash::SHA1, nullptr, 0), 1u);
    EXPECT_EQ(list.addSignature(signer.get(), QzSignHash::SHA1, nullptr, 0), 1u);
    EXPECT_EQ(list.addSignature(again.get(), QzSignHash::SHA1, nullptr, 0), 1u);
    EXPECT_EQ(list.addSignature(again.get(), QzSignHash::SHA256, nullptr, 0), 2u);
    EXPECT_EQ(list.addSignature(other.get(), QzSignHash::SHA1, nullptr, 0), 3u);
    // Indexes count from 0, so this is the entry for which addSignature returned 2. The pointers
    // are compared, not the contents: the entry holds the very object that was passed in for
    // SHA256.
    EXPECT_EQ(list.getSignature(1, nullptr, nullptr).get(),
              static_cast<QzCertificate*>(again.get()));
}

TEST_F(SignerListTest, ASignerCarriesNoData) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    unsigned char const digest[20] = {};
    struct Row {
        unsigned char const* data;
        unsigned int size;
    } const rows[] = {
        {.data = digest, .size = 20},
        {.data = nullptr, .size = 20},
        {.data = digest, .size = 1},
    };
    // The size alone decides. 20 bytes are refused with or without a pointer, and so is a single
    // byte, while the last line of the test passes a pointer with size 0 and is accepted.
    for (Row const& row : rows) {
        EXPECT_EQ(
            codeOf([&] { list.addSignature(signer.get(), QzSignHash::SHA1, row.data, row.size); }),
            QzErr::InvalidArgument)
            << row.size;
    }
    // A refused call must leave nothing behind, or the next addSignature would not return 1.
    EXPECT_EQ(list.getSignatureCount(), 0u);
    EXPECT_EQ(list.addSignature(signer.get(), QzSignHash::SHA1, digest, 0), 1u);
}

TEST_F(SignerListTest, TheRecordNamesEachSignerByIssuerAndSerial) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    X509CertOpenSSLPtr other = certs.certificate("recipient");
    // With no signers the record is just the two-byte count, which is also the smallest input that
    // load accepts.
    EXPECT_EQ(saved(list), (Record{0, 0}));
    list.addSignature(signer.get(), QzSignHash::SHA256, nullptr, 0);
    list.addSignature(other.get(), QzSignHash::SHA512, nullptr, 0);
    Record expected;
    put16(expected, 2);
    putEntry(expected, QzSignHash::SHA256, signer.get());
    putEntry(expected, QzSignHash::SHA512, other.get());
    EXPECT_EQ(saved(list), expected);

    // A buffer one byte short of sizeMax is an invalid argument. A null pointer or a size of 0
    // counts as no buffer and gives the other code.
    Record room(list.sizeMax(0));
    EXPECT_EQ(
        codeOf([&] { list.save(room.data(), static_cast<unsigned int>(room.size() - 1), 0); }),
        QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { list.save(nullptr, 10, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { list.save(room.data(), 0, 0); }), QzErr::MissingObject);
}

// Three signers are saved but only the first and the third are put in the own store, so the gap
// falls in the middle and shows whether the entries after it are still read.
TEST_F(SignerListTest, ARecordLoadsBackFromTheOwnStore) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    X509CertOpenSSLPtr gone = certs.certificate("recipient");
    X509CertOpenSSLPtr root = certs.certificate("root");
    own("signer");
    own("root");
    list.addSignature(signer.get(), QzSignHash::SHA256, nullptr, 0);
    list.addSignature(gone.get(), QzSignHash::SHA1, nullptr, 0);
    list.addSignature(root.get(), QzSignHash::SHA384, nullptr, 0);
    Record const record = saved(list);

    SignatureList loaded;
    loaded.setSession(certs.session.get());
    loaded.addSignature(gone.get(), QzSignHash::MD5, nullptr, 0);  // replaced by the load
    // The return value counts the bytes read, including those of the entry left out, so it equals
    // the full record size although only two signers remain.
    EXPECT_EQ(loaded.load(record.data(), static_cast<unsigned int>(record.size()), 0),
              record.size());
    ASSERT_EQ(loaded.getSignatureCount(), 2u) << "the signer the own store lacks is left out";
    unsigned short hash = 0;
    QzCertificatePtr first = loaded.getSignature(0, &hash, nullptr);
    EXPECT_EQ(hash, QzSignHash::SHA256);
    EXPECT_TRUE(qzBaseCert(first.get())->isEqual(signer.get()));
    // The remaining signers keep their order and close up: root was at index 2 when saved and is
    // at index 1 now.
    QzCertificatePtr second = loaded.getSignature(1, &hash, nullptr);
    EXPECT_EQ(hash, QzSignHash::SHA384);
    EXPECT_TRUE(qzBaseCert(second.get())->isEqual(root.get()));

    // Saved again, the loaded list gives the record without the lost signer.
    Record expected;
    put16(expected, 2);
    putEntry(expected, QzSignHash::SHA256, signer.get());
    putEntry(expected, QzSignHash::SHA384, root.get());
    EXPECT_EQ(saved(loaded), expected);

    // Bytes behind the record are not read; an empty record empties.
    Record longer = record;
    longer.insert(longer.end(), {0xAA, 0xBB});
    // The result is the size of the record and not of the input, so a caller can go on reading
    // right behind it.
    EXPECT_EQ(loaded.load(longer.data(), static_cast<unsigned int>(longer.size()), 0),
              record.size());
    Record const empty{0, 0};
    EXPECT_EQ(loaded.load(empty.data(), 2, 0), 2u);
    EXPECT_EQ(loaded.getSignatureCount(), 0u);
}

// load does not apply the checks of addSignature. Added one by one, the last two entries would
// merge into one; read from a record they stay apart, and the count is 3.
TEST_F(SignerListTest, ARecordIsTakenAsItStands) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    own("signer");
    // A hash addSignature refuses, and the same signer twice under one hash.
    Record record;
    put16(record, 3);
    putEntry(record, 0x8005, signer.get());
    putEntry(record, QzSignHash::SHA1, signer.get());
    putEntry(record, QzSignHash::SHA1, signer.get());
    EXPECT_EQ(list.load(record.data(), static_cast<unsigned int>(record.size()), 0), record.size());
    ASSERT_EQ(list.getSignatureCount(), 3u);
    unsigned short hash = 0;
    list.getSignature(0, &hash, nullptr);
    EXPECT_EQ(hash, 0x8005);
}

TEST_F(SignerListTest, ADamagedRecordIsRefused) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    own("signer");
    list.addSignature(signer.get(), QzSignHash::SHA256, nullptr, 0);
    list.addSignature(signer.get(), QzSignHash::SHA1, nullptr, 0);
    Record const record = saved(list);
    // Both entries name the same signer and a hash takes two bytes whichever it is, so they are
    // equally long. What follows the two-byte count can simply be halved.
    unsigned int const entry = (static_cast<unsigned int>(record.size()) - 2) / 2;
    // The count fills bytes 0 and 1 and the first hash bytes 2 and 3, so the issuer length is at 4
    // and 5, low byte first, and the issuer begins at 6. An issuer of 60 bytes ends at 66, where
    // the serial length starts.
    unsigned int const issuer = record[4] | (record[5] << 8);
    struct Row {
        char const* damage;
        unsigned int keep;     // bytes of the record kept
        unsigned int entries;  // entries found before the damage
    } const rows[] = {
        {.damage = "one byte", .keep = 1, .entries = 0},
        {.damage = "the count alone", .keep = 2, .entries = 0},
        {.damage = "cut in the hash", .keep = 3, .entries = 0},
        {.damage = "cut in the issuer", .keep = 6 + issuer / 2, .entries = 0},
        {.damage = "no serial length", .keep = 6 + issuer, .entries = 0},
        {.damage = "cut in the serial", .keep = 2 + entry - 1, .entries = 0},
        {.damage = "the second entry missing", .keep = 2 + entry, .entries = 1},
        {.damage = "the last byte missing", .keep = 2 + 2 * entry - 1, .entries = 1},
    };
    // A new list for each row, so that the count afterwards comes from this load alone.
    for (Row const& row : rows) {
        SignatureList loaded;
        loaded.setSession(certs.session.get());
        EXPECT_EQ(codeOf([&] { loaded.load(record.data(), row.keep, 0); }), QzErr::InvalidArgument)
            << row.damage;
        // A failed load is not undone: entries read before the damage stay in the list. With the
        // second entry cut off, the error is raised and one signer is there.
        EXPECT_EQ(loaded.getSignatureCount(), row.entries) << row.damage;
    }
    // A length that runs past the end.
    Record longIssuer = record;
    // Byte 5 is the high half of the issuer length, so the length becomes at least 0xFF00, or
    // 65280.
    longIssuer[5] = 0xFF;
    EXPECT_EQ(codeOf([&] {
                  list.load(longIssuer.data(), static_cast<unsigned int>(longIssuer.size()), 0);
              }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { list.load(nullptr, 4, 0); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { list.load(record.data(), 0, 0); }), QzErr::MissingObject);
}

TEST_F(SignerListTest, LoadingNeedsAnOwnStore) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    list.addSignature(signer.get(), QzSignHash::SHA256, nullptr, 0);
    Record const record = saved(list);
    SignatureList alone;  // no session: no store to find signers in
    EXPECT_EQ(
        codeOf([&] { alone.load(record.data(), static_cast<unsigned int>(record.size()), 0); }),
        QzErr::MissingObject);
    Record const empty{0, 0};
    // With no entries there is nothing to look up, so the missing session does not matter.
    EXPECT_EQ(alone.load(empty.data(), 2, 0), 2u);
}

}  // namespace
