// Archives written by independent tools, opened by name through the
// file-extracting wrapper and extracted by the drivers into a folder: names,
// sizes, contents (so CRCs), modification times, modes and symbolic links
// must come out as the tools took them in, and no check may fail.
#include "tests/zip/ZipExtractPeerTest.h"

#include <sys/stat.h>

#include <ctime>
#include <string>

namespace {

using namespace zipextractpeer;
using testsupport::onPath;

class ZipExtractPeerTest : public ExtractPeerTest {
  protected:
    void SetUp() override {
        ExtractPeerTest::SetUp();
        std::filesystem::create_directories(folder.path("tree/sub/deeper"));
        testsupport::writeFile(folder.path("tree/small.txt"), "hello, world\n");
        testsupport::writeFile(folder.path("tree/sub/big.bin"), testsupport::pattern(300000, 7));
        testsupport::writeFile(folder.path("tree/sub/text.txt"),
                               std::string(20000, 'a') + testsupport::pattern(5000, 1));
        testsupport::writeFile(folder.path("tree/sub/private"), "secret\n");
        testsupport::writeFile(folder.path("tree/sub/deeper/empty"), "");
        testsupport::writeFile(folder.path("tree/gr\xc3\xbc\xc3\x9f"
                                           "e \xe2\x82\xac.txt"),
                               "utf-8 name\n");
        ASSERT_TRUE(
            shell("chmod 755 tree/sub/big.bin && chmod 600 tree/sub/private && "
                  "find tree -type f -exec touch -d '2021-03-04 05:06:08' {} +"));
    }

    // The tree as it must come out, its top folder included.
    Tree expected(bool links = false) {
        if (links) {
            EXPECT_TRUE(shell("ln -sf ../small.txt tree/sub/link"));
        }
        Tree t;
        for (auto& [name, e] : scan(folder.path("tree")))
            t["tree/" + name] = e;
        t["tree"] = Expected{'d'};
        return t;
    }
};

TEST_F(ZipExtractPeerTest, InfoZipArchives) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        char const* archive;
        char const* options;
    } const cases[] = {{"store.zip", "-0"},
                       {"deflate.zip", "-9"},
                       {"bzip2.zip", "-Z bzip2"},
                       {"zip64.zip", "-fz"}};
    Tree const want = expected();
    for (Case const& c : cases) {
        ASSERT_TRUE(shell(std::string("zip -q -r ") + c.options + " " + c.archive + " tree"));
        EXPECT_EQ(extract(c.archive), want.size()) << c.archive;
        compare(c.archive, want);
    }
    // Tested, not written: every file read and checked, nothing on disk.
    std::filesystem::remove_all(folder.path("out/deflate.zip"));
    EXPECT_EQ(extract("deflate.zip", QzExtractFileFlag::Test), want.size());
    EXPECT_TRUE(failures().empty()) << failures().front();
    EXPECT_EQ(scan(folder.path("out/deflate.zip")).size(), 0u);
}

TEST_F(ZipExtractPeerTest, InfoZipSymbolicLinks) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    Tree const want = expected(true);
    ASSERT_TRUE(shell("zip -q -r -y links.zip tree"));
    extract("links.zip");
    compare("links.zip", want);
}

// zip writing to its standard output streams every entry with a data
// descriptor (and ZIP64 fields); read from a FIFO, the archive can only be
// walked in order.
TEST_F(ZipExtractPeerTest, InfoZipStreamReadFromAPipe) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    Tree const want = expected();
    ASSERT_EQ(mkfifo(folder.path("piped.zip").c_str(), 0600), 0);
    // The writer gives up when nobody reads, so a failure cannot hang.
    ASSERT_TRUE(shell("(timeout 60 zip -q -r - tree > piped.zip &)"));
    extract("piped.zip");
    // Local headers carry no modes: those come with the central directory,
    // which a walk in order meets only after the data.
    compare("piped.zip", want, false);
}

TEST_F(ZipExtractPeerTest, SelfExtractorStylePrefix) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    Tree const want = expected();
    testsupport::writeFile(folder.path("junk"), testsupport::pattern(12345, 3));
    ASSERT_TRUE(shell("zip -q -r plain.zip tree && cat junk plain.zip > prefixed.zip"));
    extract("prefixed.zip");
    compare("prefixed.zip", want);
}

TEST_F(ZipExtractPeerTest, SevenZipMethods) {
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    Tree const want = expected();
    for (char const* method : {"Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"}) {
        std::string const archive = std::string("seven-") + method + ".zip";
        ASSERT_TRUE(shell("7z a -tzip -mm=" + std::string(method) + " " + archive + " tree"));
        extract(archive);
        compare(archive, want);
    }
}

TEST_F(ZipExtractPeerTest, BsdtarArchive) {
    if (!onPath("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    Tree const want = expected();
    ASSERT_TRUE(shell("bsdtar --format zip -cf bsd.zip tree"));
    extract("bsd.zip");
    compare("bsd.zip", want);
}

// A link whose entry carries no Info-ZIP or UNIX field has its target only
// as its data, which the extraction driver does not read yet (it takes the
// target from the entry's status): disabled until it does.
TEST_F(ZipExtractPeerTest, LinksWhoseTargetIsOnlyTheirData) {
    if (!onPath("bsdtar") || !onPath("python3")) GTEST_SKIP() << "bsdtar or python3 missing";
    Tree const want = expected(true);
    ASSERT_TRUE(shell("bsdtar --format zip -cf bsd.zip tree"));
    extract("bsd.zip");
    compare("bsd.zip", want);
    ASSERT_TRUE(
        shell("python3 -c \"import zipfile; z = zipfile.ZipFile('py.zip', 'w'); "
              "i = zipfile.ZipInfo('link'); i.external_attr = 0o120777 << 16; "
              "z.writestr(i, 'target'); z.close()\""));
    extract("py.zip");
    compare("py.zip", {{"link", {'l', "target"}}});

    // Such a target that leads out of the folder is refused like any other.
    ASSERT_TRUE(
        shell("python3 -c \"import zipfile; z = zipfile.ZipFile('evil.zip', 'w'); "
              "i = zipfile.ZipInfo('up'); i.external_attr = 0o120777 << 16; "
              "z.writestr(i, '../../outside'); z.close()\""));
    extract("evil.zip");
    struct stat st;
    EXPECT_NE(::lstat(folder.path("out/evil.zip/up").c_str(), &st), 0);
}

// python3's zipfile writing to a stream that cannot seek puts data
// descriptors behind the data; non-ASCII names get bit 11; the external
// attributes and dates are set by hand.
TEST_F(ZipExtractPeerTest, PythonZipfileArchives) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    testsupport::writeFile(
        folder.path("make.py"),
        "import sys, zipfile\n"
        "class Pipe:\n"
        "    def __init__(self, f): self.f = f\n"
        "    def write(self, b): return self.f.write(b)\n"
        "    def flush(self): self.f.flush()\n"
        "def add(z, name, data, mode, when, method=zipfile.ZIP_DEFLATED):\n"
        "    i = zipfile.ZipInfo(name, when)\n"
        "    i.external_attr = mode << 16\n"
        "    i.compress_type = method\n"
        "    z.writestr(i, data)\n"
        "out = open(sys.argv[1], 'wb')\n"
        "z = zipfile.ZipFile(Pipe(out) if sys.argv[2] == 'pipe' else out, 'w')\n"
        "add(z, 'crafted/run.sh', b'#!/bin/sh\\necho hi\\n', 0o100750,\n"
        "    (2019, 7, 8, 9, 10, 12))\n"
        "add(z, 'crafted/stored', b'x' * 70000, 0o100604, (2000, 1, 2, 3, 4, 6),\n"
        "    zipfile.ZIP_STORED)\n"
        "add(z, 'crafted/caf\\u00e9 \\u00fc.txt', b'bit 11', 0o100644,\n"
        "    (2010, 5, 6, 7, 8, 10))\n"
        "add(z, 'crafted/sub/', b'', 0o40755, (2010, 5, 6, 7, 8, 10))\n"
        "z.close()\n");
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return std::mktime(&t);
    };
    Tree const want = {
        {"crafted", {'d'}},
        {"crafted/run.sh", {'f', "#!/bin/sh\necho hi\n", 0750, at(2019, 7, 8, 9, 10, 12)}},
        {"crafted/stored", {'f', std::string(70000, 'x'), 0604, at(2000, 1, 2, 3, 4, 6)}},
        {"crafted/caf\xc3\xa9 \xc3\xbc.txt", {'f', "bit 11", 0644, at(2010, 5, 6, 7, 8, 10)}},
        {"crafted/sub", {'d'}},
    };
    for (char const* how : {"file", "pipe"}) {
        std::string const archive = std::string("py-") + how + ".zip";
        ASSERT_TRUE(shell("python3 make.py " + archive + " " + how));
        extract(archive);
        compare(archive, want);
    }
    // The streamed form really carries descriptors.
    std::string const bytes = testsupport::readFile(folder.path("py-pipe.zip"));
    EXPECT_NE(bytes.find(std::string("PK\x07\x08", 4)), std::string::npos);
}

// A CRC that does not match the data is an error of the entry, never a pass.
TEST_F(ZipExtractPeerTest, AFlippedCrcIsReported) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    ASSERT_TRUE(shell("zip -q -0 one.zip tree/small.txt"));
    std::string bytes = testsupport::readFile(folder.path("one.zip"));
    // The central header's CRC field, 16 bytes into the header, and the
    // local header's, 14 bytes into it (were they to differ, the headers
    // would disagree before any data is read).
    size_t const central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    bytes[central + 16] ^= 0x55;
    bytes[14] ^= 0x55;
    testsupport::writeFile(folder.path("flipped.zip"), bytes);
    extract("flipped.zip");
    bool crcError = false;
    for (auto const& n : listener->notices)
        if (n.kind == 'e' && (n.phase & 0xFFFF) == Qz_PROGRESS_CHECKSUM && n.value == 1002)
            crcError = true;
    EXPECT_TRUE(crcError);
}

}  // namespace
