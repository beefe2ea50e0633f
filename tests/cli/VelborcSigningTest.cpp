// Signed archives as a user of velborc makes and checks them, over a
// certificate database of the test's own whose ROOT store trusts the
// fixtures' root: -sign with a PKCS#12 signer writes per-file and central
// signatures that the other ZIP tools pass by and openssl verifies once a
// python3 script cuts them out; -test -authenticate and -verifysigner
// accept such an archive and refuse every tampered or untrusted one.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreUpdate.h"
#include "certs/UNIXDB.h"
#include "foundation/QzHash.h"
#include "library/QzRegisterFormats.h"
#include "tests/certs/LoopbackResponder.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/RunCommand.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipArchiveItem.h"

namespace {

using testsupport::CertSession;
using testsupport::codeOf;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char const* kNotSigned =
    "VELBOR: (E86) Archive is not signed by a specified verification certificate";

class VelborcSigning : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        certs.trustTestRoot();
    }
    File copy(std::string const& name) {
        return File{.path = name, .content = testsupport::readFile(testsupport::fixture(name))};
    }
    Outcome run(std::vector<std::string> args, std::vector<File> files = {}) {
        return box.run(Case{.args = std::move(args), .files = std::move(files)});
    }
    // a.txt and b.txt signed by the fixture's signer (or another PKCS#12
    // file of the fixtures) into name.
    Outcome makeSigned(std::string const& name, std::vector<std::string> extra = {},
                       std::string const& signer = "signer.p12",
                       std::string const& passphrase = "p12-secret") {
        std::vector<std::string> args = {"-add", "-sign", "-keypassphrase=" + passphrase,
                                         "-certificate=#" + signer};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {name, "a.txt", "b.txt"});
        return run(args, {copy(signer),
                          {.path = "a.txt", .content = "alpha\n"},
                          {.path = "b.txt", .content = std::string(5000, 'b')}});
    }
    std::string shell(std::string const& command, int* status) {
        return testsupport::runShell("cd '" + box.dir().string() + "' && " + command + " 2>&1",
                                     status);
    }
    // signer-name.p12 (passphrase p12-secret) made from the fixture's
    // certificate and key of name.
    void exportSigner(std::string const& name) {
        int status = -1;
        std::string const made = testsupport::runShell(
            "openssl pkcs12 -export -in '" + testsupport::fixture(name + ".pem") + "' -inkey '" +
                testsupport::fixture(name + ".key") + "' -passout pass:p12-secret -out '" +
                box.path("signer-" + name + ".p12").string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << made;
    }
    // The intermediate's CRL stored in the CA store, with stored CRLs on.
    void storeIntermediateCRL() {
        certs.session->setFlags(QzCertSessionFlag::StaticCRL, QzCertSessionFlag::StaticCRL);
        testsupport::Bytes const pem = testsupport::fixtureBytes("intermediate.crl");
        QzCertificateStorePtr file = qzCreateCertificate(
            certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
        QzCRLIteratorPtr all = qzStoreUpdate(file.get())->getCRL(nullptr, 0);
        QzCRLPtr crl = all ? all->next() : QzCRLPtr();
        ASSERT_TRUE(crl);
        ASSERT_TRUE(
            qzStoreUpdate(certs.store(QzCertDatabase::CA).get())->addCRL(crl.get(), nullptr));
    }

    CertSession certs;
    Sandbox box;
};

// Outside the strict checks a revocation that could not be checked is a
// warning (the warning exit) beside a signature that still counts.
TEST_F(VelborcSigning, ARevocationThatCannotBeCheckedIsSaid) {
    ASSERT_EQ(makeSigned("a.zip").exitCode, 0);
    Outcome const tested = run({"-test", "-authenticate", "-crl", "a.zip"});
    EXPECT_EQ(tested.exitCode, 1) << tested.output;
    EXPECT_TRUE(tested.holds("(W117) Warning! Certificate revocation could not be checked!"))
        << tested.output;
    EXPECT_FALSE(tested.holds("Signature is invalid")) << tested.output;
    EXPECT_TRUE(tested.holds("Testing: b.txt            OK")) << tested.output;
    Outcome const strict = run({"-test", "-authenticate", "-crl", "-strict", "a.zip"});
    EXPECT_EQ(strict.exitCode, 86) << strict.output;
    EXPECT_TRUE(strict.holds("Certificate revocation could not be checked!")) << strict.output;
    EXPECT_TRUE(strict.holds("VELBOR: (E86) Archive's signature did not pass the checks above"))
        << strict.output;
    EXPECT_FALSE(strict.holds("Testing: a.txt")) << strict.output;
    // Without -crl nothing was asked: nothing is said.
    Outcome const plain = run({"-test", "-authenticate", "-strict", "a.zip"});
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_FALSE(plain.holds("revocation")) << plain.output;
}

TEST_F(VelborcSigning, ASignedArchiveTestsAuthenticAndExtractsForItsSigner) {
    Outcome const made = makeSigned("a.zip");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.holds("File is signed by: Sam Signer")) << tested.output;
    EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;
    EXPECT_TRUE(tested.velborLines.empty()) << tested.output;

    Outcome const extracted =
        run({"-extract", "-verifysigner=#signer.pem", "a.zip", "out/"}, {copy("signer.pem")});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(box.read("out/a.txt"), "alpha\n");

    // Another certificate than the signer's is no signer the run accepts.
    Outcome const other = run({"-extract", "-verifysigner=#recipient.pem", "a.zip", "other/"},
                              {copy("recipient.pem")});
    EXPECT_EQ(other.exitCode, 86) << other.output;
    EXPECT_EQ(other.lastVelborLine(), kNotSigned) << other.output;
    EXPECT_FALSE(box.exists("other/a.txt"));
}

// The threaded writer signs each entry under its insertion lock: every
// entry of a larger set carries a signature that verifies.
TEST_F(VelborcSigning, EveryEntryOfALargerSetIsSignedAndVerifies) {
    std::vector<File> files = {copy("signer.p12")};
    std::vector<std::string> args = {"-add", "-sign", "-keypassphrase=p12-secret",
                                     "-certificate=#signer.p12", "many.zip"};
    constexpr int kEntries = 40;
    for (int i = 0; i < kEntries; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".txt";
        files.push_back(
            {.path = name, .content = std::string(1000 * i + 1, static_cast<char>('a' + i % 26))});
        args.push_back(name);
    }
    Outcome const made = run(args, files);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const tested = run({"-test", "-authenticate", "many.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    size_t signedCount = 0;
    for (size_t at = tested.output.find("File is signed by: Sam Signer"); at != std::string::npos;
         at = tested.output.find("File is signed by: Sam Signer", at + 1))
        ++signedCount;
    EXPECT_EQ(signedCount, size_t{kEntries}) << tested.output;
}

// An update signed again is whole again; one made without -sign leaves an
// archive that no longer passes as signed, and says so.
TEST_F(VelborcSigning, AnUpdateIsSignedOnlyWhenItIsSignedAgain) {
    Outcome const made = makeSigned("a.zip");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::filesystem::copy_file(box.path("a.zip"), box.path("b.zip"));
    Outcome const resigned = run({"-add", "-sign", "-keypassphrase=p12-secret",
                                  "-certificate=#signer.p12", "a.zip", "c.txt"},
                                 {{.path = "c.txt", .content = "gamma\n"}});
    ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.holds("Testing: c.txt")) << tested.output;
    EXPECT_TRUE(tested.velborLines.empty()) << tested.output;

    Outcome const plain = run({"-add", "b.zip", "c.txt"});
    ASSERT_EQ(plain.exitCode, 1) << plain.output;
    EXPECT_TRUE(plain.holds("Signatures removed, the run does not sign the archive: b.zip"))
        << plain.output;
    Outcome const unsigned_ = run({"-test", "-authenticate", "b.zip"});
    EXPECT_EQ(unsigned_.exitCode, 86) << unsigned_.output;
}

// In a script (standard input not a terminal) a PKCS#12 signer without its
// key passphrase cannot sign: the run ends before anything is written.
TEST_F(VelborcSigning, AScriptWithoutTheKeyPassphraseWritesNothing) {
    Outcome const out =
        box.run(Case{.args = {"-add", "-sign", "-certificate=#signer.p12", "a.zip", "a.txt"},
                     .files = {copy("signer.p12"), {.path = "a.txt", .content = "alpha\n"}}});
    EXPECT_EQ(out.exitCode, 87) << out.output;
    EXPECT_TRUE(
        out.holds("VELBOR: (E87) Certificate file found, but its private key could not "
                  "be opened, no -keypassphrase was given"))
        << out.output;
    EXPECT_FALSE(box.exists("a.zip"));

    Outcome const none = run({"-add", "-sign", "b.zip", "a.txt"});
    EXPECT_EQ(none.exitCode, 87) << none.output;
    EXPECT_FALSE(box.exists("b.zip"));
}

// A signer named by its name or e-mail address is taken from the local
// certificate database (here its address book), never from elsewhere.
TEST_F(VelborcSigning, AVerifySignerByNameComesFromTheLocalDatabase) {
    ASSERT_TRUE(certs.store(QzCertDatabase::AddressBook)
                    ->add(certs.certificate("signer").get(), 4, nullptr));
    Outcome const made = makeSigned("a.zip");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (char const* name : {"Sam Signer", "signer@example.org"}) {
        Outcome const out = run({"-test", std::string("-verifysigner=") + name, "a.zip"});
        EXPECT_EQ(out.exitCode, 0) << name << ": " << out.output;
    }
    ASSERT_TRUE(certs.store(QzCertDatabase::AddressBook)
                    ->add(certs.certificate("recipient").get(), 4, nullptr));
    Outcome const other = run({"-test", "-verifysigner=Rita Recipient", "a.zip"});
    EXPECT_EQ(other.exitCode, 86) << other.output;
}

// A signing certificate named by name is the user's own, from the personal
// store; a name that two people of the store answer to signs with neither,
// nor does a verify-signer name that two people of the address book
// answer to trust either: each ends the run with 88 naming both.
TEST_F(VelborcSigning, ASignerNameOfSeveralPeopleEndsTheRunNamingEach) {
    ASSERT_TRUE(
        certs.store(QzCertDatabase::MY)->add(certs.certificate("signer", true).get(), 4, nullptr));
    Outcome const named = run(
        {"-add", "-sign", "-keypassphrase=key-secret", "-certificate=Sam Signer", "a.zip", "a.txt"},
        {{.path = "a.txt", .content = "alpha\n"}});
    ASSERT_EQ(named.exitCode, 0) << named.output;
    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;

    char const* const both =
        "VELBOR: (E88) Multiple certificates found: Tom Twin: [CN=Tom Twin; OU=North;";
    for (char const* twin : {"twin-north", "twin-south"}) {
        ASSERT_TRUE(
            certs.store(QzCertDatabase::MY)->add(certs.certificate(twin, true).get(), 4, nullptr));
        ASSERT_TRUE(certs.store(QzCertDatabase::AddressBook)
                        ->add(certs.certificate(twin).get(), 4, nullptr));
    }
    Outcome const signer = run(
        {"-add", "-sign", "-keypassphrase=key-secret", "-certificate=Tom Twin", "b.zip", "a.txt"},
        {{.path = "a.txt", .content = "alpha\n"}});
    EXPECT_EQ(signer.exitCode, 88) << signer.output;
    EXPECT_EQ(signer.lastVelborLine().rfind(both, 0), 0u) << signer.output;
    EXPECT_TRUE(signer.holds("] [CN=Tom Twin; OU=South;")) << signer.output;
    EXPECT_FALSE(box.exists("b.zip"));

    Outcome const verifier = run({"-test", "-verifysigner=Tom Twin", "a.zip"});
    EXPECT_EQ(verifier.exitCode, 88) << verifier.output;
    EXPECT_EQ(verifier.lastVelborLine().rfind(both, 0), 0u) << verifier.output;
    EXPECT_TRUE(verifier.holds("] [CN=Tom Twin; OU=South;")) << verifier.output;
}

// A certificate that is not the system's.
class ForeignCertificate final : public QzImplements<QzCertificate> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
};

// The signer list of an entry of a signed archive opened for reading: its
// record names the signer (found in the archive's signer store), its
// verification leaves its mark, and a digest handed in is signed into a
// second record that verifies over the entry's data when it is tested again.
TEST_F(VelborcSigning, AnEntryOfASignedArchiveListsChecksAndTakesSignatures) {
    qzRegisterFormats();
    ASSERT_EQ(makeSigned("a.zip").exitCode, 0);
    QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
    ziptest::Opened o = ziptest::open(certs.session.get(), box.read("a.zip"), context.get());
    ASSERT_EQ(o.result, 0u);
    auto* entry = qzQuery<ZipArchiveItem>(o.reader->findItem(L"a.txt", QzItemKind::All));
    ASSERT_NE(entry, nullptr);
    constexpr unsigned short kSha256 = 0x800C;
    constexpr unsigned short kSha384 = 0x800D;
    QzCertificatePtr const signer(certs.certificate("signer", true).get());
    QzCertificatePtr const other(certs.certificate("recipient").get());

    ASSERT_EQ(entry->getSignatureCount(), 1u);
    unsigned short hash = 0;
    unsigned short status = 0xFF;
    QzCertificatePtr const named = entry->getSignature(0, &hash, &status);
    ASSERT_TRUE(named);
    EXPECT_TRUE(qzBaseCert(named.get())->isEqual(signer.get()));
    EXPECT_EQ(hash, kSha256);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(entry->isSignedBy(signer.get(), kSha256));
    EXPECT_TRUE(entry->isSignedBy(nullptr, kSha256));
    EXPECT_FALSE(entry->isSignedBy(signer.get(), kSha384));
    EXPECT_FALSE(entry->isSignedBy(other.get(), kSha256));
    ForeignCertificate foreign;
    foreign.addRef();
    EXPECT_EQ(codeOf([&] { entry->isSignedBy(&foreign, kSha256); }), 104u);
    QzCertificateIteratorPtr signers = entry->certificateIterator();
    ASSERT_TRUE(signers);
    QzCertificatePtr const first = signers->next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(qzBaseCert(first.get())->isEqual(signer.get()));
    EXPECT_FALSE(signers->next());
    // The signer looked up in a store the caller gives: found where the
    // store holds it, not where it does not; the record's hash either way.
    QzCertificateStorePtr const withSigner = certs.collection({"recipient", "signer"}, false);
    QzCertificateStorePtr const without = certs.collection({"recipient"}, false);
    struct StoreRow {
        char const* name;
        QzCertificateStore* store;
        bool found;
    } const stores[] = {
        {.name = "holds the signer", .store = withSigner.get(), .found = true},
        {.name = "lacks the signer", .store = without.get(), .found = false},
        {.name = "no store", .store = nullptr, .found = false},
    };
    for (StoreRow const& row : stores) {
        SCOPED_TRACE(row.name);
        hash = 0;
        status = 0xFF;
        QzCertificatePtr const inStore = entry->getSignature(row.store, 0, &hash, &status);
        EXPECT_EQ(static_cast<bool>(inStore), row.found);
        if (inStore) {
            EXPECT_TRUE(qzBaseCert(inStore.get())->isEqual(signer.get()));
        }
        EXPECT_EQ(hash, kSha256);
        EXPECT_EQ(status, 0u);
        EXPECT_FALSE(entry->getSignature(row.store, 1, &hash, &status));
    }

    auto verify = [&] {
        o.reader->extractToStream(context.get(), entry, nullptr, QzExtractFlag::Verify);
    };
    verify();
    entry->getSignature(0, nullptr, &status);
    EXPECT_EQ(status, 0x01u);

    // The digest of the entry's data, as a caller hands it in.
    auto digestOf = [&](std::string const& data, unsigned short id) {
        QzHashPtr hasher = qzCreateHash(certs.session.get(), id);
        hasher->calculate(data.data(), static_cast<unsigned int>(data.size()));
        QzBuffer value;
        hasher->getHashValue(value);
        return std::string(reinterpret_cast<char const*>(value.getData()), value.getSize());
    };
    auto bytes = [](std::string const& s) {
        return reinterpret_cast<unsigned char const*>(s.data());
    };
    std::string const sha256 = digestOf("alpha\n", kSha256);
    std::string const sha384 = digestOf("alpha\n", kSha384);
    EXPECT_EQ(codeOf([&] { entry->addSignature(signer.get(), kSha384, nullptr, 48); }), 104u);
    EXPECT_EQ(codeOf([&] { entry->addSignature(nullptr, kSha384, bytes(sha384), 48); }), 104u);
    EXPECT_EQ(codeOf([&] { entry->addSignature(&foreign, kSha384, bytes(sha384), 48); }), 104u);
    EXPECT_EQ(entry->getSignatureCount(), 1u);
    EXPECT_FALSE(entry->getFlags() & ZipItemFlag::ExtraChanged);
    // The same signer with the same hash signs nothing again.
    EXPECT_EQ(entry->addSignature(signer.get(), kSha256, bytes(sha256), 32), 1u);
    EXPECT_FALSE(entry->getFlags() & ZipItemFlag::ExtraChanged);
    EXPECT_EQ(entry->addSignature(signer.get(), kSha384, bytes(sha384), 48), 2u);
    EXPECT_TRUE(entry->getFlags() & ZipItemFlag::ExtraChanged);
    EXPECT_TRUE(entry->isSignedBy(signer.get(), kSha384));
    entry->getSignature(1, &hash, &status);
    EXPECT_EQ(hash, kSha384);
    EXPECT_EQ(status, 0u);
    verify();
    for (unsigned int i = 0; i < 2; ++i) {
        entry->getSignature(i, nullptr, &status);
        EXPECT_EQ(status, 0x01u) << i;
    }
    // A digest of other data gives a record that fails on the entry's.
    std::string const wrong = digestOf("other\n", kSha384);
    entry->removeSignature(1);
    EXPECT_EQ(entry->getSignatureCount(), 1u);
    EXPECT_EQ(entry->addSignature(signer.get(), kSha384, bytes(wrong), 48), 2u);
    verify();
    entry->getSignature(1, nullptr, &status);
    EXPECT_EQ(status & 0x03u, 0x02u);
    // A copy of the records outside any reader still tells its signer.
    QzPtr<ZipArchiveItem> loose = ZipArchiveItem::create();
    loose->setExtraData(entry->getExtraData(), entry->getExtraSize());
    EXPECT_TRUE(loose->isSignedBy(signer.get(), kSha256));
    EXPECT_FALSE(loose->isSignedBy(other.get(), kSha256));
    EXPECT_FALSE(loose->getSignature(0, nullptr, nullptr)) << "no reader, no store";
    QzCertificatePtr const looseSigner = loose->getSignature(withSigner.get(), 1, &hash, nullptr);
    ASSERT_TRUE(looseSigner);
    EXPECT_TRUE(qzBaseCert(looseSigner.get())->isEqual(signer.get()));
    EXPECT_EQ(hash, kSha384);
    entry->clearSignatureList();
    EXPECT_EQ(entry->getSignatureCount(), 0u);
    EXPECT_FALSE(entry->isSignedBy(nullptr, kSha256));

    // An entry of no archive opened for reading cannot be signed.
    loose->clearSignatureList();
    EXPECT_EQ(codeOf([&] { loose->addSignature(signer.get(), kSha384, bytes(sha384), 48); }), 103u);
    EXPECT_EQ(codeOf([&] { loose->certificateIterator(); }), 103u);
    EXPECT_FALSE(loose->isSignedBy(signer.get(), kSha256));
}

// A changed entry of a signed archive, given options that sign with the
// signer that already signed it, shows that signer once, as a current one:
// the signer loaded again from its file is another certificate object than
// the one the archive's signer store found, and is recognised by issuer and
// serial, not by object. The save keeps one signature record.
TEST_F(VelborcSigning, AChangedEntryKeepsItsSignerOnceWhenSignedByItAgain) {
    qzRegisterFormats();
    ASSERT_EQ(makeSigned("a.zip").exitCode, 0);
    constexpr unsigned short kSha256 = 0x800C;
    // The source entry's signers stay current; pending signers carry over.
    constexpr uint16_t kCurrentSigners = 0x0800;
    constexpr uint16_t kKeepSigners = 0x4000;
    std::wstring const path = testsupport::wideOf((box.dir() / "a.zip").string());
    QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
    QzPtr<QzDelayArchive> archive =
        qzOpenDelayFile(certs.session.get(), context.get(), path.c_str(), Qz_ARCHIVE_ZIP, nullptr);
    ASSERT_TRUE(archive);
    QzArchiveItem* const entry = archive->findItem(L"a.txt", QzItemKind::All);
    ASSERT_NE(entry, nullptr);

    QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    QzCertificatePtr const again(certs.certificate("signer", true).get());
    options->addSignature(again.get(), kSha256, nullptr, 0);
    options->setAuthMethod(QZ_AUTH_SIGN_ITEMS);
    options->setOptionFlags(
        static_cast<uint16_t>(options->getOptionFlags() | kCurrentSigners | kKeepSigners));
    QzArchiveItem* const changed =
        archive->modifyItem(context.get(), entry, nullptr, nullptr, nullptr, options.get());
    ASSERT_NE(changed, nullptr);
    auto* const signers = qzQuery<QzSignatureList>(changed);
    ASSERT_NE(signers, nullptr);
    EXPECT_EQ(signers->getSignatureCount(), 1u);

    archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    archive = nullptr;
    ziptest::Opened o = ziptest::open(certs.session.get(), box.read("a.zip"), context.get());
    ASSERT_EQ(o.result, 0u);
    auto* saved = qzQuery<ZipArchiveItem>(o.reader->findItem(L"a.txt", QzItemKind::All));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getSignatureCount(), 1u);
}

TEST_F(VelborcSigning, AnUnsignedArchiveFailsTheDemandForASignature) {
    Outcome const made = run({"-add", "plain.zip", "a.txt"}, {{.path = "a.txt", .content = "a\n"}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const out = run({"-test", "-authenticate", "plain.zip"});
    EXPECT_EQ(out.exitCode, 86) << out.output;
    EXPECT_TRUE(
        out.holds("VELBOR: (E86) Archive is not signed, a signed central directory was "
                  "demanded: plain.zip"))
        << out.output;
}

TEST_F(VelborcSigning, PeersPassTheSignatureFieldsAndOpensslVerifiesThem) {
    QZ_REQUIRE_PEER("unzip");
    QZ_REQUIRE_PEER("7z");
    QZ_REQUIRE_PEER("bsdtar");
    QZ_REQUIRE_PEER("python3");
    QZ_REQUIRE_PEER("openssl");
    Outcome const made = makeSigned("a.zip");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    int status = -1;
    std::string out = shell("unzip -t a.zip", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    out = shell("7z t a.zip", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Warnings"), std::string::npos) << out;
    out = shell("bsdtar -tf a.zip", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "a.txt\nb.txt\n");
    out =
        shell("python3 -c \"import zipfile; print(zipfile.ZipFile('a.zip').testzip())\"", &status);
    EXPECT_EQ(out, "None\n");

    // Every signature as the record lays it out, over the entry's data or
    // the directory's bytes, verified by openssl with the signer's key.
    std::string const script =
        std::string(std::getenv("VELBORC_SOURCE_DIR")) + "/tests/cli/zip_signatures.py";
    std::string const listed = shell("python3 '" + script + "' a.zip cut", &status);
    ASSERT_EQ(status, 0) << listed;
    EXPECT_EQ(listed, "entry-0 sha256\nentry-1 sha256\ncentral sha256\n");
    out = shell(
        "openssl x509 -in '" + testsupport::fixture("signer.pem") + "' -pubkey -noout > pub.pem",
        &status);
    ASSERT_EQ(status, 0) << out;
    for (char const* stem : {"entry-0", "entry-1", "central"}) {
        out = shell(std::string("openssl pkeyutl -verify -pubin -inkey pub.pem -in cut/") + stem +
                        ".dgst -sigfile cut/" + stem + ".sig -pkeyopt digest:sha256",
                    &status);
        EXPECT_EQ(status, 0) << stem << ": " << out;
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
    }
    // The signer store is a PKCS#7 container of certificates alone.
    out = shell("openssl pkcs7 -inform DER -in cut/store.der -print_certs", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("CN = Sam Signer"), std::string::npos) << out;
    EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos) << out;
}

// Every hash -listhashalgorithms offers either signs an archive that velborc
// and openssl verify, or is refused by name before anything is written:
// the weak ones, which a signature check does not accept, sign nothing.
TEST_F(VelborcSigning, EveryOfferedHashSignsAndVerifiesOrIsRefusedByName) {
    QZ_REQUIRE_PEER("python3");
    QZ_REQUIRE_PEER("openssl");
    Outcome const listed = run({"-listhashalgorithms"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    struct Row {
        char const* hash;    // as -hash takes it
        char const* listed;  // as -listhashalgorithms shows it
        bool signs;
        std::vector<std::string> extra = {};  // more options of the signing run
        bool configured = false;              // the hash saved by -configuration, not given
    } const rows[] = {
        {.hash = "sha256", .listed = "SHA256", .signs = true},
        {.hash = "sha384", .listed = "SHA384", .signs = true},
        {.hash = "sha512", .listed = "SHA512", .signs = true},
        {.hash = "sha1", .listed = "SHA1", .signs = false},
        {.hash = "md5", .listed = "MD5", .signs = false},
        // Refused before any authority is asked.
        {.hash = "sha1",
         .listed = "SHA1",
         .signs = false,
         .extra = {"-sign=all", "-ts=http://127.0.0.1:9/"}},
        // Chosen by the saved settings, not the command line.
        {.hash = "sha1", .listed = "SHA1", .signs = false, .configured = true},
        {.hash = "md5", .listed = "MD5", .signs = false, .configured = true},
    };
    std::string const script =
        std::string(std::getenv("VELBORC_SOURCE_DIR")) + "/tests/cli/zip_signatures.py";
    int status = -1;
    std::string out = shell(
        "openssl x509 -in '" + testsupport::fixture("signer.pem") + "' -pubkey -noout > pub.pem",
        &status);
    ASSERT_EQ(status, 0) << out;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.hash);
        EXPECT_TRUE(listed.holds(std::string(" ") + row.listed + "\n")) << listed.output;
        std::string const name = std::string(row.hash) + ".zip";
        std::vector<std::string> extra;
        if (row.configured) {
            std::filesystem::remove(box.path("velborc.xml"));
            ASSERT_EQ(run({"-configuration"}).exitCode, 0);
            std::string settings = box.read("velborc.xml");
            std::string const saved = "hash=\"sha256\"";
            for (size_t at = settings.find(saved); at != std::string::npos;
                 at = settings.find(saved, at))
                settings.replace(at, saved.size(), std::string("hash=\"") + row.hash + "\"");
            box.write({.path = "velborc.xml", .content = settings, .mode = 0600});
        } else {
            extra.push_back(std::string("-hash=") + row.hash);
        }
        extra.insert(extra.end(), row.extra.begin(), row.extra.end());
        Outcome const made = makeSigned(name, extra);
        if (!row.signs) {
            EXPECT_NE(made.exitCode, 0) << made.output;
            EXPECT_EQ(made.lastVelborLine().rfind(
                          std::string("VELBOR: (E5) Unknown or illegal sub-option - hash=") +
                              row.hash + ",",
                          0),
                      0u)
                << made.output;
            EXPECT_TRUE(
                made.holds(std::string("hash=") + row.hash + ", a hash too weak to sign with"))
                << made.output;
            EXPECT_FALSE(made.holds("Unexpected error")) << made.output;
            EXPECT_FALSE(made.holds("Adding File")) << made.output;
            EXPECT_FALSE(made.holds("timestamp")) << made.output;
            EXPECT_FALSE(box.exists(name));
            continue;
        }
        ASSERT_EQ(made.exitCode, 0) << made.output;
        Outcome const tested = run({"-test", "-authenticate", name});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_TRUE(tested.velborLines.empty()) << tested.output;
        EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;
        std::string const cut = std::string("cut-") + row.hash;
        out = shell("python3 '" + script + "' " + name + " " + cut, &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::string("central ") + row.hash), std::string::npos) << out;
        for (char const* stem : {"entry-0", "entry-1", "central"}) {
            out =
                shell("openssl pkeyutl -verify -pubin -inkey pub.pem -in " + cut + "/" + stem +
                          ".dgst -sigfile " + cut + "/" + stem + ".sig -pkeyopt digest:" + row.hash,
                      &status);
            EXPECT_EQ(status, 0) << stem << ": " << out;
        }
    }
}

// ---- split archives and hidden directories ---------------------------------

constexpr uint64_t kSegment = 64 * 1024;  // -span=64k

std::string noise(size_t size) {
    testsupport::Bytes const bytes = testsupport::patternBytes(size, 37);
    return std::string(bytes.begin(), bytes.end());
}

uint64_t u16At(std::string const& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The segments of a split set in order (name.z01, ..., name.zip): their
// sizes, and their bytes joined.
std::string joinedSet(Sandbox& box, std::string const& stem, std::vector<uint64_t>* sizes) {
    std::string joined;
    for (int i = 1;; ++i) {
        std::string const part = stem + (i < 10 ? ".z0" : ".z") + std::to_string(i);
        if (!box.exists(part)) break;
        std::string const bytes = box.read(part);
        if (sizes) sizes->push_back(bytes.size());
        joined += bytes;
    }
    std::string const last = box.read(stem + ".zip");
    if (sizes) sizes->push_back(last.size());
    return joined + last;
}

// A signed split set verifies, and the peers read it, wherever its records
// fall: inside a segment, across a segment's end, or ending a segment so
// that the directory begins in the next one. big.bin goes last and stored,
// so that its length alone moves the records; it crosses one segment end
// only, as zip 3.0's -s 0 joins an entry over two of them wrongly (its own
// sets too).
TEST_F(VelborcSigning, ASignedSplitSetVerifiesWhereverItsRecordsFall) {
    QZ_REQUIRE_PEER("unzip");
    QZ_REQUIRE_PEER("zip");
    QZ_REQUIRE_PEER("7z");
    auto makeSet = [&](std::string const& stem, size_t size) {
        box.write({.path = "big.bin", .content = noise(size)});
        return run({"-add", "-span=64k", "-store", "-sign", "-keypassphrase=p12-secret",
                    "-certificate=#signer.p12", stem + ".zip", "a.txt", "big.bin"},
                   {copy("signer.p12"), {.path = "a.txt", .content = "alpha\n"}});
    };
    Outcome const probe = makeSet("probe", 70000);
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    std::string const probed = joinedSet(box, "probe", nullptr);
    size_t const record = probed.rfind("PK\x05\x05");
    ASSERT_NE(record, std::string::npos);
    uint64_t const recordLength = 6 + u16At(probed, record + 4);

    // The first segment end at least `before` bytes past the probe's record.
    auto boundaryAfter = [&](uint64_t before) {
        uint64_t end = (record / kSegment + 1) * kSegment;
        while (end < record + before)
            end += kSegment;
        return end;
    };
    struct Layout {
        char const* name;
        uint64_t recordStart;  // in the joined set
    };
    Layout const layouts[] = {
        {.name = "across", .recordStart = boundaryAfter(100) - 100},
        {.name = "ending", .recordStart = boundaryAfter(recordLength + 10) - recordLength - 10},
    };
    for (Layout const& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::string const stem = layout.name;
        Outcome const made = makeSet(stem, 70000 + (layout.recordStart - record));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::vector<uint64_t> sizes;
        std::string const joined = joinedSet(box, stem, &sizes);
        ASSERT_EQ(joined.rfind("PK\x05\x05"), layout.recordStart);
        uint64_t const recordEnd = layout.recordStart + recordLength;
        size_t const segment = layout.recordStart / kSegment;
        ASSERT_LT(segment + 1, sizes.size());
        if (stem == "across") {
            EXPECT_GT(recordEnd, (segment + 1) * kSegment);
        } else {
            // The record ends its segment short of full; the first header
            // opens the next.
            EXPECT_EQ(sizes[segment], kSegment - 10);
            EXPECT_EQ(joined.compare(recordEnd, 4, "PK\x01\x02"), 0);
        }

        Outcome const tested = run({"-test", "-authenticate", stem + ".zip"});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;
        EXPECT_TRUE(tested.velborLines.empty()) << tested.output;

        int status = -1;
        std::string out = shell("7z t " + stem + ".zip", &status);
        EXPECT_EQ(status, 0) << out;
        out = shell("zip -s 0 " + stem + ".zip --out " + stem + "-joined.zip && unzip -t " + stem +
                        "-joined.zip",
                    &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    }
}

// A signed archive whose directory is hidden: verified with the
// passphrase, refused without it (75) with nothing reported valid, and an
// independent model still reads its directory from the bytes.
TEST_F(VelborcSigning, ASignedHiddenDirectoryVerifiesWithItsKeyOnly) {
    QZ_REQUIRE_PEER("python3");
    std::string const model = "/usr/bin/python3 '" +
                              std::string(std::getenv("VELBORC_SOURCE_DIR")) +
                              "/tests/crypto/directory_model.py'";
    struct Hidden {
        char const* name;
        std::vector<std::string> extra;
    };
    Hidden const cases[] = {
        {.name = "e", .extra = {"-passphrase=pw", "-cryptalgorithm=aes,256", "-cd"}},
        {.name = "s", .extra = {"-span=64k", "-passphrase=pw", "-cryptalgorithm=aes,256", "-cd"}},
    };
    box.write({.path = "big.bin", .content = noise(150000)});
    for (Hidden const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const archive = std::string(c.name) + ".zip";
        std::vector<std::string> args = {"-add", "-sign", "-keypassphrase=p12-secret",
                                         "-certificate=#signer.p12"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {archive, "a.txt", "big.bin"});
        Outcome const made =
            run(args, {copy("signer.p12"), {.path = "a.txt", .content = "alpha\n"}});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        EXPECT_EQ(joinedSet(box, c.name, nullptr).find("a.txt"), std::string::npos);

        Outcome const tested = run({"-test", "-authenticate", "-passphrase=pw", archive});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;
        EXPECT_TRUE(tested.holds("File is signed by: Sam Signer")) << tested.output;

        Outcome const locked = run({"-test", "-authenticate", archive});
        EXPECT_EQ(locked.exitCode, 75) << locked.output;
        EXPECT_FALSE(locked.holds("signed by")) << locked.output;
        EXPECT_FALSE(locked.holds("Authentic Files Verified")) << locked.output;
    }
    int status = -1;
    std::string out = shell(model + " e.zip pw", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("a.txt 6 "), std::string::npos) << out;
    EXPECT_NE(out.find("big.bin 150000 "), std::string::npos) << out;

    // An update signed again keeps the directory hidden and signed.
    Outcome const updated =
        run({"-add", "-sign", "-keypassphrase=p12-secret", "-certificate=#signer.p12",
             "-passphrase=pw", "-cryptalgorithm=aes,256", "-cd", "e.zip", "c.txt"},
            {copy("signer.p12"), {.path = "c.txt", .content = "gamma\n"}});
    ASSERT_EQ(updated.exitCode, 0) << updated.output;
    Outcome const retested = run({"-test", "-authenticate", "-passphrase=pw", "e.zip"});
    EXPECT_EQ(retested.exitCode, 0) << retested.output;
    EXPECT_TRUE(retested.holds("Central Directory is signed by: Sam Signer")) << retested.output;
    out = shell(model + " e.zip pw", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("c.txt 6 "), std::string::npos) << out;
}

// ---- tampered archives and signers that do not count ----------------------

using Bytes = std::string;

// The offset of the data of the first extra field id in the central
// directory, or npos.
size_t centralField(Bytes const& zip, uint16_t id) {
    size_t const end = zip.rfind("PK\x05\x06");
    auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at]) |
                                   static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t at = u32(end + 16);
    while (zip.compare(at, 4, "PK\x01\x02") == 0) {
        size_t const name = u16(at + 28);
        size_t const extra = u16(at + 30);
        size_t const comment = u16(at + 32);
        for (size_t f = at + 46 + name; f + 4 <= at + 46 + name + extra; f += 4 + u16(f + 2))
            if (u16(f) == id) return f + 4;
        at += 46 + name + extra + comment;
    }
    return std::string::npos;
}

// Where the digital signature record ends: the stored directory's start.
size_t signatureRecordEnd(Bytes const& zip) {
    size_t const record = zip.rfind("PK\x05\x05");
    return record == std::string::npos ? record : record + 6 + u16At(zip, record + 4);
}

void flip(Bytes& zip, size_t at) {
    ASSERT_LT(at, zip.size());
    zip[at] = static_cast<char>(zip[at] ^ 0x5A);
}

// A signed directory compressed without a cipher (the library can ask for
// one; the command line compresses a directory only when it hides it): it
// verifies whichever way it is decoded, its end record names the signer's
// hash, and a flipped byte of its compressed bytes fails.
TEST_F(VelborcSigning, ASignedCompressedDirectoryVerifiesAndFailsWhenFlipped) {
    qzRegisterFormats();
    constexpr unsigned short kSha256 = 0x800C;
    constexpr unsigned short kSignDirectory = 0x4;
    constexpr uint16_t kCurrentSigners = 0x0800;
    constexpr uint16_t kKeepSigners = 0x4000;
    struct Method {
        char const* name;
        Qz_COMPRESS_METHOD method;
    };
    Method const methods[] = {{"deflate", Qz_COMPRESS_DEFLATE}, {"bzip2", Qz_COMPRESS_BZIP2}};
    for (Method const& m : methods) {
        SCOPED_TRACE(m.name);
        std::string const name = std::string(m.name) + ".zip";
        ASSERT_EQ(makeSigned(name).exitCode, 0);
        std::wstring const path = testsupport::wideOf((box.dir() / name).string());
        QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
        QzPtr<QzDelayArchive> archive = qzOpenDelayFile(certs.session.get(), context.get(),
                                                        path.c_str(), Qz_ARCHIVE_ZIP, nullptr);
        ASSERT_TRUE(archive);
        QzArchiveItem* const entry = archive->findItem(L"a.txt", QzItemKind::All);
        ASSERT_NE(entry, nullptr);
        QzCertificatePtr const signer(certs.certificate("signer", true).get());
        QzPtr<QzItemOptions> items = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        items->addSignature(signer.get(), kSha256, nullptr, 0);
        items->setAuthMethod(QZ_AUTH_SIGN_ITEMS);
        items->setOptionFlags(
            static_cast<uint16_t>(items->getOptionFlags() | kCurrentSigners | kKeepSigners));
        ASSERT_NE(archive->modifyItem(context.get(), entry, nullptr, nullptr, nullptr, items.get()),
                  nullptr);

        QzPtr<QzArchiveOptions> options = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
        options->addSignature(signer.get(), kSha256, nullptr, 0);
        options->setAuthMethod(kSignDirectory);
        auto* const directory = qzQuery<QzArchiveOptionsCD>(options.get());
        ASSERT_NE(directory, nullptr);
        directory->setCompressMethodID(m.method, 9, 0);
        // The directory options' own hash is not the one the end record carries.
        directory->setHashAlg(static_cast<Qz_HASH_ALG>(0x8004));
        archive->save(context.get(), nullptr, nullptr, options.get(), nullptr, Qz_ITEM_SORT_NONE);
        archive = nullptr;

        Bytes zip = box.read(name);
        // A version 2 ZIP64 end record: the method, then the hash id at
        // offset 56 + 24 of the record.
        size_t const end64 = zip.rfind("PK\x06\x06");
        ASSERT_NE(end64, std::string::npos);
        EXPECT_EQ(u16At(zip, end64 + 56), static_cast<uint64_t>(m.method));
        EXPECT_EQ(u16At(zip, end64 + 56 + 24), uint64_t{kSha256});
        EXPECT_EQ(zip.find("b.txt", zip.rfind("PK\x05\x05")), std::string::npos);

        Outcome const tested = run({"-test", "-authenticate", name});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;
        EXPECT_TRUE(tested.velborLines.empty()) << tested.output;

        // As written before the signer's hash went there: the directory
        // options' SHA-1 (20 bytes of value) in its place reads the same.
        {
            Bytes older = zip;
            size_t const hash = end64 + 56 + 24;
            ASSERT_EQ(u16At(older, hash + 2), 32u);
            std::string const sha1 = std::string("\x04\x80\x14\x00", 4) + std::string(20, 'h');
            older.replace(hash, 4 + 32, sha1);
            uint64_t const recordSize = u16At(older, end64 + 4) - 12;
            older[end64 + 4] = static_cast<char>(recordSize & 0xFF);
            older[end64 + 5] = static_cast<char>(recordSize >> 8);
            std::string const old = std::string(m.name) + "-old.zip";
            box.write({.path = old, .content = older});
            Outcome const read = run({"-test", "-authenticate", old});
            EXPECT_EQ(read.exitCode, 0) << read.output;
            EXPECT_TRUE(read.holds("Central Directory is signed by: Sam Signer")) << read.output;
        }

        // A byte inside the compressed directory, behind the records.
        flip(zip, signatureRecordEnd(zip) + 20);
        std::string const bad = std::string(m.name) + "-bad.zip";
        box.write({.path = bad, .content = zip});
        Outcome const failed = run({"-test", "-authenticate", bad});
        EXPECT_NE(failed.exitCode, 0) << failed.output;
        EXPECT_FALSE(failed.holds("Central Directory is signed by: Sam Signer")) << failed.output;
    }
}

struct TamperRow {
    char const* name;
    std::function<void(Bytes&)> tamper = {};  // applied to the signed archive's bytes
    char const* signer = "signer";            // the fixture that signs
    bool trust = true;                        // the fixtures' root in the ROOT store
    bool crl = false;                         // the intermediate's CRL stored, -crl given
    bool ocsp = false;                        // -crl=ocsp against the loopback responder
    std::string shell = {};                   // run in HOME after signing (a peer's change)
    std::string warning = {};                 // a line the run must show
    std::vector<std::string> signArgs = {};   // more options of the signing run
    std::string signWarning = {};             // what the signing run must say
    bool bigEntry = false;                    // big.bin (noise) signed after b.txt
    std::vector<std::string> testArgs = {};   // more options of the testing run
    bool sound = false;                       // the signature verifies; only its signer fails
};

void PrintTo(TamperRow const& row, std::ostream* out) {
    *out << row.name;
}

TamperRow const kTamperRows[] = {
    {.name = "EntryData",
     .tamper = [](Bytes& z) { flip(z, z.find("alpha")); },
     .warning = "Signature is invalid!"},
    {.name = "LocalHeader",
     .tamper = [](Bytes& z) { flip(z, z.find("a.txt")); },
     .warning = "(W58) Warning! Problem reading .ZIP file: a.txt"},
    {.name = "CentralDirectory",
     .tamper = [](Bytes& z) { flip(z, z.rfind("b.txt")); },
     .warning = "Signature is invalid!"},
    {.name = "FileSignature",
     .tamper = [](Bytes& z) { flip(z, centralField(z, 0x0015) + 40); },
     .warning = "Signature is invalid!"},
    {.name = "CertificateStore",
     .tamper = [](Bytes& z) { flip(z, centralField(z, 0x0014) + 200); }},
    {.name = "CentralSignature",
     .tamper = [](Bytes& z) { flip(z, z.find("PK\x05\x06") - 8); },
     .warning = "Signature is invalid!"},
    {.name = "CentralRecordHeader", .tamper = [](Bytes& z) { flip(z, z.find("PK\x05\x05") + 3); }},
    {.name = "ExpiredSigner",
     .signer = "expired",
     .warning = "Certificate expired!",
     .signWarning = "Certificate fails its checks: Ed Expired (expired",
     .sound = true},
    {.name = "RevokedByCRL",
     .signer = "revoked",
     .crl = true,
     .warning = "Certificate was revoked!",
     .sound = true},
    {.name = "RevokedByOCSP",
     .signer = "ocsprevoked",
     .ocsp = true,
     .warning = "Certificate was revoked!",
     .sound = true},
    {.name = "UntrustedRoot",
     .trust = false,
     .warning = "Certificate not trusted!",
     .signWarning = "Certificate fails its checks: Sam Signer (chain not",
     .sound = true},
    // No root store at all: the run says where it looked.
    {.name = "UntrustedForWantOfARootStore",
     .trust = false,
     .warning = "No root certificate store was found in",
     .signWarning = "Certificate fails its checks: Sam Signer (chain not",
     .sound = true},
    // A key that may not sign, by its key usage (encipherment only) or by
    // its extended key usage (time stamps only), makes no signature; the
    // strict checks change nothing there.
    {.name = "KeyUsageOfEncryptionOnly",
     .signer = "recipient",
     .warning = "Certificate key usage does not allow signing!",
     .signWarning = "Certificate fails its checks: Rita Recipient"},
    {.name = "KeyUsageOfEncryptionOnlyUnderStrict",
     .signer = "recipient",
     .warning = "Certificate key usage does not allow signing!",
     .signWarning = "Certificate fails its checks: Rita Recipient",
     .testArgs = {"-strict"}},
    {.name = "ExtendedKeyUsageOfTimeStampsOnly",
     .signer = "tsa",
     .warning = "Certificate key usage does not allow signing!",
     .signWarning = "Certificate fails its checks: Test TSA"},
    // Revocation asked for, with no CRL stored and no responder named: the
    // strict checks do not trust a signer whose revocation is not known.
    {.name = "RevocationNotCheckableUnderStrict",
     .signer = "revoked",
     .warning = "Certificate revocation could not be checked!",
     .testArgs = {"-crl", "-strict"}},
    {.name = "MintedByAnEndEntity",
     .signer = "victim",
     .signWarning = "Certificate fails its checks: Vic Victim",
     .sound = true},
    {.name = "EntryAddedByZip",
     .shell = "echo gamma > c.txt && zip -q a.zip c.txt",
     .warning = "Signature is invalid!"},
    // A split set: the tampered bytes are those of its last segment, which
    // holds the directory.
    {.name = "DirectoryOfASplitSet",
     .tamper = [](Bytes& z) { flip(z, z.rfind("b.txt")); },
     .warning = "Signature is invalid!",
     .signArgs = {"-span=64k"},
     .bigEntry = true},
    // A hidden directory, read with its passphrase: the central signature
    // in front of it, and a byte of its ciphertext.
    {.name = "SignatureOfAHiddenDirectory",
     .tamper = [](Bytes& z) { flip(z, signatureRecordEnd(z) - 1); },
     .warning = "Signature is invalid!",
     .signArgs = {"-passphrase=pw", "-cryptalgorithm=aes,256", "-cd"},
     .testArgs = {"-passphrase=pw"}},
    {.name = "CiphertextOfAHiddenDirectory",
     .tamper = [](Bytes& z) { flip(z, z.rfind("PK\x06\x06") - 40); },
     .signArgs = {"-passphrase=pw", "-cryptalgorithm=aes,256", "-cd"},
     .testArgs = {"-passphrase=pw"}},
    // Without its key the directory is not read at all.
    {.name = "HiddenDirectoryWithoutItsKey",
     .warning = "No passphrase was given (-passphrase), unable to open archive",
     .signArgs = {"-passphrase=pw", "-cryptalgorithm=aes,256", "-cd"}},
};

class TamperedArchives : public VelborcSigning, public testing::WithParamInterface<TamperRow> {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        TamperRow const& row = GetParam();
        if (row.trust) certs.trustTestRoot();
        if (row.ocsp) {
            ASSERT_NO_FATAL_FAILURE(responder.start());
            if (IsSkipped()) return;
        }
        if (!row.shell.empty()) QZ_REQUIRE_PEER("zip");
    }
    certtest::LoopbackResponder responder;
};

TEST_P(TamperedArchives, NeverPassAsAuthentic) {
    TamperRow const& row = GetParam();
    std::string const signer = std::string(row.signer);
    ASSERT_NO_FATAL_FAILURE(exportSigner(signer));
    int status = -1;
    std::vector<std::string> signArgs = {"-add", "-sign", "-keypassphrase=p12-secret",
                                         "-certificate=#signer-" + signer + ".p12"};
    signArgs.insert(signArgs.end(), row.signArgs.begin(), row.signArgs.end());
    signArgs.insert(signArgs.end(), {"a.zip", "a.txt", "b.txt"});
    std::vector<File> files = {{.path = "a.txt", .content = "alpha\n"},
                               {.path = "b.txt", .content = std::string(5000, 'b')}};
    if (row.bigEntry) {
        signArgs.emplace_back("big.bin");
        files.push_back({.path = "big.bin", .content = noise(150000)});
    }
    Outcome const signedRun = run(signArgs, files);
    ASSERT_TRUE(box.exists("a.zip")) << signedRun.output;
    if (!row.signWarning.empty()) {
        EXPECT_TRUE(signedRun.holds(row.signWarning)) << signedRun.output;
    } else {
        EXPECT_FALSE(signedRun.holds("Certificate fails its checks")) << signedRun.output;
    }
    if (row.tamper) {
        Bytes zip = box.read("a.zip");
        ASSERT_NO_FATAL_FAILURE(row.tamper(zip));
        box.write({.path = "a.zip", .content = zip});
    }
    if (!row.shell.empty()) {
        std::string const out = shell(row.shell, &status);
        ASSERT_EQ(status, 0) << out;
    }
    if (row.crl) {
        ASSERT_NO_FATAL_FAILURE(storeIntermediateCRL());
    }
    std::vector<std::string> args = {"-test", "-authenticate"};
    if (row.crl) args.emplace_back("-crl");
    if (row.ocsp) args.emplace_back("-crl=ocsp");
    args.insert(args.end(), row.testArgs.begin(), row.testArgs.end());
    args.emplace_back("a.zip");
    Case test{.args = args};
    if (row.ocsp)
        test.env = {"HTTP_PROXY=http://127.0.0.1:" + std::to_string(responder.port()) + "/",
                    "http_proxy", "NO_PROXY", "no_proxy"};
    Outcome const out = box.run(test);
    EXPECT_NE(out.exitCode, 0) << out.output;
    if (!row.warning.empty()) {
        EXPECT_TRUE(out.holds(row.warning)) << out.output;
    }
    // A signature that verifies is not called invalid for its signer's sake.
    if (row.sound) {
        EXPECT_FALSE(out.holds("Signature is invalid!")) << out.output;
    }
    // No check of the run passed the signer as good.
    EXPECT_FALSE(out.holds("Authentic Files Verified")) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, TamperedArchives, testing::ValuesIn(kTamperRows),
                         [](testing::TestParamInfo<TamperRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// ---- revoked certificates before writing ------------------------------------

struct RevokedRow {
    char const* name;
    std::vector<std::string> args;  // the run that would use the revoked certificate
    bool crl = false;               // -crl given as well
    // The database store that holds it, named by its address; 0: a file.
    uint32_t store = 0;
};

void PrintTo(RevokedRow const& row, std::ostream* out) {
    *out << row.name;
}

RevokedRow const kRevokedRows[] = {
    {.name = "Signer",
     .args = {"-add", "-sign", "-keypassphrase=p12-secret", "-certificate=#signer-revoked.p12"}},
    {.name = "SignerWithCrl",
     .args = {"-add", "-sign", "-keypassphrase=p12-secret", "-certificate=#signer-revoked.p12"},
     .crl = true},
    {.name = "Recipient", .args = {"-add", "-recipient=#revoked.pem"}},
    {.name = "RecipientWithCrl", .args = {"-add", "-recipient=#revoked.pem"}, .crl = true},
    {.name = "SignerByAddress",
     .args = {"-add", "-sign", "-keypassphrase=key-secret", "-certificate=rex@example.org"},
     .store = QzCertDatabase::MY},
    {.name = "RecipientByAddress",
     .args = {"-add", "-recipient=rex@example.org"},
     .store = QzCertDatabase::AddressBook},
};

// With the issuer's CRL stored, a revoked signer or recipient is judged
// before anything is written as the reader judges it afterwards, whether
// a file gives it or its address finds it.
class RevokedCertificates : public VelborcSigning,
                            public testing::WithParamInterface<RevokedRow> {};

TEST_P(RevokedCertificates, AreJudgedBeforeWriting) {
    RevokedRow const& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(exportSigner("revoked"));
    ASSERT_NO_FATAL_FAILURE(storeIntermediateCRL());
    if (row.store) {
        ASSERT_TRUE(certs.store(row.store)->add(
            certs.certificate("revoked", row.store == QzCertDatabase::MY).get(), 4, nullptr));
    }

    std::vector<std::string> args = row.args;
    if (row.crl) args.emplace_back("-crl");
    args.insert(args.end(), {"a.zip", "a.txt"});
    Outcome const out = run(args, {copy("revoked.pem"), {.path = "a.txt", .content = "alpha\n"}});
    EXPECT_TRUE(out.holds("Certificate fails its checks: Rex Revoked (revoked)")) << out.output;
    // The warning exit, as for any other finding outside the strict checks.
    EXPECT_EQ(out.exitCode, 1) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, RevokedCertificates, testing::ValuesIn(kRevokedRows),
                         [](testing::TestParamInfo<RevokedRow> const& info) {
                             return std::string(info.param.name);
                         });

// ---- signed updates of unsigned archives ------------------------------------

size_t countOf(std::string const& text, std::string const& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct SignedUpdateRow {
    char const* name;
    std::vector<std::string> make = {};    // options of the unsigned run that writes a.txt, b.txt
    std::vector<File> makeFiles = {};      // what that run needs beside them
    std::vector<std::string> update = {};  // options of the run that adds c.txt and signs
    std::vector<File> updateFiles = {};    // the signer's files
    char const* signer;                    // the name the signed parts show
    char const* reader = nullptr;          // a key of the personal store for the readers
    std::vector<std::string> read = {};    // more options of the reading runs
};

// An update signed into an archive that was not: the old entries carry no
// signature field and are unsigned, never invalid; the new entry and the
// directory are signed. -test passes, and -test -authenticate judges what
// is signed. The hidden directory is the recipients' case: the update is
// made with one recipient's key and certificate (which turn signing on),
// and the other recipient reads it.
class SignedUpdates : public VelborcSigning, public testing::WithParamInterface<SignedUpdateRow> {};

void PrintTo(SignedUpdateRow const& row, std::ostream* out) {
    *out << row.name;
}

SignedUpdateRow const kSignedUpdateRows[] = {
    {.name = "PlainArchive",
     .update = {"-sign", "-keypassphrase=p12-secret", "-certificate=#signer.p12"},
     .updateFiles = {{.path = "signer.p12"}},
     .signer = "Sam Signer"},
    {.name = "HiddenDirectoryUpdatedByARecipient",
     .make = {"-recipient=#recipient.pem", "-recipient=#both.pem", "-cryptalgorithm=aes,256",
              "-cd"},
     .makeFiles = {{.path = "recipient.pem"}, {.path = "both.pem"}},
     .update = {"-keypassphrase=pem-secret", "-certificate=#both-encrypted.pem"},
     .updateFiles = {{.path = "both-encrypted.pem"}},
     .signer = "Bo Both",
     .reader = "recipient",
     .read = {"-keypassphrase=key-secret"}},
};

TEST_P(SignedUpdates, LeaveTheOldEntriesUnsigned) {
    SignedUpdateRow const& row = GetParam();
    auto fixtures = [&](std::vector<File> files) {
        for (File& file : files)
            file = copy(file.path);
        return files;
    };
    std::vector<std::string> make = {"-add"};
    make.insert(make.end(), row.make.begin(), row.make.end());
    make.insert(make.end(), {"a.zip", "a.txt", "b.txt"});
    std::vector<File> files = fixtures(row.makeFiles);
    files.push_back({.path = "a.txt", .content = "alpha\n"});
    files.push_back({.path = "b.txt", .content = std::string(5000, 'b')});
    Outcome const made = run(make, files);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    std::vector<std::string> update = {"-add"};
    update.insert(update.end(), row.update.begin(), row.update.end());
    update.insert(update.end(), {"a.zip", "c.txt"});
    files = fixtures(row.updateFiles);
    files.push_back({.path = "c.txt", .content = "gamma\n"});
    Outcome const updated = run(update, files);
    ASSERT_EQ(updated.exitCode, 0) << updated.output;

    if (row.reader) {
        ASSERT_TRUE(certs.store(QzCertDatabase::MY)
                        ->add(certs.certificate(row.reader, true).get(), 4, nullptr));
    }
    std::string const signedBy = std::string("File is signed by: ") + row.signer;
    std::vector<std::string> test = {"-test"};
    test.insert(test.end(), row.read.begin(), row.read.end());
    test.emplace_back("a.zip");
    Outcome const tested = run(test);
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.velborLines.empty()) << tested.output;
    EXPECT_FALSE(tested.holds("Signature is invalid!")) << tested.output;
    EXPECT_FALSE(tested.holds("File is signed by: Unknown")) << tested.output;
    for (char const* name : {"Testing: a.txt", "Testing: b.txt", "Testing: c.txt"})
        EXPECT_TRUE(tested.holds(name)) << name << ": " << tested.output;
    // c.txt alone is signed.
    EXPECT_EQ(countOf(tested.output, "File is signed by:"), 1u) << tested.output;
    EXPECT_EQ(countOf(tested.output, signedBy), 1u) << tested.output;

    test.insert(test.begin() + 1, "-authenticate");
    Outcome const authenticated = run(test);
    EXPECT_EQ(authenticated.exitCode, 0) << authenticated.output;
    EXPECT_TRUE(authenticated.velborLines.empty()) << authenticated.output;
    EXPECT_TRUE(authenticated.holds(std::string("Central Directory is signed by: ") + row.signer))
        << authenticated.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, SignedUpdates, testing::ValuesIn(kSignedUpdateRows),
                         [](testing::TestParamInfo<SignedUpdateRow> const& info) {
                             return std::string(info.param.name);
                         });

// Entries signed only through the directory carry no signature field:
// they are unsigned, not invalid, and -authenticate judges the directory's
// signature, which covers their names, sizes and checksums; changed data
// still fails its checksum.
TEST_F(VelborcSigning, ADirectoryOnlySignatureLeavesTheEntriesUnsigned) {
    Outcome const made = makeSigned("a.zip", {"-sign=none,cd"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.velborLines.empty()) << tested.output;
    EXPECT_FALSE(tested.holds("File is signed by:")) << tested.output;
    EXPECT_TRUE(tested.holds("Central Directory is signed by: Sam Signer")) << tested.output;

    Bytes zip = box.read("a.zip");
    flip(zip, zip.find("alpha"));
    box.write({.path = "b.zip", .content = zip});
    Outcome const failed = run({"-test", "-authenticate", "b.zip"});
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    EXPECT_TRUE(failed.holds("File fails CRC check: a.txt")) << failed.output;
}

// A signed update by another signer keeps the signatures of the entries it
// copies, and the signer they name with them: every signature verifies.
TEST_F(VelborcSigning, ASignedUpdateByAnotherSignerKeepsTheCopiedSignaturesSound) {
    ASSERT_EQ(makeSigned("a.zip").exitCode, 0);
    Outcome const updated =
        run({"-add", "-sign", "-keypassphrase=pem-secret", "-certificate=#both-encrypted.pem",
             "a.zip", "c.txt"},
            {copy("both-encrypted.pem"), {.path = "c.txt", .content = "gamma\n"}});
    ASSERT_EQ(updated.exitCode, 0) << updated.output;
    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.velborLines.empty()) << tested.output;
    EXPECT_EQ(countOf(tested.output, "File is signed by: Sam Signer"), 2u) << tested.output;
    EXPECT_EQ(countOf(tested.output, "File is signed by: Bo Both"), 1u) << tested.output;
    EXPECT_TRUE(tested.holds("Central Directory is signed by: Bo Both")) << tested.output;
}

// The writer's side: the copied entries of a signed update carry no
// signature field, the new one carries its signature, and -authenticate
// still judges that one: its data flipped fails the run.
TEST_F(VelborcSigning, ASignedUpdateJudgesItsSignedEntryAndNoOther) {
    qzRegisterFormats();
    ASSERT_EQ(run({"-add", "a.zip", "a.txt", "b.txt"},
                  {{.path = "a.txt", .content = "alpha\n"},
                   {.path = "b.txt", .content = std::string(5000, 'b')}})
                  .exitCode,
              0);
    Outcome const updated = run({"-add", "-sign", "-keypassphrase=p12-secret",
                                 "-certificate=#signer.p12", "a.zip", "c.txt"},
                                {copy("signer.p12"), {.path = "c.txt", .content = "gamma\n"}});
    ASSERT_EQ(updated.exitCode, 0) << updated.output;
    QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
    ziptest::Opened o = ziptest::open(certs.session.get(), box.read("a.zip"), context.get());
    ASSERT_EQ(o.result, 0u);
    for (auto const& [name, count] :
         {std::pair{L"a.txt", 0u}, std::pair{L"b.txt", 0u}, std::pair{L"c.txt", 1u}}) {
        auto* entry = qzQuery<ZipArchiveItem>(o.reader->findItem(name, QzItemKind::All));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getSignatureCount(), count);
    }
    o = {};
    context = nullptr;

    Bytes zip = box.read("a.zip");
    flip(zip, zip.find("gamma"));
    box.write({.path = "a.zip", .content = zip});
    Outcome const failed = run({"-test", "-authenticate", "a.zip"});
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    EXPECT_TRUE(failed.holds("Signature is invalid!")) << failed.output;
}

// ---- unsigned updates of signed archives ------------------------------------

struct UnsignedUpdateRow {
    char const* name;
    std::vector<std::string> sign = {};    // more options of the signing run
    std::vector<std::string> update = {};  // the run without -sign, before the archive's name
    std::vector<std::string> names = {};   // its names after the archive's
    std::vector<File> files = {};          // what it needs
    std::vector<char const*> left = {};    // the entries after it
    std::string written = "a.zip";         // the file it writes
};

void PrintTo(UnsignedUpdateRow const& row, std::ostream* out) {
    *out << row.name;
}

UnsignedUpdateRow const kUnsignedUpdateRows[] = {
    {.name = "Add",
     .update = {"-add"},
     .names = {"c.txt"},
     .files = {{.path = "c.txt", .content = "gamma\n"}},
     .left = {"a.txt", "b.txt", "c.txt"}},
    {.name = "Delete", .update = {"-delete"}, .names = {"b.txt"}, .left = {"a.txt"}},
    {.name = "Freshen",
     .update = {"-add=freshen"},
     .names = {"a.txt"},
     .files = {{.path = "a.txt", .content = "alpha again\n"}},
     .left = {"a.txt", "b.txt"}},
    {.name = "AddToADirectoryOnlySignature",
     .sign = {"-sign=none,cd"},
     .update = {"-add"},
     .names = {"c.txt"},
     .files = {{.path = "c.txt", .content = "gamma\n"}},
     .left = {"a.txt", "b.txt", "c.txt"}},
    {.name = "AddToEntrySignaturesOnly",
     .sign = {"-sign=none,files"},
     .update = {"-add"},
     .names = {"c.txt"},
     .files = {{.path = "c.txt", .content = "gamma\n"}},
     .left = {"a.txt", "b.txt", "c.txt"}},
    {.name = "Header", .update = {"-header=a new comment"}, .left = {"a.txt", "b.txt"}},
    {.name = "Fix",
     .update = {"-fix=fixed.zip"},
     .left = {"a.txt", "b.txt"},
     .written = "fixed.zip"},
    {.name = "FixOfEntrySignaturesOnly",
     .sign = {"-sign=none,files"},
     .update = {"-fix=fixed.zip"},
     .left = {"a.txt", "b.txt"},
     .written = "fixed.zip"},
};

// An update of a signed archive made without -sign cannot sign what it
// changes, nor can a repair: it writes the archive unsigned, with no
// signature piece of the old one left behind to read as tampered, announces
// no signer, and says that the signatures were removed (the warning exit).
class UnsignedUpdates : public VelborcSigning,
                        public testing::WithParamInterface<UnsignedUpdateRow> {};

TEST_P(UnsignedUpdates, LeaveAnArchiveThatReadsAsUnsigned) {
    QZ_REQUIRE_PEER("unzip");
    UnsignedUpdateRow const& row = GetParam();
    ASSERT_EQ(makeSigned("a.zip", row.sign).exitCode, 0);
    // Freshening takes a file newer than its entry.
    for (File const& file : row.files) {
        box.write(file);
        std::filesystem::last_write_time(
            box.path(file.path),
            std::filesystem::last_write_time(box.path("a.zip")) + std::chrono::hours(1));
    }
    std::vector<std::string> update = row.update;
    update.emplace_back("a.zip");
    update.insert(update.end(), row.names.begin(), row.names.end());
    Outcome const updated = run(update);
    EXPECT_EQ(updated.exitCode, 1) << updated.output;
    EXPECT_EQ(updated.lastVelborLine().rfind("VELBOR: (W142)", 0), 0u) << updated.output;
    EXPECT_TRUE(
        updated.holds("(W142) Warning! Signatures removed, the run does not sign the "
                      "archive: " +
                      row.written))
        << updated.output;
    EXPECT_FALSE(updated.holds("signed by")) << updated.output;

    std::string const& archive = row.written;
    Bytes const zip = box.read(archive);
    EXPECT_EQ(zip.find("PK\x05\x05"), std::string::npos);
    for (uint16_t const id : {uint16_t{0x0014}, uint16_t{0x0015}, uint16_t{0x0016}})
        EXPECT_EQ(centralField(zip, id), std::string::npos) << id;

    Outcome const tested = run({"-test", archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(tested.velborLines.empty()) << tested.output;
    EXPECT_FALSE(tested.holds("signed by")) << tested.output;
    for (char const* name : row.left)
        EXPECT_TRUE(tested.holds(std::string("Testing: ") + name)) << name << tested.output;
    Outcome const authenticated = run({"-test", "-authenticate", archive});
    EXPECT_EQ(authenticated.exitCode, 86) << authenticated.output;
    EXPECT_TRUE(authenticated.holds(
        "VELBOR: (E86) Archive is not signed, a signed central directory was demanded: " + archive))
        << authenticated.output;
    EXPECT_FALSE(authenticated.holds("Signature is invalid!")) << authenticated.output;

    int status = -1;
    std::string const out = shell("unzip -t " + archive, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Rows, UnsignedUpdates, testing::ValuesIn(kUnsignedUpdateRows),
                         [](testing::TestParamInfo<UnsignedUpdateRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The detail listing ends with the signer of a signed central directory
// and the signature's verdict; an unsigned archive shows neither line.
TEST_F(VelborcSigning, TheDetailListingNamesTheDirectorySignerAndItsVerdict) {
    struct Row {
        char const* name;
        bool sign;
        std::vector<std::string> signArgs;   // more options of the signing run
        std::function<void(Bytes&)> tamper;  // applied to the archive's bytes
        char const* status;                  // the status line; null: no signer lines
        char const* signer = "Sam Signer";   // the signer, from the fixtures' signer.p12
    } const rows[] = {
        {"Signed", true, {}, {}, "  Signature Status: verified"},
        {"DirectoryOnly", true, {"-sign=none,cd"}, {}, "  Signature Status: verified"},
        {"SignatureFlipped",
         true,
         {},
         [](Bytes& z) { flip(z, z.find("PK\x05\x06") - 8); },
         "  Signature Status: not verified"},
        {"DirectoryFlipped",
         true,
         {"-sign=none,cd"},
         [](Bytes& z) { flip(z, z.rfind("b.txt")); },
         "  Signature Status: not verified"},
        {"Unsigned", false, {}, {}, nullptr},
        // A sound signature of an expired signer is not accepted.
        {"ExpiredSigner", true, {}, {}, "  Signature Status: verified, not accepted", "Ed Expired"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const name = std::string(row.name) + ".zip";
        if (!row.sign) {
            ASSERT_EQ(
                run({"-add", name, "a.txt"}, {{.path = "a.txt", .content = "alpha\n"}}).exitCode,
                0);
        } else if (std::string(row.signer) == "Sam Signer") {
            Outcome const made = makeSigned(name, row.signArgs);
            ASSERT_EQ(made.exitCode, 0) << made.output;
        } else {
            int status = -1;
            std::string const exported = testsupport::runShell(
                "openssl pkcs12 -export -in '" + testsupport::fixture("expired.pem") +
                    "' -inkey '" + testsupport::fixture("expired.key") +
                    "' -passout pass:p12-secret -out '" + box.path("expired.p12").string() +
                    "' 2>&1",
                &status);
            ASSERT_EQ(status, 0) << exported;
            run({"-add", "-sign", "-keypassphrase=p12-secret", "-certificate=#expired.p12", name,
                 "a.txt"},
                {{.path = "a.txt", .content = "alpha\n"}});
            ASSERT_TRUE(box.exists(name));
        }
        if (row.tamper) {
            Bytes zip = box.read(name);
            row.tamper(zip);
            box.write({.path = name, .content = zip});
        }
        Outcome const listed = run({"-view=detail", name});
        if (!row.status) {
            EXPECT_FALSE(listed.holds("Directory Signer:")) << listed.output;
            EXPECT_FALSE(listed.holds("Signature Status:")) << listed.output;
            continue;
        }
        EXPECT_TRUE(listed.holds("  Directory Signer: " + std::string(row.signer)))
            << listed.output;
        EXPECT_TRUE(listed.holds(row.status)) << listed.output;
    }
}

// What the reader of an archive tells of its central signature: the one
// signer whatever the index, the record's hash and the status bits (0x01
// verified, 0x02 not, 0x08 the hash may be used, 0x40 no record that
// loads); and certificates added to its signer store, once each, with the
// issuers that make their chain.
TEST_F(VelborcSigning, TheReaderGivesItsCentralSignerAndTakesCertificates) {
    qzRegisterFormats();
    constexpr unsigned short kSha256 = 0x800C;
    ASSERT_EQ(makeSigned("a.zip").exitCode, 0);
    ASSERT_EQ(makeSigned("cd.zip", {"-sign=none,cd"}).exitCode, 0);
    ASSERT_EQ(
        run({"-add", "plain.zip", "a.txt"}, {{.path = "a.txt", .content = "alpha\n"}}).exitCode, 0);
    Bytes flipped = box.read("a.zip");
    flip(flipped, flipped.find("PK\x05\x06") - 8);
    QzCertificatePtr const signer(certs.certificate("signer").get());
    struct Row {
        char const* name;
        Bytes bytes;
        bool signer;  // the central signer is found
        unsigned short hash;
        unsigned short status;
    } const rows[] = {
        {"signed", box.read("a.zip"), true, kSha256, 0x09},
        {"directory only", box.read("cd.zip"), true, kSha256, 0x09},
        {"signature flipped", flipped, true, kSha256, 0x0A},
        {"unsigned", box.read("plain.zip"), false, 0, 0x42},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
        ziptest::Opened o = ziptest::open(certs.session.get(), row.bytes, context.get());
        ASSERT_EQ(o.result, 0u);
        for (unsigned int index : {0u, 5u}) {
            unsigned short hash = 0xFFFF;
            unsigned short status = 0xFFFF;
            QzCertificatePtr const named = o.reader->getSignature(index, &hash, &status);
            EXPECT_EQ(static_cast<bool>(named), row.signer) << index;
            if (named) {
                EXPECT_TRUE(qzBaseCert(named.get())->isEqual(signer.get())) << index;
            }
            EXPECT_EQ(hash, row.hash) << index;
            EXPECT_EQ(status, row.status) << index;
        }
        QzCertificatePtr info;
        EXPECT_EQ(o.reader->getQzDSInfo(info), row.status == 0x09);
    }

    // The certificates of a store, counted.
    auto count = [](QzCertificateStorePtr const& store) {
        unsigned int n = 0;
        QzCertificateIteratorPtr each = store ? store->getIterator(0) : QzCertificateIteratorPtr();
        while (each && each->next())
            ++n;
        return n;
    };
    QzCertificatePtr const other(certs.certificate("recipient").get());
    ForeignCertificate foreign;
    foreign.addRef();
    for (char const* name : {"a.zip", "plain.zip"}) {
        SCOPED_TRACE(name);
        ziptest::Opened o = ziptest::open(certs.session.get(), box.read(name));
        ASSERT_EQ(o.result, 0u);
        unsigned int const before = count(o.reader->getCertificateStore());
        EXPECT_EQ(before == 0, std::string(name) == "plain.zip");
        EXPECT_EQ(codeOf([&] { o.reader->addCertificate(nullptr); }), 104u);
        EXPECT_EQ(codeOf([&] { o.reader->addCertificate(&foreign); }), 104u);
        // The archive's own signer is there already; a new one comes with
        // its intermediate and root, which a signed archive holds already.
        o.reader->addCertificate(signer.get());
        unsigned int const withSigner = count(o.reader->getCertificateStore());
        EXPECT_EQ(withSigner, before == 0 ? 3u : before);
        o.reader->addCertificate(other.get());
        EXPECT_EQ(count(o.reader->getCertificateStore()), withSigner + 1);
        o.reader->addCertificate(other.get());
        EXPECT_EQ(count(o.reader->getCertificateStore()), withSigner + 1);
    }
}
