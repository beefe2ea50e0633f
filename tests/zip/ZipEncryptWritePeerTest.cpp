// Encrypted entries written by every data writer in every output mode
// (direct, temporary buffer, streamed, and the multi-threaded writer's
// pool), read by the independent tools: 7z and bsdtar for traditional and
// WinZip AES entries, unzip and python3's zipfile for traditional ones. No
// clear byte of an entry reaches the archive or any temporary file the
// writer makes while it writes. An entry whose encryption cannot be given
// a passphrase fails and is not written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/options/QzArchiveOptions.h"
#include "crypto/CryptoMethod.h"
#include "crypto/CryptoProvider.h"
#include "crypto/KorvaneCrypt.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/FilteredStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashStreamTestSupport.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestEnvironment.h"
#include "tests/zip/ZipEntryDataTest.h"
#include "zip/ZipCreateArchiveMT.h"

using namespace entrydata;

namespace {

constexpr char kMarker[] = "CLEAR-TEXT-MARKER";
constexpr char kPassphrase[] = "pw";

// Text that carries the marker on every line.
std::string markedText(size_t n) {
    return testsupport::markedText(n, kMarker);
}

// Says it gives a passphrase and gives none.
class EmptyAnswer final : public testsupport::PasswordListenerDouble {
  public:
    unsigned int onNeedPassword(QzArchiveRootFolder*, QzStat const&, unsigned int,
                                unsigned int code, unsigned int attempt, QzBuffer&,
                                QzPtr<QzCertificateStore>*) override {
        attempts.push_back(attempt);
        codes.push_back(code);
        return kAnswerPassphrase;
    }
};

struct Kind {
    char const* name;
    Qz_ENCRYPT_METHOD method;
    unsigned int bits;
};
Kind const kKinds[] = {
    {.name = "traditional", .method = Qz_ENCRYPT_TRADITIONAL, .bits = 0},
    {.name = "AE-1 128", .method = Qz_ENCRYPT_AE1, .bits = 128},
    {.name = "AE-2 192", .method = Qz_ENCRYPT_AE2, .bits = 192},
    {.name = "AE-2 256", .method = Qz_ENCRYPT_AE2, .bits = 256},
};

struct Entry {
    std::wstring name;
    std::string bytes;
    Qz_COMPRESS_METHOD method;
};

std::vector<Entry> entries() {
    return {
        {L"empty", "", Qz_COMPRESS_DEFLATE},
        {L"small-store", markedText(100), Qz_COMPRESS_STORE},
        {L"text-deflate", markedText(150000), Qz_COMPRESS_DEFLATE},
        // Deflate does not pay: stored by the second pass (or kept
        // deflated where the source cannot be read again).
        {L"random", randomData(40000), Qz_COMPRESS_DEFLATE},
        {L"large-text", markedText(3 << 20), Qz_COMPRESS_DEFLATE},
    };
}

std::string narrowName(std::wstring const& w) {
    return std::string(w.begin(), w.end());
}

// The peers' verdict on an archive of entries.
void checkWithPeers(std::string const& archive, std::string const& dir, Kind const& kind,
                    std::vector<Entry> const& want, bool streamed) {
    std::string const bytes = testsupport::readFile(archive);
    EXPECT_EQ(bytes.find(kMarker), std::string::npos) << "clear text in the archive";
    if (testsupport::onPath("7z")) {
        testsupport::RunResult r =
            testsupport::runProgram({"7z", "t", std::string("-p") + kPassphrase, archive});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    if (kind.method == Qz_ENCRYPT_TRADITIONAL && testsupport::onPath("unzip")) {
        testsupport::RunResult r =
            testsupport::runProgram({"unzip", "-P", kPassphrase, "-tq", archive});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    if (kind.method == Qz_ENCRYPT_TRADITIONAL && testsupport::onPath("python3")) {
        std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "z.setpassword(b'pw')\n"
            "assert z.testzip() is None\n";
        for (Entry const& e : want) {
            std::string const name = narrowName(e.name);
            testsupport::writeFile(dir + "/" + name + ".want", e.bytes);
            script += "assert z.read('" + name + "') == open(sys.argv[2] + '/" + name +
                      ".want', 'rb').read(), '" + name + "'\n";
            if (!e.bytes.empty())
                script += "assert z.getinfo('" + name + "').flag_bits & 1, '" + name + "'\n";
        }
        testsupport::writeFile(dir + "/check.py", script);
        testsupport::RunResult r =
            testsupport::runProgram({"python3", dir + "/check.py", archive, dir});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    if (testsupport::onPath("bsdtar")) {
        std::string const out = dir + "/x";
        std::filesystem::create_directories(out);
        testsupport::RunResult r;
        if (streamed) {
            // Front to back, as a stream: the descriptors end the entries.
            testsupport::Streams streams;
            streams.in = archive;
            r = testsupport::runProgram(
                {"bsdtar", "--passphrase", kPassphrase, "-xf", "-", "-C", out}, streams);
        } else {
            r = testsupport::runProgram(
                {"bsdtar", "--passphrase", kPassphrase, "-xf", archive, "-C", out});
        }
        EXPECT_EQ(r.status, 0) << r.out;
        for (Entry const& e : want)
            EXPECT_EQ(testsupport::readFile(out + "/" + narrowName(e.name)), e.bytes)
                << narrowName(e.name);
    }
}

class ZipEncryptWritePeerTest : public testing::Test {
  protected:
    void SetUp() override {
        qzRegisterCryptoMethod();  // as a program does at start-up
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        listener = QzPtr<testsupport::PasswordListenerDouble>(
            new testsupport::PasswordListenerDouble({kPassphrase}, true));
        context->setPasswordListener(listener.get());
    }
    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    QzPtr<ArchiveContext> context;
    QzPtr<testsupport::PasswordListenerDouble> listener;
};

TEST_F(ZipEncryptWritePeerTest, EveryModeAndFeedWritesEntriesThePeersDecrypt) {
    int run = 0;
    for (Kind const& kind : kKinds) {
        for (Mode mode : {Mode::Direct, Mode::TempBuffer, Mode::Streamed}) {
            for (Feed feed : {Feed::Seekable, Feed::Unseekable, Feed::Pushed}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + nameOf(mode) + ", " + nameOf(feed));
                std::string const dir = folder.path("run" + std::to_string(run++));
                std::filesystem::create_directory(dir);
                Archive a(session.get(), context.get(), mode, dir + "/a.zip");
                std::vector<ZipArchiveItem*> written;
                std::vector<Entry> const want = entries();
                for (Entry const& e : want) {
                    QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
                    item->setCompressMethod(e.method, 6, 0);
                    item->setEncryptMethod(kind.method, kind.bits, 1);
                    ZipArchiveItem* entry = a.add(e.name.c_str(), e.bytes, feed, item.get());
                    ASSERT_TRUE(entry);
                    EXPECT_TRUE(entry->isEncrypted());
                    EXPECT_EQ(entry->isWinZipAES(), kind.method != Qz_ENCRYPT_TRADITIONAL);
                    written.push_back(entry);
                }
                a.finishByHand(written);
                std::string const archive = dir + "/a.zip";
                if (mode != Mode::Direct) testsupport::writeFile(archive, a.written());
                checkWithPeers(archive, dir, kind, want, mode == Mode::Streamed);
            }
        }
    }
}

// The stored data of an entry of the archive bytes: behind its local
// header, its compressed size long.
std::string storedData(std::string const& archive, ZipArchiveItem& entry) {
    size_t const at = entry.getStreamOffset(0);
    size_t const name = static_cast<unsigned char>(archive[at + 26]) |
                        static_cast<unsigned char>(archive[at + 27]) << 8;
    size_t const extra = static_cast<unsigned char>(archive[at + 28]) |
                         static_cast<unsigned char>(archive[at + 29]) << 8;
    return archive.substr(at + 30 + name + extra, entry.getCompressSize());
}

uint16_t le16(std::string const& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

// Every cipher of the table: the entries carry one 0x0017 field and bits
// 0 and 6, their data the decryption header (IV size 16, an IV of their
// own, the record in Format 4 for AES and Format 3 for the others) and no
// clear text; one question per archive for all its entries. The model in
// python3 decrypts a stored entry (and an empty one) of each format from
// the archive's bytes.
TEST_F(ZipEncryptWritePeerTest, StrongEntriesOfEveryCipherAndTheModelDecryptsBothFormats) {
    bool const model = testsupport::onPath("python3") &&
                       testsupport::runShell("python3 -c 'import cryptography' 2>&1").empty();
    char const* source = std::getenv("VELBORC_SOURCE_DIR");
    int run = 0;
    for (CryptoProvider::QzAlg const& row : CryptoProvider::g_algs) {
        // The older RC2 id is only read (a retry of old archives).
        if ((row.id & 0xE000) != QzAlgId::ClassCipher || row.id == 0x6602) continue;
        std::wstring const title(row.name);
        SCOPED_TRACE(std::string(title.begin(), title.end()) + " " + std::to_string(row.id));

        QzPtr<ArchiveContext> ctx = ArchiveContext::create(session.get());
        QzPtr<testsupport::PasswordListenerDouble> answers(
            new testsupport::PasswordListenerDouble({kPassphrase}));
        ctx->setPasswordListener(answers.get());
        std::string const dir = folder.path("strong" + std::to_string(run++));
        std::filesystem::create_directory(dir);
        Archive a(session.get(), ctx.get(), Mode::Direct, dir + "/a.zip");
        std::vector<Entry> const want = {
            {L"empty", "", Qz_COMPRESS_STORE},
            {L"stored", markedText(70001), Qz_COMPRESS_STORE},
            {L"deflated", markedText(150000), Qz_COMPRESS_DEFLATE},
        };
        std::vector<ZipArchiveItem*> written;
        for (Entry const& e : want) {
            QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
            item->setCompressMethod(e.method, 6, 0);
            item->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(row.id), row.bits, 1);
            ZipArchiveItem* entry = nullptr;
            uint32_t const code = testsupport::codeOf(
                [&] { entry = a.add(e.name.c_str(), e.bytes, Feed::Seekable, item.get()); });
            // A cipher this OpenSSL lacks (IDEA in Debian's) fails its
            // entries (103), and nothing of them is written.
            if (code == QzErr::WrongKind && row.id == 0x6705) continue;
            EXPECT_EQ(code, 0u) << narrowName(e.name);
            ASSERT_TRUE(entry);
            EXPECT_TRUE(entry->isStrongEncrypted());
            EXPECT_EQ(entry->getGeneralFlags() & 0x41, 0x41);
            unsigned int bits = 0;
            EXPECT_EQ(static_cast<unsigned int>(entry->getEncryptMethod(&bits, nullptr)), row.id);
            EXPECT_EQ(bits, row.bits);
            written.push_back(entry);
        }
        // One question: the method is prepared once and kept.
        EXPECT_EQ(answers->codes.size(), 1u);
        std::string const archive = a.written();
        EXPECT_EQ(archive.find(kMarker), std::string::npos);
        if (written.empty()) continue;
        bool const aes =
            row.id == QzAlgId::AES128 || row.id == QzAlgId::AES192 || row.id == QzAlgId::AES256;
        std::vector<std::string> ivs;
        for (size_t i = 0; i < written.size(); ++i) {
            std::string const data = storedData(archive, *written[i]);
            ASSERT_GT(data.size(), 26u);
            EXPECT_EQ(le16(data, 0), 16u);
            ivs.push_back(data.substr(2, 16));
            EXPECT_EQ(le16(data, 22), aes ? 4u : 3u);  // Format
            EXPECT_EQ(le16(data, 24), row.id);
            EXPECT_EQ(le16(data, 26), row.bits);
            bool const modelled = aes || row.id == QzAlgId::TripleDES168;
            if (!model || !source || !modelled || want[i].method != Qz_COMPRESS_STORE) continue;
            std::string const file = dir + "/entry" + std::to_string(i);
            testsupport::writeFile(file, data);
            int status = 0;
            std::string const out = testsupport::runShell(
                std::string("python3 '") + source + "/tests/crypto/strong_model.py' --zip '" +
                    file + "' " + kPassphrase + " 2>&1",
                &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(out == want[i].bytes) << narrowName(want[i].name);
        }
        EXPECT_NE(ivs[0], ivs[1]);
        EXPECT_NE(ivs[1], ivs[2]);
    }
    if (!model) GTEST_SKIP() << "python3 with the cryptography module is not installed";
}

// A traditional entry's 12-byte header: 11 fresh random bytes each time
// (two entries of the same data, name and second differ), then the check
// byte, the high byte of the DOS time (bit 3 is set, and the data
// descriptor follows the data).
TEST_F(ZipEncryptWritePeerTest, TraditionalHeadersAreFreshRandomBytesAndCheckTheTime) {
    for (Mode mode : {Mode::Direct, Mode::TempBuffer}) {
        SCOPED_TRACE(nameOf(mode));
        Archive a(session.get(), context.get(), mode, folder.path(std::string("t") + nameOf(mode)));
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
        item->setEncryptMethod(Qz_ENCRYPT_TRADITIONAL, 0, 1);
        std::string const data = markedText(1000);
        std::vector<std::string> headers;
        std::vector<ZipArchiveItem*> entries;
        for (wchar_t const* name : {L"a/same", L"b/same"})
            entries.push_back(a.add(name, data, Feed::Seekable, item.get()));
        std::string const archive = a.written();
        for (ZipArchiveItem* entry : entries) {
            ASSERT_TRUE(entry);
            EXPECT_TRUE(entry->getGeneralFlags() & ZipGpFlag::DataDescriptor);
            std::string const stored = storedData(archive, *entry);
            ASSERT_EQ(stored.size(), data.size() + kKorvaneHeaderSize);
            uint32_t keys[3];
            qzcrypt_reset(reinterpret_cast<unsigned char const*>(kPassphrase), 2, keys);
            unsigned char header[kKorvaneHeaderSize];
            qzdecrypt(stored.data(), header, kKorvaneHeaderSize, keys);
            uint32_t const dos = entry->BaseArchiveItem::getDate(Qz_DATE_MODIFY).getDosDateTime();
            EXPECT_EQ(header[11], static_cast<unsigned char>(dos >> 8));
            headers.emplace_back(reinterpret_cast<char*>(header), 11);
            size_t const after = archive.find(stored) + stored.size();
            EXPECT_EQ(le32(archive, after), 0x08074b50u);
        }
        EXPECT_NE(headers[0], headers[1]);
    }
}

// An output that takes fewer bytes than the cipher streams hand it fails
// the entry with 202 (and gives the archive up), for every cipher.
TEST_F(ZipEncryptWritePeerTest, ShortWritesOfTheCipherStreamsAre202) {
    struct Cipher {
        char const* name;
        Qz_ENCRYPT_METHOD method;
        unsigned int bits;
    };
    Cipher const ciphers[] = {
        {.name = "traditional", .method = Qz_ENCRYPT_TRADITIONAL, .bits = 0},
        {.name = "AE-2", .method = Qz_ENCRYPT_AE2, .bits = 256},
        {.name = "strong AES",
         .method = static_cast<Qz_ENCRYPT_METHOD>(QzAlgId::AES256),
         .bits = 256},
        {.name = "strong 3DES",
         .method = static_cast<Qz_ENCRYPT_METHOD>(QzAlgId::TripleDES168),
         .bits = 168},
    };
    for (Cipher const& c : ciphers) {
        SCOPED_TRACE(c.name);
        QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
        options->setFlags(options->getFlags() | 0x80);  // streamed: straight to the output
        hashstreamtest::ScriptedPtr out = hashstreamtest::scripted();
        QzPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), out.get(), options.get(), 1);
        // The local header and the cipher's own header go through; its data
        // does not.
        out->writeLimit = 0x300;
        QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
        item->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
        item->setEncryptMethod(c.method, c.bits, 1);
        std::string const data = markedText(100000);
        QzPtr<testsupport::ByteStream> source = testsupport::ByteStream::create(data, true);
        QzStat status(L"short", QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
        status.setAttributes(0x81A40000u);
        status.setSize(data.size());
        EXPECT_EQ(testsupport::codeOf([&] {
                      writer->addItem(context.get(), status, nullptr, source.get(), item.get());
                  }),
                  QzErr::ShortWrite);
        std::string const bytes(out->written.begin(), out->written.end());
        EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    }
}

// Streamed, a stored entry of known size carries its stored size in the
// local header for a reader of the stream: with encryption that is the
// size the cipher writes (its header, padding and trailer included).
TEST_F(ZipEncryptWritePeerTest, StreamedStoredEntriesGiveTheirEncryptedSizeAhead) {
    struct Cipher {
        Qz_ENCRYPT_METHOD method;
        unsigned int bits;
    };
    Cipher const ciphers[] = {{Qz_ENCRYPT_TRADITIONAL, 0},
                              {Qz_ENCRYPT_AE2, 128},
                              {static_cast<Qz_ENCRYPT_METHOD>(QzAlgId::AES256), 256},
                              {static_cast<Qz_ENCRYPT_METHOD>(QzAlgId::TripleDES168), 168}};
    for (Cipher const& c : ciphers) {
        for (size_t size : {size_t{0}, size_t{4096}, size_t{5000}}) {
            SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(size));
            Archive a(session.get(), context.get(), Mode::Streamed, folder.path("s.zip"));
            QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
            item->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
            item->setEncryptMethod(c.method, c.bits, 1);
            ZipArchiveItem* entry = a.add(L"s", markedText(size), Feed::Seekable, item.get());
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->getCompressMethodID(), Qz_COMPRESS_STORE);
            std::string const bytes = a.written();
            size_t const at = entry->getStreamOffset(0);
            // The forced ZIP64 block behind the name: size, then stored size.
            size_t const zip64 = at + 30 + le16(bytes, at + 26);
            ASSERT_EQ(le16(bytes, zip64), 1u);
            EXPECT_EQ(le64(bytes, zip64 + 4), size);
            EXPECT_EQ(le64(bytes, zip64 + 12), entry->getCompressSize());
        }
    }
}

// Reads its data from inner; at the end of the data (when the writer has
// everything but the compressor's tail) it looks at every file in folder,
// by name or held open without one, and notes one that holds the marker.
class ScanAtEnd final : public FilteredStream {
  public:
    ScanAtEnd(QzStream* inner, std::string where)
        : FilteredStream(inner), folder(std::move(where)) {}
    uint32_t read(void* buffer, uint32_t count) override {
        uint32_t const n = requireInner()->read(buffer, count);
        if (n == 0) scan();
        return n;
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::WriteOnReadOnly); }
    QzPtr<QzStream> clone() override { return {}; }
    void scan() {
        ++scans;
        std::vector<std::string> names = testsupport::namelessFilesOpenIn(folder);
        for (auto const& file : std::filesystem::recursive_directory_iterator(folder))
            if (file.is_regular_file()) names.push_back(file.path().string());
        for (std::string const& name : names) {
            ++files;
            if (testsupport::readFile(name).find(kMarker) != std::string::npos)
                leaks.push_back(name);
        }
    }
    std::string folder;
    int scans = 0;
    int files = 0;
    std::vector<std::string> leaks;

  private:
    ~ScanAtEnd() override = default;
};

TEST_F(ZipEncryptWritePeerTest, NoClearTextReachesTheArchiveOrAnyTemporaryFile) {
    std::string const text = markedText(3 << 20);
    int run = 0;
    for (Kind const& kind : kKinds) {
        for (int writerKind = 0; writerKind < 3; ++writerKind) {
            bool const multi = writerKind == 2;
            SCOPED_TRACE(std::string(kind.name) + (multi        ? ", pool"
                                                   : writerKind ? ", temp buffer"
                                                                : ", direct"));
            std::string const dir = folder.path("scan" + std::to_string(run++));
            std::string const temp = dir + "/tmp";
            std::filesystem::create_directories(temp);
            QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
            options->setTempPath(testsupport::widen(temp).c_str());
            if (auto* limits = qzQuery<QzArchiveOptions3>(options)) {
                limits->setThreadLimit(2);
                limits->setThreadBufferSize(0x10000);  // spills at 64 KiB
            }
            std::string const archive = temp + "/a.zip";
            QzPtr<QzStream> output =
                FileStream::create(testsupport::widen(archive).c_str(), Qz_FILE_READ_WRITE, 1,
                                   Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
            QzPtr<ZipCreateArchive> writer =
                multi ? QzPtr<ZipCreateArchive>(ZipCreateArchiveMT::create().get())
                      : ZipCreateArchive::create();
            writer->initialize(session.get(), context.get(), output.get(), options.get(),
                               writerKind == 1 ? 1 | 0x8 : 1);
            QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
            item->setCompressMethod(Qz_COMPRESS_STORE, 0, 0);
            item->setEncryptMethod(kind.method, kind.bits, 1);
            QzPtr<testsupport::ByteStream> bytes = testsupport::ByteStream::create(text, true);
            QzPtr<ScanAtEnd> source(new ScanAtEnd(bytes.get(), temp));
            QzStat status(L"text", QzStatMask::Name | QzStatMask::Size | QzStatMask::Attributes);
            status.setAttributes(0x81A40000u);
            status.setSize(text.size());
            writer->addItem(context.get(), status, nullptr, source.get(), item.get());
            writer->save(context.get());
            writer = nullptr;
            output = nullptr;
            // The spill file (temporary buffer, pool) and the archive were there to look at.
            EXPECT_GE(source->scans, 1);
            EXPECT_GE(source->files, writerKind == 0 ? 1 : 2);
            EXPECT_TRUE(source->leaks.empty()) << source->leaks.front();
            checkWithPeers(archive, dir, kind, {{L"text", text, Qz_COMPRESS_STORE}}, false);
        }
    }
}

TEST_F(ZipEncryptWritePeerTest, AnEntryWithoutPassphraseFailsAndIsNeverStoredInTheClear) {
    struct Case {
        char const* name;
        std::vector<std::string> answers;  // none: the listener declines
        int abortAt;
        bool listener;
        uint32_t code;
    };
    Case const cases[] = {
        {.name = "no listener", .answers = {}, .abortAt = -1, .listener = false, .code = 8},
        {.name = "empty answer", .answers = {}, .abortAt = -1, .listener = true, .code = 8},
        {.name = "declined", .answers = {}, .abortAt = -1, .listener = true, .code = 8},
        {.name = "aborted", .answers = {"pw"}, .abortAt = 0, .listener = true, .code = 4},
    };
    int run = 0;
    for (Case const& c : cases) {
        for (Kind const& kind : kKinds) {
            for (Mode mode : {Mode::Direct, Mode::TempBuffer, Mode::Streamed}) {
                SCOPED_TRACE(std::string(c.name) + ", " + kind.name + ", " + nameOf(mode));
                QzPtr<ArchiveContext> ctx = ArchiveContext::create(session.get());
                QzPtr<testsupport::PasswordListenerDouble> answers(
                    std::string(c.name) == "empty answer"
                        ? new EmptyAnswer()
                        : new testsupport::PasswordListenerDouble(c.answers));
                answers->abortAt = c.abortAt;
                if (c.listener) ctx->setPasswordListener(answers.get());
                std::string const dir = folder.path("none" + std::to_string(run++));
                std::filesystem::create_directory(dir);
                Archive a(session.get(), ctx.get(), mode, dir + "/a.zip");
                QzPtr<ItemOptions> item = ItemOptions::create(Qz_ARCHIVE_ZIP);
                item->setEncryptMethod(kind.method, kind.bits, 1);
                std::string const data = markedText(5000);
                EXPECT_EQ(testsupport::codeOf(
                              [&] { a.add(L"secret", data, Feed::Seekable, item.get()); }),
                          c.code);
                if (c.listener) {
                    ASSERT_EQ(answers->codes.size(), 1u);
                    EXPECT_EQ(answers->codes[0],
                              (static_cast<unsigned int>(kind.method) << 16) | 1);
                }
                if (c.code == 4) continue;  // the archive was given up
                EXPECT_EQ(a.writer->getEntryCount(), 0u);
                EXPECT_EQ(a.written().find(kMarker), std::string::npos);
            }
        }
    }
}

}  // namespace
