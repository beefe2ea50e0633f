// ZIP entries encrypted for certificate recipients, both ways against the
// independent models in python3 (OpenSSL through `cryptography`): strong
// encryption whose method key is in the decryption header's recipient list,
// and WinZip AES whose keys are wrapped in field 0x0021. Each recipient's
// private key opens them, from the archive's bytes in the model and through
// the personal store in our reader; a third key opens nothing and no clear
// byte of the entry is written for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/options/ItemOptions.h"
#include "certs/CertConstants.h"
#include "certs/CertStoreCollection.h"
#include "crypto/CryptoMethod.h"
#include "crypto/WinZipAesStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/crypto/StrongEncryptionTestSupport.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/CryptoModels.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/zip/ZipEntryDataTest.h"
#include "tests/zip/ZipExtractPeerTest.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipExtraField.h"

namespace {

using entrydata::Archive;
using entrydata::Feed;
using entrydata::Mode;
using testsupport::PasswordListenerDouble;

constexpr char kMarker[] = "RECIPIENT-CLEAR-MARKER";
char const* const kRecipients[] = {"recipient", "both"};
constexpr char kStranger[] = "signer";

struct Written {
    std::wstring name;
    std::string bytes;
    Qz_COMPRESS_METHOD method;
};

std::vector<Written> entries() {
    return {
        {L"stored.txt", testsupport::markedText(70001, kMarker), Qz_COMPRESS_STORE},
        {L"deflated.txt", testsupport::markedText(150000, kMarker), Qz_COMPRESS_DEFLATE},
    };
}

size_t le16(std::string const& b, size_t at) {
    return static_cast<unsigned char>(b[at]) |
           static_cast<size_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// The entry's data as the archive stores it, behind its local header.
std::string storedData(std::string const& archive, ZipArchiveItem& entry) {
    size_t const at = entry.getStreamOffset(0);
    size_t const name = le16(archive, at + 26);
    size_t const extra = le16(archive, at + 28);
    return archive.substr(at + 30 + name + extra, entry.getCompressSize());
}

class ZipRecipients : public zipextractpeer::ExtractPeerTest {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        QZ_CHECK_CRYPTO_MODELS(model);
        qzRegisterCryptoMethod();
        ExtractPeerTest::SetUp();
        session = QzPtr<QzSession>(certs.session.get());
        context = ArchiveContext::create(session.get());
        context->addProgressListener(listener.get());
    }

    QzCertificateStorePtr storeOf(std::vector<std::string> const& names, bool withKeys) {
        return certs.collection(names, withKeys);
    }

    // a.zip of `written` under encryption method/bits, for the two
    // recipients; passphrase also opens it when not empty. The entries
    // written, in order.
    std::vector<ZipArchiveItem*> write(Qz_ENCRYPT_METHOD method, unsigned int bits,
                                       unsigned int request, std::string const& passphrase) {
        QzPtr<ArchiveContext> writing = ArchiveContext::create(session.get());
        QzPtr<PasswordListenerDouble> asked(new PasswordListenerDouble({passphrase}, true));
        asked->recipients = storeOf({kRecipients[0], kRecipients[1]}, false);
        writing->setPasswordListener(asked.get());
        archive = std::make_unique<Archive>(session.get(), writing.get(), Mode::Direct,
                                            folder.path("a.zip"));
        std::vector<ZipArchiveItem*> out;
        for (Written const& e : toWrite) {
            QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
            item->setCompressMethod(e.method, 6, 0);
            item->setEncryptMethod(method, bits, request);
            ZipArchiveItem* entry =
                archive->add(e.name.c_str(), e.bytes, Feed::Seekable, item.get());
            EXPECT_TRUE(entry);
            if (entry) out.push_back(entry);
        }
        archive->finishByHand(out);
        bytes = archive->written();
        EXPECT_EQ(bytes.find(kMarker), std::string::npos) << "clear text in the archive";
        return out;
    }

    // The model's output for a command line; status in *status.
    std::string runModel(std::string const& script, std::string const& arguments, int* status) {
        return testsupport::runCryptoModel(script, arguments, status);
    }
    static std::string keyOf(std::string const& name) {
        return "'" + testsupport::fixture(name + ".key") + "'";
    }

    // Extracts a.zip with the private key of name in the personal store
    // (none for an empty name) and the passphrases answered; the count.
    unsigned int extractWith(std::string const& name, std::vector<std::string> answers,
                             PasswordListenerDouble** asked = nullptr) {
        std::filesystem::remove_all(folder.path("out"));
        context = ArchiveContext::create(session.get());
        context->addProgressListener(listener.get());
        if (!name.empty()) context->setObject(L"qz_MyStore", storeOf({name}, true).get());
        QzPtr<PasswordListenerDouble> double_(new PasswordListenerDouble(std::move(answers)));
        context->setPasswordListener(double_.get());
        keep = double_;
        if (asked) *asked = double_.get();
        return extract("a.zip");
    }
    void expectExtracted() {
        for (Written const& e : toWrite) {
            std::string const file =
                folder.path("out/a.zip/" + std::string(e.name.begin(), e.name.end()));
            EXPECT_TRUE(testsupport::readFile(file) == e.bytes) << file;
        }
    }
    void expectNothingWritten() {
        for (Written const& e : toWrite)
            EXPECT_FALSE(std::filesystem::exists(
                folder.path("out/a.zip/" + std::string(e.name.begin(), e.name.end()))));
    }
    // Our reader over a.zip: each recipient's key in the personal store
    // opens every entry with no question asked; a key the archive does not
    // name opens none, and nothing is written.
    void expectOnlyTheRecipientsOpenIt() {
        for (char const* name : kRecipients) {
            SCOPED_TRACE(name);
            PasswordListenerDouble* asked = nullptr;
            EXPECT_EQ(extractWith(name, {}, &asked), 2u);
            expectExtracted();
            EXPECT_TRUE(asked->attempts.empty());
        }
        EXPECT_EQ(extractWith(kStranger, {}), 0u);
        EXPECT_FALSE(failures().empty());
        expectNothingWritten();
    }

    testsupport::CertSession certs;
    std::vector<Written> toWrite = entries();
    bool model = false;
    std::unique_ptr<Archive> archive;
    std::string bytes;
    QzPtr<PasswordListenerDouble> keep;
};

struct StrongCase {
    char const* name;
    uint32_t alg;
    unsigned int bits;
    unsigned int request;    // the request flags: 0x100 asks for PKCS #1 v1.5
    char const* passphrase;  // "" for recipients only
};

class ZipStrongRecipients : public ZipRecipients, public testing::WithParamInterface<StrongCase> {};

TEST_P(ZipStrongRecipients, EitherRecipientOpensItAndAThirdKeyDoesNot) {
    StrongCase const& c = GetParam();
    std::vector<ZipArchiveItem*> const written =
        write(static_cast<Qz_ENCRYPT_METHOD>(c.alg), c.bits, c.request | 0x3, c.passphrase);
    ASSERT_EQ(written.size(), 2u);
    for (ZipArchiveItem* entry : written) {
        EXPECT_TRUE(entry->isStrongEncrypted());
        EXPECT_EQ(entry->getGeneralFlags() & 0x41, 0x41);
        // Field 0x0017: Format, algorithm, bits, then the record's Flags.
        uint32_t size = 0;
        unsigned char const* field =
            qzGetExtraFieldData(0x0017, size, entry->getExtraData(), entry->getExtraSize(), 2);
        ASSERT_TRUE(field && size >= 8);
        unsigned int const flags = field[6] | field[7] << 8;
        EXPECT_EQ(flags & 0x103, c.request | 0x2 | (*c.passphrase ? 1 : 0));
    }
    // The model decrypts the stored entry from the archive's bytes.
    if (model) {
        std::string const item = folder.path("item");
        testsupport::writeFile(item, storedData(bytes, *written[0]));
        for (char const* name : kRecipients) {
            SCOPED_TRACE(name);
            int status = 0;
            std::string const out = runModel(
                "strong_model.py", "--zip --key " + keyOf(name) + " '" + item + "'", &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(out == entries()[0].bytes);
        }
        int status = 0;
        std::string const out = runModel(
            "strong_model.py", "--zip --key " + keyOf(kStranger) + " '" + item + "'", &status);
        EXPECT_NE(status, 0) << out;
        if (*c.passphrase) {
            std::string const byPassphrase =
                runModel("strong_model.py", "--zip '" + item + "' " + c.passphrase, &status);
            EXPECT_EQ(status, 0) << byPassphrase;
        }
    }
    expectOnlyTheRecipientsOpenIt();
    if (*c.passphrase) {
        EXPECT_EQ(extractWith(kStranger, {c.passphrase}), 2u);
        expectExtracted();
    }
}

INSTANTIATE_TEST_SUITE_P(Recipients, ZipStrongRecipients,
                         testing::Values(StrongCase{.name = "Aes256CertificatesOnly",
                                                    .alg = 0x6610,
                                                    .bits = 256,
                                                    .request = 0,
                                                    .passphrase = ""},
                                         StrongCase{.name = "Aes128Pkcs1",
                                                    .alg = 0x660E,
                                                    .bits = 128,
                                                    .request = 0x100,
                                                    .passphrase = ""},
                                         StrongCase{.name = "TripleDesPassphraseOrCertificate",
                                                    .alg = 0x6603,
                                                    .bits = 168,
                                                    .request = 0,
                                                    .passphrase = "pw"}),
                         [](testing::TestParamInfo<StrongCase> const& info) {
                             return std::string(info.param.name);
                         });

// WinZip AES with the keys wrapped for the recipients: the model unwraps
// them from field 0x0021 and decrypts the stored entry; our reader opens
// every entry without the passphrase through either key, and a third key
// falls back to the passphrase.
TEST_F(ZipRecipients, WinZipAesKeysInField0x0021OpenForEitherRecipient) {
    for (unsigned int bits : {128u, 256u}) {
        SCOPED_TRACE(bits);
        std::vector<ZipArchiveItem*> const written = write(Qz_ENCRYPT_AE2, bits, 1, "pw");
        ASSERT_EQ(written.size(), 2u);
        for (ZipArchiveItem* entry : written) {
            uint32_t size = 0;
            unsigned char const* field = qzGetExtraFieldData(
                kWinZipAesRecipientField, size, entry->getExtraData(), entry->getExtraSize(), 2);
            ASSERT_TRUE(field);
            EXPECT_EQ(field[7], 2) << "two recipients";
        }
        if (model) {
            uint32_t size = 0;
            unsigned char const* field =
                qzGetExtraFieldData(kWinZipAesRecipientField, size, written[0]->getExtraData(),
                                    written[0]->getExtraSize(), 2);
            testsupport::writeFile(folder.path("field"),
                                   std::string(reinterpret_cast<char const*>(field), size));
            testsupport::writeFile(folder.path("item"), storedData(bytes, *written[0]));
            std::string const files =
                "'" + folder.path("field") + "' '" + folder.path("item") + "' ";
            for (char const* name : kRecipients) {
                SCOPED_TRACE(name);
                int status = 0;
                std::string const out =
                    runModel("aes_recipient_model.py", files + keyOf(name), &status);
                EXPECT_EQ(status, 0) << out;
                EXPECT_TRUE(out == entries()[0].bytes);
            }
            int status = 0;
            std::string const out =
                runModel("aes_recipient_model.py", files + keyOf(kStranger), &status);
            EXPECT_NE(status, 0) << out;
        }
        expectOnlyTheRecipientsOpenIt();
        PasswordListenerDouble* asked = nullptr;
        EXPECT_EQ(extractWith(kStranger, {"pw"}, &asked), 2u);
        expectExtracted();
        EXPECT_EQ(asked->attempts.size(), 1u) << "one question for both entries";
    }
}

// A damaged recipient entry in the entries' decryption headers: the reader
// whose entry it is gets its error for each entry and no clear byte, the
// other recipient still opens them.
TEST_F(ZipRecipients, ADamagedRecipientEntryFailsItsReaderOnly) {
    write(static_cast<Qz_ENCRYPT_METHOD>(0x6610), 256, 0x3, "");
    QzBuffer hash;
    ASSERT_TRUE(certs.certificate(kRecipients[0])->getBlob(hash, QzCertProp::KeySHA1));
    // In a decryption header the hash is followed by the key blob.
    std::string const lead =
        std::string(reinterpret_cast<char const*>(hash.getData()), 20) + "\x01\x02";
    std::string damaged = bytes;
    unsigned int hits = 0;
    for (size_t at = damaged.find(lead); at != std::string::npos; at = damaged.find(lead, at + 1)) {
        damaged[at + 20 + 12 + 100] ^= 0x20;
        ++hits;
    }
    EXPECT_EQ(hits, 2u) << "one decryption header per entry";
    testsupport::writeFile(folder.path("a.zip"), damaged);
    EXPECT_EQ(extractWith(kRecipients[0], {}), 0u);
    std::vector<std::string> const failed = failures();
    ASSERT_EQ(failed.size(), 2u);
    for (std::string const& f : failed)
        EXPECT_NE(f.find(":" + std::to_string(QzZipDecryptErr::NoKey) + " "), std::string::npos)
            << f;
    expectNothingWritten();
    EXPECT_EQ(extractWith(kRecipients[1], {}), 2u);
    expectExtracted();
}

// Keys unwrapped for a recipient skip the passphrase verifier, so the
// authentication code is the only check: a WinZip AES entry whose data was
// changed fails for the recipient and leaves no clear byte on disk.
TEST_F(ZipRecipients, AChangedAesEntryOpenedByAKeyWritesNothing) {
    std::vector<ZipArchiveItem*> const written = write(Qz_ENCRYPT_AE2, 256, 1, "pw");
    ASSERT_EQ(written.size(), 2u);
    std::string changed = bytes;
    size_t const local = written[0]->getStreamOffset(0);
    size_t const at = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28) + 40000;
    changed[at] ^= 0x01;
    testsupport::writeFile(folder.path("a.zip"), changed);
    EXPECT_EQ(extractWith(kRecipients[0], {}), 1u);
    std::vector<std::string> const failed = failures();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("stored.txt"), std::string::npos) << failed[0];
    EXPECT_FALSE(std::filesystem::exists(folder.path("out/a.zip/stored.txt")));
    EXPECT_TRUE(testsupport::readFile(folder.path("out/a.zip/deflated.txt")) == entries()[1].bytes);
}

// Without a store of the caller's, the reader looks in the session's
// personal store of the certificate database, whose key is kept there
// under its own protection and opened through the key-password listener.
TEST_F(ZipRecipients, TheDatabasesPersonalStoreGivesTheKey) {
    write(static_cast<Qz_ENCRYPT_METHOD>(0x6610), 256, 0x3, "");
    EXPECT_EQ(extractWith("", {}), 0u) << "the personal store is still empty";
    expectNothingWritten();
    certs.store(QzCertDatabase::MY)->add(certs.certificate(kRecipients[1], true).get(), 4, nullptr);
    EXPECT_EQ(extractWith("", {}), 2u);
    expectExtracted();
}

// An encrypted central directory for recipients only (the writer does not
// make one yet: the crypto layer's record is laid in front of a plain
// directory): either recipient's key in the personal store opens it, a
// third key leaves it unreadable and lists no entry.
TEST_F(ZipRecipients, AnEncryptedDirectoryForRecipientsOpensWithEitherKeyOnly) {
    using namespace ziptest;
    std::vector<Entry> const listed = {{"a.txt", "alpha"}, {"dir/b.txt", "bravo"}};
    Layout const z = build(listed);
    std::string const directory = z.bytes.substr(z.directory, z.end - z.directory);
    QzCertificateStorePtr to = storeOf({kRecipients[0], kRecipients[1]}, false);
    std::string const stored =
        std::string("\x10\x00", 2) +
        cryptotest::writeStrongItem(directory, "", 0x2 | QzMethodFlag::Format4, 0x6610, 256,
                                    session.get(), to.get());
    ASSERT_GT(stored.size(), directory.size());
    std::string const head = z.bytes.substr(0, z.directory);
    std::string const bytes =
        head + stored +
        zip64Tail(listed.size(), stored.size(), z.directory, head.size() + stored.size(), 62,
                  v2Fields(0, stored.size(), directory.size(), 0x6610));
    auto openWith = [&](char const* name) {
        QzPtr<ArchiveContext> reading = ArchiveContext::create(session.get());
        reading->setObject(L"qz_MyStore", storeOf({name}, true).get());
        return ziptest::open(session.get(), bytes, reading.get());
    };
    for (char const* name : kRecipients) {
        SCOPED_TRACE(name);
        Opened o = openWith(name);
        ASSERT_EQ(o.result, 0u);
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 2u);
        EXPECT_NE(o.reader->findItem(L"dir/b.txt", QzItemKind::Files), nullptr);
    }
    Opened stranger = openWith(kStranger);
    EXPECT_EQ(stranger.result, QzZipDecryptErr::NoKey);
    EXPECT_EQ(stranger.reader->itemCount(QzItemKind::Files, true), 0u);
}

// A WinZip AES entry that deflate does not pay for is set up a second time
// and stored: the recipients the listener gave with the passphrase get the
// keys of the second set-up too, so the field still opens it.
TEST_F(ZipRecipients, TheStoredRetryOfAnAesEntryKeepsItsRecipients) {
    toWrite = {{L"random.bin", entrydata::randomData(50000), Qz_COMPRESS_DEFLATE}};
    std::vector<ZipArchiveItem*> const written = write(Qz_ENCRYPT_AE2, 256, 1, "pw");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]->getCompressMethodID(), Qz_COMPRESS_STORE) << "the retry stored it";
    PasswordListenerDouble* asked = nullptr;
    EXPECT_EQ(extractWith(kRecipients[0], {}, &asked), 1u);
    expectExtracted();
    EXPECT_TRUE(asked->attempts.empty());
}

}  // namespace
