// The archive commands of velborc as a user runs them: archives made by
// -add pass the independent tools and extract to the same bytes, modes and
// times; archives of those tools extract through -extract; listings agree
// with unzip; failures end with their codes and messages; an interrupt
// leaves the old archive as it was.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/cli/VelborcTree.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

// A small tree: files of several modes and sizes, a nested folder, a link.
std::vector<File> const kTree = {
    {.path = "w/tree/a.txt", .content = "alpha\n"},
    {.path = "w/tree/run.sh", .content = "#!/bin/sh\necho hi\n", .mode = 0755},
    {.path = "w/tree/private", .content = "secret\n", .mode = 0600},
    {.path = "w/tree/sub/big.txt", .content = std::string(200000, 'z') + "end\n"},
    {.path = "w/tree/sub/empty", .content = ""},
};

// A fixed modification time for every file, so that times compare exactly.
constexpr time_t kTime = 1700000000;

void makeTree(Sandbox const& box) {
    for (File const& f : kTree)
        box.write(f);
    fs::create_symlink("a.txt", box.path("w/tree/link"));
    for (File const& f : kTree) {
        struct timeval times[2] = {{kTime, 0}, {kTime, 0}};
        utimes(box.path(f.path).c_str(), times);
    }
}

using velborc::expectSameTree;
using velborc::treeAt;

Outcome velborcIn(Sandbox const& box, std::vector<std::string> args, std::string workdir = "w") {
    return box.run(Case{.args = std::move(args), .workdir = std::move(workdir)});
}

// --- Archives of -add, checked by the peers ---

struct Checker {
    char const* program;
    std::vector<std::string> args;  // the archive's path is appended
};

Checker const kCheckers[] = {
    {"unzip", {"unzip", "-tq"}},
    {"7z", {"7z", "t"}},
    {"python3", {"python3", "-m", "zipfile", "-t"}},
    {"bsdtar", {"bsdtar", "-tf"}},
};

TEST(VelborcAdd, ArchivePassesEveryPeerAndExtractsToTheSameTree) {
    Sandbox box;
    makeTree(box);
    Outcome const made =
        velborcIn(box, {"-add", "-recurse", "-directories", "-filetype=+slink", "t.zip", "tree/*"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string const archive = box.path("w/t.zip").string();
    for (Checker const& c : kCheckers) {
        if (!onPath(c.program)) {
            std::printf("skipped %s: not installed\n", c.program);
            continue;
        }
        std::vector<std::string> args = c.args;
        args.push_back(archive);
        auto const checked = runProgram(args);
        EXPECT_EQ(checked.status, 0) << c.program << ":\n" << checked.out;
    }
    if (!onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    fs::create_directories(box.path("u"));
    auto const unzipped = runProgram({"unzip", "-q", archive, "-d", box.path("u").string()});
    ASSERT_EQ(unzipped.status, 0) << unzipped.out;
    expectSameTree(box.path("w/tree"), box.path("u/tree"));
}

TEST(VelborcAdd, ExtractOfItsOwnArchiveGivesTheTreeBack) {
    Sandbox box;
    makeTree(box);
    // Links are taken as links only when asked for; the tree has one.
    Outcome const made =
        velborcIn(box, {"-add", "-recurse", "-directories", "-filetype=+slink", "t.zip", "tree/*"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const out = velborcIn(box, {"-extract", "-directories", "t.zip", "../x/"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    expectSameTree(box.path("w/tree"), box.path("x/tree"));
}

// --- Archives of the peers, extracted by velborc ---

struct Maker {
    char const* name;
    char const* program;
    std::vector<std::string> args;  // run in w/, archive "p.zip", tree "tree"
};

Maker const kMakers[] = {
    {"InfoZip", "zip", {"zip", "-qry", "p.zip", "tree"}},
    {"SevenZip", "7z", {"7z", "a", "-tzip", "-snl", "p.zip", "tree"}},
    {"Python",
     "python3",
     {"python3", "-c",
      "import os,zipfile\n"
      "z=zipfile.ZipFile('p.zip','w',zipfile.ZIP_DEFLATED)\n"
      "for d,ds,fs in os.walk('tree'):\n"
      "  for f in fs:\n"
      "    p=os.path.join(d,f)\n"
      "    if not os.path.islink(p): z.write(p)\n"
      "z.close()"}},
    {"Bsdtar", "bsdtar", {"bsdtar", "--format", "zip", "-cf", "p.zip", "tree"}},
};

class PeerArchive : public ::testing::TestWithParam<Maker> {};

TEST_P(PeerArchive, ExtractsToTheSameBytes) {
    Maker const& m = GetParam();
    if (!onPath(m.program)) GTEST_SKIP() << m.program << " is not installed";
    Sandbox box;
    makeTree(box);
    std::string const work = box.path("w").string();
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec \"$@\"", work};
    args.insert(args.end(), m.args.begin(), m.args.end());
    auto const made = runProgram(args);
    ASSERT_EQ(made.status, 0) << m.program << " could not make its archive:\n" << made.out;
    Outcome const out = velborcIn(box, {"-extract", "-directories", "p.zip", "../x/"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    auto const want = treeAt(box.path("w/tree"));
    auto const have = treeAt(box.path("x/tree"));
    for (auto const& [path, e] : have) {
        auto const it = want.find(path);
        ASSERT_NE(it, want.end()) << path;
        EXPECT_EQ(e.content, it->second.content) << path;
        EXPECT_EQ(e.link, it->second.link) << path;
    }
    EXPECT_GE(have.size(), want.size() - 1);  // python leaves the link out
}

INSTANTIATE_TEST_SUITE_P(Makers, PeerArchive, ::testing::ValuesIn(kMakers),
                         [](auto const& info) { return std::string(info.param.name); });

// --- Listing against unzip -v ---

// unzip -v's date "2023-11-14" and time "22:13" as the normal listing
// writes them: "11/14/2023" and "10:13p".
std::string listingDate(std::string const& date, std::string const& time) {
    int const hour = std::stoi(time.substr(0, 2));
    int const twelve = hour % 12 == 0 ? 12 : hour % 12;
    char text[40];
    std::snprintf(text, sizeof text, "%s/%s/%s %2d:%s%c", date.substr(5, 2).c_str(),
                  date.substr(8, 2).c_str(), date.substr(0, 4).c_str(), twelve,
                  time.substr(3, 2).c_str(), hour < 12 ? 'a' : 'p');
    return text;
}

std::string withoutCommas(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return text;
}

TEST(VelborcView, AgreesWithUnzipFieldByField) {
    if (!onPath("zip") || !onPath("unzip")) GTEST_SKIP() << "zip or unzip is not installed";
    Sandbox box;
    makeTree(box);
    auto const made = runProgram(
        {"sh", "-c", "cd \"$0\" && zip -qr p.zip tree -x tree/link", box.path("w").string()});
    ASSERT_EQ(made.status, 0) << made.out;
    Outcome const normal = velborcIn(box, {"-view", "p.zip"});
    ASSERT_EQ(normal.exitCode, 0) << normal.output;
    Outcome const detail = velborcIn(box, {"-view=detail", "p.zip"});
    ASSERT_EQ(detail.exitCode, 0) << detail.output;

    // The detail blocks by CRC: uncompressed and compressed size.
    std::map<std::string, std::pair<std::string, std::string>> blocks;
    {
        std::string compressed, size;
        for (std::string const& line : testsupport::linesOf(detail.output)) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"(^\s*Compressed Size: ([\d,]+))")))
                compressed = withoutCommas(m[1]);
            else if (std::regex_search(line, m, std::regex(R"(^\s*Uncompressed Size: ([\d,]+))")))
                size = withoutCommas(m[1]);
            else if (std::regex_search(line, m, std::regex(R"(32 bit CRC value: ([0-9a-f]{8}))")))
                blocks[m[1]] = {size, compressed};
        }
    }
    auto const listed = runProgram({"unzip", "-v", box.path("w/p.zip").string()});
    // unzip -v: Length Method Size Cmpr Date Time CRC-32 Name
    std::regex const unzipRow(
        R"(^\s*(\d+)\s+(\S+)\s+(\d+)\s+\S+\s+(\S+)\s+(\S+)\s+([0-9a-f]{8})\s+(.+)$)");
    size_t rows = 0;
    for (std::string const& line : testsupport::linesOf(listed.out)) {
        std::smatch m;
        if (!std::regex_match(line, m, unzipRow)) continue;
        std::string const name = m[7];
        if (name.back() == '/') continue;
        ++rows;
        std::string const crc = m[6];
        bool found = false;
        for (std::string const& row : testsupport::linesOf(normal.output)) {
            if (row.size() < name.size() ||
                row.compare(row.size() - name.size(), name.size(), name))
                continue;
            if (row.find(crc) == std::string::npos) continue;
            found = true;
            EXPECT_NE(row.find(listingDate(m[4], m[5])), std::string::npos)
                << row << " / " << listingDate(m[4], m[5]);
            EXPECT_EQ(
                row.find(std::string(m[2]) == "Stored" ? "Stored" : "Deflat") == std::string::npos,
                false)
                << row;
        }
        EXPECT_TRUE(found) << "no row for " << name << " " << crc << "\n" << normal.output;
        auto const block = blocks.find(crc);
        ASSERT_NE(block, blocks.end()) << name << "\n" << detail.output;
        EXPECT_EQ(block->second.first, std::string(m[1])) << name;
        EXPECT_EQ(block->second.second, std::string(m[3])) << name;
    }
    EXPECT_EQ(rows, 5u);
}

// --- Exit codes and messages ---

struct Failure {
    char const* name;
    std::vector<std::string> args;
    std::vector<File> files{};
    Expect expect{};
};

std::vector<Failure> const kFailures = {
    {.name = "MissingArchive",
     .args = {"-extract", "none.zip"},
     .expect = {.exitCode = 12, .velbor = "VELBOR: (E12) Cannot find file:"}},
    {.name = "NotAnArchive",
     .args = {"-view", "junk.zip"},
     .files = {{.path = "w/junk.zip", .content = std::string(4096, 'j')}},
     .expect = {.exitCode = 34, .velbor = "VELBOR: (E34) Invalid archive format:"}},
    {.name = "NothingToAdd",
     .args = {"-add", "n.zip", "absent.txt"},
     .expect = {.exitCode = 8,
                .velbor = "VELBOR: (E8) Nothing to do!",
                .missingAfter = {"w/n.zip"}}},
    {.name = "BadOption",
     .args = {"-frobnicate", "n.zip"},
     .expect = {.exitCode = 4, .velbor = "VELBOR: (E4) Unknown or illegal option - frobnicate"}},
    {.name = "DeleteWithoutNames",
     .args = {"-delete", "n.zip"},
     .expect = {.exitCode = 10, .velbor = "VELBOR: (E10) No files specified for deletion"}},
};

class VelborcFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(VelborcFailure, EndsWithItsCodeAndMessage) {
    Sandbox box;
    box.write({.path = "w/"});
    for (File const& f : GetParam().files)
        box.write(f);
    velborc::expectRun(velborcIn(box, GetParam().args), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Codes, VelborcFailure, ::testing::ValuesIn(kFailures),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(VelborcRun, NoMatchingItemsAndDeletesOfNothingLeaveTheArchive) {
    Sandbox box;
    makeTree(box);
    ASSERT_EQ(velborcIn(box, {"-add", "t.zip", "tree/a.txt"}).exitCode, 0);
    std::string const before = box.read("w/t.zip");
    Outcome const extract = velborcIn(box, {"-extract", "t.zip", "nomatch.txt", "../x/"});
    EXPECT_EQ(extract.exitCode, 9) << extract.output;
    EXPECT_EQ(extract.lastVelborLine(), "VELBOR: (E9) No file(s) were processed");
    Outcome const del = velborcIn(box, {"-delete", "t.zip", "nomatch.txt"});
    EXPECT_EQ(del.exitCode, 8) << del.output;
    EXPECT_EQ(box.read("w/t.zip"), before);
}

TEST(VelborcRun, DeleteRemovesOnlyTheNamedEntry) {
    Sandbox box;
    makeTree(box);
    ASSERT_EQ(velborcIn(box, {"-add", "t.zip", "tree/a.txt", "tree/run.sh"}).exitCode, 0);
    Outcome const del = velborcIn(box, {"-delete", "t.zip", "a.txt"});
    ASSERT_EQ(del.exitCode, 0) << del.output;
    EXPECT_TRUE(del.holds("Deleting File: a.txt"));
    if (!onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    auto const listed = runProgram({"unzip", "-Z1", box.path("w/t.zip").string()});
    EXPECT_EQ(listed.out, "run.sh\n");
}

// A dot file named on the command line is added like any other name; the
// hidden rule keeps dot files out only of what a wildcard or a folder walk
// finds. The peer lists what each archive holds.
struct NamedDotFile {
    char const* name;
    std::vector<std::string> options{};  // run in w/: -add, options, archive, files
    char const* archive;                 // a .tar is listed by GNU tar, a .zip by bsdtar
    std::vector<std::string> files;
    char const* listed;  // the peer's names, sorted
};

NamedDotFile const kNamedDotFiles[] = {
    {.name = "BesideAnotherInANewZip",
     .archive = "a.zip",
     .files = {"a.txt", ".hidden"},
     .listed = ".hidden\na.txt\n"},
    {.name = "AloneInANewZip", .archive = "a.zip", .files = {".hidden"}, .listed = ".hidden\n"},
    {.name = "InAFolder",
     .options = {"-path"},
     .archive = "a.zip",
     .files = {"sub/.rc"},
     .listed = "sub/.rc\n"},
    {.name = "ByARecursiveSearch",
     .options = {"-recurse", "-path"},
     .archive = "a.zip",
     .files = {".hidden"},
     .listed = ".hidden\nsub/.hidden\n"},
    {.name = "InATar",
     .archive = "a.tar",
     .files = {"a.txt", ".hidden"},
     .listed = ".hidden\na.txt\n"},
    {.name = "NotByAWildcard", .archive = "a.zip", .files = {"*"}, .listed = "a.txt\n"},
    {.name = "NotByAFolderWalk",
     .options = {"-recurse", "-path"},
     .archive = "a.zip",
     .files = {"sub"},
     .listed = "sub/y\n"},
};

class VelborcNamedDotFile : public ::testing::TestWithParam<NamedDotFile> {};

TEST_P(VelborcNamedDotFile, IsAddedWhenNamed) {
    NamedDotFile const& row = GetParam();
    char const* const lister = std::string(row.archive).ends_with(".tar") ? "tar" : "bsdtar";
    if (!onPath(lister)) GTEST_SKIP() << lister << " is not installed";
    Sandbox box;
    for (char const* path : {"w/a.txt", "w/.hidden", "w/sub/.hidden", "w/sub/.rc", "w/sub/y"})
        box.write({.path = path, .content = "x\n"});
    std::vector<std::string> args = {"-add"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(row.archive);
    args.insert(args.end(), row.files.begin(), row.files.end());
    Outcome const added = velborcIn(box, args);
    ASSERT_EQ(added.exitCode, 0) << added.output;
    auto listed = runProgram({lister, "-tf", box.path(std::string("w/") + row.archive)});
    ASSERT_EQ(listed.status, 0) << listed.out;
    std::vector<std::string> names;
    for (size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(listed.out.substr(at, end - at + 1));
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::string const& n : names)
        joined += n;
    EXPECT_EQ(joined, row.listed) << added.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcNamedDotFile, ::testing::ValuesIn(kNamedDotFiles),
                         [](auto const& info) { return std::string(info.param.name); });

// An archive that cannot be read is reported and left as it is; it is
// never taken for a missing one and replaced by a new archive.
TEST(VelborcRun, AnUnreadableArchiveIsNeverReplacedByANewOne) {
    Sandbox box;
    makeTree(box);
    // A folder where the archive should be: it exists, but cannot be read
    // as a file, also by root.
    box.write({.path = "w/d.zip/"});
    box.write({.path = "w/d.zip/inside", .content = "kept"});
    Outcome const folder = velborcIn(box, {"-add", "d.zip", "tree/a.txt"});
    EXPECT_EQ(folder.exitCode, 34) << folder.output;
    EXPECT_EQ(folder.lastVelborLine().rfind("VELBOR: (E34) Invalid archive format:", 0), 0u)
        << folder.output;
    EXPECT_EQ(box.read("w/d.zip/inside"), "kept");
    if (geteuid() == 0) return;  // root reads a file without permissions
    ASSERT_EQ(velborcIn(box, {"-add", "t.zip", "tree/a.txt"}).exitCode, 0);
    std::string const before = box.read("w/t.zip");
    chmod(box.path("w/t.zip").c_str(), 0);
    Outcome const add = velborcIn(box, {"-add", "t.zip", "tree/run.sh"});
    EXPECT_EQ(add.exitCode, 13) << add.output;
    chmod(box.path("w/t.zip").c_str(), 0644);
    EXPECT_EQ(box.read("w/t.zip"), before);
}

TEST(VelborcRun, StandardOutputArchiveIsReadByUnzip) {
    if (!onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    Sandbox box;
    makeTree(box);
    std::string const work = box.path("w").string();
    int status = 0;
    std::string const listed = testsupport::runShell(
        "cd '" + work + "' && HOME='" + box.dir().string() +
            "' " VELBORC_PATH
            " -add -silent - tree/a.txt tree/run.sh > out.zip 2>/dev/null && unzip -Z1 out.zip",
        &status);
    EXPECT_EQ(status, 0) << listed;
    EXPECT_EQ(listed, "a.txt\nrun.sh\n");
}

// Entries encrypted by zip -P and by 7z with AES: the passphrase is read
// once from standard input (no terminal), only stars are shown; a wrong
// one fails the entry with warning 276 and makes nothing.
struct Encrypted {
    char const* name;
    char const* program;
    std::vector<std::string> args;  // run in w/, archive "e.zip"
};

Encrypted const kEncrypted[] = {
    {"InfoZipTraditional", "zip", {"zip", "-q", "-P", "secret", "e.zip", "tree/a.txt"}},
    {"SevenZipAes256",
     "7z",
     {"7z", "a", "-tzip", "-mem=AES256", "-psecret", "e.zip", "tree/a.txt"}},
};

class EncryptedEntry : public ::testing::TestWithParam<Encrypted> {};

TEST_P(EncryptedEntry, AsksForThePassphraseOnceAndFailsAWrongOne) {
    Encrypted const& e = GetParam();
    if (!onPath(e.program)) GTEST_SKIP() << e.program << " is not installed";
    Sandbox box;
    makeTree(box);
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null",
                                     box.path("w").string()};
    args.insert(args.end(), e.args.begin(), e.args.end());
    // A traditional archive is made again until "wrong" fails its header
    // check (it passes 1 time in 256; AES's verifier is left to chance).
    auto const make = [&] {
        auto const run = runProgram(args);
        EXPECT_EQ(run.status, 0) << e.program << ":\n" << run.out;
        return run.status == 0;
    };
    if (std::string(e.program) == "zip")
        ASSERT_TRUE(testsupport::remakeUntilRefused(box.path("w/e.zip").string(), {"wrong"}, make));
    else
        ASSERT_TRUE(make());

    Outcome const right = box.run(Case{.args = {"-extract", "-directories", "e.zip", "../ok/"},
                                       .input = "secret\n",
                                       .workdir = "w"});
    EXPECT_EQ(right.exitCode, 0) << right.output;
    EXPECT_EQ(box.read("ok/tree/a.txt"), "alpha\n");
    EXPECT_TRUE(right.holds("Passphrase? ******")) << right.output;
    EXPECT_FALSE(right.holds("secret")) << right.output;

    Outcome const wrong = box.run(Case{.args = {"-extract", "-directories", "e.zip", "../bad/"},
                                       .input = "wrong\n",
                                       .workdir = "w"});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.output;
    EXPECT_TRUE(wrong.holds("Incorrect passphrase for file:")) << wrong.output;
    EXPECT_FALSE(box.exists("bad/tree/a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Peers, EncryptedEntry, ::testing::ValuesIn(kEncrypted),
                         [](auto const& info) { return std::string(info.param.name); });

// A name a rename rule rewrites is checked again like every stored or
// extracted name: a rule that would climb out or make it absolute is
// refused, on the way in and on the way out.
TEST(VelborcRename, RewrittenNamesThatLeadOutAreRefused) {
    Sandbox box;
    makeTree(box);
    Outcome const absolute =
        velborcIn(box, {"-add", "-rename=|a\\.txt|/abs.txt|", "r.zip", "tree/a.txt"});
    EXPECT_EQ(absolute.exitCode, 8) << absolute.output;
    EXPECT_TRUE(absolute.holds("Can't create: /abs.txt")) << absolute.output;
    EXPECT_FALSE(box.exists("w/r.zip"));

    ASSERT_EQ(velborcIn(box, {"-add", "r.zip", "tree/a.txt"}).exitCode, 0);
    Outcome const climbing =
        velborcIn(box, {"-extract", "-rename=|a\\.txt|../../escape.txt|", "r.zip", "../x/"});
    EXPECT_EQ(climbing.exitCode, 9) << climbing.output;
    EXPECT_TRUE(climbing.holds("Path leads outside the target folder")) << climbing.output;
    EXPECT_FALSE(box.exists("escape.txt"));
    EXPECT_FALSE(fs::exists(box.dir().parent_path() / "escape.txt"));

    Outcome const inside =
        velborcIn(box, {"-extract", "-rename=|a\\.txt|b.txt|", "r.zip", "../y/"});
    EXPECT_EQ(inside.exitCode, 0) << inside.output;
    EXPECT_EQ(box.read("y/b.txt"), "alpha\n");
}

// A Print file that exists is cut before the items are written into it.
TEST(VelborcPrint, AnExistingPrintFileIsReplacedNotOverwrittenInPlace) {
    Sandbox box;
    makeTree(box);
    ASSERT_EQ(velborcIn(box, {"-add", "p.zip", "tree/a.txt"}).exitCode, 0);
    box.write({.path = "w/out.txt", .content = "an older and much longer text\n"});
    Outcome const printed = velborcIn(box, {"-print=out.txt", "p.zip"});
    EXPECT_EQ(printed.exitCode, 0) << printed.output;
    EXPECT_EQ(box.read("w/out.txt"), "alpha\n");
}

// One archive inside another, processed as asked: extracted into a folder
// of its own under TMPDIR, read from there, and nothing of it left after.
TEST(VelborcEmbedded, TheInnerArchiveIsExtractedAndItsFolderRemoved) {
    if (!onPath("zip") || !onPath("tar")) GTEST_SKIP() << "zip or tar is not installed";
    Sandbox box;
    makeTree(box);
    box.write({.path = "tmp/"});
    auto const made = runProgram({"sh", "-c",
                                  "cd \"$0\" && tar cf inner.tar tree/a.txt tree/run.sh && "
                                  "zip -q outer.zip inner.tar",
                                  box.path("w").string()});
    ASSERT_EQ(made.status, 0) << made.out;
    Outcome const out = box.run(Case{.args = {"-extract", "-embedded=zip", "outer.zip", "../x/"},
                                     .env = {"TMPDIR=" + box.path("tmp").string()},
                                     .workdir = "w"});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(box.read("x/tree/a.txt"), "alpha\n");
    EXPECT_EQ(box.read("x/tree/run.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(box.exists("x/inner.tar"));
    EXPECT_TRUE(fs::is_empty(box.path("tmp"))) << out.output;
}

// A split set whose last segment is cut, its directory and end records
// with it: the set is read from its local headers, on through every
// segment, and what the cut left whole extracts to its bytes.
TEST(VelborcSplit, ACutSetIsReadFromTheLocalHeadersOfEverySegment) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    Sandbox box;
    std::string big;
    for (int line = 0; big.size() < 131000; ++line)
        big += "line " + std::to_string(line) + " of the first entry\n";
    big.resize(131000);
    std::string first, second;
    for (int n = 1; n <= 3000; ++n)
        first += std::to_string(n) + "\n";
    for (int n = 1; n <= 6000; ++n)
        second += std::to_string(n) + "\n";
    box.write({.path = "w/big.txt", .content = big});
    box.write({.path = "w/t1.txt", .content = first});
    box.write({.path = "w/t2.txt", .content = second});
    // Stored, without extra fields: big.txt fills set.z01 and set.z02, and
    // set.zip opens with the local header of t1.txt.
    auto const made =
        runProgram({"sh", "-c", "cd \"$0\" && zip -q -0 -X -s 64k set.zip big.txt t1.txt t2.txt",
                    box.path("w").string()});
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_TRUE(box.exists("w/set.z02"));
    ASSERT_FALSE(box.exists("w/set.z03"));
    std::string last = box.read("w/set.zip");
    ASSERT_EQ(last.substr(0, 4), std::string("PK\3\4"));
    size_t const t2 = last.find("PK\3\4", 4);
    ASSERT_NE(t2, std::string::npos);
    // Cut inside the data of t2.txt.
    last.resize(t2 + 1000);
    box.write({.path = "w/set.zip", .content = last});

    Outcome const listed = velborcIn(box, {"-view", "set.zip"});
    for (char const* name : {"big.txt", "t1.txt", "t2.txt"})
        EXPECT_TRUE(listed.holds(std::string(" ") + name + "\n")) << name << "\n" << listed.output;

    Outcome const out = velborcIn(box, {"-extract", "set.zip", "../x/"});
    EXPECT_NE(out.exitCode, 0) << out.output;
    EXPECT_EQ(box.read("x/big.txt"), big) << out.output;
    EXPECT_EQ(box.read("x/t1.txt"), first) << out.output;
    EXPECT_TRUE(out.holds("File fails CRC check: ../x/t2.txt")) << out.output;
    // Data that fails its check is not kept.
    EXPECT_FALSE(box.exists("x/t2.txt")) << out.output;
}

// One archive cut before its directory is a set of one segment: a program
// of the same base name beside it is not read as its first segment.
TEST(VelborcSplit, ACutArchiveIsReadAloneBesideAProgramOfItsName) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    Sandbox box;
    box.write({.path = "w/mine.txt", .content = "the cut archive's own entry\n"});
    box.write({.path = "w/other.txt", .content = "an entry of the program beside it\n"});
    auto const made = runProgram({"sh", "-c",
                                  "cd \"$0\" && zip -q -0 -X one.zip mine.txt && "
                                  "zip -q -0 -X one.exe other.txt",
                                  box.path("w").string()});
    ASSERT_EQ(made.status, 0) << made.out;
    std::string archive = box.read("w/one.zip");
    size_t const central = archive.find("PK\1\2");
    ASSERT_NE(central, std::string::npos);
    archive.resize(central);
    box.write({.path = "w/one.zip", .content = archive});

    Outcome const listed = velborcIn(box, {"-view", "one.zip"});
    EXPECT_TRUE(listed.holds(" mine.txt\n")) << listed.output;
    EXPECT_FALSE(listed.holds("other.txt")) << listed.output;
}

// An archive cut inside a local header, its directory and end records with
// it: the whole entries before the cut are listed and extracted, the cut
// is told with its place, and the run fails; bsdtar lists the same entries
// and fails too. An update refuses rather than drop what the cut lost.
TEST(VelborcCutZip, EntriesBeforeACutLocalHeaderAreListedAndExtracted) {
    QZ_REQUIRE_PEER("bsdtar");
    struct Cut {
        char const* label;
        int header;   // the local header cut, counted from 0
        size_t kept;  // the bytes of it kept
    } const cuts[] = {
        {.label = "fixed part of the second header", .header = 1, .kept = 12},
        {.label = "name of the second header", .header = 1, .kept = 32},
        {.label = "fixed part of the third header", .header = 2, .kept = 29},
    };
    std::string const contents[] = {"alpha\n", "beta\n", std::string(50000, 'z') + "end\n"};
    char const* const names[] = {"a.txt", "b.txt", "big.txt"};
    for (Cut const& cut : cuts) {
        SCOPED_TRACE(cut.label);
        Sandbox box;
        for (int i = 0; i < 3; ++i)
            box.write({.path = std::string("w/") + names[i], .content = contents[i]});
        ASSERT_EQ(velborcIn(box, {"-add", "f.zip", "a.txt", "b.txt", "big.txt"}).exitCode, 0);
        std::string bytes = box.read("w/f.zip");
        size_t at = 0;
        for (int i = 0; i < cut.header; ++i)
            at = bytes.find("PK\3\4", at + 4);
        ASSERT_NE(at, std::string::npos);
        bytes.resize(at + cut.kept);
        box.write({.path = "w/cut.zip", .content = bytes});

        auto const listed =
            runProgram({"bsdtar", "-tf", box.path("w/cut.zip").string()}, {"", "", "/dev/null"});
        EXPECT_NE(listed.status, 0) << listed.out;
        std::string expected;
        for (int i = 0; i < cut.header; ++i)
            expected += std::string(names[i]) + "\n";
        EXPECT_EQ(listed.out, expected);

        std::string const told = "cut.zip is damaged at offset " + std::to_string(at);
        Outcome const view = velborcIn(box, {"-view", "cut.zip"});
        Outcome const extract = velborcIn(box, {"-extract", "cut.zip", "../x/"});
        for (Outcome const* out : {&view, &extract}) {
            EXPECT_EQ(out->exitCode, 1) << out->output;
            EXPECT_TRUE(out->holds(told)) << out->output;
        }
        for (int i = 0; i < 3; ++i) {
            if (i < cut.header) {
                EXPECT_TRUE(view.holds(std::string(" ") + names[i] + "\n")) << view.output;
                EXPECT_EQ(box.read(std::string("x/") + names[i]), contents[i]);
            } else {
                EXPECT_FALSE(view.holds(names[i])) << view.output;
                EXPECT_FALSE(box.exists(std::string("x/") + names[i]));
            }
        }
        Outcome const del = velborcIn(box, {"-delete", "cut.zip", "a.txt"});
        EXPECT_NE(del.exitCode, 0) << del.output;
        EXPECT_EQ(box.read("w/cut.zip"), bytes);
    }
}

// An archive read from standard input or a FIFO: every reading command
// sees its whole directory (it is read from a temporary copy of our own
// under TMPDIR, which is gone afterwards).
TEST(VelborcRun, ArchivesFromStandardInputAndAFifoAreRead) {
    Sandbox box;
    makeTree(box);
    box.write({.path = "tmp/"});
    ASSERT_EQ(velborcIn(box, {"-add", "t.zip", "tree/a.txt", "tree/run.sh"}).exitCode, 0);
    std::string const archive = box.read("w/t.zip");
    std::string const tmp = "TMPDIR=" + box.path("tmp").string();

    Outcome const extract = box.run(
        Case{.args = {"-extract", "-", "../x/"}, .input = archive, .env = {tmp}, .workdir = "w"});
    EXPECT_EQ(extract.exitCode, 0) << extract.output;
    EXPECT_EQ(box.read("x/a.txt"), "alpha\n");
    EXPECT_EQ(box.read("x/run.sh"), "#!/bin/sh\necho hi\n");

    Outcome const view =
        box.run(Case{.args = {"-view", "-"}, .input = archive, .env = {tmp}, .workdir = "w"});
    EXPECT_EQ(view.exitCode, 0) << view.output;
    EXPECT_TRUE(view.holds("run.sh")) << view.output;

    ASSERT_EQ(mkfifo(box.path("w/f.zip").c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(box.path("w/f.zip"), std::ios::binary) << archive; });
    Outcome const test = box.run(Case{.args = {"-test", "f.zip"}, .env = {tmp}, .workdir = "w"});
    writer.join();
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_TRUE(test.holds("Testing: run.sh")) << test.output;
    EXPECT_TRUE(fs::is_empty(box.path("tmp")));
}

// One archive per input: named after the file beside it, or in the
// destination folder (made when missing); a name that exists gets the
// next number, and the archive already there is left as it is.
TEST(VelborcArchiveEach, MakesOneArchivePerFileAndNeverReplacesAnOldOne) {
    Sandbox box;
    makeTree(box);
    Outcome const each = velborcIn(box, {"-add", "-archiveeach", "tree/a.txt", "tree/run.sh"});
    ASSERT_EQ(each.exitCode, 0) << each.output;
    std::string const first = box.read("w/tree/a.txt.zip");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(box.exists("w/tree/run.sh.zip"));

    Outcome const again = velborcIn(box, {"-add", "-archiveeach", "tree/a.txt"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(box.exists("w/tree/a.txt.1.zip"));
    EXPECT_EQ(box.read("w/tree/a.txt.zip"), first);

    Outcome const into = velborcIn(box, {"-add", "-archiveeach=out", "tree/a.txt", "tree/run.sh"});
    EXPECT_EQ(into.exitCode, 0) << into.output;
    EXPECT_TRUE(box.exists("w/out/a.txt.zip"));
    EXPECT_TRUE(box.exists("w/out/run.sh.zip"));
    if (!onPath("unzip")) return;
    auto const listed = runProgram({"unzip", "-Z1", box.path("w/out/a.txt.zip").string()});
    EXPECT_EQ(listed.out, "a.txt\n");
}

// A target file system that fills up: the save fails with "Disk full"
// (11) and its archive name, the old archive stays byte-identical and no
// temporary is left. The small file system is a tmpfs the test mounts.
TEST(VelborcRun, ADiskFullSaveLeavesTheOldArchiveAsItWas) {
    Sandbox box;
    makeTree(box);
    box.write({.path = "w/full/"});
    std::string const mountPoint = box.path("w/full").string();
    if (runProgram({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mountPoint}).status != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        std::string path;
        ~Unmount() { runProgram({"umount", path}); }
    } const unmount{mountPoint};
    ASSERT_EQ(velborcIn(box, {"-add", "full/t.zip", "tree/a.txt"}).exitCode, 0);
    std::string const before = box.read("w/full/t.zip");
    {
        // Random bytes do not compress: a megabyte cannot fit.
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string bytes(1 << 20, '\0');
        random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        box.write({.path = "w/noise.bin", .content = bytes});
    }
    Outcome const full = velborcIn(box, {"-add", "full/t.zip", "noise.bin"});
    EXPECT_EQ(full.exitCode, 11) << full.output;
    EXPECT_EQ(full.lastVelborLine().rfind("VELBOR: (E11) Disk full, file:", 0), 0u) << full.output;
    EXPECT_EQ(box.read("w/full/t.zip"), before);
    std::vector<std::string> left;
    for (auto const& e : fs::directory_iterator(box.path("w/full")))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"t.zip"}));
}

// The commands that need no archive, and the reading commands that write
// item data to the console.
struct Direct {
    char const* name;
    std::vector<std::string> args;
    Expect expect;
};

std::vector<Direct> const kDirect = {
    {.name = "VersionMajor",
     .args = {"-version"},
     .expect = {.exitCode = 14,
                .holds = {"Program File Version (velborc): 14.40.1205",
                          "Product Version: 14.40.0027"}}},
    {.name = "VersionMinor", .args = {"-version=minor"}, .expect = {.exitCode = 40}},
    {.name = "VersionStep", .args = {"-version=step"}, .expect = {.exitCode = 205}},
    {.name = "VersionProduct", .args = {"-version=product"}, .expect = {.exitCode = 27}},
    // The hashes -hash refuses to sign with are marked.
    {.name = "HashAlgorithms",
     .args = {"-listhashalgorithms"},
     .expect = {.exitCode = 0,
                .holds = {"Available hash algorithms:",
                          "SHA1    digests only, too weak to sign with",
                          "MD5     digests only, too weak to sign with", "SHA512"},
                .lacks = {"SHA256 digests", "SHA384 digests", "SHA512 digests"}}},
    // An OpenPGP message is still signed over SHA-1.
    {.name = "HashAlgorithmsOfOpenPGP",
     .args = {"-archivetype=pgp", "-listhashalgorithms"},
     .expect = {.exitCode = 0,
                .holds = {"MD5     digests only, too weak to sign with"},
                .lacks = {"SHA1 digests"}}},
    {.name = "MachineInfo", .args = {"-machineinfo"}, .expect = {.exitCode = 0}},
    {.name = "ConsoleShowsTheData",
     .args = {"-console", "t.zip"},
     .expect = {.exitCode = 0, .holds = {"alpha\n"}}},
    {.name = "TestSaysOk",
     .args = {"-test", "t.zip"},
     .expect = {.exitCode = 0, .holds = {"Testing: a.txt", "OK"}}},
    {.name = "BriefView",
     .args = {"-view=brief", "t.zip"},
     .expect = {.exitCode = 0, .holds = {"a.txt"}}},
};

class DirectCommand : public ::testing::TestWithParam<Direct> {};

TEST_P(DirectCommand, EndsWithItsCodeAndOutput) {
    Sandbox box;
    makeTree(box);
    ASSERT_EQ(velborcIn(box, {"-add", "t.zip", "tree/a.txt"}).exitCode, 0);
    velborc::expectRun(velborcIn(box, GetParam().args), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Commands, DirectCommand, ::testing::ValuesIn(kDirect),
                         [](auto const& info) { return std::string(info.param.name); });

// SIGINT while a large file is added: the run ends with 255, the old
// archive stays byte-identical and no temporary file is left beside it.
TEST(VelborcRun, AnInterruptedAddLeavesTheOldArchiveAsItWas) {
    Sandbox box;
    makeTree(box);
    ASSERT_EQ(velborcIn(box, {"-add", "t.zip", "tree/a.txt"}).exitCode, 0);
    std::string const before = box.read("w/t.zip");
    // Sparse: quick to make, slow enough to compress. It lies outside HOME,
    // whose files the harness reads after the run.
    Sandbox outside;
    std::string const huge = outside.path("huge").string();
    {
        FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), off_t{3} << 30), 0);
        std::fclose(f);
    }
    pid_t const pid = box.start(Case{.args = {"-add", "t.zip", huge}, .workdir = "w"});
    // Wait for the writer's temporary beside the archive, then interrupt.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool sawTemporary = false;
    while (std::chrono::steady_clock::now() < deadline && !sawTemporary) {
        for (auto const& e : fs::directory_iterator(box.path("w"))) {
            std::string const name = e.path().filename().string();
            if (name != "t.zip" && name != "tree") sawTemporary = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    Outcome const out = box.finish(pid);
    EXPECT_TRUE(sawTemporary);
    EXPECT_EQ(out.exitCode, 255) << out.output;
    EXPECT_EQ(box.read("w/t.zip"), before);
    std::vector<std::string> left;
    for (auto const& e : fs::directory_iterator(box.path("w")))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"t.zip", "tree"}));
}

}  // namespace
