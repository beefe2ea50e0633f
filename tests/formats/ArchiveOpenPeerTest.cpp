// Opening files that independent tools write: tar in gzip and in bzip2
// through the real decoders (a probe reader in the tar row checks that what
// reaches it is the tool's tar archive), the gzip member header of real gzip
// files, damaged headers of real tar.gz files, and the codes for the types
// whose readers are not built yet. A missing tool skips its case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "archive/extract/QzArchiveOpen.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/model/QzArchiveIids.h"
#include "formats/GZipArchiveItem.h"
#include "formats/TarArchiveItem.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::codeOf;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::runShell;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// Takes the first block of what it is given for the tar header it must be
// and keeps the member name the header holds.
class TarProbe final : public ExtractArchive {
  public:
    static inline std::string firstName;
    static inline int made = 0;
    static QzPtr<ExtractArchive> create(Qz_ARCHIVE_TYPE type) {
        ++made;
        return QzPtr<ExtractArchive>(new TarProbe(type));
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    bool loadDirectory(QzArchiveContext*) override {
        unsigned char block[512];
        uint32_t done = 0;
        while (done < sizeof block) {
            uint32_t const n = archiveStream()->read(block + done, sizeof block - done);
            if (n == 0) return false;
            done += n;
        }
        if (!TarArchiveItem::verifyCheckSum(block, TarArchiveItem::kChecksumFromHeader))
            return false;
        firstName.assign(reinterpret_cast<char const*>(block));
        return true;
    }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem*, unsigned int) override {
        return {};
    }

  private:
    explicit TarProbe(Qz_ARCHIVE_TYPE made) : type(made) {}
    ~TarProbe() override = default;
    Qz_ARCHIVE_TYPE type;
};

class ArchiveOpenPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        saved = qzSwapReaderCreate(Qz_ARCHIVE_TAR, &TarProbe::create);
        TarProbe::firstName.clear();
        TarProbe::made = 0;
        std::string text;
        for (int i = 0; text.size() < 20000; ++i)
            text += "line " + std::to_string(i) + " of the notes\n";
        writeFile(folder.path("notes.txt"), text);
    }
    void TearDown() override { qzSwapReaderCreate(Qz_ARCHIVE_TAR, saved); }

    // Runs a tool in the folder; false when it fails.
    bool run(std::string const& command) {
        int status = 0;
        runShell("cd '" + folder.root + "' && { " + command + "; } >/dev/null 2>&1", &status);
        return status == 0;
    }
    std::wstring name(std::string const& file) { return widen(folder.path(file)); }

    QzSessionPtr session;
    TempFolder folder;
    QzReaderCreate saved = nullptr;
};

TEST_F(ArchiveOpenPeerTest, TarInGzipAndBzip2FromTarReachTheTarRowDecoded) {
    if (!onPath("tar") || !onPath("gzip") || !onPath("bzip2"))
        GTEST_SKIP() << "tar, gzip or bzip2 missing";
    ASSERT_TRUE(
        run("tar czf a.tar.gz notes.txt && tar czf a.tgz notes.txt && "
            "tar cjf a.tar.bz2 notes.txt && tar cf - notes.txt | gzip -c > piped.tar.gz"));
    for (char const* file : {"a.tar.gz", "a.tgz", "a.tar.bz2", "piped.tar.gz"}) {
        SCOPED_TRACE(file);
        TarProbe::firstName.clear();
        std::wstring const path = name(file);
        QzPtr<QzExtractArchiveFile> archive;
        EXPECT_EQ(codeOf([&] {
                      archive = qzOpenArchiveFile(session.get(), nullptr, path.c_str(),
                                                  Qz_ARCHIVE_DETECT, nullptr);
                  }),
                  0u);
        EXPECT_TRUE(archive);
        EXPECT_EQ(TarProbe::firstName, "notes.txt");
        // And as a stream, the type detected from the content and name alone.
        QzPtr<QzStream> const stream =
            FileStream::create(path.c_str(), 1, 1, 3, nullptr, nullptr, 0);
        TarProbe::firstName.clear();
        Qz_ARCHIVE_TYPE const type = qzDetectArchiveFile(nullptr, path.c_str(), stream.get());
        stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        qzOpenArchiveStream(session.get(), nullptr, stream.get(), type, nullptr);
        EXPECT_EQ(TarProbe::firstName, "notes.txt");
    }
}

TEST_F(ArchiveOpenPeerTest, GzipHeaderOfRealFilesGivesNameSizeAndCrc) {
    if (!onPath("gzip") || !onPath("python3")) GTEST_SKIP() << "gzip or python3 missing";
    ASSERT_TRUE(
        run("gzip -c notes.txt > named.gz && gzip -n -c notes.txt > bare.gz && "
            "cp notes.txt c.txt && gzip -9 c.txt"));
    std::string const crc = runShell(
        "python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
        folder.path("notes.txt") + "'");
    uint64_t const size = std::filesystem::file_size(folder.path("notes.txt"));
    struct Case {
        char const* file;
        wchar_t const* entry;
    } const cases[] = {{"named.gz", L"notes.txt"}, {"bare.gz", L"bare"}, {"c.txt.gz", L"c.txt"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::wstring const path = name(c.file);
        QzPtr<QzStream> const stream =
            FileStream::create(path.c_str(), 1, 1, 3, nullptr, nullptr, 0);
        QzPtr<GZipArchiveItem> const item = GZipArchiveItem::create();
        ASSERT_EQ(item->readHeader(stream.get(), 0, true), 0u);
        EXPECT_STREQ(item->getName(), c.entry);
        EXPECT_EQ(item->getSize(), size);
        EXPECT_EQ(std::to_string(item->getCheckSum()) + "\n", crc);
        // Left at the start of the deflate data: right after the header.
        uint64_t const expected = 10 + (std::wstring(c.entry) == L"bare" ? 0 : wcslen(c.entry) + 1);
        EXPECT_EQ(stream->tell(), expected);
    }
}

TEST_F(ArchiveOpenPeerTest, DamagedHeaderOfARealTarGzIsTheFormatError) {
    if (!onPath("tar") || !onPath("gzip")) GTEST_SKIP() << "tar or gzip missing";
    ASSERT_TRUE(run("tar czf good.tar.gz notes.txt"));
    std::string const good = readFile(folder.path("good.tar.gz"));
    struct Case {
        char const* file;
        size_t offset;
        char value;
        Qz_ARCHIVE_TYPE type;
        uint32_t code;
    } const cases[] = {
        {"method.tar.gz", 2, 9, Qz_ARCHIVE_DETECT, QzGZipError::BadMethod},
        {"magic.tar.gz", 1, 0x00, Qz_ARCHIVE_TAR_GZIP, QzGZipError::BadHeader},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = good;
        bytes[c.offset] = c.value;
        writeFile(folder.path(c.file), bytes);
        std::wstring const path = name(c.file);
        EXPECT_EQ(codeOf([&] {
                      qzOpenArchiveFile(session.get(), nullptr, path.c_str(), c.type, nullptr);
                  }),
                  c.code);
    }
    EXPECT_EQ(TarProbe::made, 0);
}

TEST_F(ArchiveOpenPeerTest, FormatsWithoutReaderAreRefusedWithTheirCodes) {
    struct Case {
        char const* tool;
        char const* command;
        char const* file;
        uint32_t code;
    } const cases[] = {
        {"zip", "zip -q a.zip notes.txt", "a.zip", 0},        // opened: its reader is built
        {"7z", "7z a -bd a.7z notes.txt", "a.7z", 0},         // opened: its reader is built
        {"arj", "arj a a.arj notes.txt", "a.arj", 0},         // opened: its reader is built
        {"bzip2", "bzip2 -k notes.txt", "notes.txt.bz2", 0},  // opened: its reader is built
        {"gzip", "gzip -k notes.txt", "notes.txt.gz", 0},
        {"tar", "tar cf a.tar notes.txt", "a.tar", 1205},  // the probe reads no plain tar
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        if (!onPath(c.tool)) {
            std::cout << "skipped: " << c.tool << " missing\n";
            continue;
        }
        ASSERT_TRUE(run(c.command));
        std::wstring const path = name(c.file);
        uint32_t code = codeOf([&] {
            qzOpenArchiveFile(session.get(), nullptr, path.c_str(), Qz_ARCHIVE_DETECT, nullptr);
        });
        if (std::string(c.tool) == "tar") {
            // A plain tar reaches the probe, which finds its header: opened.
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(TarProbe::firstName, "notes.txt");
        } else {
            EXPECT_EQ(code, c.code);
        }
    }
}

}  // namespace
