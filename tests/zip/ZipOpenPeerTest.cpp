// Archives written by independent tools, opened and listed by the ZIP
// reader: the names must be those of the files archived, and each entry's
// size, CRC-32, DOS date and time and local-header offset those python3's
// zipfile reads from the same archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzString.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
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

// Rewrites an archive (no comment) with its central headers in another
// order: "reverse", or "shuffle" (a fixed seed); the local records stay.
char const kReorderScript[] =
    "import random, struct, sys\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "end = data.rindex(b'PK\\x05\\x06')\n"
    "count, size, start = struct.unpack('<HII', data[end + 10:end + 20])\n"
    "heads, at = [], start\n"
    "for _ in range(count):\n"
    "    n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])\n"
    "    heads.append(data[at:at + 46 + n + e + c])\n"
    "    at += 46 + n + e + c\n"
    "if sys.argv[3] == 'reverse': heads.reverse()\n"
    "else: random.Random(44).shuffle(heads)\n"
    "open(sys.argv[2], 'wb').write(data[:start] + b''.join(heads) + data[end:])\n";

// Each entry's times, owner and link as loaded, by name; or the code the
// load threw.
struct LoadedFacts {
    uint32_t code = 0;
    std::map<std::wstring, std::vector<int64_t>> entries;
};

TEST_F(ZipOpenPeerTest, LocalHeaderFactsDoNotDependOnTheDirectoryOrder) {
    // Info-ZIP's local extra fields (0x5455 with the access time, 0x7875
    // with the owner and the link mark) say more than the central ones; they
    // are read in the order of the data, close headers in one pass, so a
    // directory in another order, and entries near and far apart, must give
    // each entry its own facts, and a damaged local header the same error.
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    testsupport::writeFile(folder.path("reorder.py"), kReorderScript);
    std::filesystem::create_directories(folder.path("tree/near"));
    time_t const base = time(nullptr) + 3600;
    for (int i = 0; i < 40; ++i) {
        std::string const name = folder.path("tree/near/f" + std::to_string(i));
        testsupport::writeFile(name, std::string(static_cast<size_t>(i * 37), 'a' + i % 26));
        timespec const times[2] = {{base + i * 61, 0}, {base - 86400 * (i + 1), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    }
    ASSERT_EQ(symlink("f3", folder.path("tree/near/link3").c_str()), 0);
    ASSERT_EQ(symlink("../small.txt", folder.path("tree/sub/up").c_str()), 0);
    ASSERT_TRUE(shell("zip -q -r -y -0 links.zip tree"));
    ASSERT_TRUE(shell("python3 reorder.py links.zip reversed.zip reverse"));
    ASSERT_TRUE(shell("python3 reorder.py links.zip shuffled.zip shuffle"));

    auto load = [&](std::string const& archive) {
        LoadedFacts facts;
        std::wstring const wide = fromUtf8(folder.path(archive));
        QzPtr<QzStream> stream = qzCreateFileStream(wide.c_str(), 1, 1, 3, nullptr, nullptr, 0);
        EXPECT_TRUE(stream) << archive;
        if (!stream) return facts;
        QzPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        QzPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        facts.code = testsupport::codeOf([&] { reader->loadDirectory(context.get()); });
        if (facts.code) return facts;
        QzPtr<QzIterator> items = reader->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* next = items->next()) {
            auto* item = qzQuery<ZipArchiveItem>(next);
            if (!item) continue;
            QzString name, target;
            item->getFullName(name, nullptr, true);
            QzStat st;
            st.setUsageMask(0xffff);
            item->getStat(st, 0, nullptr);
            uint32_t const linked = item->getLinkInfo(target);
            facts.entries[name.c_str()] = {
                st.getAccessDate().getStdTime64(),
                st.getModifyDate().getStdTime64(),
                st.getUserID(),
                st.getGroupID(),
                st.getUsageMask(),
                (next->getFlags() & QzItemFlag::Link) != 0,
                linked,
                static_cast<int64_t>(std::wstring(target.c_str() ? target.c_str() : L"").size())};
        }
        return facts;
    };

    LoadedFacts const original = load("links.zip");
    ASSERT_EQ(original.code, 0u);
    ASSERT_EQ(original.entries.size(), 40u + 3 + 2 + 3);  // files, links, folders
    for (int i = 0; i < 40; ++i) {
        auto const entry = original.entries.find(L"tree/near/f" + std::to_wstring(i));
        ASSERT_NE(entry, original.entries.end());
        EXPECT_EQ(entry->second[0], base + i * 61) << i;
        EXPECT_EQ(entry->second[1], base - 86400 * (i + 1)) << i;
        EXPECT_EQ(entry->second[2], getuid()) << i;
    }
    EXPECT_EQ(original.entries.at(L"tree/near/link3")[5], 1);
    EXPECT_EQ(original.entries.at(L"tree/sub/up")[7], 12);
    for (char const* other : {"reversed.zip", "shuffled.zip"}) {
        LoadedFacts const reordered = load(other);
        EXPECT_EQ(reordered.code, 0u) << other;
        EXPECT_EQ(reordered.entries, original.entries) << other;
    }

    // A damaged signature in the middle of the close local headers, in
    // every directory order.
    std::string const bytes = testsupport::readFile(folder.path("links.zip"));
    size_t const middle = bytes.find("tree/near/f20");
    ASSERT_NE(middle, std::string::npos);
    for (char const* archive : {"links.zip", "reversed.zip", "shuffled.zip"}) {
        std::string damaged = testsupport::readFile(folder.path(archive));
        damaged[middle - 30] = 'Q';
        testsupport::writeFile(folder.path("damaged.zip"), damaged);
        LoadedFacts const bad = load("damaged.zip");
        EXPECT_EQ(bad.code, QzZipErr::BadLocalHeader) << archive;
    }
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
