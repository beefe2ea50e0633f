// The encrypted central directory as our writer makes it, by passphrase and
// for certificate recipients, into a file, a pipe and a streamed output:
// read back by our reader, and from the archive's bytes by the independent
// model in python3 (OpenSSL through `cryptography`), which decrypts and
// inflates the directory, checks its sizes and CRC-32, and finds every
// central header and its masked local header. Without the key nothing of
// the directory is read; no name and no clear byte is in the archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "crypto/CryptoMethod.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/CryptoModels.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestText.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipDecryptStream.h"

namespace {

using testsupport::codeOf;
using testsupport::PasswordListenerDouble;

// Passed to markedText for the contents of the two non-empty entries and of the file the update
// test adds, then searched for in the raw bytes of the finished archive.
constexpr char kMarker[] = "DIRECTORY-CLEAR-MARKER";
// Every entry name used here contains this text, so one search of the archive's bytes covers them
// all. The wide literals spell it out again: a name without it would escape the search.
constexpr char kHiddenName[] = "HIDDEN-NAME";
constexpr char kPassphrase[] = "directory passphrase";
// Certificate rows encrypt for both of these, and each key must then open the archive alone. The
// update test opens its source with the first key only, which makes the second the recipient whose
// key that run lacks.
char const* const kRecipients[] = {"recipient", "both"};
// Never among the recipients a row encrypts for, so its key must open nothing. The update test
// offers it as a new recipient to show that the offer is not taken up.
constexpr char kStranger[] = "signer";

// These ids go to the writer as enum values and are compared with the end record as 16-bit
// numbers. The same id forms the upper half of the code a password listener receives.
constexpr auto kAes128 = static_cast<Qz_ENCRYPT_METHOD>(0x660E);
constexpr auto kAes256 = static_cast<Qz_ENCRYPT_METHOD>(0x6610);
constexpr auto kTripleDes = static_cast<Qz_ENCRYPT_METHOD>(0x6603);
// These two are bits and may be combined: a row with both, value 3, must open with the passphrase
// and with each recipient's key, each on its own.
constexpr unsigned int kByPassphrase = 0x1;
constexpr unsigned int kByCertificate = 0x2;

// Pipe and Streamed both write into a ByteStream created with false as its second argument;
// Streamed also sets a bit in the archive options' flags.
enum class Output { File, Pipe, Streamed };

// One case for write() and the checks after it. The members with defaults come last, so a row
// spells out just what differs from a deflated directory written to a file.
struct Row {
    char const* name;
    Qz_ENCRYPT_METHOD method;
    unsigned int bits;
    unsigned int request;
    Output output = Output::File;
    // The method asked for, kept apart from the one expected in the end record because they can
    // differ: the row that asks for LZMA expects Deflate.
    Qz_COMPRESS_METHOD compression = Qz_COMPRESS_DEFLATE;
    // The directory method the end record names.
    uint16_t written = Qz_COMPRESS_DEFLATE;
};

// GoogleTest finds this function by argument-dependent lookup. Without it a failing case would
// show the row as a dump of its raw bytes.
void PrintTo(Row const& row, std::ostream* out) {
    *out << row.name;
}

// Names must stay plain ASCII: the tests narrow them character by character to compare them with
// the model's output.
struct Entry {
    std::wstring name;
    std::string bytes;
};

// Built anew on each call, by the writer as well as by the checks, so it has to return the same
// names and bytes every time. The sizes are 70001, 0 and 3000: the first takes at least 18 reads
// through the 4096-byte buffer used for reading back, the second has no content to read at all.
std::vector<Entry> entries() {
    return {
        {L"docs/HIDDEN-NAME-one.txt", testsupport::markedText(70001, kMarker)},
        {L"HIDDEN-NAME-empty.txt", ""},
        {L"sub/deep/HIDDEN-NAME-two.txt", testsupport::markedText(3000, kMarker)},
    };
}

// The tests share one path, a.zip in the fixture's folder. write() leaves its result there,
// reading() makes a fresh context for each key tried, and the model and the ZIP tools open the
// file by that path. A test that writes twice therefore keeps only the last archive on disk.
class EncryptedDirectory : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        QZ_CHECK_CRYPTO_MODELS(model);
        qzRegisterCryptoMethod();
        session = QzPtr<QzSession>(certs.session.get());
    }

    // Writers get certificates without private keys, which is enough to encrypt for someone;
    // readers get the store with keys, which decryption needs.
    QzCertificateStorePtr storeOf(std::vector<std::string> const& names, bool withKeys) {
        return certs.collection(names, withKeys);
    }

    // The archive of entries() with the row's directory encryption; the
    // entries' own options ask for no encryption at all.
    std::string write(Row const& row, QzArchiveContext* writing = nullptr) {
        // Declared at function level because writing may point to it until save() is done. When
        // the caller passes a context, this one stays unused and the caller's listener decides the
        // answers.
        QzPtr<ArchiveContext> own = ArchiveContext::create(session.get());
        if (!writing) {
            // Without the passphrase bit the single answer is an empty string, unlike reading(),
            // which gives the listener no answers at all in that case.
            QzPtr<PasswordListenerDouble> asked(new PasswordListenerDouble(
                {(row.request & kByPassphrase) ? kPassphrase : ""}, true));
            if (row.request & kByCertificate)
                asked->recipients = storeOf({kRecipients[0], kRecipients[1]}, false);
            own->setPasswordListener(asked.get());
            writing = own.get();
        }
        QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        options->setEncryptMethod(row.method, row.bits, row.request);
        options->setCompressMethodID(row.compression, 6, 0);
        // The bit is added to the flags the options already have, so the defaults from create()
        // are kept.
        if (row.output == Output::Streamed) options->setFlags(options->getFlags() | 0x80);
        std::string const path = certs.folder.path("a.zip");
        QzPtr<testsupport::ByteStream> pipe;
        QzPtr<QzStream> output;
        if (row.output == Output::File) {
            output = FileStream::create(testsupport::widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                                        Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        } else {
            // The stream is held twice: output goes to the writer and is dropped after save(),
            // while pipe keeps the object alive so that its bytes can still be fetched.
            pipe = testsupport::ByteStream::create({}, false);
            output = QzPtr<QzStream>(pipe.get());
        }
        QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session.get(), writing, output.get(), options.get(), 1);
        // Read after initialize() and before the first addItem(), so it records what the writer
        // had settled before any entry reached it. Each call of write() overwrites the value.
        hidden = (writer->getHeaderFlags() & ZipHeaderFlag::EncryptedDirectory) != 0;
        for (Entry const& e : entries()) {
            QzStat status(e.name.c_str(), QzStatMask::Name | QzStatMask::Size);
            status.setSize(e.bytes.size());
            QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
            item->setCompressMethod(Qz_COMPRESS_DEFLATE, 6, 0);
            QzPtr<testsupport::ByteStream> data = testsupport::ByteStream::create(e.bytes, true);
            writer->addItem(writing, status, nullptr, data.get(), item.get());
        }
        writer->save(writing);
        // Gives up this function's hold on the output before the file is read back by its path.
        output = nullptr;
        std::string const bytes = pipe ? pipe->bytes() : testsupport::readFile(path);
        // An archive written to a pipe exists only in memory, so it is copied to a.zip for the
        // model, which reads from disk.
        if (pipe) testsupport::writeFile(path, bytes);
        return bytes;
    }

    // A reading context with the passphrase answered, or the private key of
    // name in its personal store.
    QzPtr<ArchiveContext> reading(std::string const& passphrase, std::string const& name = {}) {
        // A context made here carries no state from the writer, so whatever opens the archive
        // comes from the arguments. With an empty passphrase and no name it holds no key of any
        // kind, as the test of the merely compressed directory needs.
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        QzPtr<PasswordListenerDouble> asked(
            new PasswordListenerDouble(passphrase.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{passphrase}));
        context->setPasswordListener(asked.get());
        if (!name.empty()) context->setObject(L"qz_MyStore", storeOf({name}, true).get());
        return context;
    }

    // Every entry's name and content as our reader gives them back.
    void expectReadBack(std::string const& bytes, ArchiveContext* context) {
        // The context must live through the whole call, since extraction uses it again after
        // opening. Callers may pass reading(...).get() directly: the temporary lasts until the end
        // of their statement.
        ziptest::Opened o = ziptest::open(session.get(), bytes, context);
        // A failed ASSERT leaves only this helper. The calling test records the failure and goes
        // on with its next key.
        ASSERT_EQ(o.result, 0u);
        for (Entry const& e : entries()) {
            QzArchiveItem* const item = o.reader->findItem(e.name.c_str(), QzItemKind::Files);
            ASSERT_NE(item, nullptr);
            QzPtr<QzStream> in = o.reader->extractStream(context, item, 4);
            ASSERT_TRUE(in);
            std::string out;
            char buffer[4096];
            // A read of 0 bytes ends the loop, so the empty entry leaves out empty and compares
            // equal to its expected content.
            while (uint32_t n = in->read(buffer, sizeof buffer))
                out.append(buffer, n);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 70001 bytes of
            // text.
            EXPECT_TRUE(out == e.bytes);
        }
        // The loop proves that nothing is missing; the count proves that nothing was added.
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), entries().size());
    }

    // The model's listing of a.zip; status in *status.
    std::string runModel(std::string const& arguments, int* status) {
        // The arguments are read as shell text: paths and passphrases with spaces have to arrive
        // in single quotes, and a caller can append a pipe to another command.
        return testsupport::runCryptoModel("directory_model.py", arguments, status);
    }
    std::string keyOf(std::string const& name) const {
        return "--key '" + testsupport::fixture(name + ".key") + "'";
    }
    std::string archive() const { return "'" + certs.folder.path("a.zip") + "'"; }

    testsupport::CertSession certs;
    QzPtr<QzSession> session;
    // The last writer masked its local headers for an encrypted directory.
    bool hidden = false;
    // Set in SetUp(). Tests look at it only after their checks with our own reader, so those still
    // run where the model cannot.
    bool model = false;
};

// The checks go from the raw bytes to our reader with the right keys, then to wrong keys, and last
// to the model. The order matters because the skip for a missing model ends the test: a check
// placed behind it would not run on such a machine.
TEST_P(EncryptedDirectory, OpensWithTheKeyAndHidesEveryName) {
    Row const& row = GetParam();
    std::string const bytes = write(row);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(bytes.find(kHiddenName), std::string::npos) << "a name in the clear";
    EXPECT_EQ(bytes.find(kMarker), std::string::npos) << "clear text in the archive";

    // The end record describes the directory; every entry took its method.
    ziptest::Opened o =
        ziptest::open(session.get(), bytes, reading(kPassphrase, kRecipients[0]).get());
    // This context has both the passphrase and the first recipient's key, so the same open works
    // for every row. Whether each key is enough by itself is tested further down.
    ASSERT_EQ(o.result, 0u);
    ZipCentralDirEnd const& end = o.reader->getCentralDirEnd();
    // The const_cast is needed because the reader hands out a const record while
    // getEncryptMethod() is not a const method.
    EXPECT_EQ(const_cast<ZipCentralDirEnd&>(end).getEncryptMethod(nullptr, nullptr),
              static_cast<uint16_t>(row.method));
    EXPECT_EQ(end.getCompressMethodID(), row.written);
    for (Entry const& e : entries()) {
        auto* item = qzQuery<ZipArchiveItem>(o.reader->findItem(e.name.c_str(), QzItemKind::Files));
        ASSERT_NE(item, nullptr);
        // An entry without content has nothing to encrypt, so it only has to be listed.
        if (!e.bytes.empty()) {
            EXPECT_TRUE(item->isStrongEncrypted());
        }
    }

    // Each key is tried in a context of its own. A row with both request bits is read back three
    // times: by passphrase, then by either recipient.
    if (row.request & kByPassphrase) expectReadBack(bytes, reading(kPassphrase).get());
    if (row.request & kByCertificate)
        for (char const* name : kRecipients) {
            SCOPED_TRACE(name);
            expectReadBack(bytes, reading("", name).get());
        }

    // Without the key the directory is not read: no entry is listed.
    ziptest::Opened without = ziptest::open(session.get(), bytes, reading("wrong").get());
    // A failed open still yields a reader, which can be asked for its count; it must hold no
    // entries rather than a partial list.
    EXPECT_NE(without.result, 0u);
    EXPECT_EQ(without.reader->itemCount(QzItemKind::Files, true), 0u);
    if (row.request & kByCertificate) {
        ziptest::Opened stranger =
            ziptest::open(session.get(), bytes, reading("", kStranger).get());
        EXPECT_NE(stranger.result, 0u);
        EXPECT_EQ(stranger.reader->itemCount(QzItemKind::Files, true), 0u);
    }

    if (!model) GTEST_SKIP() << "python3-cryptography is not installed";
    std::string expected;
    for (Entry const& e : entries())
        expected +=
            std::string(e.name.begin(), e.name.end()) + " " + std::to_string(e.bytes.size()) + " ";
    int status = 0;
    // One argument string for each way in: the archive and the quoted passphrase, or --key with a
    // key file followed by the archive.
    std::vector<std::string> opening;
    if (row.request & kByPassphrase) opening.push_back(archive() + " '" + kPassphrase + "'");
    if (row.request & kByCertificate)
        for (char const* name : kRecipients)
            opening.push_back(keyOf(name) + " " + archive());
    for (std::string const& arguments : opening) {
        SCOPED_TRACE(arguments);
        std::string const listed = runModel(arguments, &status);
        ASSERT_EQ(status, 0) << listed;
        // The search includes the size and the space after it, as in "docs/HIDDEN-NAME-one.txt
        // 70001 ". Without that space a size of 3000 would also be found in 30001.
        for (Entry const& e : entries())
            EXPECT_NE(listed.find(std::string(e.name.begin(), e.name.end()) + " " +
                                  std::to_string(e.bytes.size()) + " "),
                      std::string::npos)
                << listed;
    }
    std::string const wrong = runModel(archive() + " wrong", &status);
    EXPECT_NE(status, 0) << wrong;
    EXPECT_EQ(wrong.find(kHiddenName), std::string::npos);
    if (row.request & kByCertificate) {
        std::string const stranger = runModel(keyOf(kStranger) + " " + archive(), &status);
        EXPECT_NE(status, 0) << stranger;
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
Row const kRows[] = {
    {.name = "Aes256ByPassphraseIntoAFile",
     .method = kAes256,
     .bits = 256,
     .request = kByPassphrase},
    {.name = "Aes128ByPassphraseIntoAPipe",
     .method = kAes128,
     .bits = 128,
     .request = kByPassphrase,
     .output = Output::Pipe},
    {.name = "TripleDesByPassphraseStreamed",
     .method = kTripleDes,
     .bits = 168,
     .request = kByPassphrase,
     .output = Output::Streamed},
    {.name = "Aes256ForRecipients", .method = kAes256, .bits = 256, .request = kByCertificate},
    {.name = "Aes256ForRecipientsOrPassphrase",
     .method = kAes256,
     .bits = 256,
     .request = kByPassphrase | kByCertificate,
     .output = Output::Pipe},
    {.name = "StoredDirectory",
     .method = kAes256,
     .bits = 256,
     .request = kByPassphrase,
     .compression = Qz_COMPRESS_STORE,
     .written = Qz_COMPRESS_STORE},
    {.name = "LzmaAskedIsDeflate",
     .method = kAes256,
     .bits = 256,
     .request = kByPassphrase,
     .compression = Qz_COMPRESS_LZMA,
     .written = Qz_COMPRESS_DEFLATE},
    {.name = "Bzip2Directory",
     .method = kAes256,
     .bits = 256,
     .request = kByPassphrase,
     .compression = Qz_COMPRESS_BZIP2,
     .written = Qz_COMPRESS_BZIP2},
};
INSTANTIATE_TEST_SUITE_P(Directories, EncryptedDirectory, ::testing::ValuesIn(kRows),
                         [](auto const& info) { return std::string(info.param.name); });

// Used by the TEST_F cases, which run without a parameter and so cannot call GetParam().
Row const kPlain = {.name = "plain", .method = kAes256, .bits = 256, .request = kByPassphrase};

// Neither passphrase nor recipient for the directory: the writer refuses
// before a byte of an entry is written, never writing the names in the
// clear instead.
TEST_F(EncryptedDirectory, NoPassphraseRefusesTheWriter) {
    QzPtr<ArchiveContext> writing = ArchiveContext::create(session.get());
    QzPtr<PasswordListenerDouble> declines(new PasswordListenerDouble());
    writing->setPasswordListener(declines.get());
    EXPECT_EQ(codeOf([&] { write(kPlain, writing.get()); }), QzZipWriteErr::NoPassword);
    // An ASSERT, because the next lines index the first request and would read past the end of an
    // empty list.
    ASSERT_EQ(declines->requests.size(), 1u);
    EXPECT_EQ(declines->requests[0], 0x12u) << "asked for the directory";
    // The code packs the method into the upper 16 bits and the kind of key into the lower ones:
    // 0x6610 and 1 give 0x66100001.
    EXPECT_EQ(declines->codes[0], (0x6610u << 16) | kByPassphrase);
}

// The directory's method stays in the context: a second writer of the
// operation encrypts its directory and entries with it and asks nobody,
// though its own options ask for nothing.
TEST_F(EncryptedDirectory, ASecondWriterOfTheContextTakesTheMethod) {
    QzPtr<ArchiveContext> writing = ArchiveContext::create(session.get());
    QzPtr<PasswordListenerDouble> asked(new PasswordListenerDouble({kPassphrase}, true));
    writing->setPasswordListener(asked.get());
    write(kPlain, writing.get());
    // Only the growth after this point matters, so the test does not depend on how often the first
    // writer asks.
    size_t const questions = asked->requests.size();
    EXPECT_TRUE(writing->getObject(kZipCentralMethodName));
    // Passing the same context is what carries the method over: write() then neither creates a
    // context nor replaces the listener. The file of the first writer is overwritten, so what is
    // checked below is the second archive.
    std::string const again =
        write({.name = "none", .method = Qz_ENCRYPT_NONE, .bits = 0, .request = 0}, writing.get());
    EXPECT_EQ(asked->requests.size(), questions) << "nobody asked again";
    EXPECT_TRUE(hidden);
    EXPECT_EQ(again.find(kHiddenName), std::string::npos);
    expectReadBack(again, reading(kPassphrase).get());
}

// Damage inside the encrypted directory, and a directory cut short, end
// in the system's errors: nothing is listed, nothing crashes.
TEST_F(EncryptedDirectory, DamageAndTruncationAreErrors) {
    std::string const bytes = write(kPlain);
    ziptest::Opened good = ziptest::open(session.get(), bytes, reading(kPassphrase).get());
    ASSERT_EQ(good.result, 0u);
    ZipCentralDirEnd const& end = good.reader->getCentralDirEnd();
    size_t const at = end.getDirectoryOffset();
    size_t const stored = end.getCompressSize();
    // Every offset below is counted from one end of the directory. This check makes at + stored
    // the true end, so that the changes hit the directory and not the records behind it.
    ASSERT_EQ(at + stored, end.getRecordPosition()) << "the stored size is the bytes written";
    struct Damage {
        char const* name;
        size_t offset;
    };
    // Three offsets count from the start and three depend on the stored size. With 900 stored
    // bytes the last three fall at 300, 860 and 898 from the start. The size must be above 40, or
    // the unsigned subtraction would wrap.
    Damage const damages[] = {
        {"IV size", at},
        {"record size", at + 18},
        {"method record", at + 30},
        {"first block", at + stored / 3},
        {"last block", at + stored - 40},
        {"MAC trailer", at + stored - 2},
    };
    for (Damage const& d : damages) {
        SCOPED_TRACE(d.name);
        std::string changed = bytes;
        // XOR with a non-zero mask always changes the byte, whatever it held, so no case can pass
        // through an unchanged archive.
        changed[d.offset] = static_cast<char>(changed[d.offset] ^ 0x5A);
        ziptest::Opened o = ziptest::open(session.get(), changed, reading(kPassphrase).get());
        EXPECT_NE(o.result, 0u);
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 0u);
    }
    // The cuts remove a single byte, a few, half, and all but one. With 900 stored bytes, 899,
    // 883, 450 and 1 remain.
    for (size_t cut : {size_t{1}, size_t{17}, stored / 2, stored - 1}) {
        SCOPED_TRACE(cut);
        // The directory shortened, its end records moved up behind it.
        std::string const shortened =
            bytes.substr(0, at + stored - cut) + bytes.substr(at + stored);
        // The end records were copied unchanged, so they still state the full stored size and the
        // directory they describe is longer than what is left.
        ziptest::Opened o = ziptest::open(session.get(), shortened, reading(kPassphrase).get());
        EXPECT_NE(o.result, 0u);
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), 0u);
    }
}

// A passphrase method (traditional encryption) never encrypts a directory:
// it is only compressed, and read without any key.
TEST_F(EncryptedDirectory, APassphraseMethodOnlyCompressesTheDirectory) {
    std::string const bytes = write({.name = "compressed",
                                     .method = Qz_ENCRYPT_TRADITIONAL,
                                     .bits = 96,
                                     .request = kByPassphrase});
    // The listener has no answer to give and no private key is set, so this open can succeed only
    // if the directory needs neither.
    ziptest::Opened o = ziptest::open(session.get(), bytes, reading("").get());
    ASSERT_EQ(o.result, 0u);
    ZipCentralDirEnd const& end = o.reader->getCentralDirEnd();
    EXPECT_EQ(end.getCompressMethodID(), Qz_COMPRESS_DEFLATE);
    EXPECT_EQ(const_cast<ZipCentralDirEnd&>(end).getEncryptMethod(nullptr, nullptr), 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), entries().size());
}

// More entries than the classic end record counts: the version 2 ZIP64
// record alone carries the count, the directory passes 4 MB, and both our
// reader and the model find every header.
TEST_F(EncryptedDirectory, MoreEntriesThanTheClassicRecordCounts) {
    // The classic record holds the count in 16 bits, at most 65535, so 70000 cannot fit.
    constexpr uint32_t kCount = 70000;
    QzPtr<ArchiveContext> writing = ArchiveContext::create(session.get());
    QzPtr<PasswordListenerDouble> asked(new PasswordListenerDouble({kPassphrase}, true));
    writing->setPasswordListener(asked.get());
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    options->setEncryptMethod(kTripleDes, 168, kByPassphrase);
    options->setCompressMethodID(Qz_COMPRESS_DEFLATE, 6, 0);
    std::string const path = certs.folder.path("a.zip");
    QzPtr<QzStream> output =
        FileStream::create(testsupport::widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                           Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
    QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
    writer->initialize(session.get(), writing.get(), output.get(), options.get(), 1);
    for (uint32_t i = 0; i < kCount; ++i) {
        std::wstring const name = L"HIDDEN-NAME-" + std::to_wstring(i);
        QzStat status(name.c_str(), QzStatMask::Name | QzStatMask::Size);
        status.setSize(0);
        // Null data and a size of 0 keep the entries empty, so the archive's bulk is headers
        // rather than content.
        writer->addItem(writing.get(), status, nullptr, nullptr, nullptr);
    }
    writer->save(writing.get());
    output = nullptr;
    std::string const bytes = testsupport::readFile(path);
    EXPECT_EQ(bytes.find(kHiddenName), std::string::npos);
    ziptest::Opened o = ziptest::open(session.get(), bytes, reading(kPassphrase).get());
    ASSERT_EQ(o.result, 0u);
    EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), kCount);
    // A central header has 46 fixed bytes, so 70000 of them take 3220000. The names, 12 characters
    // and the number, add 1178890. That makes 4398890 even without extra fields, above the limit
    // of 4194304; a much smaller kCount would fall below it.
    EXPECT_GT(o.reader->getCentralDirEnd().getNormalSize(), 4u << 20);
    EXPECT_NE(o.reader->findItem(L"HIDDEN-NAME-69999", QzItemKind::Files), nullptr);
    if (!model) GTEST_SKIP() << "python3-cryptography is not installed";
    int status = 0;
    // The model prints a line for each entry, so counting lines avoids searching the output for
    // 70000 names.
    std::string const listed = runModel(archive() + " '" + kPassphrase + "' | wc -l", &status);
    EXPECT_EQ(listed, std::to_string(kCount) + "\n");
}

// Updating and deleting in an archive whose directory is encrypted: the new
// directory and the added entry are encrypted with the method that opened
// the source, so the key that opened it opens the result, and so does every
// other key the source was encrypted for (a recipient whose key this run
// never had among them). Nobody is asked for a new key: a listener that
// would give another passphrase, or a stranger as recipient, is asked only
// to open the source.
class EncryptedDirectoryUpdate : public EncryptedDirectory {};

// This test has a fixture class of its own so that its rows do not also run the reading test
// above, and the other way round.
TEST_P(EncryptedDirectoryUpdate, KeepsTheMethodThatOpenedTheSource) {
    Row const& row = GetParam();
    // An exact comparison, not a bit test: the rows here set one bit each, and a row with both
    // would be treated as a certificate row.
    bool const byPassphrase = row.request == kByPassphrase;
    write(row);
    std::string const added = certs.folder.path("HIDDEN-NAME-added.txt");
    testsupport::writeFile(added, testsupport::markedText(5000, kMarker));

    // Opened by the passphrase, or by the first recipient's key alone.
    QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    // "a new key" is bait. By passphrase it is the second answer, given only if something asks
    // after the source is open; with certificates any question at all would get it. The count of
    // requests and the failing open near the end would both show that it was used.
    QzPtr<PasswordListenerDouble> asked(
        new PasswordListenerDouble(byPassphrase ? std::vector<std::string>{kPassphrase, "a new key"}
                                                : std::vector<std::string>{"a new key"}));
    asked->recipients = storeOf({kStranger}, false);
    context->setPasswordListener(asked.get());
    if (!byPassphrase) context->setObject(L"qz_MyStore", storeOf({kRecipients[0]}, true).get());
    std::wstring const path = testsupport::widen(certs.folder.path("a.zip"));
    QzPtr<QzDelayArchive> update =
        qzOpenDelayFile(session.get(), context.get(), path.c_str(), Qz_ARCHIVE_ZIP, nullptr);
    ASSERT_TRUE(update);
    QzArchiveItem* const gone = update->findItem(L"HIDDEN-NAME-empty.txt", QzItemKind::Files);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(update->modifyItemFlags(context.get(), gone, QzItemFlag::StateDeleted, 0, false), 1u);
    // These options name no encryption, yet the added entry must turn out strongly encrypted
    // below: that can only come from the context's method.
    QzPtr<ItemOptions> plain = ItemOptions::create(Qz_ARCHIVE_ZIP);
    QzArchiveAddFile& adder = *update.get();
    ASSERT_NE(adder.addFile(context.get(), testsupport::widen(added).c_str(), nullptr,
                            L"HIDDEN-NAME-added.txt", plain.get(), nullptr, 0),
              nullptr);
    update->save(context.get(), nullptr, nullptr, nullptr, nullptr, Qz_ITEM_SORT_NONE);
    EXPECT_EQ(asked->requests.size(), byPassphrase ? 1u : 0u) << "asked for a new key";
    // Lets go of the archive before a.zip is read again by its path.
    update = nullptr;

    std::string const bytes = testsupport::readFile(certs.folder.path("a.zip"));
    EXPECT_EQ(bytes.find(kHiddenName), std::string::npos) << "a name in the clear";
    EXPECT_EQ(bytes.find(kMarker), std::string::npos) << "clear text in the archive";
    std::vector<QzPtr<ArchiveContext>> openers;
    if (byPassphrase) openers.push_back(reading(kPassphrase));
    if (!byPassphrase)
        for (char const* name : kRecipients)
            openers.push_back(reading("", name));
    for (QzPtr<ArchiveContext> const& opener : openers) {
        ziptest::Opened o = ziptest::open(session.get(), bytes, opener.get());
        ASSERT_EQ(o.result, 0u);
        // One entry deleted and one added leave three, the same number as before, so the count
        // alone would not notice an update that did nothing. The two lookups that follow settle
        // which entries are there.
        EXPECT_EQ(o.reader->itemCount(QzItemKind::Files, true), entries().size());
        EXPECT_EQ(o.reader->findItem(L"HIDDEN-NAME-empty.txt", QzItemKind::Files), nullptr);
        auto* item = qzQuery<ZipArchiveItem>(
            o.reader->findItem(L"HIDDEN-NAME-added.txt", QzItemKind::Files));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isStrongEncrypted());
        QzPtr<QzStream> in = o.reader->extractStream(opener.get(), item, 4);
        ASSERT_TRUE(in);
        std::string out;
        char buffer[4096];
        while (uint32_t n = in->read(buffer, sizeof buffer))
            out.append(buffer, n);
        EXPECT_TRUE(out == testsupport::markedText(5000, kMarker));
    }
    // Had the update taken the listener's other passphrase, this open would succeed.
    ziptest::Opened other = ziptest::open(session.get(), bytes, reading("a new key").get());
    EXPECT_NE(other.result, 0u);
    EXPECT_EQ(other.reader->itemCount(QzItemKind::Files, true), 0u);

    if (!model) GTEST_SKIP() << "python3-cryptography is not installed";
    std::vector<std::string> opening;
    if (byPassphrase) opening.push_back(archive() + " '" + kPassphrase + "'");
    if (!byPassphrase)
        for (char const* name : kRecipients)
            opening.push_back(keyOf(name) + " " + archive());
    int status = 0;
    for (std::string const& arguments : opening) {
        SCOPED_TRACE(arguments);
        std::string const listed = runModel(arguments, &status);
        ASSERT_EQ(status, 0) << listed;
        EXPECT_NE(listed.find("HIDDEN-NAME-added.txt 5000 "), std::string::npos) << listed;
        EXPECT_NE(listed.find("docs/HIDDEN-NAME-one.txt 70001 "), std::string::npos) << listed;
        // Searched without a size, so the deleted entry is caught whatever size it might be listed
        // with.
        EXPECT_EQ(listed.find("HIDDEN-NAME-empty.txt"), std::string::npos) << listed;
    }
    std::string const wrong = runModel(archive() + " 'a new key'", &status);
    EXPECT_NE(status, 0) << wrong;
    if (!byPassphrase) {
        std::string const stranger = runModel(keyOf(kStranger) + " " + archive(), &status);
        EXPECT_NE(status, 0) << stranger;
    }
}

// These rows keep the default output and compression, since what varies here is the cipher and the
// kind of key that has to survive the update.
Row const kUpdateRows[] = {
    {.name = "Aes256ByPassphrase", .method = kAes256, .bits = 256, .request = kByPassphrase},
    {.name = "TripleDesByPassphrase", .method = kTripleDes, .bits = 168, .request = kByPassphrase},
    {.name = "Aes256ForRecipients", .method = kAes256, .bits = 256, .request = kByCertificate},
    {.name = "TripleDesForRecipients",
     .method = kTripleDes,
     .bits = 168,
     .request = kByCertificate},
};
INSTANTIATE_TEST_SUITE_P(Updates, EncryptedDirectoryUpdate, ::testing::ValuesIn(kUpdateRows),
                         [](auto const& info) { return std::string(info.param.name); });

// The free ZIP tools cannot read the directory: they fail, and cleanly.
TEST_F(EncryptedDirectory, PeersFailCleanly) {
    write(kPlain);
    struct Peer {
        char const* program;
        std::vector<std::string> args;
    };
    // The password on the 7z command line keeps the program from stopping to ask for one.
    Peer const peers[] = {
        {"unzip", {"unzip", "-l", certs.folder.path("a.zip")}},
        {"unzip", {"unzip", "-t", certs.folder.path("a.zip")}},
        {"7z", {"7z", "t", "-pwrong", certs.folder.path("a.zip")}},
    };
    for (Peer const& peer : peers) {
        SCOPED_TRACE(peer.args[1]);
        QZ_REQUIRE_PEER(peer.program);
        testsupport::RunResult const result = testsupport::runProgram(peer.args);
        // Statuses 1 to 127 are ordinary failures. By shell convention a program killed by a
        // signal reports 128 plus its number, for example 139 for a segmentation fault.
        EXPECT_GT(result.status, 0) << result.out;
        EXPECT_LT(result.status, 128) << "a crash: " << result.out;
        EXPECT_EQ(result.out.find(kHiddenName), std::string::npos) << result.out;
    }
}

}  // namespace
