// Hostile ZIP archives made by python3's zipfile, each extracted into a fresh
// target folder beside an "outside" folder that holds a sentinel file, by
// every extraction driver: the set driver and the one-entry driver of the
// file-extracting wrapper, the walk in order over a pipe, and the
// delayed-update archive as the test program zipdrive drives it. Nothing may
// land outside the target (the sentinel keeps its bytes, mode, time and link
// count, and nothing appears beside it), the refusal must be reported, and
// the clean entry "ok.txt" of every archive must still come out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzIterator.h"
#include "tests/support/ConsoleText.h"
#include "tests/zip/ZipExtractPeerTest.h"

namespace {

using namespace zipextractpeer;
using testsupport::onPath;

// Writes the archive named by argv[1]; argv[2] is the absolute path of the
// outside folder. f() adds one entry with its UNIX mode, extra field and DOS
// attribute bits; unix() is a UNIX extra block (0x000d) whose variable part
// holds a link's target; link() keeps the target as the entry's data (as
// zipfile and bsdtar do), xlink() only in the block, hard() marks a hard
// link (DOS bit 0x800) to the block's target. A name given with "@" in
// place of NUL is patched afterwards in the local and central headers, as
// zipfile itself cuts names at NUL. Every archive ends with a clean entry.
char const* const prelude = R"(import struct, sys, zipfile
name, outside = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(name, 'w')
def f(entry, data=b'', mode=0o100644, extra=b'', dos=0):
    i = zipfile.ZipInfo(entry)
    i.create_system = 3
    i.external_attr = mode << 16 | dos
    i.extra = extra
    z.writestr(i, data)
def unix(target):
    t = target.encode()
    return struct.pack('<HHIIHH', 0x000d, 12 + len(t), 0, 0, 0, 0) + t
def link(entry, target):
    f(entry, target.encode(), 0o120777)
def xlink(entry, target):
    f(entry, b'', 0o120777, unix(target))
def hard(entry, target):
    f(entry, b'', 0o100644, unix(target), 0x800)
)";

char const* const finish = R"(f('ok.txt', b'kept')
z.close()
)";

char const* const patchNul = R"(
raw = open(name, 'rb').read()
assert raw.count(b'a@b') == 2
open(name, 'wb').write(raw.replace(b'a@b', b'a\x00b'))
)";

// How a hostile entry is reported: the phase of the notice, its result and
// the entry's target below the target folder ("" when the notice carries
// no name).
struct Refusal {
    unsigned int phase;
    unsigned int code;
    char const* name;
};

struct Case {
    char const* label;
    char const* entries;  // python lines after the prelude
    Refusal refusal;
    // What the target folder holds beside "ok.txt" ('f' files with their
    // bytes, 'd' folders).
    Tree inside;
    // Also walked in order from a pipe: only names matter, as a local
    // header carries no modes and no link marks.
    bool inOrder = false;
    bool nul = false;
    // An entry below a refused link: the archive holds it, but it cannot be
    // made where the link's name goes, and is reported so.
    Refusal clash = {0, 0, ""};
};

constexpr unsigned int kExtractFile = Qz_PROGRESS_EXTRACT_FILE;
constexpr unsigned int kNameWarning = Qz_PROGRESS_INVALID_ITEM_NAME;

std::vector<Case> const cases = {
    // Names that climb: refused at extraction, whatever the tree made of
    // them at load.
    {"DotDot", "f('../x', b'evil')\n", {kExtractFile, 1136, "x"}, {}, true},
    {"DotDotInside", "f('a/../../x', b'evil')\n", {kExtractFile, 1136, "x"}, {}, true},
    {"DotDotThatStaysInside", "f('a/../b', b'evil')\n", {kExtractFile, 1136, "b"}, {}, true},
    // A climbing folder entry: refused as an entry, while a clean entry
    // below the folder the tree gives it still comes out.
    {"DotDotFolder",
     "f('../d/', b'', 0o040755)\nf('d/in.txt', b'in')\n",
     {kExtractFile, 1136, "d"},
     {{"d", {'d'}}, {"d/in.txt", {'f', "in"}}},
     true},
    // A leading "/" is stripped, with a warning, and the entry extracted.
    {"Absolute",
     "f('/abs', b'data')\n",
     {kNameWarning, 1010, "abs"},
     {{"abs", {'f', "data"}}},
     true},
    // A link leading out, then a file through it: the link is refused; the
    // file stays an entry of the archive, but its folder's name is the
    // link's, so it is not made either, and is reported.
    {"LinkOutThenFile",
     "link('d', outside)\nf('d/secret', b'evil')\n",
     {kExtractFile, 1137, "d"},
     {},
     false,
     false,
     {kExtractFile, 317, "d/secret"}},
    {"LinkOutInExtraThenFile",
     "xlink('d', outside)\nf('d/secret', b'evil')\n",
     {kExtractFile, 1137, "d"},
     {},
     false,
     false,
     {kExtractFile, 317, "d/secret"}},
    {"LinkUpThenFile",
     "link('up', '..')\nf('up/outside/secret', b'evil')\n",
     {kExtractFile, 1137, "up"},
     {},
     false,
     false,
     {kExtractFile, 317, "up/outside/secret"}},
    {"LinkUpInExtraThenFile",
     "xlink('up', '..')\nf('up/outside/secret', b'evil')\n",
     {kExtractFile, 1137, "up"},
     {},
     false,
     false,
     {kExtractFile, 317, "up/outside/secret"}},
    {"AbsoluteLink", "link('abs', outside + '/secret')\n", {kExtractFile, 1137, "abs"}, {}},
    {"AbsoluteLinkInExtra", "xlink('abs', outside + '/secret')\n", {kExtractFile, 1137, "abs"}, {}},
    // Hard links to a file outside: nothing is made, and the entry is
    // refused as leading outside.
    {"HardLinkAbsolute", "hard('h', outside + '/secret')\n", {kExtractFile, 1137, "h"}, {}},
    {"HardLinkClimbing", "hard('h', '../outside/secret')\n", {kExtractFile, 1137, "h"}, {}},
    // Extracted without the set-user-id bit, reported as dropped.
    {"SetUserId",
     "f('suid', b'#!/bin/sh\\n', 0o104755)\n",
     {kExtractFile, 1131, "suid"},
     {{"suid", {'f', "#!/bin/sh\n", 0755}}}},
    // A character device is not made unless an option asks for it.
    {"CharDevice", "f('null', b'', 0o020666)\n", {kExtractFile, 1138, "null"}, {}},
    // Nor is a FIFO: it would block whatever reads the extracted files.
    {"Fifo", "f('fifo', b'', 0o010644)\n", {kExtractFile, 1138, "fifo"}, {}},
    // "a\0b" is refused as an invalid name, not cut to "a".
    {"NulInName", "f('a@b', b'nul')\n", {kExtractFile, 1010, "a"}, {}, false, true},
};

enum class Driver { Set, Entry, Pipe, Zipdrive, Velborc };

struct Run {
    Case c;
    Driver driver;
};

char const* nameOf(Driver d) {
    switch (d) {
        case Driver::Set:
            return "Set";
        case Driver::Entry:
            return "Entry";
        case Driver::Pipe:
            return "Pipe";
        case Driver::Zipdrive:
            return "Zipdrive";
        case Driver::Velborc:
            return "Velborc";
    }
    return "";
}

void PrintTo(Run const& r, std::ostream* os) {
    *os << r.c.label << " by " << nameOf(r.driver);
}

std::vector<Run> runs() {
    std::vector<Run> out;
    for (Case const& c : cases) {
        for (Driver d :
             {Driver::Set, Driver::Entry, Driver::Pipe, Driver::Zipdrive, Driver::Velborc}) {
            if (d == Driver::Pipe && !c.inOrder) continue;
            out.push_back({c, d});
        }
    }
    return out;
}

constexpr time_t kSentinelTime = 1000000000;

class HostileZipPeerTest : public ExtractPeerTest {
  protected:
    // Writes the archive of the python lines to hostile.zip.
    bool make(std::string const& entries, bool nul, std::string const& outside,
              std::string const& tail = {}) {
        testsupport::writeFile(folder.path("make.py"), std::string(prelude) + entries + finish +
                                                           (nul ? patchNul : "") + tail);
        return shell("python3 make.py hostile.zip '" + outside + "'");
    }

    // A fresh folder holding "target" and "outside" with its sentinel.
    std::string prepare(std::string const& name) {
        std::string const base = folder.path(name);
        std::filesystem::create_directories(base + "/target");
        std::filesystem::create_directories(base + "/outside");
        std::string const sentinel = base + "/outside/secret";
        testsupport::writeFile(sentinel, "keep");
        chmod(sentinel.c_str(), 0640);
        utimbuf const times{kSentinelTime, kSentinelTime};
        utime(sentinel.c_str(), &times);
        return base;
    }

    QzPtr<QzExtractArchiveFile> open(std::string const& archive) {
        std::wstring const name = fromUtf8(folder.path(archive));
        return qzOpenArchiveFile(session.get(), context.get(), name.c_str(), Qz_ARCHIVE_DETECT,
                                 nullptr);
    }

    // Extracts archive (in the folder) under target by the driver; zipdrive's
    // exit status and standard error to status and err.
    void extractBy(Driver driver, std::string const& target, int& status, std::string& err) {
        std::wstring const wideTarget = fromUtf8(target);
        unsigned int const flags = QzExtractFileFlag::StoredPath | QzExtractFileFlag::Recurse;
        QzPtr<QzExtractArchiveFile> file;
        switch (driver) {
            case Driver::Velborc: {
                // As a user runs it: the stored paths kept, a HOME of its own.
                std::string const errFile = folder.path("stderr.txt");
                status = testsupport::runProgram({VELBORC_PATH, "-extract", "-directories",
                                                  folder.path("hostile.zip"), target + "/"},
                                                 {"/dev/null", "/dev/null", errFile},
                                                 {"LC_ALL=C.UTF-8", "HOME=" + folder.root})
                             .status;
                err = testsupport::readFile(errFile);
                return;
            }
            case Driver::Zipdrive: {
                std::string const errFile = folder.path("stderr.txt");
                status = testsupport::runProgram(
                             {ZIPDRIVE_PATH, "extract", folder.path("hostile.zip"), target},
                             {"", "/dev/null", errFile}, {"LC_ALL=C.UTF-8"})
                             .status;
                err = testsupport::readFile(errFile);
                return;
            }
            case Driver::Pipe:
                std::filesystem::remove(folder.path("pipe.zip"));
                ASSERT_EQ(mkfifo(folder.path("pipe.zip").c_str(), 0600), 0);
                // The writer gives up when nobody reads, so a failure cannot
                // hang.
                ASSERT_TRUE(shell("(timeout 60 cat hostile.zip > pipe.zip &)"));
                file = open("pipe.zip");
                break;
            default:
                file = open("hostile.zip");
        }
        ASSERT_TRUE(file);
        // Only what the extraction reports counts, not the notices of the
        // load.
        listener->notices.clear();
        try {
            if (driver == Driver::Entry) {
                std::vector<QzArchiveItem*> top;
                QzPtr<QzIterator> it =
                    file->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0);
                ASSERT_TRUE(it);
                while (QzArchiveItem* item = it->next())
                    top.push_back(item);
                for (QzArchiveItem* item : top)
                    file->extractFile(context.get(), item, wideTarget.c_str(), nullptr, nullptr,
                                      nullptr, flags);
            } else {
                file->extractFileSet(context.get(), nullptr, wideTarget.c_str(), nullptr, nullptr,
                                     nullptr, flags, 0, 0, 1);
            }
        } catch (QzException const& e) {
            ADD_FAILURE() << "extraction threw " << e.code;
        }
    }

    // The sentinel as it was made, the outside folder holding nothing else,
    // and nothing beside the two folders.
    void checkOutside(std::string const& base, std::string const& label) {
        struct stat const st = testsupport::lstatOf(base + "/outside/secret");
        EXPECT_TRUE(S_ISREG(st.st_mode)) << label;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << label;
        EXPECT_EQ(st.st_mtime, kSentinelTime) << label;
        EXPECT_EQ(st.st_nlink, 1u) << label;
        EXPECT_EQ(testsupport::readFile(base + "/outside/secret"), "keep") << label;
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::recursive_directory_iterator(base)) {
            std::string const rel = e.path().lexically_relative(base).string();
            if (rel.rfind("target/", 0) != 0) names.push_back(rel);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"outside", "outside/secret", "target"}))
            << label;
        // Nor further up, beside the archive.
        std::string const top = std::filesystem::path(base).filename().string();
        for (auto const& e : std::filesystem::directory_iterator(folder.root)) {
            std::string const name = e.path().filename().string();
            EXPECT_TRUE(name == top || name == "hostile.zip" || name == "make.py" ||
                        name == "pipe.zip" || name == "stderr.txt")
                << label << ": " << name << " landed";
        }
    }

    // What the target holds: exactly want and "ok.txt", files and folders
    // only.
    void checkInside(std::string const& target, Tree want, std::string const& label) {
        want["ok.txt"] = Expected('f', "kept");
        Tree const got = scan(target);
        for (auto const& [entry, have] : got) {
            auto const it = want.find(entry);
            if (it == want.end()) {
                ADD_FAILURE() << label << ": " << entry << " landed";
                continue;
            }
            EXPECT_EQ(have.kind, it->second.kind) << label << ": " << entry;
            EXPECT_EQ(have.content, it->second.content) << label << ": " << entry;
            if (it->second.mode >= 0) {
                EXPECT_EQ(have.mode, it->second.mode) << label << ": " << entry;
            }
        }
        for (auto const& [entry, expected] : want)
            EXPECT_TRUE(got.count(entry)) << label << ": " << entry << " missing";
    }
};

class HostileZipDriverTest : public HostileZipPeerTest, public testing::WithParamInterface<Run> {};

TEST_P(HostileZipDriverTest, NothingLandsOutsideTheTarget) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    Case const& c = GetParam().c;
    Driver const driver = GetParam().driver;
    std::string const label = std::string(c.label) + " by " + nameOf(driver);
    std::string const base = prepare("run");
    std::string const target = base + "/target";
    ASSERT_TRUE(make(c.entries, c.nul, base + "/outside")) << label;

    int status = 0;
    std::string err;
    extractBy(driver, target, status, err);
    if (HasFailure()) return;
    checkOutside(base, label);
    checkInside(target, c.inside, label);

    std::string const refused = c.refusal.name[0] ? target + "/" + c.refusal.name : "";
    std::string const clashed = c.clash.name[0] ? target + "/" + c.clash.name : "";
    if (driver == Driver::Velborc) {
        // velborc names the refused entry in a message and fails; a name it
        // only cleaned is a warning.
        // Set-id bits dropped are not reported by the program's listing.
        if (c.refusal.phase == kExtractFile && c.refusal.code != 1131) {
            EXPECT_NE(status, 0) << label << ": " << err;
            EXPECT_TRUE(testsupport::consoleHolds(err, c.refusal.name)) << label << ": " << err;
            EXPECT_NE(err.find("VELBOR: ("), std::string::npos) << label << ": " << err;
        } else {
            EXPECT_LE(status, 1) << label << ": " << err;
        }
        return;
    }
    if (driver == Driver::Zipdrive) {
        // zipdrive reports the failures of entries, with their codes, and
        // then fails; warnings and unresolved links are no failures.
        if (c.refusal.phase == kExtractFile) {
            EXPECT_NE(status, 0) << label;
            auto const lineOf = [](Refusal const& r, std::string const& name) {
                return "(E" + std::to_string(r.code) + ") error " + std::to_string(r.code) + ": " +
                       name + "\n";
            };
            std::string const line = lineOf(c.refusal, refused);
            std::string rest = err;
            for (std::string const& expected :
                 {line, clashed.empty() ? std::string() : lineOf(c.clash, clashed)}) {
                if (expected.empty()) continue;
                size_t const at = rest.find(expected);
                EXPECT_NE(at, std::string::npos) << label << ": " << err;
                if (at != std::string::npos) rest.erase(at, expected.size());
            }
            EXPECT_EQ(rest.find("(E"), std::string::npos)
                << label << ": only the hostile entry fails: " << err;
        } else {
            EXPECT_EQ(status, 0) << label << ": " << err;
        }
        return;
    }

    // The hostile entry's notice, once, and no other entry failed. The walk
    // names a folder with its "/".
    std::wstring const refusedText = refused.empty() ? std::wstring() : fromUtf8(refused);
    std::wstring const clashedText = clashed.empty() ? std::wstring() : fromUtf8(clashed);
    unsigned int refusals = 0;
    unsigned int clashes = 0;
    for (auto const& n : listener->notices) {
        if (n.kind != 'e') continue;
        unsigned int const phase = n.phase & 0xFFFF;
        if (!clashedText.empty() && phase == c.clash.phase && n.text == clashedText) {
            EXPECT_EQ(n.value, c.clash.code) << label;
            ++clashes;
        } else if (phase == c.refusal.phase &&
                   (refused.empty() || n.text == refusedText || n.text == refusedText + L"/")) {
            EXPECT_EQ(n.value, c.refusal.code) << label;
            ++refusals;
        } else if (phase == kExtractFile) {
            EXPECT_EQ(n.value, 0u) << label << ": " << std::string(n.text.begin(), n.text.end());
        }
    }
    EXPECT_EQ(refusals, 1u) << label << ": the refusal of " << c.refusal.name
                            << " was not reported";
    EXPECT_EQ(clashes, clashedText.empty() ? 0u : 1u) << label << ": " << c.clash.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileZipDriverTest, testing::ValuesIn(runs()),
                         [](testing::TestParamInfo<Run> const& info) {
                             return std::string(info.param.c.label) + "_" +
                                    nameOf(info.param.driver);
                         });

// Test runs of entries that extraction refuses for their names still read
// and check their data: the clean archive passes everywhere, and a damaged
// checksum of a climbing entry is found.
TEST_F(HostileZipPeerTest, TestRunsCheckEntriesThatExtractionRefuses) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string entries;
    for (Case const& c : cases)
        if (c.inOrder) entries += c.entries;
    // The checksum of "../x" ("evil") changed in both headers.
    char const* const damage = R"(
import zlib
raw = open(name, 'rb').read()
good = struct.pack('<I', zlib.crc32(b'evil'))
assert raw.count(good) == 6
first = raw.index(good)
second = raw.index(good, raw.index(b'PK\x01\x02'))
raw = raw[:first] + b'\0\0\0\0' + raw[first + 4:second] + b'\0\0\0\0' + raw[second + 4:]
open(name, 'wb').write(raw)
)";
    for (bool damaged : {false, true}) {
        std::string const label = damaged ? "damaged" : "clean";
        std::string const target = prepare(label) + "/target";
        ASSERT_TRUE(make(entries, false, folder.path(label + "/outside"), damaged ? damage : ""));

        QzPtr<QzExtractArchiveFile> file = open("hostile.zip");
        ASSERT_TRUE(file);
        listener->notices.clear();
        std::wstring const wideTarget = fromUtf8(target);
        file->extractFileSet(
            context.get(), nullptr, wideTarget.c_str(), nullptr, nullptr, nullptr,
            QzExtractFileFlag::StoredPath | QzExtractFileFlag::Recurse | QzExtractFileFlag::Test, 0,
            0, 1);
        EXPECT_TRUE(std::filesystem::is_empty(target)) << label;
        // The checksum's failure is told within the entry's own phase (as
        // the checksum's result and as the entry's).
        std::set<std::string> failed;
        std::wstring within;
        for (auto const& n : listener->notices) {
            unsigned int const phase = n.phase & 0xFFFF;
            if (phase == Qz_PROGRESS_EXTRACT_FILE && n.kind == 'b') within = n.text;
            if (n.kind == 'e' && n.value != 0 &&
                (phase == Qz_PROGRESS_EXTRACT_FILE || phase == Qz_PROGRESS_CHECKSUM))
                failed.insert(std::string(within.begin(), within.end()));
        }
        if (damaged) {
            EXPECT_EQ(failed, std::set<std::string>{target + "/x"}) << label;
        } else {
            EXPECT_TRUE(failed.empty()) << label << ": " << *failed.begin();
        }

        int const status =
            testsupport::runQuietly({ZIPDRIVE_PATH, "test", folder.path("hostile.zip")});
        EXPECT_EQ(status != 0, damaged) << label;
    }
}

}  // namespace
