// What the detail listing of an opened archive says of its recipients and
// signers, for each kind of archive that names them or names none:
// passphrase-only strong encryption (AES, 3DES), strong encryption for
// recipients, WinZip AES whose keys are wrapped for recipients (field
// 0x0021; written through the library, as the command line does not write
// it) and a signed and timestamped archive. Each listing runs to its totals
// with exit 0, and what it names is what was written: the recipients' key
// hashes as their certificates give them, and for the signed archive the
// mark of every entry, whose record names the signer, the directory's
// signer and its stamp: the listing names that signer, and the stamp by
// its TSA and a time within the run that wrote it, verified unless the
// stamp's signature was damaged. An archive without a
// signed directory gets no signer or stamp lines.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveContext.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzDate.h"
#include "library/QzRegisterFormats.h"
#include "tests/certs/LoopbackResponder.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/ByteStream.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipCreateArchive.h"

namespace {

using testsupport::CertSession;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kText[] = "text of the opened records\n";

// The lines of one recipient as the listing gives them: its name, its key
// hash in rows of 16 bytes, whether its private key is at hand.
std::string recipientLines(std::string const& name, QzBuffer const& hash, bool privateKey) {
    static char const digits[] = "0123456789ABCDEF";
    std::string out = "         Recipient: " + name + "\n    Recipient Hash: ";
    for (unsigned int i = 0; i < hash.getSize(); ++i) {
        out += digits[hash.getData()[i] >> 4];
        out += digits[hash.getData()[i] & 15];
        out += ' ';
        if ((i + 1) % 16 == 0 && i + 1 < hash.getSize()) out += "\n                  : ";
    }
    return out + "\n  Have Private Key: " + (privateKey ? "yes" : "no") + "\n";
}

// The stamp line of a time stamp made at second when by the TSA named tsa:
// the long local date and the 12-hour clock with seconds.
std::string stampLine(QzDate when, std::string const& tsa) {
    time_t const seconds = when.getStdTime();
    tm local{};
    localtime_r(&seconds, &local);
    char date[64];
    std::strftime(date, sizeof date, "%A, %B %d, %Y", &local);
    int const hour = local.tm_hour <= 12 ? local.tm_hour : local.tm_hour - 12;
    char clock[48];
    std::snprintf(clock, sizeof clock, "%2d:%02d:%02d%c", hour, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? 'a' : 'p');
    return "       Timestamped: " + std::string(date) + " at " + clock + " by " + tsa + "\n";
}

struct Recipient {
    char const* fixture;
    char const* name;
    bool privateKey;
};

struct ArchiveRow {
    char const* name;
    // The run that writes the archive, without archive and files; empty:
    // the library writes it (WinZip AES for the recipients).
    std::vector<std::string> made;
    char const* method;  // the encryption line, "" for none
    std::vector<Recipient> recipients = {};
    bool stamped = false;       // signed and timestamped
    bool stampFlipped = false;  // the last byte of the stamp's signature flipped
};

class VelborcOpenedRecords : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        certs.trustTestRoot();
        // The recipients as the listing finds them: one in the address
        // book, one with its private key in the personal store.
        ASSERT_TRUE(certs.store(QzCertDatabase::AddressBook)
                        ->add(certs.certificate("recipient").get(), 4, nullptr));
        ASSERT_TRUE(certs.store(QzCertDatabase::MY)
                        ->add(certs.certificate("both", true).get(), 4, nullptr));
    }
    File copy(std::string const& name) {
        return File{.path = name, .content = testsupport::readFile(testsupport::fixture(name))};
    }
    Outcome run(std::vector<std::string> args, std::vector<File> files = {}) {
        return box.run(Case{.args = std::move(args), .files = std::move(files)});
    }
    // a.zip of a.txt, stored, WinZip AES (AE-2, 256 bits) under a
    // passphrase with its keys also wrapped for both recipients, as a
    // caller of the library writes it.
    void writeWinZipAesForRecipients() {
        QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
        QzPtr<testsupport::PasswordListenerDouble> asked(
            new testsupport::PasswordListenerDouble({"pw"}, true));
        asked->recipients = certs.collection({"recipient", "both"}, false);
        context->setPasswordListener(asked.get());
        QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        QzPtr<QzStream> output =
            FileStream::create(testsupport::widen(box.path("a.zip").string()).c_str(),
                               Qz_FILE_READ_WRITE, 1, Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        ASSERT_TRUE(output);
        QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(certs.session.get(), context.get(), output.get(), options.get(), 1);
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
        item->setEncryptMethod(Qz_ENCRYPT_AE2, 256, 1);
        QzStat status(L"a.txt", QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
        status.setAttributes(0x81A40000u);
        status.setSize(sizeof kText - 1);
        QzPtr<testsupport::ByteStream> source = testsupport::ByteStream::create(kText, true);
        auto* const entry = qzQuery<ZipArchiveItem>(
            writer->addItem(context.get(), status, nullptr, source.get(), item.get()));
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->getStoredMethod(), kZipMethodWinZipAes);
        writer->save(context.get());
        output->close();
    }
    // The signer of every entry and of the directory, and the directory's
    // stamp, as the library reads them from a.zip.
    void expectSignedAndStamped() {
        qzRegisterFormats();
        QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
        ziptest::Opened o = ziptest::open(certs.session.get(), box.read("a.zip"), context.get());
        ASSERT_EQ(o.result, 0u);
        QzCertificatePtr const signer(certs.certificate("signer").get());
        auto* const entry = qzQuery<ZipArchiveItem>(o.reader->findItem(L"a.txt", QzItemKind::All));
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->getSignatureCount(), 1u);
        QzCertificatePtr const named = entry->getSignature(0, nullptr, nullptr);
        ASSERT_TRUE(named);
        EXPECT_TRUE(qzBaseCert(named.get())->isEqual(signer.get()));
        QzCertificatePtr central;
        EXPECT_TRUE(o.reader->getQzDSInfo(central));
        ASSERT_TRUE(central);
        EXPECT_TRUE(qzBaseCert(central.get())->isEqual(signer.get()));
        EXPECT_EQ(o.reader->getEvidenceRecordCount(), 1u);
    }

    CertSession certs;
    testsupport::ScopedEnv proxy{"HTTP_PROXY", nullptr};
    testsupport::ScopedEnv lowerProxy{"http_proxy", nullptr};
    certtest::LoopbackResponder responder;
    Sandbox box;
};

TEST_F(VelborcOpenedRecords, TheDetailListingNamesWhatTheArchiveHolds) {
    Recipient const rita{.fixture = "recipient", .name = "Rita Recipient", .privateKey = false};
    Recipient const bo{.fixture = "both", .name = "Bo Both", .privateKey = true};
    ArchiveRow const rows[] = {
        {.name = "passphrase AES",
         .made = {"-passphrase=pw", "-cryptalgorithm=aes,256"},
         .method = " Encryption Method: AES (256-bit)\n"},
        {.name = "passphrase 3DES",
         .made = {"-passphrase=pw", "-cryptalgorithm=3des"},
         .method = " Encryption Method: 3DES (168-bit)\n"},
        {.name = "strong encryption for recipients",
         .made = {"-recipient=#recipient.pem", "-recipient=#both.pem"},
         .method = " Encryption Method: AES (256-bit)\n",
         .recipients = {rita, bo}},
        {.name = "WinZip AES for recipients",
         .made = {},
         .method = " Encryption Method: AE-2 (256-bit)\n",
         .recipients = {rita, bo}},
        // Last: it needs the TSA, which may be missing outside CI.
        {.name = "signed and timestamped",
         .made = {"-sign=all", "-keypassphrase=p12-secret", "-certificate=#signer.p12"},
         .method = "",
         .stamped = true},
        {.name = "signed and timestamped, the stamp's signature damaged",
         .made = {"-sign=all", "-keypassphrase=p12-secret", "-certificate=#signer.p12"},
         .method = "",
         .stamped = true,
         .stampFlipped = true},
    };
    bool responding = false;
    for (ArchiveRow const& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(box.path("a.zip"));
        QzDate const madeFrom = QzDate::currentTime();
        if (row.made.empty()) {
            ASSERT_NO_FATAL_FAILURE(writeWinZipAesForRecipients());
        } else {
            std::vector<std::string> args = {"-add", "-level=0"};
            args.insert(args.end(), row.made.begin(), row.made.end());
            if (row.stamped) {
                if (!responding) {
                    ASSERT_NO_FATAL_FAILURE(responder.start());
                }
                if (IsSkipped()) return;
                responding = true;
                args.push_back("-ts=http://127.0.0.1:" + std::to_string(responder.port()) +
                               "/tsa/main");
            }
            args.insert(args.end(), {"a.zip", "a.txt"});
            Outcome const made = run(args, {{.path = "a.txt", .content = kText},
                                            copy("recipient.pem"),
                                            copy("both.pem"),
                                            copy("signer.p12")});
            ASSERT_EQ(made.exitCode, 0) << made.output << responder.log();
        }
        if (row.stampFlipped) {
            // The evidence record is the archive's last before its end
            // record; its token, and so the record, ends in the TSA's
            // signature value.
            std::string bytes = box.read("a.zip");
            size_t const mark = bytes.rfind(std::string("PK\x05\x04", 4));
            ASSERT_NE(mark, std::string::npos);
            ASSERT_LE(mark + 10, bytes.size());
            uint32_t length = 0;
            for (int i = 3; i >= 0; --i)
                length = length << 8 | static_cast<unsigned char>(bytes[mark + 4 + i]);
            ASSERT_GT(length, 2u);
            ASSERT_LE(mark + 8 + length, bytes.size());
            bytes[mark + 8 + length - 1] ^= 0x01;
            std::ofstream(box.path("a.zip"), std::ios::binary | std::ios::trunc) << bytes;
        }
        QzDate const madeUntil = QzDate::currentTime();
        Outcome const out = run({"-view=detail", "a.zip"});
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_TRUE(out.holds("         File Name: a.txt\n")) << out.output;
        EXPECT_TRUE(out.holds("       Total Files: 1\n")) << out.output;
        EXPECT_EQ(out.holds("Encryption Method"), *row.method != 0) << out.output;
        if (*row.method) {
            EXPECT_TRUE(out.holds(row.method)) << out.output;
        }
        EXPECT_EQ(out.holds("         File Type: text, signed\n"), row.stamped) << out.output;
        if (row.recipients.empty()) {
            EXPECT_FALSE(out.holds("Recipient")) << out.output;
        } else {
            EXPECT_TRUE(
                out.holds("   Recipient Count: " + std::to_string(row.recipients.size()) + "\n"))
                << out.output;
            for (Recipient const& r : row.recipients) {
                QzBuffer hash;
                ASSERT_TRUE(certs.certificate(r.fixture)->getBlob(hash, QzCertProp::KeySHA1));
                ASSERT_EQ(hash.getSize(), 20u);
                EXPECT_TRUE(out.holds(recipientLines(r.name, hash, r.privateKey))) << r.name << "\n"
                                                                                   << out.output;
            }
        }
        EXPECT_EQ(out.holds("Directory Signer:"), row.stamped) << out.output;
        EXPECT_EQ(out.holds("Timestamp"), row.stamped) << out.output;
        if (row.stamped) {
            EXPECT_TRUE(
                out.holds("  Directory Signer: Sam Signer\n"
                          "  Signature Status: verified\n"))
                << out.output;
            // One stamp, by the loopback TSA's certificate, made while the
            // archive was written.
            size_t const first = out.output.find("       Timestamped: ");
            EXPECT_EQ(out.output.find("       Timestamped: ", first + 1), std::string::npos)
                << out.output;
            bool dated = false;
            for (long long at = madeFrom.getStdTime64(); at <= madeUntil.getStdTime64(); ++at)
                dated = dated || out.holds(stampLine(QzDate(static_cast<unsigned long long>(at)),
                                                     "Test TSA") +
                                           "  Timestamp Status: " +
                                           (row.stampFlipped ? "not verified" : "verified") + "\n");
            EXPECT_TRUE(dated) << out.output;
            ASSERT_NO_FATAL_FAILURE(expectSignedAndStamped());
        }
    }
}

}  // namespace
