// zipdrive against the independent tools: archives zipdrive writes at every
// method, tested and extracted by unzip, 7z, python3's zipfile, bsdtar (also
// streamed) and zipdrive itself to the same names, kinds, bytes, link
// targets, modes and times; archives those tools write extracted by
// zipdrive; listings against Info-ZIP zip and python3; folders known only
// from the names below them; and the error reports.
#include <fcntl.h>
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

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "tests/peers/ZipdriveFailures.h"
#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/OtherUserProgram.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using namespace zipdrivepeer;
using testsupport::linesOf;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::runShell;
using testsupport::writeFile;

// The files' modification time: an odd second, which the 2-second MS-DOS
// time of the headers cannot hold.
constexpr time_t kOddSecond = 1614834367;  // 2021-03-04 05:06:07 UTC

class ZipdrivePeer : public testing::Test {
  protected:
    void SetUp() override {
        tree = temp.path("tree");
        std::filesystem::create_directories(tree + "/t/sub/deep/er");
        std::filesystem::create_directories(tree + "/t/empty");
        files = {
            {"t/a.txt", "hello\n"},
            {"t/sub/empty.bin", ""},
            {"t/\xc3\xbcn\xc3\xaf.txt", "\xc3\xbc\n"},
            {"t/sub/deep/er/d.txt", "deep\n"},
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
        for (auto const& [name, data] : files) {
            std::string const path = tree + "/" + name;
            writeFile(path, data);
            timespec const times[2] = {{kOddSecond, 0}, {kOddSecond, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        ASSERT_EQ(::chmod((tree + "/t/a.txt").c_str(), 0755), 0);
        ASSERT_EQ(::chmod((tree + "/t/sub/numbers.txt").c_str(), 0600), 0);
        // A link beside its target and one that climbs out of its folder.
        ASSERT_EQ(::symlink("a.txt", (tree + "/t/link").c_str()), 0);
        ASSERT_EQ(::symlink("../a.txt", (tree + "/t/sub/up").c_str()), 0);
    }

    // Runs zipdrive with the arguments in the tree folder; its exit status,
    // standard output to out and standard error to err.
    int zipdrive(std::string const& args, std::string* out = nullptr, std::string* err = nullptr) {
        return runIn(tree, zipdrivePath() + " " + args, out, err);
    }

    // What a listing of the whole tree holds: folders, files and the links.
    Listing expectedTree() const {
        Listing listing = {{"t/", "0\t00000000"},
                           {"t/empty/", "0\t00000000"},
                           {"t/sub/", "0\t00000000"},
                           {"t/sub/deep/", "0\t00000000"},
                           {"t/sub/deep/er/", "0\t00000000"},
                           {"t/link", entry("a.txt")},
                           {"t/sub/up", entry("../a.txt")}};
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

    // A new, empty folder for one extraction.
    std::string freshFolder(std::string const& name) {
        std::string const folder = temp.path(name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }

    testsupport::TempFolder temp{"velborc-test-", testsupport::Reach::AnyUser};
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
        {"-m store", "0"},          {"-l 1", "0 8"},      {"-l 6", "0 8"},
        {"-m deflate -l 9", "0 8"}, {"-m bzip2", "0 12"}, {"-m lzma", "0 14"},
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
        // The links too: their data is their target.
        EXPECT_EQ(ours, expectedTree());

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
        // The compressible text is compressed wherever a method is asked for.
        std::string const methodsSeen = c.pythonMethods;
        std::string const asked = methodsSeen.size() > 2 ? methodsSeen.substr(2) : "";
        if (!asked.empty()) {
            EXPECT_NE(std::find(written.begin(), written.end(), asked), written.end());
        }
        // Links are stored whatever the method: their data is the target.
        std::string const linkMethods = runShell(
            "python3 -c 'import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "print(*(z.getinfo(n).compress_type for n in (\"t/link\", \"t/sub/up\")))' '" +
                archive + "'",
            &status);
        EXPECT_EQ(linkMethods, "0 0\n");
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
        // Paths through links that lead nowhere or round in a circle.
        {"create ../made.zip t/dangling/x", "(E302)"},
        {"create ../made.zip t/loop/x", "(E316)"},
    };
    ASSERT_EQ(::symlink("nowhere", (tree + "/t/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (tree + "/t/loop").c_str()), 0);
    for (Case const& c : cases) {
        std::string out, err;
        EXPECT_NE(zipdrive(c.args, &out, &err), 0) << c.args;
        EXPECT_NE(err.find("VELBOR: " + c.code), std::string::npos) << c.args << ": " << err;
    }
    // A create that failed leaves no archive behind.
    EXPECT_FALSE(std::filesystem::exists(temp.path("made.zip")));
}

// Names are bytes whatever the locale: a file whose name is no text in it
// (0xFF is no character in UTF-8), and a link whose target holds such
// bytes, are stored with their own bytes, listed and extracted back as
// they were; arguments of such names name their files.
TEST_F(ZipdrivePeer, NamesThatAreNoTextInTheLocaleKeepTheirBytes) {
    std::filesystem::create_directories(tree + "/odd");
    writeFile(tree + "/odd/good.txt", "good\n");
    writeFile(tree + "/odd/a\xff" + "b", "kept bytes\n");
    ASSERT_EQ(::symlink("t\xffx", (tree + "/odd/badlink").c_str()), 0);
    std::string out, err;
    ASSERT_EQ(zipdrive("create ../odd.zip odd", nullptr, &err), 0) << err;
    ASSERT_EQ(zipdrive("list ../odd.zip", &out, &err), 0) << err;
    Listing const listing = parseListing(out);
    EXPECT_EQ(listing.count("odd/a\xff"
                            "b"),
              1u)
        << out;
    EXPECT_EQ(listing.count("odd/badlink"), 1u) << out;

    ASSERT_EQ(zipdrive("create ../one.zip 'odd/a\xff"
                       "b'",
                       nullptr, &err),
              0)
        << err;
    ASSERT_EQ(zipdrive("extract ../odd.zip '../out\xff'", nullptr, &err), 0) << err;
    EXPECT_EQ(readFile(temp.path("out\xff/odd/a\xff"
                                 "b")),
              "kept bytes\n");
    char target[16] = {};
    ASSERT_EQ(::readlink(temp.path("out\xff/odd/badlink").c_str(), target, sizeof target - 1), 3);
    EXPECT_EQ(std::string(target), "t\xffx");
}

// What mode 000 forbids: a folder that cannot be searched, a file that
// cannot be read when the archive is saved (it was added by its name, and
// is opened only then: the old entry, or nothing, is written in its place).
// Each fails the command with its line; root reads through mode 000, so
// there zipdrive runs as nobody.
TEST_F(ZipdrivePeer, FolderOrFileThatCannotBeReadFailsTheCreate) {
    std::string asUser;
    if (::geteuid() == 0) {
        if (!onPath("setpriv")) GTEST_SKIP() << "root reads mode 000 and setpriv is not installed";
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    // nobody runs a copy: the build may lie in a folder only root may enter.
    std::string const program = asUser.empty()
                                    ? zipdrivePath()
                                    : testsupport::programForAnotherUser(ZIPDRIVE_PATH).asNobody();
    std::string const open = temp.path("open");
    std::filesystem::create_directories(open);
    ASSERT_EQ(::chmod(temp.root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::filesystem::create_directories(tree + "/locked");
    writeFile(tree + "/locked/in.txt", "in\n");
    writeFile(tree + "/secret", "old\n");
    writeFile(tree + "/plain.txt", "plain\n");
    std::string out, err;
    ASSERT_EQ(zipdrive("create ../open/old.zip secret plain.txt", nullptr, &err), 0) << err;
    writeFile(tree + "/secret", "new\n");
    ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tree + "/secret").c_str(), 0), 0);
    if (runIn(tree, asUser + "test -r locked") == 0 || runIn(tree, asUser + "test -r secret") == 0)
        GTEST_SKIP() << "mode 000 does not keep zipdrive out here";

    struct Case {
        std::string args;
        std::string named;
        std::string archive;  // below open; empty: none is written
        Listing listing;
    };
    Listing const onlyPlain = {{"plain.txt", entry("plain\n")}};
    std::vector<Case> const cases = {
        {"create ../open/f.zip locked", tree + "/locked/", "", {}},
        {"create ../open/n.zip secret plain.txt", "secret", "n.zip", onlyPlain},
        {"create -t 4 ../open/m.zip secret plain.txt", "secret", "m.zip", onlyPlain},
        // An update keeps the old entry.
        {"create ../open/old.zip secret",
         "secret",
         "old.zip",
         {{"secret", entry("old\n")}, {"plain.txt", entry("plain\n")}}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(runIn(tree, program + " " + c.args, &out, &err), 1) << c.args;
        EXPECT_EQ(err, "VELBOR: (E307) error 307: " + c.named + "\n") << c.args;
        if (c.archive.empty()) {
            EXPECT_FALSE(std::filesystem::exists(open + "/f.zip")) << c.args;
            continue;
        }
        ASSERT_EQ(zipdrive("list ../open/" + c.archive, &out, &err), 0) << err;
        EXPECT_EQ(parseListing(out), c.listing) << c.args;
    }
    // Modes the owner can remove again.
    ::chmod((tree + "/locked").c_str(), 0755);
    ::chmod((tree + "/secret").c_str(), 0644);
}

// The methods zipdrive writes, and which of them each reader decodes.
enum MethodBit : unsigned {
    kStore = 1,
    kDeflate = 2,
    kDeflate64 = 4,
    kBzip2 = 8,
    kLzma = 16,
    kPpmd = 32,
    kAllMethods = 63,
};

struct Method {
    char const* options;
    MethodBit bit;
};

Method const kMethods[] = {
    {"-m store", kStore},
    {"-m deflate -l 1", kDeflate},
    {"-m deflate -l 6", kDeflate},
    {"-m deflate -l 9", kDeflate},
    {"-m deflate64", kDeflate64},
    {"-m bzip2", kBzip2},
    {"-m lzma", kLzma},
    {"-m ppmd", kPpmd},
};

// A reader of our archives: its test and its extraction (ARCHIVE stands for
// the archive's path; extraction runs in an empty folder), the methods its
// test takes and those it decodes, and what it restores.
struct Reader {
    char const* program;
    char const* test;
    char const* extract;
    unsigned tested;
    unsigned decoded;
    Keeps restores;
};

constexpr unsigned kPython = kStore | kDeflate | kBzip2 | kLzma;
constexpr unsigned kUnzip = kStore | kDeflate | kDeflate64 | kBzip2;
constexpr unsigned kBsdtar = kAllMethods & ~kDeflate64;

Reader const kReaders[] = {
    {"unzip",
     "unzip -t ARCHIVE",
     "unzip -q ARCHIVE",
     kUnzip,
     kUnzip,
     {true, Times::Dos, Links::Kept}},
    // -snld: 7z leaves out a link that climbs out of its folder unless told.
    {"7z",
     "7z t ARCHIVE",
     "7z x -snld ARCHIVE",
     kAllMethods,
     kAllMethods,
     {true, Times::Exact, Links::Kept}},
    {"python3",
     "python3 -m zipfile -t ARCHIVE",
     "python3 -m zipfile -e ARCHIVE .",
     kPython,
     kPython,
     {false, Times::None, Links::AsTargetText}},
    // bsdtar -t reads the headers only: it lists every method.
    {"bsdtar",
     "bsdtar -tf ARCHIVE",
     "bsdtar -xf ARCHIVE",
     kAllMethods,
     kBsdtar,
     {true, Times::Dos, Links::Kept}},
    // Streamed: the local headers alone tell where each entry ends.
    {"bsdtar", "", "bsdtar -xf - < ARCHIVE", 0, kBsdtar, {true, Times::Dos, Links::Kept}},
    {nullptr,
     "ZIPDRIVE test ARCHIVE",
     "ZIPDRIVE extract ARCHIVE .",
     kAllMethods,
     kAllMethods,
     {true, Times::Exact, Links::Kept}},
};

std::string withArchive(std::string command, std::string const& archive) {
    for (size_t at; (at = command.find("ARCHIVE")) != std::string::npos;)
        command.replace(at, 7, "'" + archive + "'");
    for (size_t at; (at = command.find("ZIPDRIVE")) != std::string::npos;)
        command.replace(at, 8, zipdrivePath());
    return command;
}

class ZipdriveRoundTrip : public ZipdrivePeer {
  protected:
    // Every method written by zipdrive create with the extra options, then
    // tested and extracted by every reader that decodes it.
    void everyReaderReadsEveryMethod(std::string const& extra) {
        Tree const want = snapshot(tree);
        for (Method const& method : kMethods) {
            SCOPED_TRACE(method.options);
            std::string const archive = temp.path("ours.zip");
            std::filesystem::remove(archive);
            std::string err;
            ASSERT_EQ(zipdrive("create " + extra + " " + method.options + " '" + archive + "' t",
                               nullptr, &err),
                      0)
                << err;
            for (Reader const& reader : kReaders) {
                if (reader.program && !onPath(reader.program)) {
                    ADD_FAILURE() << reader.program << " is not installed";
                    continue;
                }
                std::string const name = reader.program ? reader.program : "zipdrive";
                std::string out;
                if (reader.tested & method.bit) {
                    EXPECT_EQ(runIn(tree, withArchive(reader.test, archive), &out, &err), 0)
                        << name << ": " << out << err;
                }
                if (!(reader.decoded & method.bit)) continue;
                SCOPED_TRACE(reader.extract);
                std::string const folder = freshFolder("out");
                EXPECT_EQ(runIn(folder, withArchive(reader.extract, archive), &out, &err), 0)
                    << name << ": " << out << err;
                expectSameTree(want, snapshot(folder), reader.restores);
            }
        }
    }
};

TEST_F(ZipdriveRoundTrip, EveryPeerTestsAndExtractsWhatZipdriveWritesAtEachMethod) {
    for (char const* peer : {"unzip", "7z", "python3", "bsdtar"})
        if (!onPath(peer)) GTEST_SKIP() << peer << " is not installed";
    everyReaderReadsEveryMethod("");
}

// Waits for the multi-threaded writer: until then -t is taken as one thread.
TEST_F(ZipdriveRoundTrip, EveryPeerReadsWhatTheMultiThreadedWriterWrites) {
    for (char const* peer : {"unzip", "7z", "python3", "bsdtar"})
        if (!onPath(peer)) GTEST_SKIP() << peer << " is not installed";
    everyReaderReadsEveryMethod("-t 4");
}

// A writer of archives that zipdrive extracts: the command runs in the tree
// folder and writes ../theirs.zip; what it stores of the tree.
struct Writer {
    char const* program;
    char const* command;
    Keeps stores;
};

Writer const kWriters[] = {
    {"zip", "zip -q -r -y ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"7z", "7z a -tzip -mm=Copy ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"7z", "7z a -tzip -mm=Deflate -mx=9 ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"7z", "7z a -tzip -mm=Deflate64 ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"7z", "7z a -tzip -mm=BZip2 ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"7z", "7z a -tzip -mm=LZMA ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"7z", "7z a -tzip -mm=PPMd ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    // zipfile's command line follows links and keeps the MS-DOS time only.
    {"python3", "python3 -m zipfile -c ../theirs.zip t", {true, Times::Dos, Links::Followed}},
    {"bsdtar", "bsdtar -a -cf ../theirs.zip t", {true, Times::Exact, Links::Kept}},
    {"bsdtar",
     "bsdtar --format zip --options zip:compression=store -cf ../theirs.zip t",
     {true, Times::Exact, Links::Kept}},
};

TEST_F(ZipdriveRoundTrip, ZipdriveExtractsWhatEveryPeerWrites) {
    Tree const want = snapshot(tree);
    for (Writer const& writer : kWriters) {
        SCOPED_TRACE(writer.command);
        if (!onPath(writer.program)) GTEST_SKIP() << writer.program << " is not installed";
        std::string const archive = temp.path("theirs.zip");
        std::filesystem::remove(archive);
        std::string out, err;
        ASSERT_EQ(runIn(tree, writer.command, &out, &err), 0) << out << err;
        EXPECT_EQ(zipdrive("test '" + archive + "'", &out, &err), 0) << out << err;
        std::string const folder = freshFolder("out");
        EXPECT_EQ(zipdrive("extract '" + archive + "' '" + folder + "'", &out, &err), 0)
            << out << err;
        expectSameTree(want, snapshot(folder), writer.stores);
    }
}

// Files longer than one block of the copy (128 KiB), Info-ZIP's stored and
// deflated, come out whole at their own size: a block boundary that drops,
// repeats or misplaces bytes shows at these lengths.
struct LargeFile {
    char const* name;
    size_t size;
};

constexpr LargeFile kLargeFiles[] = {
    {.name = "block-less-one.bin", .size = 131071},
    {.name = "block.bin", .size = 131072},
    {.name = "block-and-one.bin", .size = 131073},
    {.name = "blocks-and-odd.bin", .size = (size_t{3} << 20) + 17},
};

TEST_F(ZipdrivePeer, FilesLongerThanACopyBlockComeOutWhole) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    std::string const source = freshFolder("large");
    for (LargeFile const& f : kLargeFiles) {
        testsupport::Bytes const bytes =
            testsupport::patternBytes(f.size, static_cast<uint32_t>(f.size));
        writeFile(source + "/" + f.name, std::string(bytes.begin(), bytes.end()));
    }
    for (char const* level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        std::string const archive = temp.path("large.zip");
        std::filesystem::remove(archive);
        std::string out, err;
        ASSERT_EQ(
            runIn(source, std::string("zip -q ") + level + " '" + archive + "' *.bin", &out, &err),
            0)
            << out << err;
        std::string const folder = freshFolder("out");
        ASSERT_EQ(zipdrive("extract '" + archive + "' '" + folder + "'", &out, &err), 0)
            << out << err;
        for (LargeFile const& f : kLargeFiles) {
            SCOPED_TRACE(f.name);
            std::string const path = folder + "/" + f.name;
            EXPECT_EQ(readFile(path), readFile(source + "/" + f.name));
            EXPECT_EQ(std::filesystem::file_size(path), f.size);
        }
    }
}

// Archives whose folders have no entries of their own, only path
// components of the files' names: every command walks into them.
TEST_F(ZipdrivePeer, FoldersKnownOnlyFromTheNamesBelowThemAreWalked) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string const archive = temp.path("nofolders.zip");
    std::string out, err;
    ASSERT_EQ(runIn(tree,
                    "python3 -c 'import sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
                    "z.writestr(\"a/b/c.txt\", \"ccc\\n\")\n"
                    "z.writestr(\"top.txt\", \"t\\n\")\n"
                    "z.writestr(\"d/\", \"\")\n"
                    "z.writestr(\"d/e/f.txt\", \"f\\n\")\n' '" +
                        archive + "'",
                    &out, &err),
              0)
        << err;

    ASSERT_EQ(zipdrive("list '" + archive + "'", &out, &err), 0) << err;
    EXPECT_EQ(parseListing(out), (Listing{{"a/b/c.txt", entry("ccc\n")},
                                          {"top.txt", entry("t\n")},
                                          {"d/", "0\t00000000"},
                                          {"d/e/f.txt", entry("f\n")}}));

    std::string const folder = freshFolder("out");
    ASSERT_EQ(zipdrive("extract '" + archive + "' '" + folder + "'", &out, &err), 0) << err;
    EXPECT_EQ(readFile(folder + "/a/b/c.txt"), "ccc\n");
    EXPECT_EQ(readFile(folder + "/d/e/f.txt"), "f\n");
    EXPECT_EQ(readFile(folder + "/top.txt"), "t\n");

    // The test reads the file below the bare folders: a damaged byte there
    // is found and named by its full path.
    std::string bytes = readFile(archive);
    size_t const at = bytes.find("ccc\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'x';
    writeFile(archive, bytes);
    EXPECT_NE(zipdrive("test '" + archive + "'", &out, &err), 0);
    EXPECT_NE(err.find("(E1002)"), std::string::npos) << err;
    EXPECT_NE(err.find("a/b/c.txt"), std::string::npos) << err;
}

// Waits for the copying of existing entries: adding to an archive and
// deleting from it keep every other entry as the peers read it.
TEST_F(ZipdrivePeer, AddingToAndDeletingFromAnArchiveKeepsWhatThePeersRead) {
    for (char const* peer : {"unzip", "7z", "python3"})
        if (!onPath(peer)) GTEST_SKIP() << peer << " is not installed";
    std::string const archive = temp.path("grown.zip");
    std::string out, err;
    ASSERT_EQ(zipdrive("create -m lzma '" + archive + "' t/a.txt t/link", &out, &err), 0) << err;
    ASSERT_EQ(zipdrive("create -m bzip2 '" + archive + "' t/sub", &out, &err), 0) << err;
    ASSERT_EQ(zipdrive("delete '" + archive + "' t/sub/noise.bin", &out, &err), 0) << err;
    for (char const* check : {"unzip -t ARCHIVE", "7z t ARCHIVE", "python3 -m zipfile -t ARCHIVE"})
        EXPECT_EQ(runIn(tree, withArchive(check, archive), &out, &err), 0) << check << out << err;

    ASSERT_EQ(zipdrive("list '" + archive + "'", &out, &err), 0) << err;
    Listing expected = expectedTree();
    for (char const* gone : {"t/", "t/empty/", "t/\xc3\xbcn\xc3\xaf.txt", "t/sub/noise.bin"})
        expected.erase(gone);
    EXPECT_EQ(parseListing(out), expected);
    EXPECT_EQ(pythonListing(archive), expected);
}

}  // namespace

// zipdrive's listener over a real save of two new files, one of which does
// not get written: skipped after the writer threw (the tree writer's end
// notice alone), or gone from the disk (its link's notice, then the end
// notice). Either way the save counts as failed, with one report naming the
// entry; an entry written as asked is no failure.
class ZipdriveListener : public testing::Test {
  protected:
    testsupport::TempFolder temp;
};

// Throws from the tree writer's start of one entry, as a writer would from
// within it.
class ThrowingListener final : public testsupport::ProgressListenerDouble {
  public:
    explicit ThrowingListener(std::wstring name) : name(std::move(name)) {}
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const* text, unsigned long long) override {
        if (phase == Qz_PROGRESS_SAVE_ITEM && text && name == text)
            throw QzException(QzErr::NotSupported);
        return 0;
    }

  private:
    std::wstring const name;
};

TEST_F(ZipdriveListener, AnEntryLeftOutOfTheSaveFailsItWithOneReport) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    enum class Fault { None, WriterThrows, FileGone };
    struct Row {
        char const* name;
        Fault fault;
        unsigned int failure;
    };
    Row const rows[] = {
        {.name = "none", .fault = Fault::None, .failure = 0},
        {.name = "writer throws", .fault = Fault::WriterThrows, .failure = QzErr::NotSupported},
        {.name = "file gone", .fault = Fault::FileGone, .failure = QzErr::FileNotFound},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const folder = temp.path(row.name);
        std::filesystem::create_directories(folder);
        writeFile(folder + "/good.txt", "good\n");
        writeFile(folder + "/bad.txt", "bad\n");
        std::string const archivePath = folder + ".zip";

        QzSessionPtr session = testsupport::programSession();
        QzPtr<QzArchiveContext> context = qzCreateArchiveContext(session.get());
        QzPtr<ThrowingListener> thrower(
            new ThrowingListener(row.fault == Fault::WriterThrows ? L"bad.txt" : L""));
        QzPtr<zipdrive::FailureListener> listener(new zipdrive::FailureListener());
        context->addProgressListener(thrower.get());
        context->addProgressListener(listener.get());
        QzPtr<QzDelayArchive> archive =
            qzOpenDelayFile(session.get(), context.get(), nullptr, Qz_ARCHIVE_ZIP, nullptr);
        ASSERT_TRUE(archive);
        QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        QzArchiveAddFile& adder = *archive.get();
        for (char const* name : {"/good.txt", "/bad.txt"}) {
            std::wstring const path = testsupport::widen(folder + name);
            ASSERT_NE(adder.addFile(context.get(), path.c_str(), nullptr, nullptr, options.get(),
                                    nullptr, 0),
                      nullptr);
        }
        if (row.fault == Fault::FileGone) {
            ASSERT_EQ(::unlink((folder + "/bad.txt").c_str()), 0);
        }

        testing::internal::CaptureStderr();
        std::wstring const target = testsupport::widen(archivePath);
        archive->save(context.get(), target.c_str(), nullptr, nullptr, options.get(),
                      Qz_ITEM_SORT_NONE);
        std::string const err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(listener->failure, row.failure);
        std::vector<std::string> const reports = linesOf(err);
        if (row.failure == 0) {
            EXPECT_TRUE(reports.empty()) << err;
        } else {
            ASSERT_EQ(reports.size(), 1u) << err;
            std::string const code = std::to_string(row.failure);
            EXPECT_EQ(reports[0].rfind("VELBOR: (E" + code + ") error " + code + ": ", 0), 0u)
                << err;
            EXPECT_NE(reports[0].find("bad.txt"), std::string::npos) << err;
        }
        // The good file is there either way.
        Listing const listed = parseListing(runShell(
            "python3 -c 'import sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    print(\"%s\\t%d\\t%08x\" % (i.filename.rsplit(\"/\", 1)[-1], i.file_size, "
            "i.CRC))' '" +
            archivePath + "'"));
        EXPECT_EQ(listed.count("good.txt"), 1u);
        EXPECT_EQ(listed.count("bad.txt"), row.fault == Fault::None ? 1u : 0u);
    }
}
