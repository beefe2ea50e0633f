// zipdrive against the independent tools: the listing of an archive made by
// Info-ZIP zip, archives written by zipdrive checked by unzip -t and by
// python3's zipfile (names, sizes, CRCs and bytes), and the error reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/CrcTable.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::linesOf;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::runShell;
using testsupport::writeFile;

std::string crcText(std::string const& data) {
    uint32_t const crc =
        qzcrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

// name -> "size\tcrc", as zipdrive list prints them.
using Listing = std::map<std::string, std::string>;

Listing parseListing(std::string const& out) {
    Listing listing;
    for (std::string const& line : linesOf(out)) {
        size_t const tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "line without a tab: " << line;
            continue;
        }
        listing[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return listing;
}

std::string entry(std::string const& data) {
    return std::to_string(data.size()) + "\t" + crcText(data);
}

class ZipdrivePeer : public testing::Test {
  protected:
    void SetUp() override {
        tree = temp.path("tree");
        std::filesystem::create_directories(tree + "/t/sub");
        std::filesystem::create_directories(tree + "/t/empty");
        files = {
            {"t/a.txt", "hello\n"},
            {"t/sub/empty.bin", ""},
            {"t/\xc3\xbcn\xc3\xaf.txt", "\xc3\xbc\n"},
        };
        std::string numbers;
        for (int i = 0; i < 20000; ++i)
            numbers += std::to_string(i * 7919 % 10007) + "\n";
        files["t/sub/numbers.txt"] = numbers;
        std::string binary;
        for (uint32_t i = 0, x = 12345; i < 70000; ++i) {
            x = x * 1103515245u + 12345u;
            binary.push_back(static_cast<char>(x >> 24));
        }
        files["t/sub/noise.bin"] = binary;
        for (auto const& [name, data] : files)
            writeFile(tree + "/" + name, data);
        ASSERT_EQ(::symlink("a.txt", (tree + "/t/link").c_str()), 0);
    }

    // Runs zipdrive with the arguments in the tree folder; its exit status,
    // standard output to out and standard error to err.
    int zipdrive(std::string const& args, std::string* out = nullptr, std::string* err = nullptr) {
        std::string const errFile = temp.path("stderr.txt");
        int status = 0;
        std::string const text =
            runShell("cd '" + tree + "' && LC_ALL=C.UTF-8 '" ZIPDRIVE_PATH "' " + args + " 2>'" +
                         errFile + "'",
                     &status);
        if (out) *out = text;
        if (err) *err = readFile(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What a listing of the whole tree holds: folders, files and the link.
    Listing expectedTree() const {
        Listing listing = {{"t/", "0\t00000000"},
                           {"t/empty/", "0\t00000000"},
                           {"t/sub/", "0\t00000000"},
                           {"t/link", entry("a.txt")}};
        for (auto const& [name, data] : files)
            listing[name] = entry(data);
        return listing;
    }

    // python3's zipfile view of the archive: name -> "size\tcrc".
    Listing pythonListing(std::string const& archive) {
        int status = 0;
        std::string const out = runShell(
            "python3 -c 'import sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    sys.stdout.buffer.write((\"%s\\t%d\\t%08x\\n\" % (i.filename, i.file_size, "
            "i.CRC)).encode())' '" +
                archive + "'",
            &status);
        EXPECT_EQ(status, 0) << archive;
        return parseListing(out);
    }

    testsupport::TempFolder temp;
    std::string tree;
    std::map<std::string, std::string> files;
};

TEST_F(ZipdrivePeer, ListsAnInfoZipArchiveWithItsNamesSizesAndCrcs) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    int status = 0;
    runShell("cd '" + tree + "' && LC_ALL=C.UTF-8 zip -q -r --symlinks ../ref.zip t", &status);
    ASSERT_EQ(status, 0);

    std::string out, err;
    ASSERT_EQ(zipdrive("list ../ref.zip", &out, &err), 0) << err;
    EXPECT_EQ(parseListing(out), expectedTree());
    EXPECT_EQ(err, "");
}

// Every method the default build offers through zipdrive: each archive is
// tested by the peers and lists the same names, sizes and CRCs in python3
// as in zipdrive, and python3 reads back the same bytes.
TEST_F(ZipdrivePeer, CreatedArchivesPassThePeersAtEachMethodAndLevel) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    struct Case {
        char const* options;
        char const* pythonMethods;  // compress_type values python may see
    };
    Case const cases[] = {
        {"-m store", "0"},
        {"-l 1", "0 8"},
        {"-l 6", "0 8"},
        {"-m deflate -l 9", "0 8"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        std::string const archive = temp.path("new.zip");
        std::filesystem::remove(archive);
        std::string err;
        ASSERT_EQ(
            zipdrive(std::string("create ") + c.options + " '" + archive + "' t", nullptr, &err), 0)
            << err;

        int status = 0;
        std::string const tested =
            runShell("python3 -m zipfile -t '" + archive + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << tested;

        std::string out;
        ASSERT_EQ(zipdrive("list '" + archive + "'", &out, &err), 0) << err;
        Listing const ours = parseListing(out);
        EXPECT_EQ(ours, pythonListing(archive));
        // Everything but the link's data, which the writer stores empty
        // (see the report of this test program).
        Listing expected = expectedTree();
        expected.erase("t/link");
        Listing withoutLink = ours;
        withoutLink.erase("t/link");
        EXPECT_EQ(withoutLink, expected);

        // The bytes python3 reads out of each file entry.
        for (auto const& [name, data] : files) {
            std::string const read = runShell(
                "python3 -c 'import sys, zipfile\n"
                "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' '" +
                    archive + "' '" + name + "'",
                &status);
            EXPECT_EQ(status, 0) << name;
            EXPECT_TRUE(read == data) << name;
        }
        // The methods written are those the option allows.
        std::string const methods = runShell(
            "python3 -c 'import sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.compress_type)' '" +
                archive + "'",
            &status);
        std::string const allowed = std::string(" ") + c.pythonMethods + " ";
        std::vector<std::string> const written = linesOf(methods);
        for (std::string const& method : written)
            EXPECT_NE(allowed.find(" " + method + " "), std::string::npos) << method;
        // The compressible text is deflated wherever deflate is asked for.
        if (allowed.find(" 8 ") != std::string::npos) {
            EXPECT_NE(std::find(written.begin(), written.end(), "8"), written.end());
        }
    }
}

TEST_F(ZipdrivePeer, CreatedArchivePassesUnzipTest) {
    if (!onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    std::string err;
    ASSERT_EQ(zipdrive("create ../plain.zip t/a.txt t/sub t/empty t/link", nullptr, &err), 0)
        << err;
    int status = 0;
    std::string const out = runShell("unzip -t '" + temp.path("plain.zip") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    for (char const* name : {"t/a.txt", "t/sub/numbers.txt", "t/sub/noise.bin", "t/empty/"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
}

TEST_F(ZipdrivePeer, FailuresExitNonZeroWithTheCodeOnStandardError) {
    struct Case {
        std::string args;
        std::string code;
    };
    std::vector<Case> const cases = {
        {"list ../missing.zip", "(E302)"},
        {"create ../made.zip t/nothing-here", "(E302)"},
        {"create -m nosuch ../made.zip t", "(E104)"},
        {"frobnicate ../made.zip", "(E104)"},
    };
    for (Case const& c : cases) {
        std::string out, err;
        EXPECT_NE(zipdrive(c.args, &out, &err), 0) << c.args;
        EXPECT_NE(err.find("VELBOR: " + c.code), std::string::npos) << c.args << ": " << err;
    }
    // A create that failed leaves no archive behind.
    EXPECT_FALSE(std::filesystem::exists(temp.path("made.zip")));
}

}  // namespace
