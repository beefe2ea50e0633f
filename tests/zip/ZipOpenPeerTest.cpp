// Archives written by independent tools, opened and listed by the ZIP
// reader: the names must be those of the files archived, and each entry's
// size, CRC-32, DOS date and time and local-header offset those python3's
// zipfile reads from the same archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/streams/FileStream.h"
#include "foundation/QzSession.h"
#include "foundation/text/QzString.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtractArchive.h"

namespace {

using testsupport::onPath;
using testsupport::runShell;

// What python3's zipfile sees of one entry, by local-header offset.
struct Row {
    uint64_t size = 0;
    uint32_t crc = 0;
    uint32_t dos = 0;
};

char const kListScript[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "print(len(z.comment))\n"
    "for i in z.infolist():\n"
    "    y, m, d, H, M, S = i.date_time\n"
    "    dos = ((y - 1980) << 25) | (m << 21) | (d << 16) | (H << 11) | (M << 5) | (S // 2)\n"
    "    print(i.header_offset, i.file_size, i.CRC, dos)\n";

std::wstring fromUtf8(std::string const& s) {
    QzString text(s.c_str(), static_cast<uint32_t>(s.size()), 65001);
    return std::wstring(text.c_str());
}

// Names written without the UTF-8 flag are read in the locale's code set,
// as the peers wrote them: run in a UTF-8 locale, as servers do.
[[maybe_unused]] bool const kUtf8Locale = testsupport::TestEnvironment::useUtf8Locale();

class ZipOpenPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
        testsupport::writeFile(folder.path("script.py"), kListScript);
        std::filesystem::create_directories(folder.path("tree/sub"));
        files = {"tree/small.txt", "tree/sub/big.bin",
                 "tree/sub/gr\xc3\xbc\xc3\x9f"
                 "e \xe2\x82\xac.txt"};
        testsupport::writeFile(folder.path(files[0]), "hello, world\n");
        testsupport::writeFile(folder.path(files[1]), testsupport::pattern(200000, 7));
        testsupport::writeFile(folder.path(files[2]), "utf-8 name\n");
    }

    // Runs a shell command in the test's folder; false when it fails.
    bool shell(std::string const& command) {
        int status = 0;
        runShell("cd '" + folder.root + "' && (" + command + ") >/dev/null 2>&1", &status);
        return status == 0;
    }

    // Opens the archive with our reader and compares it with zipfile's view
    // and with the expected file names; the reader for further checks.
    QzPtr<ZipExtractArchive> check(std::string const& archive,
                                   std::set<std::wstring> const& names) {
        std::string const path = folder.path(archive);
        std::istringstream listing(
            runShell("python3 '" + folder.path("script.py") + "' '" + path + "'"));
        size_t commentLength = 0;
        listing >> commentLength;
        std::map<uint64_t, Row> rows;
        for (uint64_t offset; listing >> offset;) {
            Row row;
            listing >> row.size >> row.crc >> row.dos;
            rows[offset] = row;
        }
        EXPECT_FALSE(rows.empty()) << archive;

        std::wstring const wide = fromUtf8(path);
        QzPtr<QzStream> stream = qzCreateFileStream(wide.c_str(), 1, 1, 3, nullptr, nullptr, 0);
        EXPECT_TRUE(stream) << archive;
        QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        if (!stream) return reader;
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        EXPECT_TRUE(reader->loadDirectory(context.get())) << archive;

        std::set<std::wstring> seen;
        size_t matched = 0;
        QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* next = items->next()) {
            auto* item = qzQuery<ZipArchiveItem>(next);
            if (!item) continue;
            QzString name;
            item->getFullName(name, nullptr, true);
            if (!(item->getFlags() & QzItemFlag::Folder)) seen.insert(name.c_str());
            auto const row = rows.find(item->getStreamOffset(0));
            if (row == rows.end()) {
                ADD_FAILURE() << archive << ": no entry at " << item->getStreamOffset(0);
                continue;
            }
            ++matched;
            EXPECT_EQ(item->getSize(), row->second.size) << archive;
            EXPECT_EQ(item->getCheckSum(), row->second.crc) << archive;
            EXPECT_EQ(item->getRawDosDateTime(), row->second.dos) << archive;
        }
        EXPECT_EQ(matched, rows.size()) << archive;
        EXPECT_EQ(seen, names) << archive;
        EXPECT_EQ((!reader->getComment() || !*reader->getComment()), commentLength == 0) << archive;
        return reader;
    }

    std::set<std::wstring> expectedNames(std::string const& strip = "") const {
        std::set<std::wstring> names;
        for (std::string const& f : files)
            names.insert(fromUtf8(f.substr(strip.size())));
        return names;
    }

    testsupport::TempFolder folder;
    QzPtr<QzSession> session;
    std::vector<std::string> files;
};

TEST_F(ZipOpenPeerTest, InfoZipArchives) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        char const* archive;
        char const* options;
    } const cases[] = {{"store.zip", "-0"}, {"deflate.zip", "-9"}, {"zip64.zip", "-fz"}};
    for (Case const& c : cases) {
        ASSERT_TRUE(shell(std::string("zip -q -r ") + c.options + " " + c.archive + " tree"));
        check(c.archive, expectedNames());
    }
    // An archive comment.
    ASSERT_TRUE(
        shell("cp deflate.zip commented.zip && echo 'a peer comment' | zip -q -z commented.zip"));
    QzPtr<ZipExtractArchive> commented = check("commented.zip", expectedNames());
    EXPECT_EQ(std::wstring(commented->getComment()).substr(0, 14), L"a peer comment");
}

TEST_F(ZipOpenPeerTest, InfoZipSymbolicLinksAndOwnersComeFromTheLocalHeaders) {
    // zip -y marks a link only in the local header's 0x7875 field; the
    // reader takes it from there, with the owner ids and the access time.
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(symlink("small.txt", folder.path("tree/link").c_str()), 0);
    ASSERT_TRUE(shell("zip -q -r -y links.zip tree"));
    std::set<std::wstring> names = expectedNames();
    names.insert(L"tree/link");
    QzPtr<ZipExtractArchive> reader = check("links.zip", names);
    QzArchiveItem* link = reader->findItem(L"tree/link", QzItemKind::All);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->getFlags() & QzItemFlag::Link);
    auto* item = qzQuery<ZipArchiveItem>(link);
    ASSERT_NE(item, nullptr);
    QzString target;
    EXPECT_EQ(item->getLinkInfo(target), 1u);
    EXPECT_EQ(std::wstring(target.c_str()), L"small.txt");
    QzStat status;
    status.setUsageMask(0xffff);
    item->getStat(status, 0, nullptr);
    ASSERT_TRUE(status.getUsageMask() & 0x100);
    EXPECT_EQ(status.getUserID(), getuid());
}

TEST_F(ZipOpenPeerTest, InfoZipArchiveOfSeventyThousandEntries) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    std::filesystem::create_directories(folder.path("many"));
    std::set<std::wstring> names;
    for (int i = 0; i < 70000; ++i) {
        std::string const name = "many/f" + std::to_string(i);
        std::FILE* f = std::fopen(folder.path(name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(name.c_str(), f);
        std::fclose(f);
        names.insert(fromUtf8(name));
    }
    ASSERT_TRUE(shell("zip -q -r -0 many.zip many"));
    QzPtr<ZipExtractArchive> reader = check("many.zip", names);
    EXPECT_EQ(reader->itemCount(QzItemKind::Files, true), 70000u);
}

TEST_F(ZipOpenPeerTest, SevenZipArchive) {
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_TRUE(shell("7z a -tzip seven.zip tree"));
    check("seven.zip", expectedNames());
}

TEST_F(ZipOpenPeerTest, PythonZipfileArchive) {
    ASSERT_TRUE(shell(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('py.zip', 'w', "
        "zipfile.ZIP_DEFLATED); [z.write(n) for n in ['" +
        files[0] + "', '" + files[1] + "', '" + files[2] + "']]; z.comment = b'c'; z.close()\""));
    check("py.zip", expectedNames());
}

TEST_F(ZipOpenPeerTest, BsdtarArchive) {
    if (!onPath("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    ASSERT_TRUE(shell("bsdtar --format zip -cf bsd.zip tree"));
    check("bsd.zip", expectedNames());
}

TEST_F(ZipOpenPeerTest, SelfExtractorStylePrefixOpensWithTheRightOffsets) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    testsupport::writeFile(folder.path("junk"), testsupport::pattern(12345, 3));
    ASSERT_TRUE(shell("zip -q -r plain.zip tree && cat junk plain.zip > prefixed.zip"));
    QzPtr<ZipExtractArchive> reader = check("prefixed.zip", expectedNames());
    EXPECT_EQ(reader->getSfxSize(), 12345u);
}

}  // namespace
