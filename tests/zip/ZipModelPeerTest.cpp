// Archives whose names collide, repeat, climb through links or are not the
// locale's text, made at test time by python3's zipfile, Info-ZIP zip and
// bsdtar: every entry stays in the model. Each archive is listed, tested,
// extracted, updated and pruned by zipdrive, and listed and extracted
// through the library; what cannot be made on disk is reported for the
// entry, and what an update does not touch is written back under the name
// and with the data it had.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/options/QzItemOptions.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "archive/update/QzDelayArchive.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzIterator.h"
#include "tests/zip/ZipExtractPeerTest.h"

namespace {

using namespace zipextractpeer;
using testsupport::onPath;

// f() adds an entry made on a Unix host (create_system 3) with its mode, or
// on MS-DOS (host 0) with dos(); link() keeps a link's target as its data,
// hard() marks a hard link (DOS bit 0x800) to the target in a UNIX extra
// block. A name "h@llo" is given its byte afterwards with raw(), as zipfile
// writes only ASCII or UTF-8 names.
char const* const prelude = R"(import struct, sys, zipfile, warnings
warnings.simplefilter('ignore')
z = zipfile.ZipFile('a.zip', 'w')
def f(entry, data=b'', mode=0o100644, extra=b'', dosbits=0, host=3):
    i = zipfile.ZipInfo(entry)
    i.create_system = host
    i.external_attr = (mode << 16 if host == 3 else 0) | dosbits
    i.extra = extra
    z.writestr(i, data)
def dos(entry, data=b''):
    f(entry, data, 0, b'', 0x10 if entry.endswith('/') else 0x20, 0)
def link(entry, target):
    f(entry, target.encode(), 0o120777)
def hard(entry, target):
    t = target.encode()
    f(entry, b'', 0o100644, struct.pack('<HHIIHH', 0x000d, 12 + len(t), 0, 0, 0, 0) + t, 0x800)
def raw(marks):
    z.close()
    data = open('a.zip', 'rb').read()
    for mark, byte in marks:
        assert data.count(mark) == 2
        data = data.replace(mark, byte)
    open('a.zip', 'wb').write(data)
)";

// An entry that cannot be made: its result and its name below the target.
struct Failure {
    unsigned int code;
    std::string name;
    bool operator<(Failure const& o) const {
        return std::tie(code, name) < std::tie(o.code, o.name);
    }
    bool operator==(Failure const& o) const { return code == o.code && name == o.name; }
};

std::ostream& operator<<(std::ostream& os, Failure const& f) {
    return os << f.code << " " << f.name;
}

struct Case {
    char const* label;
    char const* tool;                 // the peer that makes the archive
    char const* make;                 // python lines after the prelude, or a shell command
    std::vector<std::string> listed;  // what a listing names, folders with "/"
    Tree extracted;                   // what extraction makes below the target
    std::vector<Failure> failures;    // the entries it reports as not made
    // Stored names that an update writes back otherwise: as the tree
    // normalised them ("./a" as "a"), or not at all (""; the entry of the
    // archive's own folder).
    std::vector<std::pair<std::string, std::string>> written = {};
};

std::vector<Case> const cases = {
    // 1: entries below a name that is also a file or a link.
    {.label = "FileThenEntryBelow",
     .tool = "python3",
     .make = "f('f', b'F')\nf('f/g', b'C')\nf('ok.txt', b'ok')\nz.close()\n",
     .listed = {"f", "f/g", "ok.txt"},
     .extracted = {{"f", {'f', "F"}}, {"ok.txt", {'f', "ok"}}},
     .failures = {{317, "f/g"}}},
    {.label = "FileThenFolderOfItsName",
     .tool = "python3",
     .make = "f('dup', b'F')\nf('dup/', b'', 0o40755)\nf('dup/inner.txt', b'in')\n"
             "f('ok.txt', b'ok')\nz.close()\n",
     .listed = {"dup", "dup/", "dup/inner.txt", "ok.txt"},
     .extracted = {{"dup", {'f', "F"}}, {"ok.txt", {'f', "ok"}}},
     .failures = {{317, "dup"}, {317, "dup/inner.txt"}}},
    {.label = "BelowARefusedLink",
     .tool = "python3",
     .make = "link('d', '/nowhere/outside')\nf('d/secret', b'evil')\nf('ok.txt', b'ok')\n"
             "z.close()\n",
     .listed = {"d", "d/secret", "ok.txt"},
     .extracted = {{"ok.txt", {'f', "ok"}}},
     .failures = {{317, "d/secret"}, {1137, "d"}}},
    {.label = "BelowALinkChainAndLoop",
     .tool = "python3",
     .make = "link('a', 'b')\nlink('b', 'a')\nf('a/x', b'x')\nlink('c', 'a/x')\n"
             "f('ok.txt', b'ok')\nz.close()\n",
     .listed = {"a", "a/x", "b", "c", "ok.txt"},
     .extracted =
         {{"a", {'l', "b"}}, {"b", {'l', "a"}}, {"c", {'l', "a/x"}}, {"ok.txt", {'f', "ok"}}},
     .failures = {{317, "a/x"}}},
    // 2: two entries of one name: the tree tells them apart, an update
    // writes both back as they were.
    {.label = "TwoEntriesOfOneName",
     .tool = "python3",
     .make = "f('same.txt', b'one')\nf('same.txt', b'two')\nf('ok.txt', b'ok')\nz.close()\n",
     .listed = {"ok.txt", "same(1).txt", "same.txt"},
     .extracted = {{"ok.txt", {'f', "ok"}},
                   {"same.txt", {'f', "one"}},
                   {"same(1).txt", {'f', "two"}}},
     .failures = {}},
    // 4: hard links to files outside the target are refused and counted.
    {.label = "HardLinksLeadingOut",
     .tool = "python3",
     .make = "hard('h', '../outside/secret')\nhard('abs', '/etc/passwd')\nf('ok.txt', b'ok')\n"
             "z.close()\n",
     .listed = {"abs", "h", "ok.txt"},
     .extracted = {{"ok.txt", {'f', "ok"}}},
     .failures = {{1137, "abs"}, {1137, "h"}}},
    // 5: names of a Unix host that are not the locale's text keep their bytes.
    {.label = "NamesThatAreNotUtf8",
     .tool = "python3",
     .make = "f('h@llo.txt', b'82')\nf('h#llo.txt', b'83')\nf('ok.txt', b'ok')\n"
             "raw([(b'h@llo', b'h\\x82llo'), (b'h#llo', b'h\\x83llo')])\n",
     .listed = {"h\x82llo.txt", "h\x83llo.txt", "ok.txt"},
     .extracted = {{"h\x82llo.txt", {'f', "82"}},
                   {"h\x83llo.txt", {'f', "83"}},
                   {"ok.txt", {'f', "ok"}}},
     .failures = {}},
    // 7: Info-ZIP's entry for standard input carries a FIFO's mode and data;
    // bsdtar's "./" is the root folder itself.
    {.label = "StandardInputEntry",
     .tool = "zip",
     .make = "echo data | zip -q > a.zip",
     .listed = {"-"},
     .extracted = {{"-", {'f', "data\n"}}},
     .failures = {}},
    {.label = "BsdtarRootEntry",
     .tool = "bsdtar",
     .make = "mkdir t && echo ok > t/ok.txt && mkdir t/sub && echo in > t/sub/in.txt && "
             "cd t && bsdtar -cf ../a.zip --format zip .",
     .listed = {"ok.txt", "sub/", "sub/in.txt"},
     .extracted = {{"ok.txt", {'f', "ok\n"}}, {"sub", {'d'}}, {"sub/in.txt", {'f', "in\n"}}},
     .failures = {},
     // An update keeps the stored names ("./ok.txt"); only the root entry,
     // which has no place in the tree, goes.
     .written = {{"./", ""}}},
    // 8: "\" separates names of MS-DOS and Windows hosts, and is a
    // character of names of Unix hosts; either way names are confined.
    {.label = "BackslashNames",
     .tool = "python3",
     .make = "dos('dir\\\\sub\\\\file.txt', b'dos')\ndos('..\\\\up.txt', b'evil')\n"
             "f('a\\\\b.txt', b'unix')\nf('ok.txt', b'ok')\nz.close()\n",
     .listed = {"a\\b.txt", "dir/sub/file.txt", "ok.txt", "up.txt"},
     .extracted = {{"a\\b.txt", {'f', "unix"}},
                   {"dir", {'d'}},
                   {"dir/sub", {'d'}},
                   {"dir/sub/file.txt", {'f', "dos"}},
                   {"ok.txt", {'f', "ok"}}},
     .failures = {{1136, "up.txt"}},
     .written = {{"dir\\sub\\file.txt", "dir/sub/file.txt"}, {"..\\up.txt", "up.txt"}}},
};

void PrintTo(Case const& c, std::ostream* os) {
    *os << c.label;
}

// The names a listing names, in order.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class ZipModelPeer : public ExtractPeerTest, public testing::WithParamInterface<Case> {
  protected:
    // Makes a.zip in the folder; false with the peer's message when it fails.
    bool make(Case const& c, std::string& why) {
        std::string command = c.make;
        if (std::string(c.tool) == "python3") {
            testsupport::writeFile(folder.path("make.py"), std::string(prelude) + c.make);
            command = "python3 make.py";
        }
        int status = 0;
        why = testsupport::runShell("cd '" + folder.root + "' && (" + command + ") </dev/null 2>&1",
                                    &status);
        return status == 0;
    }

    // zipdrive with the arguments, in the folder; its exit status, standard
    // output and standard error.
    int zipdrive(std::vector<std::string> args, std::string* out = nullptr,
                 std::string* err = nullptr) {
        args.insert(args.begin(), ZIPDRIVE_PATH);
        std::string const errFile = folder.path("stderr.txt");
        std::string const outFile = folder.path("stdout.txt");
        int const status =
            testsupport::runProgram(args, {"", outFile, errFile}, {"LC_ALL=C.UTF-8"}).status;
        if (out) *out = testsupport::readFile(outFile);
        if (err) *err = testsupport::readFile(errFile);
        return status;
    }

    // The names zipdrive lists.
    std::vector<std::string> zipdriveListing(std::string const& archive) {
        std::string out;
        EXPECT_EQ(zipdrive({"list", folder.path(archive)}, &out), 0) << archive;
        std::vector<std::string> names;
        for (std::string const& line : testsupport::linesOf(out))
            names.push_back(line.substr(0, line.find('\t')));
        return sorted(names);
    }

    // The entries of an archive as python3's zipfile reads them, in order:
    // the name's own bytes (as hex) and the data.
    std::vector<std::pair<std::string, std::string>> stored(std::string const& archive) {
        int status = 0;
        std::string const out = testsupport::runShell(
            "python3 -c 'import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "for i in z.infolist():\n"
            "    raw = i.orig_filename.encode(\"utf-8\" if i.flag_bits & 0x800 else \"cp437\")\n"
            "    print(raw.hex(), z.read(i).hex())' '" +
                folder.path(archive) + "'",
            &status);
        EXPECT_EQ(status, 0) << archive;
        std::vector<std::pair<std::string, std::string>> entries;
        for (std::string const& line : testsupport::linesOf(out)) {
            size_t const space = line.find(' ');
            entries.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    static std::string hexOf(std::string const& text) {
        static char const digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    // What the target holds, as expected (the modes are not compared).
    void checkTree(std::string const& target, Tree const& want, std::string const& label) {
        Tree const got = scan(target, false);
        std::set<std::string> names;
        for (auto const& [name, e] : got)
            names.insert(name);
        for (auto const& [name, e] : want)
            names.insert(name);
        for (std::string const& name : names) {
            auto const g = got.find(name);
            auto const w = want.find(name);
            if (g == got.end() || w == want.end()) {
                ADD_FAILURE() << label << ": " << name << (g == got.end() ? " missing" : " made");
                continue;
            }
            EXPECT_EQ(g->second.kind, w->second.kind) << label << ": " << name;
            EXPECT_EQ(g->second.content, w->second.content) << label << ": " << name;
        }
    }
};

TEST_P(ZipModelPeer, EveryEntryStaysInTheModel) {
    Case const& c = GetParam();
    if (!onPath(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string why;
    ASSERT_TRUE(make(c, why)) << c.tool << ": " << why;
    std::vector<std::string> const failed = [&] {
        std::vector<std::string> lines;
        for (Failure const& f : c.failures)
            lines.push_back(std::to_string(f.code) + " " + f.name);
        return lines;
    }();

    // zipdrive: listed and tested whole.
    EXPECT_EQ(zipdriveListing("a.zip"), sorted(c.listed));
    std::string err;
    EXPECT_EQ(zipdrive({"test", folder.path("a.zip")}, nullptr, &err), 0) << err;

    // zipdrive: extracted, with each entry it cannot make told.
    std::string const target = folder.path("zipdrive-out");
    std::filesystem::create_directories(target);
    int const status = zipdrive({"extract", folder.path("a.zip"), target}, nullptr, &err);
    EXPECT_EQ(status, c.failures.empty() ? 0 : 1) << err;
    checkTree(target, c.extracted, "zipdrive");
    std::vector<Failure> told;
    for (std::string const& line : testsupport::linesOf(err)) {
        unsigned int code = 0;
        char name[4096] = {};
        if (std::sscanf(line.c_str(), "VELBOR: (E%u) error %*u: %4095[^\n]", &code, name) != 2)
            continue;
        std::string const path = name;
        ASSERT_EQ(path.rfind(target + "/", 0), 0u) << line;
        told.push_back({code, path.substr(target.size() + 1)});
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, c.failures) << err;

    // The library: the same listing and the same extraction.
    QzPtr<QzExtractArchiveFile> file =
        qzOpenArchiveFile(session.get(), context.get(), fromUtf8(folder.path("a.zip")).c_str(),
                          Qz_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(file);
    std::vector<std::string> listed;
    QzPtr<QzIterator> all =
        file->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, QzItemFlag::VirtualFolder);
    ASSERT_TRUE(all);
    while (QzArchiveItem* item = all->next()) {
        QzString full;
        item->getFullName(full, nullptr, true);
        std::string const name = qzfs::narrow(full.c_str());
        bool const folder = (item->getFlags() & QzItemFlag::Folder) != 0;
        listed.push_back(folder && name.back() != '/' ? name + "/" : name);
    }
    EXPECT_EQ(sorted(listed), sorted(c.listed));
    file = QzPtr<QzExtractArchiveFile>();
    extract("a.zip");
    checkTree(folder.path("out/a.zip"), c.extracted, "library");
    std::vector<Failure> reported;
    std::wstring const base = fromUtf8(folder.path("out/a.zip") + "/");
    for (auto const& n : listener->notices) {
        if (n.kind != 'e' || n.value == 0 || (n.phase & 0xFFFF) != Qz_PROGRESS_EXTRACT_FILE)
            continue;
        std::wstring relative = n.text.rfind(base, 0) == 0 ? n.text.substr(base.size()) : n.text;
        if (!relative.empty() && relative.back() == L'/') relative.pop_back();
        reported.push_back({static_cast<unsigned int>(n.value), qzfs::narrow(relative.c_str())});
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, c.failures);

    // An update that adds a file, and a deletion of another entry, keep
    // every other entry with its name and data.
    std::vector<std::pair<std::string, std::string>> before = stored("a.zip");
    for (auto const& [from, to] : c.written) {
        auto const at = std::find_if(before.begin(), before.end(),
                                     [&](auto const& e) { return e.first == hexOf(from); });
        ASSERT_NE(at, before.end()) << from;
        if (to.empty()) {
            before.erase(at);
        } else {
            at->first = hexOf(to);
        }
    }
    std::sort(before.begin(), before.end());
    testsupport::writeFile(folder.path("new.txt"), "new");
    for (bool threads : {false, true}) {
        std::string const copy = threads ? "threads.zip" : "added.zip";
        std::filesystem::copy_file(folder.path("a.zip"), folder.path(copy),
                                   std::filesystem::copy_options::overwrite_existing);
        // Run in the folder, so that the new entry is named "new.txt".
        int added = 0;
        std::string const shown = testsupport::runShell(
            "cd '" + folder.root + "' && LC_ALL=C.UTF-8 '" + std::string(ZIPDRIVE_PATH) +
                "' create " + (threads ? "-t 3 " : "") + copy + " new.txt 2>&1",
            &added);
        EXPECT_EQ(added, 0) << copy << ": " << shown;
        auto want = before;
        want.emplace_back(hexOf("new.txt"), hexOf("new"));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(stored(copy), want) << copy;
    }
    if (std::find(c.listed.begin(), c.listed.end(), "ok.txt") != c.listed.end()) {
        std::filesystem::copy_file(folder.path("a.zip"), folder.path("pruned.zip"));
        EXPECT_EQ(zipdrive({"delete", folder.path("pruned.zip"), "ok.txt"}, nullptr, &err), 0)
            << err;
        auto want = before;
        want.erase(std::remove_if(want.begin(), want.end(),
                                  [&](auto const& e) {
                                      return e.first == hexOf("ok.txt") ||
                                             e.first == hexOf("./ok.txt");
                                  }),
                   want.end());
        EXPECT_EQ(stored("pruned.zip"), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipModelPeer, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const& info) {
                             return std::string(info.param.label);
                         });

// "." and ".." named for a tree stand for what the folder holds, stored
// relative to it; a folder that holds nothing gives nothing to add, which
// is an error rather than an empty archive.
struct DotsCase {
    char const* label;
    char const* from;                 // the folder zipdrive runs in, below the test's folder
    char const* path;                 // what it is asked to add
    std::vector<std::string> stored;  // the names stored; empty: nothing may be
};

std::vector<DotsCase> const dotsCases = {
    {.label = "Dot",
     .from = "tree",
     .path = ".",
     .stored = {"a.txt", "empty/", "sub/", "sub/b.txt"}},
    {.label = "DotSlash",
     .from = "tree",
     .path = "./",
     .stored = {"a.txt", "empty/", "sub/", "sub/b.txt"}},
    {.label = "DotDot",
     .from = "tree/sub",
     .path = "..",
     .stored = {"a.txt", "empty/", "sub/", "sub/b.txt"}},
    {.label = "FolderDot", .from = "", .path = "tree/sub/.", .stored = {"b.txt"}},
    {.label = "EmptyFolder", .from = "tree/empty", .path = ".", .stored = {}},
};

void PrintTo(DotsCase const& c, std::ostream* os) {
    *os << c.label;
}

class ZipDotsPeer : public ExtractPeerTest, public testing::WithParamInterface<DotsCase> {};

TEST_P(ZipDotsPeer, DotsStandForTheFoldersContents) {
    DotsCase const& c = GetParam();
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    std::filesystem::create_directories(folder.path("tree/sub"));
    std::filesystem::create_directories(folder.path("tree/empty"));
    testsupport::writeFile(folder.path("tree/a.txt"), "a");
    testsupport::writeFile(folder.path("tree/sub/b.txt"), "b");
    std::string const from = folder.path(c.from);
    auto const names = [&](std::string const& archive) {
        int status = 0;
        std::string const out = testsupport::runShell(
            "python3 -c 'import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): "
            "print(n)' '" +
                archive + "'",
            &status);
        EXPECT_EQ(status, 0) << archive;
        return sorted(testsupport::linesOf(out));
    };

    // zipdrive, run in the folder.
    std::string const archive = folder.path("by-zipdrive.zip");
    int status = 0;
    std::string const shown =
        testsupport::runShell("cd '" + from + "' && LC_ALL=C.UTF-8 '" + std::string(ZIPDRIVE_PATH) +
                                  "' create '" + archive + "' '" + c.path + "' 2>&1",
                              &status);
    if (c.stored.empty()) {
        EXPECT_EQ(WEXITSTATUS(status), 1) << shown;
        EXPECT_NE(shown.find("(E302)"), std::string::npos) << shown;
        EXPECT_FALSE(std::filesystem::exists(archive));
    } else {
        EXPECT_EQ(status, 0) << shown;
        EXPECT_EQ(names(archive), c.stored);
    }

    // The library, given the same folder by its full path.
    QzPtr<QzDelayArchive> made =
        qzOpenDelayFile(session.get(), context.get(), nullptr, Qz_ARCHIVE_ZIP, nullptr);
    ASSERT_TRUE(made);
    QzPtr<QzItemOptions> options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    options->setPathStorage(Qz_PATH_STORE_CURRENT);
    options->setOptionFlags(
        static_cast<uint16_t>(options->getOptionFlags() | QzItemOptionFlags::FolderEntries));
    std::string const full = (c.from[0] ? from + "/" : folder.root + "/") + c.path;
    QzArchiveItem* const first =
        made->addFile(context.get(), fromUtf8(full).c_str(), nullptr, nullptr, options.get(),
                      nullptr, QzAddFileFlag::Recurse | QzAddFileFlag::PathStorage);
    EXPECT_EQ(first != nullptr, !c.stored.empty());
    if (!c.stored.empty()) {
        std::string const saved = folder.path("by-library.zip");
        made->save(context.get(), fromUtf8(saved).c_str(), nullptr, nullptr, options.get(),
                   Qz_ITEM_SORT_NONE);
        EXPECT_EQ(names(saved), c.stored);
    }

    // The file-adding wrapper of a writer, the same way.
    std::string const written = folder.path("by-writer.zip");
    QzPtr<QzCreateArchiveFile> writer = qzCreateArchiveFile(
        session.get(), context.get(), fromUtf8(written).c_str(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    ASSERT_TRUE(writer);
    QzArchiveItem* const firstWritten =
        writer->addFile(context.get(), fromUtf8(full).c_str(), nullptr, nullptr, options.get(),
                        nullptr, QzAddFileFlag::Recurse | QzAddFileFlag::PathStorage);
    EXPECT_EQ(firstWritten != nullptr, !c.stored.empty());
    writer->save(context.get());
    writer = QzPtr<QzCreateArchiveFile>();
    if (!c.stored.empty()) {
        EXPECT_EQ(names(written), c.stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ZipDotsPeer, testing::ValuesIn(dotsCases),
                         [](testing::TestParamInfo<DotsCase> const& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
